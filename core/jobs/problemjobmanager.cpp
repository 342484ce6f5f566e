#include "core/jobs/problemjobmanager.h"
#include "core/environment/clock.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/iflowmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemmanageruse_p.h"
#include "core/transfer/watchfolder.h"
#include <QDir>
#include <QFileInfo>
#include <memory>

namespace DVCore {

IFlowManager::~IFlowManager() = default;

SingletonSlot<ProblemJobManager> ProblemJobManager::s_Slot([] { return new ProblemJobManager; });

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString kJobIdPrefix = QStringLiteral("Job_");
// The action type of the server's arrival action.
const QString kArrivalAction = QStringLiteral("Arrival");
const QString kListingContext = QStringLiteral("ProblemJobDetails::findFileForPrefix");

QString place(const char *operation)
{
    return QStringLiteral("ProblemJobManager::") + QLatin1String(operation);
}

// A record for a job file found in the folder without usable details.
ProblemJobDetails recordWithoutDetails(const QString &jobId, const QString &path,
                                       const QString &message, const QString &time)
{
    ProblemJobDetails details;
    details.jobId = jobId;
    details.retryState = 0;
    details.time = time;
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
        lock = watchFolders->lockFolderFor(folder, true);
    const QDir::Filters filters = foldersOnly ? (QDir::Dirs | QDir::NoDotAndDotDot)
                                              : (QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    return QDir(folder).entryInfoList(filters, QDir::Unsorted);
}

// The job entries in the sub-folders of the problem jobs folder `folder`,
// in listing order: ignored and blocked items and names without a unique
// prefix are left out; with a `stopAt` job id the listing ends at its first
// entry. False with `error` set when the folder can't be listed.
bool listJobEntries(const QString &folder, const QString &stopAt, QList<FolderEntry> &entries,
                    QString &error)
{
    if (folder.isEmpty()) {
        error = QStringLiteral("Problem job folder path is empty");
        return false;
    }
    if (!QFileInfo(folder).isDir()) {
        error = QStringLiteral("Problem job folder does not exists: ") + folder;
        return false;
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
            entries.append(FolderEntry{jobId, path});
            if (!stopAt.isEmpty() && jobId == stopAt)
                return true;
        }
    }
    return true;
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

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Records in the problem record of the job's ticket, on the disk, that its
// retry was asked (`asked`: the retry state 1) or that none waits. True
// when the ticket says so now. An asked retry also starts the job's counts
// of entries into elements afresh, so that a mended flow takes a job that
// was stopped as a loop.
bool recordRetryAsked(const QString &jobId, bool asked)
{
    QString path;
    {
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
        if (!ticket)
            return false;
        path = ticket->getFileName(true);
    }
    bool holds = false;
    const IJT::FileChange change = IJT::changeFile(path, [&](IJT &ticket) {
        ProblemJobDetails details;
        details.retryState = 0;
        if (!ticket.getProblemJobDetails(details))
            return false;
        holds = true;
        const bool counted = asked && ticket.clearEntryCounts();
        if ((details.retryState == 1) == asked)
            return counted;
        details.retryState = asked ? 1 : 0;
        return ticket.setProblemJobDetails(details);
    });
    return holds && (change == IJT::FileChange::Changed || change == IJT::FileChange::Unchanged);
}

// The record of a job found at `path` in the problem jobs folder `folder`
// whose ticket holds none (a kill came between its move and the record's
// write, in an older server): made from what the ticket says of where the
// job was, saved into the ticket. False when the ticket can't take it.
bool repairRecord(const QString &jobId, const QString &path, const QString &folder,
                  const QString &now, IJT &ticket, ProblemJobDetails &details)
{
    const QString activeFile = ticket.getActiveFileName();
    details = ProblemJobDetails();
    details.jobId = jobId;
    details.flowId = ticket.getFlowId();
    details.elementId = ticket.getActiveElementId();
    details.retryFolderId = details.elementId;
    details.actionId = ticket.getActiveActionId();
    details.time = now;
    details.module = QStringLiteral("Control");
    // The place the ticket names is where the job came from, unless it
    // names the problem jobs folder itself.
    if (!activeFile.isEmpty() && !PathNames::isInside(activeFile, folder))
        details.retryJobPath = activeFile;
    details.pathInProblemJobFolder = path;
    details.message = QStringLiteral("The job was moved to the problem jobs folder as the server "
                                     "stopped; the reason was not recorded");
    const QString ticketPath = ticket.getFileName(true);
    const IJT::FileChange change = IJT::changeFile(ticketPath, [&](IJT &stored) {
        ProblemJobDetails present;
        if (stored.getProblemJobDetails(present))
            return false; // recorded meanwhile
        return stored.setProblemJobDetails(details);
    });
    return change == IJT::FileChange::Changed;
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
    if (m_Active)
        return;
    // A thread past its last pass may not have returned from run() yet: it
    // takes no lock on its way out, so the wait is short. A wake that came
    // before the start is kept for the first tick.
    wait();
    m_Active = true;
    start(QThread::InheritPriority);
}

bool RetryTimerThread::continueAfterTick()
{
    // Decided under the lock addRetryJob takes: an id queued before this
    // look keeps the thread; one queued after it starts the thread again.
    QMutexLocker locker(&m_RetryMutex);
    if (!m_RetryIds.isEmpty())
        return true;
    m_Active = false;
    return false;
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
// Guards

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

// The claim of one job id for a retry: waits while another retry of the
// same job runs, and hands the id on when it ends.
class ProblemJobManager::RetrySlot
{
public:
    // With m_Mutex held by `locker`.
    RetrySlot(ProblemJobManager *manager, const QString &jobId, QMutexLocker<QMutex> &locker)
        : m_pManager(manager)
        , m_JobId(jobId)
    {
        while (m_pManager->m_Retrying.contains(m_JobId))
            m_pManager->m_RetryDone.wait(locker.mutex());
        m_pManager->m_Retrying.insert(m_JobId);
    }
    ~RetrySlot()
    {
        QMutexLocker locker(&m_pManager->m_Mutex);
        m_pManager->m_Retrying.remove(m_JobId);
        m_pManager->m_RetryDone.wakeAll();
    }
    RetrySlot(const RetrySlot &) = delete;
    RetrySlot &operator=(const RetrySlot &) = delete;

private:
    ProblemJobManager *const m_pManager;
    const QString m_JobId;
};

void ProblemJobManager::storeRecord(const ProblemJobDetails &details)
{
    m_Details.insert(details.jobId, details);
    ++m_ChangeCount;
    if (m_ListingsInFlight > 0)
        m_Changed.insert(details.jobId, m_ChangeCount);
}

void ProblemJobManager::dropRecord(const QString &jobId)
{
    m_Details.remove(jobId);
    ++m_ChangeCount;
    if (m_ListingsInFlight > 0)
        m_Changed.insert(jobId, m_ChangeCount);
}

bool ProblemJobManager::changedSince(const QString &jobId, quint64 stamp) const
{
    return m_Changed.value(jobId, 0) > stamp;
}

// ---------------------------------------------------------------------------
// Life cycle

ProblemJobManager *ProblemJobManager::instance()
{
    return s_Slot.instance();
}

void ProblemJobManager::finalize()
{
    // The gate closes first: calls inside (a retry that reports its move
    // back through forgottenPath, say) end, later ones are refused; then
    // the threads stop and the manager goes.
    s_Slot.finalize([](ProblemJobManager *manager) { manager->stopThreads(); });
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
    stopThreads();
}

void ProblemJobManager::forgottenPath(const QString &path)
{
    LifeGate::Use use(s_Slot.gate());
    if (!use)
        return;
    if (ProblemJobManager *manager = s_Slot.existing())
        manager->jobWasRemoved(path);
}

void ProblemJobManager::setProblemJobFolderPath(const QString &path)
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return;
    PJMutexLocker guard(this);
    m_ProblemJobFolder = path;
}

QString ProblemJobManager::problemJobFolderPath() const
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return QString();
    QMutexLocker locker(&m_Mutex);
    return m_ProblemJobFolder;
}

void ProblemJobManager::setFlowManager(IFlowManager *flowManager)
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return;
    QMutexLocker locker(&m_Mutex);
    m_pFlowManager = flowManager;
}

IFlowManager *ProblemJobManager::flowManager() const
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return nullptr;
    QMutexLocker locker(&m_Mutex);
    return m_pFlowManager;
}

void ProblemJobManager::setScanInterval(int milliseconds)
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return;
    QMutexLocker locker(&m_Mutex);
    m_ScanInterval = milliseconds;
}

void ProblemJobManager::startScanning()
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return;
    {
        QMutexLocker locker(&m_Mutex);
        if (m_pScanThread || m_pRetryThread)
            return;
    }
    QString error;
    QStringList asked;
    listing(ListAll, QString(), error, &asked);
    if (!error.isEmpty())
        log_assert(error, kListingContext);
    {
        // Made and started under the mutex, so a stopScanning on another
        // thread finds either no threads or started ones. A timer thread
        // keeps a wake that comes before its loop runs, so nothing needs to
        // wait for them.
        PJMutexLocker guard(this);
        if (m_pScanThread || m_pRetryThread)
            return;
        m_pScanThread = new PJTimerThread(this, m_ScanInterval);
        m_pRetryThread = new RetryTimerThread(this);
        m_pScanThread->start(QThread::InheritPriority);
        // The retry thread starts with the first job queued for a retry:
        // those asked before the server stopped come first. Its retry set's
        // mutex and its wake's are leaves.
        for (const QString &jobId : std::as_const(asked)) {
            auto it = m_Details.find(jobId);
            if (it != m_Details.end())
                it->retryState = 1;
            m_pRetryThread->addRetryJob(jobId);
        }
        if (!asked.isEmpty())
            m_pRetryThread->wakeUp();
    }
    for (const QString &jobId : std::as_const(asked)) {
        Logging::instance()->log(SevInfo,
                                 QStringLiteral("The retry of job '%1' asked before the server "
                                                "stopped is carried out now"),
                                 jobId, false);
    }
}

void ProblemJobManager::stopScanning()
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return;
    stopThreads();
}

void ProblemJobManager::stopThreads()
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
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return nullptr;
    QMutexLocker locker(&m_Mutex);
    return m_pRetryThread;
}

PJTimerThread *ProblemJobManager::scanThread() const
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return nullptr;
    QMutexLocker locker(&m_Mutex);
    return m_pScanThread;
}

QString ProblemJobManager::dashboardId(const QString &jobId)
{
    return kJobIdPrefix + jobId;
}

QList<ProblemJobDetails> ProblemJobManager::getDisplayData() const
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return {};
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
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return QString();
    QString error;
    const QString result = listing(kind, prefix, error);
    if (!error.isEmpty())
        log_assert(error, kListingContext);
    return result;
}

QString ProblemJobManager::listing(ListActionType kind, const QString &prefix, QString &error,
                                   QStringList *retriesAsked)
{
    QString folder;
    quint64 stamp = 0;
    {
        QMutexLocker locker(&m_Mutex);
        folder = m_ProblemJobFolder;
        stamp = m_ChangeCount;
        if (kind != FindPrefix)
            ++m_ListingsInFlight;
    }
    // The folder is listed, and the tickets read, without the mutex. A
    // record stored or dropped meanwhile (a job that arrived, a retry that
    // moved one out) is newer than the listing and stays as it is.
    QList<FolderEntry> entries;
    const bool listed = listJobEntries(folder, kind == FindPrefix ? prefix : QString(), entries,
                                       error);
    if (kind == FindPrefix) {
        if (listed && !entries.isEmpty() && entries.last().jobId == prefix)
            return entries.last().path;
        return QString();
    }

    const QString now = Clock::now().toString(kTimeFormat);
    QList<ProblemJobDetails> records;
    if (listed && kind == ListAll) {
        FileManager *fileManager = FileManager::instance();
        for (const FolderEntry &entry : std::as_const(entries)) {
            ProblemJobDetails details;
            bool found = false;
            std::unique_ptr<IJT> ticket(fileManager->getFileIJTByPrefix(entry.jobId));
            if (ticket) {
                details.retryState = 0;
                found = ticket->getProblemJobDetails(details);
                if (!found && repairRecord(entry.jobId, entry.path, folder, now, *ticket, details)) {
                    found = true;
                    Logging::instance()->log(SevWarning,
                                             QStringLiteral("Job '%1' was found in the problem jobs "
                                                            "folder without its problem record; "
                                                            "the record was made from its ticket"),
                                             entry.path, false);
                }
                if (found && retriesAsked && details.retryState == 1)
                    retriesAsked->append(entry.jobId);
            }
            if (found) {
                details.jobId = entry.jobId;
                details.retryState = 0;
            } else {
                details = recordWithoutDetails(entry.jobId, entry.path,
                                               QStringLiteral("Job ticket is missing. Job can't "
                                                              "be retried"),
                                               now);
            }
            records.append(details);
        }
    }

    PJMutexLocker guard(this);
    if (listed && kind == ListAll) {
        for (const ProblemJobDetails &details : std::as_const(records)) {
            if (!changedSince(details.jobId, stamp))
                storeRecord(details);
        }
    } else if (listed && kind == ScanAdded) {
        QSet<QString> unseen;
        for (auto it = m_Details.cbegin(); it != m_Details.cend(); ++it) {
            if (!changedSince(it.key(), stamp))
                unseen.insert(it.key());
        }
        for (const FolderEntry &entry : std::as_const(entries)) {
            if (m_Details.contains(entry.jobId)) {
                unseen.remove(entry.jobId);
            } else if (!changedSince(entry.jobId, stamp)) {
                storeRecord(recordWithoutDetails(entry.jobId, entry.path,
                                                 QStringLiteral("Failed to find information about "
                                                                "job; job can't be retried"),
                                                 now));
            }
        }
        for (const QString &jobId : std::as_const(unseen))
            dropRecord(jobId);
    }
    if (--m_ListingsInFlight == 0)
        m_Changed.clear();
    return QString();
}

// ---------------------------------------------------------------------------
// Arrival and removal

ProblemJobDetails ProblemJobManager::detailsOf(const ProblemJobInfo *info, ILogInterface *log,
                                              const Flow *flow, const QString &problemPath)
{
    ProblemJobDetails details;
    if (!info) {
        log_assert(QStringLiteral("Missing problem job info"), place("addProblemJob"));
        return details;
    }
    details.attachProblemJobInfo(info);
    if (details.jobId.isEmpty()) {
        if (log) {
            log->log(SevWarning, QStringLiteral("Problem job '%1' does not contain prefix"),
                     info->sourceFilePath, false);
        }
        return details;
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
    return details;
}

namespace {

// Writes the record (a new one: no retry asked) and the "Failed" history
// entry into the ticket, and saves it.
bool writeRecord(const ProblemJobDetails &details, const Flow *flow, IJT *ticket)
{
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
    return ticket->save();
}

} // namespace

bool ProblemJobManager::recordProblemJob(const ProblemJobInfo *info, ILogInterface *log,
                                         const Flow *flow, IJT *ticket, const QString &problemPath)
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use || !ticket)
        return false;
    const ProblemJobDetails details = detailsOf(info, log, flow, problemPath);
    if (details.jobId.isEmpty())
        return false;
    if (writeRecord(details, flow, ticket))
        return true;
    log_assert(QStringLiteral("Can't save job ticket of problem job: ") + problemPath,
               place("recordProblemJob"));
    return false;
}

void ProblemJobManager::addProblemJob(const ProblemJobInfo *info, ILogInterface *log,
                                      const Flow *flow, IJT *ticket, const QString &problemPath,
                                      bool ticketRecorded)
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return;
    const ProblemJobDetails details = detailsOf(info, log, flow, problemPath);
    if (details.jobId.isEmpty())
        return;

    // The ticket belongs to the caller: it is written before the map is
    // locked, and the flow is read without the manager's mutex.
    bool ticketSaved = true;
    if (ticket && !ticketRecorded)
        ticketSaved = writeRecord(details, flow, ticket);

    bool known = false;
    {
        QMutexLocker locker(&m_Mutex);
        known = m_Details.contains(details.jobId);
    }
    QString removedOld;
    QString listError;
    if (known) {
        // The new file is blocked while it is being registered, so the
        // search finds only an older file of the job.
        const QString old = listing(FindPrefix, details.jobId, listError);
        if (!old.isEmpty() && !PathNames::samePath(old, problemPath)) {
            removedOld = old;
            FileHandler::remove(old, false);
        }
    }
    {
        PJMutexLocker guard(this);
        storeRecord(details);
    }
    if (!listError.isEmpty())
        log_assert(listError, kListingContext);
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
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use || path.isEmpty())
        return;
    const QString jobId = FileManager::getPrefix(PathNames::fileName(path));
    if (jobId.isEmpty())
        return;
    {
        QMutexLocker locker(&m_Mutex);
        if (!m_Details.contains(jobId))
            return;
    }
    // The ticket is read and the paths compared without the mutex.
    bool isActiveFile = false;
    {
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
        isActiveFile = ticket && PathNames::samePath(path, ticket->getActiveFileName());
    }
    if (!isActiveFile)
        return;
    QString copy;
    {
        PJMutexLocker guard(this);
        auto it = m_Details.find(jobId);
        if (it == m_Details.end())
            return;
        copy = it->pathInProblemJobFolder;
        dropRecord(jobId);
    }
    // A blocked path is a job being moved in right now (it replaced the
    // copy): it must stay.
    if (copy.isEmpty() || !QFileInfo::exists(copy) || FileManager::instance()->shouldSkip(copy))
        return;
    FileHandler::remove(copy, false);
    log_assert(QStringLiteral("Removing file ") + copy
                   + QStringLiteral(" from problem jobs folder with the duplicate prefix"),
               place("jobWasRemoved"));
}

// ---------------------------------------------------------------------------
// Retry

bool ProblemJobManager::queueJobForRetry(const QString &id)
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return false;
    if (id.isEmpty()) {
        log_assert(QStringLiteral("Failed to retry job. Job id is empty"), place("queueJobForRetry"));
        return false;
    }
    // Answered only for a job that can go back now, and once the request
    // is on the disk: a kill that follows leaves it to the next start.
    RetryPlan plan;
    LogMessage failure;
    if (!planRetry(id, plan, failure)) {
        Logging::instance()->log(failure, false);
        return false;
    }
    if (!recordRetryAsked(plan.jobId, true)) {
        Logging::instance()->log(retryMessage(SevWarning,
                                              QStringLiteral("Error while retrying job '%1': the "
                                                             "retry could not be recorded in the "
                                                             "job ticket"),
                                              plan.currentPath),
                                 false);
        return false;
    }
    bool queued = false;
    {
        PJMutexLocker guard(this);
        if (id.startsWith(kJobIdPrefix)) {
            auto it = m_Details.find(plan.jobId);
            if (it != m_Details.end())
                it->retryState = 1;
        }
        // The thread is deleted only by stopThreads, which takes the mutex;
        // its retry set's mutex is a leaf.
        if (m_pRetryThread) {
            m_pRetryThread->addRetryJob(id);
            queued = true;
        }
    }
    // Recorded all the same: the next startScanning carries it out.
    if (!queued)
        log_assert(QStringLiteral("Retry thread is not ready"), place("queueJobForRetry"));
    return true;
}

void ProblemJobManager::retryJob(const QString &id)
{
    ProblemManagerUse<ProblemJobManager> use(s_Slot, this);
    if (!use)
        return;
    if (id.isEmpty()) {
        log_assert(QStringLiteral("Failed to retry job. Job id is empty"), place("retryJob"));
        return;
    }
    const LogMessage outcome = retryOne(id);
    Logging::instance()->log(outcome, false);
}

QString ProblemJobManager::retryJobId(const QString &id, LogMessage *refusal)
{
    if (id.isEmpty()) {
        *refusal = retryMessage(SevWarning, QStringLiteral("Failed to retry job. Job id is empty"),
                                QString());
        return QString();
    }
    QString jobId;
    if (!QDir::isRelativePath(id))
        jobId = FileManager::getPrefix(QFileInfo(id).fileName());
    else
        jobId = id.startsWith(kJobIdPrefix) ? QString(id).remove(kJobIdPrefix) : id;
    if (jobId.isEmpty()) {
        *refusal = retryMessage(SevWarning,
                                QStringLiteral("Error while retrying job with ID '%1': job prefix "
                                               "is empty"),
                                id);
        return QString();
    }
    // Only a real job id may name a ticket file.
    if (!FileManager::isJobId(jobId)) {
        *refusal = retryMessage(SevWarning,
                                QStringLiteral("Error while retrying job with ID '%1': failed to "
                                               "find job"),
                                id);
        return QString();
    }
    return jobId;
}

bool ProblemJobManager::planRetry(const QString &id, RetryPlan &plan, LogMessage &failure)
{
    const bool byPath = !QDir::isRelativePath(id);
    const QString jobId = retryJobId(id, &failure);
    if (jobId.isEmpty())
        return false;

    // What the plan needs is copied under the mutex; everything else (the
    // ticket, the flow, the file system) is read without it.
    ProblemJobDetails details;
    bool inMap = false;
    QString problemFolder;
    IFlowManager *flows = nullptr;
    {
        QMutexLocker locker(&m_Mutex);
        auto it = m_Details.constFind(jobId);
        if (it != m_Details.constEnd()) {
            details = *it;
            inMap = true;
        }
        problemFolder = m_ProblemJobFolder;
        flows = m_pFlowManager;
    }

    // Ends the plan with a warning; the record, when there was one, is
    // marked as failed.
    auto fail = [&](const QString &operation, const QString &argument) {
        if (inMap) {
            PJMutexLocker guard(this);
            auto it = m_Details.find(jobId);
            if (it != m_Details.end())
                it->retryState = 2;
        }
        failure = retryMessage(SevWarning, operation, argument);
        return false;
    };

    QString currentPath;
    if (byPath) {
        const QFileInfo info(id);
        if (info.exists())
            currentPath = info.absoluteFilePath();
    }
    bool found = inMap;
    std::unique_ptr<IJT> ticket;
    if (!inMap) {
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
    if (currentPath.isEmpty())
        return fail(QStringLiteral("Error while retrying job with ID '%1': failed to find job"), id);
    if (!QFileInfo::exists(currentPath))
        return fail(QStringLiteral("Error while retrying job '%1': failed to find job"),
                    currentPath);
    if (!PathNames::isInside(currentPath, problemFolder))
        return fail(QStringLiteral("Error while retrying job '%1': the job is not in the problem "
                                   "jobs folder"),
                    currentPath);
    // A record that names the problem jobs folder as the way back names
    // none.
    if (!target.isEmpty() && PathNames::isInside(target, problemFolder))
        target.clear();

    if (target.isEmpty()) {
        if (!ticket)
            ticket.reset(FileManager::instance()->getFileIJTByPrefix(jobId));
        if (!ticket)
            return fail(QStringLiteral("Error while retrying job '%1': failed to find job ticket "
                                       "for the job"),
                        currentPath);
        const QList<IJTAction> actions = ticket->getActionList();
        for (auto a = actions.crbegin(); a != actions.crend(); ++a) {
            if (a->getProperty(XMLKey::TYPE) == kArrivalAction
                && a->getProperty(XMLKey::INFO) != XMLValues::PROBLEMFILESFOLDER) {
                target = a->getProperty(XMLKey::SOURCEFILENAME);
                break;
            }
        }
        if (PathNames::isInside(target, problemFolder))
            target.clear();
    }
    ticket.reset();

    if (found && (target.isEmpty() || !QFileInfo(QFileInfo(target).absolutePath()).isDir())
        && flows) {
        // The element the job came from may have a new folder.
        if (Flow *flow = flows->getFlowById(details.flowId)) {
            const FlowObject object = flow->getFlowObject(details.retryFolderId);
            const QString folder = object.isNull() ? QString() : object.getFolderPath(false);
            if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
                const QString name = QFileInfo(target.isEmpty() ? currentPath : target).fileName();
                target = QDir(folder).absoluteFilePath(name);
            }
        }
    }
    if (target.isEmpty() || PathNames::isInside(target, problemFolder))
        return fail(QStringLiteral("Error while retrying job '%1': failed to find the original "
                                   "folder for the job"),
                    currentPath);
    const QString targetFolder = QFileInfo(target).absolutePath();
    if (!QFileInfo(targetFolder).isDir())
        return fail(QStringLiteral("Error while retrying job '%12': original folder '%11' for the "
                                   "job does not exist"),
                    conv(targetFolder) + QLatin1Char(',') + conv(currentPath));
    plan.jobId = jobId;
    plan.currentPath = currentPath;
    plan.target = target;
    return true;
}

LogMessage ProblemJobManager::retryOne(const QString &id)
{
    LogMessage refusal;
    const QString jobId = retryJobId(id, &refusal);
    if (jobId.isEmpty())
        return refusal;
    std::unique_ptr<RetrySlot> slot;
    {
        QMutexLocker locker(&m_Mutex);
        slot = std::make_unique<RetrySlot>(this, jobId, locker);
    }
    RetryPlan plan;
    LogMessage failure;
    // A retry that fails leaves the request on the ticket: a start tries
    // it again (and a request that came meanwhile is never dropped by this
    // one's end). A new stay in the folder starts without one.
    if (!planRetry(id, plan, failure))
        return failure;
    const QString &currentPath = plan.currentPath;
    const QString &target = plan.target;
    const QFileInfo targetInfo(target);
    const QString targetFolder = targetInfo.absolutePath();
    auto fail = [&](const QString &operation, const QString &argument) {
        PJMutexLocker guard(this);
        auto it = m_Details.find(jobId);
        if (it != m_Details.end())
            it->retryState = 2;
        return retryMessage(SevWarning, operation, argument);
    };

    FileManager *fileManager = FileManager::instance();
    // An item already at the target is the job's own older copy; a failed
    // move leaves it in place.
    const bool targetExisted = itemExists(target);
    fileManager->block(target);
    LogMessage outcome;
    if (FileHandler::rename(currentPath, target, true, nullptr)) {
        // The record goes before the block ends: from then on the watch
        // folder may hand the job on, and it may fail again.
        {
            PJMutexLocker guard(this);
            dropRecord(jobId);
        }
        fileManager->unblock(target);
        outcome = retryMessage(SevInfo,
                               QStringLiteral("Job '%1' was successfully moved to its original "
                                              "folder '%3' for retry"),
                               currentPath);
    } else {
        outcome = fail(QStringLiteral("Error while retrying job '%1': failed to move the job to "
                                      "its original folder '%3' (the job may be locked by another "
                                      "process)"),
                       currentPath);
        // What lies at the target stays when it is an older copy or the job
        // is no longer here.
        if (targetExisted || !itemExists(currentPath))
            fileManager->unblock(target);
        else
            fileManager->removeBlocked(target);
    }
    outcome.file = QFileInfo(currentPath).fileName();
    outcome.outfile = targetInfo.fileName();
    outcome.outfolder = targetFolder;
    return outcome;
}

} // namespace DVCore
