// A checkpoint via mail run by the server program against aiosmtpd and the
// POP3 fake on 127.0.0.1: In -> "Proof check" -> "Approve" / "Reject". A
// mistyped reply leaves the job waiting with a warning, the next right one
// routes it; a mail the SMTP server could not take goes out once the
// server is back, at the retry of mail transfers.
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

// The job identifier a mailed text gives, read by the peers' mail reader.
QString jobIdOf(const QString &mailPath)
{
    const QJsonObject mail = MailTest::readMail(mailPath);
    const QString text = mail.value("parts").toArray().at(0).toObject().value("text").toString();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Job identifier: (\\S+)")).match(text);
    return match.captured(1);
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
    m_mailbox = m_root->filePath("mailbox");
    m_spool = m_root->filePath("spool");
    for (const QString &folder : {m_in, m_approved, m_rejected, m_mailbox, m_spool})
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
        + folder(3, "Approved", m_approved) + folder(4, "Rejected", m_rejected) + move(10, 1, 2)
        + named(11, 2, 3, "Approve") + named(12, 2, 4, "Reject");
    const QByteArray flow = flowFile(1, "Proofs", objects, 12);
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
    // A mail that names no job stays, said once in each run.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m0"});
    QCOMPARE(rows("Mail from '%11' (subject '%12') names no job; it stays in the mailbox, unread until the next "
                  "start")
                 .size(),
             1);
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

QTEST_GUILESS_MAIN(tst_CheckpointViaMailProgram)
#include "tst_checkpointviamailprogram.moc"
