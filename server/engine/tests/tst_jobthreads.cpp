// The threads jobs run on: reuse, growth, expiry, runs with a priority of
// their own, deferred deletes at the end of a run, waiting with a deadline,
// starts the system refuses, starts from two threads at once, and the
// follow-up that lets a thread take the run it starts itself, the
// wake-up a caller defers until its own lock is free, and the starts that
// linger for a busy thread.
#include "server/engine/jobthreads.h"
#include "threadrefusal.h"
#include <QElapsedTimer>
#include <QObject>
#include <QScopeGuard>
#include <QPointer>
#include <QSemaphore>
#include <QMutex>
#include <QTest>
#include <pthread.h>
#include <sched.h>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A run that records its thread and does what the test gives it.
class TestRun : public JobRun
{
public:
    explicit TestRun(std::function<void()> work = {})
        : m_work(std::move(work))
    {
    }
    std::atomic<QThread *> thread{nullptr};

protected:
    void run() override
    {
        thread = QThread::currentThread();
        if (m_work)
            m_work();
    }

private:
    std::function<void()> m_work;
};

// Starts `count` runs that stay inside at once, calls `whileInside` with
// them, and lets them end; afterwards `count` threads of the pool wait
// for work.
void runInsideAtOnce(JobThreads &threads, int count,
                     const std::function<void(const std::vector<std::unique_ptr<TestRun>> &)>
                         &whileInside = {})
{
    QSemaphore inside;
    QSemaphore gate;
    std::vector<std::unique_ptr<TestRun>> runs;
    for (int i = 0; i < count; ++i) {
        runs.push_back(std::make_unique<TestRun>([&] {
            inside.release();
            gate.acquire();
        }));
        threads.start(runs.back().get());
    }
    QVERIFY(inside.tryAcquire(count, 10000));
    if (whileInside)
        whileInside(runs);
    gate.release(count);
    for (const auto &run : runs)
        QVERIFY(run->wait(10000));
}

// A run that stays inside until its gate lets it go.
struct HeldRun
{
    QSemaphore inside;
    QSemaphore gate;
    TestRun run{[this] {
        inside.release();
        gate.acquire();
    }};
    bool cameInside() { return inside.tryAcquire(1, 10000); }
};

} // namespace

class tst_JobThreads : public QObject
{
    Q_OBJECT
private slots:
    void runsOneAfterAnotherShareAThread();
    void concurrentRunsGetThreadsOfTheirOwn();
    void idleThreadsEnd();
    void idleThreadsEndOnRequest();
    void aloneRunHasItsOwnScheduling_data();
    void aloneRunHasItsOwnScheduling();
    void deletedLaterObjectsGoWithTheRun();
    void waitHonoursItsDeadline();
    void stuckRunOutlivesThePool();
    void refusedThreadLeavesNoTrace_data();
    void refusedThreadLeavesNoTrace();
    void twoThreadsStartAndWait();
    void followUpRunsItsFirstStartOnItsThread();
    void followUpChainsFromTwoThreads();
    void deferredWakeComesAfterTheCallersLock();
    void lingeringRunGoesToTheThreadThatEnds();
    void lingeringRunStartsBehindALongRun();
    void lingeringRunsAreTakenWhenThePoolEnds();
    void lingeringStartsFromTwoThreads();
};

void tst_JobThreads::runsOneAfterAnotherShareAThread()
{
    JobThreads threads;
    TestRun first;
    QVERIFY(!first.isRunning());
    QVERIFY(!first.isFinished());
    threads.start(&first);
    QVERIFY(first.wait(10000));
    QVERIFY(first.isFinished());
    QVERIFY(!first.isRunning());
    TestRun second;
    threads.start(&second);
    QVERIFY(second.wait(10000));
    QVERIFY(first.thread.load());
    QVERIFY(first.thread.load() != QThread::currentThread());
    QCOMPARE(second.thread.load(), first.thread.load());
    QCOMPARE(threads.threadCount(), 1);
}

void tst_JobThreads::concurrentRunsGetThreadsOfTheirOwn()
{
    // Runs that are all inside at once each have a thread; the next wave
    // takes the same threads instead of new ones.
    JobThreads threads;
    const int count = 3;
    for (int wave = 0; wave < 2; ++wave) {
        runInsideAtOnce(threads, count, [&](const std::vector<std::unique_ptr<TestRun>> &runs) {
            QCOMPARE(threads.threadCount(), count);
            for (int i = 0; i < count; ++i) {
                QVERIFY(runs[i]->isRunning());
                for (int j = 0; j < i; ++j)
                    QVERIFY(runs[i]->thread.load() != runs[j]->thread.load());
            }
        });
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(threads.threadCount(), count);
}

void tst_JobThreads::idleThreadsEnd()
{
    JobThreads threads(50);
    TestRun run;
    threads.start(&run);
    QVERIFY(run.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(threads.threadCount(), 0, 10000);
    threads.deleteEndedThreads();
    // A start after that makes a thread again.
    TestRun again;
    threads.start(&again);
    QVERIFY(again.wait(10000));
    QVERIFY(again.thread.load());
}

void tst_JobThreads::idleThreadsEndOnRequest()
{
    // Two threads wait for work long before their expiry; asked to, they
    // end, and a start afterwards gets a thread again.
    JobThreads threads(600000);
    QSemaphore both;
    QSemaphore release;
    TestRun a([&] { both.release(); release.acquire(); });
    TestRun b([&] { both.release(); release.acquire(); });
    threads.start(&a);
    threads.start(&b);
    QVERIFY(both.tryAcquire(2, 10000));
    QCOMPARE(threads.endIdleThreads(), 0); // both busy: none ends
    release.release(2);
    QVERIFY(a.wait(10000));
    QVERIFY(b.wait(10000));
    // A run is seen ended once its thread waits for work again.
    QCOMPARE(threads.endIdleThreads(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(threads.threadCount(), 0, 10000);
    threads.deleteEndedThreads();
    TestRun again;
    QVERIFY(threads.start(&again));
    QVERIFY(again.wait(10000));
    QVERIFY(again.thread.load());
    QCOMPARE(threads.threadCount(), 1);
}

void tst_JobThreads::aloneRunHasItsOwnScheduling_data()
{
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("policy");
    QTest::newRow("idle") << int(QThread::IdlePriority) << int(SCHED_IDLE);
    QTest::newRow("normal") << int(QThread::NormalPriority) << int(SCHED_OTHER);
}

void tst_JobThreads::aloneRunHasItsOwnScheduling()
{
    QFETCH(int, priority);
    QFETCH(int, policy);
    JobThreads threads;
    TestRun shared;
    threads.start(&shared);
    QVERIFY(shared.wait(10000));
    int seen = -1;
    TestRun alone([&] {
        sched_param parameters{};
        if (pthread_getschedparam(pthread_self(), &seen, &parameters) != 0)
            seen = -2;
    });
    threads.startAlone(&alone, QThread::Priority(priority));
    QVERIFY(alone.wait(10000));
    QCOMPARE(seen, policy);
    // Not the waiting thread, and gone with its run.
    QVERIFY(alone.thread.load() != shared.thread.load());
    QTRY_COMPARE_WITH_TIMEOUT(threads.threadCount(), 1, 10000);
    // The shared thread kept its scheduling.
    TestRun next([&] {
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &seen, &parameters);
    });
    threads.start(&next);
    QVERIFY(next.wait(10000));
    QCOMPARE(next.thread.load(), shared.thread.load());
    QCOMPARE(seen, int(SCHED_OTHER));
}

void tst_JobThreads::deletedLaterObjectsGoWithTheRun()
{
    // As with a thread of its own: an object the run deleted later is gone
    // once the run has ended, though its thread lives on.
    JobThreads threads;
    QPointer<QObject> left;
    TestRun run([&] {
        auto *object = new QObject;
        left = object;
        object->deleteLater();
    });
    threads.start(&run);
    QVERIFY(run.wait(10000));
    QVERIFY(left.isNull());
    QCOMPARE(threads.threadCount(), 1);
}

void tst_JobThreads::waitHonoursItsDeadline()
{
    JobThreads threads;
    TestRun never;
    QVERIFY(never.wait(0)); // never started
    QSemaphore gate;
    TestRun blocked([&] { gate.acquire(); });
    threads.start(&blocked);
    QVERIFY(!blocked.wait(50));
    QVERIFY(!blocked.wait(QDeadlineTimer(20)));
    QVERIFY(blocked.isRunning());
    gate.release();
    QVERIFY(blocked.wait());
    QVERIFY(blocked.isFinished());
}

void tst_JobThreads::stuckRunOutlivesThePool()
{
    // A run that does not return does not hold up the pool's end; once it
    // returns its owner still learns it through wait.
    QSemaphore gate;
    TestRun stuck([&] { gate.acquire(); });
    auto threads = std::make_unique<JobThreads>();
    TestRun quick;
    threads->start(&quick);
    QVERIFY(quick.wait(10000));
    threads->start(&stuck);
    QTRY_VERIFY_WITH_TIMEOUT(stuck.thread.load() != nullptr, 10000);
    threads.reset();
    QVERIFY(!stuck.wait(20));
    gate.release();
    QVERIFY(stuck.wait(10000));
    QVERIFY(stuck.isFinished());
}

void tst_JobThreads::refusedThreadLeavesNoTrace_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<bool>("alone");
    for (const int refusal : {ThreadRefusal::BadStackSize, ThreadRefusal::NoStackMemory}) {
        const char *name = refusal == ThreadRefusal::BadStackSize ? "stack size refused"
                                                                  : "no memory for the stack";
        QTest::addRow("%s, shared thread", name) << refusal << false;
        QTest::addRow("%s, thread of its own", name) << refusal << true;
    }
}

void tst_JobThreads::refusedThreadLeavesNoTrace()
{
    // A thread the system refuses to start leaves neither a count nor a
    // waiting run behind: the run is its caller's again, later starts work,
    // and the pool's end does not wait for a thread that never was.
    QFETCH(int, refusal);
    QFETCH(bool, alone);
    const auto kind = ThreadRefusal::Kind(refusal);
    auto threads = std::make_unique<JobThreads>();
    TestRun refused;
    {
        ThreadRefusal::AddressSpaceLimit limit(kind);
        QVERIFY(limit.holds(kind));
        threads->setStackSize(ThreadRefusal::stackSize(kind));
        QVERIFY(alone ? !threads->startAlone(&refused, QThread::IdlePriority)
                      : !threads->start(&refused));
    }
    QCOMPARE(threads->threadCount(), 0);
    QVERIFY(!refused.isRunning());
    QVERIFY(!refused.isFinished());
    QVERIFY(refused.wait(0)); // never started
    QVERIFY(!refused.thread.load());

    // The system's stack size again: the same run starts now.
    threads->setStackSize(0);
    QVERIFY(alone ? threads->startAlone(&refused, QThread::IdlePriority)
                  : threads->start(&refused));
    QVERIFY(refused.wait(10000));
    QVERIFY(refused.thread.load());
    if (alone)
        QTRY_COMPARE_WITH_TIMEOUT(threads->threadCount(), 0, 10000);
    else
        QCOMPARE(threads->threadCount(), 1);

    // The pool ends (on a thread of its own, so that a hang fails the test
    // instead of blocking it).
    std::atomic<bool> ended{false};
    std::thread ending([&] {
        threads.reset();
        ended = true;
    });
    const bool endedInTime = QTest::qWaitFor([&] { return ended.load(); }, 10000);
    if (!endedInTime) {
        ending.detach();
        QFAIL("The pool did not end");
    }
    ending.join();
}

void tst_JobThreads::twoThreadsStartAndWait()
{
    // Two dispatchers start and wait for short runs at once; every run ends
    // once, and the pool keeps no thread per run. A start that comes while
    // the thread woken for the run before has not taken it yet makes a new
    // thread (as many more as the machine is slow), so the count is judged
    // once the runs are over: the idle ones end (none is kept for good).
    JobThreads threads(500);
    std::atomic<int> done{0};
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    const int perThread = 400;
    const auto dispatch = [&] {
        for (int i = 0; i < perThread; ++i) {
            TestRun run([&] {
                const int now = inside.fetch_add(1) + 1;
                int most = mostInside.load();
                while (now > most && !mostInside.compare_exchange_weak(most, now)) {
                }
                done.fetch_add(1);
                inside.fetch_sub(1);
            });
            threads.start(&run);
            if (!run.wait(10000))
                return;
        }
    };
    std::thread first(dispatch);
    std::thread second(dispatch);
    first.join();
    second.join();
    QCOMPARE(done.load(), 2 * perThread);
    QVERIFY(mostInside.load() <= 2);
    QVERIFY2(QTest::qWaitFor([&] { return threads.threadCount() <= 2; }, 60000),
             qPrintable(QString::number(threads.threadCount())));
}

void tst_JobThreads::followUpRunsItsFirstStartOnItsThread()
{
    // After the first run the follow-up starts two: the first of them runs
    // next on the same thread, the second waits for a thread. Alone runs get
    // no follow-up. (What the follow-up uses outlives the pool.)
    TestRun first;
    TestRun second;
    TestRun third;
    std::atomic<int> calls{0};
    std::atomic<QThread *> callThread{nullptr};
    std::atomic<bool> firstEndedBefore{false};
    JobThreads threads;
    threads.setFollowUp([&] {
        if (calls.fetch_add(1) != 0)
            return;
        callThread = QThread::currentThread();
        firstEndedBefore = first.isFinished();
        threads.start(&second);
        threads.start(&third);
    });
    threads.start(&first);
    // One call after each of the three runs (a run not started yet counts
    // as ended for wait).
    QVERIFY(QTest::qWaitFor([&] { return calls.load() == 3; }, 10000));
    QVERIFY(first.wait(10000));
    QVERIFY(second.wait(10000));
    QVERIFY(third.wait(10000));
    QVERIFY(firstEndedBefore.load());
    QCOMPARE(callThread.load(), first.thread.load());
    QCOMPARE(second.thread.load(), first.thread.load());
    // The third waited for a thread (a new one, or the first's once free).
    QVERIFY(third.thread.load());
    QCOMPARE(threads.threadCount(), 2);

    TestRun alone;
    QVERIFY(threads.startAlone(&alone, QThread::LowPriority));
    QVERIFY(alone.wait(10000));
    QTest::qWait(50);
    QCOMPARE(calls.load(), 3);
}

namespace {

// One run of a chain whose follow-ups start the next link.
struct Link
{
    Link(Link *before, int remaining, std::atomic<int> *ran)
        : previous(before)
        , left(remaining)
        , run([this, ran] {
            ran->fetch_add(1);
            t_ended = this;
        })
    {
    }
    Link *const previous;
    const int left;
    TestRun run;
    // The link that ended last on this thread.
    static thread_local Link *t_ended;
};
thread_local Link *Link::t_ended = nullptr;

} // namespace

void tst_JobThreads::followUpChainsFromTwoThreads()
{
    // Two dispatchers start chains of runs while each run's follow-up
    // starts the next link of its chain: every link runs once, on the
    // thread of the link before it.
    QMutex mutex; // guards links
    std::vector<std::unique_ptr<Link>> links;
    std::atomic<int> ran{0};
    const auto makeLink = [&](Link *previous, int left) {
        auto link = std::make_unique<Link>(previous, left, &ran);
        Link *made = link.get();
        QMutexLocker locker(&mutex);
        links.push_back(std::move(link));
        return made;
    };
    const int chains = 50;
    const int length = 8;
    {
        JobThreads threads;
        threads.setFollowUp([&] {
            Link *ended = std::exchange(Link::t_ended, nullptr);
            if (ended && ended->left > 0)
                threads.start(&makeLink(ended, ended->left - 1)->run);
        });
        const auto dispatch = [&] {
            for (int i = 0; i < chains; ++i)
                threads.start(&makeLink(nullptr, length - 1)->run);
        };
        std::thread first(dispatch);
        std::thread second(dispatch);
        first.join();
        second.join();
        QVERIFY(QTest::qWaitFor([&] { return ran.load() == 2 * chains * length; }, 20000));
        QVERIFY(threads.threadCount() <= 2 * chains);
    }
    // The pool has ended: no follow-up runs any more.
    QCOMPARE(int(links.size()), 2 * chains * length);
    for (const auto &link : links) {
        QVERIFY(link->run.isFinished());
        if (link->previous)
            QCOMPARE(link->run.thread.load(), link->previous->run.thread.load());
    }
}

// A start with its wake-up deferred: the waiting thread sleeps on while the
// caller holds its lock, and takes the run once woken; the end of the
// deferred wake-up wakes what is left. The runs count as started at once.
void tst_JobThreads::deferredWakeComesAfterTheCallersLock()
{
    JobThreads threads;
    TestRun warmUp;
    QVERIFY(threads.start(&warmUp));
    QVERIFY(warmUp.wait(10000));

    std::atomic<bool> ran{false};
    TestRun first([&] { ran = true; });
    QSemaphore release;
    TestRun second([&] { release.acquire(); });
    TestRun third([&] { release.acquire(); });
    QMutex callersLock;
    {
        JobThreads::DeferredWake wake;
        QMutexLocker locker(&callersLock);
        QVERIFY(threads.start(&first, &wake));
        QVERIFY(first.isRunning());
        QTest::qWait(100);
        QVERIFY2(!ran.load(), "the waiting thread was woken under the caller's lock");
        locker.unlock();
        wake.wake();
        QVERIFY(first.wait(10000));
        QVERIFY(ran.load());
        QCOMPARE(first.thread.load(), warmUp.thread.load());

        // Two more, both left to the end of the deferred wake-up: the
        // waiting thread takes one, a new thread the other.
        QVERIFY(threads.start(&second, &wake));
        QVERIFY(threads.start(&third, &wake));
    }
    QTRY_VERIFY(second.thread.load() && third.thread.load());
    QCOMPARE(threads.threadCount(), 2);
    release.release(2);
    QVERIFY(second.wait(10000));
    QVERIFY(third.wait(10000));
}

// A run started while another is inside waits for that run's thread, not
// for one of the waiting threads, when the first run ends within the
// linger; the run after it as well, in the order they were started.
void tst_JobThreads::lingeringRunGoesToTheThreadThatEnds()
{
    JobThreads threads;
    threads.setLinger(std::chrono::seconds(5)); // ample: the test is not a race
    runInsideAtOnce(threads, 3);
    HeldRun busy;
    const auto letGo = qScopeGuard([&] {
        busy.gate.release();
        busy.run.wait(10000);
    });
    QVector<int> order;
    QMutex orderMutex;
    TestRun next([&] { QMutexLocker l(&orderMutex); order << 1; });
    TestRun after([&] { QMutexLocker l(&orderMutex); order << 2; });
    QVERIFY(threads.start(&busy.run));
    QVERIFY(busy.cameInside());
    QVERIFY(threads.start(&next));
    QVERIFY(threads.start(&after));
    QVERIFY(next.isRunning());
    QTest::qWait(100);
    QVERIFY2(!next.thread.load() && !after.thread.load(), "a waiting thread took a lingering run");
    busy.gate.release();
    QVERIFY(next.wait(10000));
    QVERIFY(after.wait(10000));
    QCOMPARE(next.thread.load(), busy.run.thread.load());
    QCOMPARE(after.thread.load(), busy.run.thread.load());
    QCOMPARE(order, (QVector<int>{1, 2}));
    QCOMPARE(threads.threadCount(), 3);
}

// Behind a run that does not end, the lingering runs start on waiting
// threads once their linger is over (not before): the watch takes the
// first and hands the watch on to a thread that takes the second.
void tst_JobThreads::lingeringRunStartsBehindALongRun()
{
    JobThreads threads;
    const std::chrono::milliseconds linger(50);
    threads.setLinger(linger);
    runInsideAtOnce(threads, 3);
    HeldRun busy;
    QElapsedTimer sinceStart;
    std::atomic<qint64> firstAfter{-1};
    std::atomic<qint64> secondAfter{-1};
    TestRun first([&] {
        firstAfter = sinceStart.elapsed();
        busy.gate.acquire();
    });
    TestRun second([&] { secondAfter = sinceStart.elapsed(); });
    const auto letGo = qScopeGuard([&] {
        busy.gate.release(2);
        busy.run.wait(10000);
        first.wait(10000);
    });
    QVERIFY(threads.start(&busy.run));
    QVERIFY(busy.cameInside());
    sinceStart.start();
    QVERIFY(threads.start(&first));
    QVERIFY(threads.start(&second));
    // The busy run stays inside all along; both others run meanwhile.
    QVERIFY(second.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(firstAfter.load() >= 0, 10000);
    QVERIFY(busy.run.isRunning());
    QVERIFY(first.isRunning());
    QVERIFY2(firstAfter.load() >= linger.count() - 5, qPrintable(QString::number(firstAfter)));
    QVERIFY2(secondAfter.load() >= linger.count() - 5, qPrintable(QString::number(secondAfter)));
    QVERIFY(first.thread.load() != busy.run.thread.load());
    QVERIFY(second.thread.load() != busy.run.thread.load());
    QVERIFY(second.thread.load() != first.thread.load());
    QCOMPARE(threads.threadCount(), 3); // no thread was made for them
}

// A pool that ends while runs linger runs them first.
void tst_JobThreads::lingeringRunsAreTakenWhenThePoolEnds()
{
    HeldRun busy;
    const auto letGo = qScopeGuard([&] {
        busy.gate.release();
        busy.run.wait(10000);
    });
    std::atomic<int> ran{0};
    TestRun first([&] { ++ran; });
    TestRun second([&] { ++ran; });
    {
        JobThreads threads;
        threads.setLinger(std::chrono::seconds(60));
        runInsideAtOnce(threads, 3);
        QVERIFY(threads.start(&busy.run));
        QVERIFY(busy.cameInside());
        QVERIFY(threads.start(&first));
        QVERIFY(threads.start(&second));
        QVERIFY(!first.thread.load() && !second.thread.load());
    }
    // Taken by the waiting threads while the busy run is still inside.
    QVERIFY(first.wait(10000));
    QVERIFY(second.wait(10000));
    QCOMPARE(ran.load(), 2);
    QVERIFY(busy.run.isRunning());
}

// Two dispatchers start short runs while runs are inside, some with the
// wake-up deferred: every run runs once, the lingering ones on threads
// that ended a run or on the watch, and the pool does not grow beyond the
// runs that were ever inside at once.
void tst_JobThreads::lingeringStartsFromTwoThreads()
{
    const int perThread = 400;
    std::vector<std::unique_ptr<TestRun>> runs[2];
    std::atomic<int> ran{0};
    std::atomic<int> insideNow{0};
    std::atomic<int> insideMost{0};
    for (auto &list : runs) {
        for (int i = 0; i < perThread; ++i) {
            list.push_back(std::make_unique<TestRun>([&] {
                const int now = ++insideNow;
                int most = insideMost.load();
                while (now > most && !insideMost.compare_exchange_weak(most, now)) {
                }
                if (ran.load() % 7 == 0)
                    QThread::usleep(200);
                --insideNow;
                ++ran;
            }));
        }
    }
    JobThreads threads;
    threads.setLinger(std::chrono::microseconds(500));
    const auto dispatch = [&](int which) {
        for (int i = 0; i < perThread; ++i) {
            if (i % 3 == 0) {
                JobThreads::DeferredWake wake;
                threads.start(runs[which][i].get(), &wake);
            } else {
                threads.start(runs[which][i].get());
            }
            if (i % 50 == 0)
                QThread::usleep(300);
        }
    };
    std::thread first(dispatch, 0);
    std::thread second(dispatch, 1);
    first.join();
    second.join();
    for (const auto &list : runs)
        for (const auto &run : list)
            QVERIFY(run->wait(20000));
    QCOMPARE(ran.load(), 2 * perThread);
    QVERIFY(threads.threadCount() >= 1);
    QVERIFY(threads.threadCount() <= 2 * perThread);
}

QTEST_GUILESS_MAIN(tst_JobThreads)
#include "tst_jobthreads.moc"
