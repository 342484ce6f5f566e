// The connector's threads and shared lists: the semaphore, the job list and
// worker pool, the send-job queue, the connection list and the notices.
#include "proofing/connector/clsoap.h"
#include "proofing/connector/connectlist.h"
#include "proofing/connector/connectorlog.h"
#include "proofing/connector/list.h"
#include "proofing/connector/notifications.h"
#include "proofing/connector/semaphore.h"
#include "proofing/connector/sendjobqueue.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns a hang into a failed check: the gate and blocker waits give up after this time.
constexpr auto kBound = std::chrono::seconds(10); // no wait of a test exceeds it

// What a connection's callbacks received.
struct Notices
{
    // Callbacks arrive on worker threads while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> lines;

    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Returns a copy and keeps the lines, so a later call shows everything received so far, not
    // just what is new.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // Static so that it fits a plain function pointer; the Notices object comes back through user.
    // The leading "1:" tells this form from the second one's "2:".
    static int first(void *user, int code, int kind, int callbackId, int ticketId, int ticketType, PARAM_TYPE type,
                     const char *text)
    {
        static_cast<Notices *>(user)->add(QStringLiteral("1:%1 kind=%2 cb=%3 id=%4 type=%5 pt=%6 text=%7")
                                              .arg(code)
                                              .arg(kind)
                                              .arg(callbackId)
                                              .arg(ticketId)
                                              .arg(ticketType)
                                              .arg(type)
                                              .arg(QString::fromUtf8(text))
                                              .toStdString());
        return 0;
    }
    static int second(void *user, int code, int callbackId, int ticketId, int ticketType, SETMULTIPAR *entries)
    {
        QString line = QStringLiteral("2:%1 cb=%2 id=%3 type=%4").arg(code).arg(callbackId).arg(ticketId).arg(ticketType);
        int count = 0;
        // An entry with a null key ends the array. Values are read as text, so the entries must be
        // strings. A null array is shown as n=-1, which differs from an empty one, n=0.
        for (const SETMULTIPAR *e = entries; e && e->key; ++e, ++count)
            line += QStringLiteral(" %1=%2").arg(QString::fromUtf8(e->key),
                                                 QString::fromUtf8(static_cast<const char *>(e->value)));
        line += QStringLiteral(" n=%1").arg(entries ? count : -1);
        static_cast<Notices *>(user)->add(line.toStdString());
        return 0;
    }
};

// A connection in the process-wide list for one test, removed at the end.
class ListedConnection
{
public:
    // Takes one more than the highest number in use for both connection and callback id, so it
    // cannot clash with an entry already listed. Finding the number and adding the entry are
    // separate calls, so two threads must not do this at once.
    ListedConnection(const char *endpoint, Notices *notices, bool firstForm, bool secondForm)
    {
        ConnectEntry e;
        std::snprintf(e.cEndpoint, sizeof e.cEndpoint, "%s", endpoint);
        e.iConnectionID = clConnectList::Instance()->highest_id() + 1;
        e.iCallbackID = e.iConnectionID;
        e.pUser = notices;
        e.pGUINotification = firstForm ? &Notices::first : nullptr;
        e.pGUI2Notification = secondForm ? &Notices::second : nullptr;
        id = e.iConnectionID;
        clConnectList::Instance()->push_back(e);
    }
    // Leaves the shared list as it was, which connectListEdges depends on when it expects an empty
    // list. The Notices object is declared before this one and so outlives the listing.
    ~ListedConnection() { clConnectList::Instance()->erase(id); }
    int id;
};

// A gate the jobs of a test wait at, with a record of the jobs that started.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    int open = 0; // how many jobs may finish

    bool waitStarted(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before waiting, so jobs that started earlier count too. The
        // answer is false when time runs out.
        return changed.wait_for(lock, kBound, [&] { return started.size() >= count; });
    }
};

// The job function gets no user pointer and finds the gate here. It is set before the queue exists
// and cleared after the queue is gone, since workers read it without a lock.
Gate *g_gate = nullptr;

// A job function that sends in "chunks": between chunks it checks the stop
// flag, like a transfer does.
void GatedJob(sFileOpParams *job, const clSEND_JOB_QUEUE::POOL::StopSignal &pool)
{
    {
        // The inner block releases the gate before JobNotSent runs the connection's callbacks.
        std::unique_lock<std::mutex> lock(g_gate->mutex);
        g_gate->started.push_back(job->localPath);
        g_gate->changed.notify_all();
        // Stopping the pool does not notify this condition variable, so the wait wakes every 20 ms
        // to look at the flag.
        while (g_gate->open == 0 && !pool.Stopping())
            g_gate->changed.wait_for(lock, std::chrono::milliseconds(20));
        // One unit lets one job through. A job that leaves because of the stop takes none.
        if (g_gate->open > 0)
            --g_gate->open;
    }
    // The stop wins over an open gate: a job that was let through but now sees the flag is
    // reported as not sent.
    if (pool.Stopping()) {
        // Hands the job over, so just the normal path below deletes it.
        clSEND_JOB_QUEUE::JobNotSent(job);
        return;
    }
    delete job;
}

// The queue takes over the job, also when Queue answers false; the tests never delete one
// themselves.
sFileOpParams *NewJob(const char *endpoint, const std::string &path)
{
    sFileOpParams *job = new sFileOpParams;
    job->serverEndpoint = endpoint;
    job->localPath = path;
    return job;
}

// Counts destructions in a counter that belongs to the test and must outlive the objects.
struct Counted
{
    explicit Counted(std::atomic<int> &d) : destroyed(d) {}
    ~Counted() { ++destroyed; }
    std::atomic<int> &destroyed;
};

} // namespace

class TestConnectorPool : public QObject
{
    Q_OBJECT

private slots:
    void semaphoreAttempts_data();
    void semaphoreAttempts();
    void semaphoreWakesWaiterOnAnotherThread();
    void listKeepsOrderAndOwnsItems();
    void poolRunsThreeJobsAtOnceInOrder();
    void stopNotifiesEveryJobNotSent();
    void queueAfterStopNotifies();
    void stopLeavesABlockedWorker();
    void sessionJobsAreNeverReportedSent();
    void connectListEdges();
    void connectListTwoThreads();
    void noticeForms();
    void logIsOffUnlessAsked();
};

void TestConnectorPool::semaphoreAttempts_data()
{
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("signalled");
    QTest::addColumn<int>("takenWithoutWait");
    QTest::addColumn<int>("finalCount");
    QTest::newRow("empty") << 0 << 0 << 0 << 0;
    QTest::newRow("two units") << 2 << 0 << 2 << 0;
    // -5 plus 3 signals gives -2, so no unit can be taken and the count stays at -2.
    QTest::newRow("negative stays short") << -5 << 3 << 0 << -2;
    QTest::newRow("signalled") << 0 << 3 << 3 << 0;
}

void TestConnectorPool::semaphoreAttempts()
{
    QFETCH(int, initial);
    QFETCH(int, signalled);
    QFETCH(int, takenWithoutWait);
    QFETCH(int, finalCount);
    Semaphore s(initial);
    if (signalled)
        s.signal(signalled);
    int taken = 0;
    // The limit of 10 ends the loop should a wait succeed without a unit.
    while (taken < 10 && s.wait(false))
        ++taken;
    QCOMPARE(taken, takenWithoutWait);
    QCOMPARE(s.getCount(), finalCount);
    // A timed wait that gives up answers false when nothing comes.
    QVERIFY(!s.wait(true, std::chrono::milliseconds(50), true));
}

void TestConnectorPool::semaphoreWakesWaiterOnAnotherThread()
{
    Semaphore s;
    std::atomic<bool> woke{false};
    // The signal may come before this thread starts waiting. The unit is counted, so the wait
    // succeeds in either order.
    std::thread waiter([&] { woke = s.wait(true, std::chrono::milliseconds(10000), false); });
    s.signal();
    waiter.join();
    QVERIFY(woke.load());
    QCOMPARE(s.getCount(), 0);

    // broadcast adds one unit and wakes every waiter; one of two gets it.
    std::atomic<int> got{0};
    // The thread that gets no unit gives up after 200 ms and adds 0, which is why exactly one
    // success is expected.
    std::thread a([&] { got += s.wait(true, std::chrono::milliseconds(200), true) ? 1 : 0; });
    std::thread b([&] { got += s.wait(true, std::chrono::milliseconds(200), true) ? 1 : 0; });
    s.broadcast();
    a.join();
    b.join();
    QCOMPARE(got.load(), 1);
}

void TestConnectorPool::listKeepsOrderAndOwnsItems()
{
    std::atomic<int> destroyed{0};
    {
        List<Counted> list(true, true);
        QVERIFY(list.take() == nullptr);
        Counted *a = new Counted(destroyed);
        Counted *b = new Counted(destroyed);
        list.append(a);
        list.append(b);
        list.append(new Counted(destroyed));
        QCOMPARE(list.semaphore()->getCount(), 3);
        // Items come out in the order they were appended, and take passes ownership to the caller.
        // The test deletes these two; with the two that the list destroys, that makes four.
        QCOMPARE(list.take(), a);
        QCOMPARE(list.take(), b);
        delete a;
        delete b;
        QCOMPARE(list.count(), 1);
        list.append(new Counted(destroyed));
    }
    // The two items left were destroyed with the list.
    QCOMPARE(destroyed.load(), 4);
}

void TestConnectorPool::poolRunsThreeJobsAtOnceInOrder()
{
    Gate gate;
    g_gate = &gate;
    {
        clSEND_JOB_QUEUE queue(&GatedJob);
        QCOMPARE(queue.Pool().Workers(), 3);
        // One job more than there are workers, so that one has to wait.
        for (int i = 0; i < 4; ++i)
            QVERIFY(queue.Queue(NewJob("http://127.0.0.1:1", "job" + std::to_string(i))));
        QVERIFY(gate.waitStarted(3));
        {
            std::lock_guard<std::mutex> lock(gate.mutex);
            QCOMPARE(gate.started.size(), size_t(3));
        }
        // The fourth waits in the list while three workers are busy.
        QCOMPARE(queue.Pool().Waiting(), 1);
        {
            std::lock_guard<std::mutex> lock(gate.mutex);
            // Lets one of the three running jobs finish, which frees a worker for the fourth.
            gate.open = 1;
            gate.changed.notify_all();
        }
        QVERIFY(gate.waitStarted(4));
        {
            std::lock_guard<std::mutex> lock(gate.mutex);
            std::vector<std::string> firstThree(gate.started.begin(), gate.started.begin() + 3);
            // Three workers start at once and may record in any order, so these names are sorted
            // first. job3 must come after all of them.
            std::sort(firstThree.begin(), firstThree.end());
            QCOMPARE(firstThree, (std::vector<std::string>{"job0", "job1", "job2"}));
            QCOMPARE(gate.started[3], std::string("job3"));
            // Three jobs are still at the gate, and each needs one unit to finish.
            gate.open = 3;
            gate.changed.notify_all();
        }
    }
    g_gate = nullptr;
}

// The gate is never opened, so no job can finish normally and each of the five must produce a
// notice.
void TestConnectorPool::stopNotifiesEveryJobNotSent()
{
    Notices notices;
    ListedConnection connection("http://127.0.0.1:2", &notices, false, true);
    Gate gate;
    g_gate = &gate;
    {
        clSEND_JOB_QUEUE queue(&GatedJob);
        for (int i = 0; i < 5; ++i)
            QVERIFY(queue.Queue(NewJob("http://127.0.0.1:2", "/jobs/" + std::to_string(i) + ".pdf")));
        // Without this wait the split into three running and two queued jobs would not be certain
        // when the stop comes.
        QVERIFY(gate.waitStarted(3));
        // Stopping: the two queued jobs are dropped with a notice, the three
        // running ones see the flag between chunks; all workers are joined.
        queue.Stop();
        QCOMPARE(queue.Pool().Workers(), 0);
    }
    g_gate = nullptr;
    std::vector<std::string> lines = notices.take();
    // Dropped and running jobs report from different threads, so the order of the notices is not
    // fixed.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i)
        expected.push_back("2:12 cb=" + std::to_string(connection.id) + " id=-1 type=3 Filename=/jobs/"
                           + std::to_string(i) + ".pdf n=1");
    QCOMPARE(lines, expected);
}

// A job that comes too late is refused, yet its connection is still told. The notice is read right
// after Queue returns, so it has to be given within that call.
void TestConnectorPool::queueAfterStopNotifies()
{
    Notices notices;
    ListedConnection connection("http://127.0.0.1:3", &notices, true, false);
    clSEND_JOB_QUEUE queue(&GatedJob);
    queue.Stop();
    QVERIFY(!queue.Queue(NewJob("http://127.0.0.1:3", "/late.pdf")));
    QCOMPARE(notices.take(), (std::vector<std::string>{"1:12 kind=2 cb=" + std::to_string(connection.id)
                                                        + " id=-1 type=3 pt=4 text=/late.pdf"}));
}

// Uses a session's own queue instead of the gated job function, and expects the job to be reported
// as not sent.
void TestConnectorPool::sessionJobsAreNeverReportedSent()
{
    Notices notices;
    ListedConnection connection("http://127.0.0.1:4", &notices, false, true);
    {
        clSOAP session(nullptr, false);
        QVERIFY(session.SendJobQueue());
        QVERIFY(session.SendJobQueue()->Queue(NewJob("http://127.0.0.1:4", "/a.pdf")));
        // Looks every 10 ms, for at most about 5 seconds, and leaves as soon as a notice is there.
        for (int i = 0; i < 500 && notices.take().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read after the session has been destroyed, so a second notice given during its end would be
    // seen as well.
    const std::vector<std::string> lines = notices.take();
    QCOMPARE(lines.size(), size_t(1));
    // rfind with position 0 can match only at the start, so this tests the prefix.
    QVERIFY(lines[0].rfind("2:12 ", 0) == 0);
    clSOAP probe(nullptr, true);
    QVERIFY(!probe.SendJobQueue());
}

// Needs the process-wide list to be empty at the start, so each test that adds entries must remove
// them again.
void TestConnectorPool::connectListEdges()
{
    clConnectList *list = clConnectList::Instance();
    QCOMPARE(list, clConnectList::Instance());
    QCOMPARE(list->highest_id(), 0);
    QVERIFY(list->end() == nullptr);
    list->pop_back(); // nothing to remove
    QCOMPARE(list->highest_id() + 1, 1);

    ConnectEntry e;
    QCOMPARE(e.iNotificationID, -1);
    QCOMPARE(e.bRegistered, 0);
    std::snprintf(e.cEndpoint, sizeof e.cEndpoint, "http://Proof:8080");
    e.iConnectionID = 1;
    e.iCallbackID = 11;
    list->push_back(e);
    // The same object is changed and added again. The first entry still answers with callback 11
    // below, because the list holds copies.
    e.iConnectionID = 2;
    e.iCallbackID = 12;
    std::snprintf(e.cEndpoint, sizeof e.cEndpoint, "http://other:8080");
    list->push_back(e);

    QCOMPARE(list->highest_id(), 2);
    QVERIFY(list->get(1) && list->get(1)->iCallbackID == 11);
    QVERIFY(list->find(12) && list->find(12)->iConnectionID == 2);
    QVERIFY(list->find(2) == nullptr); // find(int) is by callback number
    QVERIFY(list->find("http://Proof:8080"));
    // Endpoints are compared with regard to case.
    QVERIFY(list->find("http://proof:8080") == nullptr);
    QVERIFY(!list->erase("http://none:1"));
    QCOMPARE(list->highest_id(), 2);
    QCOMPARE(list->end()->iConnectionID, 2);
    list->pop_back();
    QCOMPARE(list->highest_id(), 1);
    QVERIFY(list->erase("http://Proof:8080"));
    // The entry was already removed by its endpoint, so removing it by number answers false.
    QVERIFY(!list->erase(1));
    QVERIFY(list->end() == nullptr);
}

void TestConnectorPool::connectListTwoThreads()
{
    clConnectList *list = clConnectList::Instance();
    std::atomic<bool> go{false};
    std::atomic<int> missing{0};
    // Each thread adds, looks up and removes its own entries. The numbers 1000 to 1499 and 5000 to
    // 5499 do not overlap, so an entry that cannot be found means that the threads disturbed each
    // other.
    auto worker = [&](int base) {
        // Spins until both threads exist, so that their work overlaps.
        while (!go.load()) {
        }
        for (int i = 0; i < 500; ++i) {
            ConnectEntry e;
            e.iConnectionID = base + i;
            e.iCallbackID = base + i;
            std::snprintf(e.cEndpoint, sizeof e.cEndpoint, "http://h%d:1", base + i);
            list->push_back(e);
            if (!list->get(base + i) || !list->find(base + i))
                ++missing;
            // The other thread may hold a higher number at this moment, so anything from the own
            // number upwards is right.
            if (list->highest_id() < base + i)
                ++missing;
            char text[64];
            std::snprintf(text, sizeof text, "http://h%d:1", base + i);
            if (!list->erase(text))
                ++missing;
        }
    };
    std::thread a(worker, 1000);
    std::thread b(worker, 5000);
    go = true;
    a.join();
    b.join();
    // The workers count failures instead of using QVERIFY, which on failure would merely return
    // from the lambda.
    QCOMPARE(missing.load(), 0);
    QVERIFY(list->end() == nullptr);
}

// The entry is never put in the list: GiveNotice works from the entry it is given and uses
// whichever callback is set.
void TestConnectorPool::noticeForms()
{
    Notices notices;
    ConnectEntry e;
    e.iCallbackID = 7;
    e.pUser = &notices;
    GiveNotice(e, GUINOTIFICATION_JOBSENT, -1, 3, PARAM_STRING, "/out/a.pdf", "Filename");
    QVERIFY(notices.take().empty()); // no callback set: nothing

    e.pGUI2Notification = &Notices::second;
    GiveNotice(e, GUINOTIFICATION_JOBSENT, -1, 3, PARAM_STRING, "/out/a.pdf", "Filename");
    e.pGUI2Notification = nullptr;
    e.pGUINotification = &Notices::first;
    // The first form has no place for a key, so "Filename" or "Command" never shows in its lines.
    // Here PARAM_NONE gives kind 3, while the string below gives kind 2.
    GiveNotice(e, GUINOTIFICATION_CREATED, 12, 3, PARAM_NONE, "", nullptr);
    GiveNotice(e, GUINOTIFICATION_COMMAND, -1, 0, PARAM_STRING, "server.restart", "Command");
    QCOMPARE(notices.take(), (std::vector<std::string>{
                                 "2:11 cb=7 id=-1 type=3 Filename=/out/a.pdf n=1",
                                 "1:4 kind=3 cb=7 id=12 type=3 pt=0 text=",
                                 "1:10 kind=2 cb=7 id=-1 type=0 pt=4 text=server.restart",
                             }));
}

void TestConnectorPool::logIsOffUnlessAsked()
{
    // The test runner sets no level: the log starts off.
    QCOMPARE(PelvarLog::Threshold(), -1);
    // Static, because a lambda used as a plain function pointer cannot capture.
    static std::vector<std::string> lines;
    // With the threshold at 3000, a message of level 3000 is written and one of level 4000 is
    // dropped.
    PelvarLog::SetForTest(3000, [](const char *line, void *) { lines.push_back(line); }, nullptr);
    Log(3000, "clSOAP::Login() done");
    Log(4000, "clSOAP::IsAlive() done");
    // -1 turns the log off completely: even level 0 in the next line is dropped.
    PelvarLog::SetForTest(-1, nullptr, nullptr);
    Log(0, "off again");
    QCOMPARE(lines.size(), size_t(1));
    QVERIFY(QByteArray(lines[0].c_str()).endsWith(":3000 clSOAP::Login() done"));
}

namespace {

// A job blocked on something outside the pool (a peer, an input): it does
// not look at the stop flag until the test lets it go, then it does.
struct Blocker
{
    // Guards all the flags, which the test thread and the worker both read or write.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;
    bool sawStop = false;
    bool done = false;
};
Blocker *g_blocker = nullptr;

void BlockedJob(sFileOpParams *job, const clSEND_JOB_QUEUE::POOL::StopSignal &stop)
{
    Blocker *b = g_blocker;
    std::unique_lock<std::mutex> lock(b->mutex);
    b->started = true;
    b->changed.notify_all();
    // Has no time limit and ignores the stop flag, so the worker stays busy past the pool's grace
    // time.
    b->changed.wait(lock, [b] { return b->released; });
    b->sawStop = stop.Stopping(); // the pool is gone by now
    delete job;
    // Set last, after the job is deleted and the stop flag read, because the test ends and
    // destroys the blocker once it sees this.
    b->done = true;
    b->changed.notify_all();
}

} // namespace

void TestConnectorPool::stopLeavesABlockedWorker()
{
    Blocker blocker;
    g_blocker = &blocker;
    {
        // Two workers and one job: one worker is blocked and the other stays idle, so the stop
        // meets both cases.
        clSEND_JOB_QUEUE queue(&BlockedJob, 2);
        // Must be set before Stop, which gives busy workers this long before it leaves them
        // behind.
        queue.Pool().SetStopGrace(std::chrono::milliseconds(200));
        QVERIFY(queue.Queue(NewJob("http://127.0.0.1:5", "/blocked.pdf")));
        {
            std::unique_lock<std::mutex> lock(blocker.mutex);
            // A job still in the list would be dropped by the stop, and then no worker would be
            // blocked.
            QVERIFY(blocker.changed.wait_for(lock, kBound, [&] { return blocker.started; }));
        }
        // The stop ends the idle worker and leaves the busy one.
        queue.Stop();
        QCOMPARE(queue.Pool().Workers(), 0);
        QCOMPARE(queue.Pool().Abandoned(), 1);
    }
    // The worker it left ends by itself once its job returns.
    std::unique_lock<std::mutex> lock(blocker.mutex);
    blocker.released = true;
    blocker.changed.notify_all();
    // The wait releases the mutex, which the worker needs to wake up and finish its job.
    QVERIFY(blocker.changed.wait_for(lock, kBound, [&] { return blocker.done; }));
    QVERIFY(blocker.sawStop);
    // Cleared after the worker is done. The job function took its own copy of the pointer at the
    // start.
    g_blocker = nullptr;
}

QTEST_GUILESS_MAIN(TestConnectorPool)
#include "tst_connectorpool.moc"
