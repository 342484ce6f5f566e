/*
 * Keeps a list of failed jobs with the time of each failure and lets the watch folders find a job
 * again when its interval is over. add() fills the list and then demands the retry thread, which
 * calls back into hasWork() and retryDue(). A job leaves the list when it is due or its flow is
 * forgotten.
 */
#include "server/elements/transferjobretries.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/clock.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/transfer/watchfolder.h"
#include <QMutexLocker>
#include <algorithm>

using namespace DVCore;

TransferJobRetries::TransferJobRetries(IntervalSetting minutes)
    : m_minutes(minutes)
    , m_thread(std::make_unique<CommonRetryThread>([this] { retryDue(); },
                                                   [this] { return hasWork(); }))
{
}

TransferJobRetries::~TransferJobRetries()
{
    QMutexLocker locker(&m_setupMutex);
    m_thread->shutDown();
}

void TransferJobRetries::add(const QString &flowId, const QString &path)
{
    {
        QMutexLocker locker(&m_mutex);
        // An earlier entry for the same job is dropped, so the job is listed once and its wait
        // starts again from the latest failure.
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->flowId == flowId && it->path == path)
                it = m_jobs.erase(it);
            else
                ++it;
        }
        m_jobs.append({flowId, path, Clock::now()});
    }
    // Taken only after the block above has released m_mutex; the job is already listed by then, so
    // hasWork() finds it when the thread asks.
    QMutexLocker locker(&m_setupMutex);
    const unsigned long before = m_thread->interval();
    m_thread->setup(int((SarocServer::mServerSettings.*m_minutes)()));
    m_thread->demand();
    // A changed interval counts from now, not after the wait under way.
    if (m_thread->interval() != before)
        m_thread->wakeUp();
}

void TransferJobRetries::forgetFlow(const QString &flowId)
{
    QMutexLocker locker(&m_mutex);
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(),
                                [&](const Job &job) { return job.flowId == flowId; }),
                 m_jobs.end());
}

QStringList TransferJobRetries::waiting(const QString &flowId) const
{
    QMutexLocker locker(&m_mutex);
    QStringList paths;
    for (const Job &job : m_jobs) {
        if (job.flowId == flowId)
            paths.append(job.path);
    }
    return paths;
}

bool TransferJobRetries::hasWork() const
{
    QMutexLocker locker(&m_mutex);
    return !m_jobs.isEmpty();
}

void TransferJobRetries::retryDue()
{
    const QDateTime now = Clock::now();
    const qint64 interval = m_thread->retryInterval();
    QStringList due;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            // Both sides are in milliseconds: with an interval of 60000, a job is due exactly 60
            // seconds after its failure.
            if (it->failed.msecsTo(now) >= interval) {
                due.append(it->path);
                // A job that fails again comes back through add() with a new time.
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
