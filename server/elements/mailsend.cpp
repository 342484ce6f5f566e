#include "server/elements/mailsend.h"
#include "server/elements/mailrelay_p.h"
#include "server/elements/mailtexts_p.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/environment/clock.h"
#include "core/environment/iloginterface.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/ziphelper.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/plugin/trafficlight.h"
#include "core/transfer/mailsender.h"
#include <QFileInfo>
#include <QRegularExpression>

using namespace DVCore;

namespace {

const QString kName = QStringLiteral("MailSend");
const QString kPreparing = QStringLiteral("Preparing for sending mail...");
const QString kNoRecipient = QStringLiteral("No destination email addresses for job '%1'");
const QString kConnecting = QStringLiteral("Connecting to mail server %1...");
const QString kConnectFailed =
    QStringLiteral("Failed to connect to mail server; error message: %1");
const QString kConnected = QStringLiteral("Connected to mail server %1");
const QString kSending = QStringLiteral("Started sending message to %1...");
const QString kSendFailed = QStringLiteral("Failed to send message; error message: %1");
const QString kSent = QStringLiteral("Finished sending message to %1");
const QString kDeferred = QStringLiteral(
    "The mail server put the message off for now; it is sent again after %1 minutes, "
    "while the other jobs' mails go on");
const QString kAborted = QStringLiteral("Mail send was aborted");
const QString kDisconnecting = QStringLiteral("Disconnecting from mail server %1...");
const QString kFolderNotRemoved = QStringLiteral("Failed to remove folder '%1'");
const QString kFileNotRemoved = QStringLiteral("Failed to remove file '%1'");
const QString kNoSummary = QStringLiteral("Can't save the XML summary file '%1'");
const QString kCantCreateFolder = QStringLiteral("Can't create folder '%1'");
const QString kCantCopy = QStringLiteral("Can't copy file '%1' to file '%4' in folder '%3'");
const QString kCantRemoveCopy = QStringLiteral("Can't remove folder '%1'");
const QString kCantZip = QStringLiteral("Can't compress job folder '%1': internal library error");

using MailTexts::localized;

using MailTexts::oneLine;

// An origin that names a server with its login keeps the user, never the
// password ("ftp://user:secret@host/a" → "ftp://user@host/a").
QString withoutPassword(const QString &origin)
{
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/@:\\s]*):[^@/\\s]*@"));
    QString clean = origin;
    clean.replace(userInfo, QStringLiteral("\\1@"));
    return clean;
}

// A server's answer never carries the password further.
QString scrubbed(QString text, const QString &password)
{
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("***"));
    return text;
}

} // namespace

MailSend::MailSend() : m_retries(&SarocSettings::getRetryMailTransfers)
{
    m_ready = true;
}

MailSend::~MailSend()
{
    QMutexLocker locker(&m_mutex);
    for (const QList<FileMailerManager *> &list : std::as_const(m_mailers))
        qDeleteAll(list);
    m_mailers.clear();
}

QString MailSend::getName()
{
    return kName;
}

QString MailSend::getShortName()
{
    return QStringLiteral("Mail send");
}

bool MailSend::acquirePlugin()
{
    return true;
}

bool MailSend::acquirePlugin(const QString &, const QString &, const IJT *)
{
    return true;
}

void MailSend::releasePlugin()
{
}

void MailSend::releasePlugin(const QString &, const QString &, const IJT *)
{
}

TaskCategory MailSend::getTaskCategory()
{
    return TaskCategoryFileTransfers;
}

int MailSend::getExecutionMode()
{
    return ExecutionConcurrent;
}

bool MailSend::moveProblemJobOnLogError()
{
    return false;
}

void MailSend::stop(const QString &flowId)
{
    m_retries.forgetFlow(flowId);
    QMutexLocker locker(&m_mutex);
    const QList<FileMailerManager *> mailers = m_mailers.take(flowId);
    for (FileMailerManager *mailer : mailers)
        mailer->abort();
}

bool MailSend::abortWork(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    for (const QList<FileMailerManager *> &list : std::as_const(m_mailers)) {
        for (FileMailerManager *mailer : list) {
            if (mailer->name() == path) {
                mailer->abort();
                return true;
            }
        }
    }
    return false;
}

int MailSend::runningSends() const
{
    QMutexLocker locker(&m_mutex);
    int count = 0;
    for (const QList<FileMailerManager *> &list : std::as_const(m_mailers))
        count += int(list.size());
    return count;
}

FileMailerManager *MailSend::addMailer(const QString &flowId, const QString &path,
                                       ILogInterface *log)
{
    auto *mailer = new FileMailerManager(path);
    mailer->setLogInterface(log);
    QMutexLocker locker(&m_mutex);
    m_mailers[flowId].append(mailer);
    return mailer;
}

void MailSend::removeFileMailerManager(FileMailerManager *mailer, const QString &flowId)
{
    QMutexLocker locker(&m_mutex);
    // A stopped flow's list is gone already; the mailer is this send's own.
    auto it = m_mailers.find(flowId);
    if (it != m_mailers.end())
        it->removeAll(mailer);
    delete mailer;
}

QString MailSend::formatCcAddresses(const QString &text)
{
    QString cc = text;
    cc.remove(QLatin1Char(' '));
    cc.replace(QLatin1Char(','), QStringLiteral(", "));
    cc.replace(QLatin1Char(';'), QStringLiteral(", "));
    return cc;
}

QString MailSend::exploreDirectory(const QDir &dir, int &depth)
{
    ++depth;
    QString listing;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        listing += QStringLiteral("   ").repeated(depth) + entry.fileName() + QLatin1Char('\n');
        // A link is listed, never entered: a link to a folder above would
        // never end.
        if (entry.isDir() && !entry.isSymLink())
            listing += exploreDirectory(QDir(entry.absoluteFilePath()), depth);
    }
    --depth;
    return listing;
}

QString MailSend::moveToTempAndRemoveNonASCIIChars(const QDir &temp, const QString &path,
                                                   ILogInterface *log, QString &name, bool strip)
{
    const QString fileName = QFileInfo(path).fileName();
    name = strip ? FileManager::fileNameWithoutPrefix(fileName) : fileName;
    QString plain = name;
    for (QChar &c : plain) {
        if (c.unicode() < 32 || c.unicode() > 127)
            c = QLatin1Char('_');
    }
    const QString folder = FileHandler::createTempFolderForFile(
        FileManager::getPrefix(fileName) + QStringLiteral("mailsendtemp"), temp.absolutePath());
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        if (log)
            log->log(SevError, kCantCreateFolder,
                     folder.isEmpty() ? temp.absolutePath() : folder, true);
        return QString();
    }
    const QString copyPath = QDir::toNativeSeparators(QDir(folder).filePath(plain));
    QString finalPath;
    if (FileHandler::copy(path, copyPath, finalPath, QString(), nullptr))
        return finalPath.isEmpty() ? copyPath : finalPath;
    if (log) {
        LogMessage message;
        message.argument = fileName;
        message.outfile = plain;
        message.outfolder = folder;
        log->log(SevError, kCantCopy, message, true);
    }
    return QString();
}

QString MailSend::compressFolder(const QDir &temp, const QString &folder, ILogInterface *log,
                                 QString &name, bool strip)
{
    const QString copy = moveToTempAndRemoveNonASCIIChars(temp, folder, log, name, strip);
    if (copy.isEmpty())
        return QString();
    name += QStringLiteral(".zip");
    const QFileInfo copyInfo(copy);
    const QString zip = QDir::toNativeSeparators(
        QDir(copyInfo.absolutePath()).filePath(copyInfo.fileName() + QStringLiteral(".zip")));
    if (ZipHelper::compressItem(copy, zip, false, QString(), -1)) {
        if (!FileHandler::remove(copy, true) && log)
            log->log(SevWarning, kCantRemoveCopy, copy, false);
        return zip;
    }
    if (log)
        log->log(SevError, kCantZip, copy, true);
    return QString();
}

JobResult MailSend::executeJobImplCustomPart(const Flow *flow, const IJT *ticket,
                                             IJTAction action, CustomPartOutput *output,
                                             ILogInterface *log)
{
    initBeforeStart();
    log->log(SevProgress, kPreparing, false);
    const QString jobPath = output->inputFile;
    const QFileInfo job(jobPath);
    const QDateTime started = Clock::now();
    const QString flowId = flow->getId();
    FileMailerManager *mailer = addMailer(flowId, jobPath, log);

    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const FlowObject element = output->element;
    const bool hasOutgoing = NetworkToolsTrafficLightHelper::hasOutgoingConnections(flow, elementId);
    const bool hasDataError =
        hasOutgoing && NetworkToolsTrafficLightHelper::hasDataErrorConnection(flow, elementId);
    const bool hasLogSuccess =
        hasOutgoing && NetworkToolsTrafficLightHelper::hasLogSuccessConnection(flow, elementId);
    const bool hasDataWithLogSuccess =
        hasOutgoing
        && NetworkToolsTrafficLightHelper::hasDataWithLogSuccessConnection(flow, elementId);

    // Nothing placed unless the send says otherwise.
    output->resultLevel = LogFileHandled;
    if (hasOutgoing) {
        output->dataFiles << jobPath;
        output->dataFileNames << job.fileName();
    }

    const QString cc = formatCcAddresses(element.getFieldAsString(QStringLiteral("CCAddresses")));
    const bool attach = element.getFieldAsBool(QStringLiteral("AttachFiles"));
    const QString subject = oneLine(element.getFieldAsString(QStringLiteral("Subject"), ticket, log));
    const bool attachedInfo = element.getFieldAsBool(QStringLiteral("AttachedEmailInfo"));
    const bool strip = element.hasField(QStringLiteral("StripUnikName"))
        ? element.getFieldAsBool(QStringLiteral("StripUnikName"))
        : true;

    QString to;
    QString body;
    const QList<EmailInfo> infos =
        element.getFieldAsString(QStringLiteral("EmailInfo")).trimmed().isEmpty()
        ? QList<EmailInfo>()
        : element.getEmailInfo(ticket, log);
    if (!infos.isEmpty()) {
        to = infos.first().sendTo;
        to.replace(QLatin1Char(';'), QStringLiteral(", "));
        body = infos.first().body;
    }
    if (attachedInfo && ticket) {
        for (const Email &email : ticket->getEmailList()) {
            QStringList addresses = email.addresses;
            addresses.removeAll(QString());
            if (!addresses.isEmpty()) {
                if (!to.isEmpty())
                    to += QStringLiteral(", ");
                to += addresses.join(QStringLiteral(", "));
            }
            if (!email.body.isEmpty()) {
                if (!body.isEmpty())
                    body += QStringLiteral("\r\n");
                body += email.body;
            }
        }
    }
    if (to.trimmed().isEmpty()) {
        log->log(SevError, kNoRecipient, job.absoluteFilePath(), true);
        cleanupBeforeExit();
        removeFileMailerManager(mailer, flowId);
        return JobFailed;
    }

    // The job could not go out: on the error connections when there are
    // any, otherwise the element waits as a problem process.
    const auto notSent = [&](const QString &text, const LogMessage *message) {
        cleanupBeforeExit();
        removeFileMailerManager(mailer, flowId);
        if (hasDataError)
            output->resultLevel = LogFileError;
        else
            ProblemProcessManager::instance()->addProblemObject(
                const_cast<Flow *>(flow), elementId, log->getModule(), jobPath, text, message);
        return JobFinished;
    };
    const auto aborted = [&]() {
        removeFileMailerManager(mailer, flowId);
        log->log(SevInfo, kAborted, false);
        cleanupBeforeExit();
        return JobFinished;
    };

    const QString fileName = job.fileName();
    const QString displayName = strip ? FileManager::fileNameWithoutPrefix(fileName) : fileName;
    QString trailer;
    QString attachment;
    QString attachmentName;
    const QDir temp(output->tempFolder);
    if (job.isDir()) {
        int depth = 0;
        const QString listing = exploreDirectory(QDir(jobPath), depth);
        if (attach) {
            trailer = localized(QStringLiteral("\n\nAttached archive contains :\n")) + displayName
                + QLatin1Char('\n') + listing;
            attachment = compressFolder(temp, jobPath, log, attachmentName, strip);
            if (attachment.isEmpty())
                return notSent(QStringLiteral("Cannot compress folder"), nullptr);
        } else {
            trailer = localized(QStringLiteral("\n\nEmail was triggered by this folder :\n"))
                + displayName + QLatin1Char('\n') + listing;
        }
    } else if (attach) {
        attachment = moveToTempAndRemoveNonASCIIChars(temp, jobPath, log, attachmentName, strip);
        trailer = localized(QStringLiteral("\n\nAttached file :\n")) + displayName;
        if (attachment.isEmpty())
            return notSent(QString(), nullptr);
    } else {
        trailer = localized(QStringLiteral("\n\nEmail was triggered by this file :\n")) + displayName;
    }

    const SarocSettings &settings = SarocServer::mServerSettings;
    const QString server = settings.getSMTPServerAddress();
    log->log(SevProgress, kConnecting, server, false);
    const QString user = settings.getSMTPUserName();
    const QString password = settings.getSMTPPassword();
    const unsigned port = settings.getSMTPPort();
    if (!MailRelay::connectToRelay(mailer, settings)) {
        if (mailer->isAborted())
            return aborted();
        AlertManager::instance()->setServerDown(server, DownMail);
        log->log(SevError, kConnectFailed, scrubbed(mailer->getLastError(), password), true);
        return notSent(QString(), log->getLastMessage());
    }
    if (mailer->isAborted())
        return aborted();

    QStringList files;
    QStringList names;
    if (attach) {
        files << QString(attachment).replace(QLatin1Char('\\'), QLatin1Char('/'));
        names << oneLine(attachmentName);
    }
    if (!body.isEmpty())
        body += QStringLiteral("\r\n");
    body += trailer;

    log->log(SevProgress, kSending, to, false);
    if (!mailer->send(subject, to, body, cc, files, names)) {
        if (mailer->isAborted())
            return aborted();
        const bool refused = mailer->wasRefused();
        if (refused || mailer->wasDeferred()) {
            // The relay answered: this message alone is refused for good
            // (it fails, with the relay's reply) or put off (it waits for
            // its own retry), and the element goes on with the other jobs.
            // The mailer goes below: what it said is read before.
            AlertManager::instance()->setServerUp(server, DownMail);
            log->log(SevError, kSendFailed, scrubbed(mailer->getLastError(), password), true);
            cleanupBeforeExit();
            removeFileMailerManager(mailer, flowId);
            if (hasDataError) {
                output->resultLevel = LogFileError;
                return JobFinished;
            }
            if (refused)
                return JobFailed;
            output->resultLevel = LogFileHandled;
            m_retries.add(flowId, jobPath);
            log->log(SevWarning, kDeferred, QString::number(settings.getRetryMailTransfers()),
                     false);
            return JobFinished;
        }
        AlertManager::instance()->setServerDown(server, DownMail);
        log->log(SevError, kSendFailed, scrubbed(mailer->getLastError(), password), true);
        return notSent(QString(), log->getLastMessage());
    }
    if (mailer->isAborted())
        return aborted();

    AlertManager::instance()->setServerUp(server, DownMail);
    // The set-up makes no connection: the send connects.
    log->log(SevInfo, kConnected, server, false);
    const QString destination = cc.isEmpty() ? to : to + QStringLiteral(", ") + cc;
    log->log(SevInfo, kSent, destination, false);
    if (attach) {
        const QString holder = QFileInfo(attachment).absolutePath();
        if (!FileHandler::remove(holder, true))
            log->log(SevWarning, kFolderNotRemoved, holder, false);
    }
    output->resultLevel = LogFileSuccess;
    if (!hasOutgoing) {
        if (!FileHandler::remove(jobPath, true)) {
            log->log(SevWarning, kFileNotRemoved, jobPath, true);
            log->markJobAsProblem();
        }
    } else if (hasLogSuccess || hasDataWithLogSuccess) {
        NetworkToolsTrafficLightLogInfo info;
        info.flowElementType = kName;
        info.jobName = FileManager::fileNameWithoutPrefix(fileName);
        info.jobNameProper = QFileInfo(info.jobName).completeBaseName();
        info.jobUniqueNamePrefix = FileManager::getPrefix(fileName);
        info.jobExtension = job.suffix();
        info.jobByteCount = quint64(FileHandler::getByteCount(jobPath, false));
        info.jobFileCount = quint64(FileHandler::getFileCount(jobPath));
        info.jobIsFile = job.isFile();
        if (ticket) {
            // The ticket is this job thread's own.
            IJT *own = const_cast<IJT *>(ticket);
            info.jobPath = ticket->getActiveFileName();
            info.jobOrigin =
                withoutPassword(NetworkToolsTrafficLightHelper::getMostRecentOccurrence(ticket));
            info.jobPriority = own->getPriority();
            info.jobArrivalStamp = own->getArrivalStamp();
            IJFSubmitInfo submit;
            if (ticket->getSubmitInfo(submit))
                info.jobUserName = submit.userName;
        }
        info.flowName = flow->getFlowName();
        info.flowElementName = element.getFieldAsString(XMLKey::NAME);
        info.serverLoginName = user;
        info.serverAddress = server;
        info.serverPort = int(port);
        info.processingStarted = started;
        info.processingEnded = Clock::now();
        info.destination = destination;
        info.jobFiles = FileHandler::getFileList(jobPath, true, false, true);
        const QString summary =
            NetworkToolsTrafficLightHelper::generateXmlResult(info, output->tempFolder);
        if (!summary.isEmpty()) {
            output->logFiles << summary;
            output->logFileNames << QFileInfo(fileName).completeBaseName() + QStringLiteral(".xml");
            output->logFile = summary;
        } else {
            log->log(SevError, kNoSummary, output->tempFolder, false);
        }
    }
    log->log(SevProgress, kDisconnecting, server, false);
    removeFileMailerManager(mailer, flowId);
    return JobFinished;
}
