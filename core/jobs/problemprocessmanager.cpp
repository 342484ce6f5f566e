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
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/watchfolder.h"
#include <QMutex>
#include <QReadWriteLock>
#include <memory>

namespace DVCore {

std::atomic<ProblemProcessManager *> ProblemProcessManager::m_pInstance{nullptr};

namespace {

const QString kProcessPrefix = QStringLiteral("Process_");
const QString kTransferPrefix = QStringLiteral("Transfer_");
const QString kAlertContext = QStringLiteral("Alert");

std::atomic<qint64> s_minuteLength{60000};

QMutex s_instanceMutex; // serialises the creation and deletion of the singleton
// Held for reading while a watch folder's call is handed to the manager and
// for writing while finalize() deletes it.
QReadWriteLock s_lifeLock;

// What the watch folders hold: forwards to the live manager, so a watcher
// that still holds it after finalize() reaches nothing.
class RegistryLink : public IProblemObjectRegistry
{
public:
    explicit RegistryLink(ProblemProcessManager *manager) : m_pManager(manager) {}

    bool isProblemObject(const QString &flowId, const QString &elementId) override
    {
        QReadLocker life(&s_lifeLock);
        return m_pManager && m_pManager->isProblemObject(flowId, elementId);
    }
    void resetProblemObject(const QString &flowId, const QString &elementId) override
    {
        QReadLocker life(&s_lifeLock);
        if (m_pManager)
            m_pManager->resetProblemObject(flowId, elementId);
    }
    void addProblemObject(Flow *flow, const QString &elementId, const QString &module,
                          const QString &job, const QString &text,
                          const LogMessage *message) override
    {
        QReadLocker life(&s_lifeLock);
        if (m_pManager)
            m_pManager->addProblemObject(flow, elementId, module, job, text, message);
    }
    // With s_lifeLock held for writing.
    void detach() { m_pManager = nullptr; }

private:
    ProblemProcessManager *m_pManager; // guarded by s_lifeLock
};

std::shared_ptr<RegistryLink> s_link; // guarded by s_instanceMutex

QString alertLine(const QString &line)
{
    return LocalizeManager::instance()->getLocalizedAdminAlert(line, kAlertContext);
}

// The age of a record in whole seconds, in milliseconds.
qint64 ageOf(const QDateTime &time, const QDateTime &now)
{
    return time.secsTo(now) * 1000;
}

} // namespace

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
    if (type == XMLValues::MAILSEND)
        return MailSendKind;
    return ExternalProcessKind;
}

QString ProblemProcessInfo::dashboardId() const
{
    const bool transfer = kind == FtpSendKind || kind == MailSendKind;
    return (transfer ? kTransferPrefix : kProcessPrefix) + flowId + QLatin1Char('_') + elementId;
}

CommonRetryThread::CommonRetryThread()
    : TimerThread(0)
{
}

CommonRetryThread::CommonRetryThread(std::function<void()> retry)
    : TimerThread(0)
    , m_Retry(std::move(retry))
{
}

void CommonRetryThread::onTimer()
{
    if (m_Retry)
        m_Retry();
}

void CommonRetryThread::setMinuteLength(qint64 milliseconds)
{
    s_minuteLength.store(milliseconds);
}

qint64 CommonRetryThread::minuteLength()
{
    return s_minuteLength.load();
}

void CommonRetryThread::setup(int minutes)
{
    if (minutes < 1) {
        if (isRunning())
            stop();
        return;
    }
    const qint64 minute = minuteLength();
    setInterval(static_cast<unsigned long>(minutes * minute / 12));
    setRetryInterval(minutes * minute);
    if (!isRunning())
        start(QThread::InheritPriority);
}

RetryFoldersThread::RetryFoldersThread(ProblemProcessManager *manager)
    : CommonRetryThread([manager] { manager->retryFolders(); })
{
}

RetryExtProcessesThread::RetryExtProcessesThread(ProblemProcessManager *manager)
    : CommonRetryThread([manager] { manager->retryProcesses(); })
{
}

RetryFTPSendThread::RetryFTPSendThread(ProblemProcessManager *manager)
    : CommonRetryThread([manager] { manager->retryFtpSendTransfer(); })
{
}

RetryMailSendThread::RetryMailSendThread(ProblemProcessManager *manager)
    : CommonRetryThread([manager] { manager->retryMailSendTransfer(); })
{
}

// ---------------------------------------------------------------------------
// Life cycle

ProblemProcessManager *ProblemProcessManager::instance()
{
    ProblemProcessManager *manager = m_pInstance.load();
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    manager = m_pInstance.load();
    if (!manager) {
        manager = new ProblemProcessManager;
        m_pInstance.store(manager);
        s_link = std::make_shared<RegistryLink>(manager);
        BasicWatchFolder::setProblemObjectRegistry(s_link);
    }
    return manager;
}

void ProblemProcessManager::finalize()
{
    QMutexLocker locker(&s_instanceMutex);
    ProblemProcessManager *manager = m_pInstance.load();
    if (!manager)
        return;
    if (BasicWatchFolder::problemObjectRegistry() == s_link)
        BasicWatchFolder::setProblemObjectRegistry(nullptr);
    {
        QWriteLocker life(&s_lifeLock);
        s_link->detach();
        m_pInstance.store(nullptr);
    }
    s_link.reset();
    delete manager;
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
    const QList<CommonRetryThread *> threads = {m_pFoldersThread, m_pExtProcessesThread,
                                                m_pFtpSendThread, m_pMailSendThread};
    for (CommonRetryThread *thread : threads) {
        thread->stop();
        delete thread;
    }
}

void ProblemProcessManager::setJobQueue(IJTQueue *queue)
{
    m_pQueue.store(queue);
}

IJTQueue *ProblemProcessManager::jobQueue() const
{
    return m_pQueue.load();
}

void ProblemProcessManager::setFlowManager(IFlowManager *flowManager)
{
    m_pFlowManager.store(flowManager);
}

IFlowManager *ProblemProcessManager::flowManager() const
{
    return m_pFlowManager.load();
}

CommonRetryThread *ProblemProcessManager::retryThread(int kind) const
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

// ---------------------------------------------------------------------------
// Records

void ProblemProcessManager::addProblemObject(Flow *flow, const QString &elementId,
                                             const QString &module, const QString &job,
                                             const QString &message, const LogMessage *logMessage)
{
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
        if (!records.contains(elementId))
            records.insert(elementId, record);
    }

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
    QMutexLocker locker(&m_Mutex);
    auto flow = m_Records.constFind(flowId);
    return flow != m_Records.constEnd() && flow->contains(elementId);
}

ProblemProcessManager::ElementMap::iterator
ProblemProcessManager::removeIterator(ElementMap &map, ElementMap::iterator it,
                                      QList<ProblemProcessInfo> &released)
{
    released.append(*it);
    return map.erase(it);
}

void ProblemProcessManager::release(const QList<ProblemProcessInfo> &released)
{
    for (const ProblemProcessInfo &record : released) {
        if (!record.job.isEmpty()) {
            if (WatchFolderManager *watchFolders = WatchFolderManager::existing())
                watchFolders->resetKnownFile(record.job);
        }
        if (IJTQueue *queue = m_pQueue.load()) {
            IFlowManager *flows = m_pFlowManager.load();
            const Flow *flow = flows ? flows->getFlowById(record.flowId) : nullptr;
            queue->releaseRetriedProcessFiles(flow, record.elementId);
        }
    }
}

void ProblemProcessManager::resetProblemObject(const QString &flowId, const QString &elementId)
{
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

void ProblemProcessManager::resetFlow(const QString &flowId)
{
    QMutexLocker locker(&m_Mutex);
    m_Records.remove(flowId);
}

QList<ProblemProcessManager::ElementMap> ProblemProcessManager::getProblemObjects() const
{
    QMutexLocker locker(&m_Mutex);
    return m_Records.values();
}

// ---------------------------------------------------------------------------
// Retries

bool ProblemProcessManager::retryProcess(const QString &id)
{
    QString rest;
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

void ProblemProcessManager::retryKind(int kind)
{
    const qint64 interval = retryThread(kind)->retryInterval();
    const QDateTime now = Clock::now();
    QList<ProblemProcessInfo> released;
    {
        QMutexLocker locker(&m_Mutex);
        for (auto flow = m_Records.begin(); flow != m_Records.end(); ++flow) {
            for (auto it = flow->begin(); it != flow->end();) {
                if (it->kind == kind && ageOf(it->time, now) >= interval)
                    it = removeIterator(*flow, it, released);
                else
                    ++it;
            }
        }
    }
    release(released);
}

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

void ProblemProcessManager::setRetryIntervals(int folders, int processes, int ftpSend,
                                              int mailSend)
{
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
