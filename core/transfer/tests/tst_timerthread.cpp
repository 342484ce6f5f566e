/*
 * Tests a repeating worker thread and the time windows that tell whether a moment lies inside a
 * schedule. The thread tests derive from TimerThread, count ticks in atomics and can hold a tick
 * on a semaphore, so the two threads meet at known points instead of after fixed sleeps. The
 * window tests put a FakeClock at a chosen moment, set one or more windows and compare
 * accordWithTime() with the expected answer. A tick held on the gate has to be released before
 * stop() can return.
 */
#include "core/transfer/timerthread.h"
#include "core/transfer/timewindow.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <thread>

using namespace DVCore;

namespace {

// Counts its ticks; onTimer() can be held on a gate to model long work.
class CountingTimer : public TimerThread
{
public:
    explicit CountingTimer(unsigned long interval)
        : TimerThread(interval)
    {
    }
    // A failed check must not leave the thread running.
    ~CountingTimer() override
    {
        // The order matters. With gated off first, later ticks pass straight through; the permits
        // then free a tick that is already held, and after that stop() can wait for the thread.
        // All of it happens here because the override of onTimer() and the members it uses are
        // gone once this destructor has finished.
        gated.store(false);
        gate.release(100);
        stop();
    }
    // True once stop() has asked the loop to end.
    bool stopAsked() const { return !m_Running.load(); }
    // Waits until the thread has begun its n-th wait for the interval.
    bool waitForWait(quint64 n) const
    {
        // Polls for up to 10 seconds and gives false on a timeout. The n-th wait begins after the
        // work of the tick before it, so waiting for n = 2 also means that the first tick is
        // complete.
        return QTest::qWaitFor([&] { return waitsBegun() >= n; }, 10000);
    }
    // Written by the timer thread and read by the test thread, hence atomic.
    std::atomic<int> ticks{0};
    std::atomic<bool> gated{false};
    QSemaphore entered;
    QSemaphore gate;

protected:
    void onTimer() override
    {
        // Counted before the gate, so a test that has acquired entered already sees the held tick
        // in ticks.
        ++ticks;
        if (gated.load()) {
            // Tells the test that the tick is inside its work, then blocks until the test releases
            // the gate.
            entered.release();
            gate.acquire();
        }
    }
};

// Stops a timer from another thread; tells when stop() has returned.
class Stopper
{
public:
    // The thread starts while the object is being constructed. It may set done at once, which
    // works because done is declared before m_thread and so is initialised first.
    explicit Stopper(TimerThread &timer)
        : m_thread([this, &timer] {
            timer.stop();
            done.store(true);
        })
    {
    }
    // Blocks until stop() has returned, so the timer must outlive this object and a held tick must
    // have been let go by then.
    ~Stopper() { m_thread.join(); }
    std::atomic<bool> done{false};

private:
    std::thread m_thread;
};

const int kLongInterval = 60000; // never elapses within a test

} // namespace

class tst_TimerThread : public QObject
{
    Q_OBJECT
private slots:
    void firstTickAfterOneInterval();
    void zeroIntervalTicksBackToBack();
    void wakeGivesImmediateTick();
    void wakeRightAfterStartIsKept();
    void wakeDuringWorkIsKept();
    void stopWaitsForRunningWork();
    void stopNeverStarted();
    void copyTakesInterval();
    void stopFromOwnThreadIsRefused();
    void timeOfDay_data();
    void timeOfDay();
    void dayOfWeek_data();
    void dayOfWeek();
    void dayNameToDayNum_data();
    void dayNameToDayNum();
    void dayOfMonth_data();
    void dayOfMonth();
    void combinedWindows();
    void noWindowIsAlwaysInside();
};

void tst_TimerThread::firstTickAfterOneInterval()
{
    CountingTimer timer(kLongInterval);
    QElapsedTimer clock;
    clock.start();
    timer.start();
    // The thread sleeps for the interval without a tick first.
    QVERIFY(timer.waitForWait(1));
    // The first wait has begun and no tick has been counted, which shows that the loop waits
    // before it works.
    QCOMPARE(timer.ticks.load(), 0);
    timer.stop();
    QCOMPARE(timer.ticks.load(), 0);
    QVERIFY(timer.isFinished());
    // The interval is 60 seconds, so finishing in under 5 shows that stop() cut the wait short.
    QVERIFY2(clock.elapsed() < 5000, "stop must not wait for the interval");
}

void tst_TimerThread::zeroIntervalTicksBackToBack()
{
    CountingTimer timer(0);
    timer.start();
    // Twenty ticks rather than one, to show that the loop keeps going without a pause or a wake.
    QVERIFY(QTest::qWaitFor([&] { return timer.ticks.load() >= 20; }, 5000));
    timer.stop();
    // The thread has ended: no tick can come after stop().
    QVERIFY(timer.isFinished());
}

void tst_TimerThread::wakeGivesImmediateTick()
{
    CountingTimer timer(kLongInterval);
    timer.start();
    QVERIFY(timer.waitForWait(1)); // the wake comes during the wait
    timer.wakeUp();
    QVERIFY(QTest::qWaitFor([&] { return timer.ticks.load() == 1; }, 5000));
    // The next wait is a full interval again: no second tick.
    QVERIFY(timer.waitForWait(2));
    // The second wait begins after the woken tick, so a wake that was counted twice would show
    // here as 2.
    QCOMPARE(timer.ticks.load(), 1);
    QVERIFY(timer.isRunning());
    timer.stop();
    QCOMPARE(timer.ticks.load(), 1);
}

void tst_TimerThread::wakeRightAfterStartIsKept()
{
    // An owner that starts the thread and asks for a tick at once must get
    // it, even when the thread has not reached its loop yet.
    for (int round = 0; round < 20; ++round) {
        // A new timer each round, because the race between start() and wakeUp() falls out
        // differently from run to run. With the long interval, a lost wake would leave ticks at 0
        // until the check times out.
        CountingTimer timer(kLongInterval);
        timer.start();
        timer.wakeUp();
        QVERIFY(QTest::qWaitFor([&] { return timer.ticks.load() == 1; }, 5000));
        timer.stop();
    }
}

void tst_TimerThread::wakeDuringWorkIsKept()
{
    CountingTimer timer(kLongInterval);
    // Set before the start, so that the first tick is sure to be held.
    timer.gated.store(true);
    timer.start();
    QVERIFY(timer.waitForWait(1));
    timer.wakeUp();
    // From here the thread sits inside onTimer(), so the next wakeUp() can't meet a waiting loop
    // and has to be remembered.
    QVERIFY(timer.entered.tryAcquire(1, 5000));
    timer.wakeUp(); // arrives while onTimer() runs
    timer.gate.release();
    // The remembered wake brings a second tick without the 60 second wait; if it were dropped,
    // this would time out.
    QVERIFY(timer.entered.tryAcquire(1, 5000));
    QCOMPARE(timer.ticks.load(), 2);
    // The gate is turned off before the held tick is let go, so no further tick can block and
    // stop() can finish.
    timer.gated.store(false);
    timer.gate.release();
    timer.stop();
}

void tst_TimerThread::stopWaitsForRunningWork()
{
    // With interval 0 the loop would tick again at once, so the final count of 1 also shows that a
    // stop asked for during the work ends the loop before another tick.
    CountingTimer timer(0);
    timer.gated.store(true);
    timer.start();
    QVERIFY(timer.entered.tryAcquire(1, 5000));
    {
        Stopper stopper(timer);
        // Makes sure that stop() is really under way. Without this, done could be false just
        // because the other thread had not yet run.
        QVERIFY(QTest::qWaitFor([&] { return timer.stopAsked(); }, 10000));
        QVERIFY2(!stopper.done.load(), "stop returned while onTimer was running");
        timer.gate.release();
        QVERIFY(QTest::qWaitFor([&] { return stopper.done.load(); }, 5000));
    }
    QCOMPARE(timer.ticks.load(), 1);
    QVERIFY(timer.isFinished());
}

void tst_TimerThread::stopNeverStarted()
{
    // Stopping a thread that was never started has to return without hanging and without a tick.
    CountingTimer timer(10);
    timer.stop();
    QCOMPARE(timer.ticks.load(), 0);
}

// A copy takes over the interval but not the running state: the source is running while it is
// copied, and the copy is idle.
void tst_TimerThread::copyTakesInterval()
{
    CountingTimer timer(1234);
    timer.start();
    const TimerThread &source = timer;
    class Copied : public TimerThread
    {
    public:
        explicit Copied(const TimerThread &other)
            : TimerThread(other)
        {
        }
        void onTimer() override {}
    };
    Copied copy(source);
    QCOMPARE(copy.interval(), 1234ul);
    QVERIFY(!copy.isRunning());
    timer.stop();
}

// A thread that waited for its own end would never return. The first tick calls stop() on itself;
// a second tick shows that the call was refused and the loop went on, and the stop from the test
// thread then ends it.
void tst_TimerThread::stopFromOwnThreadIsRefused()
{
    class SelfStopper : public TimerThread
    {
    public:
        SelfStopper()
            : TimerThread(0)
        {
        }
        std::atomic<int> ticks{0};

    protected:
        void onTimer() override
        {
            if (++ticks == 1)
                stop();
        }
    };
    // Declared before the timer, so it is there before the thread starts and is destroyed after
    // the timer.
    TestSupport::LogCapture capture;
    SelfStopper timer;
    timer.start();
    QVERIFY(QTest::qWaitFor([&] { return timer.ticks.load() >= 2; }, 5000));
    timer.stop();
    QVERIFY2(capture.contains(SevAssert, QStringLiteral("Timer thread can not stop itself"),
                              QStringLiteral("TimerThread::stop")),
             qPrintable(capture.dump()));
}

void tst_TimerThread::timeOfDay_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("inside");
    QTest::newRow("day at end") << "08:00" << "17:00" << QTime(17, 0, 0, 0) << true;
    QTest::newRow("day after end") << "08:00" << "17:00" << QTime(17, 0, 0, 1) << false;
    QTest::newRow("day before start") << "08:00" << "17:00" << QTime(7, 59, 59, 999) << false;
    QTest::newRow("day at start") << "08:00" << "17:00" << QTime(8, 0) << true;
    QTest::newRow("day noon") << "08:00" << "17:00" << QTime(12, 0) << true;
    QTest::newRow("night late") << "22:00" << "06:00" << QTime(23, 30) << true;
    QTest::newRow("night early") << "22:00" << "06:00" << QTime(5, 0) << true;
    QTest::newRow("night noon") << "22:00" << "06:00" << QTime(12, 0) << false;
    // Equal times set no window, and neither do two unreadable ones, so 03:00 is inside in both
    // rows.
    QTest::newRow("equal times") << "09:00" << "09:00" << QTime(3, 0) << true;
    QTest::newRow("both unparsable") << "x" << "y" << QTime(3, 0) << true;
    // A single unreadable start acts as midnight: 00:00 is inside and 06:00:01 is outside.
    QTest::newRow("bad start, before end") << "x" << "06:00" << QTime(0, 0) << true;
    QTest::newRow("bad start, after end") << "x" << "06:00" << QTime(6, 0, 1) << false;
    // A time with seconds counts as unreadable, so the window runs from midnight and 07:00 is
    // inside. Had 08:00:00 been read, 07:00 would be outside.
    QTest::newRow("seconds not accepted") << "08:00:00" << "17:00" << QTime(7, 0) << true;
}

void tst_TimerThread::timeOfDay()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QTime, now);
    QFETCH(bool, inside);
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 5, 15), now));
    TimeWindow window;
    window.setTimeOfDayWindow(start, end);
    QCOMPARE(window.accordWithTime(), inside);
}

void tst_TimerThread::dayOfWeek_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("inside"); // the days inside, Monday first, as 0/1
    // A first day later than the last wraps over the weekend: 5 to 1 gives Friday, Saturday,
    // Sunday and Monday.
    QTest::newRow("Friday to Monday") << "Friday" << "Monday" << "1000111";
    QTest::newRow("Monday to Friday") << "Monday" << "Friday" << "1111100";
    QTest::newRow("Sunday to Saturday") << "Sunday" << "Saturday" << "1111111";
    QTest::newRow("Wednesday only") << "Wednesday" << "Wednesday" << "0010000";
    // An unknown name becomes 7, so this is 2 to 7 and leaves out Monday alone.
    QTest::newRow("misspelled is Sunday") << "Tuesday" << "Saturdy" << "0111111";
    QTest::newRow("case-sensitive") << "monday" << "monday" << "0000001";
}

void tst_TimerThread::dayOfWeek()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, inside);
    const QDate monday(2024, 5, 13);
    // The loop below uses i both as days after this date and as an index into the 0/1 string,
    // which holds only if the date is a Monday.
    QCOMPARE(monday.dayOfWeek(), 1);
    TestSupport::FakeClock clock(QDateTime(monday, QTime(12, 0)));
    TimeWindow window;
    window.setDayOfWeekWindow(first, last);
    for (int i = 0; i < 7; ++i) {
        clock.set(QDateTime(monday.addDays(i), QTime(12, 0)));
        QVERIFY2(window.accordWithTime() == (inside.at(i) == QLatin1Char('1')),
                 qPrintable(QStringLiteral("day %1").arg(i + 1)));
    }
}

void tst_TimerThread::dayNameToDayNum_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::newRow("Monday") << "Monday" << 1;
    QTest::newRow("Tuesday") << "Tuesday" << 2;
    QTest::newRow("Wednesday") << "Wednesday" << 3;
    QTest::newRow("Thursday") << "Thursday" << 4;
    QTest::newRow("Friday") << "Friday" << 5;
    QTest::newRow("Saturday") << "Saturday" << 6;
    QTest::newRow("Sunday") << "Sunday" << 7;
    // Names that don't match exactly, empty or in lower case, give 7 like Sunday, not an error
    // value.
    QTest::newRow("empty") << "" << 7;
    QTest::newRow("lower case") << "friday" << 7;
}

void tst_TimerThread::dayNameToDayNum()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QCOMPARE(TimeWindow::dayNameToDayNum(name), number);
}

// Counting from the end starts at 1 for the last day, so the matching date depends on the month's
// length: 3 from the end of April is 30 - 3 + 1 = 28.
void tst_TimerThread::dayOfMonth_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("inside");
    const QString start = QStringLiteral("Start of the month");
    const QString end = QStringLiteral("End of the month");
    QTest::newRow("1 from end, 31 Jan") << 1 << end << QDate(2023, 1, 31) << true;
    QTest::newRow("1 from end, 30 Jan") << 1 << end << QDate(2023, 1, 30) << false;
    QTest::newRow("1 from end, 28 Feb 2023") << 1 << end << QDate(2023, 2, 28) << true;
    QTest::newRow("1 from end, 28 Feb 2024") << 1 << end << QDate(2024, 2, 28) << false;
    QTest::newRow("1 from end, 29 Feb 2024") << 1 << end << QDate(2024, 2, 29) << true;
    QTest::newRow("3 from end, 28 Apr") << 3 << end << QDate(2024, 4, 28) << true;
    QTest::newRow("1 from start, 1 Mar") << 1 << start << QDate(2024, 3, 1) << true;
    QTest::newRow("1 from start, 2 Mar") << 1 << start << QDate(2024, 3, 2) << false;
    QTest::newRow("15 from start") << 15 << start << QDate(2024, 3, 15) << true;
    QTest::newRow("31 from start, 30 Apr") << 31 << start << QDate(2024, 4, 30) << false;
    // 30 - 31 + 1 = 0, which is no day of April. The test method also walks through the whole
    // month for this row.
    QTest::newRow("31 from end, in April") << 31 << end << QDate(2024, 4, 1) << false;
    QTest::newRow("other origin counts from end") << 1 << "x" << QDate(2024, 4, 30) << true;
}

void tst_TimerThread::dayOfMonth()
{
    QFETCH(int, day);
    QFETCH(QString, origin);
    QFETCH(QDate, date);
    QFETCH(bool, inside);
    TestSupport::FakeClock clock(QDateTime(date, QTime(10, 0)));
    TimeWindow window;
    window.setDayOfMonthWindow(day, origin);
    QCOMPARE(window.accordWithTime(), inside);
    if (day == 31 && origin == QLatin1String("End of the month")) {
        // A day from the end larger than the month never matches.
        for (int i = 0; i < 30; ++i) {
            clock.set(QDateTime(date.addDays(i), QTime(10, 0)));
            QVERIFY(!window.accordWithTime());
        }
    }
}

void tst_TimerThread::combinedWindows()
{
    // Monday to Friday, 08:00 to 17:00, on the first day of the month.
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 7, 1), QTime(9, 0))); // a Monday
    TimeWindow window;
    window.setTimeOfDayWindow(QStringLiteral("08:00"), QStringLiteral("17:00"));
    window.setDayOfWeekWindow(QStringLiteral("Monday"), QStringLiteral("Friday"));
    window.setDayOfMonthWindow(1, QStringLiteral("Start of the month"));
    QVERIFY(window.accordWithTime());
    // Each of the next three moments breaks exactly one window: here the hour, then the day of the
    // month (Tuesday the 2nd), then the weekday. Together they show that all windows must agree.
    clock.set(QDateTime(QDate(2024, 7, 1), QTime(18, 0)));
    QVERIFY(!window.accordWithTime());
    clock.set(QDateTime(QDate(2024, 7, 2), QTime(9, 0)));
    QVERIFY(!window.accordWithTime());
    clock.set(QDateTime(QDate(2024, 9, 1), QTime(9, 0))); // a Sunday
    QVERIFY(!window.accordWithTime());
}

void tst_TimerThread::noWindowIsAlwaysInside()
{
    TimeWindow window;
    QVERIFY(!window.hasTimeOfDay() && !window.hasDayOfWeek() && !window.hasDayOfMonth());
    QVERIFY(window.accordWithTime());
    // Two equal readable times also leave the time of day unset, so the window accepts the whole
    // day.
    window.setTimeOfDayWindow(QStringLiteral("10:00"), QStringLiteral("10:00"));
    QVERIFY(!window.hasTimeOfDay());
}

QTEST_GUILESS_MAIN(tst_TimerThread)
#include "tst_timerthread.moc"
