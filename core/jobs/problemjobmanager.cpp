#include "core/jobs/problemjobmanager.h"
#include "core/environment/clock.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/iflowmanager.h"
#include "core/jobs/ijt.h"
#include "core/transfer/watchfolder.h"
#include <QDir>
#include <QFileInfo>
#include <QReadWriteLock>
#include <memory>

namespace DVCore {

IFlowManager::~IFlowManager() = default;

std::atomic<ProblemJobManager *> ProblemJobManager::m_pInstance{nullptr};

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString kJobIdPrefix = QStringLiteral("Job_");
// The action type of the server's arrival action.
const QString kArrivalAction = QStringLiteral("Arrival");

QMutex s_instanceMutex; // serialises the creation and deletion of the singleton
// Held for reading while a forgotten path is handed to the manager and for
// writing while finalize() deletes it, so no call reaches a deleted manager.
QReadWriteLock s_lifeLock;

QString place(const char *operation)
{
    return QStringLiteral("ProblemJobManager::") + QLatin1String(operation);
}

// The path in the form in which two spellings of one existing item compare
// equal: canonical when it exists, else absolute and cleaned.
QString comparable(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool samePath(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return comparable(a) == comparable(b);
}

// A record for a job file found in the folder without usable details.
ProblemJobDetails recordWithoutDetails(const QString &jobId, const QString &path,
                                       const QString &message)
{
    ProblemJobDetails details;
    details.jobId = jobId;
    details.retryState = 0;
    details.time = Clock::now().toString(kTimeFormat);
    details.retryJobPath = path;
    details.pathInProblemJobFolder = path;
    details.message = message;
    details.module = QStringLiteral("Control");
    return details;
}

// One entry of a sub-folder of the problem jobs folder.
struct FolderEntry
{
    QString jobId;
    QString path; // absolute
};

// The visible entries of `folder` (folders only when `foldersOnly`), listed
// while the mutex of the watch folder covering it, if any, is held.
QFileInfoList listFolder(const QString &folder, bool foldersOnly)
{
    std::shared_ptr<void> lock;
    if (WatchFolderManager *watchFolders = WatchFolderManager::existing())
        lock = watchFolders->lockFolderFor(folder);
    const QDir::Filters filters = foldersOnly ? (QDir::Dirs | QDir::NoDotAndDotDot)
                                              : (QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    return QDir(folder).entryInfoList(filters, QDir::Unsorted);
}

// A pending log message of the retry.
LogMessage retryMessage(Severity severity, const QString &operation, const QString &argument)
{
    LogMessage message;
    message.severity = severity;
    message.operation = operation;
    message.argument = argument;
    return message;
}

} // namespace

// ---------------------------------------------------------------------------
// Threads

PJTimerThread::PJTimerThread(ProblemJobManager *manager, int interval)
    : TimerThread(static_cast<unsigned long>(interval))
    , m_pManager(manager)
{
}

void PJTimerThread::onTimer()
{
    m_pManager->scanAddedFiles();
}

RetryTimerThread::RetryTimerThread(ProblemJobManager *manager, unsigned long interval)
    : TimerThread(interval)
    , m_pManager(manager)
{
}

void RetryTimerThread::addRetryJob(const QString &id)
{
    QMutexLocker locker(&m_RetryMutex);
    m_RetryIds.insert(id);
}

void RetryTimerThread::onTimer()
{
    for (;;) {
        QString id;
        {
            QMutexLocker locker(&m_RetryMutex);
            if (m_RetryIds.isEmpty())
                return;
            auto it = m_RetryIds.begin();
            id = *it;
            m_RetryIds.erase(it);
        }
        m_pManager->retryJob(id);
    }
}

// ---------------------------------------------------------------------------
// Guard

ProblemJobManager::PJMutexLocker::PJMutexLocker(ProblemJobManager *manager)
    : m_pManager(manager)
{
    m_pManager->m_Mutex.lock();
}

ProblemJobManager::PJMutexLocker::~PJMutexLocker()
{
    {
        QMutexLocker display(&m_pManager->m_DisplayMutex);
        m_pManager->m_DisplayList = m_pManager->m_Details.values();
    }
    m_pManager->m_Mutex.unlock();
}

// ---------------------------------------------------------------------------
// Life cycle

ProblemJobManager *ProblemJobManager::instance()
{
    ProblemJobManager *manager = m_pInstance.load();
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    manager = m_pInstance.load();
    if (!manager) {
        manager = new ProblemJobManager;
        m_pInstance.store(manager);
    }
    return manager;
}

void ProblemJobManager::finalize()
{
    QMutexLocker locker(&s_instanceMutex);
    ProblemJobManager *manager = m_pInstance.load();
    if (!manager)
        return;
    // The threads end first: a retry that runs reports its move back
    // through forgottenPath, which needs the life lock.
    manager->stopScanning();
    QWriteLocker life(&s_lifeLock);
    m_pInstance.store(nullptr);
    delete manager;
}

ProblemJobManager::ProblemJobManager()
{
    m_PathListenerId = FileHandler::addPathListener(
        [](const QString &path, FileHandler::PathEvent event) {
            if (event == FileHandler::PathForgotten)
                forgottenPath(path);
        });
}

ProblemJobManager::~ProblemJobManager()
{
    FileHandler::removePathListener(m_PathListenerId);
    stopScanning();
}

void ProblemJobManager::forgottenPath(const QString &path)
{
    QReadLocker life(&s_lifeLock);
    if (ProblemJobManager *manager = m_pInstance.load())
        manager->jobWasRemoved(path);
}

void ProblemJobManager::setProblemJobFolderPath(const QString &path)
{
    PJMutexLocker guard(this);
    m_ProblemJobFolder = path;
}

QString ProblemJobManager::problemJobFolderPath() const
{
    QMutexLocker locker(&m_Mutex);
    return m_ProblemJobFolder;
}

void ProblemJobManager::setFlowManager(IFlowManager *flowManager)
{
    QMutexLocker locker(&m_Mutex);
    m_pFlowManager = flowManager;
}

IFlowManager *ProblemJobManager::flowManager() const
{
    QMutexLocker locker(&m_Mutex);
    return m_pFlowManager;
}

void ProblemJobManager::setScanInterval(int milliseconds)
{
    QMutexLocker locker(&m_Mutex);
    m_ScanInterval = milliseconds;
}

void ProblemJobManager::startScanning()
{
    {
        QMutexLocker locker(&m_Mutex);
        if (m_pScanThread || m_pRetryThread)
            return;
    }
    listProblemDir(ListAll, QString());
    PJTimerThread *scan = nullptr;
    RetryTimerThread *retry = nullptr;
    {
        QMutexLocker locker(&m_Mutex);
        if (m_pScanThread || m_pRetryThread)
            return;
        m_pScanThread = scan = new PJTimerThread(this, m_ScanInterval);
        m_pRetryThread = retry = new RetryTimerThread(this);
    }
    scan->start(QThread::InheritPriority);
    retry->start(QThread::InheritPriority);
    // A timer thread drops a wake that comes before its loop runs; the
    // server wakes the retry thread right after queueing.
    while ((!scan->loopRunning() && !scan->isFinished())
           || (!retry->loopRunning() && !retry->isFinished()))
        QThread::msleep(1);
}

void ProblemJobManager::stopScanning()
{
    PJTimerThread *scan = nullptr;
    RetryTimerThread *retry = nullptr;
    {
        QMutexLocker locker(&m_Mutex);
        scan = m_pScanThread;
        retry = m_pRetryThread;
        m_pScanThread = nullptr;
        m_pRetryThread = nullptr;
    }
    // Stopped without the mutex: a pass that is running takes it.
    if (scan) {
        scan->stop();
        delete scan;
    }
    if (retry) {
        retry->stop();
        delete retry;
    }
}

RetryTimerThread *ProblemJobManager::retryThread() const
{
    QMutexLocker locker(&m_Mutex);
    return m_pRetryThread;
}

PJTimerThread *ProblemJobManager::scanThread() const
{
    QMutexLocker locker(&m_Mutex);
    return m_pScanThread;
}

QString ProblemJobManager::dashboardId(const QString &jobId)
{
    return kJobIdPrefix + jobId;
}

QList<ProblemJobDetails> ProblemJobManager::getDisplayData() const
{
    QMutexLocker locker(&m_DisplayMutex);
    return m_DisplayList;
}

// ---------------------------------------------------------------------------
// Listing

void ProblemJobManager::scanAddedFiles()
{
    listProblemDir(ScanAdded, QString());
}

QString ProblemJobManager::listProblemDir(ListActionType kind, const QString &prefix)
{
    QString error;
    QString result;
    {
        PJMutexLocker guard(this);
        result = listProblemDirLocked(kind, prefix, error);
    }
    if (!error.isEmpty())
        log_assert(error, QStringLiteral("ProblemJobDetails::findFileForPrefix"));
    return result;
}

QString ProblemJobManager::listProblemDirLocked(ListActionType kind, const QString &prefix,
                                                QString &error)
{
    const QString folder = m_ProblemJobFolder;
    if (folder.isEmpty()) {
        error = QStringLiteral("Problem job folder path is empty");
        return QString();
    }
    if (!QFileInfo(folder).isDir()) {
        error = QStringLiteral("Problem job folder does not exists: ") + folder;
        return QString();
    }

    QSet<QString> unseen;
    if (kind == ScanAdded) {
        const QList<QString> keys = m_Details.keys();
        unseen = QSet<QString>(keys.cbegin(), keys.cend());
    }

    FileManager *fileManager = FileManager::instance();
    const QFileInfoList subFolders = listFolder(folder, true);
    for (const QFileInfo &subFolder : subFolders) {
        const QFileInfoList items = listFolder(subFolder.absoluteFilePath(), false);
        for (const QFileInfo &item : items) {
            const QString path = item.absoluteFilePath();
            if (fileManager->isIgnoredFile(path, false) || fileManager->shouldSkip(path))
                continue;
            const QString jobId = FileManager::getPrefix(item.fileName());
            if (jobId.isEmpty())
                continue;
            switch (kind) {
            case FindPrefix:
                if (jobId == prefix)
                    return path;
                break;
            case ListAll: {
                ProblemJobDetails details;
                bool found = false;
                std::unique_ptr<IJT> ticket(fileManager->getFileIJTByPrefix(jobId));
                if (ticket)
                    found = ticket->getProblemJobDetails(details);
                if (found) {
                    details.jobId = jobId;
                    details.retryState = 0;
                } else {
                    details = recordWithoutDetails(
                        jobId, path, QStringLiteral("Job ticket is missing. Job can't be retried"));
                }
                m_Details.insert(jobId, details);
                break;
            }
            case ScanAdded:
                if (m_Details.contains(jobId)) {
                    unseen.remove(jobId);
                } else {
                    m_Details.insert(jobId,
                                     recordWithoutDetails(jobId, path,
                                                          QStringLiteral("Failed to find information "
                                                                         "about job; job can't be "
                                                                         "retried")));
                }
                break;
            }
        }
    }
    if (kind == ScanAdded) {
        for (const QString &jobId : std::as_const(unseen))
            m_Details.remove(jobId);
    }
    return QString();
}

// ---------------------------------------------------------------------------
// Arrival and removal

void ProblemJobManager::addProblemJob(const ProblemJobInfo *info, ILogInterface *log,
                                      const Flow *flow, IJT *ticket, const QString &problemPath)
{
    if (!info) {
        log_assert(QStringLiteral("Missing problem job info"), place("addProblemJob"));
        return;
    }
    ProblemJobDetails details;
    details.attachProblemJobInfo(info);
    if (details.jobId.isEmpty()) {
        if (log) {
            log->log(SevWarning, QStringLiteral("Problem job '%1' does not contain prefix"),
                     info->sourceFilePath, false);
        }
        return;
    }
    details.pathInProblemJobFolder = problemPath;
    if (log) {
        details.attachProblemJobInfo(log->getProblemJobInfo());
        if (details.module.isEmpty())
            details.module = log->getModule();
    }
    if (details.flowId.isEmpty() && flow)
        details.flowId = flow->getId();
    details.retryState = 0;

    // The ticket belongs to the caller: it is written before the map is
    // locked, and the flow is read without the manager's mutex.
    bool ticketSaved = true;
    if (ticket) {
        ticket->setProblemJobDetails(details);
        const IJTAction action = ticket->getActiveAction();
        OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEFAILED, flow, details.module, &action);
        occurrence.Operation = details.logMessage.operation;
        occurrence.Argument = details.logMessage.argument;
        occurrence.Folder = details.logMessage.folder;
        occurrence.OutFolder = details.logMessage.outfolder;
        occurrence.OutFile = details.logMessage.outfile;
        occurrence.User = details.logMessage.user;
        ticket->addOccurrence(occurrence);
        ticketSaved = ticket->save();
    }

    QString removedOld;
    QString listError;
    {
        PJMutexLocker guard(this);
        if (m_Details.contains(details.jobId)) {
            // The new file is blocked while it is being registered, so the
            // search finds only an older file of the job.
            const QString old = listProblemDirLocked(FindPrefix, details.jobId, listError);
            if (!old.isEmpty() && !samePath(old, problemPath)) {
                removedOld = old;
                FileHandler::remove(old, false);
            }
            m_Details.remove(details.jobId);
        }
        m_Details.insert(details.jobId, details);
    }
    if (!listError.isEmpty())
        log_assert(listError, QStringLiteral("ProblemJobDetails::findFileForPrefix"));
    if (!removedOld.isEmpty() && log) {
        log->log(SevWarning,
                 QStringLiteral("Problem job folder already contains problem file with prefix %1; "
                                "removing old file"),
                 details.jobId, false);
    }
    if (!ticket) {
        log_assert(QStringLiteral("Missing job ticket of problem job: ") + problemPath,
                   place("addProblemJob"));
    } else if (!ticketSaved) {
        log_assert(QStringLiteral("Can't save job ticket of problem job: ") + problemPath,
                   place("addProblemJob"));
    }
}

void ProblemJobManager::jobWasRemoved(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString jobId = FileManager::getPrefix(QFileInfo(path).fileName());
    if (jobId.isEmpty())
        return;
    {
        QMutexLocker locker(&m_Mutex);
        if (!m_Details.contains(jobId))
            return;
    }
    QString removed;
    {
        PJMutexLocker guard(this);
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
        if (!m_Details.contains(jobId) || !ticket || !samePath(path, ticket->getActiveFileName()))
            return;
        const ProblemJobDetails details = m_Details.take(jobId);
        const QString copy = details.pathInProblemJobFolder;
        // A blocked path is a job being moved in right now (it replaced the
        // copy): it must stay.
        if (!copy.isEmpty() && QFileInfo::exists(copy)
            && !FileManager::instance()->shouldSkip(copy)) {
            removed = copy;
            FileHandler::remove(copy, false);
        }
    }
    if (!removed.isEmpty()) {
        log_assert(QStringLiteral("Removing file ") + removed
                       + QStringLiteral(" from problem jobs folder with the duplicate prefix"),
                   place("jobWasRemoved"));
    }
}

// ---------------------------------------------------------------------------
// Retry

void ProblemJobManager::queueJobForRetry(const QString &id)
{
    if (id.isEmpty()) {
        log_assert(QStringLiteral("Failed to retry job. Job id is empty"), place("queueJobForRetry"));
        return;
    }
    RetryTimerThread *thread = nullptr;
    {
        PJMutexLocker guard(this);
        if (id.startsWith(kJobIdPrefix)) {
            const QString jobId = QString(id).remove(kJobIdPrefix);
            auto it = m_Details.find(jobId);
            if (!jobId.isEmpty() && it != m_Details.end())
                it->retryState = 1;
        }
        thread = m_pRetryThread;
        // The thread is deleted only by stopScanning, which takes the mutex.
        if (thread)
            thread->addRetryJob(id);
    }
    if (!thread)
        log_assert(QStringLiteral("Retry thread is not ready"), place("queueJobForRetry"));
}

bool ProblemJobManager::isInsideProblemFolder(const QString &path) const
{
    const QString folder = QFileInfo(m_ProblemJobFolder).canonicalFilePath();
    const QString item = QFileInfo(path).canonicalFilePath();
    if (folder.isEmpty() || item.isEmpty())
        return false;
    return item.startsWith(folder + QLatin1Char('/'));
}

void ProblemJobManager::retryJob(const QString &id)
{
    if (id.isEmpty()) {
        log_assert(QStringLiteral("Failed to retry job. Job id is empty"), place("retryJob"));
        return;
    }

    LogMessage outcome;
    {
        PJMutexLocker guard(this);
        QString jobId;
        QString currentPath;
        if (QDir::isRelativePath(id)) {
            jobId = id.startsWith(kJobIdPrefix) ? QString(id).remove(kJobIdPrefix) : id;
        } else {
            const QFileInfo info(id);
            jobId = FileManager::getPrefix(info.fileName());
            if (info.exists())
                currentPath = info.absoluteFilePath();
        }

        bool inMap = false;
        // Ends the retry with a warning; the record, when there is one, is
        // marked as failed.
        auto fail = [&](const QString &operation, const QString &argument) {
            outcome = retryMessage(SevWarning, operation, argument);
            if (inMap) {
                auto it = m_Details.find(jobId);
                if (it != m_Details.end())
                    it->retryState = 2;
            }
        };

        if (jobId.isEmpty()) {
            fail(QStringLiteral("Error while retrying job with ID '%1': job prefix is empty"), id);
        } else if (!FileManager::isJobId(jobId)) {
            // Only a real job id may name a ticket file.
            fail(QStringLiteral("Error while retrying job with ID '%1': failed to find job"), id);
        } else {
            ProblemJobDetails details;
            bool found = false;
            std::unique_ptr<IJT> ticket;
            auto it = m_Details.constFind(jobId);
            if (it != m_Details.constEnd()) {
                details = *it;
                found = true;
                inMap = true;
            } else {
                ticket.reset(FileManager::instance()->getFileIJTByPrefix(jobId));
                if (ticket)
                    found = ticket->getProblemJobDetails(details);
            }
            QString target;
            if (found) {
                if (currentPath.isEmpty())
                    currentPath = details.pathInProblemJobFolder;
                target = details.retryJobPath;
            }
            if (currentPath.isEmpty()) {
                fail(QStringLiteral("Error while retrying job with ID '%1': failed to find job"), id);
            } else if (!QFileInfo::exists(currentPath)) {
                fail(QStringLiteral("Error while retrying job '%1': failed to find job"), currentPath);
            } else if (!isInsideProblemFolder(currentPath)) {
                fail(QStringLiteral("Error while retrying job '%1': the job is not in the problem "
                                    "jobs folder"),
                     currentPath);
            } else {
                bool noTicket = false;
                if (target.isEmpty()) {
                    if (!ticket)
                        ticket.reset(FileManager::instance()->getFileIJTByPrefix(jobId));
                    if (!ticket) {
                        noTicket = true;
                    } else {
                        const QList<IJTAction> actions = ticket->getActionList();
                        for (auto a = actions.crbegin(); a != actions.crend(); ++a) {
                            if (a->getProperty(XMLKey::TYPE) == kArrivalAction
                                && a->getProperty(XMLKey::INFO) != XMLValues::PROBLEMFILESFOLDER) {
                                target = a->getProperty(XMLKey::SOURCEFILENAME);
                                break;
                            }
                        }
                    }
                }
                ticket.reset();
                if (noTicket) {
                    fail(QStringLiteral("Error while retrying job '%1': failed to find job ticket "
                                        "for the job"),
                         currentPath);
                } else {
                    if (found
                        && (target.isEmpty() || !QFileInfo(QFileInfo(target).absolutePath()).isDir())
                        && m_pFlowManager) {
                        // The element the job came from may have a new folder.
                        if (Flow *flow = m_pFlowManager->getFlowById(details.flowId)) {
                            const FlowObject object = flow->getFlowObject(details.retryFolderId);
                            const QString folder = object.isNull() ? QString()
                                                                   : object.getFolderPath(false);
                            if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
                                const QString name = QFileInfo(target.isEmpty() ? currentPath
                                                                                : target)
                                                         .fileName();
                                target = QDir(folder).absoluteFilePath(name);
                            }
                        }
                    }
                    const QFileInfo targetInfo(target);
                    const QString targetFolder = targetInfo.absolutePath();
                    if (target.isEmpty()) {
                        fail(QStringLiteral("Error while retrying job '%1': failed to find the "
                                            "original folder for the job"),
                             currentPath);
                    } else if (!QFileInfo(targetFolder).isDir()) {
                        fail(QStringLiteral("Error while retrying job '%12': original folder '%11' "
                                            "for the job does not exist"),
                             conv(targetFolder) + QLatin1Char(',') + conv(currentPath));
                    } else {
                        FileManager *fileManager = FileManager::instance();
                        // An item already at the target is the job's own
                        // older copy; a failed move leaves it in place.
                        const bool targetExisted = QFileInfo::exists(target)
                            || targetInfo.isSymLink();
                        fileManager->block(target);
                        const bool moved = FileHandler::rename(currentPath, target, true, nullptr);
                        if (moved) {
                            outcome = retryMessage(SevInfo,
                                                   QStringLiteral("Job '%1' was successfully moved "
                                                                  "to its original folder '%3' for "
                                                                  "retry"),
                                                   currentPath);
                            m_Details.remove(jobId);
                            fileManager->unblock(target);
                        } else {
                            fail(QStringLiteral("Error while retrying job '%1': failed to move the "
                                                "job to its original folder '%3' (the job may be "
                                                "locked by another process)"),
                                 currentPath);
                            // What lies at the target stays when it is an
                            // older copy or the job is no longer here.
                            if (targetExisted || !(QFileInfo::exists(currentPath)
                                                   || QFileInfo(currentPath).isSymLink()))
                                fileManager->unblock(target);
                            else
                                fileManager->removeBlocked(target);
                        }
                        outcome.file = QFileInfo(currentPath).fileName();
                        outcome.outfile = targetInfo.fileName();
                        outcome.outfolder = targetFolder;
                    }
                }
            }
        }
    }
    Logging::instance()->log(outcome, false);
}

} // namespace DVCore
