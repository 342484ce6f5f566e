// The mail send element against aiosmtpd with AUTH: recipients, copy
// addresses, the job attached as a file or a zipped folder, traffic-light
// placement, texts from the job that cannot add header lines, no password
// in logs, problem records or the summary's origin, and aborts of a
// blocked send from another thread.
#include "server/elements/mailsend.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/files/filehandler.h"
#include "core/files/ziphelper.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "core/transfer/mailparser.h"
#include "core/transfer/tests/mailtlssupport.h"
#include "mailtestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;

namespace {

const QString kSmtpUser = QStringLiteral("server");
const QString kSmtpPassword = QStringLiteral("Smtp-Secret-99");

QString emailInfo(const QString &sendTo, const QString &body)
{
    return QStringLiteral("<EmailInfo>%1</EmailInfo>")
        .arg(QStringLiteral("<ValueDescription Type=\"emailinfo\"><Value SendTo=\"%1\" "
                            "UseHtml=\"No\">%2</Value></ValueDescription>")
                 .arg(sendTo.toHtmlEscaped(), body.toHtmlEscaped())
                 .toHtmlEscaped());
}

QString fields(const QList<QPair<QString, QString>> &list)
{
    QString xml;
    for (const auto &f : list)
        xml += QStringLiteral("<%1>%2</%1>").arg(f.first, f.second.toHtmlEscaped());
    return xml;
}

QJsonObject readMail(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(MAIL_PEER_DIR "/readmail.py"), path});
    if (!python.waitForFinished(30000))
        return QJsonObject();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(TestSupport::readFile(path)).object();
}

QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << item.toString();
    return out;
}

// The attachment's Content-Disposition header of a stored mail, unfolded.
QByteArray attachmentDisposition(const QByteArray &mail)
{
    const QList<QByteArray> lines = mail.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray header = lines.at(i).trimmed();
        if (!header.toLower().startsWith("content-disposition: attachment"))
            continue;
        while (i + 1 < lines.size() && (lines.at(i + 1).startsWith(' ') || lines.at(i + 1).startsWith('\t')))
            header += ' ' + lines.at(++i).trimmed();
        return header;
    }
    return QByteArray();
}

QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

} // namespace

class tst_MailSend : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identity();
    void ccAddresses_data();
    void ccAddresses();
    void exploreDirectory();
    void sendsFileJobAsAttachment();
    void folderJobTravelsAsOneZip();
    void folderListingWithoutAttachment();
    void onlyFirstElementEntryAndTicketEntries();
    void noRecipientFailsJob();
    void placedOnSuccessConnection();
    void lineBreaksAddNoHeader();
    void failedSendKeepsPasswordOut();
    void failedSendGoesToErrorConnection();
    void refusedMessageFailsAlone_data();
    void refusedMessageFailsAlone();
    void deferredMessageWaitsAlone();
    void attachmentNameParameter_data();
    void attachmentNameParameter();
    void summaryOriginWithoutPassword();
    void abortOfBlockedSend_data();
    void abortOfBlockedSend();
    void tlsRelay_data();
    void tlsRelay();

private:
    void startSmtp(const QString &script = QStringLiteral("smtpserver.py"),
                   const QStringList &options = {});
    void useServer(const QString &password = kSmtpPassword);
    // A flow with the mail send element "1" and the job; the test keeps both.
    PluginTest::Job &makeJob(const QString &elementFields, const QList<Connection> &connections = {},
                             const QString &name = QStringLiteral("proof.pdf"),
                             const QByteArray &content = "%PDF-1.4 proof");
    JobResult run(PluginTest::Job &job)
    {
        return m_send.executeJob(m_flow.get(), job.ticket.get(), job.log.get());
    }
    QStringList mails() const
    {
        return QDir(m_spool).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
    QString mailPath(int n) const { return QDir(m_spool).filePath(QString::number(n) + ".eml"); }
    QString envelopePath(int n) const { return QDir(m_spool).filePath(QString::number(n) + ".json"); }

    MailSend m_send;
    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<TestSupport::LogCapture> m_log;
    std::unique_ptr<MailTest::Peer> m_smtp;
    std::unique_ptr<Flow> m_flow;
    PluginTest::Job m_job;
    QString m_spool;
    QString m_folderA; // traffic-light destination folders
    QString m_folderB;
    MailTls::TestCertificates m_certificates;
};

void tst_MailSend::initTestCase()
{
    QString error;
    QVERIFY2(m_certificates.make(&error), qPrintable(error));
}

void tst_MailSend::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_spool = m_env->folder(QStringLiteral("spool"));
    m_folderA = m_env->folder(QStringLiteral("A"));
    m_folderB = m_env->folder(QStringLiteral("B"));
    AlertManager::instance()->setAcceptMessage(false);
    m_log = std::make_unique<TestSupport::LogCapture>();
}

void tst_MailSend::cleanup()
{
    m_job = PluginTest::Job();
    m_flow.reset();
    m_smtp.reset();
    m_log.reset();
    ProblemProcessManager::finalize();
    AlertManager::finalize();
    m_env.reset();
    SarocSettings &s = SarocServer::mServerSettings;
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSecurity/SMTPSecurity"),
                                  QStringLiteral("STARTTLS when offered")));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSecurity/TrustedCertificate"), QString()));
    QCOMPARE(m_send.runningSends(), 0);
}

void tst_MailSend::startSmtp(const QString &script, const QStringList &options)
{
    QStringList arguments{m_spool};
    if (script == QLatin1String("smtpserver.py"))
        arguments << QStringLiteral("--auth") << kSmtpUser + QLatin1Char(':') + kSmtpPassword;
    arguments << options;
    m_smtp = std::make_unique<MailTest::Peer>(script, arguments);
    QVERIFY(m_smtp->port() != 0);
}

void tst_MailSend::useServer(const QString &password)
{
    SarocSettings &s = SarocServer::mServerSettings;
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPServerAddress"), "127.0.0.1"));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPPort"),
                                  QString::number(m_smtp->port())));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPUserName"), kSmtpUser));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPPassword"), password));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPAuth"), "Yes"));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/ReplyEmailAddress"), "server@example.com"));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/UserNameInEmails"), "Lomvard"));
}

PluginTest::Job &tst_MailSend::makeJob(const QString &elementFields,
                                       const QList<Connection> &connections, const QString &name,
                                       const QByteArray &content)
{
    m_job = PluginTest::Job();
    m_flow = PluginTest::makeFlow(QStringLiteral("MailSend"), elementFields,
                                  {{"2", m_folderA}, {"3", m_folderB}}, connections);
    m_job = PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(),
                                QStringLiteral("MailSend"), content);
    return m_job;
}

void tst_MailSend::identity()
{
    QCOMPARE(m_send.getName(), QStringLiteral("MailSend"));
    QCOMPARE(m_send.getShortName(), QStringLiteral("Mail send"));
    QCOMPARE(m_send.getTaskCategory(), TaskCategoryFileTransfers);
    QCOMPARE(m_send.getExecutionMode(), int(ExecutionConcurrent));
    QVERIFY(!m_send.moveProblemJobOnLogError());
    QVERIFY(m_send.isReadyForUse());
    // Any number of jobs at once.
    QVERIFY(m_send.acquirePlugin());
    QVERIFY(m_send.acquirePlugin("F", "1", nullptr));
    QVERIFY(m_send.acquirePlugin());
    m_send.releasePlugin();
    QVERIFY(!m_send.abortWork(QStringLiteral("/no/such/job")));
}

void tst_MailSend::ccAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cc");
    QTest::newRow("semicolon and comma") << " a@x.org ;b@y.org , c@z.org " << "a@x.org, b@y.org, c@z.org";
    QTest::newRow("one") << "a@x.org" << "a@x.org";
    QTest::newRow("empty") << "" << "";
}

void tst_MailSend::ccAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, cc);
    QCOMPARE(MailSend::formatCcAddresses(text), cc);
}

void tst_MailSend::exploreDirectory()
{
    const QString root = m_env->folder(QStringLiteral("tree/job"));
    TestSupport::writeFileOrFail(root + "/a/b/c.txt", "c");
    TestSupport::writeFileOrFail(root + "/.hidden", "h");
    QVERIFY(QFile::link(root, root + "/a/loop")); // a link back up is listed, never entered
    int depth = 0;
    const QString listing = MailSend::exploreDirectory(QDir(root), depth);
    QCOMPARE(depth, 0);
    QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    QCOMPARE(lines, (QStringList{"         c.txt", "      b", "      loop", "   .hidden", "   a"}));
    QVERIFY(listing.indexOf("   a\n") < listing.indexOf("      b\n"));
    QVERIFY(listing.indexOf("      b\n") < listing.indexOf("         c.txt\n"));
}

void tst_MailSend::sendsFileJobAsAttachment()
{
    startSmtp();
    useServer();
    PluginTest::Job &job = makeJob(
        fields({{"Subject", "Proof ready"}, {"AttachFiles", "Yes"},
                {"CCAddresses", " c@z.org ; d@z.org,e@z.org"}})
            + emailInfo("a@x.org;b@y.org", "Hello from the shop"),
        {}, QStringLiteral("proof.pdf"));
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(mails(), QStringList{"1.eml"});
    const QJsonObject envelope = readJson(envelopePath(1));
    QCOMPARE(envelope.value("login").toString(), kSmtpUser);
    QCOMPARE(strings(envelope.value("to")),
             (QStringList{"a@x.org", "b@y.org", "c@z.org", "d@z.org", "e@z.org"}));
    const QJsonObject mail = readMail(mailPath(1));
    QCOMPARE(mail.value("subject").toString(), QStringLiteral("Proof ready"));
    QCOMPARE(mail.value("cc").toString(), QStringLiteral("c@z.org, d@z.org, e@z.org"));
    const QJsonArray parts = mail.value("parts").toArray();
    QCOMPARE(parts.size(), 2);
    const QString text = parts.at(0).toObject().value("text").toString();
    QVERIFY2(text.startsWith("Hello from the shop\r\n\n\nAttached file :\nproof.pdf"), qPrintable(text));
    QVERIFY2(text.contains("\n\nAttached file :\nproof.pdf"), qPrintable(text));
    const QJsonObject attachment = parts.at(1).toObject();
    // Under its name without the unique name prefix.
    QCOMPARE(attachment.value("filename").toString(), QStringLiteral("proof.pdf"));
    QCOMPARE(attachment.value("sha1").toString(), sha1("%PDF-1.4 proof"));
    // Without outgoing connections the sent job is removed.
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(m_log->contains(SevInfo, "Finished sending message to %1",
                            "a@x.org, b@y.org, c@z.org, d@z.org, e@z.org"));
    // The attachment's copy went with the send.
    QDirIterator copies(m_env->temp, {QStringLiteral("*mailsendtemp*")}, QDir::Dirs);
    QVERIFY(!copies.hasNext());
}

void tst_MailSend::folderJobTravelsAsOneZip()
{
    startSmtp();
    useServer();
    PluginTest::Job &job = makeJob(fields({{"Subject", "Folder"}, {"AttachFiles", "Yes"}})
                                       + emailInfo("a@x.org", ""),
                                   {}, QStringLiteral("Prüfung"), QByteArray());
    QVERIFY(QDir().mkpath(job.path + "/pages"));
    TestSupport::writeFileOrFail(job.path + "/cover.pdf", "cover");
    TestSupport::writeFileOrFail(job.path + "/pages/p1.pdf", "page one");
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(mails(), QStringList{"1.eml"});
    const QJsonObject mail = readMail(mailPath(1));
    const QJsonArray parts = mail.value("parts").toArray();
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(1).toObject().value("filename").toString(), QString::fromUtf8("Prüfung.zip"));
    const QString text = parts.at(0).toObject().value("text").toString();
    QVERIFY2(text.contains(QString::fromUtf8("\n\nAttached archive contains :\nPrüfung\n")),
             qPrintable(text));
    QVERIFY(text.contains("      p1.pdf\n"));

    // The one zip holds the folder with everything in it.
    const QString unpack = m_env->folder(QStringLiteral("unpack"));
    QStringList files, names, bodies;
    QString body, error;
    QVERIFY2(MimeParser::parseMailFile(QString(), mailPath(1), unpack, files, names, bodies, body,
                                       error, true),
             qPrintable(error));
    QCOMPARE(files.size(), 1);
    const QString out = m_env->folder(QStringLiteral("unzipped"));
    QVERIFY(ZipHelper::extractFiles(files.first(), out, false, QString(), false));
    const QStringList top = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(top.size(), 1); // "Pr_fung": the copy's name in printable ASCII
    QCOMPARE(TestSupport::readFile(out + "/" + top.first() + "/cover.pdf"), QByteArray("cover"));
    QCOMPARE(TestSupport::readFile(out + "/" + top.first() + "/pages/p1.pdf"), QByteArray("page one"));
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_MailSend::folderListingWithoutAttachment()
{
    startSmtp();
    useServer();
    PluginTest::Job &job = makeJob(fields({{"Subject", "Folder"}, {"StripUnikName", "No"}})
                                       + emailInfo("a@x.org", "Body"),
                                   {}, QStringLiteral("Batch"), QByteArray());
    TestSupport::writeFileOrFail(job.path + "/one/two.pdf", "2");
    QCOMPARE(run(job), JobFinished);
    const QJsonArray parts = readMail(mailPath(1)).value("parts").toArray();
    QCOMPARE(parts.size(), 1);
    const QString text = parts.at(0).toObject().value("text").toString();
    const QString name = QFileInfo(job.path).fileName(); // with its prefix
    // The body, CR LF, then the trailer.
    QVERIFY2(text.endsWith("Body\r\n\n\nEmail was triggered by this folder :\n" + name
                           + "\n   one\n      two.pdf\n"),
             qPrintable(text));
}

void tst_MailSend::onlyFirstElementEntryAndTicketEntries()
{
    startSmtp();
    useServer();
    const QString twoEntries =
        QStringLiteral("<ValueDescription Type=\"emailinfo\">"
                       "<Value SendTo=\"first@x.org\" UseHtml=\"No\">First</Value>"
                       "<Value SendTo=\"second@x.org\" UseHtml=\"No\">Second</Value>"
                       "</ValueDescription>");
    PluginTest::Job &job = makeJob(fields({{"Subject", "S"}, {"AttachedEmailInfo", "Yes"},
                                           {"EmailInfo", twoEntries}}));
    EmailInfo onlyBody;
    onlyBody.body = QStringLiteral("From the ticket");
    EmailInfo addresses;
    addresses.sendTo = QStringLiteral("t1@x.org;t2@x.org");
    QVERIFY(job.ticket->addEmailInfo({onlyBody, addresses}));
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(strings(readJson(envelopePath(1)).value("to")),
             (QStringList{"first@x.org", "t1@x.org", "t2@x.org"}));
    const QString text =
        readMail(mailPath(1)).value("parts").toArray().at(0).toObject().value("text").toString();
    QVERIFY2(text.startsWith("First\r\nFrom the ticket\r\n\n\nEmail was triggered by this file :\n"),
             qPrintable(text));
    QVERIFY(!text.contains("Second"));
}

void tst_MailSend::noRecipientFailsJob()
{
    PluginTest::Job &job = makeJob(fields({{"Subject", "S"}, {"AttachFiles", "Yes"}}));
    QCOMPARE(run(job), JobFailed);
    const LogMessage message = m_log->find(QStringLiteral("No destination email addresses for job '%1'"));
    QCOMPARE(message.severity, SevError);
    QCOMPARE(message.argument, job.path);
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_MailSend::placedOnSuccessConnection()
{
    startSmtp();
    useServer();
    PluginTest::Job &job = makeJob(fields({{"Subject", "S"}}) + emailInfo("a@x.org", ""),
                                   {Connection("10", "2")});
    const QString name = QFileInfo(job.path).fileName();
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(mails().size(), 1);
    QVERIFY(QFileInfo::exists(QDir(m_folderA).filePath(name)));
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_MailSend::lineBreaksAddNoHeader()
{
    startSmtp();
    useServer();
    // A subject with a line break becomes one line.
    PluginTest::Job &job = makeJob(fields({{"Subject", "Hi\r\nBcc: evil@x.org"}})
                                   + emailInfo("a@x.org", ""));
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(mails(), QStringList{"1.eml"});
    QCOMPARE(strings(readJson(envelopePath(1)).value("to")), QStringList{"a@x.org"});
    const QByteArray raw = TestSupport::readFile(mailPath(1));
    const QByteArray head = raw.left(raw.indexOf("\r\n\r\n"));
    QVERIFY2(!head.contains("\nBcc:") && !head.contains("\r\nBcc"), head.constData());
    QCOMPARE(readMail(mailPath(1)).value("subject").toString(), QStringLiteral("Hi Bcc: evil@x.org"));

    // An address with a line break is refused: nothing goes out.
    PluginTest::Job &second = makeJob(fields({{"Subject", "S"}, {"AttachedEmailInfo", "Yes"}}));
    EmailInfo info;
    info.sendTo = QStringLiteral("ok@x.org\r\nBcc: evil@x.org");
    QVERIFY(second.ticket->addEmailInfo({info}));
    QCOMPARE(run(second), JobFinished);
    QCOMPARE(mails(), QStringList{"1.eml"});
    QVERIFY(m_log->contains(SevError, "Failed to send message; error message: %1"));
    QVERIFY(QFileInfo::exists(second.path));
}

void tst_MailSend::failedSendKeepsPasswordOut()
{
    startSmtp();
    const QString wrong = QStringLiteral("Wrong-Smtp-Secret-5");
    useServer(wrong);
    PluginTest::Job &job = makeJob(fields({{"Subject", "S"}}) + emailInfo("a@x.org", ""));
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(mails(), QStringList());
    const LogMessage failed = m_log->find(QStringLiteral("Failed to send message; error message: %1"));
    QCOMPARE(failed.severity, SevError);
    QVERIFY(!failed.argument.isEmpty());
    QVERIFY2(!MailTest::logHolds(*m_log, wrong), qPrintable(m_log->dump()));
    // No error connection: the element waits as a problem process, and the
    // job stays where it is.
    const QList<ProblemProcessManager::ElementMap> records =
        ProblemProcessManager::instance()->getProblemObjects();
    QCOMPARE(records.size(), 1);
    const ProblemProcessInfo record = records.first().first();
    QCOMPARE(record.elementId, QStringLiteral("1"));
    QCOMPARE(record.job, job.path);
    QCOMPARE(record.logMessage.operation, failed.operation);
    QVERIFY(!record.logMessage.argument.contains(wrong));
    QVERIFY(!record.message.contains(wrong));
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(!m_log->contains(SevInfo, "Mail send was aborted"));
}

void tst_MailSend::failedSendGoesToErrorConnection()
{
    startSmtp();
    useServer(QStringLiteral("wrong"));
    Connection error("11", "3");
    error.success = QStringLiteral("No");
    error.error = QStringLiteral("Yes");
    PluginTest::Job &job = makeJob(fields({{"Subject", "S"}}) + emailInfo("a@x.org", ""),
                                   {Connection("10", "2"), error});
    const QString name = QFileInfo(job.path).fileName();
    QCOMPARE(run(job), JobFinished);
    QVERIFY(QFileInfo::exists(QDir(m_folderB).filePath(name)));
    QVERIFY(QDir(m_folderA).isEmpty());
    QVERIFY(ProblemProcessManager::instance()->getProblemObjects().isEmpty());
}

void tst_MailSend::refusedMessageFailsAlone_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("reply");
    QTest::newRow("554 to the data") << QStringList{"--reject-data-holding", "refuse@x.org"}
                                     << "refuse@x.org" << "554 5.7.1 Message refused by policy";
    QTest::newRow("550 to the recipient") << QStringList{"--reject-rcpt", "gone@x.org"}
                                          << "gone@x.org" << "550 5.1.1 <gone@x.org>: Recipient address rejected";
}

void tst_MailSend::refusedMessageFailsAlone()
{
    // The relay refuses one message for good: that job fails with the
    // relay's reply (the problem jobs take it), the element is not held,
    // and the next message goes out at once.
    QFETCH(QStringList, options);
    QFETCH(QString, to);
    QFETCH(QString, reply);
    startSmtp(QStringLiteral("smtpserver.py"), options);
    useServer();
    PluginTest::Job &refused = makeJob(fields({{"Subject", "S"}}) + emailInfo(to, ""));
    QCOMPARE(run(refused), JobFailed);
    const LogMessage failure = m_log->find(QStringLiteral("Failed to send message; error message: %1"));
    QCOMPARE(failure.severity, SevError);
    QCOMPARE(failure.argument, reply);
    QVERIFY(refused.log->getProblemJobInfo());
    QVERIFY2(refused.log->getProblemJobInfo()->message.contains(reply),
             qPrintable(refused.log->getProblemJobInfo()->message));
    QVERIFY(QFileInfo::exists(refused.path));
    QVERIFY(ProblemProcessManager::instance()->getProblemObjects().isEmpty());
    QCOMPARE(mails().size(), 0);

    PluginTest::Job &next = makeJob(fields({{"Subject", "Fine"}}) + emailInfo("b@y.org", ""));
    QCOMPARE(run(next), JobFinished);
    QCOMPARE(mails().size(), 1);
    QVERIFY(ProblemProcessManager::instance()->getProblemObjects().isEmpty());
}

void tst_MailSend::deferredMessageWaitsAlone()
{
    // The relay answers and puts one message off (451): that job waits for
    // its own retry in its folder, the element is not held, and the next
    // job's mail goes out at once.
    startSmtp(QStringLiteral("smtpserver.py"), {"--defer-data-holding", "later@x.org"});
    useServer();
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("ErrorHandling/RetryMailTransfers"), QStringLiteral("10")));
    PluginTest::Job &deferred = makeJob(fields({{"Subject", "S"}}) + emailInfo("later@x.org", ""));
    const QString deferredPath = deferred.path;
    QCOMPARE(run(deferred), JobFinished);
    const LogMessage failure = m_log->find(QStringLiteral("Failed to send message; error message: %1"));
    QCOMPARE(failure.severity, SevError);
    QCOMPARE(failure.argument, QStringLiteral("451 4.3.0 Try again later"));
    QVERIFY(m_log->contains(SevWarning,
                            "The mail server put the message off for now; it is sent again after "
                            "%1 minutes, while the other jobs' mails go on",
                            "10"));
    QVERIFY(QFileInfo::exists(deferredPath));
    QCOMPARE(m_send.retries().waiting(m_flow->getId()), QStringList{deferredPath});
    QVERIFY(ProblemProcessManager::instance()->getProblemObjects().isEmpty());
    QCOMPARE(mails().size(), 0);

    PluginTest::Job &next = makeJob(fields({{"Subject", "Fine"}}) + emailInfo("b@y.org", ""));
    QCOMPARE(run(next), JobFinished);
    QCOMPARE(mails().size(), 1);
    QVERIFY(ProblemProcessManager::instance()->getProblemObjects().isEmpty());
    m_send.stop(m_flow->getId());
    QCOMPARE(m_send.retries().waiting(m_flow->getId()), QStringList());
}

void tst_MailSend::attachmentNameParameter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("read");      // the name a mail program reads
    QTest::addColumn<QByteArray>("written"); // in the header, case aside
    QTest::newRow("ascii") << "j011.pdf" << false << "j011.pdf" << QByteArray("filename=j011.pdf");
    QTest::newRow("ascii with space") << "job 11.pdf" << false << "job 11.pdf"
                                      << QByteArray("filename=\"job 11.pdf\"");
    QTest::newRow("beyond ascii") << "Prüfung" << true << "Prüfung.zip"
                                  << QByteArray("filename*=utf-8''pr%c3%bcfung.zip");
}

void tst_MailSend::attachmentNameParameter()
{
    // ASCII names stand as they are; others as an RFC 2231 parameter, never
    // as encoded words inside a quoted value, which strict readers keep.
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, read);
    QFETCH(QByteArray, written);
    startSmtp();
    useServer();
    PluginTest::Job &job = makeJob(fields({{"Subject", "Name"}, {"AttachFiles", "Yes"}})
                                       + emailInfo("a@x.org", ""),
                                   {}, name, folder ? QByteArray() : QByteArray("%PDF-1.4 n"));
    if (folder) {
        QVERIFY(QDir().mkpath(job.path));
        TestSupport::writeFileOrFail(job.path + "/cover.pdf", "cover");
    }
    QCOMPARE(run(job), JobFinished);
    QCOMPARE(mails(), QStringList{"1.eml"});
    const QByteArray disposition = attachmentDisposition(TestSupport::readFile(mailPath(1)));
    QVERIFY2(disposition.toLower().contains(written), disposition.constData());
    QVERIFY2(!disposition.contains("=?"), disposition.constData());
    const QJsonArray parts = readMail(mailPath(1)).value("parts").toArray();
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(1).toObject().value("filename").toString(), read);
}

void tst_MailSend::summaryOriginWithoutPassword()
{
    startSmtp();
    useServer();
    Connection log("12", "3");
    log.trafficType = QStringLiteral("Log");
    PluginTest::Job &job = makeJob(fields({{"Subject", "S"}, {"Name", "Mailer"}})
                                       + emailInfo("a@x.org", ""),
                                   {Connection("10", "2"), log});
    OccurrenceFullInfo produced;
    produced.Type = QStringLiteral("Produced");
    produced.Time = QDateTime::currentDateTime().addSecs(-60);
    produced.Origin = QStringLiteral("ftp://bob:Ftp-Secret-7@ftp.example.com/in/proof.pdf");
    job.ticket->addOccurrence(produced);
    QCOMPARE(run(job), JobFinished);
    const QStringList summaries = QDir(m_folderB).entryList({QStringLiteral("*.xml")}, QDir::Files);
    QCOMPARE(summaries.size(), 1);
    QVERIFY(summaries.first().endsWith(QLatin1String("proof.xml")));
    const QByteArray xml = TestSupport::readFile(QDir(m_folderB).filePath(summaries.first()));
    QVERIFY2(!xml.contains("Ftp-Secret-7"), xml.constData());
    QVERIFY2(xml.contains("ftp://bob@ftp.example.com/in/proof.pdf"), xml.constData());
    QVERIFY(xml.contains("<FlowElementType>MailSend</FlowElementType>"));
    QVERIFY(xml.contains("<Destination>a@x.org</Destination>"));
    QVERIFY(xml.contains("<ServerLoginName>server</ServerLoginName>"));
    QVERIFY(!xml.contains(kSmtpPassword.toUtf8()));
}

void tst_MailSend::abortOfBlockedSend_data()
{
    QTest::addColumn<bool>("byFlowStop");
    QTest::newRow("job time-out (abortWork)") << false;
    QTest::newRow("flow stop") << true;
}

void tst_MailSend::abortOfBlockedSend()
{
    QFETCH(bool, byFlowStop);
    // A server that accepts and never answers: the send blocks.
    startSmtp(QStringLiteral("stallserver.py"));
    useServer();
    PluginTest::Job &job = makeJob(fields({{"Subject", "S"}, {"AttachFiles", "Yes"}})
                                   + emailInfo("a@x.org", ""),
                                   {Connection("10", "2")});
    JobResult result = JobFailed;
    QThread *worker = QThread::create([&] { result = run(job); });
    worker->start();
    QVERIFY(QTest::qWaitFor([&] { return m_log->contains(QStringLiteral("Started sending message to %1...")); },
                            10000));
    QCOMPARE(m_send.runningSends(), 1);
    if (byFlowStop) {
        m_send.stop(QStringLiteral("7"));
    } else {
        QVERIFY(m_send.abortWork(job.path));
    }
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(result, JobFinished);
    QVERIFY(m_log->contains(SevInfo, "Mail send was aborted"));
    QVERIFY(!m_log->contains(SevError, "Failed to send message; error message: %1"));
    // Neither placed nor removed.
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(QDir(m_folderA).isEmpty());
    QCOMPARE(m_send.runningSends(), 0);
}

void tst_MailSend::tlsRelay_data()
{
    // security: the preference; peer: the fake's options, where "good" and
    // "other" stand for a certificate's file; trust: the preference
    // "Trusted mail server certificate" names the certificate served.
    QTest::addColumn<QString>("security");
    QTest::addColumn<QStringList>("peer");
    QTest::addColumn<bool>("trust");
    QTest::addColumn<bool>("sent");
    const QString offered = QStringLiteral("STARTTLS when offered");
    const QString required = QStringLiteral("STARTTLS");
    QTest::newRow("trusted self-signed") << offered << QStringList{"--starttls", "good"} << true << true;
    QTest::newRow("implicit TLS, trusted") << "SSL/TLS" << QStringList{"--implicit-tls", "good"} << true << true;
    QTest::newRow("plain relay, when offered") << offered << QStringList{} << false << true;
    QTest::newRow("untrusted self-signed") << offered << QStringList{"--starttls", "good"} << false << false;
    QTest::newRow("other host's certificate") << required << QStringList{"--starttls", "other"} << true << false;
    QTest::newRow("upgrade refused") << offered << QStringList{"--deny-starttls"} << true << false;
    QTest::newRow("relay without STARTTLS") << required << QStringList{} << true << false;
}

void tst_MailSend::tlsRelay()
{
    QFETCH(QString, security);
    QFETCH(QStringList, peer);
    QFETCH(bool, trust);
    QFETCH(bool, sent);
    const QString record = m_env->folder(QStringLiteral("record")) + QStringLiteral("/smtp");
    QString served;
    peer = m_certificates.peerOptions(peer, &served);
    startSmtp(QStringLiteral("smtpserver.py"), peer + QStringList{QStringLiteral("--record"), record});
    useServer();
    SarocSettings &s = SarocServer::mServerSettings;
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSecurity/SMTPSecurity"), security));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSecurity/TrustedCertificate"),
                                  trust ? served : QString()));
    PluginTest::Job &job = makeJob(fields({{"Subject", "Proof"}}) + emailInfo("a@x.org", "Hi"));
    QCOMPARE(run(job), JobFinished);
    const QByteArray received = MailTls::settledRecord(record);
    if (sent) {
        QCOMPARE(mails(), QStringList{"1.eml"});
        QCOMPARE(readJson(envelopePath(1)).value("login").toString(), kSmtpUser);
        return;
    }
    QCOMPARE(mails(), QStringList());
    QVERIFY2(!MailTls::holdsLogin(received, kSmtpUser.toLatin1(), kSmtpPassword.toLatin1()),
             received.constData());
    // A clear error that names the relay; the job waits with its element.
    const LogMessage failed = m_log->find(QStringLiteral("Failed to send message; error message: %1"));
    QCOMPARE(failed.severity, SevError);
    QVERIFY2(failed.argument.contains(QStringLiteral("127.0.0.1:%1").arg(m_smtp->port())),
             qPrintable(failed.argument));
    QVERIFY2(failed.argument.contains(QStringLiteral("the login was not sent")),
             qPrintable(failed.argument));
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(ProblemProcessManager::instance()->getProblemObjects().size(), 1);
    QVERIFY(!MailTest::logHolds(*m_log, kSmtpPassword));
}

QTEST_MAIN(tst_MailSend)
#include "tst_mailsend.moc"
