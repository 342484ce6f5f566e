#include "server/core/sarochousekeeping.h"
#include "tests/support/fakeclock.h"
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

class StandInWork : public SarocServiceWork
{
public:
    void processQueuedFlows() override { queued.fetch_add(1); }
    void cleanOldLogs() override { logs.fetch_add(1); }
    void requestCleanup() override { cleanups.fetch_add(1); }
    std::atomic<int> queued{0};
    std::atomic<int> logs{0};
    std::atomic<int> cleanups{0};
};

class StandInSource : public SarocActivitySource
{
public:
    bool activityExists() override { return active.load(); }
    bool checkIntermediateFoldersEmpty() override { return foldersEmpty.load(); }
    std::atomic<bool> active{false};
    std::atomic<bool> foldersEmpty{false};
};

// Wakes the thread until it has begun and finished a whole pass after
// this call (the pass under way may have read the clock before).
template<typename Thread, typename Count>
bool onePassMore(Thread &thread, Count count)
{
    const int before = count();
    return QTest::qWaitFor(
        [&] {
            thread.wake();
            return count() >= before + 2;
        },
        10000);
}

const int kHour = 3600;

} // namespace

class tst_Housekeeping : public QObject
{
    Q_OBJECT
private slots:
    void dailyCleanupSchedule();
    void invalidCleanupTimeSchedulesNone();
    void oldLogsEverySixtyTicks();
    void activityMonitor_data();
    void activityMonitor();
    void resetRacesTheMonitor();
    void watchdogTicks_data();
    void watchdogTicks();
    void watchdogStopsAtOnce();
};

void tst_Housekeeping::dailyCleanupSchedule()
{
    TestSupport::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(3, 0)));
    StandInWork work;
    SarocServiceThread thread(&work, 3600 * 1000); // ticks only when woken
    QCOMPARE(thread.secondsToCleanup(), -1);
    thread.setCheckIJTTimer(QTime(2, 0));
    QCOMPARE(thread.secondsToCleanup(), 23 * kHour);
    thread.start();
    const auto passes = [&] { return thread.passes(); };

    clock.advanceSecs(23 * kHour - 1);
    QVERIFY(onePassMore(thread, passes));
    QCOMPARE(work.cleanups.load(), 0);
    clock.advanceSecs(2);
    QVERIFY(onePassMore(thread, passes));
    QCOMPARE(work.cleanups.load(), 1);
    QCOMPARE(thread.secondsToCleanup(), 24 * kHour);
    // Then once a day.
    clock.advanceSecs(24 * kHour - 1);
    QVERIFY(onePassMore(thread, passes));
    QCOMPARE(work.cleanups.load(), 1);
    clock.advanceSecs(2);
    QVERIFY(onePassMore(thread, passes));
    QCOMPARE(work.cleanups.load(), 2);
    QVERIFY(work.queued.load() >= thread.passes());

    thread.stop();
    QVERIFY(thread.wait(10000));
}

void tst_Housekeeping::invalidCleanupTimeSchedulesNone()
{
    TestSupport::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(3, 0)));
    StandInWork work;
    SarocServiceThread thread(&work, 3600 * 1000);
    thread.setCheckIJTTimer(QTime(2, 0));
    thread.setCheckIJTTimer(QTime());
    QCOMPARE(thread.secondsToCleanup(), -1);
    // The current second: due at the next tick after it.
    thread.setCheckIJTTimer(QTime(3, 0));
    QCOMPARE(thread.secondsToCleanup(), 0);
}

void tst_Housekeeping::oldLogsEverySixtyTicks()
{
    StandInWork work;
    SarocServiceThread thread(&work, 1);
    thread.start();
    QVERIFY(QTest::qWaitFor([&] { return work.logs.load() >= 2; }, 20000));
    thread.stop();
    QVERIFY(thread.wait(10000));
    const int passes = thread.passes();
    QCOMPARE(work.logs.load(), passes / 60);
    QCOMPARE(work.queued.load(), passes);
}

void tst_Housekeeping::activityMonitor_data()
{
    QTest::addColumn<bool>("foldersEmpty");
    QTest::addColumn<int>("idleChecks"); // idle checks until "no activity"
    QTest::newRow("items in folders") << false << 5;
    QTest::newRow("folders empty") << true << 1;
}

void tst_Housekeeping::activityMonitor()
{
    QFETCH(bool, foldersEmpty);
    QFETCH(int, idleChecks);
    StandInSource source;
    source.foldersEmpty = foldersEmpty;
    source.active = true;
    SarocActivityMonitor monitor(&source, 3600 * 1000);
    QVERIFY(monitor.isActive()); // before the first check
    monitor.start();
    const auto checks = [&] { return monitor.checks(); };
    QVERIFY(onePassMore(monitor, checks));
    QVERIFY(monitor.isActive());

    // The server goes idle: the checks count up to the verdict. A pass may
    // run on its own between two wakes, so the count is watched, not
    // assumed.
    source.active = false;
    const int start = monitor.checks();
    QVERIFY(onePassMore(monitor, checks));
    while (monitor.checks() - start < idleChecks + 1) {
        if (monitor.isActive() == false)
            break;
        QVERIFY(onePassMore(monitor, checks));
    }
    QVERIFY(!monitor.isActive());
    if (!foldersEmpty) {
        // Not before the fifth idle check (the count after the change of
        // `active` may include one pass that still saw activity).
        QVERIFY(monitor.checks() - start >= idleChecks);
    }

    // A taken ticket reports activity at once.
    source.foldersEmpty = false;
    monitor.reset();
    QVERIFY(monitor.isActive());
    monitor.stop();
    QVERIFY(monitor.wait(10000));
}

void tst_Housekeeping::resetRacesTheMonitor()
{
    // The dispatch loop resets while the monitor counts idle checks.
    StandInSource source;
    SarocActivityMonitor monitor(&source, 0);
    monitor.start();
    std::atomic<bool> go{true};
    std::unique_ptr<QThread> resetter(QThread::create([&] {
        while (go.load())
            monitor.reset();
    }));
    resetter->start();
    QVERIFY(QTest::qWaitFor([&] { return monitor.checks() > 2000; }, 20000));
    go = false;
    QVERIFY(resetter->wait(10000));
    monitor.stop();
    QVERIFY(monitor.wait(10000));
    monitor.reset();
    QVERIFY(monitor.isActive());
}

void tst_Housekeeping::watchdogTicks_data()
{
    QTest::addColumn<int>("tickMs");
    QTest::addColumn<bool>("woken");
    QTest::newRow("short tick") << 5 << false;
    QTest::newRow("long tick, woken") << 3600 * 1000 << true;
}

void tst_Housekeeping::watchdogTicks()
{
    QFETCH(int, tickMs);
    QFETCH(bool, woken);
    WatchDogThread watchdog(nullptr, nullptr, tickMs);
    watchdog.start();
    QVERIFY(QTest::qWaitFor([&] { return watchdog.passes() >= 1; }, 10000));
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (woken)
                watchdog.wake();
            return watchdog.passes() >= 5;
        },
        10000));
    QVERIFY(watchdog.stopAndWait());
}

void tst_Housekeeping::watchdogStopsAtOnce()
{
    // Its ten-second sleep is cut short by the stop.
    WatchDogThread watchdog(nullptr, nullptr);
    watchdog.start();
    QVERIFY(QTest::qWaitFor([&] { return watchdog.passes() >= 1; }, 10000));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(watchdog.stopAndWait());
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(watchdog.isFinished());
}

QTEST_MAIN(tst_Housekeeping)
#include "tst_housekeeping.moc"
