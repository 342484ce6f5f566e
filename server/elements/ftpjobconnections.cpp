#include "server/elements/ftpjobconnections.h"
#include "server/core/sarocserver.h"
#include "server/engine/flowprocessor.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/clock.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/transfer/ftpclient.h"
#include "core/transfer/watchfolder.h"
#include <QMutexLocker>
#include <QUrl>

using namespace DVCore;

FtpJobConnections::~FtpJobConnections() = default;

FtpManager *FtpJobConnections::add(const QString &flowId, const QString &text, ILogInterface *log)
{
    auto *connection = new FtpManager(text);
    connection->setLogInterface(log);
    QMutexLocker locker(&m_Mutex);
    m_FtpManagers[flowId].append(connection);
    return connection;
}

void FtpJobConnections::remove(FtpManager *connection, const QString &flowId)
{
    if (!connection)
        return;
    {
        QMutexLocker locker(&m_Mutex);
        // After stop() took the flow's list out, the entry comes back empty.
        m_FtpManagers[flowId].removeAll(connection);
    }
    // Out of the map: nobody else reaches it, and its log-off runs without
    // the lock.
    delete connection;
}

void FtpJobConnections::stop(const QString &flowId)
{
    QMutexLocker locker(&m_Mutex);
    const QList<FtpManager *> connections = m_FtpManagers.take(flowId);
    for (FtpManager *connection : connections)
        connection->abort();
}

bool FtpJobConnections::abortJob(const QString &text, bool markTimedOut)
{
    QMutexLocker locker(&m_Mutex);
    for (auto it = m_FtpManagers.cbegin(); it != m_FtpManagers.cend(); ++it) {
        for (FtpManager *connection : it.value()) {
            if (connection->name() != text)
                continue;
            if (markTimedOut)
                connection->setTimedOut(true);
            connection->abort();
            return true;
        }
    }
    return false;
}

QStringList FtpJobConnections::texts(const QString &flowId) const
{
    QMutexLocker locker(&m_Mutex);
    QStringList result;
    for (const FtpManager *connection : m_FtpManagers.value(flowId))
        result.append(connection->name());
    return result;
}

FtpJobRetries::FtpJobRetries()
    : m_thread(std::make_unique<CommonRetryThread>([this] { retryDue(); },
                                                   [this] { return hasWork(); }))
{
}

FtpJobRetries::~FtpJobRetries()
{
    QMutexLocker locker(&m_setupMutex);
    m_thread->shutDown();
}

void FtpJobRetries::add(const QString &flowId, const QString &path)
{
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->flowId == flowId && it->path == path)
                it = m_jobs.erase(it);
            else
                ++it;
        }
        m_jobs.append({flowId, path, Clock::now()});
    }
    QMutexLocker locker(&m_setupMutex);
    const unsigned long before = m_thread->interval();
    m_thread->setup(int(SarocServer::mServerSettings.getRetryFTPSends()));
    m_thread->demand();
    // A changed interval counts from now, not after the wait under way.
    if (m_thread->interval() != before)
        m_thread->wakeUp();
}

void FtpJobRetries::forgetFlow(const QString &flowId)
{
    QMutexLocker locker(&m_mutex);
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(),
                                [&](const Job &job) { return job.flowId == flowId; }),
                 m_jobs.end());
}

QStringList FtpJobRetries::waiting(const QString &flowId) const
{
    QMutexLocker locker(&m_mutex);
    QStringList paths;
    for (const Job &job : m_jobs) {
        if (job.flowId == flowId)
            paths.append(job.path);
    }
    return paths;
}

bool FtpJobRetries::hasWork() const
{
    QMutexLocker locker(&m_mutex);
    return !m_jobs.isEmpty();
}

void FtpJobRetries::retryDue()
{
    const QDateTime now = Clock::now();
    const qint64 interval = m_thread->retryInterval();
    QStringList due;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->failed.msecsTo(now) >= interval) {
                due.append(it->path);
                it = m_jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The watch folders see the jobs again at their next scan.
    WatchFolderManager *folders = WatchFolderManager::existing();
    for (const QString &path : std::as_const(due)) {
        if (folders)
            folders->resetKnownFile(path);
    }
}

QString ftpServerOfElement(FlowProcessor *processor, const QString &flowId,
                           const QString &elementId, const IJT *ticket)
{
    SarocServer *server = processor ? processor->server() : nullptr;
    Flow *flow = server && !flowId.isEmpty() ? server->getFlowById(flowId) : nullptr;
    if (!flow)
        return QString();
    const FlowObject element = flow->getFlowObject(elementId);
    if (element.isNull())
        return QString();
    return element.getFieldAsString(QStringLiteral("FTPServer"), ticket);
}

namespace {

void assertNoServer(const QString &flowId, const QString &elementId, const QString &context)
{
    log_assert(QStringLiteral("Can't get the path of the FTP tool; flow Id: ") + flowId
                   + QStringLiteral(", object Id: ") + elementId,
               context);
}

} // namespace

bool acquireFtpServerSlot(FlowProcessor *processor, const QString &flowId,
                          const QString &elementId, const IJT *ticket, const QString &context)
{
    const QString server = ftpServerOfElement(processor, flowId, elementId, ticket);
    if (server.isEmpty()) {
        assertNoServer(flowId, elementId, context);
        return true;
    }
    return FtpServersAcquisition::instance()->acquire(server);
}

void releaseFtpServerSlot(FlowProcessor *processor, const QString &flowId,
                          const QString &elementId, const IJT *ticket, const QString &context)
{
    const QString server = ftpServerOfElement(processor, flowId, elementId, ticket);
    if (server.isEmpty()) {
        assertNoServer(flowId, elementId, context);
        return;
    }
    FtpServersAcquisition::instance()->release(server);
}

QString ftpTextWithoutPassword(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.password().isEmpty())
        return text;
    return url.toString(QUrl::RemovePassword);
}

bool isFtpServerReply(const QString &error)
{
    return error.size() >= 3 && error.at(0).isDigit() && error.at(1).isDigit()
        && error.at(2).isDigit();
}
