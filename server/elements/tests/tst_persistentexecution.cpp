// Persistent execution: every entry point of a persistent element runs on
// the element's own thread, processing starts before the first job and ends
// when a run leaves retried jobs, an abort releases the caller without
// terminating anything and the next call gets a new thread that cleans up
// first; the register of elements.
#include "server/elements/persistentexecution.h"
#include "server/elements/persistentexecution_p.h"
#include "scripthost/tests/hosttestsupport.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/job/job.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace FlowTest;

namespace {

// A number per thread that is never reused (thread addresses are).
int threadTag()
{
    // Starts at 1, so an Entry whose thread is still 0 belongs to no thread. Atomic, because two
    // threads may ask for their first tag at the same moment.
    static std::atomic<int> next{1};
    // Initialised once per thread, on its first call here. The first thread to ask gets 1, the
    // next 2, and each keeps its number for life. Two equal tags therefore mean the same thread,
    // even after threads have ended and others were started.
    thread_local const int tag = next++;
    return tag;
}

// One call into the element: the entry point's name and the threadTag() of the thread that made
// the call.
struct Entry
{
    QString name;
    int thread = 0;
};

// A persistent element that records each entry point with its thread.
// It can refuse to start, hang in jobArrived until let go (its abort entry
// point may let it go), ask for its job to be retried, throw, or run a real
// script.
class ProbeElement : public FlowElementPersistent
{
public:
    // The switches act in a fixed order: ask for a retry, hang, run the script, throw. A hanging
    // call has thus already asked for its retry, and the script runs only after the hang is over.
    // The job may be null; then no retry is asked for.
    void jobArrived(Wendro *element, Job *job) override
    {
        record("jobArrived");
        // fetch_add gives the count before this call. A lone call sees 0; a second one entering
        // while the first is still inside sees 1 and is counted as an overlap.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        // Set before hung is released, so a test that has acquired hung reads the thread of the
        // call that is hanging.
        lastJobThread = QThread::currentThread();
        if (retryJobs && job)
            element->getEnvironment()->addRetriedFile(job);
        if (hangJobs) {
            // First tells the test that the call is inside, then blocks until a permit arrives in
            // letGo. The extra entry recorded afterwards lets a test tell a call that still hangs
            // from one that came back.
            hung.release();
            letGo.acquire();
            record("jobArrived returned");
        }
        if (script)
            scriptResult = script(element, job);
        // Leaves before the fetch_sub below, so inside stays at 1 after a throw. A test using
        // throwInJob has to set it back to 0 itself.
        if (throwInJob)
            throw std::runtime_error("broken element");
        // Gives other threads a chance to run while inside is still raised, so that calls which
        // are not kept apart are more likely to show up in overlaps.
        QThread::yieldCurrentThread();
        inside.fetch_sub(1);
    }
    void timerFired(Wendro *) override { record("timerFired"); }
    void abort(Environment *) override
    {
        // Recorded before the permit is given, so "abort" stands in the list ahead of the
        // "jobArrived returned" that it causes.
        record("abort");
        if (abortLetsGo)
            letGo.release();
    }
    // Claims just the abort entry point. The other names are answered with false, though the
    // methods exist here.
    bool isEntryPointPresent(const QString &name) override { return name == "abort"; }
    QStringList getLibraryForProperty(Wendro *, const QString &tag) override
    {
        record("getLibraryForProperty");
        // Hands the tag back next to a fixed word, so the result shows both that the tag came
        // through and that the element's method answered, not the connection's.
        return {tag, "element"};
    }
    bool isPropertyValid(Wendro *, const QString &, const QString &value) override
    {
        record("isPropertyValid");
        // Accepts a different value than isConnectionPropertyValid does. A call that ends up at
        // the wrong check therefore gives the wrong answer and not a right one by luck.
        return value == "element-ok";
    }
    QString findApplicationPath(Environment *, bool setUp) override
    {
        record("findApplicationPath");
        return setUp ? "/opt/setup" : "/opt/app";
    }
    bool initializeProcessing(Environment *) override
    {
        record("initializeProcessing");
        // Read anew on each attempt, so a test can refuse first and accept later on the same
        // element.
        return !refuseStart;
    }
    void finalizeProcessing(Environment *) override { record("finalizeProcessing"); }
    void cleanupAfterAbort(Environment *) override { record("cleanupAfterAbort"); }
    QStringList getLibraryForConnectionProperty(Wendro *, Connection *connection,
                                                const QString &tag) override
    {
        record("getLibraryForConnectionProperty");
        // The connection's name in the answer shows which connection arrived; a null connection
        // gives an empty string.
        return {tag, connection ? connection->getName() : QString()};
    }
    bool isConnectionPropertyValid(Wendro *, Connection *, const QString &,
                                   const QString &value) override
    {
        record("isConnectionPropertyValid");
        return value == "connection-ok";
    }

    // Returns a copy taken under the lock, because the element's thread may append while the test
    // reads. The copy does not grow, so take a new one to see later entries.
    QList<Entry> entries() const
    {
        QMutexLocker locker(&m_mutex);
        return m_entries;
    }
    // Takes no lock of its own: entries() locks m_mutex, which is not recursive, so locking it
    // here as well would deadlock.
    QStringList names() const
    {
        QStringList list;
        for (const Entry &entry : entries())
            list.append(entry.name);
        return list;
    }
    // Forgets the entries alone. The switches, the counters and the permits in the semaphores stay
    // as they are.
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_entries.clear();
    }

    // The switches are atomic because the test's thread sets them while the element's thread reads
    // them.
    std::atomic<bool> refuseStart{false};
    std::atomic<bool> retryJobs{false};
    std::atomic<bool> hangJobs{false};
    std::atomic<bool> abortLetsGo{false};
    std::atomic<bool> throwInJob{false};
    // Calls that are inside jobArrived at this moment. cleanup() waits for 0 before it deletes the
    // element.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Not guarded by a lock, so it has to be set before the call that runs it is made; the same
    // goes for reading scriptResult, which is done after that call has returned.
    std::function<QString(Wendro *, Job *)> script;
    QString scriptResult;
    // Becomes null when the thread object is deleted, which is how the tests see that a thread is
    // really gone and not merely finished.
    QPointer<QThread> lastJobThread;
    // Gets one permit for each job call that has reached its hang. Acquiring it is the proof that
    // the element is inside jobArrived, without guessing at a delay.
    QSemaphore hung;
    // One permit lets one hanging call go on. A permit given before the call hangs is kept, and
    // that call then does not block.
    QSemaphore letGo;

private:
    // Takes the tag on the calling thread, so the entry tells where the entry point ran and not
    // who asked for it.
    void record(const QString &name)
    {
        QMutexLocker locker(&m_mutex);
        m_entries.append(Entry{name, threadTag()});
    }
    mutable QMutex m_mutex; // guards m_entries
    QList<Entry> m_entries;
};

// Short waits for the tests; the production values are restored after each.
PersistentExecutionTimings quickTimings()
{
    // Fields not set here keep their defaults. With these values a hanging element is given up
    // soon. Tests in which the element must come back within the wait raise threadEndMs, to 10000
    // or 20000, so that a slow machine does not turn them into the abandoned case.
    PersistentExecutionTimings timings;
    timings.abortEntryPointMs = 300;
    timings.threadEndMs = 400;
    timings.interruptRepeatMs = 50;
    timings.claimPollMs = 20;
    timings.startPollMs = 20;
    return timings;
}

} // namespace

// Each test gets a fresh flow, log, frame and ProbeElement from init(), and a controller for that
// element from the pool. The usual path is to have initParams build the script objects, call the
// controller, and compare what the element recorded. Tests with a hanging job make the call on a
// thread from runAside(), wait for hung, and then abort from the test's own thread. The entries
// manager and the pool outlive the single test.
class tst_PersistentExecution : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void queriesRunOnTheElementsThread_data();
    void queriesRunOnTheElementsThread();
    void scriptObjectsAreMadeAndFreedOnTheElementsThread();
    void processingStartsOnlyBeforeTheFirstJob();
    void refusedStartFailsEveryJobAndIsTriedAgain();
    void refusedStartOfATickIsLogged();
    void retriedJobsEndProcessing();
    void finalizeWithoutStartPostsNothing();
    void hungJobIsAbandonedAndTheCallerReleased();
    void abandonedCallKeepsItsObjects();
    void abortEntryPointThatEndsTheJob();
    void abortWhileIdleCleansUpOnTheSameThread();
    void abortInterruptsARunningScript();
    void abortKillsTheRunsProcesses();
    void throwingElementDoesNotStopTheThread();
    void twoCallersOnOneController();
    void unknownEventIsNotHandled();
    void poolRegistersOnce();
    void poolFinalizeEndsTheThreads();
    void poolFinalizeEndsHungElementsTogether();

private:
    // A Wendro and a Job built on the element's thread for a new job file.
    void makeJobObjects(PEController *controller, Wendro **wendro, Job **job);
    // Runs `work` on a thread of its own.
    QThread *runAside(std::function<void()> work);

    // Holds the manager's files, so it has to outlast the manager, which cleanupTestCase() ends.
    QTemporaryDir m_root;
    RecordingLog m_managerLog;
    HostTest::EntriesManager *m_manager = nullptr;
    std::unique_ptr<FlowFixture> m_fixture;
    std::unique_ptr<RecordingLog> m_log;
    std::unique_ptr<BaseFrameworkEnvironment> m_frame;
    // Owned here. The job objects are built from these tickets, so cleanup() deletes them only
    // after the element was unregistered and the frame is gone.
    QList<DVCore::IJT *> m_tickets;
    std::unique_ptr<ProbeElement> m_element;
    // Borrowed from the pool. It is no longer valid once the element is unregistered or the pool
    // is finalized, so it is set to null around both.
    PEController *m_controller = nullptr;
};

void tst_PersistentExecution::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_manager = new HostTest::EntriesManager(m_root.filePath("temp"), m_root.path(), &m_managerLog);
    // Making the manager also installs it as the global instance; the checks that follow rely on
    // the code under test finding this one.
    QCOMPARE(BaseEntriesManager::instance(), m_manager);
}

void tst_PersistentExecution::cleanupTestCase()
{
    // The pool ends before the manager, because an element may run its script through the manager.
    PersistentThreadPool::finalize();
    IFrameworkEntriesManager::finalize();
}

void tst_PersistentExecution::init()
{
    // Set before the element is registered, so the controller works with the short waits from its
    // first call.
    PEController::setTimings(quickTimings());
    m_fixture = std::make_unique<FlowFixture>();
    // The manager gets a plain pointer to the fixture's flow, which is why cleanup() takes it back
    // before the fixture goes.
    m_manager->setFlow(m_fixture->flow.get());
    m_log = std::make_unique<RecordingLog>();
    m_frame = newFrame();
    m_element = std::make_unique<ProbeElement>();
    // instance() makes a new pool if an earlier test finalized the last one, so the order of the
    // tests does not matter here.
    PersistentThreadPool::instance()->registerPlugin(m_element.get());
    m_controller = PersistentThreadPool::instance()->getController(m_element.get());
    QVERIFY(m_controller);
}

void tst_PersistentExecution::cleanup()
{
    if (m_element) {
        // Whatever still hangs may return now.
        m_element->letGo.release(100);
        PersistentThreadPool::instance()->unregisterPlugin(m_element.get());
    }
    // The controller went with the registration, so the pointer must not be used from here on.
    m_controller = nullptr;
    // From here the objects go from user to used: the frame, the tickets, the manager's pointer to
    // the flow, then the flow itself.
    m_frame.reset();
    qDeleteAll(m_tickets);
    m_tickets.clear();
    m_manager->setFlow(nullptr);
    m_fixture.reset();
    // An abandoned thread may still be inside the element: it goes first.
    QTRY_VERIFY_WITH_TIMEOUT(m_element->inside.load() == 0, 10000);
    // inside drops just before jobArrived returns, so 0 does not yet mean that the thread has left
    // the element. The short wait covers these last steps before the delete.
    QTest::qWait(50);
    m_element.reset();
    // The timings are shared by all controllers, so a test's own values would otherwise carry over
    // into whatever runs next.
    PEController::setTimings(PersistentExecutionTimings());
}

// Builds a new job file for element "2", looks up its ticket and lets the controller make the
// script objects from them. They belong to m_frame, so a test that needs a second run after an
// abort calls initParams itself with a frame of its own. job may be null when just the Wendro is
// wanted.
void tst_PersistentExecution::makeJobObjects(PEController *controller, Wendro **wendro, Job **job)
{
    const QString path = m_fixture->makeJob(m_fixture->in, "report.pdf", "2");
    DVCore::IJT *ticket = m_fixture->ticketOf(path);
    QVERIFY(ticket);
    // Kept before anything else can fail, so cleanup() deletes the ticket in that case too.
    m_tickets.append(ticket);
    // Fills in just the objects whose pointers are given. The null at the end means that no
    // Environment is made.
    controller->initParams(m_fixture->flow.get(), ticket, "2", m_frame.get(), m_log.get(), wendro,
                           job, nullptr);
    QVERIFY(*wendro);
    QVERIFY(!job || *job);
}

// The caller owns the thread: it has to wait for it and then delete it. Work that captures local
// variables by reference also needs that wait before those variables go out of scope.
QThread *tst_PersistentExecution::runAside(std::function<void()> work)
{
    QThread *thread = QThread::create(std::move(work));
    thread->start();
    return thread;
}

// The value column has two uses: for the validity queries it is the value to check, for
// findApplicationPath it is "setUp" or empty and selects the search. The library rows leave it
// empty.
void tst_PersistentExecution::queriesRunOnTheElementsThread_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("answer");
    QTest::newRow("property valid")
        << "isPropertyValid" << "element-ok" << "isPropertyValid" << "true";
    // Uses the value that the connection check accepts. The answer false thus shows that the
    // element's own check was asked.
    QTest::newRow("property invalid")
        << "isPropertyValid" << "connection-ok" << "isPropertyValid" << "false";
    // A connection property goes to the connection check, not the element's.
    QTest::newRow("connection property valid")
        << "isConnectionPropertyValid" << "connection-ok" << "isConnectionPropertyValid" << "true";
    QTest::newRow("connection property invalid")
        << "isConnectionPropertyValid" << "element-ok" << "isConnectionPropertyValid" << "false";
    QTest::newRow("library") << "getLibraryForProperty" << "" << "getLibraryForProperty"
                             << "Resolution,element";
    QTest::newRow("connection library")
        << "getLibraryForConnectionProperty" << "" << "getLibraryForConnectionProperty"
        << "Resolution,To A";
    QTest::newRow("application search") << "findApplicationPath" << "setUp"
                                        << "findApplicationPath" << "/opt/setup";
    QTest::newRow("application path") << "findApplicationPath" << "" << "findApplicationPath"
                                      << "/opt/app";
}

void tst_PersistentExecution::queriesRunOnTheElementsThread()
{
    QFETCH(QString, query);
    QFETCH(QString, value);
    QFETCH(QString, entry);
    QFETCH(QString, answer);
    Wendro *wendro = nullptr;
    // Without a ticket there is no job; a query needs just the Wendro.
    m_controller->initParams(m_fixture->flow.get(), nullptr, "2", m_frame.get(), m_log.get(),
                             &wendro, nullptr, nullptr);
    QVERIFY(wendro);
    // "11" is a connection of the fixture's flow; its name "To A" comes back in the connection
    // library row.
    Connection connection(m_fixture->flow->getFlowObject("11"), wendro);
    QString result;
    if (query == "isPropertyValid")
        result = m_controller->isPropertyValid(wendro, "Resolution", value) ? "true" : "false";
    else if (query == "isConnectionPropertyValid")
        result = m_controller->isConnectionPropertyValid(wendro, &connection, "Resolution", value)
            ? "true"
            : "false";
    else if (query == "getLibraryForProperty")
        result = m_controller->getLibraryForProperty(wendro, "Resolution").join(',');
    else if (query == "getLibraryForConnectionProperty")
        result = m_controller->getLibraryForConnectionProperty(wendro, &connection, "Resolution")
                     .join(',');
    else
        result = m_controller->findApplicationPath(wendro, value == "setUp");
    QCOMPARE(result, answer);
    const QList<Entry> entries = m_element->entries();
    // A single entry shows two things: making the Wendro called nothing on the element, and the
    // query was passed on once.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].name, entry);
    QVERIFY(entries[0].thread != threadTag());
    // Queries do not start processing.
    QVERIFY(!m_controller->isProcessingInitialized());
    m_controller->releaseAllLater(wendro);
}

void tst_PersistentExecution::scriptObjectsAreMadeAndFreedOnTheElementsThread()
{
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    Environment *environment = nullptr;
    // An Environment alone needs no flow, ticket or element id, just the frame and the log.
    m_controller->initParams(nullptr, nullptr, QString(), m_frame.get(), m_log.get(), nullptr,
                             nullptr, &environment);
    QVERIFY(environment);
    QVERIFY(wendro->thread() != QThread::currentThread());
    QCOMPARE(job->thread(), wendro->thread());
    QCOMPARE(environment->thread(), wendro->thread());
    QCOMPARE(wendro->getEnvironment(), static_cast<IFrameworkEnvironment *>(m_frame.get()));
    QCOMPARE(wendro->elementId(), QString("2"));

    m_controller->jobArrived(wendro, job);
    // The job ran on the thread that owns the script objects, so the element can use them without
    // crossing threads.
    QCOMPARE(m_element->lastJobThread.data(), wendro->thread());

    // Atomic, because the counting is done by the thread that deletes the objects while the test
    // polls.
    std::atomic<int> destroyed{0};
    // The connection is direct so that the count is made during the destructor. A queued call to
    // an object that is being destroyed would never be delivered.
    for (QObject *object : {static_cast<QObject *>(wendro), static_cast<QObject *>(job),
                            static_cast<QObject *>(environment)})
        QObject::connect(object, &QObject::destroyed, object, [&destroyed] { ++destroyed; },
                         Qt::DirectConnection);
    // Given the Wendro alone, this frees the job and the environment as well: the count has to
    // reach 3.
    m_controller->releaseAllLater(wendro);
    // Freed by the element's thread; the frame no longer holds them.
    QTRY_COMPARE_WITH_TIMEOUT(destroyed.load(), 3, 5000);
}

void tst_PersistentExecution::processingStartsOnlyBeforeTheFirstJob()
{
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    m_controller->jobArrived(wendro, job);
    m_controller->jobArrived(wendro, job);
    m_controller->timerFired(wendro);
    // The exact list also shows that neither the second job nor the timer started processing
    // again.
    QCOMPARE(m_element->names(),
             QStringList({"initializeProcessing", "jobArrived", "jobArrived", "timerFired"}));
    QVERIFY(m_controller->isProcessingInitialized());
    // Every entry point ran on one thread, not the caller's.
    const QList<Entry> entries = m_element->entries();
    for (const Entry &entry : entries) {
        QCOMPARE(entry.thread, entries.first().thread);
        QVERIFY(entry.thread != threadTag());
    }
    QVERIFY(m_log->contains("Started timerFired entry point"));
    QCOMPARE(m_log->find("Started timerFired entry point").severity, DVCore::SevStart);
    QCOMPARE(m_log->find("Finished timerFired entry point").severity, DVCore::SevEnd);
    QVERIFY(!job->isFailed());
}

void tst_PersistentExecution::refusedStartFailsEveryJobAndIsTriedAgain()
{
    m_element->refuseStart = true;
    Wendro *wendro = nullptr;
    Job *first = nullptr;
    Job *second = nullptr;
    makeJobObjects(m_controller, &wendro, &first);
    Wendro *other = nullptr;
    makeJobObjects(m_controller, &other, &second);
    // The job is failed by the controller and never reaches the element, as the list of entries
    // below shows.
    m_controller->jobArrived(wendro, first);
    QVERIFY(first->isFailed());
    const DVCore::LogMessage failed = m_log->find("Can't initialize processing");
    QCOMPARE(failed.severity, DVCore::SevError);
    m_controller->jobArrived(other, second);
    QVERIFY(second->isFailed());
    // Two jobs, two attempts: a refusal is not remembered, so the second job asks the element
    // again.
    QCOMPARE(m_element->names(), QStringList({"initializeProcessing", "initializeProcessing"}));
    QVERIFY(!m_controller->isProcessingInitialized());

    // Once the element accepts, the next job starts processing and runs.
    m_element->refuseStart = false;
    Job *third = nullptr;
    Wendro *last = nullptr;
    makeJobObjects(m_controller, &last, &third);
    m_controller->jobArrived(last, third);
    QVERIFY(!third->isFailed());
    // The third attempt is accepted, and the job that caused it runs right after it in the same
    // call.
    QCOMPARE(m_element->names(), QStringList({"initializeProcessing", "initializeProcessing",
                                              "initializeProcessing", "jobArrived"}));
}

void tst_PersistentExecution::refusedStartOfATickIsLogged()
{
    m_element->refuseStart = true;
    Wendro *wendro = nullptr;
    m_controller->initParams(m_fixture->flow.get(), nullptr, "2", m_frame.get(), m_log.get(),
                             &wendro, nullptr, nullptr);
    QVERIFY(wendro);
    // A tick has no job that could be failed, so the log is the place where the refusal shows.
    m_controller->timerFired(wendro);
    QCOMPARE(m_element->names(), QStringList({"initializeProcessing"}));
    QCOMPARE(m_log->find("Can't initialize processing").severity, DVCore::SevError);
    QVERIFY(!m_log->contains("Started timerFired entry point"));
}

void tst_PersistentExecution::retriedJobsEndProcessing()
{
    m_element->retryJobs = true;
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    m_controller->jobArrived(wendro, job);
    // The element asked for its job to be retried, so processing is ended within the same
    // jobArrived call; the test does not call finalizeProcessing.
    QCOMPARE(m_element->names(),
             QStringList({"initializeProcessing", "jobArrived", "finalizeProcessing"}));
    QVERIFY(!m_controller->isProcessingInitialized());

    // A fresh run without retried jobs starts processing again and keeps it.
    m_element->retryJobs = false;
    m_element->clear();
    // The retried job was added to m_frame, so a run without retried jobs needs another frame. It
    // is released through next before it goes out of scope.
    auto frame = newFrame();
    Wendro *next = nullptr;
    m_controller->initParams(m_fixture->flow.get(), nullptr, "2", frame.get(), m_log.get(), &next,
                             nullptr, nullptr);
    m_controller->jobArrived(next, job);
    QCOMPARE(m_element->names(), QStringList({"initializeProcessing", "jobArrived"}));
    QVERIFY(m_controller->isProcessingInitialized());
    m_controller->releaseAllLater(next);
}

void tst_PersistentExecution::finalizeWithoutStartPostsNothing()
{
    Environment environment(m_frame.get(), m_log.get());
    // Processing has not started, so the call has nothing to end and does not reach the element.
    m_controller->finalizeProcessing(&environment);
    QVERIFY(m_element->names().isEmpty());
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    m_controller->jobArrived(wendro, job);
    m_controller->finalizeProcessing(&environment);
    // The first call ended processing, so this one is dropped: the list below holds
    // finalizeProcessing once.
    m_controller->finalizeProcessing(&environment);
    QCOMPARE(m_element->names(),
             QStringList({"initializeProcessing", "jobArrived", "finalizeProcessing"}));
}

void tst_PersistentExecution::hungJobIsAbandonedAndTheCallerReleased()
{
    m_element->hangJobs = true;
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    std::atomic<bool> returned{false};
    // jobArrived blocks its caller until the element is done or given up, so it needs a thread of
    // its own; the abort comes from the test's thread.
    QThread *jobThread = runAside([&] {
        m_controller->jobArrived(wendro, job);
        returned = true;
    });
    QVERIFY(m_element->hung.tryAcquire(1, 10000));
    QPointer<QThread> elementThread = m_element->lastJobThread;
    QVERIFY(elementThread);
    // The last entry at this point is the hanging jobArrived itself. It has to be read before the
    // abort adds an entry from another thread.
    const int hungTag = m_element->entries().last().thread;

    QElapsedTimer clock;
    clock.start();
    // True although the element did not return: the abort succeeds by giving the call up.
    QVERIFY(m_controller->abort(wendro));
    QVERIFY(clock.elapsed() < 8000);
    // The caller is released while the element still hangs: nothing was
    // terminated, the run's frame is aborting.
    QVERIFY(jobThread->wait(10000));
    delete jobThread;
    QVERIFY(returned);
    QVERIFY(m_frame->isAborting());
    QVERIFY(m_element->names().contains("abort"));
    QVERIFY(!m_element->names().contains("jobArrived returned"));
    // The thread object still exists and runs. The controller has let go of it, as the next check
    // shows, but nobody stopped it.
    QVERIFY(elementThread && elementThread->isRunning());
    QVERIFY(!m_controller->hasThread());
    QVERIFY(m_controller->isAborted());

    // While the abandoned call runs the element takes no call, on a new
    // thread neither.
    m_element->hangJobs = false;
    QVERIFY(m_controller->hasStrayCall());
    m_element->clear();
    auto frame = newFrame();
    Wendro *next = nullptr;
    m_controller->initParams(m_fixture->flow.get(), nullptr, "2", frame.get(), m_log.get(), &next,
                             nullptr, nullptr);
    // initParams leaves the pointer as it was, null here, when it takes no call, so callers have
    // to check it.
    QVERIFY(!next);
    QVERIFY(m_element->names().isEmpty());
    QVERIFY(!m_controller->hasThread());

    // The abandoned call returns by itself; its thread then ends and goes.
    m_element->letGo.release();
    // The permit lets the abandoned call run on to its end. Its thread then deletes itself, which
    // turns the QPointer null, and the element can be called again.
    QTRY_VERIFY_WITH_TIMEOUT(m_element->names().contains("jobArrived returned"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(elementThread.isNull(), 10000);
    QVERIFY(!m_controller->hasStrayCall());

    // The next call gets a new thread and cleans up first.
    m_element->clear();
    m_controller->initParams(m_fixture->flow.get(), nullptr, "2", frame.get(), m_log.get(), &next,
                             nullptr, nullptr);
    QVERIFY(next);
    m_controller->timerFired(next);
    const QList<Entry> entries = m_element->entries();
    QCOMPARE(m_element->names(),
             QStringList({"cleanupAfterAbort", "initializeProcessing", "timerFired"}));
    // Tags are never reused, so a different number means a new thread, even if it got the address
    // of the old one.
    QVERIFY(entries[0].thread != hungTag);
    QVERIFY(entries[0].thread != threadTag());
    QCOMPARE(entries[2].thread, entries[0].thread);
    QVERIFY(!m_controller->isAborted());
    m_controller->releaseAllLater(next);
}

void tst_PersistentExecution::abandonedCallKeepsItsObjects()
{
    // A job call the abort gave up shares what its objects belong to until
    // the element returns from it on its abandoned thread; the caller that
    // was released has let go long before.
    m_element->hangJobs = true;
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    // Stands for whatever owns the job's objects. The weak_ptr watches it without keeping it
    // alive.
    auto objects = std::make_shared<int>(0);
    const std::weak_ptr<int> objectsLeft = objects;
    // The lambda holds one share and passes a copy to jobArrived. The lambda's own share lives
    // until the thread object is deleted, so the test deletes that before it looks at the count.
    QThread *jobThread = runAside([this, wendro, job, keep = objects] {
        m_controller->jobArrived(wendro, job, keep);
    });
    // Drops the test's share. From here on just the caller and the controller's call can keep the
    // object alive.
    objects.reset();
    QVERIFY(m_element->hung.tryAcquire(1, 10000));
    auto abortObjects = std::make_shared<int>(0);
    const std::weak_ptr<int> abortObjectsLeft = abortObjects;
    QVERIFY(m_controller->abort(wendro, std::move(abortObjects)));
    QVERIFY(jobThread->wait(10000));
    delete jobThread; // with the caller's own share
    QVERIFY(!m_element->names().contains("jobArrived returned"));
    // The caller's share went with its thread, so the one that is left belongs to the call still
    // hanging.
    QVERIFY(!objectsLeft.expired());
    QVERIFY(m_controller->hasStrayCall());
    // The abort entry point returned at once: its share is gone.
    QTRY_VERIFY_WITH_TIMEOUT(abortObjectsLeft.expired(), 10000);

    m_element->letGo.release();
    QTRY_VERIFY_WITH_TIMEOUT(objectsLeft.expired(), 10000);
    QVERIFY(m_element->names().contains("jobArrived returned"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->hasStrayCall(), 10000);
}

void tst_PersistentExecution::abortEntryPointThatEndsTheJob()
{
    m_element->hangJobs = true;
    m_element->abortLetsGo = true;
    PersistentExecutionTimings timings = quickTimings();
    // Both waits are long, because here the element has to return in time. With the 400 ms of
    // quickTimings() a slow machine could abandon the thread.
    timings.abortEntryPointMs = 5000;
    timings.threadEndMs = 10000;
    PEController::setTimings(timings);
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    QThread *jobThread = runAside([&] { m_controller->jobArrived(wendro, job); });
    QVERIFY(m_element->hung.tryAcquire(1, 10000));
    QPointer<QThread> elementThread = m_element->lastJobThread;
    QVERIFY(m_controller->abort(wendro));
    QVERIFY(jobThread->wait(10000));
    delete jobThread;
    // The element returned within the wait: its thread ended and is gone.
    QVERIFY(m_element->names().contains("jobArrived returned"));
    // Checked without polling: by the time the abort has returned, the thread is not just finished
    // but deleted.
    QVERIFY(elementThread.isNull());
    QVERIFY(!m_controller->hasThread());
    // Has to be off before the next job, which would otherwise hang with nobody to let it go.
    m_element->hangJobs = false;
    m_element->clear();
    Job *again = nullptr;
    Wendro *next = nullptr;
    auto frame = newFrame();
    // Done by hand and not through makeJobObjects(), which would use m_frame, the frame of the
    // aborted run.
    const QString path = m_fixture->makeJob(m_fixture->in, "again.pdf", "2");
    m_tickets.append(m_fixture->ticketOf(path));
    m_controller->initParams(m_fixture->flow.get(), m_tickets.last(), "2", frame.get(),
                             m_log.get(), &next, &again, nullptr);
    m_controller->jobArrived(next, again);
    // The thread ended in good order, yet the cleanup still comes first: it follows from the
    // abort, not from the thread having been abandoned.
    QCOMPARE(m_element->names(),
             QStringList({"cleanupAfterAbort", "initializeProcessing", "jobArrived"}));
    m_controller->releaseAllLater(next);
}

void tst_PersistentExecution::abortWhileIdleCleansUpOnTheSameThread()
{
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    m_controller->jobArrived(wendro, job);
    // Kept to show at the end that the entries after the abort come from this same thread.
    const int tag = m_element->entries().first().thread;
    QVERIFY(m_controller->abort(wendro));
    // Nothing ran: the thread stays, the frame is not touched.
    QVERIFY(m_controller->hasThread());
    QVERIFY(!m_frame->isAborting());
    QVERIFY(!m_controller->isProcessingInitialized());
    QVERIFY(!m_element->names().contains("abort"));
    m_element->clear();
    // A call without a script object does not clean up.
    Wendro *other = nullptr;
    m_controller->initParams(m_fixture->flow.get(), nullptr, "2", m_frame.get(), m_log.get(),
                             &other, nullptr, nullptr);
    QVERIFY(m_element->names().isEmpty());
    QVERIFY(m_controller->isAborted());
    // The first call with a script object, here a query, brings the cleanup with it. It does not
    // start processing; that waits for the job below.
    QVERIFY(m_controller->isPropertyValid(other, "Resolution", "element-ok"));
    m_controller->jobArrived(wendro, job);
    // One cleanup for one abort: the job after the query does not repeat it.
    QCOMPARE(m_element->names(), QStringList({"cleanupAfterAbort", "isPropertyValid",
                                              "initializeProcessing", "jobArrived"}));
    for (const Entry &entry : m_element->entries())
        QCOMPARE(entry.thread, tag);
}

void tst_PersistentExecution::abortInterruptsARunningScript()
{
    // The element runs a script that never returns by itself; the abort
    // interrupts it and the thread ends within its wait.
    PersistentExecutionTimings timings = quickTimings();
    // Longer than the 15000 ms allowed below, so a pass means that the script was interrupted and
    // not that the wait ran out.
    timings.threadEndMs = 20000;
    PEController::setTimings(timings);
    m_element->script = [this](Wendro *wendro, Job *job) {
        // The log line comes right before the endless loop and tells the test that the script is
        // running.
        ScriptCodeAndLangStruct script;
        script.javaScript = true;
        script.code = "function jobArrived(s, job) { s.log(1, 'looping'); while (true) {} }";
        return m_manager->jobArrived(wendro, job, script, nullptr);
    };
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    QThread *jobThread = runAside([&] { m_controller->jobArrived(wendro, job); });
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("looping"), 10000);
    QPointer<QThread> elementThread = m_element->lastJobThread;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_controller->abort(wendro));
    QVERIFY(clock.elapsed() < 15000);
    QVERIFY(jobThread->wait(10000));
    delete jobThread;
    // The script was stopped, the element returned and its thread is gone.
    QCOMPARE(m_element->inside.load(), 0);
    QVERIFY(elementThread.isNull());
    QVERIFY(m_frame->isAborting());
}

void tst_PersistentExecution::abortKillsTheRunsProcesses()
{
    // The element waits for an outside process of its run; the abort ends
    // the process, so the element returns and its thread ends in time.
    PersistentExecutionTimings timings = quickTimings();
    timings.threadEndMs = 20000;
    PEController::setTimings(timings);
    m_frame->setKillGracePeriod(100);
    // Captured by reference in the element's script, which has returned before the test ends.
    std::atomic<bool> started{false};
    m_element->script = [&started](Wendro *wendro, Job *) {
        // Made inside the script, so the process belongs to the element's thread, as QProcess
        // needs for its waiting calls.
        QProcess process;
        process.start("sleep", {"600"});
        if (!process.waitForStarted(10000))
            return QString("not started");
        wendro->getEnvironment()->addExternalProcess(&process);
        // Set after the process was registered with the run, so an abort that follows it finds the
        // process to end.
        started = true;
        // -1 waits without a limit. The process would sleep for 600 s, so returning within the 15
        // s allowed below means the abort ended it.
        process.waitForFinished(-1);
        // Taken off the run's list before the local QProcess is destroyed, so the environment does
        // not keep a pointer to it.
        wendro->getEnvironment()->removeExternalProcess(&process);
        return QString("ended");
    };
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    QThread *jobThread = runAside([&] { m_controller->jobArrived(wendro, job); });
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), 10000);
    QPointer<QThread> elementThread = m_element->lastJobThread;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_controller->abort(wendro));
    QVERIFY(clock.elapsed() < 15000);
    QVERIFY(jobThread->wait(10000));
    delete jobThread;
    // The script ran on to its last line, so the element returned by itself once its process was
    // gone.
    QCOMPARE(m_element->scriptResult, QString("ended"));
    QVERIFY(elementThread.isNull());
}

void tst_PersistentExecution::throwingElementDoesNotStopTheThread()
{
    m_element->throwInJob = true;
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    makeJobObjects(m_controller, &wendro, &job);
    m_controller->jobArrived(wendro, job);
    // The throw skipped the fetch_sub, so the count still stands at 1. Left alone, the next call
    // would count as an overlap and cleanup() would wait for a 0 that never comes.
    m_element->inside = 0;
    m_element->throwInJob = false;
    m_controller->jobArrived(wendro, job);
    // initializeProcessing appears once: the exception ended neither the thread nor the
    // processing.
    QCOMPARE(m_element->names(),
             QStringList({"initializeProcessing", "jobArrived", "jobArrived"}));
    QVERIFY(m_controller->hasThread());
}

void tst_PersistentExecution::twoCallersOnOneController()
{
    // Two job threads call one element at once: the calls never overlap on
    // the element and processing starts once.
    Wendro *wendros[2] = {nullptr, nullptr};
    Job *jobs[2] = {nullptr, nullptr};
    makeJobObjects(m_controller, &wendros[0], &jobs[0]);
    makeJobObjects(m_controller, &wendros[1], &jobs[1]);
    const int rounds = 200;
    QThread *callers[2];
    // i is captured by value, because the loop changes it while the first caller is already
    // running.
    for (int i = 0; i < 2; ++i)
        callers[i] = runAside([&, i] {
            for (int round = 0; round < rounds; ++round) {
                // Mixes queries in with the jobs, 40 per caller (rounds 0, 5, up to 195), so calls
                // of different kinds compete for the element too.
                if (round % 5 == 0)
                    m_controller->isPropertyValid(wendros[i], "Resolution", "element-ok");
                m_controller->jobArrived(wendros[i], jobs[i]);
            }
        });
    for (QThread *caller : callers) {
        QVERIFY(caller->wait(60000));
        delete caller;
    }
    const QStringList names = m_element->names();
    // 2 callers with 200 rounds each: all 400 jobs arrived, none was lost or refused.
    QCOMPARE(names.count("jobArrived"), 2 * rounds);
    QCOMPARE(names.count("initializeProcessing"), 1);
    QVERIFY(names.indexOf("initializeProcessing") < names.indexOf("jobArrived"));
    QCOMPARE(m_element->overlaps.load(), 0);
    QSet<int> threads;
    for (const Entry &entry : m_element->entries())
        threads.insert(entry.thread);
    // The tags of the queries are in the set as well, so both kinds of call ran on the one thread.
    QCOMPARE(threads.size(), 1);
}

void tst_PersistentExecution::unknownEventIsNotHandled()
{
    auto gate = std::make_shared<PersistentCallGate>();
    // Used directly, without a controller or a thread: sendEvent delivers on the calling thread
    // and hands back what the receiver returned.
    EventReceiver receiver(m_element.get(), gate);
    QEvent other(static_cast<QEvent::Type>(1010));
    QVERIFY(!QCoreApplication::sendEvent(&receiver, &other));
    QVERIFY(m_element->names().isEmpty());
    // An event that is not handled must not leave the gate taken, or later calls would find it
    // busy.
    QVERIFY(!gate->isBusy());
}

void tst_PersistentExecution::poolRegistersOnce()
{
    PersistentThreadPool *pool = PersistentThreadPool::instance();
    // Lives on the stack, so it has to be unregistered before the test returns.
    ProbeElement element;
    QVERIFY(!pool->getController(&element));
    // Two threads register the same element at once: one controller.
    QThread *first = runAside([&] { pool->registerPlugin(&element); });
    QThread *second = runAside([&] { pool->registerPlugin(&element); });
    QVERIFY(first->wait(10000));
    QVERIFY(second->wait(10000));
    delete first;
    delete second;
    PEController *controller = pool->getController(&element);
    QVERIFY(controller);
    // Registering again keeps the controller, so pointers handed out earlier stay valid.
    pool->registerPlugin(&element);
    QCOMPARE(pool->getController(&element), controller);
    // The element's thread waits for its first call.
    QVERIFY(!controller->hasThread());
    Environment environment(m_frame.get(), m_log.get());
    QCOMPARE(controller->findApplicationPath(&environment, false), QString("/opt/app"));
    QVERIFY(controller->hasThread());
    pool->unregisterPlugin(&element);
    QVERIFY(!pool->getController(&element));
    // Repeating the call, and passing null in the lines below, has to be harmless; cleanup()
    // relies on it after the tests that replace the pool.
    pool->unregisterPlugin(&element);
    pool->registerPlugin(nullptr);
    QVERIFY(!pool->getController(nullptr));
}

void tst_PersistentExecution::poolFinalizeEndsTheThreads()
{
    ProbeElement element;
    PersistentThreadPool::instance()->registerPlugin(&element);
    PEController *controller = PersistentThreadPool::instance()->getController(&element);
    Wendro *wendro = nullptr;
    controller->initParams(m_fixture->flow.get(), nullptr, "2", m_frame.get(), m_log.get(), &wendro,
                           nullptr, nullptr);
    QVERIFY(wendro);
    QPointer<QThread> thread = wendro->thread();
    // finalize() deletes the controllers, m_controller among them.
    m_controller = nullptr;
    PersistentThreadPool::finalize();
    // The controllers went with the pool, their threads ended and are gone.
    QVERIFY(thread.isNull());
    // A new pool starts empty.
    QVERIFY(!PersistentThreadPool::instance()->getController(&element));
    // The element from init() was dropped too, as registrations do not carry over to the new pool.
    // It is registered again so that cleanup() finds it as usual.
    QVERIFY(!PersistentThreadPool::instance()->getController(m_element.get()));
    PersistentThreadPool::instance()->registerPlugin(m_element.get());
}

void tst_PersistentExecution::poolFinalizeEndsHungElementsTogether()
{
    // Two elements hang in a job; the pool ends with them. Each thread is
    // asked to end before either is waited for, and they share one wait:
    // the pool is gone after about one threadEndMs, not two.
    PersistentExecutionTimings timings = quickTimings();
    // Long enough to tell the two cases apart: one shared wait takes about 3 s, two in a row 6 s,
    // and the limit of 5500 ms lies between them.
    timings.threadEndMs = 3000;
    PEController::setTimings(timings);
    ProbeElement second;
    PersistentThreadPool::instance()->registerPlugin(&second);
    PEController *other = PersistentThreadPool::instance()->getController(&second);
    QVERIFY(other);
    m_element->hangJobs = true;
    second.hangJobs = true;
    QList<QThread *> callers;
    for (PEController *controller : {m_controller, other}) {
        Wendro *wendro = nullptr;
        Job *job = nullptr;
        makeJobObjects(controller, &wendro, &job);
        // Captures by value, because the loop's variables are gone while the thread still runs.
        callers.append(runAside([controller, wendro, job] { controller->jobArrived(wendro, job); }));
    }
    // Both elements have to be hanging before the pool ends, or one of them could finish early and
    // hide a second wait.
    QVERIFY(m_element->hung.tryAcquire(1, 10000));
    QVERIFY(second.hung.tryAcquire(1, 10000));
    m_controller = nullptr;
    QElapsedTimer clock;
    clock.start();
    PersistentThreadPool::finalize();
    const qint64 took = clock.elapsed();
    // Waiting one after the other takes 6 s at least.
    QVERIFY2(took < 5500, qPrintable(QString::number(took)));
    // The callers were let go; the elements return once released.
    for (QThread *caller : std::as_const(callers)) {
        QVERIFY(caller->wait(10000));
        delete caller;
    }
    m_element->hangJobs = false;
    second.hangJobs = false;
    // One permit each, since each element has one hanging call.
    m_element->letGo.release();
    second.letGo.release();
    // second is destroyed when the test returns, so its abandoned thread has to be out of it by
    // then. The wait below covers the last steps after the count has dropped, as in cleanup().
    QTRY_VERIFY_WITH_TIMEOUT(second.inside.load() == 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_element->names().contains("jobArrived returned"), 10000);
    QTest::qWait(50);
    PersistentThreadPool::instance()->registerPlugin(m_element.get());
}

QTEST_MAIN(tst_PersistentExecution)
#include "tst_persistentexecution.moc"
