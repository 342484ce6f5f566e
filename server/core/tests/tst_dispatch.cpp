#include "server/core/sarocjobstarter.h"
#include "server/core/sarocserver.h"
#include "server/engine/actionarrival.h"
#include "server/engine/actionmove.h"
#include "server/engine/executiongrouplocker.h"
#include "core/flow/xmlvalues.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/lifeshare.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemjobmanager.h"
#include "core/plugin/idravonplugin.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QMap>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using namespace DVCore;

namespace {

// An element that does nothing; its type, category and mode are given.
class StandInTool : public IDravonPlugin
{
public:
    StandInTool(const QString &name, TaskCategory category, int mode = ExecutionSerialized,
                int maxJobs = 1, const QString &group = QString())
        : m_name(name)
        , m_category(category)
        , m_mode(mode)
        , m_group(group)
    {
        m_maxAcquired = maxJobs;
    }
    QString getName() override { return m_name; }
    QString getExecutionGroup() override { return m_group.isEmpty() ? m_name : m_group; }
    QString getShortName() override { return m_name; }
    TaskCategory getTaskCategory() override { return m_category; }
    int getExecutionMode() override { return m_mode; }
    JobResult executeJobImpl(const Flow *, const IJT *, ILogInterface *) override { return JobFinished; }

private:
    QString m_name;
    TaskCategory m_category;
    int m_mode;
    QString m_group;
};

// A tool that tells when it is deleted.
class WatchedTool : public StandInTool
{
public:
    explicit WatchedTool(std::atomic<bool> *gone)
        : StandInTool(QStringLiteral("Watched"), TaskCategoryDefault), m_gone(gone)
    {
    }
    ~WatchedTool() override { m_gone->store(true); }

private:
    std::atomic<bool> *m_gone;
};

// Starts a stand-in job thread per ticket that waits at the gate of its
// element type, then gives back what the loop reserved, as a job thread
// does, and reports its end.
class StandInStarter : public SarocJobStarter
{
public:
    StandInStarter(SarocServer *server, IJTQueue *queue)
        : m_server(server)
        , m_queue(queue)
    {
    }
    ~StandInStarter() override
    {
        for (auto &gate : m_gates)
            gate.second->release(1000);
        for (auto &thread : m_threads)
            thread->wait();
    }

    void startJob(IJT *ticket, Flow *, IDravonPlugin *implementation, TaskCategory category) override
    {
        const QString type = ticket->getActiveActionType();
        const QString timeout = ticket->getActiveAction().getProperty(QStringLiteral("PluginTimeout"));
        QSemaphore *gate = this->gate(type);
        {
            QMutexLocker locker(&m_mutex);
            m_started.append(type);
            m_timeouts.append(timeout);
            ++m_active;
        }
        const bool endsWithPass = m_endsWithPass.load();
        std::unique_ptr<QThread> thread(QThread::create([=] {
            gate->acquire();
            {
                // As a pooled job thread ends (with endsWithPass): the
                // wake-ups held and left to the pass after the run.
                std::optional<SarocServer::WakeHold> hold;
                if (endsWithPass)
                    hold.emplace();
                implementation->releasePlugin();
                m_server->executionGroupLocker()->releaseExecutionGroup(
                    implementation->getExecutionGroup(), ticket);
                SarocServer::releaseTaskSlot(category);
                m_queue->finalizeExecutableIJT(ticket);
                {
                    QMutexLocker locker(&m_mutex);
                    --m_active;
                }
                m_server->checkReleasedPlugin(implementation);
                if (hold)
                    hold->leaveToPassAfterRun();
            }
            SarocServer::passAfterRun();
        }));
        QMutexLocker locker(&m_mutex);
        m_startedOn.append(QThread::currentThread());
        m_jobThreads.append(thread.get());
        thread->start();
        m_threads.push_back(std::move(thread));
    }
    // Job threads end as the pool's do: their end's pass runs on them.
    void setEndsWithPass(bool on) { m_endsWithPass.store(on); }
    // The thread that started the i-th job, and the job's own thread.
    QThread *startedOn(int i) const
    {
        QMutexLocker locker(&m_mutex);
        return m_startedOn.value(i);
    }
    QThread *jobThread(int i) const
    {
        QMutexLocker locker(&m_mutex);
        return m_jobThreads.value(i);
    }
    int activeJobs() override
    {
        QMutexLocker locker(&m_mutex);
        return m_active + m_othersActive;
    }
    // Job threads that count as active beside the stand-ins' own.
    void setOthersActive(int count)
    {
        QMutexLocker locker(&m_mutex);
        m_othersActive = count;
    }
    void deleteFinishedJobs() override
    {
        m_passes.fetch_add(1);
        // The next pass made on a job thread stops here, the passes' lock
        // held, until resumed.
        bool onJobThread = false;
        {
            QMutexLocker locker(&m_mutex);
            onJobThread = m_jobThreads.contains(QThread::currentThread());
        }
        if (onJobThread && m_pauseJobThreadPass.exchange(false)) {
            m_pausedPass.release();
            m_resumePass.acquire();
        }
    }
    void pauseNextJobThreadPass() { m_pauseJobThreadPass.store(true); }
    bool waitForPausedPass() { return m_pausedPass.tryAcquire(1, 10000); }
    void resumePass() { m_resumePass.release(); }
    bool containsJobs(const QString &) override { return activeJobs() > 0; }

    QSemaphore *gate(const QString &type)
    {
        QMutexLocker locker(&m_mutex);
        std::unique_ptr<QSemaphore> &gate = m_gates[type];
        if (!gate)
            gate.reset(new QSemaphore);
        return gate.get();
    }
    // A list of its own: the job threads append to the kept list, and a
    // shared copy would hand its storage between threads through reference
    // counts the sanitizer build cannot follow inside Qt.
    static QStringList ownCopy(const QStringList &list)
    {
        QStringList copy;
        copy.reserve(list.size());
        for (const QString &text : list)
            copy.append(QString(text.constData(), text.size()));
        return copy;
    }
    QStringList started() const
    {
        QMutexLocker locker(&m_mutex);
        return ownCopy(m_started);
    }
    int passes() const { return m_passes.load(); }
    QStringList timeouts() const
    {
        QMutexLocker locker(&m_mutex);
        return ownCopy(m_timeouts);
    }

private:
    SarocServer *m_server;
    IJTQueue *m_queue;
    mutable QMutex m_mutex; // guards the members below
    QStringList m_started;
    QStringList m_timeouts;
    int m_active = 0;
    int m_othersActive = 0;
    std::map<QString, std::unique_ptr<QSemaphore>> m_gates;
    std::vector<std::unique_ptr<QThread>> m_threads;
    QList<QThread *> m_startedOn;
    QList<QThread *> m_jobThreads;
    std::atomic<int> m_passes{0};
    std::atomic<bool> m_endsWithPass{false};
    std::atomic<bool> m_pauseJobThreadPass{false};
    QSemaphore m_pausedPass;
    QSemaphore m_resumePass;
};

IJT *makeTicket(const QString &flowId, const QString &type, int number)
{
    IJT *ticket = IJT::createEmptyIJT();
    const QString jobId = QString::number(number, 36).toUpper().rightJustified(5, QLatin1Char('0'));
    ticket->setActiveFileName(QStringLiteral("/hot/_") + jobId + QStringLiteral("_job.pdf"));
    ticket->setFlowId(flowId);
    const IJTAction action = ticket->addAction(QStringLiteral("0"), QString::number(number),
                                               QStringLiteral("job"), type, QStringLiteral("0"));
    ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
    return ticket;
}

} // namespace

class tst_Dispatch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void categoryLimits_data();
    void categoryLimits();
    void pluginTimeout_data();
    void pluginTimeout();
    void slotsBelowLoweredLimit();
    void slotsUnderTwoThreads();
    void wakeUps();
    void slotsReleasedTogetherWakeTheWaitingType_data();
    void slotsReleasedTogetherWakeTheWaitingType();
    void waitingTypeWokenUnderTwoThreads();
    void heldWakeUpsWakeOnceAtTheEnd();
    void ticketWithoutQueueIsNotKept();
    void fourthJobWaitsForASlot();
    void ticketSetAsideForAJobThreadStartsWhenOneEnds();
    void jobThreadOwedUnderTwoThreads();
    void endedJobThreadMakesThePassItself();
    void passUnderWayMakesTheOwedPass();
    void elementTakingSeveralJobsFillsTheSlots();
    void serializedElementsShareTheirExecutionGroup();
    void builtInArrivalsAndMovesRunSideBySide();
    void passSkipsElementsThatAreBusy();
    void passSkipsCategoriesThatAreFull();
    void longJobDoesNotHoldBackTheCleanupOrOtherFlows();
    void newJobIsNotHeldBehindTheCleanup();
    void teardownLeavesWhatAnAbandonedCallUses();
    void loopStartsTheProblemJobsScanAndRetries();

private:
    // Flow "F" and its queue, `starter` as the loop's job starter, only
    // wake-ups starting jobs and no application-data clean-up due (it would
    // wait for the jobs); then the loop is started.
    static bool startLoopOnFlowF(SarocServer &server, StandInStarter &starter)
    {
        if (!server.addFlow(Flow::openFromString(
                "<Data Id=\"F\"><Header><Fields><Name>Dispatch</Name></Fields></Header></Data>"))
            || !server.m_pJobQueue->addFlowIJT("F"))
            return false;
        server.setJobStarter(&starter);
        server.setFullRoundInterval(3600);
        server.m_lastCleanup = QDateTime::currentDateTime();
        server.start();
        return true;
    }
    // Ends the loop (once the jobs it waits for can end).
    static void endLoop(SarocServer &server)
    {
        server.m_running.store(false);
        while (!server.wait(1000))
            server.wakeDispatcher();
    }
    static void setPreference(const QString &key, const QString &value)
    {
        QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(key, value));
    }
    static void resetSlots()
    {
        QMutexLocker locker(&SarocServer::mConcurAccess);
        for (int &taken : SarocServer::mConcurTasks)
            taken = 0;
        for (std::atomic<bool> &owed : SarocServer::mWakeOwed)
            owed.store(false);
    }
    // Registers a concurrent "Move" (for "Folder") and "Arrival", both of
    // the default category; the move.
    static StandInTool *moveBesideArrival(SarocServer &server)
    {
        auto *move = new StandInTool("Move", TaskCategoryDefault, ExecutionConcurrent, 3);
        server.registerTool(move, "Folder");
        server.registerTool(new StandInTool("Arrival", TaskCategoryDefault, ExecutionConcurrent, 3));
        server.generatePluginsLists();
        return move;
    }
    static QStringList recorded(SarocServer &server)
    {
        QStringList types = server.getPluginsToCheck();
        types.sort();
        return types;
    }

    std::unique_ptr<TestSupport::TempRoot> m_root;
};

void tst_Dispatch::init()
{
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
    resetSlots();
}

void tst_Dispatch::cleanup()
{
    resetSlots();
    m_root.reset();
}

void tst_Dispatch::categoryLimits_data()
{
    QTest::addColumn<QString>("transfers");
    QTest::addColumn<QString>("processes");
    QTest::addColumn<QList<int>>("limits"); // categories 0 to 4
    QTest::newRow("one process") << "2" << "1" << QList<int>({3, 2, 1, 5, 0});
    QTest::newRow("four processes") << "6" << "4" << QList<int>({3, 6, 4, 7, 0});
    QTest::newRow("no transfers stored as one") << "0" << "2" << QList<int>({3, 1, 2, 5, 0});
}

void tst_Dispatch::categoryLimits()
{
    QFETCH(QString, transfers);
    QFETCH(QString, processes);
    QFETCH(QList<int>, limits);
    setPreference("Processing/ConcurrentFileTransfers", transfers);
    setPreference("Processing/ConcurrentExternalProcesses", processes);
    for (int category = 0; category < limits.size(); ++category) {
        QCOMPARE(SarocServer::getTaskCategoryLimit(TaskCategory(category)), limits.at(category));
        QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategory(category)), limits.at(category));
    }
    // Exactly as many slots as the limit.
    for (int category = 0; category < limits.size(); ++category) {
        for (int i = 0; i < limits.at(category); ++i)
            QVERIFY(SarocServer::takeTaskSlot(TaskCategory(category)));
        QVERIFY(!SarocServer::takeTaskSlot(TaskCategory(category)));
    }
}

void tst_Dispatch::pluginTimeout_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<bool>("adaptor");
    QTest::addColumn<QString>("processes"); // minutes
    QTest::addColumn<QString>("transfers"); // minutes
    QTest::addColumn<unsigned>("seconds");
    QTest::newRow("default tool") << 0 << false << "5" << "7" << 86400u;
    QTest::newRow("quick tool") << 3 << false << "5" << "7" << 86400u;
    QTest::newRow("default adaptor") << 0 << true << "5" << "7" << 300u;
    QTest::newRow("process") << 2 << false << "5" << "7" << 300u;
    QTest::newRow("process never") << 2 << false << "0" << "7" << 86400u;
    QTest::newRow("transfer") << 1 << false << "5" << "7" << 420u;
    QTest::newRow("transfer never") << 1 << false << "5" << "0" << 86400u;
}

void tst_Dispatch::pluginTimeout()
{
    QFETCH(int, category);
    QFETCH(bool, adaptor);
    QFETCH(QString, processes);
    QFETCH(QString, transfers);
    QFETCH(unsigned, seconds);
    setPreference("ErrorHandling/AbortProcessesAfter", processes);
    setPreference("ErrorHandling/AbortFileTransfersAfter", transfers);
    QCOMPARE(SarocServer::pluginTimeoutSeconds(TaskCategory(category), adaptor), seconds);
}

void tst_Dispatch::slotsBelowLoweredLimit()
{
    TestSupport::LogCapture capture;
    setPreference("Processing/ConcurrentExternalProcesses", "3");
    for (int i = 0; i < 3; ++i)
        QVERIFY(SarocServer::takeTaskSlot(TaskCategoryExternalProcesses));
    setPreference("Processing/ConcurrentExternalProcesses", "1");
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryExternalProcesses), -2);
    QVERIFY(!SarocServer::takeTaskSlot(TaskCategoryExternalProcesses));
    for (int i = 0; i < 3; ++i)
        SarocServer::releaseTaskSlot(TaskCategoryExternalProcesses);
    QVERIFY(!capture.contains("Invalid value in the number of concurrent tasks"));
    SarocServer::releaseTaskSlot(TaskCategoryExternalProcesses);
    QVERIFY(capture.contains(SevAssert, "Invalid value in the number of concurrent tasks"));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryExternalProcesses), 2);
}

void tst_Dispatch::slotsUnderTwoThreads()
{
    // Two threads take and give back default slots as fast as they can:
    // never more than three are held at once, and all come back.
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    const auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            if (!SarocServer::takeTaskSlot(TaskCategoryDefault))
                continue;
            const int now = holding.fetch_add(1) + 1;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            holding.fetch_sub(1);
            SarocServer::releaseTaskSlot(TaskCategoryDefault);
        }
    };
    // A third slot holder keeps one slot, so the two compete for two.
    QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
    std::unique_ptr<QThread> first(QThread::create(work));
    std::unique_ptr<QThread> second(QThread::create(work));
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    QVERIFY(most.load() <= 2);
    SarocServer::releaseTaskSlot(TaskCategoryDefault);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
}

void tst_Dispatch::ticketWithoutQueueIsNotKept()
{
    // Flow 5 has no queue: the server takes the tickets and drops them (the
    // leak check of the address sanitizer build sees one kept), the files
    // they came from stay.
    SarocServer server;
    TestSupport::LogCapture capture;
    server.addIJT(makeTicket("5", "Folder", 1));
    server.addHeldIJT(makeTicket("5", "Folder", 2));
    QList<IJT *> tickets{makeTicket("5", "Folder", 3), makeTicket("5", "Folder", 4)};
    server.addIJTs(tickets);
    QVERIFY(tickets.isEmpty());
    QVERIFY(capture.operations(SevAssert).filter("5").size() >= 3);
    QVERIFY(!server.m_pJobQueue->containsActiveIJTs("5"));
}

void tst_Dispatch::wakeUps()
{
    SarocServer server;
    auto *a = new StandInTool("StandA", TaskCategoryDefault);
    auto *b = new StandInTool("StandB", TaskCategoryDefault);
    auto *move = new StandInTool("Move", TaskCategoryDefault);
    server.registerTool(a);
    server.registerTool(b);
    server.registerTool(move, "Folder");
    server.generatePluginsLists();

    // The move action's end wakes the two action types it serves.
    server.checkReleasedPlugin(move);
    QCOMPARE(recorded(server), QStringList({"Checkpoint", "Folder"}));
    server.checkPluginsForNewJobs({"Move"});
    QCOMPARE(recorded(server), QStringList({"Move"}));

    // A release that leaves more than one slot free wakes only its type;
    // one that frees the only slot wakes the whole category.
    QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
    server.checkReleasedPlugin(a);
    QCOMPARE(recorded(server), QStringList({"StandA"}));
    QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
    server.checkReleasedPlugin(a);
    QCOMPARE(recorded(server), QStringList({"Checkpoint", "Folder", "StandA", "StandA", "StandB"}));
    QVERIFY(!server.isExistsPluginsToCheck());
}

void tst_Dispatch::slotsReleasedTogetherWakeTheWaitingType_data()
{
    QTest::addColumn<bool>("passedOver");
    QTest::newRow("a ticket filed while the category is full") << false;
    QTest::newRow("a pass that found the category full") << true;
}

void tst_Dispatch::slotsReleasedTogetherWakeTheWaitingType()
{
    // All three slots run moves; a ticket of another type of the category
    // waits (filed without a wake-up, or passed over by a pass). Two moves
    // end at once: each gives its slot back before it reports, so both
    // find two slots free. The waiting type is woken all the same (else
    // its ticket would wait for the next full round of the loop), and the
    // flag that said so is spent: the next release wakes its own type only.
    QFETCH(bool, passedOver);
    SarocServer server;
    StandInTool *move = moveBesideArrival(server);
    const int limit = SarocServer::getFreeTaskSlots(TaskCategoryDefault);
    for (int i = 0; i < limit; ++i)
        QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
    if (passedOver)
        QCOMPARE(server.startableTypes({"Arrival"}), QStringList());
    else
        QVERIFY(!server.wakesForNewJob("Arrival"));
    QCOMPARE(recorded(server), QStringList());

    SarocServer::releaseTaskSlot(TaskCategoryDefault);
    SarocServer::releaseTaskSlot(TaskCategoryDefault);
    server.checkReleasedPlugin(move);
    server.checkReleasedPlugin(move);
    QVERIFY2(recorded(server).contains("Arrival"), qPrintable(recorded(server).join(',')));

    QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
    SarocServer::releaseTaskSlot(TaskCategoryDefault);
    server.checkReleasedPlugin(move);
    QCOMPARE(recorded(server), QStringList({"Checkpoint", "Folder"}));
    SarocServer::releaseTaskSlot(TaskCategoryDefault);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), limit);
}

void tst_Dispatch::waitingTypeWokenUnderTwoThreads()
{
    // One thread files a ticket of a type whose category is full while a
    // second gives two slots back and then reports both (two moves ending
    // at once), over and over: whichever comes first, the type is woken,
    // by its filing (which found a slot free) or by a release.
    SarocServer server;
    StandInTool *move = moveBesideArrival(server);
    const int limit = SarocServer::getFreeTaskSlots(TaskCategoryDefault);
    QVERIFY(limit >= 2);
    int missed = 0;
    for (int round = 0; round < 1000; ++round) {
        for (int i = 0; i < limit; ++i)
            QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
        std::atomic<bool> go{false};
        std::atomic<bool> woke{false};
        std::unique_ptr<QThread> filer(QThread::create([&] {
            while (!go.load()) {
            }
            woke.store(server.wakesForNewJob("Arrival"));
        }));
        std::unique_ptr<QThread> releaser(QThread::create([&] {
            while (!go.load()) {
            }
            SarocServer::releaseTaskSlot(TaskCategoryDefault);
            SarocServer::releaseTaskSlot(TaskCategoryDefault);
            server.checkReleasedPlugin(move);
            server.checkReleasedPlugin(move);
        }));
        filer->start();
        releaser->start();
        go.store(true);
        QVERIFY(filer->wait(60000));
        QVERIFY(releaser->wait(60000));
        if (!woke.load() && !recorded(server).contains("Arrival"))
            ++missed;
        resetSlots();
        recorded(server);
    }
    QCOMPARE(missed, 0);
}

void tst_Dispatch::heldWakeUpsWakeOnceAtTheEnd()
{
    SarocServer server;
    server.registerTool(new StandInTool("StandA", TaskCategoryDefault));
    server.generatePluginsLists();
    // As a loop in its wait: each wake-up reaches it.
    server.m_dispatcherWaiting.store(true);
    const auto wakes = [&server] { return server.m_dispatcherWakes.load(); };

    server.checkPluginsForNewJobs({"StandA"});
    QCOMPARE(wakes(), 1);
    {
        // Nested holds: the types are recorded at once, the loop is woken
        // once when the outer hold ends.
        SarocServer::WakeHold outer;
        server.checkPluginsForNewJobs({"StandA"});
        {
            SarocServer::WakeHold inner;
            server.checkReleasedPlugin(server.getTool("StandA"));
        }
        server.checkPluginsForNewJobs({"Move"});
        QCOMPARE(wakes(), 1);
        QVERIFY(server.isExistsPluginsToCheck());

        // A hold is this thread's own: another thread's wake-ups go out.
        std::unique_ptr<QThread> other(
            QThread::create([&server] { server.checkPluginsForNewJobs({"StandA"}); }));
        other->start();
        QVERIFY(other->wait(10000));
        QCOMPARE(wakes(), 2);
    }
    QCOMPARE(wakes(), 3);
    // A hold without a wake-up asked for wakes nobody.
    { SarocServer::WakeHold idle; }
    QCOMPARE(wakes(), 3);
    server.m_dispatcherWaiting.store(false);
}

void tst_Dispatch::fourthJobWaitsForASlot()
{
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    const QStringList types{"StandA", "StandB", "StandC", "StandD"};
    for (const QString &type : types)
        server.registerTool(new StandInTool(type, TaskCategoryDefault));
    server.generatePluginsLists();
    StandInStarter starter(&server, server.m_pJobQueue);
    QVERIFY(startLoopOnFlowF(server, starter));
    const auto stopLoop = qScopeGuard([&] {
        for (const QString &type : types)
            starter.gate(type)->release(10);
        endLoop(server);
    });

    for (int i = 0; i < types.size(); ++i)
        server.addIJT(makeTicket("F", types.at(i), i + 1));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 3; }, 10000));
    // Two more passes of the loop: the fourth is still waiting.
    const int passes = starter.passes();
    QVERIFY(QTest::qWaitFor([&] { return starter.passes() >= passes + 2; }, 10000));
    QCOMPARE(starter.started().size(), 3);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 0);
    QString waiting;
    const QStringList started = starter.started();
    for (const QString &type : types) {
        if (!started.contains(type))
            waiting = type;
    }
    QVERIFY(!waiting.isEmpty());

    // One job ends: the loop is woken and starts the fourth.
    starter.gate(starter.started().first())->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 4; }, 10000));
    QCOMPARE(starter.started().last(), waiting);
    // Default tools always get a day, whatever the preferences say.
    QCOMPARE(starter.timeouts(), QStringList(4, "86400"));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 0);

    // Every job ends; all slots come back and the queue is empty.
    for (const QString &type : types)
        starter.gate(type)->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 0; }, 10000));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(QTest::qWaitFor([&] { return server.m_pJobQueue->numberActiveIJTs() == 0; }, 10000));
    QVERIFY(!capture.contains("Invalid value in the number of concurrent tasks"));
}

void tst_Dispatch::ticketSetAsideForAJobThreadStartsWhenOneEnds()
{
    // All the job threads the server allows are active (one job of its
    // own, the others stood in for): a ticket of another type, with slots
    // of its category free, is set aside. The job's end wakes the loop for
    // it (the loop's full round is an hour away), and it starts.
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    server.registerTool(new StandInTool("StandA", TaskCategoryDefault));
    server.registerTool(new StandInTool("StandB", TaskCategoryDefault));
    server.generatePluginsLists();
    StandInStarter starter(&server, server.m_pJobQueue);
    starter.setOthersActive(SarocServer::kMaxActiveJobs - 1);
    QVERIFY(startLoopOnFlowF(server, starter));
    const auto stopLoop = qScopeGuard([&] {
        starter.setOthersActive(0);
        starter.gate("StandA")->release(10);
        starter.gate("StandB")->release(10);
        // A ticket still waiting starts, so that the loop can end.
        server.checkPluginsForNewJobs({"StandB"});
        endLoop(server);
    });

    server.addIJT(makeTicket("F", "StandA", 1));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 1; }, 10000));
    server.addIJT(makeTicket("F", "StandB", 2));
    // Two more passes of the loop: it waits.
    const int passes = starter.passes();
    QVERIFY(QTest::qWaitFor([&] { return starter.passes() >= passes + 2; }, 10000));
    QCOMPARE(starter.started(), QStringList({"StandA"}));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 2);

    starter.gate("StandA")->release();
    QVERIFY2(QTest::qWaitFor([&] { return starter.started().size() == 2; }, 10000),
             qPrintable(starter.started().join(',')));
    QCOMPARE(starter.started().last(), QStringLiteral("StandB"));
}

void tst_Dispatch::jobThreadOwedUnderTwoThreads()
{
    // One thread sets tickets aside for want of a job thread while a second
    // ends one and reports it, over and over: whichever comes first, the
    // type is woken, by the setting aside (which found a thread free) or by
    // the end.
    SarocServer server;
    StandInTool *move = moveBesideArrival(server);
    StandInStarter starter(&server, server.m_pJobQueue);
    server.setJobStarter(&starter);
    int missed = 0;
    for (int round = 0; round < 1000; ++round) {
        starter.setOthersActive(SarocServer::kMaxActiveJobs);
        std::atomic<bool> go{false};
        std::unique_ptr<QThread> passer(QThread::create([&] {
            while (!go.load()) {
            }
            server.oweWakeForThread({"Arrival"});
        }));
        std::unique_ptr<QThread> ender(QThread::create([&] {
            while (!go.load()) {
            }
            starter.setOthersActive(SarocServer::kMaxActiveJobs - 1);
            server.checkReleasedPlugin(move);
        }));
        passer->start();
        ender->start();
        go.store(true);
        QVERIFY(passer->wait(60000));
        QVERIFY(ender->wait(60000));
        if (!recorded(server).contains("Arrival"))
            ++missed;
        // Spent: the next end wakes only its own types.
        server.checkReleasedPlugin(move);
        QCOMPARE(recorded(server), QStringList({"Checkpoint", "Folder"}));
    }
    QCOMPARE(missed, 0);
    server.setJobStarter(nullptr);
}

void tst_Dispatch::endedJobThreadMakesThePassItself()
{
    // A job thread that left its wake-up to the pass after its run starts
    // the waiting job itself, without waking the loop; while another holds
    // the passes' lock, the holder makes the pass (here the test holds it,
    // and the loop makes it at its next look).
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    server.registerTool(new StandInTool("Solo", TaskCategoryDefault));
    server.generatePluginsLists();
    StandInStarter starter(&server, server.m_pJobQueue);
    starter.setEndsWithPass(true);
    QVERIFY(startLoopOnFlowF(server, starter));
    const auto stopLoop = qScopeGuard([&] {
        starter.gate("Solo")->release(10);
        endLoop(server);
    });
    const auto loopWaits = [&] { return server.m_dispatcherWaiting.load(); };

    // The element takes one job at a time: the second and third wait.
    for (int i = 1; i <= 3; ++i)
        server.addIJT(makeTicket("F", "Solo", i));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 1 && loopWaits(); }, 10000));
    QCOMPARE(starter.startedOn(0), static_cast<QThread *>(&server));

    const int wakes = server.m_dispatcherWakes.load();
    starter.gate("Solo")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 2; }, 10000));
    QCOMPARE(starter.startedOn(1), starter.jobThread(0));
    QCOMPARE(server.m_dispatcherWakes.load(), wakes);

    // Another pass under way, held by a thread that is neither a job
    // thread nor the loop: the type is recorded, and the loop makes the
    // pass at its next look.
    {
        QMutexLocker pass(&server.m_passMutex);
        starter.gate("Solo")->release();
        QVERIFY(starter.jobThread(1)->wait(10000));
        QCOMPARE(starter.started().size(), 2);
    }
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 3; }, 10000));
    QCOMPARE(starter.startedOn(2), static_cast<QThread *>(&server));

    starter.gate("Solo")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 0; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return server.m_pJobQueue->numberActiveIJTs() == 0; }, 10000));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(!capture.contains("Invalid value in the number of concurrent tasks"));
}

// A job thread whose pass finds another job thread's pass under way leaves
// its pass to that thread, which makes it once its own is done: the loop is
// not woken for it.
void tst_Dispatch::passUnderWayMakesTheOwedPass()
{
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    server.registerTool(new StandInTool("Side", TaskCategoryDefault, ExecutionConcurrent, 10));
    server.generatePluginsLists();
    StandInStarter starter(&server, server.m_pJobQueue);
    starter.setEndsWithPass(true);
    QVERIFY(startLoopOnFlowF(server, starter));
    const auto stopLoop = qScopeGuard([&] {
        starter.resumePass();
        starter.gate("Side")->release(10);
        endLoop(server);
    });
    const auto loopWaits = [&] { return server.m_dispatcherWaiting.load(); };

    // Three run (the slots), two wait.
    for (int i = 1; i <= 5; ++i)
        server.addIJT(makeTicket("F", "Side", i));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 3 && loopWaits(); }, 10000));

    // The first job's end: its pass starts the fourth and stops, holding
    // the passes' lock.
    starter.pauseNextJobThreadPass();
    starter.gate("Side")->release();
    QVERIFY(starter.waitForPausedPass());
    QCOMPARE(starter.started().size(), 4);
    // Started on the thread of the job that ended (any of the three).
    QThread *const holder = starter.startedOn(3);
    QVERIFY(holder == starter.jobThread(0) || holder == starter.jobThread(1)
            || holder == starter.jobThread(2));

    // Another job ends meanwhile: its pass is left to the holder.
    const int wakes = server.m_dispatcherWakes.load();
    const int ended = starter.activeJobs() - 1;
    starter.gate("Side")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == ended; }, 10000));
    // Its thread has made its try (and left).
    QVERIFY(QTest::qWaitFor([&] {
        for (int i = 0; i <= 3; ++i) {
            if (starter.jobThread(i) != holder && starter.jobThread(i)->isFinished())
                return true;
        }
        return false;
    }, 10000));
    QCOMPARE(starter.started().size(), 4);

    // The holder goes on and makes it: the fifth starts, the loop was never
    // woken.
    starter.resumePass();
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 5; }, 10000));
    QCOMPARE(server.m_dispatcherWakes.load(), wakes);

    starter.gate("Side")->release(3);
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 0; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return server.m_pJobQueue->numberActiveIJTs() == 0; }, 10000));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
}

void tst_Dispatch::elementTakingSeveralJobsFillsTheSlots()
{
    // A serialized element that takes several jobs at once gets them side
    // by side, as many as the task slots let run; one that takes one job
    // gets one at a time.
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    server.registerTool(new StandInTool("Several", TaskCategoryDefault, ExecutionSerialized, 100));
    server.registerTool(new StandInTool("Single", TaskCategoryDefault));
    server.generatePluginsLists();
    StandInStarter starter(&server, server.m_pJobQueue);
    QVERIFY(startLoopOnFlowF(server, starter));
    const auto stopLoop = qScopeGuard([&] {
        starter.gate("Several")->release(10);
        starter.gate("Single")->release(10);
        endLoop(server);
    });

    for (int i = 0; i < 4; ++i)
        server.addIJT(makeTicket("F", "Several", i + 1));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 3; }, 10000));
    int passes = starter.passes();
    QVERIFY(QTest::qWaitFor([&] { return starter.passes() >= passes + 2; }, 10000));
    QCOMPARE(starter.started(), QStringList(3, "Several"));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 0);
    // One ends: its slot goes to the fourth.
    starter.gate("Several")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 4; }, 10000));
    starter.gate("Several")->release(3);
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 0; }, 10000));

    // Two jobs of the one-job element: one runs, the other waits although
    // slots are free.
    server.addIJT(makeTicket("F", "Single", 5));
    server.addIJT(makeTicket("F", "Single", 6));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 5; }, 10000));
    passes = starter.passes();
    QVERIFY(QTest::qWaitFor([&] { return starter.passes() >= passes + 2; }, 10000));
    QCOMPARE(starter.started().size(), 5);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 2);
    starter.gate("Single")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 6; }, 10000));
    starter.gate("Single")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 0; }, 10000));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(QTest::qWaitFor([&] { return server.m_pJobQueue->numberActiveIJTs() == 0; }, 10000));
    QVERIFY(!capture.contains("Invalid value in the number of concurrent tasks"));
    QVERIFY(!capture.contains("Failed release plugin"));
}

// The arrival and the plain move keep nothing of a job between two calls:
// their jobs run side by side, as many as the task slots let, before and
// after jobs of theirs ended (an ended job leaves its element's execution
// group known to the locker, which would hold a serialized element to one
// job at a time from then on: one long move, across volumes say, would hold
// up the moves of every flow). The archive hierarchy keeps a job's name
// rule between calls and stays one job at a time.
void tst_Dispatch::builtInArrivalsAndMovesRunSideBySide()
{
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    server.registerTool(new ActionArrival(&server));
    server.registerTool(new ActionMove, XMLValues::FOLDER);
    server.registerTool(new ArchiveHierarchy);
    server.generatePluginsLists();
    StandInStarter starter(&server, server.m_pJobQueue);
    QVERIFY(startLoopOnFlowF(server, starter));
    const QStringList types{QStringLiteral("Arrival"), XMLValues::FOLDER,
                            QStringLiteral("ArchiveHierarchy")};
    const auto stopLoop = qScopeGuard([&] {
        for (const QString &type : types)
            starter.gate(type)->release(20);
        endLoop(server);
    });

    int number = 0;
    int started = 0;
    const auto addJobs = [&](const QString &type, int count) {
        for (int i = 0; i < count; ++i)
            server.addIJT(makeTicket("F", type, ++number));
    };
    const auto settles = [&](int expected) {
        if (!QTest::qWaitFor([&] { return starter.started().size() == expected; }, 10000))
            return false;
        // Two more passes start nothing more.
        const int passes = starter.passes();
        return QTest::qWaitFor([&] { return starter.passes() >= passes + 2; }, 10000)
            && starter.started().size() == expected;
    };
    for (const QString &type : types.mid(0, 2)) {
        for (int round = 0; round < 2; ++round) {
            // Four jobs: three run at once (the slots), the fourth when one
            // ends; in the second round the group is known already.
            addJobs(type, 4);
            QVERIFY2(settles(started + 3), qPrintable(type));
            QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 0);
            starter.gate(type)->release();
            QVERIFY2(settles(started + 4), qPrintable(type));
            starter.gate(type)->release(3);
            QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 0; }, 10000));
            started += 4;
        }
    }
    // The archive hierarchy: one job at a time.
    addJobs(QStringLiteral("ArchiveHierarchy"), 2);
    QVERIFY(settles(started + 1));
    starter.gate(QStringLiteral("ArchiveHierarchy"))->release();
    QVERIFY(settles(started + 2));
    starter.gate(QStringLiteral("ArchiveHierarchy"))->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 0; }, 10000));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(!capture.contains("Failed release plugin"));
}

void tst_Dispatch::serializedElementsShareTheirExecutionGroup()
{
    // Two serialized elements of one registered group run one job at a
    // time between them; a concurrent element of the same group takes no
    // part and runs meanwhile.
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    server.registerTool(new StandInTool("GroupA", TaskCategoryDefault, ExecutionSerialized, 1, "Press"));
    server.registerTool(new StandInTool("GroupB", TaskCategoryDefault, ExecutionSerialized, 1, "Press"));
    server.registerTool(new StandInTool("GroupC", TaskCategoryDefault, ExecutionConcurrent, 1, "Press"));
    server.generatePluginsLists();
    server.executionGroupLocker()->registerExecutionGroup("Press");
    StandInStarter starter(&server, server.m_pJobQueue);
    QVERIFY(startLoopOnFlowF(server, starter));
    const auto stopLoop = qScopeGuard([&] {
        for (const char *type : {"GroupA", "GroupB", "GroupC"})
            starter.gate(type)->release(10);
        endLoop(server);
    });

    server.addIJT(makeTicket("F", "GroupA", 1));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 1; }, 10000));
    QVERIFY(server.executionGroupLocker()->isBusy("Press"));
    server.addIJT(makeTicket("F", "GroupB", 2));
    server.addIJT(makeTicket("F", "GroupC", 3));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 2; }, 10000));
    const int passes = starter.passes();
    QVERIFY(QTest::qWaitFor([&] { return starter.passes() >= passes + 2; }, 10000));
    QCOMPARE(starter.started(), QStringList({"GroupA", "GroupC"}));
    // The concurrent job ends without freeing the group A holds.
    starter.gate("GroupC")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 1; }, 10000));
    QVERIFY(server.executionGroupLocker()->isBusy("Press"));
    QCOMPARE(starter.started().size(), 2);
    // A's end frees the group for B, which the next full pass starts.
    server.setFullRoundInterval(1);
    starter.gate("GroupA")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 3; }, 10000));
    QCOMPARE(starter.started().last(), QString("GroupB"));
    starter.gate("GroupB")->release();
    QVERIFY(QTest::qWaitFor([&] { return starter.activeJobs() == 0; }, 10000));
    QVERIFY(!server.executionGroupLocker()->isBusy("Press"));
    QVERIFY(QTest::qWaitFor([&] { return server.m_pJobQueue->numberActiveIJTs() == 0; }, 10000));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
}

void tst_Dispatch::passSkipsCategoriesThatAreFull()
{
    // Nor does a pass name the types of a category whose slots are all
    // taken: each ticket taken for them would be set aside again at once.
    SarocServer server;
    server.registerTool(new StandInTool("Sorter", TaskCategoryDefault, ExecutionConcurrent));
    server.registerTool(new StandInTool("Mover", TaskCategoryDefault, ExecutionConcurrent));
    server.registerTool(new StandInTool("Sender", TaskCategoryFileTransfers, ExecutionConcurrent));
    server.generatePluginsLists();
    const QStringList types{"Sorter", "Sender", "Mover", "ScriptElement", "Unknown"};
    QCOMPARE(server.startableTypes(types), types);

    const int limit = SarocServer::getFreeTaskSlots(TaskCategoryDefault);
    QVERIFY(limit > 0);
    for (int i = 0; i < limit - 1; ++i)
        QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
    QCOMPARE(server.startableTypes(types), types); // one slot left
    QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
    // The script element's category is its package's: still offered, as an
    // unknown type is (its jobs fail in the pass).
    QCOMPARE(server.startableTypes(types), QStringList({"Sender", "ScriptElement", "Unknown"}));
    SarocServer::releaseTaskSlot(TaskCategoryDefault);
    QCOMPARE(server.startableTypes(types), types);
    for (int i = 0; i < limit - 1; ++i)
        SarocServer::releaseTaskSlot(TaskCategoryDefault);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), limit);
}

void tst_Dispatch::passSkipsElementsThatAreBusy()
{
    // A pass names each type once, and none whose element runs one job at a
    // time and runs one now: its tickets stay in the queue in their order
    // instead of being taken and set aside.
    SarocServer server;
    server.registerTool(new StandInTool("Solo", TaskCategoryDefault, ExecutionSerialized));
    server.registerTool(new StandInTool("Free", TaskCategoryDefault, ExecutionConcurrent, 1, "Solo"));
    server.registerTool(new StandInTool("Loose", TaskCategoryDefault, ExecutionSerialized));
    server.generatePluginsLists();
    ExecutionGroupLocker *groups = server.executionGroupLocker();
    groups->registerExecutionGroup("Solo");
    const QStringList types{"Solo", "Free", "Solo", "Loose", "ScriptElement", "Free"};
    const QStringList all{"Solo", "Free", "Loose", "ScriptElement"};
    QCOMPARE(server.startableTypes(types), all);

    int holder = 0;
    QVERIFY(groups->acquireExecutionGroup("Solo", &holder));
    // "Free" shares the group but is concurrent; "Loose" has a group the
    // table does not know, which is granted to every caller.
    QVERIFY(groups->acquireExecutionGroup("Loose", &holder));
    QCOMPARE(server.startableTypes(types), QStringList({"Free", "Loose", "ScriptElement"}));
    groups->releaseExecutionGroup("Solo", &holder);
    QCOMPARE(server.startableTypes(types), all);
    QCOMPARE(server.startableTypes({}), QStringList());
}

void tst_Dispatch::longJobDoesNotHoldBackTheCleanupOrOtherFlows()
{
    // A job of one flow runs on and on; the daily clean-up comes due
    // meanwhile. Another flow's job still starts, and the clean-up is done.
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    server.registerTool(new StandInTool("Long", TaskCategoryDefault));
    server.registerTool(new StandInTool("Short", TaskCategoryDefault));
    server.generatePluginsLists();
    for (const char *id : {"F", "G"}) {
        QVERIFY(server.addFlow(Flow::openFromString(
            QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>Flow %1</Name></Fields></Header></Data>")
                .arg(id))));
        QVERIFY(server.m_pJobQueue->addFlowIJT(id));
    }
    StandInStarter starter(&server, server.m_pJobQueue);
    server.setJobStarter(&starter);
    server.setFullRoundInterval(3600); // only wake-ups start jobs
    server.m_lastCleanup = QDateTime::currentDateTime();
    server.start();
    const auto stopLoop = qScopeGuard([&] {
        starter.gate("Long")->release(10);
        starter.gate("Short")->release(10);
        endLoop(server);
    });

    server.addIJT(makeTicket("F", "Long", 1));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 1; }, 10000));
    server.requestCleanup();
    server.wakeDispatcher();
    QVERIFY(QTest::qWaitFor([&] {
        return capture.contains(SevInfo, "Finished cleaning up internal job tickets and logs");
    }, 10000));
    server.addIJT(makeTicket("G", "Short", 2));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 2; }, 10000));
    QCOMPARE(starter.started(), QStringList({"Long", "Short"}));
    QCOMPARE(starter.activeJobs(), 2);
}

void tst_Dispatch::newJobIsNotHeldBehindTheCleanup()
{
    // The start-up clean-up of old tickets is held inside its pass (the
    // client lock, which it takes for each ticket's flow, is held here); a
    // job that arrives meanwhile starts all the same, and the pass ends
    // once it may go on.
    TestSupport::LogCapture capture;
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    {
        std::unique_ptr<IJT> old(IJT::createEmptyIJT());
        old->setActiveFileName(m_root->filePath("hot/_00OLD_job.pdf"));
        old->setFlowId("gone");
        QVERIFY(old->save());
    }
    SarocServer server;
    server.registerTool(new StandInTool("Short", TaskCategoryDefault));
    server.generatePluginsLists();
    QVERIFY(server.addFlow(Flow::openFromString(
        "<Data Id=\"F\"><Header><Fields><Name>Flow F</Name></Fields></Header></Data>")));
    QVERIFY(server.m_pJobQueue->addFlowIJT("F"));
    StandInStarter starter(&server, server.m_pJobQueue);
    server.setJobStarter(&starter);
    server.setFullRoundInterval(3600); // only wake-ups start jobs
    std::optional<QMutexLocker<QMutex>> held;
    held.emplace(&server.m_clientLock);
    // The first pass finds the clean-up due (none ran since the start).
    server.start();
    const auto stopLoop = qScopeGuard([&] {
        held.reset();
        starter.gate("Short")->release(10);
        endLoop(server);
    });
    QVERIFY(capture.waitFor("Started cleaning up internal job tickets and logs", 10000));

    server.addIJT(makeTicket("F", "Short", 1));
    QVERIFY(QTest::qWaitFor([&] { return starter.started().size() == 1; }, 10000));
    QVERIFY(!capture.contains(SevInfo, "Finished cleaning up internal job tickets and logs"));
    held.reset();
    QVERIFY(QTest::qWaitFor([&] {
        return capture.contains(SevInfo, "Finished cleaning up internal job tickets and logs");
    }, 10000));
}

void tst_Dispatch::teardownLeavesWhatAnAbandonedCallUses()
{
    // A call the watchdog abandoned still runs inside its element when the
    // server is torn down. It holds shares of its element, flow and group
    // locker (as job threads and element timers do): the tear-down ends
    // without waiting for it, leaves the three alive while the call uses
    // them, and they go with the call's shares.
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    std::atomic<bool> toolGone{false};
    auto server = std::make_unique<SarocServer>();
    auto *tool = new WatchedTool(&toolGone);
    server->registerTool(tool);
    Flow *flow = Flow::openFromString(
        "<Data Id=\"F\"><Header><Fields><Name>Teardown</Name></Fields></Header></Data>");
    QVERIFY(server->addFlow(flow));
    ExecutionGroupLocker *locker = server->executionGroupLocker();
    QVERIFY(locker);
    locker->registerExecutionGroup("Press");

    QSemaphore inside, letGo;
    QString seen;
    std::unique_ptr<QThread> call(QThread::create(
        [&, toolShare = LifeShare::share(static_cast<IDravonPlugin *>(tool)),
         flowShare = LifeShare::share(flow), lockerShare = LifeShare::share(locker)]() mutable {
            inside.release();
            letGo.tryAcquire(1, 30000);
            seen = toolShare->getName() + ' ' + flowShare->getFlowName() + ' '
                + (lockerShare->isBusy("Press") ? "busy" : "free");
            toolShare.reset();
            flowShare.reset();
            lockerShare.reset();
        }));
    call->start();
    const auto join = qScopeGuard([&] {
        letGo.release();
        call->wait(30000);
    });
    QVERIFY(inside.tryAcquire(1, 10000));

    // A tear-down that waited for the call would find it ended (the call
    // gives up its wait in the end) and its shares gone.
    server.reset();
    QVERIFY2(!toolGone.load(), "the tear-down waited for the call, or freed the element under it");
    QCOMPARE(LifeShare::shares(flow), 1);
    QCOMPARE(LifeShare::shares(locker), 1);

    letGo.release();
    QVERIFY(call->wait(10000));
    QCOMPARE(seen, QStringLiteral("Watched Teardown free"));
    QVERIFY(toolGone.load());
    QCOMPARE(LifeShare::sharesAt(flow), 0);
}

// The dispatch loop starts the problem jobs manager's folder scan and its
// retry thread; without the retry thread every retry the dashboard or the
// designer asks for is dropped ("Retry thread is not ready").
void tst_Dispatch::loopStartsTheProblemJobsScanAndRetries()
{
    ProblemJobManager::finalize();
    IJT::setDir(SarocServer::mServerSettings.getTicketsFolder());
    SarocServer server;
    server.setFullRoundInterval(3600);
    server.m_lastCleanup = QDateTime::currentDateTime();
    QVERIFY(!ProblemJobManager::instance()->retryThread());
    server.start();
    const auto stopLoop = qScopeGuard([&] {
        endLoop(server);
    });
    QVERIFY(QTest::qWaitFor([] { return ProblemJobManager::instance()->retryThread() != nullptr; },
                            10000));
    QVERIFY(ProblemJobManager::instance()->scanThread());
}

QTEST_MAIN(tst_Dispatch)
#include "tst_dispatch.moc"

