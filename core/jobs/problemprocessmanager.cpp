/*
 * Remembers the flow elements that failed, so that watch folders can ask about them, and forgets a
 * record once its waiting time is over or a retry is asked for, which frees its job for another
 * try. A failure comes in through RegistryLink to addProblemObject(), which stores the record by
 * flow id and element id and calls demand() on the retry thread of its kind. That thread's ticks
 * run retryKind(), which takes the due records out under m_Mutex and passes them to release()
 * after unlocking. Locks nest as m_SetupMutex, then a thread's m_DemandMutex, then m_Mutex. Code
 * outside this class is called without m_Mutex.
 */
#include "core/jobs/problemprocessmanager.h"
#include "core/environment/alertmanager.h"
#include "core/environment/clock.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/iflowmanager.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemmanageruse_p.h"
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/watchfolder.h"
#include "core/transfer/watchhooks.h"
#include <QMutex>
#include <memory>

namespace DVCore {

namespace {

const QString kProcessPrefix = QStringLiteral("Process_");
const QString kTransferPrefix = QStringLiteral("Transfer_");
const QString kAlertContext = QStringLiteral("Alert");

// Milliseconds that count as one minute. Only setup() reads it, so a change reaches a retry thread
// at its next setup().
std::atomic<qint64> s_minuteLength{60000};
std::atomic<int> s_endPauseMs{0}; // see CommonRetryThread::setEndPause

// Translates the template while %1 is still in it; callers fill in the value afterwards, so names
// and messages are never looked up as translations.
QString alertLine(const QString &line)
{
    return LocalizeManager::instance()->getLocalizedAdminAlert(line, kAlertContext);
}

// The age of a record in whole seconds, in milliseconds.
qint64 ageOf(const QDateTime &time, const QDateTime &now)
{
    // Fractions of a second are dropped: a record 59.9 s old counts as 59000 ms and is not yet due
    // for a 60000 ms interval. If the clock is set back the age turns negative and the record
    // simply waits longer.
    return time.secsTo(now) * 1000;
}

} // namespace

// What the watch folders hold: forwards to the manager it was made for
// while that manager lives, so a watcher that still holds it after
// finalize() reaches nothing (not even a manager made later).
class ProblemProcessManager::RegistryLink : public IProblemObjectRegistry
{
public:
    explicit RegistryLink(ProblemProcessManager *manager) : m_pManager(manager) {}

    bool isProblemObject(const QString &flowId, const QString &elementId) override
    {
        // The use comes first, then the flag, then the pointer. The use keeps finalize() from
        // deleting the manager during the call, and the flag stops a link left from an earlier
        // manager when the gate is open again for a new one. After a finalize() the answer is
        // false.
        LifeGate::Use use(s_Slot.gate());
        return use && !m_Detached.load() && m_pManager->isProblemObject(flowId, elementId);
    }
    void resetProblemObject(const QString &flowId, const QString &elementId) override
    {
        LifeGate::Use use(s_Slot.gate());
        if (use && !m_Detached.load())
            m_pManager->resetProblemObject(flowId, elementId);
    }
    void addProblemObject(Flow *flow, const QString &elementId, const QString &module,
                          const QString &job, const QString &text,
                          const LogMessage *message) override
    {
        LifeGate::Use use(s_Slot.gate());
        if (use && !m_Detached.load())
            m_pManager->addProblemObject(flow, elementId, module, job, text, message);
    }
    // Called by finalize() once the gate is closed and no use is held: a
    // use taken from then on finds the link detached.
    void detach() { m_Detached.store(true); }

private:
    ProblemProcessManager *const m_pManager;
    std::atomic<bool> m_Detached{false};
};

// The link to the watch folders is made with each manager, under the
// slot's making lock, and cut in finalize() under the same lock.
SingletonSlot<ProblemProcessManager> ProblemProcessManager::s_Slot([] {
    auto *manager = new ProblemProcessManager;
    // Watch folders may keep their own share of the link beyond the manager's life, which is why
    // the link is a separate shared object and not the manager itself.
    s_Link = std::make_shared<RegistryLink>(manager);
    BasicWatchFolder::setProblemObjectRegistry(s_Link);
    return manager;
});
std::shared_ptr<ProblemProcessManager::RegistryLink> ProblemProcessManager::s_Link;

// ---------------------------------------------------------------------------
// Records and threads

int ProblemProcessInfo::kindForType(const QString &type)
{
    static const QStringList folders = {XMLValues::FOLDER,           XMLValues::CHECKPOINT,
                                        XMLValues::SUBMITPOINT,      XMLValues::RECYCLEBIN,
                                        XMLValues::ARCHIVEHIERARCHY, XMLValues::SUBMITHIERARCHY,
                                        XMLValues::JOBASSEMBLER,     XMLValues::JOBDISMANTLER};
    if (folders.contains(type))
        return FolderKind;
    if (type == XMLValues::FTPSEND)
        return FtpSendKind;
    // The checkpoint via mail sends a mail for each job: a failed send waits
    // for the mail server as a mail send does.
    if (type == XMLValues::MAILSEND || type == XMLValues::CHECKPOINTVIAMAIL)
        return MailSendKind;
    // This is also where an element ends up when addProblemObject() can't find its flow object and
    // passes an empty type, so such a failure raises the external process alert as well.
    return ExternalProcessKind;
}

// Flow "F1" with element "E2" gives "Transfer_F1_E2" for an FTP or mail send and "Process_F1_E2"
// for the other kinds. retryProcess() takes these ids back, so the two must change together.
QString ProblemProcessInfo::dashboardId() const
{
    const bool transfer = kind == FtpSendKind || kind == MailSendKind;
    return (transfer ? kTransferPrefix : kProcessPrefix) + flowId + QLatin1Char('_') + elementId;
}

// Without callbacks a tick does nothing and continueAfterTick() ends the thread after it.
CommonRetryThread::CommonRetryThread()
    : TimerThread(0)
{
}

// hasWork is called with m_DemandMutex held and may take the manager's m_Mutex. So demand() must
// not be called by code that already holds m_Mutex, or the two locks would be taken in opposite
// orders.
CommonRetryThread::CommonRetryThread(std::function<void()> retry, std::function<bool()> hasWork)
    : TimerThread(0)
    , m_Retry(std::move(retry))
    , m_HasWork(std::move(hasWork))
{
}

void CommonRetryThread::onTimer()
{
    if (m_Retry)
        m_Retry();
}

bool CommonRetryThread::continueAfterTick()
{
    // Decided under the lock demand() takes: a record made before this
    // look at the records keeps the thread; one made after it finds the
    // thread inactive and starts it again.
    {
        QMutexLocker locker(&m_DemandMutex);
        if (m_Enabled && m_HasWork && m_HasWork())
            return true;
        // Cleared under the same lock as the look at the records; from here on the thread must not
        // take m_DemandMutex again, because launch() waits for its end while holding it.
        m_Active = false;
    }
    // A pause stretches the time between "inactive" and the real end of the thread; a launch() in
    // that time waits it out.
    if (const int pause = s_endPauseMs.load())
        QThread::msleep(static_cast<unsigned long>(pause));
    return false;
}

void CommonRetryThread::setEndPause(int milliseconds)
{
    s_endPauseMs.store(milliseconds);
}

// Called with m_DemandMutex held, by demand() and setup(), so two callers can't both start the
// thread.
void CommonRetryThread::launch()
{
    // A thread past its last look may not have returned from run() yet: it
    // takes no lock on its way out, so the wait is short.
    wait();
    m_Active = true;
    start(QThread::InheritPriority);
}

// While the thread is switched off this does nothing; the record stays, and a later setup() that
// switches it on finds it through hasWork.
void CommonRetryThread::demand()
{
    QMutexLocker locker(&m_DemandMutex);
    if (m_Enabled && !m_Active)
        launch();
}

void CommonRetryThread::shutDown()
{
    {
        QMutexLocker locker(&m_DemandMutex);
        // Cleared before the stop, so that a demand() arriving meanwhile can't start the thread
        // again and the last look can't decide to go on.
        m_Enabled = false;
    }
    // Not under the lock: the thread's last look takes it.
    stop();
    QMutexLocker locker(&m_DemandMutex);
    // If stop() ended the thread without its last look, m_Active would still be true and keep a
    // later setup() or demand() from launching it.
    m_Active = false;
}

void CommonRetryThread::setMinuteLength(qint64 milliseconds)
{
    s_minuteLength.store(milliseconds);
}

qint64 CommonRetryThread::minuteLength()
{
    return s_minuteLength.load();
}

// A value below 1 switches automatic retries of this kind off; its records then stay until they
// are reset or retried by hand.
void CommonRetryThread::setup(int minutes)
{
    if (minutes < 1) {
        shutDown();
        return;
    }
    const qint64 minute = minuteLength();
    // The thread looks twelve times per waiting time. For 5 minutes of 60000 ms it ticks every
    // 25000 ms and releases records at least 300000 ms old, so a record goes roughly one tick
    // after it is due at the latest.
    setInterval(static_cast<unsigned long>(minutes * minute / 12));
    setRetryInterval(minutes * minute);
    QMutexLocker locker(&m_DemandMutex);
    m_Enabled = true;
    // Starts the thread for records collected while it was off. One that is already active is left
    // running with the intervals set above.
    if (!m_Active && m_HasWork && m_HasWork())
        launch();
}

// The callbacks of this class and the three after it hold a plain manager pointer. It stays valid
// because the manager owns the threads and stops and deletes them in its destructor, before its
// own members go.
RetryFoldersThread::RetryFoldersThread(ProblemProcessManager *manager)
    : CommonRetryThread([manager] { manager->retryFolders(); },
                        [manager] { return manager->hasRecords(ProblemProcessInfo::FolderKind); })
{
}

RetryExtProcessesThread::RetryExtProcessesThread(ProblemProcessManager *manager)
    : CommonRetryThread([manager] { manager->retryProcesses(); },
                        [manager] { return manager->hasRecords(ProblemProcessInfo::ExternalProcessKind); })
{
}

RetryFTPSendThread::RetryFTPSendThread(ProblemProcessManager *manager)
    : CommonRetryThread([manager] { manager->retryFtpSendTransfer(); },
                        [manager] { return manager->hasRecords(ProblemProcessInfo::FtpSendKind); })
{
}

RetryMailSendThread::RetryMailSendThread(ProblemProcessManager *manager)
    : CommonRetryThread([manager] { manager->retryMailSendTransfer(); },
                        [manager] { return manager->hasRecords(ProblemProcessInfo::MailSendKind); })
{
}

// ---------------------------------------------------------------------------
// Life cycle

ProblemProcessManager *ProblemProcessManager::instance()
{
    return s_Slot.instance();
}

void ProblemProcessManager::finalize()
{
    // The gate closes and the calls inside (a watcher's, a retry thread's)
    // end; then the link is cut, the threads stop and the manager goes.
    s_Slot.finalize([](ProblemProcessManager *manager) {
        if (s_Link) {
            // Detached before s_Link lets go, since a watch folder may still hold a share and call
            // through it later.
            s_Link->detach();
            // The registry is cleared only if it is still this link, so another one set in the
            // meantime stays in place.
            if (BasicWatchFolder::problemObjectRegistry() == s_Link)
                BasicWatchFolder::setProblemObjectRegistry(nullptr);
            s_Link.reset();
        }
        // With the gate closed, a tick that starts now is refused its use in retryKind() and
        // changes nothing, so the threads can be stopped without releasing more records.
        manager->stopThreads();
    });
}

ProblemProcessManager::ProblemProcessManager()
    : m_pFoldersThread(new RetryFoldersThread(this))
    , m_pExtProcessesThread(new RetryExtProcessesThread(this))
    , m_pFtpSendThread(new RetryFTPSendThread(this))
    , m_pMailSendThread(new RetryMailSendThread(this))
{
}

ProblemProcessManager::~ProblemProcessManager()
{
    // Also covers a manager deleted without finalize(). The threads must have ended before the
    // deletes below, because destroying a running QThread aborts the program.
    stopThreads();
    delete m_pFoldersThread;
    delete m_pExtProcessesThread;
    delete m_pFtpSendThread;
    delete m_pMailSendThread;
}

void ProblemProcessManager::stopThreads()
{
    QMutexLocker locker(&m_SetupMutex);
    // Relies on the kinds being consecutive from FolderKind to MailSendKind, with a case in
    // threadOf() for each: the result is used without a null check.
    for (int kind = ProblemProcessInfo::FolderKind; kind <= ProblemProcessInfo::MailSendKind; ++kind)
        threadOf(kind)->shutDown();
}

// The queue is not owned. Null is accepted and makes release() skip the queue step; whoever
// deletes the queue has to set null here first.
void ProblemProcessManager::setJobQueue(IJTQueue *queue)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return;
    m_pQueue.store(queue);
}

IJTQueue *ProblemProcessManager::jobQueue() const
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return nullptr;
    return m_pQueue.load();
}

void ProblemProcessManager::setFlowManager(IFlowManager *flowManager)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return;
    m_pFlowManager.store(flowManager);
}

IFlowManager *ProblemProcessManager::flowManager() const
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return nullptr;
    return m_pFlowManager.load();
}

// The use ends on return, so the pointer is good only as long as the manager lives. Null for an
// unknown kind or once finalize() has begun.
CommonRetryThread *ProblemProcessManager::retryThread(int kind) const
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return nullptr;
    return threadOf(kind);
}

CommonRetryThread *ProblemProcessManager::threadOf(int kind) const
{
    switch (kind) {
    case ProblemProcessInfo::FolderKind:
        return m_pFoldersThread;
    case ProblemProcessInfo::ExternalProcessKind:
        return m_pExtProcessesThread;
    case ProblemProcessInfo::FtpSendKind:
        return m_pFtpSendThread;
    case ProblemProcessInfo::MailSendKind:
        return m_pMailSendThread;
    default:
        return nullptr;
    }
}

// Takes no use of the gate, so a retry thread's last look still gets a true answer while
// finalize() is stopping it.
bool ProblemProcessManager::hasRecords(int kind) const
{
    QMutexLocker locker(&m_Mutex);
    for (const ElementMap &records : m_Records) {
        for (const ProblemProcessInfo &record : records) {
            if (record.kind == kind)
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Records

void ProblemProcessManager::addProblemObject(Flow *flow, const QString &elementId,
                                             const QString &module, const QString &job,
                                             const QString &message, const LogMessage *logMessage)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return;
    if (!flow) {
        log_assert(QStringLiteral("Flow is not available"),
                   QStringLiteral("ProblemProcessManager::addProblemObject"));
        return;
    }
    // The flow is read before the records are locked: flow code asks
    // isProblemObject while it holds the flow model's lock.
    const FlowObject object = flow->getFlowObject(elementId);
    ProblemProcessInfo record;
    record.elementId = elementId;
    record.time = Clock::now();
    record.module = module;
    record.job = job;
    record.message = message;
    record.flowId = flow->getId();
    if (logMessage)
        record.logMessage = *logMessage;
    record.kind = ProblemProcessInfo::kindForType(
        object.isNull() ? QString() : object.getFieldAsString(XMLKey::TYPE));

    {
        QMutexLocker locker(&m_Mutex);
        ElementMap &records = m_Records[record.flowId];
        // The first failure wins: a repeat keeps the older time and message, so an element that
        // keeps failing doesn't push its own retry back. The demand and the alert below run for a
        // repeat too.
        if (!records.contains(elementId))
            records.insert(elementId, record);
    }
    // The kind's retry thread runs while its records wait.
    if (CommonRetryThread *thread = threadOf(record.kind))
        thread->demand();

    if (record.kind != ProblemProcessInfo::ExternalProcessKind)
        return;
    AlertManager *alerts = AlertManager::instance();
    if (!alerts->acceptFailedExtProcessMessage())
        return;
    const QString elementName = object.isNull() ? QString() : object.getFieldAsString(XMLKey::NAME);
    QString text = alertLine(QStringLiteral("External process failed\n"));
    text += alertLine(QStringLiteral("Flow: %1\n")).arg(flow->getFlowName());
    text += alertLine(QStringLiteral("Flow element: %1\n")).arg(elementName);
    text += alertLine(QStringLiteral("Module: %1\n")).arg(module);
    text += alertLine(QStringLiteral("Job: %1\n")).arg(job);
    text += alertLine(QStringLiteral("Time: %1\n"))
                .arg(record.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    text += alertLine(QStringLiteral("Message: %1\n")).arg(message);
    alerts->addMessage(text);
}

bool ProblemProcessManager::isProblemObject(const QString &flowId, const QString &elementId)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return false;
    QMutexLocker locker(&m_Mutex);
    // A const lookup, so asking about an unknown flow doesn't add an empty entry for it.
    auto flow = m_Records.constFind(flowId);
    return flow != m_Records.constEnd() && flow->contains(elementId);
}

ProblemProcessManager::ElementMap::iterator
ProblemProcessManager::removeIterator(ElementMap &map, ElementMap::iterator it,
                                      QList<ProblemProcessInfo> &released)
{
    // Copied out first, because the erase destroys the record. The caller holds m_Mutex and goes
    // on from the returned iterator, which is the next element.
    released.append(*it);
    return map.erase(it);
}

// Runs on copies, after the records are gone and m_Mutex is free. Code reached from here may
// therefore ask isProblemObject() again, and it no longer finds the element listed.
void ProblemProcessManager::release(const QList<ProblemProcessInfo> &released)
{
    for (const ProblemProcessInfo &record : released) {
        // A record without a job has no file to reset, but the queue is still told about its
        // element below.
        if (!record.job.isEmpty()) {
            if (WatchFolderManager *watchFolders = WatchFolderManager::existing())
                watchFolders->resetKnownFile(record.job);
        }
        if (IJTQueue *queue = m_pQueue.load()) {
            IFlowManager *flows = m_pFlowManager.load();
            // The flow is null when no flow manager is set; the queue is called all the same, with
            // the element id.
            const Flow *flow = flows ? flows->getFlowById(record.flowId) : nullptr;
            queue->releaseRetriedProcessFiles(flow, record.elementId);
        }
    }
}

// Releases the one element at once, whatever its age and kind. If it has no record, the list stays
// empty and nothing is released.
void ProblemProcessManager::resetProblemObject(const QString &flowId, const QString &elementId)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return;
    QList<ProblemProcessInfo> released;
    {
        QMutexLocker locker(&m_Mutex);
        auto flow = m_Records.find(flowId);
        if (flow != m_Records.end()) {
            auto it = flow->find(elementId);
            if (it != flow->end())
                removeIterator(*flow, it, released);
        }
    }
    release(released);
}

// Unlike the resets and retries, this only forgets the flow's records: release() is not called, so
// neither the watch folders nor the queue hear of it.
void ProblemProcessManager::resetFlow(const QString &flowId)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return;
    QMutexLocker locker(&m_Mutex);
    m_Records.remove(flowId);
}

QList<ProblemProcessManager::ElementMap> ProblemProcessManager::getProblemObjects() const
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return {};
    QMutexLocker locker(&m_Mutex);
    // A copy with one map per flow. A map can be empty, since releasing a flow's last record
    // leaves its entry behind.
    return m_Records.values();
}

// ---------------------------------------------------------------------------
// Retries

bool ProblemProcessManager::retryProcess(const QString &id)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return false;
    QString rest;
    // The prefix is only cut off, not compared with the record's kind: either one finds a record
    // of any kind.
    if (id.startsWith(kProcessPrefix))
        rest = id.mid(kProcessPrefix.size());
    else if (id.startsWith(kTransferPrefix))
        rest = id.mid(kTransferPrefix.size());
    else
        return false;

    QList<ProblemProcessInfo> released;
    {
        QMutexLocker locker(&m_Mutex);
        for (auto flow = m_Records.begin(); flow != m_Records.end(); ++flow) {
            if (!rest.startsWith(flow.key()))
                continue;
            for (auto it = flow->begin(); it != flow->end();) {
                // The id is compared whole rather than split at '_', because ids may contain that
                // character. "A_B_C" matches flow "A" with element "B_C" as well as flow "A_B"
                // with element "C", and both are released if both exist. The test of the flow id
                // above merely skips flows that can't match.
                if (flow.key() + QLatin1Char('_') + it.key() == rest)
                    it = removeIterator(*flow, it, released);
                else
                    ++it;
            }
        }
    }
    release(released);
    return !released.isEmpty();
}

// `kind` must be one that threadOf() knows, as its thread is used without a check.
void ProblemProcessManager::retryKind(int kind)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return;
    const qint64 interval = threadOf(kind)->retryInterval();
    // Taken once, so that all records of a pass are measured against the same moment.
    const QDateTime now = Clock::now();
    QList<ProblemProcessInfo> released;
    {
        QMutexLocker locker(&m_Mutex);
        for (auto flow = m_Records.begin(); flow != m_Records.end(); ++flow) {
            for (auto it = flow->begin(); it != flow->end();) {
                // With a 300000 ms interval, a record made at 12:00:00 stays at 12:04:50 (290000
                // ms) and goes at 12:05:15 (315000 ms).
                if (it->kind == kind && ageOf(it->time, now) >= interval)
                    it = removeIterator(*flow, it, released);
                else
                    ++it;
            }
        }
    }
    release(released);
}

// Like the three methods after it, this is what a retry thread's tick runs; a direct call also
// releases just the records that are due.
void ProblemProcessManager::retryProcesses()
{
    retryKind(ProblemProcessInfo::ExternalProcessKind);
}

void ProblemProcessManager::retryFolders()
{
    retryKind(ProblemProcessInfo::FolderKind);
}

void ProblemProcessManager::retryFtpSendTransfer()
{
    retryKind(ProblemProcessInfo::FtpSendKind);
}

void ProblemProcessManager::retryMailSendTransfer()
{
    retryKind(ProblemProcessInfo::MailSendKind);
}

// Values are minutes, and one below 1 turns that kind off.
void ProblemProcessManager::setRetryIntervals(int folders, int processes, int ftpSend,
                                              int mailSend)
{
    ProblemManagerUse<ProblemProcessManager> use(s_Slot, this);
    if (!use)
        return;
    // Keeps setup() and shutDown() of the same thread from overlapping with another call or with
    // stopThreads(). It is held while a thread is being stopped, so nothing a tick runs may take
    // it.
    QMutexLocker locker(&m_SetupMutex);
    setupTimer(m_pFoldersThread, folders);
    setupTimer(m_pExtProcessesThread, processes);
    setupTimer(m_pFtpSendThread, ftpSend);
    setupTimer(m_pMailSendThread, mailSend);
}

void ProblemProcessManager::setupTimer(CommonRetryThread *thread, int minutes)
{
    if (thread)
        thread->setup(minutes);
}

} // namespace DVCore
