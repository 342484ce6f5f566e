// A mail receive flow run by the server program against a POP3 mailbox
// that holds good messages, one whose first retrieval is cut off in the
// middle and one whose MIME ends early: every good attachment arrives in
// the flow's end folder whole and once, the damaged message is kept whole
// in the problem jobs, and the mailbox is emptied only of what was taken.
// A message the server won't hand out is named and skipped, never holding
// back the messages after it.
#include "mailtestsupport.h"
#include "server/elements/unfetchedmessages_p.h"
#include "serverprogram.h"
#include "tests/support/files.h"
#include "tests/support/loggedrows.h"
#include "tests/support/serverports.h"
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
// The bound of each wait for the flow (a failed QTRY waits twice as long
// again to tell how late it was, inside the function's time limit).
const int kTimeout = 60000;
const char *const kArguments[] = {"tst_mailreceiveprogram", nullptr};
const QString kUser = QStringLiteral("desk");
const QString kPassword = QStringLiteral("Pop-Secret-81");

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString element(int id, const QString &type, const QString &name, const QString &more)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", type)
        + field("Name", name) + more + field("Xpos", "0") + field("Ypos", "0") + "</Fields></Object>";
}

using MailTest::namesBelow;

// Mail receive "Inbox" ("Check every" 0, the messages taken off the server)
// of `server` into `download` -> folder "Out" at `out`, as flow 1.
QByteArray inboxFlow(const QString &server, const QString &download, const QString &out)
{
    const QString objects = element(1, "MailReceive", "Inbox",
                                    field("POP3Server", server)
                                        + field("POP3Accounts", "<ValueDescription Type=\"pop3accounts\"><Value>" + kUser
                                                                    + ";" + kPassword + "</Value></ValueDescription>")
                                        + field("CheckTime", "0") + field("InjectedPath", download)
                                        + field("LeaveOriginals", "No"))
        + element(2, "Folder", "Out", field("Path", out))
        + QStringLiteral("<Object Id=\"3\" Class=\"connection\"><Fields>") + field("Type", "Move")
        + field("Name", QString()) + field("Sourceobject", "1") + field("Destobject", "2") + field("Hold", "No")
        + "</Fields></Object>";
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"1\" State=\"Ready\">"
            "<Header><Fields>"
            + field("Name", "Mail in") + field("FlowFolder", "Mail in") + field("TimeStamp", "01.01.2026 00:00:00.000")
            + field("LastObjId", "3") + "</Fields></Header>" + objects + "</Data>\n")
        .toUtf8();
}

QString firstBelow(const QString &root)
{
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

class tst_MailReceiveProgram : public QObject
{
    Q_OBJECT
private slots:
    void mailboxWithCutAndDamagedMessages();
    void serverDownIsTriedAtTheRetryTime();
    void messageServerWontHandOutIsSkipped();
    void attachmentsAsMailProgramsWriteThem();
};

void tst_MailReceiveProgram::mailboxWithCutAndDamagedMessages()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString mailbox = root.filePath("mailbox");
    const QString out = root.filePath("Out");
    const QString download = root.filePath("download");
    for (const QString &folder : {mailbox, out, download})
        QVERIFY(QDir().mkpath(folder));
    QByteArray big;
    for (int i = 0; big.size() < 300000; ++i)
        big += QByteArray::number(i) + ' ';
    const QByteArray whole = MailTest::multipartMessage("Cut short", "x", {{"lost.pdf", big}, {"gone.pdf", big}});
    const QByteArray damaged = whole.left(whole.size() * 7 / 10) + "\r\n";
    QVERIFY(MailTest::writeMessage(mailbox, "m1", MailTest::multipartMessage("One", "x", {{"a.pdf", "aaa"}})));
    QVERIFY(MailTest::writeMessage(mailbox, "m2cut", MailTest::multipartMessage("Two", "x", {{"big.pdf", big}})));
    QVERIFY(MailTest::writeMessage(mailbox, "m3", damaged));
    QVERIFY(MailTest::writeMessage(mailbox, "m4", MailTest::multipartMessage("Four", "x", {{"d.pdf", "ddd"}})));
    MailTest::Peer pop(QStringLiteral("pop3server.py"), {mailbox, kUser, kPassword, QStringLiteral("--cut-once")});
    QVERIFY(pop.port() != 0);

    // Mail receive (a pass right after the one before) -> Out.
    const QByteArray flow = inboxFlow(pop.address(), download, out);
    const QString data = root.filePath("data");
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    ServerProgram server;
    // The pass whose retrieval is cut fails: the next comes at the retry of
    // mail transfers.
    const QString error = server.start(kProgram, data, kArguments, [&] {
        if (!MailTest::writeServerData(data, flow, {{"ErrorHandling/RetryMailTransfers", "1"}}))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Every good attachment arrives, and the mailbox empties.
    const QStringList expected{"a.pdf", "big.pdf", "d.pdf"};
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(out), expected, kTimeout + 60000);
    QTRY_VERIFY_WITH_TIMEOUT(MailTest::mailboxNames(mailbox).isEmpty(), kTimeout);
    QVERIFY(QFileInfo::exists(QDir(mailbox).filePath(".cut-m2cut")));
    // Whole, and once: more passes make nothing more.
    const QString stamp = QDir(mailbox).filePath("m5");
    QVERIFY(MailTest::writeMessage(mailbox, "m5", MailTest::multipartMessage("Five", "x", {{"e.pdf", "eee"}})));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(out), (QStringList{"a.pdf", "big.pdf", "d.pdf", "e.pdf"}), kTimeout);
    QDirIterator it(out, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith("big.pdf"))
            QCOMPARE(TestSupport::readFile(path), big);
    }
    // The damaged message lies whole in the problem jobs.
    const QString problems = appData + "/ProblemFiles";
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(problems).filter(QStringLiteral(".eml")).size(), 1, kTimeout);
    QCOMPARE(TestSupport::readFile(firstBelow(problems + "/Mail in").isEmpty() ? firstBelow(problems)
                                                                               : firstBelow(problems + "/Mail in")),
             damaged);
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

void tst_MailReceiveProgram::serverDownIsTriedAtTheRetryTime()
{
    // "Check every" 0 against a POP3 server that is down for 15 s: a failed
    // pass waits for the retry of mail transfers, so the log holds a few
    // lines about it, not thousands.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString out = root.filePath("Out");
    const QString download = root.filePath("download");
    for (const QString &folder : {out, download})
        QVERIFY(QDir().mkpath(folder));
    // A port nothing listens on, kept for this test so that no other
    // program is handed it meanwhile.
    const quint16 port = TestSupport::freePeerPort();
    QVERIFY(port != 0);
    const QByteArray flow = inboxFlow(QStringLiteral("127.0.0.1:%1").arg(port), download, out);
    const QString data = root.filePath("data");
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    ServerProgram server;
    const QString error = server.start(kProgram, data, kArguments, [&] {
        if (!MailTest::writeServerData(data, flow, {{"ErrorHandling/RetryMailTransfers", "10"}}))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString failed = QStringLiteral("Failed to connect to mail server; error message: %1");
    const QString database = appData + "/logs/ServerLogs.db3";
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::loggedRowsOfElements(database, failed).isEmpty(), kTimeout);
    // The server stays down for 15 s.
    QTest::qWait(15000);
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    const QStringList about = TestSupport::loggedRowsOfElements(database).filter(QStringLiteral("|Inbox"));
    QVERIFY2(about.size() < 100, qPrintable(QString::number(about.size())));
    QCOMPARE(TestSupport::loggedRowsOfElements(database, failed).size(), 1);
}

void tst_MailReceiveProgram::messageServerWontHandOutIsSkipped()
{
    // Eight messages; the server answers the retrieval of the second with
    // an error every time. A failed pass would wait ten minutes.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString mailbox = root.filePath("mailbox");
    const QString out = root.filePath("Out");
    const QString download = root.filePath("download");
    for (const QString &folder : {mailbox, out, download})
        QVERIFY(QDir().mkpath(folder));
    QStringList expected;
    for (int i = 1; i <= 8; ++i) {
        const QByteArray name = "p" + QByteArray::number(i) + ".pdf";
        const QString file = i == 2 ? QStringLiteral("m2fail") : QStringLiteral("m%1").arg(i);
        QVERIFY(MailTest::writeMessage(mailbox, file,
                                       MailTest::multipartMessage("Order " + QByteArray::number(i), "x",
                                                                  {{name, "content " + name}})));
        if (i != 2)
            expected << QString::fromLatin1(name);
    }
    MailTest::Peer pop(QStringLiteral("pop3server.py"), {mailbox, kUser, kPassword, QStringLiteral("--fail-retr")});
    QVERIFY(pop.port() != 0);
    const QByteArray flow = inboxFlow(pop.address(), download, out);
    const QString data = root.filePath("data");
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    const QString database = appData + "/logs/ServerLogs.db3";
    ServerProgram server;
    const QString error = server.start(kProgram, data, kArguments, [&] {
        if (!MailTest::writeServerData(data, flow, {{"ErrorHandling/RetryMailTransfers", "10"}}))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The other seven arrive, and only the second stays in the mailbox.
    QTRY_VERIFY2_WITH_TIMEOUT(namesBelow(out) == expected,
                              qPrintable(TestSupport::loggedRowsOfElements(database).filter("|Inbox").join('\n')),
                              kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(MailTest::mailboxNames(mailbox), QStringList{"m2fail"}, kTimeout);
    // It is named with the server's answer, and after some passes it is a
    // problem of its own, said once.
    const QString skipped = QStringLiteral("Message '%11' from '%12' (unique id %13) can't be fetched from the mail "
                                           "server (%14); it stays there and is skipped in this pass");
    const QString problem = QStringLiteral("Message '%11' from '%12' (unique id %13) could not be fetched from the "
                                           "mail server in %14 passes (%15); it stays there, and the other messages "
                                           "are received");
    QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::loggedRowsOfElements(database, problem).isEmpty(), kTimeout);
    const QString named = TestSupport::loggedRowsOfElements(database, skipped).value(0);
    QVERIFY2(named.contains(QStringLiteral("|Order 2,Ann Example <ann@example.com>,m2fail,")), qPrintable(named));
    QVERIFY2(named.contains(QStringLiteral("message is locked by another session")), qPrintable(named));
    QTest::qWait(3000);
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    QCOMPARE(TestSupport::loggedRowsOfElements(database, problem).size(), 1);
    QCOMPARE(TestSupport::loggedRowsOfElements(database, skipped).size(), UnfetchedMessages::kTriesBeforeProblem - 1);
    QVERIFY(TestSupport::loggedRowsOfElements(database, "Failed to receive message; error message: %1").isEmpty());
}

void tst_MailReceiveProgram::attachmentsAsMailProgramsWriteThem()
{
    // An attachment that names no file, and two attachments of one name:
    // each arrives, and nothing says a file could not be written.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString mailbox = root.filePath("mailbox");
    const QString out = root.filePath("Out");
    const QString download = root.filePath("download");
    for (const QString &folder : {mailbox, out, download})
        QVERIFY(QDir().mkpath(folder));
    QByteArray unnamed = MailTest::multipartMessage("Scan", "x", {{"placeholder", "%PDF-1.4 scan\n"}});
    unnamed.replace("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"placeholder\"",
                    "Content-Type: application/pdf\r\nContent-Disposition: attachment");
    QVERIFY(MailTest::writeMessage(mailbox, "m1", unnamed));
    for (int i = 0; i < 5; ++i)
        QVERIFY(MailTest::writeMessage(mailbox, QStringLiteral("m%1").arg(i + 2),
                                       MailTest::multipartMessage("Pages", "x",
                                                                  {{"page.pdf", "first " + QByteArray::number(i)},
                                                                   {"page.pdf", "second " + QByteArray::number(i)}})));
    MailTest::Peer pop(QStringLiteral("pop3server.py"), {mailbox, kUser, kPassword});
    QVERIFY(pop.port() != 0);
    const QByteArray flow = inboxFlow(pop.address(), download, out);
    const QString data = root.filePath("data");
    const QString database = data + "/systemdata/Tamsel Software/Lomvard Server/logs/ServerLogs.db3";
    ServerProgram server;
    const QString error = server.start(kProgram, data, kArguments, [&] {
        if (!MailTest::writeServerData(data, flow, {{"ErrorHandling/RetryMailTransfers", "10"}}))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(MailTest::mailboxNames(mailbox).isEmpty() && namesBelow(out).size() == 11,
                              qPrintable(namesBelow(out).join(' ')), kTimeout);
    QVERIFY2(namesBelow(out).contains(QStringLiteral("attachment.pdf")), qPrintable(namesBelow(out).join(' ')));
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    QVERIFY(TestSupport::loggedRowsOfElements(database, "Can't write file '%1'").isEmpty());
    QVERIFY(TestSupport::loggedRowsOfElements(database, "Message '%11' from '%12' has no attachment and stays on the "
                                                        "mail server; \"Inject message as file\" set to \"If no "
                                                        "attachments\" or \"Always\" takes its text in as a job")
                .isEmpty());
}

QTEST_GUILESS_MAIN(tst_MailReceiveProgram)
#include "tst_mailreceiveprogram.moc"
