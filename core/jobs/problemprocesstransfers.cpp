#include "core/jobs/problemprocesstransfers.h"
#include "core/environment/clock.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/iftpmailmanager.h"
#include "core/jobs/problemmanageruse_p.h"
#include "core/transfer/basicwatchfolder.h"
#include <QMutex>

namespace DVCore {

IFtpMailManager::~IFtpMailManager() = default;

SingletonSlot<ProblemTransferManager> ProblemTransferManager::s_Slot(
    [] { return new ProblemTransferManager; });

namespace {

const QString kTransferPrefix = QStringLiteral("Transfer_");

} // namespace

// ---------------------------------------------------------------------------
// Records and threads

int ProblemTransferInfo::kindForType(const QString &type)
{
    if (type == XMLValues::FTPRECEIVE)
        return FtpReceiveKind;
    if (type == XMLValues::MAILRECEIVE)
        return MailReceiveKind;
    return OtherKind;
}

QString ProblemTransferInfo::dashboardIdPrefix() const
{
    return kTransferPrefix + flowId + QLatin1Char('_') + elementId + QLatin1Char('_');
}

void ProblemTransferInfo::addJob(const QString &job, const QString &path,
                                 const LogMessage &logMessage)
{
    jobs.append(ProblemTransferJobInfo{job, path, logMessage});
}

RetryFtpReceiveThread::RetryFtpReceiveThread(ProblemTransferManager *manager)
    : CommonRetryThread([manager] { manager->retryAllFtpReceiveTransfersOnTimer(); },
                        [manager] { return manager->hasRecords(ProblemTransferInfo::FtpReceiveKind); })
{
}

RetryMailReceiveThread::RetryMailReceiveThread(ProblemTransferManager *manager)
    : CommonRetryThread([manager] { manager->retryAllMailReceiveTransfersOnTimer(); },
                        [manager] { return manager->hasRecords(ProblemTransferInfo::MailReceiveKind); })
{
}

// ---------------------------------------------------------------------------
// Life cycle

ProblemTransferManager *ProblemTransferManager::instance()
{
    return s_Slot.instance();
}

void ProblemTransferManager::finalize()
{
    // The gate closes and the calls inside (a retry thread's) end; then the
    // threads stop and the manager goes.
    s_Slot.finalize([](ProblemTransferManager *manager) { manager->stopThreads(); });
}

ProblemTransferManager::ProblemTransferManager()
    : m_pFtpReceiveThread(new RetryFtpReceiveThread(this))
    , m_pMailReceiveThread(new RetryMailReceiveThread(this))
{
}

ProblemTransferManager::~ProblemTransferManager()
{
    stopThreads();
    delete m_pFtpReceiveThread;
    delete m_pMailReceiveThread;
}

void ProblemTransferManager::stopThreads()
{
    QMutexLocker locker(&m_SetupMutex);
    m_pFtpReceiveThread->shutDown();
    m_pMailReceiveThread->shutDown();
}

void ProblemTransferManager::setFtpMailManager(IFtpMailManager *manager)
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return;
    m_pFtpMailManager.store(manager);
}

IFtpMailManager *ProblemTransferManager::ftpMailManager() const
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return nullptr;
    return m_pFtpMailManager.load();
}

CommonRetryThread *ProblemTransferManager::retryThread(int kind) const
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return nullptr;
    switch (kind) {
    case ProblemTransferInfo::FtpReceiveKind:
        return m_pFtpReceiveThread;
    case ProblemTransferInfo::MailReceiveKind:
        return m_pMailReceiveThread;
    default:
        return nullptr;
    }
}

bool ProblemTransferManager::hasRecords(int kind) const
{
    QMutexLocker locker(&m_Mutex);
    for (const ElementMap &records : m_Records) {
        for (const ProblemTransferInfo &record : records) {
            if (record.kind == kind)
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Records

void ProblemTransferManager::addProblemObject(const QString &flowId, const QString &type,
                                              const QString &elementId, const QString &module,
                                              const QString &job, const QString &path,
                                              const LogMessage *logMessage)
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return;
    const LogMessage message = logMessage ? *logMessage : LogMessage();
    // The kind's retry thread runs while its records wait.
    CommonRetryThread *thread = nullptr;
    switch (ProblemTransferInfo::kindForType(type)) {
    case ProblemTransferInfo::FtpReceiveKind:
        thread = m_pFtpReceiveThread;
        break;
    case ProblemTransferInfo::MailReceiveKind:
        thread = m_pMailReceiveThread;
        break;
    default:
        break;
    }
    {
        QMutexLocker locker(&m_Mutex);
        addRecord(flowId, type, elementId, module, job, path, message);
    }
    if (thread)
        thread->demand();
}

void ProblemTransferManager::addRecord(const QString &flowId, const QString &type,
                                       const QString &elementId, const QString &module,
                                       const QString &job, const QString &path,
                                       const LogMessage &message)
{
    ElementMap &records = m_Records[flowId];
    auto it = records.find(elementId);
    if (it == records.end()) {
        ProblemTransferInfo record;
        record.elementId = elementId;
        record.time = Clock::now();
        record.module = module;
        record.flowId = flowId;
        record.kind = ProblemTransferInfo::kindForType(type);
        record.addJob(job, path, message);
        records.insert(elementId, record);
    } else {
        it->addJob(job, path, message);
    }
}

void ProblemTransferManager::resetFlow(const QString &flowId)
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return;
    QMutexLocker locker(&m_Mutex);
    m_Records.remove(flowId);
}

QList<ProblemTransferManager::ElementMap> ProblemTransferManager::getProblemObjects() const
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return {};
    QMutexLocker locker(&m_Mutex);
    return m_Records.values();
}

// ---------------------------------------------------------------------------
// Retries

bool ProblemTransferManager::retryFtpReceiveTransfer(const QString &flowId,
                                                     const QString &elementId)
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return false;
    return ftpReceiveRetry(flowId, elementId);
}

bool ProblemTransferManager::retryMailReceiveTransfer(const QString &flowId,
                                                      const QString &elementId)
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return false;
    return mailReceiveRetry(flowId, elementId);
}

bool ProblemTransferManager::ftpReceiveRetry(const QString &flowId, const QString &elementId)
{
    IFtpMailManager *manager = m_pFtpMailManager.load();
    BasicWatchFolder *folder = manager ? manager->getFtpWatchFolder(flowId, elementId) : nullptr;
    if (!folder)
        return false;
    folder->forceUpdate();
    return true;
}

bool ProblemTransferManager::mailReceiveRetry(const QString &flowId, const QString &elementId)
{
    if (IFtpMailManager *manager = m_pFtpMailManager.load())
        manager->wakeMailReceive(flowId, elementId);
    return true;
}

bool ProblemTransferManager::takeDue(int kind, qint64 retryInterval, QString &flowId,
                                     QString &elementId)
{
    const QDateTime now = Clock::now();
    QMutexLocker locker(&m_Mutex);
    for (auto flow = m_Records.begin(); flow != m_Records.end(); ++flow) {
        for (auto it = flow->begin(); it != flow->end(); ++it) {
            if (it->kind == kind && it->time.secsTo(now) * 1000 >= retryInterval) {
                flowId = flow.key();
                elementId = it.key();
                flow->erase(it);
                return true;
            }
        }
    }
    return false;
}

bool ProblemTransferManager::retryAllFtpReceiveTransfersOnTimer()
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return true;
    QString flowId;
    QString elementId;
    if (!takeDue(ProblemTransferInfo::FtpReceiveKind, m_pFtpReceiveThread->retryInterval(), flowId,
                 elementId))
        return true;
    return ftpReceiveRetry(flowId, elementId);
}

bool ProblemTransferManager::retryAllMailReceiveTransfersOnTimer()
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return true;
    QString flowId;
    QString elementId;
    if (takeDue(ProblemTransferInfo::MailReceiveKind, m_pMailReceiveThread->retryInterval(),
                flowId, elementId))
        mailReceiveRetry(flowId, elementId);
    return true;
}

bool ProblemTransferManager::retryTransferOnDemand(const QString &id)
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return false;
    if (!id.startsWith(kTransferPrefix))
        return false;
    const QString rest = id.mid(kTransferPrefix.size());
    QString flowId;
    QString elementId;
    int kind = -1;
    {
        QMutexLocker locker(&m_Mutex);
        for (auto flow = m_Records.begin(); flow != m_Records.end() && kind < 0; ++flow) {
            if (!rest.startsWith(flow.key()))
                continue;
            for (auto it = flow->begin(); it != flow->end(); ++it) {
                if (rest.startsWith(flow.key() + QLatin1Char('_') + it.key() + QLatin1Char('_'))) {
                    flowId = flow.key();
                    elementId = it.key();
                    kind = it->kind;
                    flow->erase(it);
                    break;
                }
            }
        }
    }
    switch (kind) {
    case ProblemTransferInfo::FtpReceiveKind:
        return ftpReceiveRetry(flowId, elementId);
    case ProblemTransferInfo::MailReceiveKind:
        return mailReceiveRetry(flowId, elementId);
    default:
        return false;
    }
}

void ProblemTransferManager::setRetryIntervals(int ftpReceive, int mailReceive)
{
    ProblemManagerUse<ProblemTransferManager> use(s_Slot, this);
    if (!use)
        return;
    QMutexLocker locker(&m_SetupMutex);
    setupTimer(m_pFtpReceiveThread, ftpReceive);
    setupTimer(m_pMailReceiveThread, mailReceive);
}

void ProblemTransferManager::setupTimer(CommonRetryThread *thread, int minutes)
{
    if (thread)
        thread->setup(minutes);
}

} // namespace DVCore
