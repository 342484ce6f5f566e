#pragma once
#include "scriptapi/frame/timeoutcontroller.h"
#include "core/transfer/runnable.h"
#include "core/transfer/timerthread.h"
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <atomic>
#include <memory>

class BaseEntriesManager;
class BaseFrameworkEnvironment;
class ExecutionGroupLocker;
class FlowElementAdaptor;
class FlowElementInterface;

namespace DVCore {
class Flow;
class FlowObject;
} // namespace DVCore

// The element timer of one script element or element plug-in of an active
// flow: a thread that runs the element's "timerFired" entry point at once
// when started and then every interval (300000 ms unless the script sets
// its own through Wendro.setTimerInterval). Each run has a deadline
// ("ErrorHandling/AbortProcessesAfter"); the flow processor's watchdog asks
// an overdue run to end (tryAbort) and, when it does not, replaces the
// timer by a copy (restartTimer) and abandons the old one (release): no
// thread is terminated.
//
// Threads: the service thread starts, stops and releases the timer; the
// watchdog calls isOverdue, tryAbort and restartTimer; scripts reach the
// interval through the entries manager from any thread. m_runMutex guards
// the run's frame and the watchdog's holds on it, and is a leaf: nothing is
// called while it is held. m_WaitMutex (the base's) guards the stop and
// wake flags only.
class FETimer : public DVCore::TimerThread, public DVCore::Runnable, public TimeoutController
{
    Q_OBJECT
public:
    // Registers the timer with `manager` (may be null) under the flow id
    // and the element's "Id". The timer holds shares (LifeShare) of the
    // flow, the adaptor and the locker until it is deleted: their owners
    // retire them, and a timer abandoned in a run keeps them alive until the
    // run has returned and the timer is reaped.
    FETimer(int interval, const DVCore::FlowObject &element, DVCore::Flow *flow,
            BaseEntriesManager *manager, FlowElementAdaptor *adaptor,
            ExecutionGroupLocker *locker);
    // Unregisters from the entries manager unless a copy took its place.
    // Only for a thread that is not running: owners use release().
    ~FETimer() override;

    // A new, not started copy of `old` (interval, element, flow, package,
    // manager, adaptor, locker), registered in its place under the same
    // key.
    static FETimer *restartTimer(FETimer *old);
    // Deletes the timer now when its thread does not run, else once it has
    // ended (it is abandoned, never terminated).
    static void release(FETimer *timer);
    // Deletes the abandoned timers whose threads have ended; the number
    // still running. release() and the watchdog's passes call it.
    static int reapAbandoned();

    // Runnable. start: the interval goes back to 0 and the first run comes
    // at once. stop: stopAll of this timer alone.
    void start() override;
    void stop() override;
    // Ends the loops of all `timers` and waits for their threads together:
    // runs that do not end within stopWaitMs() are asked to end, all at
    // once (as tryAbort, the abort entry points side by side under one
    // deadline), and their threads are waited for once more, up to
    // stopWaitMs() for all. So the wait does not grow with the number of
    // hung timers. A thread still running after that is left to release();
    // a later stop of it does not wait again. Not from a timer's own
    // thread (that timer is skipped).
    static void stopAll(const QList<FETimer *> &timers);
    int getType() const override; // RunnableElementTimer
    // Ends the loop after the current run without waiting for it.
    void requestStop();
    QString getElementId() const override;

    // A run is under way.
    bool isBusy() const;
    // A run is under way and past its deadline (read together).
    bool isOverdue() const;
    // The watchdog's request that the current run end: the run's frame is
    // marked aborting, the element's "abort" entry point runs on an abort
    // thread (waited AbortExecutionThread::waitMilliseconds()), the frame's
    // JavaScript is interrupted and its processes are killed. True when no
    // run is under way or the run ended within runEndWaitMs().
    bool tryAbort();
    // The adaptor's full name; empty without adaptor.
    QString getPluginName() const;
    QString flowId() const { return m_flowId; }
    QString scriptPackage() const { return m_scriptPackage; }
    // Runs of the element so far (tests).
    int runs() const { return m_runs.load(); }

    // Waits, process-wide; tests shorten them. The interval after the first
    // run when the script set none (300000 ms); the look again of a refusing
    // script element (10000 ms); how long tryAbort waits for the run to end
    // (5000 ms); how long stop waits before it aborts (10000 ms); the run's
    // deadline in seconds (negative: the setting, the default).
    static void setDefaultIntervalMs(int milliseconds);
    static int defaultIntervalMs();
    static void setRefusedIntervalMs(int milliseconds);
    static int refusedIntervalMs();
    static void setRunEndWaitMs(int milliseconds);
    static void setStopWaitMs(int milliseconds);
    static int stopWaitMs();
    static void setRunTimeoutSeconds(int seconds);

protected:
    FETimer(const FETimer &other);
    void run() override;
    void onTimer() override;

private:
    // The run's frame and the timer's element, under m_runMutex.
    void runElement();
    // Waits up to `milliseconds` for the current run to end; true when
    // none is under way.
    bool waitForRunEnd(int milliseconds);
    // What an abort of one run uses: the run's frame (held, see
    // m_abortHolds; may be null) and a share of the element when it has an
    // abort entry point.
    struct AbortStep
    {
        FETimer *timer = nullptr;
        BaseFrameworkEnvironment *frame = nullptr;
        std::shared_ptr<FlowElementInterface> element;
    };
    // The first part of an abort: the run's frame is marked aborting and
    // held. False when no run is under way.
    bool beginAbort(AbortStep &step);
    // The last part: the frame's JavaScript is interrupted, its processes
    // killed, and the hold given back.
    void endAbort(const AbortStep &step);
    // Aborts the current runs of all `timers` at once, their abort entry
    // points under one deadline (AbortExecutionThread::waitMilliseconds()).
    static void abortRuns(const QList<FETimer *> &timers);
    int runTimeoutSeconds() const;
    // Leaves the entries manager's registry unless a copy took the entry
    // over; once.
    void unregister();
    // A hold on the current run's frame, given back when the last share
    // goes (see m_abortHolds).
    std::shared_ptr<void> frameHold();

    // Shares of what the runs use (see the constructor); any may be null.
    std::shared_ptr<ExecutionGroupLocker> m_locker;
    QString m_elementId;
    QString m_scriptPackage;
    BaseEntriesManager *m_pManager;    // not owned, may be null; reached through its gate
    std::shared_ptr<DVCore::Flow> m_flow;
    std::shared_ptr<FlowElementAdaptor> m_adaptor;
    QString m_flowId;
    std::atomic<bool> m_replaced{false}; // a copy is registered in its place
    std::atomic<int> m_runs{0};
    bool m_stopRequested = false; // guarded by m_WaitMutex
    // A stop waited for the thread and gave up: it is left to release().
    std::atomic<bool> m_stopGivenUp{false};

    mutable QMutex m_runMutex; // a leaf; guards the four below
    bool m_busy = false;
    BaseFrameworkEnvironment *m_pFrame = nullptr; // the run's frame; owned by the run
    int m_abortHolds = 0; // watchdog calls and given-up element calls using the frame
    QWaitCondition m_runCondition;                // holds released, runs ended
};
