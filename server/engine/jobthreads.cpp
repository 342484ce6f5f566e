#include "server/engine/jobthreads.h"
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// What the threads share with the pool and the runs; it outlives the pool
// while a thread is still inside a run.
struct JobThreadsState
{
    explicit JobThreadsState(int expiryMs)
        : idleExpiry(expiryMs)
    {
    }

    std::mutex mutex;
    std::condition_variable work;  // a run waits, or the pool stops
    std::condition_variable ended; // a run ended, or a thread left its loop
    int endWaiters = 0;            // waiting on `ended`; none: no notify
    std::deque<JobRun *> waiting;  // started runs no thread has taken yet
    int threads = 0;               // alive, counted from their start on
    int idle = 0;                  // waiting for work
    int inRun = 0;                 // inside a run
    bool stopping = false;
    // Threads waiting for work that are to end now (endIdleThreads); a
    // start cancels what is left of it.
    int retiring = 0;
    // Tells the waiters on `ended`, if any; under the mutex. A notify
    // without waiters still costs a system call once the condition was
    // ever waited on, and runs end far more often than anyone waits.
    void notifyEnded()
    {
        if (endWaiters > 0)
            ended.notify_all();
    }
    bool poolGone = false;         // the pool has ended: a thread leaving now is an orphan
    std::vector<QThread *> exited; // left their loop; to be waited for and deleted
    const std::chrono::milliseconds idleExpiry;
    uint stackSize = 0;            // of new threads; 0: the system's default
    // Starts whose thread is still being checked (launch): the threads that
    // left meanwhile are not deleted, one of them may be under the check.
    int launching = 0;
    // Set before the first start, read-only afterwards (see setFollowUp).
    std::function<void()> followUp;

    // Lingering starts (see setLinger); zero: none.
    std::chrono::steady_clock::duration linger{0};
    // The waiting thread that keeps watch over the lingering runs, if any;
    // asked for: the next thread woken or going to wait takes the watch.
    const void *watchman = nullptr;
    bool watchmanWanted = false;
    std::chrono::steady_clock::time_point lastLinger; // the last start that lingered
    // Since when runs have waited without a pause: the busy threads took
    // each as it came, but never caught up.
    std::chrono::steady_clock::time_point waitedSince;

    // Puts `run` at the end of the waiting runs.
    void addWaiting(JobRun *run)
    {
        if (waiting.empty())
            waitedSince = std::chrono::steady_clock::now();
        waiting.push_back(run);
    }

    // Lets `run`, just put behind the waiting runs, linger for a thread
    // that ends its run. True when a waiting thread is to be woken to keep
    // watch (none does yet, nor is one asked to).
    bool lingerRun(JobRun *run)
    {
        const auto now = std::chrono::steady_clock::now();
        run->m_due = now + linger;
        lastLinger = now;
        if (watchman || watchmanWanted)
            return false;
        watchmanWanted = true;
        return true;
    }

    // The oldest waiting run is to be taken now: its linger is over, or
    // runs have waited for a whole linger without a pause (the busy
    // threads do not keep up with the starts).
    bool runDue() const
    {
        if (waiting.empty())
            return false;
        const auto now = std::chrono::steady_clock::now();
        return waiting.front()->m_due <= now || now - waitedSince >= linger;
    }
};

namespace {

// The run a thread's follow-up started for the thread itself (see
// JobThreads::setFollowUp); only while the follow-up runs.
struct OwnStart
{
    JobThreadsState *state = nullptr;
    JobRun *run = nullptr;
};
thread_local OwnStart *t_ownStart = nullptr;

} // namespace

class JobThreadsWorker : public QThread
{
public:
    // With `alone`, runs that run only and ends.
    JobThreadsWorker(std::shared_ptr<JobThreadsState> state, JobRun *alone)
        : m_state(std::move(state))
        , m_alone(alone)
    {
        setObjectName(QStringLiteral("JobThread"));
    }

protected:
    void run() override
    {
        JobThreadsState &state = *m_state;
        if (m_alone) {
            runJob(m_alone);
            std::lock_guard<std::mutex> lock(state.mutex);
            ended(m_alone);
            leave();
            return;
        }
        std::unique_lock<std::mutex> lock(state.mutex);
        for (JobRun *job = nullptr;;) {
            // The end of a run and the wait for the next are one step: a
            // start that follows the end finds this thread waiting.
            if (job) {
                ended(job);
                // The follow-up may hand this thread its next run at once.
                if (JobRun *next = followUp(lock)) {
                    if (state.waiting.empty() || state.linger.count() <= 0) {
                        lock.unlock();
                        job = next;
                        runJob(job);
                        lock.lock();
                        continue;
                    }
                    // Runs that linger for a thread like this one came
                    // first: the new one waits behind them.
                    state.addWaiting(next);
                    --state.inRun;
                    lingerBehind(next);
                }
            }
            if (state.waiting.empty() && !waitForWork(lock))
                break;
            job = state.waiting.front();
            state.waiting.pop_front();
            ++state.inRun;
            if (state.stopping)
                state.notifyEnded(); // the pool waits for the runs to be taken
            lock.unlock();
            runJob(job);
            lock.lock();
        }
        leave();
    }

private:
    // Called without the lock.
    static void runJob(JobRun *job)
    {
        job->run();
        // As at the end of a thread of its own: what the run deleted later
        // is deleted now, not after some later run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Marks `job` ended; under the lock. Its owner may delete it from here
    // on: it is not touched again.
    void ended(JobRun *job)
    {
        job->m_stage.store(JobRun::StageEnded, std::memory_order_release);
        --m_state->inRun;
        m_state->notifyEnded();
    }

    // The thread leaves its loop; under the lock.
    void leave();

    // Waits for a run to take; under the lock. True once the oldest waiting
    // run is this thread's to take; false when the thread is to leave its
    // loop (expired, asked to end, or the pool stops and nothing waits).
    bool waitForWork(std::unique_lock<std::mutex> &lock)
    {
        using Clock = std::chrono::steady_clock;
        JobThreadsState &state = *m_state;
        // How long the watch lasts after the last lingering start.
        constexpr std::chrono::milliseconds kWatchFor{20};
        for (;;) {
            if (state.stopping) {
                resign();
                return !state.waiting.empty();
            }
            if (state.watchmanWanted && !state.watchman) {
                state.watchmanWanted = false;
                state.watchman = this;
            }
            const bool watching = state.watchman == this;
            ++state.idle;
            bool woken;
            if (watching) {
                // Looks again after each linger, or when the oldest run is due.
                Clock::time_point until = Clock::now() + state.linger;
                if (!state.waiting.empty())
                    until = std::min({until, state.waiting.front()->m_due,
                                      state.waitedSince + state.linger});
                woken = state.work.wait_until(lock, until, [&] {
                    return state.stopping || state.retiring > 0 || state.runDue();
                });
            } else {
                woken = state.work.wait_for(lock, state.idleExpiry, [&] {
                    return state.stopping || state.retiring > 0 || state.runDue()
                        || (state.watchmanWanted && !state.watchman);
                });
            }
            --state.idle;
            if (state.stopping)
                continue;
            // A thread that expires or is asked to end while runs wait
            // takes one instead: each waiting run has a waiting thread.
            if (!state.waiting.empty()
                && (state.runDue() || state.retiring > 0 || (!woken && !watching))) {
                if (watching) {
                    resign();
                    if (state.waiting.size() > 1) {
                        state.watchmanWanted = true; // over the others
                        state.work.notify_one();
                    }
                }
                return true;
            }
            if (state.waiting.empty() && state.retiring > 0) {
                --state.retiring;
                resign();
                return false;
            }
            if (!woken && !watching)
                return false; // expired
            if (watching && state.waiting.empty() && Clock::now() - state.lastLinger > kWatchFor)
                resign(); // no start lingered lately: a plain wait again
        }
    }

    // `run`, put behind the waiting runs by this thread's follow-up, lingers
    // as a start would; under the lock.
    void lingerBehind(JobRun *run)
    {
        JobThreadsState &state = *m_state;
        run->m_due = {};
        if (state.linger.count() <= 0 || state.idle == 0)
            return; // this thread takes it after the runs before it
        if (state.lingerRun(run))
            state.work.notify_one();
    }

    // Gives up the watch, if this thread keeps it; under the lock.
    void resign()
    {
        if (m_state->watchman == this)
            m_state->watchman = nullptr;
    }

    // Calls the pool's follow-up without the lock; the run it started for
    // this thread, counted in, or null.
    JobRun *followUp(std::unique_lock<std::mutex> &lock)
    {
        JobThreadsState &state = *m_state;
        if (!state.followUp || state.stopping)
            return nullptr;
        OwnStart own;
        own.state = &state;
        lock.unlock();
        t_ownStart = &own;
        state.followUp();
        t_ownStart = nullptr;
        lock.lock();
        return own.run;
    }

    const std::shared_ptr<JobThreadsState> m_state;
    JobRun *const m_alone;
};

namespace {

// Waits for the threads that left their loop and deletes them; without the
// lock (each is about to return from its run, if it has not already).
void reap(std::vector<QThread *> &exited)
{
    for (QThread *thread : exited) {
        thread->wait();
        delete thread;
    }
    exited.clear();
}

// Threads that left a run after their pool was gone: the next pool to end
// waits for them and deletes them. Never destroyed: such a thread may leave
// its run while the program ends.
struct Orphans
{
    void reapAll()
    {
        std::vector<QThread *> left;
        {
            std::lock_guard<std::mutex> lock(mutex);
            left.swap(threads);
        }
        reap(left);
    }

    std::mutex mutex; // after a pool's mutex
    std::vector<QThread *> threads;
};

Orphans &orphans()
{
    static Orphans *const s_orphans = new Orphans;
    return *s_orphans;
}

} // namespace

void JobThreadsWorker::leave()
{
    --m_state->threads;
    if (m_state->poolGone) {
        Orphans &left = orphans();
        std::lock_guard<std::mutex> lock(left.mutex);
        left.threads.push_back(this);
    } else {
        m_state->exited.push_back(this);
    }
    m_state->notifyEnded();
}

// --- JobRun -------------------------------------------------------------------------------------

JobRun::~JobRun() = default;

bool JobRun::wait(QDeadlineTimer deadline)
{
    if (m_stage.load(std::memory_order_acquire) == StageMade)
        return true;
    JobThreadsState &state = *m_state;
    const auto ended = [this] { return m_stage.load(std::memory_order_acquire) == StageEnded; };
    std::unique_lock<std::mutex> lock(state.mutex);
    ++state.endWaiters;
    bool result = true;
    if (deadline.isForever()) {
        state.ended.wait(lock, ended);
    } else {
        const auto until = std::chrono::steady_clock::now()
            + std::chrono::nanoseconds(qMax<qint64>(0, deadline.remainingTimeNSecs()));
        result = state.ended.wait_until(lock, until, ended);
    }
    --state.endWaiters;
    return result;
}

// --- JobThreads ---------------------------------------------------------------------------------

JobThreads::JobThreads(int idleExpiryMs)
    : m_state(std::make_shared<JobThreadsState>(qMax(0, idleExpiryMs)))
{
}

JobThreads::~JobThreads()
{
    std::vector<QThread *> exited;
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        m_state->work.notify_all();
        // Every thread not inside a run leaves its loop; runs not taken yet
        // are taken first.
        ++m_state->endWaiters;
        m_state->ended.wait(lock, [this] {
            return m_state->waiting.empty() && m_state->threads == m_state->inRun;
        });
        --m_state->endWaiters;
        exited.swap(m_state->exited);
        m_state->poolGone = true;
    }
    reap(exited);
    orphans().reapAll();
}

void JobThreads::DeferredWake::wake()
{
    for (; m_pending > 0; --m_pending)
        m_state->work.notify_one();
    m_state.reset();
}

bool JobThreads::start(JobRun *run, DeferredWake *deferred)
{
    if (!run)
        return false;
    bool spawn = false;
    int wakes = 0; // waiting threads to wake once the mutex is free
    uint stackSize = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        run->m_state = m_state;
        run->m_stage.store(JobRun::StageRunning, std::memory_order_release);
        m_state->retiring = 0; // work again: the waiting threads stay
        OwnStart *own = t_ownStart;
        if (own && own->state == m_state.get() && !own->run && !m_state->stopping) {
            // Called by a thread's follow-up: the run is that thread's next.
            own->run = run;
            ++m_state->inRun;
            return true;
        }
        JobThreadsState &state = *m_state;
        state.addWaiting(run);
        // Each waiting run has a waiting thread to take it, or a new one.
        spawn = state.waiting.size() > size_t(state.idle);
        if (spawn) {
            ++state.threads;
            ++state.launching;
        }
        stackSize = state.stackSize;
        if (!spawn && state.linger.count() > 0 && state.inRun > 0) {
            // Left to a thread that ends its run; the watch takes it if
            // none does in time.
            if (state.lingerRun(run))
                wakes = 1;
        } else {
            const auto now = std::chrono::steady_clock::now();
            // To be taken now, and so are the runs that lingered before it
            // (the oldest goes first): a waiting thread for each of them.
            run->m_due = {};
            for (JobRun *waiting : state.waiting) {
                if (waiting != run && waiting->m_due > now) {
                    waiting->m_due = {};
                    ++wakes;
                }
            }
            if (!spawn)
                ++wakes;
        }
    }
    if (wakes > 0) {
        // Woken once the mutex is free: a thread woken under it would at
        // once wait for it again, and its release would cost a second
        // wake-up. The run is in the list, which a waiting thread looks at
        // under the mutex before it sleeps, so no wake-up is lost; the
        // state outlives the call (this object, or the deferred wake-up,
        // holds it).
        if (deferred) {
            deferred->m_state = m_state;
            deferred->m_pending += wakes;
        } else {
            for (int i = 0; i < wakes; ++i)
                m_state->work.notify_one();
        }
    }
    if (!spawn)
        return true;
    const bool started =
        launch(new JobThreadsWorker(m_state, nullptr), QThread::InheritPriority, stackSize);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    --m_state->launching;
    if (started)
        return true;
    // No new thread: its count goes back, and so does the run unless a
    // thread that ended its own run took it meanwhile.
    --m_state->threads;
    m_state->notifyEnded();
    const auto it = std::find(m_state->waiting.begin(), m_state->waiting.end(), run);
    if (it == m_state->waiting.end())
        return true;
    m_state->waiting.erase(it);
    run->m_stage.store(JobRun::StageMade, std::memory_order_release);
    return false;
}

bool JobThreads::startAlone(JobRun *run, QThread::Priority priority)
{
    if (!run)
        return false;
    uint stackSize = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        run->m_state = m_state;
        run->m_stage.store(JobRun::StageRunning, std::memory_order_release);
        ++m_state->threads;
        ++m_state->inRun;
        ++m_state->launching;
        stackSize = m_state->stackSize;
    }
    const bool started = launch(new JobThreadsWorker(m_state, run), priority, stackSize);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    --m_state->launching;
    if (started)
        return true;
    --m_state->threads;
    --m_state->inRun;
    run->m_stage.store(JobRun::StageMade, std::memory_order_release);
    m_state->notifyEnded();
    return false;
}

bool JobThreads::launch(QThread *thread, QThread::Priority priority, uint stackSize)
{
    if (stackSize > 0)
        thread->setStackSize(stackSize);
    thread->start(priority);
    // QThread::start reports a refused thread (EAGAIN, no memory for its
    // stack, a bad stack size) only by warning: such a thread neither runs
    // nor has finished. One that started may have ended already, but is
    // not deleted before the caller counted its launch out.
    if (thread->isRunning() || thread->isFinished())
        return true;
    delete thread;
    return false;
}

int JobThreads::endIdleThreads()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->retiring = m_state->idle;
    if (m_state->retiring > 0)
        m_state->work.notify_all();
    return m_state->retiring;
}

void JobThreads::setStackSize(uint bytes)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stackSize = bytes;
}

void JobThreads::setFollowUp(std::function<void()> followUp)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->followUp = std::move(followUp);
}

void JobThreads::setLinger(std::chrono::microseconds linger)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->linger = std::max(linger, std::chrono::microseconds(0));
}

void JobThreads::deleteEndedThreads()
{
    std::vector<QThread *> exited;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->launching > 0)
            return; // the next call deletes them
        exited.swap(m_state->exited);
    }
    reap(exited);
}

int JobThreads::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->threads;
}
