#include "server/elements/ftpsend.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/environment/clock.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/plugin/trafficlight.h"
#include "core/transfer/ftpclient.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

using namespace DVCore;
using Tamsel::Encode;

namespace {

const QString kAborted = QStringLiteral("FTP send was aborted");

constexpr int kTransferAscii = 1;
constexpr int kTransferBinary = 2;

// A remote path below `folder`; the login folder is the empty text, so a
// name in it stays relative.
QString joinRemote(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString fieldOr(const FlowObject &element, const QString &name, const QString &fallback,
                const IJT *ticket = nullptr, ILogInterface *log = nullptr)
{
    return element.hasField(name) ? element.getFieldAsString(name, ticket, log) : fallback;
}

bool isYes(const QString &value)
{
    return value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
        || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || value == QLatin1String("1");
}

// The hidden name an upload travels under until it is whole, with the
// job's name after it (cut to fit a name's bytes). It is the job's own for
// this element (`jobKey` names the server, flow, element and the job's
// unique file name) and stays the same at every try: a part that a broken try left on
// a site that could not be reached to remove it is overwritten by the next
// try and becomes the job, never left behind under a name nobody reuses.
QString hiddenUploadName(const QString &jobKey, const QString &remoteName)
{
    const QByteArray key = QCryptographicHash::hash(jobKey.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    QString name = QStringLiteral(".~#~up") + QString::fromLatin1(key) + QLatin1Char('_') + remoteName;
    while (FtpManager::remoteName(name).size() > 255) {
        name.chop(1);
        if (name.back().isHighSurrogate())
            name.chop(1);
    }
    return name;
}

// Makes the folder `path` on the site where it is missing. A folder that
// exists once made (another job of the level made it meanwhile) is there
// to use.
bool makeFolder(FtpManager *connection, const QString &path, bool *created)
{
    if (connection->checkAndMakeDir(path, false, nullptr, created))
        return true;
    if (connection->isAborted() || !connection->isDirExists(path))
        return false;
    if (created)
        *created = false;
    return true;
}

void applyProxy(FtpManager &connection)
{
    const SarocSettings &preferences = SarocServer::mServerSettings;
    connection.setProxySettings(preferences.getProxyServerAddress(), preferences.getProxyType(),
                                preferences.getProxyUserName(), preferences.getProxyPassword(),
                                int(preferences.getProxyPort()));
}

} // namespace

// One run of FTPSend::executeJobImplCustomPart, on its job thread.
class FtpSendRun
{
public:
    FtpSendRun(FTPSend &element, const Flow *flow, const IJT *ticket, const IJTAction &action,
               CustomPartOutput *output, ILogInterface *log)
        : m_element(element), m_flow(flow), m_ticket(ticket), m_action(action),
          m_output(output), m_log(log)
    {
    }
    // What the frame does next: JobFailed parks the job (the site refused
    // it for good), JobFinished places it by the result level.
    JobResult run();

private:
    // Closing sequences: the result level says what the frame does.
    void aborted();
    // `everyJob`: the cause holds for every job of the element (its
    // settings), so the element waits even though the site was reached.
    // `reply`: the site's answer the failure is judged by (the connection's
    // last error when empty).
    void failed(const QString &operation, bool withMessage = true, bool everyJob = false,
                const QString &reply = QString());
    void runSteps();
    // The step failed: an abort ends the job quietly, anything else fails it.
    void stepFailed(const QString &operation);
    void upload(const QString &target, const QString &remoteName);
    // Gives the item uploaded under its hidden name `uploaded` the job's
    // name `finalPath`; an item there is replaced only as the rule allows,
    // and only now that the new one is complete. False with the cause as
    // `reply` (the rename's answer, not that of a later look at the site).
    bool placeUpload(const QString &uploaded, const QString &finalPath, bool isFolder, QString *reply);
    // Removes what a failed upload left on the site.
    void removePartialUpload(const QString &remotePath, bool isFolder, const QString &remoteName);
    void succeeded(const QString &remotePath);
    NetworkToolsTrafficLightLogInfo summary(const QString &remotePath) const;

    void message(Severity severity, const QString &operation, const QString &argument,
                 bool problem = false) const
    {
        if (m_log)
            m_log->log(severity, operation, argument, problem);
    }

    FTPSend &m_element;
    const Flow *const m_flow;
    const IJT *const m_ticket;
    const IJTAction m_action;
    CustomPartOutput *const m_output;
    ILogInterface *const m_log;

    FtpManager *m_connection = nullptr;
    QString m_flowId;
    QString m_elementId;
    QString m_jobPath;
    QString m_server;
    QString m_user;
    QString m_password;
    quint16 m_port = 0;
    bool m_passive = true;
    bool m_binary = true;
    bool m_outgoing = false;
    bool m_errorData = false;
    bool m_logSuccess = false;
    bool m_dataWithLogSuccess = false;
    bool m_loggedOn = false; // the site took the log-on
    QDateTime m_started;
    JobResult m_result = JobFinished;
    // The item of the job's name on the site may be replaced: the rule
    // chose to overwrite it, or the name was the job's own.
    bool m_replaceExisting = true;
    LogMessage m_overwritten; // told once the new item has taken its place
};

void FtpSendRun::aborted()
{
    message(SevInfo, kAborted, QString());
    m_output->resultLevel = LogFileHandled;
}

void FtpSendRun::failed(const QString &operation, bool withMessage, bool everyJob, const QString &reply)
{
    const QString answer = reply.isEmpty() ? m_connection->getLastError() : reply;
    if (withMessage)
        message(SevError, operation, answer, true);
    if (m_errorData) {
        m_output->resultLevel = LogFileError;
        return;
    }
    // Nothing takes the job: it stays. A site that took the log-on failed
    // this job alone: it waits for its own retry while the others go on.
    // A site that can't be reached or logged on to holds the element's
    // jobs until the retry lets the folder report this one again.
    m_output->resultLevel = LogFileHandled;
    if (m_loggedOn && !everyJob) {
        // An answer the site will give again (a 5xx other than 552, whose
        // storage may be freed) parks the job with the site's reply; a cut
        // transfer or a 4xx waits for the retry.
        if (isFtpRefusalForGood(answer)) {
            m_result = JobFailed;
            return;
        }
        m_element.m_Retries.add(m_flowId, m_jobPath);
        return;
    }
    ProblemProcessManager::instance()->addProblemObject(
        const_cast<Flow *>(m_flow), m_elementId, m_log ? m_log->getModule() : QString(),
        m_jobPath, QString(), m_log ? m_log->getLastMessage() : nullptr);
}

void FtpSendRun::stepFailed(const QString &operation)
{
    if (m_connection->isAborted())
        aborted();
    else
        failed(operation);
}

JobResult FtpSendRun::run()
{
    runSteps();
    return m_result;
}

void FtpSendRun::runSteps()
{
    message(SevProgress, QStringLiteral("Preparing for uploading file or folder to FTP server..."),
            QString());
    m_jobPath = m_output->inputFile;
    m_flowId = m_flow->getId();
    m_connection = m_element.m_Connections.add(m_flowId, m_jobPath, m_log);
    const FtpJobConnectionGuard guard(m_element.m_Connections, m_connection, m_flowId);

    m_elementId = m_action.getProperty(XMLKey::OBJECTID);
    const FlowObject &element = m_output->element;
    m_outgoing = NetworkToolsTrafficLightHelper::hasOutgoingConnections(m_flow, m_elementId);
    if (m_outgoing) {
        m_errorData = NetworkToolsTrafficLightHelper::hasDataErrorConnection(m_flow, m_elementId);
        m_logSuccess = NetworkToolsTrafficLightHelper::hasLogSuccessConnection(m_flow, m_elementId);
        m_dataWithLogSuccess =
            NetworkToolsTrafficLightHelper::hasDataWithLogSuccessConnection(m_flow, m_elementId);
    }
    m_output->resultLevel = LogFileHandled;
    if (m_outgoing) {
        m_output->dataFiles.append(m_jobPath);
        m_output->dataFileNames.append(QFileInfo(m_jobPath).fileName());
    }

    m_server = element.getFieldAsString(QStringLiteral("FTPServer"), m_ticket, m_log);
    m_user = element.getFieldAsString(QStringLiteral("FTPLogin"), m_ticket, m_log);
    m_password = element.getFieldAsString(QStringLiteral("FTPPassword"), m_ticket, m_log);
    m_port = fieldOr(element, QStringLiteral("FTPPort"), QStringLiteral("21"), m_ticket, m_log)
                 .trimmed()
                 .toUShort();
    const QString directory =
        fieldOr(element, QStringLiteral("FTPDirectory"), QStringLiteral("/"), m_ticket, m_log);
    m_passive = isYes(fieldOr(element, QStringLiteral("FTPPassive"), QStringLiteral("Yes"),
                              m_ticket, m_log));
    m_binary = isYes(fieldOr(element, QStringLiteral("FTPTransferMode"), QStringLiteral("Yes"),
                             m_ticket, m_log));
    const bool strip = isYes(fieldOr(element, XMLKey::STRIPUNIKNAME, QStringLiteral("Yes")));
    m_started = Clock::now();

    if (!m_connection->setPassive(m_passive))
        return stepFailed(QStringLiteral("Can't set passive FTP mode; error message: %1"));
    m_connection->setTransferType(m_binary ? kTransferBinary : kTransferAscii);
    const SarocSettings &preferences = SarocServer::mServerSettings;
    if (!m_connection->setProxySettings(preferences.getProxyServerAddress(),
                                        preferences.getProxyType(),
                                        preferences.getProxyUserName(),
                                        preferences.getProxyPassword(),
                                        int(preferences.getProxyPort())))
        return stepFailed(QStringLiteral("Can't set FTP proxy settings; error message: %1"));

    message(SevProgress, QStringLiteral("Connecting to FTP server %1..."), m_server);
    if (!m_connection->connectToHost(m_server, m_port)) {
        if (m_connection->isAborted())
            return aborted();
        AlertManager::instance()->setServerDown(m_server, DownFtp);
        return failed(QStringLiteral("Can't connect to the FTP server; error message: %1"));
    }
    if (!m_connection->login(m_user, m_password)) {
        if (m_connection->isAborted())
            return aborted();
        AlertManager::instance()->setServerDown(m_server, DownFtp);
        // The log-on makes the connection: no reply of the server means it
        // could not be reached.
        if (!isFtpServerReply(m_connection->getLastError()))
            return failed(QStringLiteral("Can't connect to the FTP server; error message: %1"));
        return failed(QStringLiteral("Can't login to the FTP server; error message: %1"));
    }
    AlertManager::instance()->setServerUp(m_server, DownFtp);
    m_loggedOn = true;
    message(SevInfo, QStringLiteral("Logged in to FTP server %1"), m_server);

    const QString createFailed =
        QStringLiteral("Can't create directory on the FTP server; error message: %1");
    const QString created = QStringLiteral("Remote directory '%1' has been created");
    const QString base = FileHandler::splitOffSlashesFromPath(directory, true, true, true);
    bool baseCreated = false;
    if (!makeFolder(m_connection, base, &baseCreated))
        return stepFailed(createFailed);
    if (baseCreated)
        message(SevInfo, created, base);
    QString target;
    bool targetCreated = false;
    if (!FTPSend::getHierarchicalFolder(m_connection, base, target, m_ticket->getLocationPath(),
                                        element.getFieldAsInt(QStringLiteral("SubfolderLevels")),
                                        &targetCreated))
        return stepFailed(createFailed);
    if (targetCreated)
        message(SevInfo, created, target);

    const QString jobName = QFileInfo(m_jobPath).fileName();
    // A name cut to take the prefix on the job's way is sent in full.
    const QString stripped = FileHandler::nameWithoutPrefix(jobName);
    QString remoteName;
    if (!strip) {
        remoteName = jobName;
    } else if (baseCreated || targetCreated) {
        remoteName = stripped;
    } else {
        LogMessage duplicate;
        bool error = false;
        remoteName = FTPSend::duplicateForFtpStripLogic(
            m_connection, target, jobName, stripped, QFileInfo(m_jobPath).isDir(),
            fieldOr(element, XMLKey::DUPLICATELOGIC, XMLValues::OVERWRITE), duplicate, error);
        if (error)
            return stepFailed(QStringLiteral("Can't upload the file; error message: %1"));
        const bool overwrite =
            fieldOr(element, XMLKey::DUPLICATELOGIC, XMLValues::OVERWRITE) == XMLValues::OVERWRITE;
        m_replaceExisting = overwrite;
        if (overwrite && duplicate.severity != SevNone)
            m_overwritten = duplicate; // said once the new item is in place
        else if (duplicate.severity != SevNone && m_log)
            m_log->log(duplicate, false);
        if (remoteName.isEmpty()) {
            if (m_connection->isAborted())
                return aborted();
            // A name taken fails this job (said above), for good: the name
            // stays taken; a logic the element does not know fails them all.
            const QString logic = fieldOr(element, XMLKey::DUPLICATELOGIC, XMLValues::OVERWRITE);
            if (logic == XMLValues::FAIL) {
                m_output->resultLevel = m_errorData ? LogFileError : LogFileHandled;
                if (!m_errorData)
                    m_result = JobFailed;
                return;
            }
            return failed(QString(), false, true);
        }
    }
    upload(target, remoteName);
}

void FtpSendRun::upload(const QString &target, const QString &remoteName)
{
    // The job goes up under a hidden name of its own and gets its name only
    // once it is whole on the site: a customer's system watching the folder
    // never sees a part of it under the job's name, and an item the job
    // replaces stays until then.
    const QString tempFolder = m_output->tempFolder;
    // The server's machine and data folder too: two servers whose jobs have
    // the same numbers may send to one site.
    const QString hidden = hiddenUploadName(
        QString::fromLatin1(QSysInfo::machineUniqueId()) + QLatin1Char('/')
            + SarocServer::mServerSettings.getMainFolder() + QLatin1Char('/') + m_flowId
            + QLatin1Char('/') + m_elementId + QLatin1Char('/') + QFileInfo(m_jobPath).fileName(),
        remoteName);
    const QString finalPath = joinRemote(target, FtpManager::remoteName(remoteName));
    const bool isFolder = QFileInfo(m_jobPath).isDir();
    QString remotePath;
    bool ok = false;
    if (isFolder) {
        // The names of the folder's items on the site, worked out together
        // before any goes up: no item of the job takes another's place.
        JobNames names(JobNames::ftpRules(),
                       FileHandler::stripNameLogic(
                           fieldOr(m_output->element, XMLKey::DUPLICATELOGIC, XMLValues::OVERWRITE)));
        if (!names.placeTree(m_jobPath, FtpManager::kMaxTreeDepth)) {
            message(SevError,
                    names.clashed()
                        ? QStringLiteral("Can't upload the folder: files of the job would have one "
                                         "name on the FTP site: %1")
                        : QStringLiteral("Can't upload the folder to the FTP server: %1"),
                    names.failure(), true);
            if (m_errorData) {
                m_output->resultLevel = LogFileError;
                return;
            }
            m_output->resultLevel = LogFileHandled;
            m_result = JobFailed;
            return;
        }
        for (const QString &warning : names.warnings())
            message(SevWarning,
                    QStringLiteral("Files of the job would have one name on the FTP site: %1"),
                    warning);
        message(SevProgress, QStringLiteral("Started uploading folder '%1'..."), m_jobPath);
        m_connection->setTransferSize(FileHandler::getByteCount(m_jobPath, false), false);
        ok = FTPSend::exploreDirForPut(m_connection, target, hidden, m_jobPath, remotePath,
                                       tempFolder, m_log, 0, &names);
    } else {
        message(SevProgress, QStringLiteral("Started uploading file '%1'..."), m_jobPath);
        m_connection->setTransferSize(QFileInfo(m_jobPath).size(), true);
        ok = m_connection->put(m_jobPath, target, hidden, remotePath, tempFolder);
    }
    if (m_connection->isAborted()) {
        if (!remotePath.isEmpty()
            && !FTPSend::cleanupAfterAbort(m_server, m_user, m_password, m_port, m_passive,
                                           m_binary, remotePath, isFolder, true))
            message(SevWarning,
                    isFolder ? QStringLiteral("Can't remove folder '%1' on FTP server")
                             : QStringLiteral("Can't remove file '%1' on FTP server"),
                    remoteName);
        return aborted();
    }
    QString renameReply;
    if (ok && !placeUpload(remotePath, finalPath, isFolder, &renameReply)) {
        if (m_connection->isAborted()) {
            FTPSend::cleanupAfterAbort(m_server, m_user, m_password, m_port, m_passive, m_binary,
                                       remotePath, isFolder, true);
            return aborted();
        }
        // Judged by the site's answer to the rename (a 4xx waits for the
        // retry), and said with the command it answered.
        failed(isFolder ? QStringLiteral("Failed to give the uploaded folder its name on the FTP server "
                                         "(RNFR/RNTO); error message: %1")
                        : QStringLiteral("Failed to give the uploaded file its name on the FTP server "
                                         "(RNFR/RNTO); error message: %1"),
               true, false, renameReply);
        return removePartialUpload(remotePath, isFolder, remoteName);
    }
    if (!ok) {
        failed(isFolder ? QStringLiteral("Failed to upload folder to the FTP server; error message: %1")
                        : QStringLiteral("Failed to upload file to the FTP server; error message: %1"));
        return removePartialUpload(remotePath, isFolder, remoteName);
    }
    if (m_overwritten.severity != SevNone && m_log)
        m_log->log(m_overwritten, false);
    message(SevInfo,
            isFolder ? QStringLiteral("Finished uploading folder '%1'")
                     : QStringLiteral("Finished uploading file '%1'"),
            m_jobPath);
    succeeded(finalPath);
}

bool FtpSendRun::placeUpload(const QString &uploaded, const QString &finalPath, bool isFolder,
                             QString *reply)
{
    if (m_connection->rename(uploaded, finalPath))
        return true;
    *reply = m_connection->getLastError();
    if (m_connection->isAborted() || !m_replaceExisting)
        return false;
    // A site that does not rename over an item: the old one goes now that
    // the new one is complete, then the new one takes its name.
    bool exists = false;
    if (isFolder) {
        exists = m_connection->isDirExists(finalPath);
    } else {
        bool checkFailed = false;
        exists = m_connection->isFileExists(finalPath, checkFailed);
    }
    if (!exists || m_connection->isAborted())
        return false;
    const bool removed = isFolder ? FtpCleaner::exploreDirForCleanup(m_connection, finalPath)
                                  : m_connection->del(finalPath, true);
    if (!removed) {
        *reply = m_connection->getLastError();
        return false;
    }
    if (isFolder && m_overwritten.severity == SevNone)
        message(SevWarning,
                QStringLiteral("A folder with name '%1' already existed on the FTP server and has "
                               "been deleted"),
                finalPath);
    if (m_connection->rename(uploaded, finalPath))
        return true;
    *reply = m_connection->getLastError();
    return false;
}

void FtpSendRun::removePartialUpload(const QString &remotePath, bool isFolder,
                                     const QString &remoteName)
{
    // What came of a failed upload is no file of the job. It is removed on
    // the connection in hand (a site may take one connection per address);
    // one that broke leaves it to a connection of its own.
    if (remotePath.isEmpty())
        return;
    if (m_connection->isLoggedOn() && !m_connection->isAborted()) {
        const bool removed = isFolder ? FtpCleaner::exploreDirForCleanup(m_connection, remotePath)
                                      : m_connection->del(remotePath, true);
        if (removed)
            return;
    }
    if (!FTPSend::cleanupAfterAbort(m_server, m_user, m_password, m_port, m_passive, m_binary,
                                    remotePath, isFolder, true))
        message(SevWarning,
                isFolder ? QStringLiteral("Can't remove folder '%1' on FTP server")
                         : QStringLiteral("Can't remove file '%1' on FTP server"),
                remoteName);
}

NetworkToolsTrafficLightLogInfo FtpSendRun::summary(const QString &remotePath) const
{
    const QFileInfo job(m_jobPath);
    const QString jobName = FileManager::fileNameWithoutPrefix(job.fileName());
    NetworkToolsTrafficLightLogInfo info;
    info.flowElementType = QStringLiteral("FtpSend");
    info.jobName = jobName;
    info.jobNameProper = QFileInfo(jobName).completeBaseName();
    info.jobUniqueNamePrefix = FileManager::getPrefix(job.fileName());
    info.jobPath = m_ticket->getActiveFileName();
    // An origin written by an older receiver may hold a password.
    info.jobOrigin =
        ftpTextWithoutPassword(NetworkToolsTrafficLightHelper::getMostRecentOccurrence(m_ticket));
    info.jobByteCount = quint64(qMax<qint64>(0, FileHandler::getByteCount(m_jobPath, false)));
    info.jobFileCount = quint64(qMax(0, FileHandler::getFileCount(m_jobPath)));
    info.jobExtension = job.suffix();
    info.jobIsFile = !job.isDir();
    // The ticket's cached values; the ticket is the job thread's own.
    IJT *ticket = const_cast<IJT *>(m_ticket);
    info.jobPriority = ticket->getPriority();
    info.jobArrivalStamp = ticket->getArrivalStamp();
    info.flowName = m_flow->getFlowName();
    info.flowElementName = m_output->element.getFieldAsString(XMLKey::NAME);
    info.serverLoginName = m_user;
    info.serverAddress = m_server;
    info.serverPort = int(m_port);
    info.processingStarted = m_started;
    info.processingEnded = Clock::now();
    info.destination = remotePath;
    IJFSubmitInfo submit;
    if (m_ticket->getSubmitInfo(submit))
        info.jobUserName = submit.userName;
    info.jobFiles = FileHandler::getFileList(m_jobPath, true, false, true);
    return info;
}

void FtpSendRun::succeeded(const QString &remotePath)
{
    m_output->resultLevel = LogFileSuccess;
    if (m_outgoing && (m_logSuccess || m_dataWithLogSuccess)) {
        const QString tempFolder = m_output->tempFolder;
        const QString path =
            NetworkToolsTrafficLightHelper::generateXmlResult(summary(remotePath), tempFolder);
        if (path.isEmpty()) {
            message(SevError, QStringLiteral("Can't save the XML summary file '%1'"), tempFolder);
        } else {
            m_output->logFiles.append(path);
            m_output->logFileNames.append(QFileInfo(m_jobPath).completeBaseName()
                                          + QStringLiteral(".xml"));
            m_output->logFile = path;
        }
        return;
    }
    if (m_outgoing)
        return;
    if (!FileHandler::remove(m_jobPath, true)) {
        message(SevWarning, QStringLiteral("Can't remove file '%1'"), m_jobPath, true);
        if (m_log)
            m_log->markJobAsProblem();
    }
}

// --- FTPSend ---------------------------------------------------------------------------------

FTPSend::FTPSend(FlowProcessor *processor)
    : m_pFlowProcessor(processor), m_Retries(&SarocSettings::getRetryFTPSends)
{
    m_ready = true;
}

FTPSend::~FTPSend() = default;

QString FTPSend::getName()
{
    return XMLValues::FTPSEND;
}

QString FTPSend::getShortName()
{
    return QStringLiteral("FTP send");
}

bool FTPSend::acquirePlugin(const QString &flowId, const QString &elementId, const IJT *ticket)
{
    return acquireFtpServerSlot(m_pFlowProcessor, flowId, elementId, ticket,
                                QStringLiteral("FTPSend::acquirePlugin"));
}

void FTPSend::releasePlugin(const QString &flowId, const QString &elementId, const IJT *ticket)
{
    releaseFtpServerSlot(m_pFlowProcessor, flowId, elementId, ticket,
                         QStringLiteral("FTPSend::releasePlugin"));
}

TaskCategory FTPSend::getTaskCategory()
{
    return TaskCategoryFileTransfers;
}

void FTPSend::stop(const QString &flowId)
{
    m_Retries.forgetFlow(flowId);
    m_Connections.stop(flowId);
}

bool FTPSend::abortWork(const QString &text)
{
    return m_Connections.abortJob(text, false);
}

int FTPSend::getExecutionMode()
{
    return ExecutionConcurrent;
}

bool FTPSend::moveProblemJobOnLogError()
{
    return false;
}

JobResult FTPSend::executeJobImplCustomPart(const Flow *flow, const IJT *ticket, IJTAction action,
                                            CustomPartOutput *output, ILogInterface *log)
{
    if (!flow || !ticket || !output) {
        log_assert(QStringLiteral("Missing flow, job ticket or output"),
                   QStringLiteral("FTPSend::executeJobImplCustomPart"));
        return JobFailed;
    }
    FtpSendRun run(*this, flow, ticket, action, output, log);
    return run.run();
}

bool FTPSend::getHierarchicalFolder(FtpManager *connection, const QString &baseFolder,
                                    QString &target, const QString &hierarchy, int levels,
                                    bool *created)
{
    if (created)
        *created = false;
    target = baseFolder;
    if (hierarchy.isEmpty() || hierarchy == QLatin1String("/") || levels < 1)
        return true;
    QString kept = hierarchy;
    qsizetype position = 0;
    for (int i = 0; i < levels; ++i) {
        position = kept.indexOf(QLatin1Char('/'), position + 1);
        if (position < 0)
            break;
    }
    if (position > 0)
        kept = kept.left(position);
    const QStringList components = kept.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &component : components) {
        // The job's location path never leads out of the base folder.
        if (component == QLatin1String(".") || component == QLatin1String(".."))
            continue;
        target = joinRemote(target, component);
        if (!makeFolder(connection, target, created))
            return false;
    }
    return true;
}

QString FTPSend::duplicateForFtpStripLogic(FtpManager *connection, const QString &remoteFolder,
                                           const QString &uniqueName, const QString &strippedName,
                                           bool isFolder, const QString &duplicateLogic,
                                           LogMessage &message, bool &error)
{
    error = true;
    // Asked for under the bytes the upload stores it under.
    const QString candidate = joinRemote(remoteFolder, FtpManager::remoteName(strippedName));
    bool exists = false;
    if (isFolder) {
        exists = connection->isDirExists(candidate);
        if (connection->isAborted())
            return QString();
    } else {
        bool checkFailed = false;
        exists = connection->isFileExists(candidate, checkFailed);
        if (checkFailed)
            return QString();
    }
    if (!exists) {
        error = false;
        return strippedName;
    }

    bool known = false;
    const StripNameLogic logic = FileHandler::stripNameLogic(duplicateLogic, &known);
    if (!known) {
        log_assert(QStringLiteral("Unsupported strip unique name option"),
                   QStringLiteral("FTPSend::duplicateForFtpStripLogic"));
        message.severity = SevError;
        message.operation = QStringLiteral("Unsupported strip unique name option");
        message.argument = strippedName;
        error = false;
        return QString();
    }
    bool versionFailed = false;
    const QString name = FileHandler::applyStripRule(
        logic, uniqueName, strippedName,
        [&] {
            bool versionError = false;
            const QString version =
                getVersionNameFtp(connection, remoteFolder, strippedName, isFolder, versionError);
            return versionError ? QString() : version;
        },
        FileHandler::StripRuleSite::FtpSite, message, &versionFailed);
    error = versionFailed;
    return name;
}

QString FTPSend::getVersionNameFtp(FtpManager *connection, const QString &remoteFolder,
                                   const QString &name, bool isFolder, bool &error)
{
    error = true;
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    // Each step asks the server once; an abort ends the search.
    for (qint64 counter = 2; !connection->isAborted(); ++counter) {
        QString candidate = base + QString::number(counter);
        if (!suffix.isEmpty())
            candidate += QLatin1Char('.') + suffix;
        const QString path = joinRemote(remoteFolder, FtpManager::remoteName(candidate));
        if (isFolder) {
            if (!connection->isDirExists(path)) {
                if (connection->isAborted())
                    break;
                error = false;
                return candidate;
            }
            continue;
        }
        bool checkFailed = false;
        if (connection->isFileExists(path, checkFailed))
            continue;
        if (checkFailed)
            break;
        error = false;
        return candidate;
    }
    return QString();
}

bool FTPSend::exploreDirForPut(FtpManager *connection, const QString &remoteParent,
                               const QString &localName, const QString &localFolder,
                               QString &remotePath, const QString &tempFolder, ILogInterface *log,
                               int depth, JobNames *names, const QString &relative)
{
    const QString name = FtpManager::remoteName(localName);
    if (name.isEmpty() || depth > FtpManager::kMaxTreeDepth)
        return false;
    remotePath = joinRemote(remoteParent, name);
    bool existed = false;
    if (!connection->checkAndMakeDir(remotePath, true, &existed, nullptr))
        return false;
    if (existed && log)
        log->log(SevWarning,
                 QStringLiteral("A folder with name '%1' already existed on the FTP server and "
                                "has been deleted"),
                 remotePath, false);
    const QFileInfoList entries = QDir(localFolder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString path =
            relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
        QString given = entry.fileName();
        if (names) {
            given = names->place(path);
            given = given.mid(given.lastIndexOf(QLatin1Char('/')) + 1);
            if (given.isEmpty())
                return false;
        }
        bool ok;
        if (entry.isDir()) {
            QString childPath;
            ok = exploreDirForPut(connection, remotePath, given, entry.absoluteFilePath(),
                                  childPath, tempFolder, log, depth + 1, names, path);
        } else {
            QString used;
            ok = connection->put(entry.absoluteFilePath(), remotePath, given, used, tempFolder);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool FTPSend::cleanupAfterAbort(const QString &server, const QString &user,
                                const QString &password, quint16 port, bool passive, bool binary,
                                const QString &remotePath, bool isFolder, bool onlyWhenThere)
{
    FtpManager connection;
    connection.setPassive(passive);
    connection.setTransferType(binary ? kTransferBinary : kTransferAscii);
    // The upload's connection went through the proxy; this one does too.
    applyProxy(connection);
    if (!connection.connectToHost(server, port) || !connection.login(user, password)) {
        AlertManager::instance()->setServerDown(server, DownFtp);
        return false;
    }
    AlertManager::instance()->setServerUp(server, DownFtp);
    if (onlyWhenThere) {
        bool error = false;
        const bool there = isFolder ? connection.isDirExists(remotePath)
                                    : connection.isFileExists(remotePath, error);
        if (!there)
            return !error;
    }
    return isFolder ? FtpCleaner::exploreDirForCleanup(&connection, remotePath)
                    : connection.del(remotePath, true);
}
