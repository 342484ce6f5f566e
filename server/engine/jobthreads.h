#pragma once
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class JobThreads;
class JobThreadsWorker;
struct JobThreadsState;

// Work that runs once on a thread of JobThreads: what a QThread subclass
// would be, without a thread of its own. Made and owned by the caller,
// which may delete it once it has ended (isFinished, or wait returned true)
// or when it never started.
class JobRun
{
public:
    JobRun() = default;
    virtual ~JobRun();
    JobRun(const JobRun &) = delete;
    JobRun &operator=(const JobRun &) = delete;

    // Started and not yet ended.
    bool isRunning() const { return m_stage.load(std::memory_order_acquire) == StageRunning; }
    // Ended: run returned and the thread is done with this object. What
    // run wrote is seen by the caller that saw it ended.
    bool isFinished() const { return m_stage.load(std::memory_order_acquire) == StageEnded; }
    // Until the run has ended or the deadline passed; true when it ended or
    // never started.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool wait(unsigned long milliseconds) { return wait(QDeadlineTimer(qint64(milliseconds))); }

protected:
    // The work, on a thread of the pool.
    virtual void run() = 0;

private:
    friend class JobThreads;
    friend class JobThreadsWorker;
    friend struct JobThreadsState;
    enum Stage { StageMade, StageRunning, StageEnded };
    // Set by start; the threads' shared state, kept alive for wait.
    std::shared_ptr<JobThreadsState> m_state;
    std::atomic<int> m_stage{StageMade};
    // While the run waits: until when it is left to a thread that ends its
    // run (see JobThreads::setLinger); the epoch: to be taken at once.
    // Under the pool's mutex.
    std::chrono::steady_clock::time_point m_due;
};

// The threads that run job threads' work. A run goes to a thread that has
// ended its previous run and waits for the next one, or to a new thread
// when none waits; a thread that waited `idleExpiryMs` for work ends.
// Starting a thread costs the dispatcher far more than waking one.
//
// Every run of start() ends with the deleted-later objects of its thread
// deleted, as at the end of a thread of its own; thread-local data lives
// on to the thread's next run.
//
// Threads: any thread may call start and JobRun::wait. One mutex guards the
// waiting runs, the thread counts and the runs' stages; nothing else is
// called while it is held.
class JobThreads
{
public:
    explicit JobThreads(int idleExpiryMs = 30000);
    // Ends the waiting threads and waits for them. A thread still inside a
    // run (one that never returned, given up by its caller) is left to end
    // by itself; it touches nothing of this object, and the next pool to
    // end deletes it.
    ~JobThreads();
    JobThreads(const JobThreads &) = delete;
    JobThreads &operator=(const JobThreads &) = delete;

    // The wake-up of a waiting thread that start() leaves to its caller,
    // who may hold a lock of its own meanwhile that the woken thread would
    // at once wait for: the thread is woken by wake() or at the end of this
    // object, once the caller let its lock go.
    class DeferredWake
    {
    public:
        DeferredWake() = default;
        ~DeferredWake() { wake(); }
        DeferredWake(const DeferredWake &) = delete;
        DeferredWake &operator=(const DeferredWake &) = delete;
        void wake();

    private:
        friend class JobThreads;
        std::shared_ptr<JobThreadsState> m_state;
        int m_pending = 0;
    };

    // Runs `run` on a waiting thread or a new one (a new thread inherits
    // the scheduling of the thread that calls; see startAlone for a run
    // that needs its own). False when the system refused the new thread
    // (EAGAIN, no memory): the run did not start and is the caller's again,
    // and the pool is as it was before the call. With `deferred`, a waiting
    // thread is woken for the run only by it (a thread that ends a run
    // meanwhile may take it first); the run counts as started all the same.
    bool start(JobRun *run, DeferredWake *deferred = nullptr);
    // Runs `run` on a new thread of its own started with `priority`, which
    // ends with the run. False as for start.
    bool startAlone(JobRun *run, QThread::Priority priority);

    // Ends the threads that wait for work now, rather than at their expiry;
    // the number asked to end. A thread's end gives back what it kept for
    // itself (the allocator's per-thread caches, thread-local data), which
    // a server that has drained wants back. A start that follows keeps the
    // threads that have not ended yet. deleteEndedThreads() deletes them.
    int endIdleThreads();

    // The stack size of the threads started from now on; 0 (the default)
    // leaves it to the system.
    void setStackSize(uint bytes);

    // Called on a thread of the pool after each run it took from start()
    // has ended, before the thread looks for the next one (not after runs
    // of startAlone). The first start() that the call makes from this
    // thread gives its run to this very thread, which runs it next: no
    // other thread is woken for it. Set once, before the first start.
    void setFollowUp(std::function<void()> followUp);

    // A run started while another is inside a run waits up to `linger` for
    // a thread that ends its run (which takes the oldest waiting run first)
    // before a waiting thread is woken for it; one waiting thread keeps
    // watch meanwhile, and also takes the oldest run once runs have waited
    // a whole linger without a pause (the busy threads do not keep up).
    // Short runs started in a stream then go one after another to the
    // threads already busy, instead of waking a thread of their own each:
    // a wake-up on an idle processor, and the caches it finds cold, cost
    // more than the run. With a linger, the run a follow-up starts for its
    // own thread waits behind the runs that waited before it. Zero (the
    // default): a waiting thread is woken at once. Set once, before the
    // first start.
    void setLinger(std::chrono::microseconds linger);

    // Deletes the threads that have ended since the last call (expired, or
    // ended with their alone run); waits for each only while it returns.
    // Call it with no lock held, as any wait for a thread.
    void deleteEndedThreads();

    // Threads alive (running or waiting); for tests.
    int threadCount() const;

private:
    // Starts the thread; deletes it and answers false when it did not start.
    static bool launch(QThread *thread, QThread::Priority priority, uint stackSize);

    std::shared_ptr<JobThreadsState> m_state;
};
