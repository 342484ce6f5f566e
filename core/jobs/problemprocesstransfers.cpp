#include "core/jobs/problemprocesstransfers.h"
#include "core/environment/clock.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/iftpmailmanager.h"
#include "core/transfer/basicwatchfolder.h"
#include <QMutex>

namespace DVCore {

IFtpMailManager::~IFtpMailManager() = default;

std::atomic<ProblemTransferManager *> ProblemTransferManager::m_pInstance{nullptr};

namespace {

const QString kTransferPrefix = QStringLiteral("Transfer_");

QMutex s_instanceMutex; // serialises the creation and deletion of the singleton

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
    : CommonRetryThread([manager] { manager->retryAllFtpReceiveTransfersOnTimer(); })
{
}

RetryMailReceiveThread::RetryMailReceiveThread(ProblemTransferManager *manager)
    : CommonRetryThread([manager] { manager->retryAllMailReceiveTransfersOnTimer(); })
{
}

// ---------------------------------------------------------------------------
// Life cycle

ProblemTransferManager *ProblemTransferManager::instance()
{
    ProblemTransferManager *manager = m_pInstance.load();
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    manager = m_pInstance.load();
    if (!manager) {
        manager = new ProblemTransferManager;
        m_pInstance.store(manager);
    }
    return manager;
}

void ProblemTransferManager::finalize()
{
    QMutexLocker locker(&s_instanceMutex);
    ProblemTransferManager *manager = m_pInstance.load();
    if (!manager)
        return;
    // The threads call their own manager, never instance(): the manager
    // is forgotten first, then its destructor ends them.
    m_pInstance.store(nullptr);
    delete manager;
}

ProblemTransferManager::ProblemTransferManager()
    : m_pFtpReceiveThread(new RetryFtpReceiveThread(this))
    , m_pMailReceiveThread(new RetryMailReceiveThread(this))
{
}

ProblemTransferManager::~ProblemTransferManager()
{
    m_pFtpReceiveThread->stop();
    delete m_pFtpReceiveThread;
    m_pMailReceiveThread->stop();
    delete m_pMailReceiveThread;
}

void ProblemTransferManager::setFtpMailManager(IFtpMailManager *manager)
{
    m_pFtpMailManager.store(manager);
}

IFtpMailManager *ProblemTransferManager::ftpMailManager() const
{
    return m_pFtpMailManager.load();
}

CommonRetryThread *ProblemTransferManager::retryThread(int kind) const
{
    switch (kind) {
    case ProblemTransferInfo::FtpReceiveKind:
        return m_pFtpReceiveThread;
    case ProblemTransferInfo::MailReceiveKind:
        return m_pMailReceiveThread;
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Records

void ProblemTransferManager::addProblemObject(const QString &flowId, const QString &type,
                                              const QString &elementId, const QString &module,
                                              const QString &job, const QString &path,
                                              const LogMessage *logMessage)
{
    const LogMessage message = logMessage ? *logMessage : LogMessage();
    QMutexLocker locker(&m_Mutex);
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
    QMutexLocker locker(&m_Mutex);
    m_Records.remove(flowId);
}

QList<ProblemTransferManager::ElementMap> ProblemTransferManager::getProblemObjects() const
{
    QMutexLocker locker(&m_Mutex);
    return m_Records.values();
}

// ---------------------------------------------------------------------------
// Retries

bool ProblemTransferManager::retryFtpReceiveTransfer(const QString &flowId,
                                                     const QString &elementId)
{
    IFtpMailManager *manager = m_pFtpMailManager.load();
    BasicWatchFolder *folder = manager ? manager->getFtpWatchFolder(flowId, elementId) : nullptr;
    if (!folder)
        return false;
    folder->forceUpdate();
    return true;
}

bool ProblemTransferManager::retryMailReceiveTransfer(const QString &flowId,
                                                      const QString &elementId)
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
    QString flowId;
    QString elementId;
    if (!takeDue(ProblemTransferInfo::FtpReceiveKind, m_pFtpReceiveThread->retryInterval(), flowId,
                 elementId))
        return true;
    return retryFtpReceiveTransfer(flowId, elementId);
}

bool ProblemTransferManager::retryAllMailReceiveTransfersOnTimer()
{
    QString flowId;
    QString elementId;
    if (takeDue(ProblemTransferInfo::MailReceiveKind, m_pMailReceiveThread->retryInterval(),
                flowId, elementId))
        retryMailReceiveTransfer(flowId, elementId);
    return true;
}

bool ProblemTransferManager::retryTransferOnDemand(const QString &id)
{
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
        return retryFtpReceiveTransfer(flowId, elementId);
    case ProblemTransferInfo::MailReceiveKind:
        return retryMailReceiveTransfer(flowId, elementId);
    default:
        return false;
    }
}

void ProblemTransferManager::setRetryIntervals(int ftpReceive, int mailReceive)
{
    setupTimer(m_pFtpReceiveThread, ftpReceive);
    setupTimer(m_pMailReceiveThread, mailReceive);
}

void ProblemTransferManager::setupTimer(CommonRetryThread *thread, int minutes)
{
    if (thread)
        thread->setup(minutes);
}

} // namespace DVCore
