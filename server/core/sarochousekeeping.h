#pragma once
#include <QDateTime>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QTime>
#include <atomic>

class FlowProcessor;
class IJTProcessorsPool;

// What the service thread does on its ticks; the server implements it.
class SarocServiceWork
{
public:
    virtual ~SarocServiceWork() = default;
    // Carries out the queued flow activations and deactivations.
    virtual void processQueuedFlows() = 0;
    // Deletes log messages past their keeping period.
    virtual void cleanOldLogs() = 0;
    // Asks the dispatch loop for the application-data clean-up.
    virtual void requestCleanup() = 0;
};

// What the activity monitor asks; the server implements it.
class SarocActivitySource
{
public:
    virtual ~SarocActivitySource() = default;
    // An active flow has a running job or a queued ticket.
    virtual bool activityExists() = 0;
    // No watched folder of an active flow holds an item.
    virtual bool checkIntermediateFoldersEmpty() = 0;
};

// The service thread: once a tick (1000 ms, or at once when woken) it
// carries out queued flow activations, every 60 ticks it deletes old log
// messages, and it raises the daily clean-up at its scheduled time (read
// from DVCore::Clock, so tests set the time). Any thread may call
// setCheckIJTTimer, wake and stop.
class SarocServiceThread : public QThread
{
public:
    explicit SarocServiceThread(SarocServiceWork *work, int tickMs = 1000);
    // Schedules the next daily clean-up at `cleanupTime` from now; an
    // invalid time schedules none.
    void setCheckIJTTimer(const QTime &cleanupTime);
    // Seconds from the schedule's start to the clean-up; -1 when none.
    int secondsToCleanup() const;
    void wake();
    // Clears the run flag and wakes the thread (it ends after its pass).
    void stop();
    // Passes completed (tests wait on it).
    int passes() const { return m_passes.load(); }

protected:
    void run() override;

private:
    std::atomic<bool> m_run{true};
    QMutex m_mutex; // only around the tick's wait
    QWaitCondition m_condition;
    SarocServiceWork *const m_pWork;
    const int m_tickMs;
    mutable QMutex m_scheduleMutex; // guards the two members below; a leaf
    int m_secondsToCleanup = -1;
    QDateTime m_scheduleStart;
    std::atomic<int> m_passes{0};
};

// Tells the designer whether the server is idle: after five idle checks in
// a row, or at once when an idle check finds the active flows' folders
// empty. Checks every 5000 ms once started (by the first question). Any
// thread may call reset, isActive, wake and stop.
class SarocActivityMonitor : public QThread
{
public:
    explicit SarocActivityMonitor(SarocActivitySource *source, int intervalMs = 5000);
    // Marks activity now (a ticket taken, a flow started).
    void reset();
    // What the designer is told; true until the checks say otherwise.
    bool isActive() const { return m_activity.load(); }
    void wake();
    void stop();
    int checks() const { return m_checks.load(); }

protected:
    void run() override;

private:
    std::atomic<bool> m_run{true};
    QMutex m_mutex; // only around the wait
    QWaitCondition m_condition;
    SarocActivitySource *const m_pSource;
    const int m_intervalMs;
    QMutex m_countMutex; // guards m_idleCount; a leaf
    int m_idleCount = 0;
    std::atomic<bool> m_activity{true};
    std::atomic<int> m_checks{0};
};

// The watchdog: every tick (10000 ms, or at once when woken) it ends the
// job threads whose time-out has passed (IJTProcessorsPool) and the hung
// element timers and receivers of the active flows (FlowProcessor). A pass
// may last a grace period or more while it waits for hung threads. Either
// pointer may be null (that part is skipped). Any thread may call wake,
// stop and stopAndWait.
class WatchDogThread : public QThread
{
public:
    WatchDogThread(IJTProcessorsPool *pool, FlowProcessor *flowProcessor, int tickMs = 10000);
    void wake();
    // Clears the run flag and wakes the thread (it ends after its pass).
    void stop();
    // stop(), then waits up to `firstWaitMs`, and on without limit when a
    // pass is still waiting for hung job threads: the watchdog is never
    // terminated. True when it ended within the first wait.
    bool stopAndWait(int firstWaitMs = 5000);
    // Passes completed (tests wait on it).
    int passes() const { return m_passes.load(); }

protected:
    void run() override;

private:
    std::atomic<bool> m_run{true};
    QMutex m_mutex; // only around the tick's wait
    QWaitCondition m_condition;
    IJTProcessorsPool *const m_pPool;       // not owned
    FlowProcessor *const m_pFlowProcessor;  // not owned
    const int m_tickMs;
    std::atomic<int> m_passes{0};
};
