// A checkpoint via mail run by the server program against aiosmtpd and the
// POP3 fake on 127.0.0.1: In -> "Proof check" -> "Approve" / "Reject". A
// mistyped reply leaves the job waiting with a warning, the next right one
// routes it; a mail the SMTP server could not take goes out once the
// server is back, at the retry of mail transfers. Only the approver's own
// words decide: not an automatic answer, not a quote of the mail without
// marks (which holds the job's name); approvers' names and HTML letters
// are read as mail programs write them. A mail refused for good sets its
// job aside alone; a mail put off goes out once; a kill while the relay
// takes a mail sends it again at most under the same Message-ID.
#include "mailtestsupport.h"
#include "serverprogram.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/loggedrows.h"
#include "tests/support/serverports.h"
#include "tests/support/timescale.h"
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/types.h>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_checkpointviamailprogram", nullptr};
const QString kUser = QStringLiteral("desk");
const QString kPassword = QStringLiteral("Pop-Secret-81");
const QByteArray kApprover = "Approver <approver@example.com>";

using namespace FlowXml;

// A connection out of the checkpoint, named as the reply names it.
QString named(int id, int from, int to, const QString &name)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id) + field("Type", "Move")
        + field("Name", name) + field("Sourceobject", QString::number(from))
        + field("Destobject", QString::number(to)) + field("Hold", "No") + "</Fields></Object>";
}

using MailTest::namesBelow;

// The mails the SMTP peer took, oldest first.
QStringList sentMails(const QString &spool)
{
    QStringList mails = QDir(spool).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (QString &mail : mails)
        mail = QDir(spool).filePath(mail);
    return mails;
}

// The text of a mail the SMTP peer took, read by the peers' mail reader.
QString textOf(const QString &mailPath)
{
    const QJsonObject mail = MailTest::readMail(mailPath);
    return mail.value("parts").toArray().at(0).toObject().value("text").toString();
}

// The job identifier a mailed text gives.
QString jobIdOf(const QString &mailPath)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Job identifier: (\\S+)")).match(textOf(mailPath));
    return match.captured(1);
}

// The Message-ID header of a stored mail; empty when it has none.
QByteArray messageIdOf(const QString &mailPath)
{
    QFile file(mailPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray head = file.readAll().split('\n').join('\n');
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(?im)^Message-ID:\\s*(\\S+)\\s*$")).match(QString::fromLatin1(head));
    return match.captured(1).toLatin1();
}

// The mails of the spool that name the job file `name`.
QStringList mailsFor(const QStringList &mails, const QString &name)
{
    const QRegularExpression named(QStringLiteral("(^|\\s)") + QRegularExpression::escape(name) + QStringLiteral("(\\s|$)"));
    QStringList found;
    for (const QString &mail : mails) {
        if (named.match(textOf(mail)).hasMatch())
            found << mail;
    }
    return found;
}

// A reply as a mail program writes it: `headers` (CR LF ended lines) after
// the sender's, a text/plain or text/html body.
QByteArray replyMessage(const QByteArray &from, const QByteArray &extraHeaders, const QByteArray &type,
                        const QByteArray &body)
{
    QByteArray message = MailTest::textMessage("Re: Proof to approve", body, from);
    message.replace("Content-Type: text/plain", "Content-Type: " + type);
    message.replace("MIME-Version: 1.0\r\n", "MIME-Version: 1.0\r\n" + extraHeaders);
    return message;
}

// Lines of a text as an HTML mail program writes them, one <div> each.
QByteArray htmlLines(const QString &text)
{
    QByteArray html;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString escaped = line.trimmed().toHtmlEscaped();
        html += "<div>" + (escaped.isEmpty() ? QByteArray("<br>") : escaped.toUtf8()) + "</div>\r\n";
    }
    return html;
}

} // namespace

class tst_CheckpointViaMailProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void mistypedReplyLeavesJobWaiting();
    void mailGoesOutWhenServerIsBack();
    void quotedMailDecidesNothing();
    void repliesRouteAsWritten();
    void refusedMailSetsOnlyItsJobAside();
    void deferredMailsGoOutOnceEach();
    void killWhileRelayTakesMail();

private:
    QString appData() const { return m_data + "/systemdata/Tamsel Software/Lomvard Server"; }
    // Starts the server on the flow with the SMTP server at `smtpPort`.
    QString startServer(quint16 smtpPort, const QString &retryMinutes);
    QStringList rows(const QString &operation) const
    {
        return TestSupport::loggedRowsOfElements(appData() + "/logs/ServerLogs.db3", operation);
    }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<MailTest::Peer> m_pop;
    std::unique_ptr<MailTest::Peer> m_smtp;
    ServerProgram m_server;
    QString m_data;
    QString m_in;
    QString m_approved;
    QString m_rejected;
    QString m_changes;
    QString m_mailbox;
    QString m_spool;
};

void tst_CheckpointViaMailProgram::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_data = m_root->filePath("data");
    m_in = m_root->filePath("In");
    m_approved = m_root->filePath("Approved");
    m_rejected = m_root->filePath("Rejected");
    m_changes = m_root->filePath("Changes");
    m_mailbox = m_root->filePath("mailbox");
    m_spool = m_root->filePath("spool");
    for (const QString &folder : {m_in, m_approved, m_rejected, m_changes, m_mailbox, m_spool})
        QVERIFY(QDir().mkpath(folder));
    m_pop = std::make_unique<MailTest::Peer>(QStringLiteral("pop3server.py"), QStringList{m_mailbox, kUser, kPassword});
    QVERIFY(m_pop->port() != 0);
}

void tst_CheckpointViaMailProgram::cleanup()
{
    if (!m_server.waitForExit(0)) {
        const QString stopped = m_server.stop();
        QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    }
    m_smtp.reset();
    m_pop.reset();
    m_root.reset();
}

QString tst_CheckpointViaMailProgram::startServer(quint16 smtpPort, const QString &retryMinutes)
{
    const QString accounts = "<ValueDescription Type=\"pop3accounts\"><Value>" + kUser + ";" + kPassword
        + "</Value></ValueDescription>";
    const QString recipients = QStringLiteral("<ValueDescription Type=\"emailinfo\"><Value SendTo=\"approver@"
                                              "example.com\" UseHtml=\"No\">Please check the proof</Value>"
                                              "</ValueDescription>");
    const QString objects = folder(1, "In", m_in)
        + element(2, "CheckpointViaMail", "Proof check",
                  field("Path", "#automanaged#") + field("Subject", "Proof to approve")
                      + field("EmailInfo", recipients) + field("POP3Server", m_pop->address())
                      + field("POP3Accounts", accounts) + field("CheckTime", "0"))
        + folder(3, "Approved", m_approved) + folder(4, "Rejected", m_rejected) + folder(5, "Changes", m_changes)
        + move(10, 1, 2) + named(11, 2, 3, "Approve") + named(12, 2, 4, "Reject")
        + named(13, 2, 5, QStringLiteral("Änderung"));
    const QByteArray flow = flowFile(1, "Proofs", objects, 13);
    const QMap<QString, QString> values = {{"MailSend/SMTPServerAddress", "127.0.0.1"},
                                           {"MailSend/SMTPPort", QString::number(smtpPort)},
                                           {"MailSend/SMTPAuth", "No"},
                                           {"MailSend/ReplyEmailAddress", "desk@example.com"},
                                           {"ErrorHandling/RetryMailTransfers", retryMinutes},
                                           {"Processing/ScanInputFolderEverySeconds", "1"},
                                           {"Processing/ScanIntermFolderEverySeconds", "1"}};
    return m_server.start(kProgram, m_data, kArguments, [&] {
        if (!MailTest::writeServerData(m_data, flow, values))
            return QStringLiteral("The data root could not be written");
        return QString();
    });
}

void tst_CheckpointViaMailProgram::mistypedReplyLeavesJobWaiting()
{
    m_smtp = std::make_unique<MailTest::Peer>(QStringLiteral("smtpserver.py"), QStringList{m_spool});
    QVERIFY(m_smtp->port() != 0);
    const QString error = startServer(m_smtp->port(), "10");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(TestSupport::writeFile(m_in + "/proof.pdf", "proof"));
    QTRY_COMPARE_WITH_TIMEOUT(sentMails(m_spool).size(), 1, kTimeout);
    const QString jobId = jobIdOf(sentMails(m_spool).first());
    QVERIFY(!jobId.isEmpty());

    // "Aprove": the job keeps waiting, and the warning names the job, the
    // sender and what was written; the reply has been read.
    QVERIFY(MailTest::writeMessage(m_mailbox, "r1", MailTest::textMessage("Re: Proof to approve",
                                   "Job identifier: " + jobId.toLatin1() + "\r\nAction: Aprove", kApprover)));
    const QString typo = QStringLiteral("Reply for job '%11' from '%12' names no outgoing connection ('%13'); "
                                        "the job keeps waiting");
    QTRY_VERIFY_WITH_TIMEOUT(!rows(typo).isEmpty(), kTimeout);
    QCOMPARE(rows(typo).first(),
             QStringLiteral("warning|") + typo + "|" + jobId + ",approver@example.com,Aprove|Proof check");
    QTRY_VERIFY_WITH_TIMEOUT(MailTest::mailboxNames(m_mailbox).isEmpty(), kTimeout);
    QCOMPARE(namesBelow(m_approved), QStringList());
    QCOMPARE(namesBelow(m_rejected), QStringList());
    QCOMPARE(namesBelow(appData() + "/ProblemFiles"), QStringList());

    // A start does not mail it again: it waits for its reply.
    QCOMPARE(::kill(pid_t(m_server.processId()), SIGTERM), 0);
    QVERIFY(m_server.waitForExit(kTimeout));
    const QString restarted = m_server.restart();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    const QString mailedBefore =
        QStringLiteral("Job '%1' was mailed to %2 before; it waits for a reply and is not mailed again");
    QTRY_VERIFY_WITH_TIMEOUT(!rows(mailedBefore).isEmpty(), kTimeout);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m0", MailTest::textMessage("Hello", "Not for a job", kApprover)));

    // The next reply, right, routes it to Approve.
    QVERIFY(MailTest::writeMessage(m_mailbox, "r2", MailTest::textMessage("Re: Proof to approve",
                                   "Action: Approve\r\n\r\n> Job identifier: " + jobId.toLatin1(), kApprover)));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(m_approved), QStringList{"proof.pdf"}, kTimeout);
    QCOMPARE(namesBelow(m_rejected), QStringList());
    QCOMPARE(sentMails(m_spool).size(), 1);
    // A mail that names no job stays, said once in each run. The reply
    // goes as the session that read it ends, which may be a moment after
    // its job has moved; the log's rows are written in their own time.
    QTRY_COMPARE_WITH_TIMEOUT(MailTest::mailboxNames(m_mailbox), QStringList{"m0"}, kTimeout);
    const QString namesNoJob = QStringLiteral(
        "Mail from '%11' (subject '%12') names no job; it stays in the mailbox, unread until the next start");
    QTRY_COMPARE_WITH_TIMEOUT(rows(namesNoJob).size(), 1, kTimeout);
}

void tst_CheckpointViaMailProgram::mailGoesOutWhenServerIsBack()
{
    // The SMTP server is down when the job arrives and comes back at its
    // port a minute later; mail transfers are retried after a minute.
    // Its port is kept for this test while the peer is down, so that no
    // other program is handed it meanwhile.
    const quint16 port = TestSupport::freePeerPort();
    QVERIFY(port != 0);
    const QString error = startServer(port, "1");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QElapsedTimer arrived;
    arrived.start();
    QVERIFY(TestSupport::writeFile(m_in + "/proof.pdf", "proof"));
    const QString waits = QStringLiteral("Job '%1' waits for the mail server; it is mailed again when mail transfers "
                                         "are retried (\"Retry mail transfers after\" %2 minutes)");
    QTRY_VERIFY_WITH_TIMEOUT(!rows(waits).isEmpty(), kTimeout);
    // Its end says it waits, and nothing says it got through.
    QVERIFY(rows("Job was finished").filter(QStringLiteral("|Proof check")).isEmpty());
    QVERIFY(rows("Connected to mail server %1").filter(QStringLiteral("|127.0.0.1|")).isEmpty());

    // Back a minute after the job came, at the port the server was set up
    // with.
    QTest::qWait(int(qMax<qint64>(60000 - arrived.elapsed(), 0)));
    m_smtp = std::make_unique<MailTest::Peer>(QStringLiteral("smtpserver.py"),
                                              QStringList{m_spool, "--port", QString::number(port)});
    QCOMPARE(m_smtp->port(), port);
    // The approver's mail goes out within three minutes of the job's
    // arrival (with room for a slower sanitizer build).
    const qint64 bound = 180000 + (TestSupport::timeScale() - 1) * 30000;
    QTRY_COMPARE_WITH_TIMEOUT(sentMails(m_spool).size(), 1, int(qMax<qint64>(bound - arrived.elapsed(), 1000)));
    QVERIFY2(arrived.elapsed() < bound, qPrintable(QString::number(arrived.elapsed())));
    const QString jobId = jobIdOf(sentMails(m_spool).first());
    QVERIFY(!jobId.isEmpty());
    QVERIFY(!rows("Connected to mail server %1").filter(QStringLiteral("|127.0.0.1|")).isEmpty());
    // Mailed once, and the reply routes it.
    QVERIFY(MailTest::writeMessage(m_mailbox, "r1", MailTest::textMessage("Re: Proof to approve",
                                   "Job identifier: " + jobId.toLatin1() + "\r\nAction: Reject", kApprover)));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(m_rejected), QStringList{"proof.pdf"}, kTimeout);
    QCOMPARE(sentMails(m_spool).size(), 1);
}

void tst_CheckpointViaMailProgram::quotedMailDecidesNothing()
{
    // A job whose name is an instruction: the mail names it, and what a
    // reply quotes of the mail is not the approver's decision.
    m_smtp = std::make_unique<MailTest::Peer>(QStringLiteral("smtpserver.py"), QStringList{m_spool});
    QVERIFY(m_smtp->port() != 0);
    const QString error = startServer(m_smtp->port(), "10");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(TestSupport::writeFile(m_in + "/Action: Approve", "proof"));
    QTRY_COMPARE_WITH_TIMEOUT(sentMails(m_spool).size(), 1, kTimeout);
    const QString mailed = textOf(sentMails(m_spool).first());
    const QString jobId = jobIdOf(sentMails(m_spool).first());
    QVERIFY(!jobId.isEmpty());

    // An out-of-office answer that quotes the mail as it came, and an HTML
    // reply that quotes it without marks below the approver's words.
    QByteArray quoted = mailed.toUtf8();
    quoted.replace("\n", "\r\n");
    QVERIFY(MailTest::writeMessage(m_mailbox, "r1",
                                   replyMessage(kApprover, "Auto-Submitted: auto-replied\r\n", "text/plain; charset=utf-8",
                                                "I am out of the office until Monday.\r\n\r\n" + quoted)));
    QVERIFY(MailTest::writeMessage(m_mailbox, "r2",
                                   replyMessage(kApprover, "", "text/html; charset=utf-8",
                                                "<html><body><div>please call me</div><div><br></div>"
                                                "<div style=\"border-top:solid #E1E1E1 1.0pt\"><b>From:</b> "
                                                "desk@example.com<br><b>Subject:</b> Proof to approve</div>\r\n"
                                                + htmlLines(mailed) + "</body></html>")));
    const QString automatic = QStringLiteral("Reply for job '%11' from '%12' was sent automatically "
                                             "(Auto-Submitted: %13) and decides nothing; the job keeps waiting");
    const QString noLine = QStringLiteral("Reply for job '%11' from '%12' has no \"Action:\" line of its own "
                                          "('%13'); the job keeps waiting");
    QTRY_VERIFY_WITH_TIMEOUT(!rows(automatic).isEmpty() && !rows(noLine).isEmpty(), kTimeout);
    QCOMPARE(rows(automatic).first(), QStringLiteral("warning|") + automatic + "|" + jobId
                                          + ",approver@example.com,auto-replied|Proof check");
    QCOMPARE(rows(noLine).first(),
             QStringLiteral("warning|") + noLine + "|" + jobId + ",approver@example.com,please call me|Proof check");
    QTRY_VERIFY_WITH_TIMEOUT(MailTest::mailboxNames(m_mailbox).isEmpty(), kTimeout);
    QCOMPARE(namesBelow(m_approved), QStringList());
    QCOMPARE(namesBelow(m_rejected), QStringList());

    // The approver's own answer decides.
    QVERIFY(MailTest::writeMessage(m_mailbox, "r3", MailTest::textMessage("Re: Proof to approve",
                                   "Action: Reject\r\n\r\n> Job identifier: " + jobId.toLatin1(), kApprover)));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(m_rejected), QStringList{"Action: Approve"}, kTimeout);
    QCOMPARE(namesBelow(m_approved), QStringList());
    // No line of the mail is the job's name alone.
    QVERIFY2(!mailed.split(QLatin1Char('\n')).contains(QStringLiteral("Action: Approve")), qPrintable(mailed));
}

void tst_CheckpointViaMailProgram::repliesRouteAsWritten()
{
    m_smtp = std::make_unique<MailTest::Peer>(QStringLiteral("smtpserver.py"), QStringList{m_spool});
    QVERIFY(m_smtp->port() != 0);
    const QString error = startServer(m_smtp->port(), "10");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(TestSupport::writeFile(m_in + "/card.pdf", "card"));
    QVERIFY(TestSupport::writeFile(m_in + "/flyer.pdf", "flyer"));
    QTRY_COMPARE_WITH_TIMEOUT(sentMails(m_spool).size(), 2, kTimeout);
    const QStringList card = mailsFor(sentMails(m_spool), "card.pdf");
    const QStringList flyer = mailsFor(sentMails(m_spool), "flyer.pdf");
    QCOMPARE(card.size(), 1);
    QCOMPARE(flyer.size(), 1);

    // The approver's mail program writes the name first, with a comma.
    QVERIFY(MailTest::writeMessage(m_mailbox, "r1", MailTest::textMessage("Re: Proof to approve",
                                   "Action: Approve\r\n\r\n> Job identifier: " + jobIdOf(card.first()).toLatin1(),
                                   "\"Smith, Anna\" <approver@example.com>")));
    // An HTML reply writes the letter as a named entity.
    QVERIFY(MailTest::writeMessage(m_mailbox, "r2",
                                   replyMessage(kApprover, "", "text/html; charset=us-ascii",
                                                "<html><body><p>Action: &Auml;nderung</p><blockquote>"
                                                "<p>Job identifier: " + jobIdOf(flyer.first()).toLatin1()
                                                    + "</p></blockquote></body></html>")));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(m_approved), QStringList{"card.pdf"}, kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(m_changes), QStringList{"flyer.pdf"}, kTimeout);
    QCOMPARE(namesBelow(m_rejected), QStringList());
    QVERIFY(rows("Reply for job '%11' from '%12' ignored: the job was not mailed to that address").isEmpty());
}

void tst_CheckpointViaMailProgram::refusedMailSetsOnlyItsJobAside()
{
    // The relay refuses the first mail for good and takes every other.
    m_smtp = std::make_unique<MailTest::Peer>(QStringLiteral("smtpserver.py"),
                                              QStringList{m_spool, "--refuse-first", "1"});
    QVERIFY(m_smtp->port() != 0);
    const QString error = startServer(m_smtp->port(), "10");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(TestSupport::writeFile(m_in + "/refuse-me.pdf", "proof"));
    const QString refused =
        QStringLiteral("The mail server refused the mail of job '%11' for good; the job is set aside: %12");
    QTRY_VERIFY_WITH_TIMEOUT(!rows(refused).isEmpty(), kTimeout);
    QVERIFY2(rows(refused).first().contains(QStringLiteral("552 5.3.4 Message refused for good (1)")),
             qPrintable(rows(refused).first()));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(appData() + "/ProblemFiles"), QStringList{"refuse-me.pdf"}, kTimeout);

    // The next three go out at once, long before any retry.
    QElapsedTimer sent;
    sent.start();
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"})
        QVERIFY(TestSupport::writeFile(m_in + "/" + name, name));
    QTRY_COMPARE_WITH_TIMEOUT(sentMails(m_spool).size(), 3, kTimeout);
    QVERIFY2(sent.elapsed() < 60000, qPrintable(QString::number(sent.elapsed())));
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"})
        QCOMPARE(mailsFor(sentMails(m_spool), name).size(), 1);
    QVERIFY(rows("Job '%1' waits for the mail server; it is mailed again when mail transfers are retried "
                 "(\"Retry mail transfers after\" %2 minutes)")
                .isEmpty());
}

void tst_CheckpointViaMailProgram::deferredMailsGoOutOnceEach()
{
    // The relay puts off the first three mails that come (451) and takes
    // what comes after; mail transfers are retried after a minute.
    m_smtp = std::make_unique<MailTest::Peer>(QStringLiteral("smtpserver.py"),
                                              QStringList{m_spool, "--defer-first", "3"});
    QVERIFY(m_smtp->port() != 0);
    const QString error = startServer(m_smtp->port(), "1");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(TestSupport::writeFile(m_in + "/a.pdf", "a"));
    const QString waits = QStringLiteral("Job '%1' waits for the mail server; it is mailed again when mail transfers "
                                         "are retried (\"Retry mail transfers after\" %2 minutes)");
    QTRY_VERIFY_WITH_TIMEOUT(!rows(waits).isEmpty(), kTimeout);
    QVERIFY(TestSupport::writeFile(m_in + "/b.pdf", "b"));
    QVERIFY(TestSupport::writeFile(m_in + "/c.pdf", "c"));
    const int bound = 300000 + (TestSupport::timeScale() - 1) * 60000;
    QTRY_VERIFY_WITH_TIMEOUT(mailsFor(sentMails(m_spool), "a.pdf").size() >= 1
                                 && mailsFor(sentMails(m_spool), "b.pdf").size() >= 1
                                 && mailsFor(sentMails(m_spool), "c.pdf").size() >= 1,
                             bound);
    // Nothing more comes: a retry that found nothing left would have sent
    // its copies by now.
    QTest::qWait(15000);
    const QStringList mails = sentMails(m_spool);
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"})
        QCOMPARE(mailsFor(mails, name).size(), 1);
    QCOMPARE(mails.size(), 3);
}

void tst_CheckpointViaMailProgram::killWhileRelayTakesMail()
{
    // The relay stores the mail and answers late; the server is killed
    // between the two. The next start sends it again under the same
    // Message-ID (a mail program shows the copies as one), or not at all.
    m_smtp = std::make_unique<MailTest::Peer>(QStringLiteral("smtpserver.py"),
                                              QStringList{m_spool, "--answer-after", "8"});
    QVERIFY(m_smtp->port() != 0);
    const QString error = startServer(m_smtp->port(), "10");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(TestSupport::writeFile(m_in + "/proof.pdf", "proof"));
    QTRY_COMPARE_WITH_TIMEOUT(sentMails(m_spool).size(), 1, kTimeout);
    QCOMPARE(::kill(pid_t(m_server.processId()), SIGKILL), 0);
    QVERIFY(m_server.waitForExit(kTimeout));
    const QByteArray first = messageIdOf(sentMails(m_spool).first());
    QVERIFY(!first.isEmpty());
    const QString restarted = m_server.restart();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    const QString sent = QStringLiteral("Finished sending message to %1");
    QTRY_VERIFY_WITH_TIMEOUT(!rows(sent).isEmpty(), kTimeout);
    const QStringList mails = sentMails(m_spool);
    QVERIFY(mails.size() <= 2);
    for (const QString &mail : mails)
        QCOMPARE(messageIdOf(mail), first);
    const QString jobId = jobIdOf(mails.first());
    // It waits for its reply, mailed: a further start mails nothing.
    QCOMPARE(::kill(pid_t(m_server.processId()), SIGKILL), 0);
    QVERIFY(m_server.waitForExit(kTimeout));
    const QString again = m_server.restart();
    QVERIFY2(again.isEmpty(), qPrintable(again));
    QTRY_VERIFY_WITH_TIMEOUT(!rows("Job '%1' was mailed to %2 before; it waits for a reply and is not mailed again")
                                  .isEmpty(),
                             kTimeout);
    QCOMPARE(sentMails(m_spool).size(), mails.size());
    QVERIFY(MailTest::writeMessage(m_mailbox, "r1", MailTest::textMessage("Re: Proof to approve",
                                   "Job identifier: " + jobId.toLatin1() + "\r\nAction: Approve", kApprover)));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(m_approved), QStringList{"proof.pdf"}, kTimeout);
}

QTEST_GUILESS_MAIN(tst_CheckpointViaMailProgram)
#include "tst_checkpointviamailprogram.moc"
