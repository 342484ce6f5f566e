// The spin before a wait that learns whether it pays: it shrinks to nothing
// while the work never comes within it, probes again now and then, and
// grows back once the work comes while it spins.
#include "core/environment/briefspin.h"
#include <QTest>
#include <atomic>
#include <thread>

using DVCore::AdaptiveSpin;

class tst_BriefSpin : public QObject
{
    Q_OBJECT
private slots:
    void fruitlessSpinsStop();
    void readyWorkEndsTheSpinAtOnce();
    void workFromAnotherThread();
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

QTEST_GUILESS_MAIN(tst_BriefSpin)
#include "tst_briefspin.moc"
