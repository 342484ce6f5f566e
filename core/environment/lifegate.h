#pragma once
#include "core/karnel_export.h"
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>

namespace DVCore {

// The life of a shared object as seen by its callers: while a Use is held
// the object stays alive; close() refuses new uses and waits until every use
// has ended, so the owner can then delete the object. The core's singletons
// follow one pattern with it (SingletonSlot below): every public entry takes
// a Use, finalize() closes the gate, deletes, and the gate opens again when
// the next instance is made. Any thread may call it.
//
// A thread that already holds a use may enter again (nested calls) while the
// gate is open; once close() has begun, new entries are refused, nested ones
// too, so a shutdown never waits on a call it blocked itself. A close() from
// a thread holding uses of this gate waits only for the other threads.
class KARNEL_EXPORT LifeGate
{
public:
    class Use
    {
    public:
        explicit Use(LifeGate &gate) : m_gate(gate.enter() ? &gate : nullptr) {}
        ~Use()
        {
            if (m_gate)
                m_gate->leave();
        }
        Use(Use &&other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
        Use &operator=(Use &&) = delete;
        // False when the gate was closed: the caller must not touch the object.
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        LifeGate *m_gate;
    };

    explicit LifeGate(bool open = true) : m_open(open) {}
    LifeGate(const LifeGate &) = delete;
    LifeGate &operator=(const LifeGate &) = delete;

    bool enter(); // false while closed
    void leave();
    // Refuses new uses, then waits until the uses of other threads have ended.
    void close();
    void open();
    bool isOpen() const;
    int uses() const;

private:
    mutable QMutex m_mutex; // guards m_uses, m_open
    QWaitCondition m_idle;
    int m_uses = 0;
    bool m_open;
};

// Holds the one instance of a process-wide object and its gate. instance()
// makes it on first use; finalize() waits for the callers inside, deletes it
// and lets the next instance() make a new one. Callers that may race with
// finalize() take a LifeGate::Use on gate() around their use of the pointer;
// the object's own entries take an InstanceUse (below).
//
// A class may also have objects of its own besides the shared one (a
// private checker, a test's subclass): with `otherObjects` the slot keeps
// the addresses of the instances it finalized, so an entry on a stale
// pointer is refused while one on another live object goes ahead. The
// class's constructor then calls reborn(this) as its last step: a new object
// may live where a finalized one did, and a stale caller must not reach it
// before it is whole. The shared instance itself is never marked so: a stale
// caller holding its address reaches it only through the gate.
template <class T>
class SingletonSlot
{
public:
    using Factory = std::function<T *()>;

    explicit SingletonSlot(Factory make = [] { return new T(); }, bool otherObjects = false)
        : m_make(std::move(make)), m_otherObjects(otherObjects)
    {
    }

    // The instance, made on first use.
    T *instance()
    {
        if (T *existing = m_instance.load(std::memory_order_acquire))
            return existing;
        QMutexLocker locker(&m_makeMutex);
        if (T *existing = m_instance.load(std::memory_order_acquire))
            return existing;
        // While the factory runs, the new object's own calls (from its
        // constructor) are its own; its reborn() is ignored, so the shared
        // instance is never taken for an object of the class's own.
        m_makingThread.store(QThread::currentThreadId(), std::memory_order_release);
        T *made = m_make();
        m_makingThread.store(nullptr, std::memory_order_release);
        m_instance.store(made, std::memory_order_release);
        m_gate.open();
        return made;
    }
    // The instance when one exists, else nullptr; never makes one.
    T *existing() const { return m_instance.load(std::memory_order_acquire); }

    // Closes the gate, waits until no other thread is inside, deletes the
    // instance. `beforeDelete` runs with the gate closed and no use held by
    // other threads, the instance still alive (stop its threads there).
    void finalize(const std::function<void(T *)> &beforeDelete = nullptr)
    {
        QMutexLocker locker(&m_makeMutex);
        if (m_otherObjects) {
            // Marked before the pointer goes: an entry that no longer finds
            // the object live must find it finalized, never take it for
            // an object of its own.
            if (const T *current = existing()) {
                QMutexLocker retired(&m_retiredMutex);
                m_retired.insert(current);
            }
        }
        m_gate.close();
        T *old = m_instance.exchange(nullptr, std::memory_order_acq_rel);
        if (old && beforeDelete)
            beforeDelete(old);
        delete old;
        // The gate stays closed until the next instance() opens it, so a
        // stale pointer's guarded entries are refused meanwhile.
    }

    LifeGate &gate() { return m_gate; }

    // With `otherObjects`: whether `object` is where a finalized instance
    // lived (and no new object since).
    bool wasFinalized(const T *object) const
    {
        if (!m_otherObjects)
            return true;
        QMutexLocker retired(&m_retiredMutex);
        return m_retired.contains(object);
    }
    // A new object of the class's own lives at `object` (called by T's
    // constructor). The shared instance the slot is making is none: a stale
    // caller may hold its address, and must reach it only through the gate.
    void reborn(const T *object)
    {
        if (!m_otherObjects || isMakingHere())
            return;
        QMutexLocker retired(&m_retiredMutex);
        m_retired.remove(object);
    }

    // Whether this thread is inside the factory making the instance.
    bool isMakingHere() const
    {
        return m_makingThread.load(std::memory_order_acquire) == QThread::currentThreadId();
    }

private:
    Factory m_make;
    std::atomic<T *> m_instance{nullptr};
    std::atomic<Qt::HANDLE> m_makingThread{nullptr};
    QMutex m_makeMutex; // serialises making and finalizing
    LifeGate m_gate{false};
    const bool m_otherObjects;
    mutable QMutex m_retiredMutex; // guards m_retired; a leaf
    QSet<const T *> m_retired;     // addresses of finalized instances
};

// A use of a slot's object held by one of its public entries for the length
// of the call (`self` is `this`). True while `self` is the live instance and
// finalize() has not begun: finalize() then waits for the call to end. For a
// slot with other objects also true when `self` is another live object (no
// gate is needed for it). False for a stale pointer: the entry must not
// touch a member and answers its failure value.
template <class T>
class InstanceUse
{
public:
    InstanceUse(SingletonSlot<T> &slot, const T *self)
        : m_use(slot.gate())
        , m_live(slot.existing() == self ? bool(m_use)
                                         : slot.isMakingHere() || !slot.wasFinalized(self))
    {
    }
    InstanceUse(const InstanceUse &) = delete;
    InstanceUse &operator=(const InstanceUse &) = delete;

    explicit operator bool() const { return m_live; }

private:
    LifeGate::Use m_use;
    const bool m_live;
};

} // namespace DVCore
