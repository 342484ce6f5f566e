#pragma once
#include "core/karnel_export.h"
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

namespace DVCore {

// A thread that calls onTimer() once every interval until stop(). The base
// of every periodic worker (retries, time-outs, clean-up, remounting).
// The first tick comes one interval after start; ticks never overlap and
// are not made up when onTimer() runs longer than the interval.
// start() (QThread::start) and stop() are for the owner; wakeUp() may be
// called from any thread.
class KARNEL_EXPORT TimerThread : public QThread
{
    Q_OBJECT
public:
    explicit TimerThread(unsigned long interval);
    // Takes only the other's interval: the new thread is idle and has its
    // own mutex and wait condition.
    TimerThread(const TimerThread &other);
    TimerThread &operator=(const TimerThread &) = delete;
    // Does not stop the thread: owners call stop() first.
    ~TimerThread() override;

    // Ends the loop and returns once the thread has finished; a running
    // onTimer() is not interrupted. Must not be called from the timer thread
    // itself (logged and ignored there).
    void stop();
    // Makes the next tick happen at once without stopping the thread. A wake
    // that arrives while onTimer() runs is kept for the next wait.
    void wakeUp();

    // The number of waits between ticks the thread has begun (a wait cut
    // short by a pending wake is not one); lets a caller see that the thread
    // sleeps for the interval now.
    quint64 waitsBegun() const { return m_WaitsBegun.load(); }

    unsigned long interval() const { return m_Interval.load(); }
    void setInterval(unsigned long interval) { m_Interval.store(interval); }

protected:
    void run() override;
    // The subclass's work, called on the timer thread.
    virtual void onTimer() = 0;
    // Asked on the timer thread after each onTimer(): false ends the
    // thread (a later start() runs it again). The base keeps it running.
    virtual bool continueAfterTick() { return true; }

    QWaitCondition m_WaitCondition; // the thread sleeps on it between ticks
    QMutex m_WaitMutex;             // the mutex of the timed wait; guards the pending flags
    std::atomic<bool> m_Running{false};
    std::atomic<unsigned long> m_Interval; // milliseconds between two ticks

private:
    bool m_WakePending = false; // guarded by m_WaitMutex
    bool m_StopPending = false; // guarded by m_WaitMutex; stop() before run() began
    std::atomic<quint64> m_WaitsBegun{0}; // counted under m_WaitMutex, just before the wait
};

} // namespace DVCore
