// Execution groups (who may run a serialized element now, and who may free
// it) and the abort thread of an overdue run (waited for a bounded time,
// abandoned, never terminated).
#include "server/engine/abortexecutionthread.h"
#include "server/engine/executiongrouplocker.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

// Steps of a table row, applied in order to one locker: "r:G" registers G,
// "a:G:H" acquires G for holder H (1..3) and expects the answer given as
// the fourth field ("+" granted, "-" refused), "r:G:H" releases G for H.
struct Holders
{
    int tokens[4] = {0, 0, 0, 0};
    ExecutionGroupLocker::Holder at(int index) const { return index ? &tokens[index] : nullptr; }
};

// An element whose abort entry point records its thread and may be held
// until the test lets it go.
class AbortProbe : public FlowElementBase
{
public:
    void abort(Environment *environment) override
    {
        thread = QThread::currentThread();
        seenEnvironment = environment;
        ++calls;
        if (hang) {
            entered.release();
            letGo.acquire();
        }
    }
    bool hang = false;
    std::atomic<int> calls{0};
    QPointer<QThread> thread;
    Environment *seenEnvironment = nullptr;
    QSemaphore entered;
    QSemaphore letGo;
};

// The gates of an abort call whose element the test lets go of.
struct AbortGates
{
    QSemaphore entered;
    QSemaphore letGo;
    std::atomic<bool> sawItsObject{false};
};

// An abort entry point that, once let go, still uses itself and the run's
// script object.
class KeepingProbe : public FlowElementBase
{
public:
    explicit KeepingProbe(std::shared_ptr<AbortGates> gates)
        : m_gates(std::move(gates))
    {
    }
    void abort(Environment *environment) override
    {
        std::shared_ptr<AbortGates> gates = m_gates;
        gates->entered.release();
        gates->letGo.acquire();
        ++m_calls;
        gates->sawItsObject = environment && environment->objectName() == QLatin1String("run");
    }

private:
    std::shared_ptr<AbortGates> m_gates;
    int m_calls = 0;
};

// A non-owning share of an element the test keeps on its stack.
std::shared_ptr<FlowElementInterface> onStack(FlowElementInterface &element)
{
    return std::shared_ptr<FlowElementInterface>(&element, [](FlowElementInterface *) {});
}

} // namespace

class tst_ExecutionGroups : public QObject
{
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
    void registeringABusyGroupKeepsItsHolder();
    void twoThreadsNeverHoldARegisteredGroupAtOnce();
    void abortReturnsInTime();
    void hungAbortIsAbandonedAndGoesWhenItEnds();
    void abandonedAbortKeepsWhatItUses();
    void abortWithoutElement();
};

void tst_ExecutionGroups::steps_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("unknown group granted to many")
        << QStringList{"a:G:1:+", "a:G:2:+", "a:G:3:+"};
    QTest::newRow("registered group one holder at a time")
        << QStringList{"r:G", "a:G:1:+", "a:G:2:-", "x:G:1", "a:G:2:+", "a:G:1:-"};
    QTest::newRow("release by a non-holder keeps the group held")
        << QStringList{"r:G", "a:G:1:+", "x:G:2", "a:G:3:-", "x:G:1", "a:G:3:+"};
    QTest::newRow("release of a free group by anyone changes nothing")
        << QStringList{"r:G", "x:G:2", "a:G:1:+", "a:G:2:-"};
    QTest::newRow("first release enters an unknown group")
        << QStringList{"a:G:1:+", "a:G:2:+", "x:G:1", "a:G:3:+", "a:G:1:-", "x:G:3", "a:G:1:+"};
    QTest::newRow("groups are independent")
        << QStringList{"r:G", "r:H", "a:G:1:+", "a:H:2:+", "a:H:1:-", "x:G:1", "a:H:3:-",
                       "a:G:3:+"};
    QTest::newRow("null holder is refused") << QStringList{"r:G", "a:G:0:-", "a:G:1:+"};
    QTest::newRow("the holder asking again is refused")
        << QStringList{"r:G", "a:G:1:+", "a:G:1:-"};
}

void tst_ExecutionGroups::steps()
{
    QFETCH(QStringList, steps);
    ExecutionGroupLocker locker;
    Holders holders;
    for (const QString &step : std::as_const(steps)) {
        const QStringList part = step.split(QLatin1Char(':'));
        if (part[0] == QLatin1String("r")) {
            locker.registerExecutionGroup(part[1]);
        } else if (part[0] == QLatin1String("a")) {
            const bool granted = locker.acquireExecutionGroup(part[1], holders.at(part[2].toInt()));
            QVERIFY2(granted == (part[3] == QLatin1String("+")), qPrintable(step));
        } else {
            locker.releaseExecutionGroup(part[1], holders.at(part[2].toInt()));
        }
        // The lock-free "any held" answer agrees with the table.
        bool held = false;
        for (const QString &group : {QStringLiteral("G"), QStringLiteral("H")})
            held = held || locker.isBusy(group);
        QVERIFY2(locker.anyBusy() == held, qPrintable(step));
    }
}

void tst_ExecutionGroups::registeringABusyGroupKeepsItsHolder()
{
    ExecutionGroupLocker locker;
    Holders holders;
    locker.registerExecutionGroup("G");
    QVERIFY(!locker.isBusy("G"));
    QVERIFY(locker.acquireExecutionGroup("G", holders.at(1)));
    // A script package registered again while a job holds its group.
    locker.registerExecutionGroup("G");
    QVERIFY(locker.isBusy("G"));
    QCOMPARE(locker.holderOf("G"), holders.at(1));
    QVERIFY(!locker.acquireExecutionGroup("G", holders.at(2)));
    QVERIFY(!locker.isRegistered("H"));
}

void tst_ExecutionGroups::twoThreadsNeverHoldARegisteredGroupAtOnce()
{
    // Two job threads take and give back one group many times while a third
    // (a concurrent element's jobs) keeps releasing it without holding it.
    ExecutionGroupLocker locker;
    locker.registerExecutionGroup("press");
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> stop{false};
    std::atomic<int> rounds[2] = {{0}, {0}};
    int tokens[3] = {0, 0, 0};
    auto worker = [&](int index) {
        const void *holder = &tokens[index];
        for (int round = 0; round < 2000; ++round) {
            int tries = 0;
            while (!locker.acquireExecutionGroup("press", holder)) {
                if (++tries > 2000000)
                    return; // bounded: the assertions below fail
                QThread::yieldCurrentThread();
            }
            if (inside.fetch_add(1) != 0)
                ++overlaps;
            QThread::yieldCurrentThread();
            inside.fetch_sub(1);
            locker.releaseExecutionGroup("press", holder);
            ++rounds[index];
        }
    };
    QThread *first = QThread::create(worker, 0);
    QThread *second = QThread::create(worker, 1);
    QThread *stranger = QThread::create([&] {
        while (!stop)
            locker.releaseExecutionGroup("press", &tokens[2]);
    });
    first->start();
    second->start();
    stranger->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    stop = true;
    QVERIFY(stranger->wait(10000));
    delete first;
    delete second;
    delete stranger;
    QCOMPARE(overlaps.load(), 0);
    QCOMPARE(rounds[0].load(), 2000);
    QCOMPARE(rounds[1].load(), 2000);
    QVERIFY(!locker.isBusy("press"));
    QVERIFY(!locker.anyBusy());
}

void tst_ExecutionGroups::abortReturnsInTime()
{
    AbortProbe element;
    QVERIFY(AbortExecutionThread::runAndWait(onStack(element), nullptr, {}, 5000));
    QCOMPARE(element.calls.load(), 1);
    QVERIFY(element.seenEnvironment == nullptr);
    // It ran on a thread of its own, which is gone.
    QVERIFY(element.thread.isNull());
}

void tst_ExecutionGroups::hungAbortIsAbandonedAndGoesWhenItEnds()
{
    AbortProbe element;
    element.hang = true;
    QElapsedTimer clock;
    clock.start();
    AbortExecutionThread::setWaitMilliseconds(200);
    const bool returned = AbortExecutionThread::runAndWait(onStack(element), nullptr);
    AbortExecutionThread::setWaitMilliseconds(15000);
    QVERIFY(!returned);
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(element.entered.tryAcquire(1, 5000));
    // Not terminated: the entry point is still inside and its thread runs.
    QVERIFY(!element.thread.isNull());
    QVERIFY(element.thread->isRunning());
    element.letGo.release();
    // Once it returns the thread ends and its object is deleted.
    QTRY_VERIFY_WITH_TIMEOUT(element.thread.isNull(), 10000);
    QCOMPARE(element.calls.load(), 1);
}

void tst_ExecutionGroups::abandonedAbortKeepsWhatItUses()
{
    // The caller gives the abort call up and lets go of the element and of
    // the run's script object, as a job that ends after an abandoned abort
    // does; the call returns later on its own thread, with both still
    // there, and they go once it has returned.
    auto gates = std::make_shared<AbortGates>();
    auto element = std::make_shared<KeepingProbe>(gates);
    auto object = std::make_shared<Environment>(nullptr, nullptr);
    object->setObjectName(QStringLiteral("run"));
    const std::weak_ptr<KeepingProbe> elementLeft = element;
    const std::weak_ptr<Environment> objectLeft = object;
    Environment *raw = object.get();
    const bool returned =
        AbortExecutionThread::runAndWait(std::move(element), raw, std::move(object), 100);
    QVERIFY(!returned);
    QVERIFY(gates->entered.tryAcquire(1, 10000));
    QVERIFY(!elementLeft.expired());
    QVERIFY(!objectLeft.expired());
    gates->letGo.release();
    QTRY_VERIFY_WITH_TIMEOUT(elementLeft.expired() && objectLeft.expired(), 10000);
    QVERIFY(gates->sawItsObject.load());
    QTRY_COMPARE_WITH_TIMEOUT(AbandonableThread::abandonedCount(), 0, 10000);
}

void tst_ExecutionGroups::abortWithoutElement()
{
    QVERIFY(!AbortExecutionThread::runAndWait(nullptr, nullptr, {}, 100));
    QCOMPARE(AbortExecutionThread::waitMilliseconds(), 15000);
}

QTEST_MAIN(tst_ExecutionGroups)
#include "tst_executiongroups.moc"
