#include "server/elements/checkviamailplugin.h"
#include "server/elements/mailtexts_p.h"
#include "server/core/sarocserver.h"
#include "server/elements/checkpointviamail.h"
#include "server/elements/remotefields_p.h"
#include "server/engine/flowprocessor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/metadata/metadata.h"
#include "core/transfer/mailsender.h"
#include <QDir>
#include <QRegularExpression>
#include <QUuid>
#include <memory>

using namespace DVCore;

namespace CheckpointViaMailNS {

namespace {

const QString kName = QStringLiteral("CheckpointViaMail");
const QString kChecking = QStringLiteral("Checking job via mail...");
const QString kCorrupt = QStringLiteral("Internal job ticket is corrupt");
const QString kNoInput = QStringLiteral("Input file '%1' does not exist");
const QString kNoElement = QStringLiteral("Flow definition is corrupt: missing Mail send object");
const QString kNoRecipient = QStringLiteral("No destination email addresses for job '%1'");
const QString kNoTemp = QStringLiteral("Temporary folder '%1' does not exist");
const QString kConnecting = QStringLiteral("Connecting to mail server %1...");
const QString kConnectFailed = QStringLiteral("Failed to connect to mail server; error message: %1");
const QString kConnected = QStringLiteral("Connected to mail server %1");
const QString kSending = QStringLiteral("Started sending message to %1...");
const QString kSendFailed = QStringLiteral("Failed to send message; error message: %1");
const QString kSent = QStringLiteral("Finished sending message to %1");
const QString kAborted = QStringLiteral("Mail send was aborted");
const QString kDisconnecting = QStringLiteral("Disconnecting from mail server %1...");
const QString kCopyNotRemoved = QStringLiteral("Can't remove folder '%1'");
const QString kWaitsForServer =
    QStringLiteral("Job '%1' waits for the mail server; it is mailed again when mail transfers are "
                   "retried (\"Retry mail transfers after\" %2 minutes)");
const QString kWaitsForHand =
    QStringLiteral("Job '%1' waits for the mail server; \"Retry mail transfers after\" is 0, so it is "
                   "mailed again only when the transfer is retried by hand");
const QString kMailedBefore =
    QStringLiteral("Job '%1' was mailed to %2 before; it waits for a reply and is not mailed again");
// The action property that keeps the addresses a job was mailed to, so that
// a job held again after a restart is not mailed a second time.
const QString kMailedTo = QStringLiteral("MailedTo");
// The action property that records a mail as about to go, with its
// Message-ID, saved before the send: a start that finds it without
// kMailedTo sends the mail again under the same id, so that a mail the
// relay took just before a crash reaches the approver as one message.
const QString kMailing = QStringLiteral("MailingAs");
const QString kRefused =
    QStringLiteral("The mail server refused the mail of job '%11' for good; the job is set aside: %12");
const QString kNotRecorded = QStringLiteral("Can't record the mail of job '%1' in its ticket");

// A new Message-ID (without angle brackets) in the domain of the server's
// reply address.
QByteArray newMessageId(const QString &jobId)
{
    QString domain = SarocServer::mServerSettings.getReplyEmailAddress().section(QLatin1Char('@'), 1).trimmed();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9.-]{1,200}$"));
    if (!plain.match(domain).hasMatch())
        domain = QStringLiteral("localhost");
    QString local = jobId;
    local.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
    return (QStringLiteral("checkpoint.") + local + QLatin1Char('.')
            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('@') + domain)
        .toLatin1();
}

// A heading of the mail with the text it introduces on its own line: a
// job's or file's name never stands alone on a line of the mail.
QString headedLine(const QString &key, const QString &text)
{
    QString heading = MailTexts::localized(key);
    while (heading.endsWith(QLatin1Char('\n')))
        heading.chop(1);
    return heading + QLatin1Char(' ') + MailTexts::oneLine(text);
}

using MailTexts::localized;

using MailTexts::oneLine;

// The SMTP password never reaches the log.
QString scrubbed(QString text)
{
    const QString password = SarocServer::mServerSettings.getSMTPPassword();
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("***"));
    return text;
}

} // namespace

CheckViaMailPlugin::CheckViaMailPlugin(FlowProcessor *processor)
    : m_pFlowProcessor(processor)
{
    m_ready = true;
}

CheckViaMailPlugin::~CheckViaMailPlugin() = default;

QString CheckViaMailPlugin::getName()
{
    return kName;
}

QString CheckViaMailPlugin::getShortName()
{
    return QStringLiteral("Checkpoint via mail");
}

bool CheckViaMailPlugin::acquirePlugin()
{
    return true;
}

void CheckViaMailPlugin::releasePlugin()
{
}

TaskCategory CheckViaMailPlugin::getTaskCategory()
{
    return TaskCategoryFileTransfers;
}

JobResult CheckViaMailPlugin::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    initBeforeStart();
    log->log(SevProgress, kChecking, false);
    const JobResult result = checkJob(flow, ticket, log);
    cleanupBeforeExit();
    return result;
}

void CheckViaMailPlugin::AddEmailInfo(const IJT *ticket, QString &recipients, QString &body)
{
    for (const Email &email : ticket->getEmailList()) {
        QStringList addresses = email.addresses;
        addresses.removeAll(QString());
        if (!addresses.isEmpty()) {
            if (!recipients.isEmpty())
                recipients += QStringLiteral(", ");
            recipients += addresses.join(QStringLiteral(", "));
        }
        if (!email.body.isEmpty()) {
            if (!body.isEmpty())
                body += QLatin1Char('\n');
            body += email.body;
        }
    }
}

QList<MetadataToDisplay> CheckViaMailPlugin::getMetadataToDisplay(const Flow *flow, const IJT *ticket,
                                                                  const QString &definitions,
                                                                  const QString &propertyName)
{
    const QString elementId = ticket ? ticket->getActiveAction().getProperty(QStringLiteral("ObjectId"))
                                     : QString();
    return RemoteFields::fieldsToDisplay(flow, propertyName, elementId, definitions, ticket,
                                         QStringLiteral("CheckViaMailPlugin::getMetadataToDisplay"));
}

bool CheckViaMailPlugin::prepareAttachment(const QFileInfo &jobFile, QString &description,
                                           const QString &tempFolder, ILogInterface *log,
                                           QString &displayName, const Flow *flow,
                                           QString &attachmentPath)
{
    Q_UNUSED(flow)
    if (jobFile.isDir()) {
        int depth = 0;
        const QString listing = exploreDirectory(QDir(jobFile.absoluteFilePath()), depth);
        // Each entry after a mark: no name the job brought stands alone on a
        // line of the mail.
        QString entries;
        for (const QString &line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype indent = line.size() - QStringView(line).trimmed().size();
            entries += line.left(indent) + QStringLiteral("- ") + oneLine(line.mid(indent)) + QLatin1Char('\n');
        }
        description = headedLine(QStringLiteral("\nArchive contains job folder:\n"),
                                 FileManager::fileNameWithoutPrefix(jobFile.fileName()))
            + QLatin1Char('\n') + entries;
        attachmentPath = compressFolder(tempFolder, jobFile.absoluteFilePath(), log, displayName);
    } else {
        attachmentPath = moveToTempAndRemoveNonASCIIChars(tempFolder, jobFile.absoluteFilePath(), log,
                                                          displayName);
        description = localized(QStringLiteral("\nJob file: "))
            + FileManager::fileNameWithoutPrefix(jobFile.fileName());
    }
    return !attachmentPath.isEmpty();
}

JobResult CheckViaMailPlugin::checkJob(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull()) {
        log->log(SevError, kCorrupt, true);
        return JobFailed;
    }
    const QString flowId = flow->getId();
    const QString source = action.getProperty(QStringLiteral("SourceFileName"));
    FileMailerManager *sender = initMailSender(source, flowId, log);
    const QString elementId = action.getProperty(QStringLiteral("ObjectId"));
    QStringList copies; // temporary attachment folders, removed on every way out

    const auto done = [&](JobResult result) {
        removeFileMailerManager(sender, flowId);
        for (const QString &copy : std::as_const(copies)) {
            if (!FileHandler::remove(copy, true))
                log->log(SevWarning, kCopyNotRemoved, copy, false);
        }
        return result;
    };
    // The element waits as a problem process; the job run is over.
    const auto problem = [&](const QString &text, const LogMessage *message) {
        ProblemProcessManager::instance()->addProblemObject(const_cast<Flow *>(flow), elementId,
                                                            log->getModule(), source, text, message);
        return done(JobFinished);
    };
    // The mail server could not be reached: the element waits as a failed
    // mail transfer and the job is held for it, so every job hit is mailed
    // again when mail transfers are retried (each held job of the element is
    // released then, not only the one the record names).
    // The record names no job: the retry releases the element's held jobs,
    // this one among them, and each runs once.
    const auto waitForServer = [&](const LogMessage *message) {
        ProblemProcessManager::instance()->addProblemObject(const_cast<Flow *>(flow), elementId,
                                                            log->getModule(), QString(), QString(), message);
        const unsigned minutes = SarocServer::mServerSettings.getRetryMailTransfers();
        if (minutes > 0)
            log->log(SevWarning, kWaitsForServer,
                     RemoteFields::joinArguments({ticket->getJobId(), QString::number(minutes)}), false);
        else
            log->log(SevWarning, kWaitsForHand, ticket->getJobId(), false);
        return done(JobHeld);
    };
    const auto aborted = [&]() {
        log->log(SevInfo, kAborted, true);
        return done(JobFinished);
    };

    // Mailed before a restart: it waits for its reply again, unmailed.
    const QString mailedTo = action.getProperty(kMailedTo);
    // Recorded as about to go and not known as sent: the relay may have
    // taken it, so it goes again under the same id.
    const QString mailingAs = action.getProperty(kMailing);
    if (!mailedTo.isEmpty() && QFileInfo::exists(source)) {
        log->log(SevInfo, kMailedBefore, RemoteFields::joinArguments({ticket->getJobId(), mailedTo}),
                 false);
        done(JobHeld);
        if (CheckpointViaMail *replies =
                m_pFlowProcessor ? m_pFlowProcessor->getCheckpointViaMail(flowId, elementId) : nullptr)
            replies->addWaitingJob(ticket, mailedTo);
        return JobHeld;
    }

    const QFileInfo job(source);
    if (source.isEmpty() || !job.exists()) {
        log->log(SevError, kNoInput, source, true);
        return problem(QString(), log->getLastMessage());
    }
    const FlowObject element = flow->getFlowObject(elementId);
    if (element.isNull()) {
        log->log(SevError, kNoElement, true);
        return problem(QString(), log->getLastMessage());
    }

    QString body = localized(MailTexts::kJobIdentifier) + ticket->getJobId();
    QString recipients;
    const QList<EmailInfo> infos = element.getEmailInfo(ticket, log);
    if (!infos.isEmpty()) {
        recipients = infos.first().sendTo;
        recipients.replace(QLatin1Char(';'), QStringLiteral(", "));
        body += MailTexts::kMessageText + infos.first().body;
    }
    if (element.getFieldAsBool(QStringLiteral("AttachedEmailInfo"), ticket, log))
        AddEmailInfo(ticket, recipients, body);
    if (recipients.trimmed().isEmpty()) {
        log->log(SevError, kNoRecipient, job.absoluteFilePath(), true);
        return done(JobFailed);
    }

    const bool attach = element.getFieldAsBool(QStringLiteral("AttachFiles"), ticket, log);
    const QString subject = oneLine(element.getFieldAsString(QStringLiteral("Subject"), ticket, log));
    body += element.getFieldAsBool(QStringLiteral("MultipleOutputs"), ticket, log)
        ? localized(MailTexts::kChooseAny)
        : localized(MailTexts::kChooseOne);
    for (const FlowObject &connection : flow->getOutgoingConnections(elementId))
        body += QLatin1Char('\n') + RemoteFields::connectionActionName(flow, connection);
    body += headedLine(job.isDir() ? MailTexts::kTriggeredByFolder : MailTexts::kTriggeredByFile,
                       FileManager::fileNameWithoutPrefix(job.fileName()));

    QStringList paths;
    QStringList names;
    if (attach) {
        const QString temp = action.getProperty(QStringLiteral("TempServerFolder"));
        if (!QFileInfo(temp).isDir()) {
            log->log(SevError, kNoTemp, temp, true);
            return problem(QString(), log->getLastMessage());
        }
        QString description;
        QString displayName;
        QString attachment;
        if (!prepareAttachment(job, description, temp, log, displayName, flow, attachment)) {
            return problem(job.isDir() ? QStringLiteral("Cannot compress folder") : QString(), nullptr);
        }
        copies.append(QFileInfo(attachment).absolutePath());
        body += localized(MailTexts::kAttachments) + description;
        paths.append(QString(attachment).replace(QLatin1Char('\\'), QLatin1Char('/')));
        names.append(oneLine(displayName));
    }
    if (element.getFieldAsBool(QStringLiteral("EnableReportViewing"), ticket, log)) {
        const QString datasetName = element.getFieldAsString(QStringLiteral("ReportDatasetName"), ticket, log);
        // The ticket is this job thread's own; opening a dataset changes nothing.
        std::unique_ptr<Metadata> dataset(const_cast<IJT *>(ticket)->getDataset(datasetName));
        const QString path = dataset ? dataset->getPath() : QString();
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            if (paths.isEmpty())
                body += localized(MailTexts::kAttachments);
            const QString fileName = QFileInfo(path).fileName();
            body += localized(QStringLiteral("\nDataset [")) + datasetName
                + localized(QStringLiteral("] file: ")) + fileName;
            paths.append(path);
            names.append(fileName);
        }
    }
    if (element.getFieldAsString(QStringLiteral("DisplayMetadata"), ticket, log) == QLatin1String("Yes")) {
        body += localized(MailTexts::kMetadata);
        const QString definitions =
            element.getFieldAsString(QStringLiteral("DisplayMetadataFields"), ticket, log);
        const QString label = element.getField(QStringLiteral("DisplayMetadataFields"), true)
                                  .getProperty(QStringLiteral("LocalizedTagName"));
        for (const MetadataToDisplay &field : getMetadataToDisplay(flow, ticket, definitions, label))
            body += localized(QStringLiteral("Metadata field: [%1] value: [%2], description: [%3]\n"))
                        .arg(oneLine(field.label), 30)
                        .arg(oneLine(field.value), 50)
                        .arg(oneLine(field.description));
    }
    body += localized(MailTexts::kImportant) + localized(MailTexts::kJobIdentifier) + ticket->getJobId()
        + QLatin1Char('\n')
        + localized(QStringLiteral("Action: "))
        + localized(QStringLiteral("action from the list above or comma separated actions list"));

    const QString server = SarocServer::mServerSettings.getSMTPServerAddress();
    log->log(SevProgress, kConnecting, server, false);
    if (!connect(sender)) {
        if (sender->isAborted())
            return aborted();
        AlertManager::instance()->setServerDown(server, DownMail);
        log->log(SevError, kConnectFailed, scrubbed(sender->getLastError()), true);
        return waitForServer(log->getLastMessage());
    }
    if (sender->isAborted())
        return aborted();
    // The mail is recorded as about to go before it goes: the window in
    // which a crash can send it twice ends with the relay's answer, and a
    // second copy carries the first one's Message-ID.
    QByteArray messageId = mailingAs.toLatin1();
    if (messageId.isEmpty()) {
        messageId = newMessageId(ticket->getJobId());
        // The ticket is this job thread's own.
        IJTAction mailing = const_cast<IJT *>(ticket)->getActiveAction();
        mailing.setProperty(kMailing, QString::fromLatin1(messageId));
        if (!const_cast<IJT *>(ticket)->save()) {
            log->log(SevError, kNotRecorded, ticket->getJobId(), true);
            return problem(QString(), log->getLastMessage());
        }
    }
    sender->setMessageId(messageId);
    // The set-up above makes no connection: the send connects.
    log->log(SevProgress, kSending, recipients, false);
    if (!send(sender, subject, recipients, body, QString(), paths, names)) {
        if (sender->isAborted())
            return aborted();
        if (sender->wasRefused()) {
            // Refused for good (a 5xx to this mail): sending it again meets
            // the same answer. The job alone is set aside with the relay's
            // answer; the element goes on with the others.
            AlertManager::instance()->setServerUp(server, DownMail);
            log->log(SevError, kRefused,
                     RemoteFields::joinArguments({ticket->getJobId(), scrubbed(sender->getLastError())}), true);
            return done(JobFailed);
        }
        AlertManager::instance()->setServerDown(server, DownMail);
        log->log(SevError, kSendFailed, scrubbed(sender->getLastError()), true);
        return waitForServer(log->getLastMessage());
    }
    // Sent: recorded at once, so that a crash from here on mails it no
    // more (the ticket is this job thread's own; the hold saves it again).
    IJTAction held = const_cast<IJT *>(ticket)->getActiveAction();
    held.setProperty(kMailedTo, recipients);
    if (!const_cast<IJT *>(ticket)->save())
        log->log(SevWarning, kNotRecorded, ticket->getJobId(), false);
    if (sender->isAborted())
        return aborted();
    AlertManager::instance()->setServerUp(server, DownMail);
    log->log(SevInfo, kConnected, server, false);
    log->log(SevInfo, kSent, recipients, true);
    log->log(SevProgress, kDisconnecting, server, false);
    done(JobHeld);
    CheckpointViaMail *replies =
        m_pFlowProcessor ? m_pFlowProcessor->getCheckpointViaMail(flowId, elementId) : nullptr;
    if (replies)
        replies->addWaitingJob(ticket, recipients);
    return JobHeld;
}

} // namespace CheckpointViaMailNS
