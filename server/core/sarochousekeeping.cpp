/*
 * Runs three background loops that share one shape: do a pass, count it, then sleep on a condition
 * until the interval ends or a wake arrives. The service loop drives queued flow work, log
 * clean-up and the daily clean-up; the monitor turns repeated activity checks into one idle flag;
 * the watchdog ends hung work. Stopping clears the run flag first and wakes second, so a pass
 * under way finishes before its thread ends.
 */
#include "server/core/sarochousekeeping.h"
#include "server/engine/flowprocessor.h"
#include "server/engine/ijtprocessorspool.h"
#include "core/environment/clock.h"

using DVCore::Clock;

namespace {
const int kDaySeconds = 86400;
const int kLogCleanupTicks = 60;
const int kIdleChecksBeforeIdle = 4;
} // namespace

// --- Service thread -----------------------------------------------------------------------

SarocServiceThread::SarocServiceThread(SarocServiceWork *work, int tickMs)
    : m_pWork(work)
    , m_tickMs(tickMs)
{
}

void SarocServiceThread::setCheckIJTTimer(const QTime &cleanupTime)
{
    const QDateTime now = Clock::now();
    QMutexLocker locker(&m_scheduleMutex);
    if (!cleanupTime.isValid()) {
        // No valid time of day: no daily clean-up rather than one at once.
        m_secondsToCleanup = -1;
        return;
    }
    // Negative when the time has already passed today, so the clean-up moves to tomorrow: at 23:00
    // with a clean-up at 01:00, secsTo gives -79200, and adding 86400 leaves 7200.
    int seconds = now.time().secsTo(cleanupTime);
    if (seconds < 0)
        seconds += kDaySeconds;
    m_scheduleStart = now;
    m_secondsToCleanup = seconds;
}

int SarocServiceThread::secondsToCleanup() const
{
    QMutexLocker locker(&m_scheduleMutex);
    return m_secondsToCleanup;
}

void SarocServiceThread::wake()
{
    QMutexLocker locker(&m_mutex);
    m_condition.wakeAll();
}

void SarocServiceThread::stop()
{
    m_run.store(false);
    wake();
}

void SarocServiceThread::run()
{
    int tick = 1;
    while (m_run.load()) {
        m_pWork->processQueuedFlows();
        // The count starts at 1, so the first log clean-up falls on pass 60, not at start-up. It
        // counts passes: an early wake also moves it forward.
        if (tick % kLogCleanupTicks == 0)
            m_pWork->cleanOldLogs();
        bool due = false;
        {
            const QDateTime now = Clock::now();
            QMutexLocker locker(&m_scheduleMutex);
            // The restart is set under the same lock as the test, so one due time raises one
            // request; the next day is counted from this pass.
            if (m_secondsToCleanup != -1 && m_scheduleStart.addSecs(m_secondsToCleanup) < now) {
                due = true;
                m_secondsToCleanup = kDaySeconds;
                m_scheduleStart = now;
            }
        }
        // Called after the schedule lock is released, which keeps that lock a leaf.
        if (due)
            m_pWork->requestCleanup();
        m_passes.fetch_add(1);
        {
            QMutexLocker locker(&m_mutex);
            // Tested again under the mutex that wake() takes: a stop during the pass is seen here,
            // and a later one finds the thread already waiting.
            if (m_run.load())
                m_condition.wait(&m_mutex, static_cast<unsigned long>(m_tickMs));
        }
        ++tick;
    }
}

// --- Activity monitor -----------------------------------------------------------------------

SarocActivityMonitor::SarocActivityMonitor(SarocActivitySource *source, int intervalMs)
    : m_pSource(source)
    , m_intervalMs(intervalMs)
{
}

void SarocActivityMonitor::reset()
{
    m_activity.store(true);
    QMutexLocker locker(&m_countMutex);
    m_idleCount = 0;
}

void SarocActivityMonitor::wake()
{
    QMutexLocker locker(&m_mutex);
    m_condition.wakeAll();
}

void SarocActivityMonitor::stop()
{
    m_run.store(false);
    wake();
}

void SarocActivityMonitor::run()
{
    while (m_run.load()) {
        const bool active = m_pSource->activityExists();
        int idleCount = 0;
        {
            QMutexLocker locker(&m_countMutex);
            m_idleCount = active ? 0 : m_idleCount + 1;
            idleCount = m_idleCount;
        }
        // The fifth idle check in a row reports idle whatever the folders hold. Checks one to four
        // do so only when the folders are empty; otherwise the flag keeps its value.
        if (idleCount > kIdleChecksBeforeIdle)
            m_activity.store(false);
        else if (idleCount == 0)
            m_activity.store(true);
        else if (m_pSource->checkIntermediateFoldersEmpty())
            m_activity.store(false);
        m_checks.fetch_add(1);
        QMutexLocker locker(&m_mutex);
        if (m_run.load())
            m_condition.wait(&m_mutex, static_cast<unsigned long>(m_intervalMs));
    }
}

// --- Watchdog ------------------------------------------------------------------------------------

WatchDogThread::WatchDogThread(IJTProcessorsPool *pool, FlowProcessor *flowProcessor, int tickMs)
    : m_pPool(pool)
    , m_pFlowProcessor(flowProcessor)
    , m_tickMs(tickMs)
{
}

void WatchDogThread::wake()
{
    QMutexLocker locker(&m_mutex);
    m_condition.wakeAll();
}

void WatchDogThread::stop()
{
    m_run.store(false);
    wake();
}

bool WatchDogThread::stopAndWait(int firstWaitMs)
{
    stop();
    if (wait(QDeadlineTimer(firstWaitMs)))
        return true;
    // The pass under way ends once its hung threads ended or were given up.
    while (!wait(1000))
        wake();
    // The thread has ended here too; false only says that it took longer than the first wait.
    return false;
}

void WatchDogThread::run()
{
    while (m_run.load()) {
        if (m_pPool)
            m_pPool->terminateHangedIJTProcessors();
        if (m_pFlowProcessor)
            m_pFlowProcessor->abortHangedRunnables();
        m_passes.fetch_add(1);
        QMutexLocker locker(&m_mutex);
        if (m_run.load())
            m_condition.wait(&m_mutex, static_cast<unsigned long>(m_tickMs));
    }
}
