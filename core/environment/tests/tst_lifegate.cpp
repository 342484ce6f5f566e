/*
 * Exercises two ways of keeping an object alive while threads use it. A LifeGate counts the
 * entries made through LifeGate::Use; close() refuses new ones and waits for those of other
 * threads, and SingletonSlot guards an object made on demand with such a gate. LifeShare hands out
 * shared pointers, and retire() puts off the deletion until the last one is given back. Counted
 * keeps a process-wide number of living objects, so a test that uses it has to leave none behind
 * for the next.
 */
#include "core/environment/lifegate.h"
#include "core/environment/lifeshare.h"
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace DVCore;

namespace {
// The virtual destructor is what allows a Derived to be deleted through a pointer to this base, as
// the last test requires.
struct Base
{
    virtual ~Base() = default;
    int base = 0;
};
// The atomic member makes the type uncopyable, so no copy can slip past the count in alive.
struct Counted
{
    static std::atomic<int> alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
    std::atomic<int> calls{0};
};
std::atomic<int> Counted::alive{0};
// A second base puts one of the bases at another address than the object.
struct Derived : Base, Counted
{
    virtual void f() {}
};
} // namespace

class tst_LifeGate : public QObject
{
    Q_OBJECT
private slots:
    void closedGateRefuses();
    void closeWaitsForAnotherThreadsUse();
    void closeFromInsideUseDoesNotWaitForItself();
    void nestedEntryRefusedOnceClosing();
    void slotMakesOnceAcrossThreads();
    void finalizeRacesCallers();
    void retireWithoutShareDeletesAtOnce();
    void lastShareDeletesARetiredObject();
    void sharesOfABaseCountForTheObject();
};

void tst_LifeGate::closedGateRefuses()
{
    LifeGate gate;
    {
        LifeGate::Use use(gate);
        QVERIFY(bool(use));
        QCOMPARE(gate.uses(), 1);
    }
    QCOMPARE(gate.uses(), 0);
    gate.close();
    // A refused entry does not raise the count, which therefore stays at 0.
    LifeGate::Use refused(gate);
    QVERIFY(!refused);
    QCOMPARE(gate.uses(), 0);
    gate.open();
    LifeGate::Use again(gate);
    QVERIFY(bool(again));
}

void tst_LifeGate::closeWaitsForAnotherThreadsUse()
{
    LifeGate gate;
    QSemaphore entered, release;
    std::atomic<bool> left{false};
    QThread *user = QThread::create([&] {
        LifeGate::Use use(gate);
        entered.release();
        release.acquire();
        // Set while the use is still held, so it must be true by the time the closer gets through.
        left = true;
    });
    user->start();
    // The closer may start only once the use is held; otherwise close() could find no use and
    // return at once.
    entered.acquire();
    std::atomic<bool> closed{false};
    QThread *closer = QThread::create([&] {
        gate.close();
        closed = true;
    });
    closer->start();
    // The closer must still be waiting: the user holds its use.
    QVERIFY(!closer->wait(100));
    QVERIFY(!closed);
    release.release();
    QVERIFY(closer->wait(5000));
    QVERIFY(left.load());
    QVERIFY(closed.load());
    QVERIFY(user->wait(5000));
    delete user;
    delete closer;
}

// The thread holds two uses of its own when it closes the gate. If close() waited for them, the
// thread could never leave and the wait below would run out.
void tst_LifeGate::closeFromInsideUseDoesNotWaitForItself()
{
    LifeGate gate;
    QThread *thread = QThread::create([&] {
        LifeGate::Use outer(gate);
        LifeGate::Use inner(gate);
        gate.close(); // a shutdown started from a callback
    });
    thread->start();
    QVERIFY(thread->wait(5000));
    delete thread;
    QCOMPARE(gate.uses(), 0);
}

void tst_LifeGate::nestedEntryRefusedOnceClosing()
{
    LifeGate gate;
    QSemaphore entered, tryNested;
    // The value -1 means the nested entry was not tried, so a 0 at the end is a refusal that
    // really happened.
    std::atomic<int> nestedOk{-1};
    QThread *user = QThread::create([&] {
        LifeGate::Use outer(gate);
        entered.release();
        tryNested.acquire();
        LifeGate::Use nested(gate);
        nestedOk = bool(nested) ? 1 : 0;
    });
    user->start();
    entered.acquire();
    QThread *closer = QThread::create([&] { gate.close(); });
    closer->start();
    // Let the closer mark the gate closed before the nested entry.
    QElapsedTimer timer;
    timer.start();
    while (gate.isOpen() && timer.elapsed() < 5000)
        QThread::yieldCurrentThread();
    // Tells a gate that was closed from a loop that merely ran out of its five seconds.
    QVERIFY(!gate.isOpen());
    tryNested.release();
    QVERIFY(closer->wait(5000)); // no deadlock: the nested entry is refused
    QVERIFY(user->wait(5000));
    QCOMPARE(nestedOk.load(), 0);
    delete user;
    delete closer;
}

void tst_LifeGate::slotMakesOnceAcrossThreads()
{
    std::atomic<int> made{0};
    SingletonSlot<Counted> slot([&] {
        ++made;
        return new Counted;
    });
    QList<QThread *> threads;
    // Keeps the last pointer each thread got; equal pointers together with made == 1 show that
    // both used one object.
    std::atomic<Counted *> seen[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i)
        threads << QThread::create([&, i] {
            for (int n = 0; n < 1000; ++n)
                seen[i] = slot.instance();
        });
    for (QThread *t : threads)
        t->start();
    for (QThread *t : threads) {
        QVERIFY(t->wait(5000));
        delete t;
    }
    QCOMPARE(made.load(), 1);
    QCOMPARE(seen[0].load(), seen[1].load());
    slot.finalize();
    QCOMPARE(Counted::alive.load(), 0);
    QVERIFY(!slot.existing());
}

// Callers use the instance under a Use while another thread finalizes it:
// no caller may touch a deleted instance (AddressSanitizer would report it).
void tst_LifeGate::finalizeRacesCallers()
{
    SingletonSlot<Counted> slot;
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    QThread *caller = QThread::create([&] {
        while (!stop) {
            // The pointer is fetched before the gate is entered, so the object may be deleted
            // between these two lines. Hence the comparison with existing() under the use, which
            // finalize() has to wait for. A newer object at the same address passes as well, and
            // is just as alive.
            Counted *object = slot.instance();
            LifeGate::Use use(slot.gate());
            if (!use) {
                ++refused;
                continue;
            }
            // Only a pointer that is still current is used.
            if (slot.existing() == object)
                ++object->calls;
        }
    });
    caller->start();
    for (int round = 0; round < 200; ++round) {
        slot.instance();
        slot.finalize();
    }
    stop = true;
    QVERIFY(caller->wait(10000));
    delete caller;
    // The caller may have made another instance after the last round, so the count reaches 0 only
    // after this call.
    slot.finalize();
    QCOMPARE(Counted::alive.load(), 0);
}

void tst_LifeGate::retireWithoutShareDeletesAtOnce()
{
    auto *object = new Counted;
    QCOMPARE(Counted::alive.load(), 1);
    {
        const std::shared_ptr<Counted> share = LifeShare::share(object);
        QCOMPARE(LifeShare::shares(object), 1);
    }
    QCOMPARE(LifeShare::shares(object), 0);
    QCOMPARE(Counted::alive.load(), 1); // a share given back deletes nothing
    LifeShare::retire(object);
    QCOMPARE(Counted::alive.load(), 0);
    // Null is accepted by both calls: retire() does nothing and share() gives an empty pointer.
    LifeShare::retire(static_cast<Counted *>(nullptr));
    QVERIFY(!LifeShare::share(static_cast<Counted *>(nullptr)));
}

void tst_LifeGate::lastShareDeletesARetiredObject()
{
    // A thread keeps using the object after its owner retired it; the
    // object goes when that thread lets go, not before.
    auto *object = new Counted;
    QSemaphore using_, letGo;
    std::atomic<int> seen{-1};
    std::unique_ptr<QThread> user(
        QThread::create([&, share = LifeShare::share(object)]() mutable {
            using_.release();
            letGo.acquire();
            ++share->calls;
            seen = share->calls.load();
            // Giving the share back here deletes the object before the thread ends, and not only
            // when the QThread and its function are destroyed.
            share.reset();
        }));
    user->start();
    QVERIFY(using_.tryAcquire(1, 10000));
    // The share was taken when the thread was created, so it already counts, however far the
    // thread has got.
    LifeShare::retire(object);
    QCOMPARE(Counted::alive.load(), 1);
    letGo.release();
    QVERIFY(user->wait(10000));
    QCOMPARE(seen.load(), 1);
    QCOMPARE(Counted::alive.load(), 0);
}

// The Base and Counted parts lie at different addresses, yet must lead to the same count. The
// share taken through Derived is seen through Base, and retiring through Base leaves the object
// alive until that share goes.
void tst_LifeGate::sharesOfABaseCountForTheObject()
{
    auto *object = new Derived;
    Counted *asCounted = object;
    std::shared_ptr<Derived> share = LifeShare::share(object);
    QCOMPARE(LifeShare::shares(static_cast<Base *>(object)), 1);
    LifeShare::retire(static_cast<Base *>(object)); // the owner knows a base
    QCOMPARE(Counted::alive.load(), 1);
    QCOMPARE(share.get(), object);
    QCOMPARE(asCounted->calls.load(), 0);
    share.reset();
    QCOMPARE(Counted::alive.load(), 0);
}

QTEST_MAIN(tst_LifeGate)
#include "tst_lifegate.moc"
