#include "core/environment/spinmutex.h"
#include <QMutexLocker>
#include <QTest>
#include <atomic>
#include <thread>

using namespace DVCore;

class tst_SpinMutex : public QObject
{
    Q_OBJECT

private slots:
    void nestsOnItsThread();
    void excludesOtherThreads();
    void twoThreadsCountUnderIt();
};

// The holder takes it again (with QMutexLocker too) and keeps it until its
// last unlock.
void tst_SpinMutex::nestsOnItsThread()
{
    SpinRecursiveMutex mutex;
    mutex.lock();
    QVERIFY(mutex.tryLock());
    {
        QMutexLocker locker(&mutex);
    }
    mutex.unlock();
    bool otherGot = true;
    std::thread([&] { otherGot = mutex.tryLock(); }).join();
    QVERIFY(!otherGot); // still held once
    mutex.unlock();
    std::thread([&] {
        otherGot = mutex.tryLock();
        if (otherGot)
            mutex.unlock();
    }).join();
    QVERIFY(otherGot);
}

// A thread that waits for it longer than the spin sleeps, and gets it once
// the holder lets go.
void tst_SpinMutex::excludesOtherThreads()
{
    SpinRecursiveMutex mutex;
    std::atomic<bool> waiting{false};
    std::atomic<bool> got{false};
    mutex.lock();
    std::thread waiter([&] {
        waiting.store(true);
        QMutexLocker locker(&mutex);
        got.store(true);
    });
    QVERIFY(QTest::qWaitFor([&] { return waiting.load(); }, 5000));
    QThread::msleep(20); // well past the spin
    QVERIFY(!got.load());
    mutex.unlock();
    waiter.join();
    QVERIFY(got.load());
}

// Two threads change plain data under it, nesting as the flow model does:
// no change is lost (and ThreadSanitizer sees the lock order).
void tst_SpinMutex::twoThreadsCountUnderIt()
{
    SpinRecursiveMutex mutex;
    long long counter = 0;
    constexpr int kTurns = 50000;
    const auto work = [&] {
        for (int i = 0; i < kTurns; ++i) {
            QMutexLocker outer(&mutex);
            QMutexLocker inner(&mutex);
            const long long seen = counter;
            counter = seen + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    QCOMPARE(counter, 2LL * kTurns);
}

QTEST_GUILESS_MAIN(tst_SpinMutex)
#include "tst_spinmutex.moc"
