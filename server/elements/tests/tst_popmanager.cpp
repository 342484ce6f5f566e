// The POP3 session of the mail receiver against the test POP3 server:
// reads, retrieval and parse, deletion on QUIT only, failures without the
// password, progress steps, and the cut of a hung retrieval from another
// thread (the watchdog's hang check and the flow's stop).
#include "server/elements/popmanager.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/transfer/tests/mailtlssupport.h"
#include "core/transfer/tests/recordinglog.h"
#include "mailtestsupport.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;

namespace {

// The fake server gets this pair on its command line and the tests log in with the same one, so a
// refusal comes only where a test sends something else or the connection's security fails.
const QString kUser = QStringLiteral("desk");
const QString kPassword = QStringLiteral("Pop-Secret-81");

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so the mailbox, the work
// folder and the server are never shared between rows. The certificates are the exception:
// initTestCase() makes them once for the run.
class tst_POPManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readsRetrievesAndDeletesOnQuit();
    void refusedRetrievalLeavesSessionUsable();
    void currentMessageNeedsNoServer();
    void sender_data();
    void sender();
    void encodedSubject();
    void badLoginKeepsPasswordOut();
    void connectDisconnectsFirst();
    void abortedSessionRefusesUntilInit();
    void progressSteps_data();
    void progressSteps();
    void hangCheckCutsStalledRetrieval_data();
    void hangCheckCutsStalledRetrieval();
    void abortFromOtherThreadCutsRetrieval();
    void tlsAccount_data();
    void tlsAccount();

private:
    // Starts the POP3 fake over the mailbox (with `stall`, retrievals of
    // messages named "…stall…" hang).
    void startServer(bool stall = false, bool failRetrieval = false);
    // Goes through init() first because a session that was aborted refuses connectToHost() until
    // then. A test about that refusal, or about connecting over an open session, has to call
    // connectToHost() itself. Inside this class the name also hides QObject::connect.
    bool connect(POPManager &pop)
    {
        pop.init();
        return pop.connectToHost(m_server->address(), kUser, kPassword);
    }

    // Owns the folder on disk that holds both the mailbox and the work folder; it is removed with
    // this object.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_mailbox;
    QString m_work;
    // Null until startServer() or tlsAccount() makes one, so a test has to start the server before
    // it asks for the address.
    std::unique_ptr<MailTest::Peer> m_server;
    MailTls::TestCertificates m_certificates;
};

// A failure here makes Qt Test skip the test functions, so tlsAccount() can rely on the
// certificates being there.
void tst_POPManager::initTestCase()
{
    QString error;
    QVERIFY2(m_certificates.make(&error), qPrintable(error));
}

void tst_POPManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_mailbox = m_dir->filePath(QStringLiteral("mailbox"));
    m_work = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(m_mailbox));
    QVERIFY(QDir().mkpath(m_work));
    // The limit is in minutes. The hang check rows of 119 and 121 minutes lie just either side of
    // this 120, so they have to change along with it.
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("ErrorHandling/AbortFileTransfersAfter"), QStringLiteral("120")));
}

void tst_POPManager::cleanup()
{
    // The server goes before the folder, because it works on the mailbox inside it.
    m_server.reset();
    m_dir.reset();
    SarocSettings &s = SarocServer::mServerSettings;
    // The server settings are static and outlive a test, so the two values tlsAccount() changes
    // are put back here. Otherwise its last row would decide how the next test connects.
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSecurity/POP3Security"),
                                  QStringLiteral("STARTTLS when offered")));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSecurity/TrustedCertificate"), QString()));
}

void tst_POPManager::startServer(bool stall, bool failRetrieval)
{
    QStringList arguments{m_mailbox, kUser, kPassword};
    if (stall)
        arguments << QStringLiteral("--stall-retr");
    // With this option the server refuses to hand out "m2fail" while "m1" and "m3" are still
    // served, so the file name picks the message that fails.
    if (failRetrieval)
        arguments << QStringLiteral("--fail-retr");
    m_server = std::make_unique<MailTest::Peer>(QStringLiteral("pop3server.py"), arguments);
    // Port 0 means the server did not come up; checking it here reports that as the cause instead
    // of a login error later.
    QVERIFY(m_server->port() != 0);
}

// Walks one whole session: listing, headers, retrieval with attachments, deletion and QUIT.
void tst_POPManager::readsRetrievesAndDeletesOnQuit()
{
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::textMessage("First", "one")));
    QVERIFY(MailTest::writeMessage(
        m_mailbox, "m2",
        MailTest::multipartMessage("Order 77", "Please print.",
                                   {{"a.pdf", "%PDF-1.4 a"}, {"b.txt", "bee"}})));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m3", MailTest::textMessage("Third", "three")));
    startServer();
    POPManager pop;
    QVERIFY2(connect(pop), qPrintable(pop.getLastError()));
    QCOMPARE(pop.getMessageCount(), 3);
    // Messages are numbered from 1 in the order of their names, and the UID the fake gives out is
    // the file name in the mailbox.
    QCOMPARE(pop.getMessageUID(2), QStringLiteral("m2"));
    QCOMPARE(pop.getMessageSubject(3), QStringLiteral("Third"));

    QStringList files, names, bodies;
    QString body;
    QVERIFY2(pop.receiveMessage(&files, &names, 2, &bodies, body, m_work),
             qPrintable(pop.getLastError()));
    // Names and files run in parallel: index 0 is a.pdf and index 1 is b.txt in both lists, in the
    // order of the message's parts. The check of files.at(1) further down depends on that.
    QCOMPARE(names, (QStringList{"a.pdf", "b.txt"}));
    QCOMPARE(files.size(), 2);
    // Attachments have to land directly in the work folder, not in a folder below it.
    for (const QString &file : files)
        QVERIFY(QFileInfo(file).absolutePath() == QFileInfo(m_work).absoluteFilePath());
    QCOMPARE(TestSupport::readFile(files.at(1)), QByteArray("bee"));
    QVERIFY(body.contains(QStringLiteral("Please print.")));
    // The retrieval leaves the raw message behind in the work folder under this fixed name.
    QVERIFY(QFileInfo::exists(QDir(m_work).filePath("savedmessage.tmp")));

    // Deletion takes effect on QUIT only.
    QVERIFY(pop.deleteMessage(1));
    // Between the accepted deletion and QUIT the mailbox still holds all three, so a session that
    // breaks off here would lose nothing.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), (QStringList{"m1", "m2", "m3"}));
    QVERIFY(pop.disconnectFromHost());
    // The server removes the file on its own time after QUIT, so the count is polled for up to
    // five seconds rather than read once.
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).size() == 2; }, 5000));
    QCOMPARE(MailTest::mailboxNames(m_mailbox), (QStringList{"m2", "m3"}));
}

void tst_POPManager::refusedRetrievalLeavesSessionUsable()
{
    // The server answers the retrieval of one message with an error (and
    // the connection ends, committing the deletion asked before it): that
    // is said as refused, and the messages after it are read by the
    // numbers of the first listing.
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::textMessage("First", "one")));
    // The "fail" in the name is what makes the server refuse this one.
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2fail", MailTest::textMessage("Second", "two")));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m3", MailTest::textMessage("Third", "three")));
    startServer(false, true);
    POPManager pop;
    QVERIFY2(connect(pop), qPrintable(pop.getLastError()));
    QCOMPARE(pop.getMessageCount(), 3);
    QStringList files, names, bodies;
    QString body;
    QVERIFY2(pop.receiveMessage(&files, &names, 1, &bodies, body, m_work), qPrintable(pop.getLastError()));
    // Asked before the refusal on purpose: the end of the connection commits it, so from then on
    // the server's own numbering no longer matches the first listing.
    QVERIFY(pop.deleteMessage(1));
    QVERIFY(!pop.receiveMessage(&files, &names, 2, &bodies, body, m_work));
    QVERIFY2(pop.messageRefused(), qPrintable(pop.getLastError()));
    // Refused and damaged are separate answers: the server would not hand the message out, which
    // says nothing about its content.
    QVERIFY(!pop.messageDamaged());
    QCOMPARE(pop.getLastError(), QStringLiteral("-ERR message is locked by another session"));
    // Count and numbers stay those of the first listing although "m1" is gone by now. A fresh
    // listing would have two messages with "m2fail" as number 1; here it must remain number 2.
    QCOMPARE(pop.getMessageCount(), 3);
    QCOMPARE(pop.getMessageUID(2), QStringLiteral("m2fail"));
    QCOMPARE(pop.getMessageSubject(2), QStringLiteral("Second"));
    // Emptied so that text left from the first retrieval can't take part in the comparison below.
    body.clear();
    QVERIFY2(pop.receiveMessage(&files, &names, 3, &bodies, body, m_work), qPrintable(pop.getLastError()));
    // The refusal belongs to the last retrieval only; one that succeeds clears it.
    QVERIFY(!pop.messageRefused());
    QCOMPARE(body.trimmed(), QStringLiteral("three"));
    // The number -1 stands for the message retrieved last, here number 3.
    QCOMPARE(pop.getMessageSubject(-1), QStringLiteral("Third"));
    // The first message is gone from the server: it can't be read again.
    QVERIFY(!pop.receiveMessage(&files, &names, 1, &bodies, body, m_work));
    // Number 3 of the first listing has to reach "m3", which is only the second message the server
    // still holds.
    QVERIFY(pop.deleteMessage(3));
    QVERIFY(pop.disconnectFromHost());
    // "m1" went when the connection ended and "m3" goes with this QUIT, which leaves the refused
    // message alone.
    QTRY_COMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m2fail"});
}

void tst_POPManager::currentMessageNeedsNoServer()
{
    // The last argument is the From header. The other addresses and the date compared below are
    // the ones the helper writes into its messages.
    QVERIFY(MailTest::writeMessage(
        m_mailbox, "m1",
        MailTest::multipartMessage("Proof", "text", {{"a.pdf", "x"}}, "Bob <bob@example.com>")));
    startServer();
    POPManager pop;
    QVERIFY(connect(pop));
    QStringList files, names, bodies;
    QString body;
    QVERIFY(pop.receiveMessage(&files, &names, 1, &bodies, body, m_work));
    // The server is gone: -1 reads what the retrieval brought.
    pop.disconnectFromHost();
    // With the server destroyed as well as the session closed, an answer for -1 can only come from
    // what the client kept.
    m_server.reset();
    QCOMPARE(pop.getMessageSubject(-1), QStringLiteral("Proof"));
    QCOMPARE(pop.getMessageFrom(-1), QStringLiteral("Bob <bob@example.com>"));
    QCOMPARE(pop.getMessageTo(-1), QStringLiteral("desk@example.com"));
    QCOMPARE(pop.getMessageCc(-1), QStringLiteral("boss@example.com"));
    QCOMPARE(pop.getMessageReplyTo(-1), QStringLiteral("orders@example.com"));
    QCOMPARE(pop.getMessageDate(-1), QStringLiteral("Tue, 5 Mar 2024 10:00:00 +0100"));
    QCOMPARE(pop.getMessageSender(-1), QStringLiteral("agent@example.com"));
    QCOMPARE(pop.getMessageUID(-1), QStringLiteral("m1"));
    // A numbered read needs the server.
    QCOMPARE(pop.getMessageSubject(1), QString());
    QVERIFY(!pop.getLastError().isEmpty());
}

// The value is taken from the first line that begins with one of the two header names, and the
// blanks around it are dropped. An empty result means that no line matched.
void tst_POPManager::sender_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("sender");
    QTest::newRow("sender") << QByteArray("Sender:   desk@example.com  \r\n") << "desk@example.com";
    QTest::newRow("x-sender") << QByteArray("X-Sender: x@example.com\r\n") << "x@example.com";
    // Position in the message decides, not a preference for one of the two names.
    QTest::newRow("first wins") << QByteArray("X-Sender: first@example.com\r\nSender: second@x.org\r\n")
                                << "first@example.com";
    QTest::newRow("name is case-sensitive") << QByteArray("sender: low@example.com\r\n") << "";
    QTest::newRow("none") << QByteArray("X-Mailer: Test\r\n") << "";
    // The continuation line holds the address, but only the first physical line is read, so the
    // result is "Ann".
    QTest::newRow("folded line not joined")
        << QByteArray("Sender: Ann\r\n <ann@example.com>\r\n") << "Ann";
}

void tst_POPManager::sender()
{
    QFETCH(QByteArray, headers);
    QFETCH(QString, sender);
    // Each row's headers end in their own line break, so the break added after them makes the
    // blank line that ends the header block.
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   "From: a@example.com\r\nSubject: s\r\n" + headers + "\r\nbody\r\n"));
    startServer();
    POPManager pop;
    QVERIFY(connect(pop));
    // Asked by number straight after the login, so the headers have to be fetched without a
    // retrieval first.
    QCOMPARE(pop.getMessageSender(1), sender);
}

void tst_POPManager::encodedSubject()
{
    // The literal is split before the last letter because a hex escape takes in all hex digits
    // that follow, and "e" is one. The bytes are UTF-8, wrapped as a base64 encoded word.
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   MailTest::textMessage("=?utf-8?B?" + QByteArray("Gr\xc3\xbc\xc3\x9f""e").toBase64()
                                                             + "?=",
                                                         "x")));
    startServer();
    POPManager pop;
    QVERIFY(connect(pop));
    QCOMPARE(pop.getMessageSubject(1), QString::fromUtf8("Grüße"));
}

void tst_POPManager::badLoginKeepsPasswordOut()
{
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::textMessage("A", "a")));
    startServer();
    POPManager pop;
    pop.init();
    // A distinctive text that would not turn up in an error message by chance, so finding it there
    // means the password leaked.
    const QString wrong = QStringLiteral("Wrong-Secret-42");
    QVERIFY(!pop.connectToHost(m_server->address(), kUser, wrong));
    QVERIFY(!pop.getLastError().isEmpty());
    QVERIFY2(!pop.getLastError().contains(wrong), qPrintable(pop.getLastError()));
    // A failed login leaves a count of 0, so a caller looping over the messages does nothing.
    QCOMPARE(pop.getMessageCount(), 0);
    // The server's refusal is what the owner logs.
    QVERIFY2(pop.getLastError().contains(QStringLiteral("-ERR")), qPrintable(pop.getLastError()));
}

void tst_POPManager::connectDisconnectsFirst()
{
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::textMessage("A", "a")));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2", MailTest::textMessage("B", "b")));
    startServer();
    POPManager pop;
    QVERIFY(connect(pop));
    // Only pending at this point; it takes a QUIT to carry it out.
    QVERIFY(pop.deleteMessage(1));
    // Connecting again ends the open session first (its QUIT commits).
    QVERIFY(pop.connectToHost(m_server->address(), kUser, kPassword));
    // One message left, with "m2" moved up to number 1, shows that the first session's QUIT was
    // carried out before the new session was listed.
    QCOMPARE(pop.getMessageCount(), 1);
    QCOMPARE(pop.getMessageUID(1), QStringLiteral("m2"));
}

// An abort sticks even when nothing is running: it is remembered and blocks the next connection.
void tst_POPManager::abortedSessionRefusesUntilInit()
{
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::textMessage("A", "a")));
    startServer();
    POPManager pop;
    pop.init();
    pop.abort();
    QVERIFY(pop.isAborted());
    // Called directly, since the helper would run init() and clear the abort before connecting.
    QVERIFY(!pop.connectToHost(m_server->address(), kUser, kPassword));
    QCOMPARE(pop.getLastError(), QStringLiteral("The transfer was aborted"));
    QVERIFY(connect(pop));
    QVERIFY(!pop.isAborted());
    QCOMPARE(pop.getMessageCount(), 1);
}

// The step is a hundredth of the size, rounded down: 250 gives 2 and 50 gives 0. With step 2, the
// counts 1 and 3 are passed over while 2, 4 and 250 are reported; with step 0 nothing is held
// back.
void tst_POPManager::progressSteps_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<QList<qint64>>("events");
    QTest::addColumn<QStringList>("reported");
    QTest::newRow("250 bytes: step 2") << qint64(250) << qint64(2) << QList<qint64>{1, 2, 3, 4, 250}
                                       << QStringList{"2", "4", "250"};
    QTest::newRow("50 bytes: every event") << qint64(50) << qint64(0) << QList<qint64>{1, 2, 50}
                                           << QStringList{"1", "2", "50"};
}

void tst_POPManager::progressSteps()
{
    QFETCH(qint64, size);
    QFETCH(qint64, step);
    QFETCH(QList<qint64>, events);
    QFETCH(QStringList, reported);
    POPManager pop;
    // Without a log interface nothing is reported.
    pop.setTransferSize(size);
    pop.onTransfer(size);
    RecordingLog log;
    // The size is set again after this because the start message is sent by setTransferSize() to
    // the log present at that moment.
    pop.setLogInterface(&log);
    pop.setTransferSize(size);
    QCOMPARE(pop.progressStep(), step);
    for (qint64 bytes : events)
        pop.onTransfer(bytes);
    const QList<LogMessage> messages = log.messages();
    // One more than the reported steps: the start message comes first, and the loop below begins
    // at 1 to pass over it.
    QCOMPARE(messages.size(), reported.size() + 1);
    QCOMPARE(messages.first().severity, SevStart);
    QCOMPARE(messages.first().operation, QStringLiteral("Starting mail transfer operation..."));
    QCOMPARE(messages.first().argument, QString::number(size));
    QStringList arguments;
    for (int i = 1; i < messages.size(); ++i) {
        QCOMPARE(messages.at(i).severity, SevProgress);
        QCOMPARE(messages.at(i).operation, QStringLiteral("%n bytes transferred"));
        arguments << messages.at(i).argument;
    }
    QCOMPARE(arguments, reported);
}

// One minute below and one above the 120 that init() sets.
void tst_POPManager::hangCheckCutsStalledRetrieval_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("cut");
    QTest::newRow("119 minutes: goes on") << 119 << false;
    QTest::newRow("121 minutes: cut") << 121 << true;
}

void tst_POPManager::hangCheckCutsStalledRetrieval()
{
    QFETCH(int, minutes);
    QFETCH(bool, cut);
    const QDateTime start(QDate(2024, 3, 5), QTime(10, 0));
    // In place before the retrieval begins, so that its start is taken from the fake time and two
    // hours can pass without waiting.
    TestSupport::FakeClock clock(start);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1-stall", MailTest::textMessage("Hangs", "x")));
    startServer(true);
    POPManager pop;
    QVERIFY(connect(pop));

    // The retrieval runs on a thread of its own; the hang check comes from
    // this one, as the watchdog's does.
    bool received = true;
    QString error;
    QThread *worker = QThread::create([&] {
        QStringList files, names, bodies;
        QString body;
        // The result starts out as true, so only a false returned by the call itself can satisfy
        // the check at the end.
        received = pop.receiveMessage(&files, &names, 1, &bodies, body, m_work);
        error = pop.getLastError();
    });
    worker->start();
    // The clock may move only once the retrieval is under way; before that the check would have
    // nothing to cut and the start could be taken too late.
    QVERIFY(QTest::qWaitFor([&] { return pop.isReceiving(); }, 5000));

    clock.set(start.addSecs(qint64(minutes) * 60));
    pop.abortIfHanged();
    if (!cut) {
        // The check itself decides: a retrieval it leaves alone is still on.
        QVERIFY(pop.isReceiving());
        QVERIFY(!worker->isFinished());
        // Counted from the start again, not added to the 119 minutes. This second check ends the
        // retrieval, so this row too finishes through the cut.
        clock.set(start.addSecs(121 * 60));
        pop.abortIfHanged();
    }
    // The worker writes the result and the error without a lock, so they may be read only after it
    // has ended.
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY(!received);
    QCOMPARE(error, QStringLiteral("Operation timed out"));
    // A cut by the hang check is not an abort: the session isn't marked, and the two differ in
    // their error text as well.
    QVERIFY(!pop.isAborted());
    QVERIFY(!pop.isReceiving());

    // Never deleted: the message is still there for the next session.
    pop.disconnectFromHost();
    QVERIFY(connect(pop));
    QCOMPARE(pop.getMessageCount(), 1);
    pop.disconnectFromHost();
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1-stall"});
}

// The counterpart of the hang check: the same stalled retrieval is ended by abort(), which does
// mark the session and leaves another error text.
void tst_POPManager::abortFromOtherThreadCutsRetrieval()
{
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1-stall", MailTest::textMessage("Hangs", "x")));
    startServer(true);
    POPManager pop;
    QVERIFY(connect(pop));
    bool received = true;
    QString error;
    QThread *worker = QThread::create([&] {
        QStringList files, names, bodies;
        QString body;
        received = pop.receiveMessage(&files, &names, 1, &bodies, body, m_work);
        error = pop.getLastError();
    });
    worker->start();
    // Makes sure abort() hits a running retrieval; an earlier one would test the refusal of an
    // idle session instead.
    QVERIFY(QTest::qWaitFor([&] { return pop.isReceiving(); }, 5000));
    pop.abort();
    // Joined before the result is read and before the locals captured by reference go out of
    // scope.
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY(!received);
    // The transfer's own text, not the hang check's.
    QCOMPARE(error, QStringLiteral("The transfer was aborted"));
    QVERIFY(pop.isAborted());
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1-stall"});
    // The next use starts afresh.
    QVERIFY(connect(pop));
    // The helper's init() has cleared the abort, and the message that was cut off is still listed.
    QCOMPARE(pop.getMessageCount(), 1);
}

// The rows pair the client's setting with what the server does. Those expected to fail have to do
// so before the login is sent, not merely end in an error.
void tst_POPManager::tlsAccount_data()
{
    // security: the preference; peer: the fake's options, where "good" and
    // "other" stand for a certificate's file; trust: the preference
    // "Trusted mail server certificate" names the certificate served.
    QTest::addColumn<QString>("security");
    QTest::addColumn<QStringList>("peer");
    QTest::addColumn<bool>("trust");
    QTest::addColumn<bool>("works");
    const QString offered = QStringLiteral("STARTTLS when offered");
    const QString required = QStringLiteral("STARTTLS");
    QTest::newRow("trusted self-signed") << offered << QStringList{"--stls", "good"} << true << true;
    QTest::newRow("STARTTLS, trusted") << required << QStringList{"--stls", "good"} << true << true;
    QTest::newRow("implicit TLS, trusted") << "SSL/TLS" << QStringList{"--implicit-tls", "good"} << true << true;
    // With "when offered", a server that offers no encryption still gets the login in plain text;
    // the last row shows that "STARTTLS" does not allow this.
    QTest::newRow("plain server, when offered") << offered << QStringList{} << false << true;
    QTest::newRow("plain server, none") << "None" << QStringList{} << false << true;
    QTest::newRow("untrusted self-signed") << offered << QStringList{"--stls", "good"} << false << false;
    QTest::newRow("implicit TLS, untrusted") << "SSL/TLS" << QStringList{"--implicit-tls", "good"} << false << false;
    // Naming the certificate as trusted is not enough when it was made out for another host.
    QTest::newRow("other host's certificate") << offered << QStringList{"--stls", "other"} << true << false;
    // Once the upgrade is offered, its refusal ends the attempt; there is no falling back to a
    // plain login.
    QTest::newRow("upgrade refused") << offered << QStringList{"--deny-stls"} << true << false;
    QTest::newRow("upgrade broken") << offered << QStringList{"--break-stls"} << true << false;
    QTest::newRow("server without STLS") << required << QStringList{} << true << false;
}

void tst_POPManager::tlsAccount()
{
    QFETCH(QString, security);
    QFETCH(QStringList, peer);
    QFETCH(bool, trust);
    QFETCH(bool, works);
    QVERIFY(MailTest::writeMessage(m_mailbox, QStringLiteral("a"),
                                   MailTest::textMessage("Order", "Body")));
    // The server writes here what it receives, which lets the test judge what was really sent
    // rather than what the client reports.
    const QString record = m_dir->filePath(QStringLiteral("record"));
    QString served;
    // Swaps the words "good" and "other" for certificate files and gives back the path of the one
    // served, which is then set as the trusted one where the row asks for it.
    peer = m_certificates.peerOptions(peer, &served);
    m_server = std::make_unique<MailTest::Peer>(
        QStringLiteral("pop3server.py"),
        QStringList{m_mailbox, kUser, kPassword, QStringLiteral("--record"), record} + peer);
    QVERIFY(m_server->port() != 0);
    SarocSettings &s = SarocServer::mServerSettings;
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSecurity/POP3Security"), security));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSecurity/TrustedCertificate"),
                                  trust ? served : QString()));
    bool connected = false;
    QString error;
    {
        // The session lives in a scope of its own, so it is over before the server's record is
        // read.
        POPManager pop;
        connected = connect(pop);
        // Taken before disconnectFromHost(), so that the text belongs to the connection attempt.
        error = pop.getLastError();
        if (connected)
            QCOMPARE(pop.getMessageCount(), 1);
        pop.disconnectFromHost();
    }
    const QByteArray received = MailTls::settledRecord(record);
    // Nothing was deleted either way.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"a"});
    if (works) {
        QVERIFY2(connected, qPrintable(error));
        // Also proves that the search finds a login when there is one; without that the opposite
        // check for the failing rows would mean little.
        QVERIFY(MailTls::holdsLogin(received, kUser.toLatin1(), kPassword.toLatin1()));
        return;
    }
    QVERIFY(!connected);
    QVERIFY2(!MailTls::holdsLogin(received, kUser.toLatin1(), kPassword.toLatin1()),
             received.constData());
    // The error has to name the server and say that the login was held back, because the user has
    // only this text to go by.
    QVERIFY2(error.contains(m_server->address()), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("the login was not sent")), qPrintable(error));
    QVERIFY(!error.contains(kPassword));
}

QTEST_MAIN(tst_POPManager)
#include "tst_popmanager.moc"
