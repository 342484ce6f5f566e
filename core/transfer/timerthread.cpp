#include "core/transfer/timerthread.h"
#include "core/environment/logging.h"

namespace DVCore {

TimerThread::TimerThread(unsigned long interval)
    : QThread(nullptr)
    , m_Interval(interval)
{
}

TimerThread::TimerThread(const TimerThread &other)
    : QThread(nullptr)
    , m_Interval(other.m_Interval.load())
{
}

TimerThread::~TimerThread() = default;

void TimerThread::run()
{
    {
        QMutexLocker locker(&m_WaitMutex);
        // A stop() that came before the thread got here ends it at once.
        if (m_StopPending)
            return;
        m_Running.store(true);
        // The first tick comes one interval after the start, unless an owner
        // asked for an immediate tick after start(): that wake is kept.
    }
    while (m_Running.load()) {
        {
            QMutexLocker locker(&m_WaitMutex);
            // Checked under the wait mutex: stop() clears the flag under it
            // before it wakes, so its wake can never be missed.
            if (!m_Running.load())
                break;
            if (!m_WakePending) {
                m_WaitsBegun.fetch_add(1);
                m_WaitCondition.wait(&m_WaitMutex, m_Interval.load());
            }
            m_WakePending = false;
        }
        if (m_Running.load()) {
            onTimer();
            if (!continueAfterTick()) {
                m_Running.store(false);
                break;
            }
        }
    }
}

void TimerThread::stop()
{
    if (QThread::currentThread() == this) {
        log_assert(QStringLiteral("Timer thread can not stop itself"),
                   QStringLiteral("TimerThread::stop"));
        return;
    }
    do {
        QMutexLocker locker(&m_WaitMutex);
        m_Running.store(false);
        m_StopPending = isRunning();
        m_WaitCondition.wakeAll();
    } while (!wait(1000));
    QMutexLocker locker(&m_WaitMutex);
    m_StopPending = false;  // a later start() runs again
    m_WakePending = false;  // and starts without an old wake
}

void TimerThread::wakeUp()
{
    QMutexLocker locker(&m_WaitMutex);
    m_WakePending = true;
    m_WaitCondition.wakeAll();
}

} // namespace DVCore
