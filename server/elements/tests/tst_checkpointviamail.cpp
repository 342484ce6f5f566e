// The checkpoint via mail against aiosmtpd and the POP3 fake on 127.0.0.1:
// the mailed job is held with its order table, a recipient's reply routes it
// like a checkpoint, anyone else's reply leaves it waiting.
#include "server/elements/checkpointviamail.h"
#include "server/elements/checkpointviamailthread.h"
#include "server/elements/checkviamailplugin.h"
#include "server/elements/popmanager.h"
#include "server/elements/tests/mailtestsupport.h"
#include "server/elements/tests/remotepointsupport.h"
#include "server/engine/flowprocessor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/metadata/metadata.h"
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace DVCore;
using namespace CheckpointViaMailNS;
using RemoteTest::fields;

namespace {

// These credentials start the two mail peers and are also written into the element's account entry
// and the server settings, so both ends agree. Tests that need a refused login override one side
// only.
const QString kPopUser = QStringLiteral("desk");
const QString kPopPassword = QStringLiteral("Pop-Secret-81");
const QString kSmtpUser = QStringLiteral("server");
const QString kSmtpPassword = QStringLiteral("Smtp-Secret-99");

// Both values are escaped because they are placed inside XML, one of them in an attribute. SendTo
// holds all recipients in one string, separated by semicolons.
QString emailInfo(const QString &sendTo, const QString &body)
{
    return QStringLiteral("<ValueDescription Type=\"emailinfo\"><Value SendTo=\"%1\" "
                          "UseHtml=\"No\">%2</Value></ValueDescription>")
        .arg(sendTo.toHtmlEscaped(), body.toHtmlEscaped());
}

// Builds the account list with one Value per mailbox. An entry is normally user and password
// joined by a semicolon; accountWithoutSemicolon passes a bare word instead.
QString accounts(const QStringList &entries)
{
    QString xml = QStringLiteral("<ValueDescription Type=\"pop3accounts\">");
    for (const QString &entry : entries)
        xml += QStringLiteral("<Value>%1</Value>").arg(entry.toHtmlEscaped());
    return xml + QStringLiteral("</ValueDescription>");
}

using MailTest::readMail;

// The captured messages with this operation, in order.
QList<LogMessage> allOf(const TestSupport::LogCapture &capture, const QString &operation)
{
    // Returns copies in the order of capture, so size() tells how often something was said and
    // last() gives the newest message. Tests with two mails in one pass rely on that order.
    QList<LogMessage> found;
    for (const LogMessage &message : capture.messages()) {
        if (message.operation == operation)
            found.append(message);
    }
    return found;
}

// The flow processor of the tests: hands out the one reply processor.
class StandInProcessor : public FlowProcessor
{
public:
    explicit StandInProcessor(SarocServer *server) : FlowProcessor(server) {}
    // The flow id is ignored and only the element id is compared. With no processor set, or
    // another element asked for, the tool gets null and has to hold the job without one.
    CheckpointViaMail *getCheckpointViaMail(const QString &, const QString &elementId) override
    {
        return replies && replies->getElementId() == elementId ? replies : nullptr;
    }
    // Not owned. makeReplies points it at the newest processor, which lives in a local variable of
    // the test, so jobs may run through the tool only while that variable exists.
    CheckpointViaMail *replies = nullptr;
};

} // namespace

// Tests both halves of the element. The tool mails a job and the ticket is held in the queue; the
// reply processor then reads the mailbox and routes the held ticket along the connections a
// recipient named. A test starts the peers it needs, then calls makeFlow, makeReplies, makeJob and
// mail, drops messages into the mailbox folder and calls pass. That order matters, because the
// flow stores the POP3 address when it is built and the tool finds the reply processor only after
// makeReplies. Results are read from the queue, the mailbox folder, the spool folder and the
// captured log.
class tst_CheckpointViaMail : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void identity();
    void mailedJobIsHeldWithOrderTable();
    void choiceHeadingAndRecipients_data();
    void choiceHeadingAndRecipients();
    void noRecipientsFailsWithoutMail();
    void attachmentsReportAndMetadata();
    void folderJobTravelsAsZip();
    void connectionFailureRegistersProblem_data();
    void connectionFailureRegistersProblem();
    void mailedJobIsNotMailedAgain();
    void replyRoutes_data();
    void replyRoutes();
    void entitiesDecoded_data();
    void entitiesDecoded();
    void strangerReplyLeavesJobWaiting();
    void unmatchedMailSaidOnce_data();
    void unmatchedMailSaidOnce();
    void damagedMailDoesNotBlockReplies();
    void accountWithoutSemicolon();
    void firstFailingAccountEndsPass();
    void mailThreadPassesEveryCheckTime();
    void pauseAfterPass_data();
    void pauseAfterPass();
    void stopAbortsRunningPass();
    void waitingListFromSeveralThreads();
    void routingAgainstProblemRelease();

private:
    // The element "1" with its connections "5" (named "Approve", to folder
    // "2") and "6" (unnamed, to folder "3").
    void makeFlow(const QList<QPair<QString, QString>> &extra, bool secondHeld = false);
    // A job file of the element, queued as the engine holds a mailed job.
    PluginTest::Job makeJob(const QString &name, const QByteArray &content = "job");
    // Runs the job through the tool; on JobHeld holds its ticket in the
    // queue as the engine does.
    // With `running`, as a job whose run began before the element was
    // recorded as failing.
    JobResult mail(PluginTest::Job &job, bool running = false);
    void startSmtp();
    // The defaults match the account that makeFlow writes. A test passing another user must also
    // replace POP3Accounts.
    void startPop(const QString &user = kPopUser, const QString &password = kPopPassword);
    std::unique_ptr<CheckpointViaMail> makeReplies();
    // Both peers and the default flow, and `job` ("card.pdf") mailed and
    // held; null when that failed.
    std::unique_ptr<CheckpointViaMail> mailedWithPeers(PluginTest::Job &job);
    // One pass of the reply processor on this thread with a client of ours.
    void pass(CheckpointViaMail &replies);
    // Mails are numbered from 1 in the order they were taken, so the first mail of a test is
    // 1.eml.
    QString mailPath(int n) const { return m_spool + QStringLiteral("/%1.eml").arg(n); }
    // The number of mails the SMTP peer took.
    int sentCount() const
    {
        // Only names ending in .eml count, so anything else in the spool folder doesn't change the
        // number.
        return int(MailTest::mailboxNames(m_spool).filter(QRegularExpression(QStringLiteral("\\.eml$"))).size());
    }
    // The subject is fixed to "Re: order"; unmatchedMailSaidOnce expects it in the log argument.
    // Routing therefore never depends on the subject, only on sender and body.
    QByteArray reply(const QByteArray &from, const QByteArray &body) const
    {
        return MailTest::textMessage("Re: order", body, from);
    }

    // Owns the server, the temporary folders and the log capture that the other members work on,
    // so cleanup drops it after the tool, the processor and the peers.
    std::unique_ptr<RemoteTest::Fixture> m_fixture;
    std::unique_ptr<StandInProcessor> m_processor;
    std::unique_ptr<CheckViaMailPlugin> m_tool;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<MailTest::Peer> m_smtp;
    std::unique_ptr<MailTest::Peer> m_pop;
    // Folder the SMTP peer writes the mails it took into.
    QString m_spool;
    // Folder the POP3 peer serves. A test delivers a message by writing a file here and sees a
    // deletion by the file being gone.
    QString m_mailbox;
    // Destination of connection "5", folder element "2".
    QString m_approved;
    // Destination of connection "6", folder element "3".
    QString m_other;
    // Where the job files lie while they wait for a reply.
    QString m_jobs;
};

// Runs before each test and each data row, so every row starts with empty folders and a new
// server. Peers, flow and reply processor are left to the tests, since several of them need
// special ones.
void tst_CheckpointViaMail::init()
{
    m_fixture = std::make_unique<RemoteTest::Fixture>();
    m_spool = m_fixture->env.folder(QStringLiteral("spool"));
    m_mailbox = m_fixture->env.folder(QStringLiteral("mailbox"));
    m_approved = m_fixture->env.folder(QStringLiteral("approved"));
    m_other = m_fixture->env.folder(QStringLiteral("other"));
    m_jobs = m_fixture->env.folder(QStringLiteral("waiting"));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(QStringLiteral("TempFolder"),
                                                             m_fixture->env.folder("servertemp")));
    AlertManager::instance()->setAcceptMessage(false);
    // Built from the inside out: the processor needs the server of the fixture, and the tool needs
    // the processor to find the reply processor of an element.
    m_processor = std::make_unique<StandInProcessor>(m_fixture->server.get());
    m_tool = std::make_unique<CheckViaMailPlugin>(m_processor.get());
    m_tool->initPlugin(FileManager::instance());
    // The length of a minute is static and some tests shrink it to 20 ms. Setting it here keeps
    // that from reaching the next test.
    CheckpointViaMail::setMinuteMs(60000);
}

// Runs after each row, also after a failed one, so it has to cope with members that were never
// set.
void tst_CheckpointViaMail::cleanup()
{
    // The reverse of init: the tool holds a pointer to the processor, and the processor one to the
    // fixture's server.
    m_tool.reset();
    m_processor.reset();
    m_smtp.reset();
    m_pop.reset();
    // Both managers are singletons that outlive the fixture. A record left for flow "7" would make
    // the next test's element "1" look as if it were failing already.
    ProblemProcessManager::instance()->resetFlow(QStringLiteral("7"));
    ProblemTransferManager::instance()->resetFlow(QStringLiteral("7"));
    // FileManager is a singleton too, so the jobs are released by the prefix of each name still
    // found in the three folders. This must come before the fixture and its folders are dropped.
    for (const QString &folder : {m_jobs, m_approved, m_other})
        for (const QString &entry : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            FileManager::instance()->releaseJobByCheckpoint(FileManager::getPrefix(entry));
    m_fixture.reset();
    m_flow.reset();
    AlertManager::finalize();
    // Checks for every test that mailing and receiving gave back their transfer slots. A pass that
    // ended early and kept its slot would leave fewer free slots than the limit and fail here.
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryFileTransfers),
             SarocServer::getTaskCategoryLimit(TaskCategoryFileTransfers));
}

// Starts from a complete set of fields and lets `extra` change it, so a test names only what
// matters to it. An entry with a known name replaces the default, as POP3Accounts does; one with a
// new name, as MultipleOutputs, is added.
void tst_CheckpointViaMail::makeFlow(const QList<QPair<QString, QString>> &extra, bool secondHeld)
{
    // The address of the POP3 peer is read here, once. Without a started peer the flow gets a
    // local port where no mail server is expected, which pauseAfterPass uses as its "server down"
    // case.
    QList<QPair<QString, QString>> all = {
        {QStringLiteral("Name"), QStringLiteral("Proof check")},
        {QStringLiteral("Subject"), QStringLiteral("Please decide")},
        {QStringLiteral("EmailInfo"), emailInfo(QStringLiteral("a@x.org;b@x.org"), QStringLiteral("Dear customer"))},
        {QStringLiteral("POP3Server"), m_pop ? m_pop->address() : QStringLiteral("127.0.0.1:1")},
        {QStringLiteral("POP3Accounts"), accounts({kPopUser + QLatin1Char(';') + kPopPassword})},
        {QStringLiteral("CheckTime"), QStringLiteral("1")}};
    for (const auto &field : extra) {
        // Replacing instead of appending keeps each field name single; a second EmailInfo beside
        // the default would leave it open which one counts.
        bool replaced = false;
        for (auto &existing : all) {
            if (existing.first == field.first) {
                existing.second = field.second;
                replaced = true;
            }
        }
        if (!replaced)
            all.append(field);
    }
    // Connection "6" has no name on purpose: the mail then offers it as "Folder 3", after its
    // destination, and replies must use that text. `secondHeld` puts that same connection on hold.
    m_flow = RemoteTest::makeFlow(QStringLiteral("CheckpointViaMail"), fields(all),
                                  {{QStringLiteral("2"), m_approved}, {QStringLiteral("3"), m_other}},
                                  {{QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("Approve")},
                                   {QStringLiteral("6"), QStringLiteral("3"), QString(), secondHeld}});
    // A failing QVERIFY returns from this helper only, and the calling test goes on. That is why
    // mailedWithPeers checks m_flow itself.
    QVERIFY(m_flow);
}

// Needs makeFlow first, since the ticket is made for m_flow. The file lies in the waiting folder,
// where cleanup looks for it.
PluginTest::Job tst_CheckpointViaMail::makeJob(const QString &name, const QByteArray &content)
{
    return PluginTest::makeJob(m_jobs, name, m_fixture->env.temp, m_flow.get(),
                               QStringLiteral("CheckpointViaMail"), content);
}

// Plays the engine's part around one run of the tool. For any result but JobHeld the queue isn't
// touched, so a failed job can be checked for leaving nothing behind.
JobResult tst_CheckpointViaMail::mail(PluginTest::Job &job, bool running)
{
    // Comes before either way of running, as preparation of the tool for this ticket.
    m_tool->initJobExecution(job.ticket.get());
    // executeJobImpl is called directly for a job that had already passed the entry in executeJob
    // when another job recorded the problem.
    const JobResult result = running ? m_tool->executeJobImpl(m_flow.get(), job.ticket.get(), job.log.get())
                                     : m_tool->executeJob(m_flow.get(), job.ticket.get(), job.log.get());
    if (result == JobHeld) {
        // The queue gets a clone, because the test's Job goes on owning its own ticket. Handing
        // over the original would leave it with two owners.
        IJT *held = job.ticket->clone();
        held->setState(IJTStateCopied);
        IJTAction action = held->getActiveAction();
        // Set before save() so that the stored ticket carries the hold as well, not only the one
        // in memory.
        action.setProperty(QStringLiteral("Hold"), QStringLiteral("Yes"));
        held->save();
        m_fixture->server->jobQueue()->addHeldIJT(held);
    }
    return result;
}

// Points the server's mail settings at a new peer that demands a login. The settings are static,
// so a test that wants a wrong password overwrites it after this call.
void tst_CheckpointViaMail::startSmtp()
{
    m_smtp = std::make_unique<MailTest::Peer>(
        QStringLiteral("smtpserver.py"),
        QStringList{m_spool, QStringLiteral("--auth"), kSmtpUser + QLatin1Char(':') + kSmtpPassword});
    // Port 0 means the peer did not come up; going on would only produce misleading connection
    // errors.
    QVERIFY(m_smtp->port() != 0);
    SarocSettings &s = SarocServer::mServerSettings;
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPServerAddress"), "127.0.0.1"));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPPort"), QString::number(m_smtp->port())));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPUserName"), kSmtpUser));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPPassword"), kSmtpPassword));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/SMTPAuth"), "Yes"));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/ReplyEmailAddress"), "desk@example.com"));
    QVERIFY(s.loadUnrebootSetting(QStringLiteral("MailSend/UserNameInEmails"), "Lomvard"));
}

// Must run before makeFlow, which copies the peer's address into the element.
void tst_CheckpointViaMail::startPop(const QString &user, const QString &password)
{
    m_pop = std::make_unique<MailTest::Peer>(QStringLiteral("pop3server.py"),
                                             QStringList{m_mailbox, user, password});
    QVERIFY(m_pop->port() != 0);
}

// Needs m_flow. The new processor replaces the former one as the one the tool finds, while the
// former stays alive with its owner; mailedJobIsNotMailedAgain uses this to play a server start.
std::unique_ptr<CheckpointViaMail> tst_CheckpointViaMail::makeReplies()
{
    auto replies = std::make_unique<CheckpointViaMail>(m_flow->getFlowObject(QStringLiteral("1")),
                                                       m_flow.get(), m_processor.get());
    m_processor->replies = replies.get();
    return replies;
}

// The common start of tests that are about the reply only. Callers must check for null, since
// `job` may be filled even when mailing it failed.
std::unique_ptr<CheckpointViaMail> tst_CheckpointViaMail::mailedWithPeers(PluginTest::Job &job)
{
    startSmtp();
    startPop();
    makeFlow({});
    // The helpers above report their failures with QVERIFY, which ends only the helper. Without
    // this check a missing peer or flow would be dereferenced below.
    if (!m_smtp || !m_pop || m_smtp->port() == 0 || m_pop->port() == 0 || !m_flow)
        return nullptr;
    // Made before the job is mailed, so that the tool finds it and enters the job in its waiting
    // list.
    auto replies = makeReplies();
    job = makeJob(QStringLiteral("card.pdf"));
    return mail(job) == JobHeld ? std::move(replies) : nullptr;
}

// Runs onTimer directly, so a test knows the pass is over when this returns and can count passes
// exactly.
void tst_CheckpointViaMail::pass(CheckpointViaMail &replies)
{
    POPManager pop;
    replies.setPopManager(&pop);
    replies.onTimer();
    // The manager lives on this stack frame; the processor must not keep a pointer to it after the
    // return.
    replies.setPopManager(nullptr);
}

// Checks what the engine asks of the tool and the processor before any job runs.
void tst_CheckpointViaMail::identity()
{
    QCOMPARE(m_tool->getName(), QStringLiteral("CheckpointViaMail"));
    QCOMPARE(m_tool->getShortName(), QStringLiteral("Checkpoint via mail"));
    QCOMPARE(m_tool->getTaskCategory(), TaskCategoryFileTransfers);
    // Acquired twice in a row: the first caller must not shut out the second, so several jobs can
    // use the tool at once.
    QVERIFY(m_tool->acquirePlugin() && m_tool->acquirePlugin());
    QVERIFY(m_tool->isReadyForUse());
    makeFlow({});
    auto replies = makeReplies();
    QCOMPARE(replies->getType(), 13);
    QCOMPARE(replies->getElementId(), QStringLiteral("1"));
    // Element "2" is a folder, not a checkpoint. The processor built on it has no mail thread, and
    // start() and stop() must then do nothing instead of using the null thread.
    CheckpointViaMail wrong(m_flow->getFlowObject(QStringLiteral("2")), m_flow.get(), m_processor.get());
    QVERIFY(!wrong.mailThread());
    wrong.start();
    wrong.stop();
}

// Compares the whole text of the mail, since recipients answer by copying lines from it and the
// reply parser recognises a quoted mail by the same headings.
void tst_CheckpointViaMail::mailedJobIsHeldWithOrderTable()
{
    startSmtp();
    makeFlow({});
    auto replies = makeReplies();
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    QCOMPARE(mail(job), JobHeld);
    // The job has to be known in two places: in the processor's waiting list, to match a reply,
    // and as a held ticket in the queue, to be routed by it.
    QCOMPARE(replies->waitingJobIds(), QStringList{job.jobId});
    QVERIFY(m_fixture->server->jobQueue()->isAwaitingReply(job.jobId));
    const QJsonObject sent = readMail(mailPath(1));
    QCOMPARE(sent.value("subject").toString(), QStringLiteral("Please decide"));
    // The semicolon between the addresses in EmailInfo becomes a comma and a space in the header.
    QCOMPARE(sent.value("to").toString(), QStringLiteral("a@x.org, b@x.org"));
    const QString text = sent.value("parts").toArray().at(0).toObject().value("text").toString();
    // The table lists "Approve" by the connection's name and "Folder 3" by the destination's. The
    // element's own text arrives as V(...), while the fixed headings stand as they are.
    const QString expected = QStringLiteral("Job identifier: ") + job.jobId
        + QStringLiteral("\n\nMessage text:\nV(Dear customer)"
                         "\n\nPossible checkpoint actions (please choose one):\nApprove\nFolder 3"
                         "\n\nEmail was triggered by this file : card.pdf"
                         "\n\n--- Important information ---\n"
                         "Reply message should contain the following lines:\nJob identifier: ")
        + job.jobId
        + QStringLiteral("\nAction: action from the list above or comma separated actions list");
    QCOMPARE(text.trimmed(), expected);
    // The password was used for the login, so it is the one most likely to slip into a logged
    // dialogue.
    QVERIFY(!MailTest::logHolds(*m_fixture->capture, kSmtpPassword));
    // No sender may be left over once the job has returned.
    QCOMPARE(m_tool->senderCount(), 0);
}

void tst_CheckpointViaMail::choiceHeadingAndRecipients_data()
{
    QTest::addColumn<QString>("multiple");
    QTest::addColumn<QString>("attachedInfo");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("to");
    // With one output the heading asks for one action, and the ticket's own address is left out
    // although the ticket has one.
    QTest::newRow("one") << "No" << "No" << "please choose one" << "a@x.org, b@x.org";
    QTest::newRow("any, ticket addresses") << "Yes" << "Yes" << "please choose any"
                                           << "a@x.org, b@x.org, t@x.org";
}

// Crosses two settings that change the mail: MultipleOutputs picks the heading, AttachedEmailInfo
// decides whether addresses and text carried by the ticket are added to the element's.
void tst_CheckpointViaMail::choiceHeadingAndRecipients()
{
    QFETCH(QString, multiple);
    QFETCH(QString, attachedInfo);
    QFETCH(QString, heading);
    QFETCH(QString, to);
    startSmtp();
    makeFlow({{QStringLiteral("MultipleOutputs"), multiple},
              {QStringLiteral("AttachedEmailInfo"), attachedInfo}});
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    EmailInfo extra;
    extra.sendTo = QStringLiteral("t@x.org");
    extra.body = QStringLiteral("From the ticket");
    job.ticket->addEmailInfo({extra});
    // makeReplies isn't called, so the tool gets null from the processor. The ticket must be held
    // all the same.
    QCOMPARE(mail(job), JobHeld); // held also without a reply processor
    const QJsonObject sent = readMail(mailPath(1));
    QCOMPARE(sent.value("to").toString(), to);
    const QString text = sent.value("parts").toArray().at(0).toObject().value("text").toString();
    QVERIFY2(text.contains(heading), qPrintable(text));
    // Compares two truth values, so it also fails when the ticket's text appears although
    // AttachedEmailInfo is "No". The ticket's text follows the element's and isn't wrapped in
    // V(...).
    QCOMPARE(text.contains(QStringLiteral("V(Dear customer)\nFrom the ticket\n")), attachedInfo == "Yes");
}

// With nobody to answer, a held job would wait forever, so it has to fail at once.
void tst_CheckpointViaMail::noRecipientsFailsWithoutMail()
{
    startSmtp();
    // Replaces the default with an empty value, which leaves the element without any address.
    makeFlow({{QStringLiteral("EmailInfo"), QString()}});
    auto replies = makeReplies();
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    QCOMPARE(mail(job), JobFailed);
    QVERIFY(m_fixture->capture->contains(SevError, QStringLiteral("No destination email addresses for job '%1'"),
                                         job.path));
    // An empty spool shows that the job failed before sending, not after it.
    QVERIFY(MailTest::mailboxNames(m_spool).isEmpty());
    QVERIFY(replies->waitingJobIds().isEmpty());
    QCOMPARE(m_tool->senderCount(), 0);
}

// Turns on everything that can be added to the mail and checks the parts together with the lines
// describing them.
void tst_CheckpointViaMail::attachmentsReportAndMetadata()
{
    startSmtp();
    // The label names the field, the description is repeated in the mail, and the content "n" is
    // the value to be resolved, which shows up as V(n).
    const QString display = QStringLiteral(
        "<ValueDescription><MetadataField Label=\"Copies\" Description=\"How many\" "
        "DefineVariables=\"sltextwithvar\">n</MetadataField></ValueDescription>");
    makeFlow({{QStringLiteral("AttachFiles"), QStringLiteral("Yes")},
              {QStringLiteral("EnableReportViewing"), QStringLiteral("Yes")},
              {QStringLiteral("ReportDatasetName"), QStringLiteral("Log")},
              {QStringLiteral("DisplayMetadata"), QStringLiteral("Yes")},
              {QStringLiteral("DisplayMetadataFields"), display}});
    PluginTest::Job job = makeJob(QString::fromUtf8("Prüf.pdf"), "pdf-bytes");
    // The dataset name must equal ReportDatasetName, or there is no report to attach.
    std::unique_ptr<Metadata> report(job.ticket->createDataset(QStringLiteral("Log"), MetadataXML));
    TestSupport::writeFileOrFail(report->getPath(), "<log/>");
    // The dataset was added to the ticket after makeJob, so the ticket is saved again before the
    // tool works with it.
    job.ticket->save();
    QCOMPARE(mail(job), JobHeld);
    const QJsonArray parts = readMail(mailPath(1)).value("parts").toArray();
    // Text, job file and report, in this order. The job and the report are read by position below.
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts.at(1).toObject().value("filename").toString(), QString::fromUtf8("Prüf.pdf"));
    // "pdf-bytes" has 9 bytes, so the attachment arrived whole after encoding and decoding.
    QCOMPARE(parts.at(1).toObject().value("size").toInt(), 9);
    QCOMPARE(parts.at(2).toObject().value("filename").toString(), QFileInfo(report->getPath()).fileName());
    const QString text = parts.at(0).toObject().value("text").toString();
    const QString attachments = QStringLiteral("\n\nAttachments:\nJob file: ") + QString::fromUtf8("Prüf.pdf")
        + QStringLiteral("\nDataset [Log] file: ") + QFileInfo(report->getPath()).fileName();
    QVERIFY2(text.contains(attachments), qPrintable(text));
    // The widths pad on the left: "Copies" has 6 characters and gets 24 spaces in front, "V(n)"
    // has 4 and gets 46. Names and values of several fields thus line up in columns.
    const QString line = QStringLiteral("Metadata field: [%1] value: [%2], description: [How many]\n")
                             .arg(QStringLiteral("Copies"), 30)
                             .arg(QStringLiteral("V(n)"), 50);
    QVERIFY2(text.contains(QStringLiteral("\n\nMetadata:\n") + line), qPrintable(text));
    // The copies made for the mail are gone.
    QDirIterator left(m_fixture->env.temp, QDir::AllEntries | QDir::NoDotAndDotDot);
    // Any entry left here would pile up with each mailed job, since the attachments are copied for
    // sending.
    QVERIFY(!left.hasNext());
}

// A folder can't be attached as such, so it is packed, and the mail lists its content for the
// recipient.
void tst_CheckpointViaMail::folderJobTravelsAsZip()
{
    startSmtp();
    makeFlow({{QStringLiteral("AttachFiles"), QStringLiteral("Yes")}});
    // Empty content makes the job a folder; the next lines fill it. makeJob of this class would do
    // the same, but its default content makes a file.
    PluginTest::Job job = PluginTest::makeJob(m_jobs, QStringLiteral("Set"), m_fixture->env.temp,
                                              m_flow.get(), QStringLiteral("CheckpointViaMail"),
                                              QByteArray());
    TestSupport::writeFileOrFail(job.path + QStringLiteral("/p1.pdf"), "1");
    QVERIFY(QDir().mkpath(job.path + QStringLiteral("/sub")));
    // A link back to the job folder itself. A walk that followed it would find sub/loop again
    // inside itself without end.
    QVERIFY(QFile::link(job.path, job.path + QStringLiteral("/sub/loop")));
    QCOMPARE(mail(job), JobHeld);
    const QJsonArray parts = readMail(mailPath(1)).value("parts").toArray();
    QCOMPARE(parts.size(), 2);
    // One archive beside the text; the files in the folder aren't attached one by one.
    QCOMPARE(parts.at(1).toObject().value("filename").toString(), QStringLiteral("Set.zip"));
    const QString text = parts.at(0).toObject().value("text").toString();
    // Names of the job never stand alone on a line.
    QVERIFY2(text.contains(QStringLiteral("\n\nEmail was triggered by this folder : Set")), qPrintable(text));
    // Each name follows a label or a dash. A folder named like an "Action:" line could otherwise
    // be read as a decision when the mail comes back quoted.
    QVERIFY2(text.contains(QStringLiteral("\nArchive contains job folder: Set\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\n   - p1.pdf\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("      - loop\n")), qPrintable(text)); // listed, not entered
    // The list indents by 3 spaces a level: p1.pdf has 3, loop inside sub has 6. Nine spaces in a
    // row would mean that something below loop was listed, so the link had been entered.
    QVERIFY(!text.contains(QStringLiteral("         ")));
}

// The two rows differ in what the operator is told. With a retry time the argument ends with the
// minutes; with 0 there is no number, because nothing will happen by itself.
void tst_CheckpointViaMail::connectionFailureRegistersProblem_data()
{
    QTest::addColumn<QString>("retry"); // "Retry mail transfers after"
    QTest::addColumn<QString>("waits");
    QTest::addColumn<QString>("argument"); // "%ID%" for the job id
    QTest::newRow("retried after 3 minutes")
        << "3"
        << "Job '%1' waits for the mail server; it is mailed again when mail transfers are retried "
           "(\"Retry mail transfers after\" %2 minutes)"
        << "%ID%,3";
    QTest::newRow("no retry")
        << "0"
        << "Job '%1' waits for the mail server; \"Retry mail transfers after\" is 0, so it is mailed again "
           "only when the transfer is retried by hand"
        << "%ID%";
}

// A refused login is a problem of the mail server and not of the job, so the jobs are held for
// another try instead of failing.
void tst_CheckpointViaMail::connectionFailureRegistersProblem()
{
    QFETCH(QString, retry);
    QFETCH(QString, waits);
    QFETCH(QString, argument);
    startSmtp();
    // Written after startSmtp, which had set the right password the peer expects.
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(QStringLiteral("MailSend/SMTPPassword"),
                                                             QStringLiteral("Wrong-Secret-42")));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(QStringLiteral("ErrorHandling/RetryMailTransfers"),
                                                             retry));
    makeFlow({});
    auto replies = makeReplies();
    // Two jobs the mail server refuses: each is held for the retry of mail
    // transfers, not only the one the element's record names.
    PluginTest::Job first = makeJob(QStringLiteral("card.pdf"));
    PluginTest::Job second = makeJob(QStringLiteral("flyer.pdf"));
    QCOMPARE(mail(first), JobHeld);
    // By now the first job has recorded the element as failing. The second run counts as begun
    // before that, so it goes straight to the sending step and meets the refusal itself.
    QCOMPARE(mail(second, true), JobHeld);
    QVERIFY(ProblemProcessManager::instance()->isProblemObject(QStringLiteral("7"), QStringLiteral("1")));
    const QList<ProblemProcessManager::ElementMap> records = ProblemProcessManager::instance()->getProblemObjects();
    // Two refused jobs make one record, because the record belongs to the element "1" of the flow.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QStringLiteral("1")).kind, int(ProblemProcessInfo::MailSendKind));
    // No mail went out, so no reply can come. A job entered here would wait for an answer nobody
    // was asked for.
    QVERIFY(replies->waitingJobIds().isEmpty());
    QVERIFY(!MailTest::logHolds(*m_fixture->capture, QStringLiteral("Wrong-Secret-42")));
    // The job file must stay where it is, as the retry sends it from there.
    QVERIFY(QFileInfo::exists(first.path));
    QCOMPARE(allOf(*m_fixture->capture, waits).size(), 2);
    QCOMPARE(allOf(*m_fixture->capture, waits).last().argument, QString(argument).replace("%ID%", second.jobId));
    // The message may appear only after a login that worked; the same text is expected at the end
    // of the test.
    QVERIFY(!m_fixture->capture->contains(QStringLiteral("Connected to mail server %1")));

    // Both wait held for the element (the retry releases its held jobs),
    // and each is mailed when it runs again.
    std::vector<std::unique_ptr<IJT>> held = m_fixture->takeHeld();
    // takeHeld emptied the queue, so the second round can put the tickets back without doubling
    // them.
    QCOMPARE(int(held.size()), 2);
    // Clears the record as a retry does; with it in place the element would still count as
    // failing.
    ProblemProcessManager::instance()->resetFlow(QStringLiteral("7"));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(QStringLiteral("MailSend/SMTPPassword"),
                                                             kSmtpPassword));
    for (std::unique_ptr<IJT> &ticket : held) {
        QCOMPARE(ticket->getActiveAction().getProperty(QStringLiteral("ObjectId")), QStringLiteral("1"));
        // Empty MailedTo is what tells the tool that this job still has to be mailed. Were it set
        // on a failed try, the job would only wait for a reply from then on.
        QVERIFY(ticket->getActiveAction().getProperty(QStringLiteral("MailedTo")).isEmpty());
        PluginTest::Job again;
        again.jobId = ticket->getJobId();
        again.ticket = std::move(ticket);
        // There is one log to share: it moves into the job for the run and back to `first`
        // afterwards, so the next turn of the loop has it again.
        again.log = std::move(first.log);
        QCOMPARE(mail(again), JobHeld);
        first.log = std::move(again.log);
    }
    // One mail for each job: the refused tries left nothing in the spool.
    QCOMPARE(sentCount(), 2);
    QCOMPARE(replies->waitingJobIds().size(), 2);
    QVERIFY(m_fixture->capture->contains(QStringLiteral("Connected to mail server %1")));
}

// The ticket remembers the addresses in MailedTo. That lets a new processor, whose waiting list is
// empty, take the job up again without a second mail.
void tst_CheckpointViaMail::mailedJobIsNotMailedAgain()
{
    // A held job that runs again after a start waits for its reply again;
    // its mail went out before.
    startSmtp();
    makeFlow({});
    auto replies = makeReplies();
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    QCOMPARE(mail(job), JobHeld);
    QCOMPARE(sentCount(), 1);
    // takeHeld returns a temporary that owns its tickets, so the ticket is cloned before the
    // statement ends. It also empties the queue, as a stopped server would.
    std::unique_ptr<IJT> stored(m_fixture->takeHeld().front()->clone());
    QCOMPARE(stored->getActiveAction().getProperty(QStringLiteral("MailedTo")), QStringLiteral("a@x.org, b@x.org"));
    // A second processor with an empty list takes the place of the first, which is still alive but
    // no longer found by the tool.
    auto restarted = makeReplies();
    PluginTest::Job again;
    again.ticket = std::move(stored);
    again.log = std::move(job.log);
    again.jobId = job.jobId;
    QCOMPARE(mail(again), JobHeld);
    QCOMPARE(sentCount(), 1);
    // The list was filled from the ticket, not by sending: the count of mails above is still 1.
    QCOMPARE(restarted->waitingJobIds(), QStringList{job.jobId});
    // Commas separate the arguments of a log message, so the comma between the two addresses is
    // expected as an underscore.
    QVERIFY(m_fixture->capture->contains(
        SevInfo, QStringLiteral("Job '%1' was mailed to %2 before; it waits for a reply and is not mailed again"),
        job.jobId + QStringLiteral(",a@x.org_ b@x.org")));
}

// Each row is a reply text and where it must send the job. A row with neither queuedTo nor heldTo
// is a reply that decides nothing; replyRoutes then sends a right one after it.
void tst_CheckpointViaMail::replyRoutes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType"); // of the reply's text
    QTest::addColumn<QString>("multiple");    // "MultipleOutputs"
    QTest::addColumn<QStringList>("queuedTo"); // destination element ids
    QTest::addColumn<QStringList>("heldTo");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("warning"); // "" when none; the job keeps waiting for "waits"
    QTest::addColumn<QString>("written"); // the last argument of the warning
    QTest::addColumn<bool>("secondHeld");
    const QString plain = QStringLiteral("text/plain");
    const QString html = QStringLiteral("text/html");
    // Used when the sender wrote no action line. The third value is the first line of the sender's
    // own text, such as "Thanks", or empty.
    const QString noLine = QStringLiteral(
        "Reply for job '%11' from '%12' has no \"Action:\" line of its own ('%13'); the job keeps waiting");
    // Used when there is an action line but none of its names fits; the third value is what stood
    // after the colon.
    const QString noName = QStringLiteral(
        "Reply for job '%11' from '%12' names no outgoing connection ('%13'); the job keeps waiting");
    // Used when the job is routed but more was chosen than allowed. Here the second value is the
    // connection taken, not the sender.
    const QString oneOutput = QStringLiteral(
        "Only one action may be chosen for job '%11' (\"Allow multiple outputs\" is No): it goes along "
        "'%12'; ignored: %13");
    // Labels and connection names are compared without case, and spaces around the comma don't
    // count.
    QTest::newRow("two, other case") << QByteArray("job identifier: %ID%\nACTION: approve , folder 3")
                                     << plain << "Yes" << QStringList{"2", "3"} << QStringList() << ""
                                     << "" << "" << false;
    // The order in the reply decides, not that of the flow: "Folder 3" is written first and wins,
    // although "Approve" is the first connection.
    QTest::newRow("one output allowed")
        << QByteArray("Job identifier: %ID%\nAction: Folder 3, Approve") << plain << "No"
        << QStringList{"3"} << QStringList() << "" << oneOutput << "Approve" << false;
    // Connection "6" is on hold in this row, so the routed ticket lands among the held ones for
    // element "3" and not in the queue.
    QTest::newRow("held connection") << QByteArray("Job identifier: %ID%\nAction: Folder 3") << plain << "No"
                                     << QStringList() << QStringList{"3"} << "" << "" << "" << true;
    QTest::newRow("no action line") << QByteArray("Job identifier: %ID%\nThanks") << plain << "No"
                                    << QStringList() << QStringList() << "" << noLine << "Thanks" << false;
    // A name close to a connection is not accepted as that connection; guessing would move the job
    // on a typing error.
    QTest::newRow("mistyped action") << QByteArray("Job identifier: %ID%\nAction: Aprove") << plain << "No"
                                     << QStringList() << QStringList() << "" << noName << "Aprove" << false;
    // The line exists but is blank after the colon, so this is a missing name and not a missing
    // line.
    QTest::newRow("empty action") << QByteArray("Job identifier: %ID%\nAction:   ") << plain << "No"
                                  << QStringList() << QStringList() << "" << noName << "" << false;
    // The text of an automatic answer: the action stands only behind a quote mark, so it is the
    // server's wording sent back and no choice of the sender.
    QTest::newRow("action only quoted")
        << QByteArray("I am out of the office.\n> Job identifier: %ID%\n> Action: Approve") << plain << "No"
        << QStringList() << QStringList() << "" << noLine << "I am out of the office." << false;
    // The identifier may come from the quote, since it only says which job is meant. The action
    // must be the sender's own, and the quoted one must not add a second name.
    QTest::newRow("identifier only quoted")
        << QByteArray("Action: Approve\n\nOn Monday the server wrote:\n> Job identifier: %ID%\n"
                      "> Action: action from the list above")
        << plain << "No" << QStringList{"2"} << QStringList() << "" << "" << "" << false;
    // Below such a divider everything counts as quoted even without ">" marks, so "Folder 3" is
    // ignored and only "Approve" counts.
    QTest::newRow("below an original message line")
        << QByteArray("Action: Approve\n-----Original Message-----\nJob identifier: %ID%\nAction: Folder 3")
        << plain << "No" << QStringList{"2"} << QStringList() << "" << "" << "" << false;
    // In HTML the blockquote plays the part of the ">" marks, and the content of style is no text.
    QTest::newRow("html only")
        << QByteArray("<html><head><style>p{}</style></head><body><div>Action: Approve</div>"
                      "<blockquote><p>Job identifier: %ID%</p><p>Action: Folder 3</p></blockquote>"
                      "</body></html>")
        << html << "No" << QStringList{"2"} << QStringList() << "" << "" << "" << false;
    // The entity behind "Action:" has to work as a space, the action inside script must not count,
    // and a comment without an end must not swallow the text before it or hang the parser.
    QTest::newRow("html, entities, a comment cut off")
        << QByteArray("<p>Action:&nbsp;Approve</p><script>Action: Folder 3</script>"
                      "<blockquote type=\"cite\">Job identifier:&#32;%ID%</blockquote><!-- no end")
        << html << "No" << QStringList{"2"} << QStringList() << "" << "" << "" << false;
    // Here the job's own name reads like an action, and a bare action line follows it. Both come
    // after the headings of the server's mail, which mark the rest as quoted.
    QTest::newRow("mail quoted without marks")
        << QByteArray("please call me\n\nJob identifier: %ID%\n\nMessage text:\nV(Dear customer)\n\n"
                      "Possible checkpoint actions (please choose one):\nApprove\nFolder 3\n\n"
                      "Email was triggered by this file : Action: Approve\nAction: Approve")
        << plain << "No" << QStringList() << QStringList() << "" << noLine << "please call me" << false;
    QTest::newRow("mail quoted from its headings on")
        << QByteArray("Thanks\n\nPossible checkpoint actions (please choose one):\nAction: Approve\n"
                      "Job identifier: %ID%")
        << plain << "No" << QStringList() << QStringList() << "" << noLine << "Thanks" << false;
    // The sender's own pair of lines stands above the quote and counts; the action below the
    // headings doesn't, though it has no mark.
    QTest::newRow("own lines above the mail quoted without marks")
        << QByteArray("Job identifier: %ID%\nAction: Folder 3\n\nJob identifier: %ID%\n\n"
                      "Possible checkpoint actions (please choose one):\nApprove\n\n"
                      "--- Important information ---\nAction: Approve")
        << plain << "No" << QStringList{"3"} << QStringList() << "" << "" << "" << false;
    // The same in HTML without a blockquote: the "From:" line some mail programs put above a
    // quoted mail starts the quote.
    QTest::newRow("html mail quoted without marks")
        << QByteArray("<div>please call me</div><div><b>From:</b> desk@x.org</div><div>Job identifier: %ID%</div>"
                      "<div><br></div><div>Message text:</div><div>Action: Approve</div>")
        << html << "No" << QStringList() << QStringList() << "" << noLine << "please call me" << false;
    // One known and one unknown name: the job goes along the known one and the other is reported
    // as an error. Extra spaces in the identifier line are accepted.
    QTest::newRow("unknown name") << QByteArray("Action: Approve,Reject\n  Job   identifier:   %ID%  ") << plain
                                  << "No" << QStringList{"2"} << QStringList()
                                  << "There are no such outgoing connections: Reject" << "" << "" << false;
    // The first "Approve" uses up the connection, so the second finds none left and is reported
    // like an unknown name, while the job is still sent only once.
    QTest::newRow("same twice") << QByteArray("Job identifier: %ID%\nAction: Approve,Approve") << plain << "No"
                                << QStringList{"2"} << QStringList()
                                << "There are no such outgoing connections: Approve" << "" << "" << false;
}

// Mails the job, delivers a mere quote and then the row's reply in one pass. If the row decides
// nothing, a valid reply follows in a second pass, so every row ends with a routed job and shares
// the checks below.
void tst_CheckpointViaMail::replyRoutes()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(QString, multiple);
    QFETCH(QStringList, queuedTo);
    QFETCH(QStringList, heldTo);
    QFETCH(QString, error);
    QFETCH(QString, warning);
    QFETCH(QString, written);
    QFETCH(bool, secondHeld);
    startSmtp();
    startPop();
    makeFlow({{QStringLiteral("MultipleOutputs"), multiple}}, secondHeld);
    auto replies = makeReplies();
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    QCOMPARE(mail(job), JobHeld);
    // The id is inserted in lower case, so each row also shows that ids are matched without regard
    // to case.
    body.replace("%ID%", job.jobId.toLower().toLatin1());
    // A quote of the mail (an auto-reply) names the job, but its quoted
    // action is no decision: the job is not routed by it.
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::textMessage("Quote", "> Job identifier: "
                                   + job.jobId.toLatin1() + "\n> Action: Approve", "a@x.org")));
    // The sender has a display name and other capitals than the address the job was mailed to;
    // both must be ignored when the recipients are compared.
    QByteArray message = reply("B Person <B@X.org>", body);
    // textMessage writes plain text, so the header is changed afterwards for the HTML rows.
    message.replace("Content-Type: text/plain", "Content-Type: " + contentType.toLatin1());
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2", message));
    pass(*replies);

    // Each reply was read once: none stays for the next pass.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList());
    const QString noLine = QStringLiteral(
        "Reply for job '%11' from '%12' has no \"Action:\" line of its own ('%13'); the job keeps waiting");
    // The argument ends with a comma and nothing after it, because "m1" consists of quoted lines
    // only and has no text of its own to show.
    QCOMPARE(m_fixture->capture->find(noLine).argument, job.jobId + QStringLiteral(",a@x.org,"));
    // Taken before queuedTo is changed below, as the row's own expectation is what counts here.
    const bool waits = queuedTo.isEmpty() && heldTo.isEmpty();
    if (!warning.isEmpty()) {
        // In the rows that expect `noLine`, both mails produce the same message: the first belongs
        // to "m1" and the last to the row's reply.
        const QList<LogMessage> said = allOf(*m_fixture->capture, warning);
        QVERIFY2(!said.isEmpty(), qPrintable(m_fixture->capture->dump()));
        // For "one output allowed" this gives the id, then "Folder 3", then "Approve": the
        // connection taken and the one ignored. In the other rows with a warning the second value
        // is the sender.
        const QString expected = warning == noLine || waits
            ? job.jobId + QStringLiteral(",b@x.org,") + written
            : job.jobId + QStringLiteral(",Folder 3,") + written;
        QCOMPARE(said.last().argument, expected);
        QCOMPARE(said.last().severity, SevWarning);
    }
    if (waits) {
        // Nothing moved: the job waits for a right reply, which routes it.
        QCOMPARE(replies->waitingJobIds(), QStringList{job.jobId});
        QVERIFY(m_fixture->server->jobQueue()->isAwaitingReply(job.jobId));
        QVERIFY(m_fixture->takeQueued().empty());
        QVERIFY(!QFileInfo::exists(m_fixture->env.problem + QStringLiteral("/Proofs/")
                                   + QFileInfo(job.path).fileName()));
        // Shows that a reply without a decision didn't use up the job: the same recipient can
        // still answer and "Approve" leads to element "2".
        QVERIFY(MailTest::writeMessage(m_mailbox, "m3", reply("b@x.org", "Job identifier: "
                                       + job.jobId.toLatin1() + "\nAction: Approve")));
        pass(*replies);
        queuedTo = QStringList{"2"};
    }
    // From here the checks hold for all rows. The job must be gone from both places that knew it
    // was waiting.
    QVERIFY(replies->waitingJobIds().isEmpty());
    QVERIFY(!m_fixture->server->jobQueue()->isAwaitingReply(job.jobId));
    QStringList queued;
    // takeQueued empties the queue; the element id in the active action tells where each ticket
    // goes next.
    for (auto &ticket : m_fixture->takeQueued()) {
        queued << ticket->getActiveAction().getProperty(QStringLiteral("ObjectId"));
        const QList<OccurrenceFullInfo> processed = ticket->getOccurenceList(QStringLiteral("Processed"));
        QVERIFY(!processed.isEmpty());
        // The history must show a move to the destination by its name, as a job leaving a
        // checkpoint does.
        QCOMPARE(processed.last().ConnectionType, QStringLiteral("Move"));
        QCOMPARE(processed.last().OutElement,
                 QStringLiteral("Folder ") + ticket->getActiveAction().getProperty(QStringLiteral("ObjectId")));
    }
    // The expected ids are listed in ascending order, while the order in which the tickets are
    // queued isn't part of the test.
    queued.sort();
    QCOMPARE(queued, queuedTo);
    QStringList held;
    // In the rows without a held connection this must be empty, which also shows that the ticket
    // held for the reply was taken out and not only copied.
    for (auto &ticket : m_fixture->takeHeld())
        held << ticket->getActiveAction().getProperty(QStringLiteral("ObjectId"));
    QCOMPARE(held, heldTo);
    // An unknown name in a reply is reported but must not send the job to the problem folder.
    QVERIFY(!QFileInfo::exists(m_fixture->env.problem + QStringLiteral("/Proofs/") + QFileInfo(job.path).fileName()));
    if (!error.isEmpty())
        QVERIFY2(m_fixture->capture->contains(SevError, error), qPrintable(m_fixture->capture->dump()));
    QVERIFY(!MailTest::logHolds(*m_fixture->capture, kPopPassword));
}

// Each row gives a text and what must come out, including texts that have to pass unchanged.
void tst_CheckpointViaMail::entitiesDecoded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("Latin-1 letter") << "&Auml;nderung" << QStringLiteral("Änderung");
    QTest::newRow("lower and upper") << "&eacute;&Eacute;&szlig;&yuml;" << QStringLiteral("éÉßÿ");
    QTest::newRow("first and last Latin-1") << "a&nbsp;b&iexcl;&thorn;" << QStringLiteral("a b¡þ");
    QTest::newRow("typography") << "&ndash;&euro;&hellip;&rsquo;&OElig;" << QStringLiteral("–€…’Œ");
    QTest::newRow("markup") << "&lt;b&gt; &quot;x&quot; &apos; &amp;" << "<b> \"x\" ' &";
    // A decoded "&" must not start a new entity: "&amp;lt;" becomes "&lt;" and stops there, never
    // "<".
    QTest::newRow("decoded once") << "&amp;lt; &amp;Auml;" << "&lt; &Auml;";
    // Decimal 65 is A, hexadecimal 42 and 43 are B and C with either case of the x, and 196 is the
    // A with two dots.
    QTest::newRow("numeric") << "&#65;&#x42;&#X43;&#196;" << QStringLiteral("ABCÄ");
    // An unknown name is left as written, and so is a known one without its semicolon.
    QTest::newRow("unknown kept") << "&bogus; &Auml" << "&bogus; &Auml";
    // None of these is a character: 0 is the null, D800 is half of a surrogate pair, and 1114112
    // is one past the last Unicode code point, hexadecimal 10FFFF.
    QTest::newRow("out of range kept") << "&#0;&#xD800;&#1114112;" << "&#0;&#xD800;&#1114112;";
    // Entity names differ by case, as "&Auml;" and "&auml;" do, so an all-capital spelling must
    // not be matched to either.
    QTest::newRow("case matters") << "&AUML;" << "&AUML;";
}

void tst_CheckpointViaMail::entitiesDecoded()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(CheckpointViaMail::decodeEntities(text), decoded);
}

// The body alone is perfectly valid here. Only the sender is wrong, so the test shows that knowing
// the id isn't enough to route a job.
void tst_CheckpointViaMail::strangerReplyLeavesJobWaiting()
{
    PluginTest::Job job;
    auto replies = mailedWithPeers(job);
    QVERIFY(replies);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   reply("Mallory <mallory@evil.org>",
                                         "Job identifier: " + job.jobId.toLatin1() + "\nAction: Approve")));
    // Two passes, so that a mail left in the mailbox would be read and reported a second time.
    pass(*replies);
    pass(*replies);
    // Said once, and gone: it can never route.
    QVERIFY(MailTest::mailboxNames(m_mailbox).isEmpty());
    QCOMPARE(replies->waitingJobIds(), QStringList{job.jobId});
    QVERIFY(m_fixture->takeQueued().empty());
    const QString stranger =
        QStringLiteral("Reply for job '%11' from '%12' ignored: the job was not mailed to that address");
    QCOMPARE(allOf(*m_fixture->capture, stranger).size(), 1);
    // The address is logged without the display name.
    QCOMPARE(m_fixture->capture->find(stranger).argument, job.jobId + QStringLiteral(",mallory@evil.org"));
    QCOMPARE(int(m_fixture->takeHeld().size()), 1); // still held for the right reply
}

// Separates a mail that isn't about a job at all from one that names a job nobody waits for. Only
// the second kind is deleted.
void tst_CheckpointViaMail::unmatchedMailSaidOnce_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<QString>("said");
    const QString stays = QStringLiteral(
        "Mail from '%11' (subject '%12') names no job; it stays in the mailbox, unread until the next start");
    const QString goes =
        QStringLiteral("Mail from '%11' (subject '%12') names no job waiting for a reply; it is deleted");
    QTest::newRow("names no job") << QByteArray("Hello, how are you?") << true << stays;
    QTest::newRow("job that waits nowhere") << QByteArray("Job identifier: 0ZZZZ\nAction: Approve") << false << goes;
    // The identifier comes from outside and looks like a path. It has to be treated like any
    // unknown id.
    QTest::newRow("not a job id") << QByteArray("Job identifier: ../../etc\nAction: Approve") << false << goes;
}

void tst_CheckpointViaMail::unmatchedMailSaidOnce()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, stays);
    QFETCH(QString, said);
    PluginTest::Job job;
    auto replies = mailedWithPeers(job);
    QVERIFY(replies);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", reply("a@x.org", body)));
    // Three passes over the same mailbox: a mail that stays must be remembered, or it would be
    // fetched and reported each time.
    pass(*replies);
    pass(*replies);
    pass(*replies);
    QCOMPARE(allOf(*m_fixture->capture, said).size(), 1);
    QCOMPARE(m_fixture->capture->find(said).argument, QStringLiteral("a@x.org,Re: order"));
    // Read once: a message that names no job may be someone else's and
    // stays; one for a job that waits nowhere goes.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), stays ? QStringList{"m1"} : QStringList());
    // Reading a message gives this line twice, so 2 means one retrieval in three passes. A kept
    // mail fetched again would raise the number.
    QCOMPARE(allOf(*m_fixture->capture, QStringLiteral("Started receiving message...")).size(), 2); // a start and a progress line
    QCOMPARE(replies->waitingJobIds(), QStringList{job.jobId});
}

void tst_CheckpointViaMail::damagedMailDoesNotBlockReplies()
{
    // A damaged mail ahead of a right reply: said once, kept, and the reply
    // behind it routes the job.
    PluginTest::Job job;
    auto replies = mailedWithPeers(job);
    QVERIFY(replies);
    // Filled with growing numbers to at least 30000 bytes, so that the attachments make up nearly
    // the whole message.
    QByteArray big;
    for (int i = 0; big.size() < 30000; ++i)
        big += QByteArray::number(i) + ' ';
    // Two attachments of equal size: the cut at 7/10 falls inside the second one, so the message
    // starts well and ends in the middle of a part.
    const QByteArray whole = MailTest::multipartMessage("Cut", "x", {{"first.pdf", big}, {"second.pdf", big}}, "a@x.org");
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", whole.left(whole.size() * 7 / 10) + "\r\n"));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2",
                                   reply("a@x.org", "Job identifier: " + job.jobId.toLatin1() + "\nAction: Approve")));
    // The second pass shows that the damaged mail is neither read nor reported again.
    pass(*replies);
    pass(*replies);
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1"});
    QCOMPARE(int(m_fixture->takeQueued().size()), 1);
    const QString damaged = QStringLiteral("Mail from '%11' (subject '%12') is damaged and can't be read (%13); it "
                                           "stays in the mailbox, unread until the next start");
    QCOMPARE(allOf(*m_fixture->capture, damaged).size(), 1);
    // The transfer itself worked and only the content is bad, so it must not be reported as a
    // receive error.
    QVERIFY(!m_fixture->capture->contains(SevError, QStringLiteral("Failed to receive message; error message: %1")));
}

// An entry without a semicolon serves as both user and password, hence a peer that expects the
// same word for each.
void tst_CheckpointViaMail::accountWithoutSemicolon()
{
    startSmtp();
    startPop(QStringLiteral("solo"), QStringLiteral("solo"));
    makeFlow({{QStringLiteral("POP3Accounts"), accounts({QStringLiteral("solo")})}});
    auto replies = makeReplies();
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    QCOMPARE(mail(job), JobHeld);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   reply("a@x.org", "Job identifier: " + job.jobId.toLatin1() + "\nAction: Approve")));
    pass(*replies);
    QVERIFY(MailTest::mailboxNames(m_mailbox).isEmpty());
    QCOMPARE(int(m_fixture->takeQueued().size()), 1);
}

// The wrong account stands first and the right one second. The pass ends at the first failure, so
// the reply in the second account's mailbox is not fetched in this pass.
void tst_CheckpointViaMail::firstFailingAccountEndsPass()
{
    startSmtp();
    startPop();
    makeFlow({{QStringLiteral("POP3Accounts"),
               accounts({QStringLiteral("desk;wrong"), kPopUser + QLatin1Char(';') + kPopPassword})}});
    auto replies = makeReplies();
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    QCOMPARE(mail(job), JobHeld);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   reply("a@x.org", "Job identifier: " + job.jobId.toLatin1() + "\nAction: Approve")));
    pass(*replies);
    // The reply is still there for a later pass, and the job below still waits for it.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1"});
    QVERIFY(m_fixture->capture->contains(
        SevError, QStringLiteral("Failed to connect to mail server; error message: %1")));
    QCOMPARE(replies->waitingJobIds(), QStringList{job.jobId});
    // A pass cut short by a failure still writes its closing message.
    QVERIFY(m_fixture->capture->contains(SevEnd, QStringLiteral("Mail receive was finished")));
    // cleanup checks that the task slot came back
}

// The only test where a reply is routed by the processor's own thread instead of pass().
void tst_CheckpointViaMail::mailThreadPassesEveryCheckTime()
{
    // Must come before makeReplies, as the interval is worked out from it: a CheckTime of 1 gives
    // 1 x 20 = 20 ms.
    CheckpointViaMail::setMinuteMs(20);
    startSmtp();
    startPop();
    makeFlow({});
    auto replies = makeReplies();
    QCOMPARE(replies->mailThread()->interval(), 20ul);
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    QCOMPARE(mail(job), JobHeld);
    replies->start();
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   reply("b@x.org", "Job identifier: " + job.jobId.toLatin1() + "\nAction: Approve")));
    // An empty mailbox is the sign, visible from this thread, that the reply was handled.
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 10000));
    // Stopped before the results are read, so the mail thread can't change the list or the queue
    // during the checks.
    replies->stop();
    QVERIFY(replies->mailThread()->isFinished());
    QVERIFY(replies->waitingJobIds().isEmpty());
    QCOMPARE(int(m_fixture->takeQueued().size()), 1);
}

// With a minute of 60000 ms: 0 gives the least pause of 5000, 2 gives 2 x 60000 = 120000. After a
// failed connection a CheckTime of 0 uses the retry time, 3 x 60000 = 180000, or one minute if
// that is 0 too.
void tst_CheckpointViaMail::pauseAfterPass_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("checkTime");
    QTest::addColumn<QString>("retry"); // "Retry mail transfers after"
    QTest::addColumn<qint64>("pause");
    QTest::newRow("0: right after, 5 s at the least") << true << "0" << "3" << qint64(5000);
    QTest::newRow("2") << true << "2" << "3" << qint64(120000);
    QTest::newRow("0, server down: the retry time") << false << "0" << "3" << qint64(180000);
    QTest::newRow("0, server down, no retry: a minute") << false << "0" << "0" << qint64(60000);
}

void tst_CheckpointViaMail::pauseAfterPass()
{
    QFETCH(bool, serverUp);
    QFETCH(QString, checkTime);
    QFETCH(QString, retry);
    QFETCH(qint64, pause);
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(QStringLiteral("ErrorHandling/RetryMailTransfers"),
                                                             retry));
    // Without the peer makeFlow writes the port where no mail server is expected, and the pass
    // can't connect.
    if (serverUp)
        startPop();
    makeFlow({{QStringLiteral("CheckTime"), checkTime}});
    auto replies = makeReplies();
    // Before the first pass nothing is known of the server, so the interval follows CheckTime
    // alone: in the rows with the server down it is still 5000.
    QCOMPARE(qint64(replies->mailThread()->interval()), serverUp ? pause : qint64(checkTime.toInt() ? 120000 : 5000));
    pass(*replies);
    QCOMPARE(m_fixture->capture->contains(SevError, QStringLiteral("Failed to connect to mail server; error message: %1")),
             !serverUp);
    // The failed pass lengthens the pause, and the thread has to take over the same value, or a
    // dead server would be tried every 5 seconds.
    QCOMPARE(replies->pauseAfterPass(), pause);
    QCOMPARE(qint64(replies->mailThread()->interval()), pause);
}

// Stopping the server must not hang on a mail server that no longer answers.
void tst_CheckpointViaMail::stopAbortsRunningPass()
{
    CheckpointViaMail::setMinuteMs(20);
    // Started directly instead of through startPop, which has no way to pass the extra option that
    // makes a retrieval hang.
    m_pop = std::make_unique<MailTest::Peer>(
        QStringLiteral("pop3server.py"),
        QStringList{m_mailbox, kPopUser, kPopPassword, QStringLiteral("--stall-retr")});
    QVERIFY(m_pop->port() != 0);
    makeFlow({});
    auto replies = makeReplies();
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1-stall", MailTest::textMessage("Hangs", "x")));
    replies->start();
    // stop() is called only once the retrieval has begun; earlier it would merely end a waiting
    // thread and prove nothing.
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->capture->contains(SevProgress, QStringLiteral("Started receiving message...")); },
        10000));
    QElapsedTimer timer;
    timer.start();
    replies->stop(); // cuts the hanging retrieval instead of waiting for it
    QVERIFY(replies->mailThread()->isFinished());
    // A generous limit: it only has to tell a cut connection from one that is waited for.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    // The abort was asked for, so it must not look like a failed transfer in the log.
    QVERIFY(!m_fixture->capture->contains(SevError,
                                          QStringLiteral("Failed to receive message; error message: %1")));
    // The mail wasn't received completely and so must not be deleted; the next start can read it.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1-stall"});
}

// The list is filled by threads running jobs while the mail thread reads it. One thread adds and
// another reads at the same time, and the final count shows whether an entry was lost.
void tst_CheckpointViaMail::waitingListFromSeveralThreads()
{
    makeFlow({});
    auto replies = makeReplies();
    constexpr int kJobs = 200;
    std::atomic<bool> adding{true};
    std::atomic<int> reads{0};
    std::atomic<bool> overfull{false};
    std::unique_ptr<QThread> adder(QThread::create([&] {
        for (int i = 0; i < kJobs; ++i) {
            std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
            // The number is written in base 36 with five digits: 10000 gives 007PS. Each turn
            // therefore has another id, and no entry replaces an earlier one.
            ticket->setActiveFileName(m_jobs + QStringLiteral("/_%1_a.pdf").arg(10000 + i, 5, 36, QLatin1Char('0')).toUpper());
            // The ticket is deleted at the end of each turn, so the entry has to last without it.
            replies->addWaitingJob(ticket.get(), {QStringLiteral("a@x.org")});
        }
        adding = false;
    }));
    std::unique_ptr<QThread> reader(QThread::create([&] {
        // The condition on round 0 makes the reader run once even if the adder has already
        // finished, which the check on `reads` needs. The upper bound ends the loop if the adder
        // hangs.
        for (int round = 0; round < 100000 && (adding || round == 0); ++round) {
            // More entries than were ever added would mean that the list was read in the middle of
            // a change.
            if (replies->waitingJobIds().size() > kJobs)
                overfull = true;
            replies->isWaiting(QStringLiteral("ZZZZZ"));
            ++reads;
        }
    }));
    adder->start();
    reader->start();
    QVERIFY(adder->wait(30000));
    QVERIFY(reader->wait(30000));
    QCOMPARE(replies->waitingJobIds().size(), kJobs);
    QVERIFY(reads > 0);
    QVERIFY(!overfull);
}

void tst_CheckpointViaMail::routingAgainstProblemRelease()
{
    // A reply takes the held ticket while the element's problem release
    // runs on another thread: the job is routed once and never released.
    makeFlow({});
    auto replies = makeReplies();
    PluginTest::Job job = makeJob(QStringLiteral("card.pdf"));
    // Held by hand instead of through mail(), so that no SMTP peer is needed. The steps are the
    // same: clone, state, hold, save.
    IJT *held = job.ticket->clone();
    held->setState(IJTStateCopied);
    held->getActiveAction().setProperty(QStringLiteral("Hold"), QStringLiteral("Yes"));
    held->save();
    replies->addWaitingJob(held, {QStringLiteral("a@x.org")});
    IJTQueue *queue = m_fixture->server->jobQueue();
    // The queue has the ticket from here on, so `held` is not used again.
    queue->addHeldIJT(held);
    std::atomic<bool> taken{false};
    std::unique_ptr<QThread> release(QThread::create([&] {
        // Tries again and again so that it overlaps with the taking below; it stops early once the
        // ticket is taken.
        for (int round = 0; round < 2000 && !taken; ++round)
            queue->releaseRetriedProcessFiles(m_flow.get(), QStringLiteral("1"));
    }));
    IJT *ticket = nullptr;
    release->start();
    // Repeated because a single try might come at a bad moment. The id is given in lower case, as
    // a reply may write it.
    for (int round = 0; round < 100000 && !ticket; ++round)
        ticket = queue->takeHeldIJT(QStringLiteral("7"), job.jobId.toLower());
    // Set before the wait and whatever the outcome, so the other thread can end soon.
    taken = true;
    QVERIFY(release->wait(30000));
    QVERIFY(ticket);
    // A ticket in either list here would be a second copy: the job would run or be routed twice.
    QVERIFY(m_fixture->takeQueued().empty()); // never released to run again
    QVERIFY(m_fixture->takeHeld().empty());
    // takeHeldIJT hands the ticket over, so the taker deletes it.
    delete ticket;
}

// Supplies main(), which runs the private slots as tests with init and cleanup around each row.
QTEST_MAIN(tst_CheckpointViaMail)
#include "tst_checkpointviamail.moc"
