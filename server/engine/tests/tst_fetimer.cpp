// Element timers: the first run at start, the intervals a script sets or
// leaves, a refusing element, the registration with the entries manager,
// and the watchdog's ways with an overdue run (interrupted, or replaced and
// abandoned, never terminated).
#include "server/elements/scriptedflowelement.h"
#include "server/elements/scriptentriesmanager.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include "server/engine/abortexecutionthread.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/fetimer.h"
#include "server/engine/flowelementadaptor.h"
#include "scripthost/qsascripting.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "core/environment/lifeshare.h"
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>
#include <QtTest>
#include <atomic>
#include <memory>

using namespace FlowTest;
using ScriptPackages::Package;

namespace {

class FlowManager : public ScriptEntriesManager
{
public:
    FlowManager(const QString &temp, const QString &data, DVCore::ILogInterface *log)
        : ScriptEntriesManager(nullptr, temp, data, log)
    {
    }
    DVCore::Flow *getFlowByName(const QString &name) override
    {
        return flow && flow->getFlowName() == name ? flow : nullptr;
    }
    DVCore::Flow *flow = nullptr;
};

// A native element whose timerFired blocks until the test lets it go: no
// script engine to interrupt, and its abort entry point does not help.
class BlockingElement : public FlowElementBase
{
public:
    QString getFlowElementDeclaration() override
    {
        return QStringLiteral("<ScriptDeclaration><ElementFields><Name>Tester~Blocking</Name>"
                              "<Tooltip>Blocks</Tooltip><ExecutionMode>Concurrent</ExecutionMode>"
                              "</ElementFields></ScriptDeclaration>");
    }
    bool isEntryPointPresent(const QString &name) override
    {
        return name == QLatin1String("timerFired") || name == QLatin1String("abort");
    }
    void timerFired(Wendro *) override
    {
        ++runs;
        gate.acquire();
    }
    void abort(Environment *) override { ++aborts; }

    QSemaphore gate;
    std::atomic<int> runs{0};
    std::atomic<int> aborts{0};
};

// The gates of an element whose abort entry point hangs; they outlive it.
struct HangGates
{
    QSemaphore abortEntered;
    QSemaphore abortLetGo;
    std::atomic<bool> elementAlive{true};
};

// A blocking element whose abort entry point also hangs until let go, and
// then still uses the element.
class HangingAbortElement : public BlockingElement
{
public:
    explicit HangingAbortElement(std::shared_ptr<HangGates> gates)
        : m_gates(std::move(gates))
    {
    }
    ~HangingAbortElement() override { m_gates->elementAlive = false; }
    void abort(Environment *) override
    {
        const std::shared_ptr<HangGates> gates = m_gates;
        gates->abortEntered.release();
        gates->abortLetGo.acquire();
        ++aborts;
    }

private:
    std::shared_ptr<HangGates> m_gates;
};

// Where the abort entry points of several elements meet: each waits (up to
// 20 s) until all `needed` have been entered.
struct AbortBarrier
{
    QMutex mutex; // guards entered
    QWaitCondition changed;
    int entered = 0;
    int needed = 0;
    std::atomic<int> sawAll{0}; // entry points that met all the others
};

// A blocking element whose abort entry point returns once the abort entry
// points of all the barrier's elements run at the same time.
class MeetingAbortElement : public BlockingElement
{
public:
    explicit MeetingAbortElement(std::shared_ptr<AbortBarrier> barrier)
        : m_barrier(std::move(barrier))
    {
    }
    void abort(Environment *) override
    {
        const std::shared_ptr<AbortBarrier> barrier = m_barrier;
        ++aborts;
        QMutexLocker locker(&barrier->mutex);
        ++barrier->entered;
        barrier->changed.wakeAll();
        const QDeadlineTimer deadline(20000);
        while (barrier->entered < barrier->needed) {
            if (!barrier->changed.wait(&barrier->mutex, deadline))
                return;
        }
        ++barrier->sawAll;
    }

private:
    std::shared_ptr<AbortBarrier> m_barrier;
};

// The gates of an element whose timer run hangs past its flow's end; they
// outlive the element, its adaptor and the flow.
struct LateRunGates
{
    QSemaphore entered;
    QSemaphore letGo;
    std::atomic<bool> adaptorAlive{true};
    QString flowNameAfter; // read by the run once let go
};

// A native element whose run, once let go, reads its flow through the
// element's script object: what an element does after a long wait.
class LateReadingElement : public FlowElementBase
{
public:
    explicit LateReadingElement(std::shared_ptr<LateRunGates> gates) : m_gates(std::move(gates)) {}
    QString getFlowElementDeclaration() override
    {
        return QStringLiteral("<ScriptDeclaration><ElementFields><Name>Tester~Late</Name>"
                              "<Tooltip>Late</Tooltip><ExecutionMode>Serialized</ExecutionMode>"
                              "</ElementFields></ScriptDeclaration>");
    }
    bool isEntryPointPresent(const QString &name) override
    {
        return name == QLatin1String("timerFired");
    }
    void timerFired(Wendro *wendro) override
    {
        const std::shared_ptr<LateRunGates> gates = m_gates;
        gates->entered.release();
        gates->letGo.acquire();
        gates->flowNameAfter = wendro->getFlowName();
    }

private:
    std::shared_ptr<LateRunGates> m_gates;
};

// An adaptor that tells when it is deleted.
class WatchedAdaptor : public FlowElementAdaptor
{
public:
    WatchedAdaptor(FlowElementInterface *element, std::shared_ptr<LateRunGates> gates)
        : FlowElementAdaptor(element, false, true), m_gates(std::move(gates))
    {
    }
    ~WatchedAdaptor() override { m_gates->adaptorAlive = false; }

private:
    std::shared_ptr<LateRunGates> m_gates;
};

} // namespace

class tst_FETimer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstRunAtStartThenTheDefault();
    void scriptSetsTheInterval_data();
    void scriptSetsTheInterval();
    void refusingElement_data();
    void refusingElement();
    void deletedTimerLeavesTheRegistry();
    void overdueScriptIsInterrupted();
    void stopEndsAHungScript();
    void stopOfHungTimersWaitsOnceForAll();
    void unstoppableRunIsReplacedAndAbandoned();
    void watchdogRacesTheRuns();
    void abandonedTimerLeavesTheKeyToItsSuccessor();
    void abandonedAbortOutlivesTheAdaptor();
    void abandonedRunOutlivesItsFlowAndAdaptor();
    void finalizeDoesNotWaitForAHungTick();

private:
    FlowElementAdaptor *scriptAdaptor(const QString &program, const QString &functions = "timerFired");
    FETimer *timerFor(FlowElementAdaptor *adaptor, const QString &elementId = QStringLiteral("20"));

    QTemporaryDir m_root;
    RecordingLog m_managerLog;
    FlowManager *m_manager = nullptr;
    std::unique_ptr<FlowFixture> m_fixture;
    std::unique_ptr<ExecutionGroupLocker> m_locker;
    QList<FETimer *> m_timers;
    QList<FlowElementAdaptor *> m_adaptors;
    int m_count = 0;
};

void tst_FETimer::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir().mkpath(m_root.filePath("temp")));
    m_manager = new FlowManager(m_root.filePath("temp"), m_root.path(), &m_managerLog);
    AbortExecutionThread::setWaitMilliseconds(300);
}

void tst_FETimer::cleanupTestCase()
{
    QTRY_COMPARE_WITH_TIMEOUT(FETimer::reapAbandoned(), 0, 20000);
    IFrameworkEntriesManager::finalize();
}

void tst_FETimer::init()
{
    m_fixture = std::make_unique<FlowFixture>();
    m_manager->flow = m_fixture->flow.get();
    m_locker = std::make_unique<ExecutionGroupLocker>();
    FETimer::setDefaultIntervalMs(300000);
    FETimer::setRefusedIntervalMs(10000);
    FETimer::setRunEndWaitMs(5000);
    FETimer::setStopWaitMs(10000);
    FETimer::setRunTimeoutSeconds(3600);
}

void tst_FETimer::cleanup()
{
    for (FETimer *timer : std::as_const(m_timers)) {
        timer->stop();
        FETimer::release(timer);
    }
    m_timers.clear();
    qDeleteAll(m_adaptors);
    m_adaptors.clear();
    m_manager->flow = nullptr;
    m_fixture.reset();
}

FlowElementAdaptor *tst_FETimer::scriptAdaptor(const QString &program, const QString &functions)
{
    Package spec;
    spec.functions = functions;
    spec.programs.insert("JavaScript", program);
    const QString path =
        ScriptPackages::build(m_root.path(), QStringLiteral("t%1.sscript").arg(++m_count), spec);
    ScriptedFlowElement::PackageOpenStatus status = ScriptedFlowElement::PackageOpened;
    QString name;
    ScriptedFlowElement *element =
        ScriptedFlowElement::openPackage(path, m_root.filePath("temp"), status, name);
    if (!element)
        return nullptr;
    auto *adaptor = new FlowElementAdaptor(element, true);
    m_adaptors.append(adaptor);
    m_fixture->addElement("20", "ScriptElement", "Timed", {{"ScriptPackage", path}});
    m_fixture->addConnection("30", "Out", "20", "3");
    return adaptor;
}

FETimer *tst_FETimer::timerFor(FlowElementAdaptor *adaptor, const QString &elementId)
{
    auto *timer = new FETimer(0, m_fixture->flow->getFlowObject(elementId), m_fixture->flow.get(),
                              m_manager, adaptor, m_locker.get());
    m_timers.append(timer);
    return timer;
}

void tst_FETimer::firstRunAtStartThenTheDefault()
{
    FETimer::setDefaultIntervalMs(50);
    FlowElementAdaptor *adaptor =
        scriptAdaptor("function timerFired(s) { s.log(1, 'tick %1', s.getElementName()); }");
    QVERIFY(adaptor);
    FETimer *timer = timerFor(adaptor);
    QCOMPARE(timer->getType(), int(DVCore::RunnableElementTimer));
    QCOMPARE(timer->getElementId(), QString("20"));
    QCOMPARE(timer->getPluginName(), QString("Tester Script check"));
    QCOMPARE(timer->runs(), 0); // made, not started
    timer->start();
    QTRY_VERIFY_WITH_TIMEOUT(timer->runs() >= 3, 10000);
    QCOMPARE(timer->interval(), 50ul);
    timer->stop();
    QVERIFY(timer->isFinished());
    QVERIFY(!timer->isBusy());
}

void tst_FETimer::scriptSetsTheInterval_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("interval");
    QTest::newRow("one hour") << "s.setTimerInterval(3600);" << 3600000;
    QTest::newRow("none") << "" << 300000;
    // 0 would make the loop spin: the default is taken instead.
    QTest::newRow("zero") << "s.setTimerInterval(0);" << 300000;
}

void tst_FETimer::scriptSetsTheInterval()
{
    QFETCH(QString, call);
    QFETCH(int, interval);
    FlowElementAdaptor *adaptor = scriptAdaptor("function timerFired(s) { " + call + " }");
    FETimer *timer = timerFor(adaptor);
    timer->start();
    QTRY_COMPARE_WITH_TIMEOUT(timer->runs(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(int(timer->interval()), interval, 10000);
    QCOMPARE(m_manager->getTimerInterval(m_fixture->flow->getId(), "20"), interval / 1000);
    QCOMPARE(timer->runs(), 1);
}

void tst_FETimer::refusingElement_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("interval");
    QTest::newRow("script element") << "ScriptElement" << 150;
    QTest::newRow("plug-in element") << "Tester~Plugged" << 300000;
}

void tst_FETimer::refusingElement()
{
    QFETCH(QString, type);
    QFETCH(int, interval);
    FETimer::setRefusedIntervalMs(150);
    FlowElementAdaptor *adaptor = scriptAdaptor("function timerFired(s) { }");
    // Element "21": its only way out is held, so it takes no jobs now.
    m_fixture->addElement("21", type, "Held");
    m_fixture->addConnection("31", "Held out", "21", "3", {{"Hold", "Yes"}});
    FETimer *timer = timerFor(adaptor, "21");
    timer->start();
    QTRY_COMPARE_WITH_TIMEOUT(int(timer->interval()), interval, 10000);
    QCOMPARE(timer->runs(), 0);
    timer->stop();
    QCOMPARE(timer->runs(), 0);
}

void tst_FETimer::deletedTimerLeavesTheRegistry()
{
    FlowElementAdaptor *adaptor = scriptAdaptor("function timerFired(s) { }");
    auto *timer = new FETimer(5000, m_fixture->flow->getFlowObject("20"), m_fixture->flow.get(),
                              m_manager, adaptor, m_locker.get());
    const QString flowId = m_fixture->flow->getId();
    QCOMPARE(m_manager->getTimerInterval(flowId, "20"), 5);
    m_manager->setTimerInterval(flowId, "20", 9);
    QCOMPARE(timer->interval(), 9000ul);
    FETimer::release(timer); // never started: deleted at once
    QCOMPARE(m_manager->getTimerInterval(flowId, "20"), 0);
    m_manager->setTimerInterval(flowId, "20", 3); // reaches nothing
}

void tst_FETimer::overdueScriptIsInterrupted()
{
    FETimer::setRunTimeoutSeconds(0);
    FlowElementAdaptor *adaptor = scriptAdaptor(
        "function timerFired(s) { s.setTimerInterval(3600); while (true) { } }");
    FETimer *timer = timerFor(adaptor);
    timer->start();
    QTRY_VERIFY_WITH_TIMEOUT(timer->isOverdue(), 10000);
    QVERIFY(timer->tryAbort());
    QVERIFY(!timer->isBusy());
    QVERIFY(!timer->isOverdue());
    QVERIFY(timer->isRunning()); // the loop goes on: only the run ended
    QCOMPARE(timer->runs(), 1);
}

void tst_FETimer::stopEndsAHungScript()
{
    FETimer::setStopWaitMs(200);
    FlowElementAdaptor *adaptor = scriptAdaptor("function timerFired(s) { while (true) { } }");
    FETimer *timer = timerFor(adaptor);
    timer->start();
    QTRY_VERIFY_WITH_TIMEOUT(timer->isBusy(), 10000);
    timer->stop();
    QVERIFY(timer->isFinished());
}

void tst_FETimer::stopOfHungTimersWaitsOnceForAll()
{
    // A flow stops with four timer runs that end neither by themselves nor
    // when aborted: the timers are stopped together, so the stop waits about
    // as long as for one (the abort entry points run side by side), and the
    // threads are left to end by themselves.
    const int count = 4;
    const int stopWaitMs = 1000;
    FETimer::setStopWaitMs(stopWaitMs);
    FETimer::setRunEndWaitMs(stopWaitMs);
    AbortExecutionThread::setWaitMilliseconds(10000);
    const auto restore = qScopeGuard([] { AbortExecutionThread::setWaitMilliseconds(300); });
    auto barrier = std::make_shared<AbortBarrier>();
    barrier->needed = count;
    QList<MeetingAbortElement *> elements;
    QList<FETimer *> timers;
    for (int i = 0; i < count; ++i) {
        const QString id = QString::number(20 + i);
        auto *element = new MeetingAbortElement(barrier);
        auto *adaptor = new FlowElementAdaptor(element, false, true);
        m_adaptors.append(adaptor);
        m_fixture->addElement(id, "Tester~Blocking", "Blocking " + id);
        m_fixture->addConnection(QString::number(40 + i), "Out " + id, id, "3");
        elements.append(element);
        timers.append(timerFor(adaptor, id));
    }
    const auto letGo = qScopeGuard([&] {
        for (MeetingAbortElement *element : std::as_const(elements))
            element->gate.release(1000);
        for (FETimer *timer : std::as_const(timers))
            QVERIFY(timer->wait(10000));
    });
    for (FETimer *timer : std::as_const(timers))
        timer->start();
    for (MeetingAbortElement *element : std::as_const(elements))
        QTRY_COMPARE_WITH_TIMEOUT(element->runs.load(), 1, 10000);

    QElapsedTimer clock;
    clock.start();
    FETimer::stopAll(timers);
    const qint64 took = clock.elapsed();
    // Every abort entry point met all the others: they ran at once.
    QCOMPARE(barrier->sawAll.load(), count);
    for (MeetingAbortElement *element : std::as_const(elements))
        QCOMPARE(element->aborts.load(), 1);
    for (FETimer *timer : std::as_const(timers))
        QVERIFY(timer->isRunning());
    // Two waits for all (before and after the aborts), not two per timer.
    QVERIFY2(took < 3 * stopWaitMs, qPrintable(QString::number(took)));
    // A stop that already gave up on a thread does not wait for it again.
    clock.restart();
    timers.first()->stop();
    QVERIFY2(clock.elapsed() < stopWaitMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(elements.first()->aborts.load(), 1);
}

void tst_FETimer::unstoppableRunIsReplacedAndAbandoned()
{
    FETimer::setRunTimeoutSeconds(0);
    FETimer::setRunEndWaitMs(100);
    FETimer::setStopWaitMs(100);
    auto *element = new BlockingElement;
    auto *adaptor = new FlowElementAdaptor(element, false, true);
    m_adaptors.append(adaptor);
    m_fixture->addElement("20", "Tester~Blocking", "Blocking");
    m_fixture->addConnection("30", "Out", "20", "3");
    auto *old = new FETimer(0, m_fixture->flow->getFlowObject("20"), m_fixture->flow.get(),
                            m_manager, adaptor, m_locker.get());
    old->start();
    QTRY_VERIFY_WITH_TIMEOUT(old->isOverdue(), 10000);
    QVERIFY(!old->tryAbort());
    QCOMPARE(element->aborts.load(), 1);

    // The watchdog's replacement: a copy under the same key, started; the
    // old thread is abandoned, not terminated.
    FETimer *copy = FETimer::restartTimer(old);
    m_timers.append(copy);
    copy->start();
    old->requestStop();
    FETimer::release(old);
    QVERIFY(FETimer::reapAbandoned() >= 1);
    const QString flowId = m_fixture->flow->getId();
    m_manager->setTimerInterval(flowId, "20", 7);
    QCOMPARE(copy->interval(), 7000ul);
    QTRY_COMPARE_WITH_TIMEOUT(element->runs.load(), 2, 10000);

    // The hung run returns at last: the old timer ends and is deleted; the
    // registry still names the copy.
    element->gate.release(1000);
    QTRY_COMPARE_WITH_TIMEOUT(FETimer::reapAbandoned(), 0, 10000);
    QCOMPARE(m_manager->getTimerInterval(flowId, "20"), int(copy->interval() / 1000));
    copy->stop();
    QVERIFY(copy->isFinished());
}

void tst_FETimer::abandonedAbortOutlivesTheAdaptor()
{
    // The watchdog's abort call hangs and is abandoned; the run then ends,
    // the timer and the element's adaptor go (the flow stopped), and the
    // abort call returns afterwards on its own thread, into an element that
    // is still there. The element goes once the call is over.
    FETimer::setRunTimeoutSeconds(0);
    FETimer::setRunEndWaitMs(100);
    AbortExecutionThread::setWaitMilliseconds(100);
    const auto restore = qScopeGuard([] { AbortExecutionThread::setWaitMilliseconds(300); });
    auto gates = std::make_shared<HangGates>();
    auto *element = new HangingAbortElement(gates);
    auto *adaptor = new FlowElementAdaptor(element, false, true);
    m_fixture->addElement("20", "Tester~Blocking", "Blocking");
    m_fixture->addConnection("30", "Out", "20", "3");
    auto *timer = new FETimer(0, m_fixture->flow->getFlowObject("20"), m_fixture->flow.get(),
                              m_manager, adaptor, m_locker.get());
    timer->start();
    QTRY_VERIFY_WITH_TIMEOUT(timer->isOverdue(), 10000);
    QVERIFY(!timer->tryAbort());
    QVERIFY(gates->abortEntered.tryAcquire(1, 10000));

    element->gate.release();
    timer->stop();
    QVERIFY(timer->isFinished());
    FETimer::release(timer);
    delete adaptor;
    QVERIFY(gates->elementAlive.load());

    gates->abortLetGo.release();
    QTRY_VERIFY_WITH_TIMEOUT(!gates->elementAlive.load(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(AbandonableThread::abandonedCount(), 0, 10000);
}

void tst_FETimer::abandonedRunOutlivesItsFlowAndAdaptor()
{
    // The flow stops while a run hangs: the timer is abandoned, the owners
    // let go of the element's adaptor, the flow and the group locker (the
    // flow is removed). The run returns afterwards and still reads its flow
    // and gives its element and group back; all three go once the
    // abandoned timer is reaped.
    FETimer::setStopWaitMs(50);
    FETimer::setRunEndWaitMs(50);
    auto gates = std::make_shared<LateRunGates>();
    auto *adaptor = new WatchedAdaptor(new LateReadingElement(gates), gates);
    m_fixture->addElement("20", "Tester~Late", "Late");
    m_fixture->addConnection("30", "Out", "20", "3");
    DVCore::Flow *flow = m_fixture->flow.get();
    const QString flowName = flow->getFlowName();
    auto *locker = new ExecutionGroupLocker;
    auto *timer = new FETimer(0, flow->getFlowObject("20"), flow, m_manager, adaptor, locker);
    timer->start();
    QVERIFY(gates->entered.tryAcquire(1, 10000));
    const auto letGo = qScopeGuard([&] { gates->letGo.release(); });

    timer->stop();
    QVERIFY(timer->isRunning());
    FETimer::release(timer);
    DVCore::LifeShare::retire(adaptor);
    m_manager->flow = nullptr;
    DVCore::LifeShare::retire(m_fixture->flow.release());
    DVCore::LifeShare::retire(locker);
    QVERIFY(gates->adaptorAlive.load());
    QCOMPARE(DVCore::LifeShare::shares(flow), 1);
    QCOMPARE(DVCore::LifeShare::shares(locker), 1);

    // A second thread lets the run go while this one reaps.
    std::unique_ptr<QThread> releaser(QThread::create([&] { gates->letGo.release(); }));
    releaser->start();
    QTRY_COMPARE_WITH_TIMEOUT(FETimer::reapAbandoned(), 0, 10000);
    QVERIFY(releaser->wait(10000));
    QCOMPARE(gates->flowNameAfter, flowName);
    QVERIFY(!gates->adaptorAlive.load());
    QCOMPARE(DVCore::LifeShare::sharesAt(flow), 0);
    QCOMPARE(DVCore::LifeShare::sharesAt(locker), 0);
}

void tst_FETimer::watchdogRacesTheRuns()
{
    // Runs end while the watchdog's calls use their frames: each frame
    // stays until the watchdog is done with it.
    FETimer::setDefaultIntervalMs(1);
    FETimer::setRunTimeoutSeconds(0);
    FETimer::setRunEndWaitMs(50);
    FlowElementAdaptor *adaptor =
        scriptAdaptor("function timerFired(s) { var n = 0; for (var i = 0; i < 2000; ++i) n += i; }");
    FETimer *timer = timerFor(adaptor);
    timer->start();
    std::atomic<int> aborts{0};
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        QDeadlineTimer deadline(30000);
        while (timer->runs() < 40 && !deadline.hasExpired()) {
            if (timer->isOverdue()) {
                timer->tryAbort();
                ++aborts;
            }
        }
    }));
    watchdog->start();
    QVERIFY(watchdog->wait(60000));
    QVERIFY(timer->runs() >= 40);
    QVERIFY(aborts.load() > 0);
    timer->stop();
    QVERIFY(timer->isFinished());
}

void tst_FETimer::abandonedTimerLeavesTheKeyToItsSuccessor()
{
    FETimer::setRunEndWaitMs(50);
    FETimer::setStopWaitMs(50);
    auto *element = new BlockingElement;
    auto *adaptor = new FlowElementAdaptor(element, false, true);
    m_adaptors.append(adaptor);
    m_fixture->addElement("20", "Tester~Blocking", "Blocking");
    m_fixture->addConnection("30", "Out", "20", "3");
    const QString flowId = m_fixture->flow->getId();
    auto *old = new FETimer(0, m_fixture->flow->getFlowObject("20"), m_fixture->flow.get(),
                            m_manager, adaptor, m_locker.get());
    old->start();
    QTRY_COMPARE_WITH_TIMEOUT(element->runs.load(), 1, 10000);
    // The flow stops with the run hung: the timer is let go, still running.
    old->stop();
    QVERIFY(old->isRunning());
    FETimer::release(old);
    QCOMPARE(m_manager->getTimerInterval(flowId, "20"), 0);

    // The flow starts again before the old run ends.
    FETimer *next = timerFor(adaptor);
    QCOMPARE(m_manager->getTimerInterval(flowId, "20"), 0);
    m_manager->setTimerInterval(flowId, "20", 4);
    QCOMPARE(next->interval(), 4000ul);
    element->gate.release(1000);
    QTRY_COMPARE_WITH_TIMEOUT(FETimer::reapAbandoned(), 0, 10000);
    QCOMPARE(m_manager->getTimerInterval(flowId, "20"), 4);
}

void tst_FETimer::finalizeDoesNotWaitForAHungTick()
{
    // The server ends the entries manager while a timer tick hangs in its
    // script inside it: finalize waits a bounded time only, and the tick
    // keeps the manager alive until it returns; the manager then goes on the
    // tick's thread.
    IFrameworkEntriesManager::setFinalizeWaitMs(200);
    const auto restore = qScopeGuard([] { IFrameworkEntriesManager::setFinalizeWaitMs(10000); });
    FlowElementAdaptor *adaptor = scriptAdaptor(
        "function timerFired(s) { s.setTimerInterval(3600); while (true) { } }");
    FETimer *timer = timerFor(adaptor);
    timer->start();
    const QString flowId = m_fixture->flow->getId();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->getTimerInterval(flowId, "20"), 3600, 10000);
    FlowManager *manager = m_manager;
    const void *address = manager;

    std::atomic<bool> finalized{false};
    std::atomic<bool> idle{true};
    std::unique_ptr<QThread> closer(QThread::create([&] {
        idle = IFrameworkEntriesManager::finalize();
        finalized = true;
    }));
    closer->start();
    QVERIFY(closer->wait(10000));
    QVERIFY(finalized.load());
    QVERIFY(!idle.load());
    QVERIFY(!IFrameworkEntriesManager::Use());
    QVERIFY(timer->isBusy());
    QCOMPARE(DVCore::LifeShare::sharesAt(address), 1);

    // The script is stopped; its tick returns and lets go of the manager.
    manager->javaScriptComponent()->stopExecution();
    QTRY_COMPARE_WITH_TIMEOUT(DVCore::LifeShare::sharesAt(address), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!timer->isBusy(), 10000);
    QVERIFY(!BaseEntriesManager::instance());
    // The other tests' manager.
    m_manager = new FlowManager(m_root.filePath("temp"), m_root.path(), &m_managerLog);
    m_manager->flow = m_fixture->flow.get();
}

QTEST_MAIN(tst_FETimer)
#include "tst_fetimer.moc"
