// The spin before a wait that learns whether it pays: it shrinks to nothing
// while the work never comes within it, probes again now and then, and
// grows back once the work comes while it spins.
#include "core/environment/briefspin.h"
#include <QMutex>
#include <QTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using DVCore::AdaptiveSpin;

class tst_BriefSpin : public QObject
{
    Q_OBJECT
private slots:
    void fruitlessSpinsStop();
    void readyWorkEndsTheSpinAtOnce();
    void workFromAnotherThread();
    void lockSpinningExcludes_data();
    void lockSpinningExcludes();
    void lockSpinningWaitsPastItsSpin();
};

void tst_BriefSpin::fruitlessSpinsStop()
{
    if (!DVCore::briefSpinAllowed())
        QSKIP("No spinning on a machine of fewer than four processors");
    AdaptiveSpin spin;
    QCOMPARE(spin.limit(), AdaptiveSpin::kLongest);
    int spins = 0;
    while (spin.limit().count() > 0) {
        QVERIFY(!spin.spin([] { return false; }));
        QVERIFY(++spins < 32); // halves each time
    }
    // Sleeping at once now, the work is still looked at once.
    QVERIFY(spin.spin([] { return true; }) || spin.limit().count() > 0);
    QVERIFY(!spin.spin([] { return false; }) && spin.limit().count() == 0);
    // A probe that sees its work brings spinning back.
    bool back = false;
    for (int i = 0; i < AdaptiveSpin::kProbeEvery && !back; ++i) {
        spin.spin([] { return true; });
        back = spin.limit().count() > 0;
    }
    QVERIFY(back);
}

void tst_BriefSpin::readyWorkEndsTheSpinAtOnce()
{
    AdaptiveSpin spin;
    int looks = 0;
    QVERIFY(spin.spin([&] { return ++looks > 0; }));
    QCOMPARE(looks, 1);
    QCOMPARE(spin.limit(), AdaptiveSpin::kLongest); // kept while spins pay
}

void tst_BriefSpin::workFromAnotherThread()
{
    // The flag another thread sets is seen; the spin reports whether it
    // came in time, and never blocks.
    AdaptiveSpin spin;
    std::atomic<bool> ready{false};
    std::thread other([&] { ready.store(true, std::memory_order_release); });
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i)
        seen = spin.spin([&] { return ready.load(std::memory_order_acquire); });
    other.join();
    QVERIFY(ready.load());
    QVERIFY(spin.spin([&] { return ready.load(std::memory_order_acquire); }));
}

void tst_BriefSpin::lockSpinningExcludes_data()
{
    QTest::addColumn<bool>("qtMutex");
    QTest::newRow("std::mutex") << false;
    QTest::newRow("QMutex") << true;
}

// Two threads that take the lock for a moment each, over and over: every
// increment of the plain counter under it survives, so no two held it at
// once, whether a taker got it at once, in its spin or by sleeping.
void tst_BriefSpin::lockSpinningExcludes()
{
    QFETCH(bool, qtMutex);
    std::mutex standard;
    QMutex qt;
    constexpr int kRounds = 200000;
    long counter = 0;
    std::atomic<bool> go{false};
    std::atomic<int> notOwned{0}; // a lock returned without holding
    const auto work = [&] {
        while (!go.load(std::memory_order_acquire)) {
        }
        const auto once = [&](auto &mutex) {
            const auto locker = DVCore::lockSpinning(mutex);
            notOwned += locker.owns_lock() ? 0 : 1;
            ++counter;
        };
        for (int i = 0; i < kRounds; ++i) {
            if (qtMutex)
                once(qt);
            else
                once(standard);
        }
    };
    std::thread first(work);
    std::thread second(work);
    go.store(true, std::memory_order_release);
    first.join();
    second.join();
    QCOMPARE(counter, 2L * kRounds);
    QCOMPARE(notOwned.load(), 0);
    // Free again afterwards: each lock let go as it went out of scope.
    QVERIFY(standard.try_lock());
    standard.unlock();
    QVERIFY(qt.try_lock());
    qt.unlock();
}

// A lock held far longer than the spin: the taker stops spinning and
// blocks until it is free, then holds it.
void tst_BriefSpin::lockSpinningWaitsPastItsSpin()
{
    std::mutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> taken{false};
    std::atomic<bool> takenWhileHeld{false};
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(mutex);
        held.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        takenWhileHeld.store(taken.load()); // 5,000 times the spin later
    });
    while (!held.load())
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    bool owned = false;
    {
        const auto locker = DVCore::lockSpinning(mutex, 10);
        taken.store(true);
        owned = locker.owns_lock();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.join();
    QVERIFY(owned);
    QVERIFY(!takenWhileHeld.load());
    QVERIFY(waited >= std::chrono::milliseconds(20));
}

QTEST_GUILESS_MAIN(tst_BriefSpin)
#include "tst_briefspin.moc"
