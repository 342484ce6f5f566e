#pragma once
#include "core/karnel_export.h"
#include <QMutex>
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
// finalize() take a LifeGate::Use on gate() around their use of the pointer.
template <class T>
class SingletonSlot
{
public:
    using Factory = std::function<T *()>;

    explicit SingletonSlot(Factory make = [] { return new T(); }) : m_make(std::move(make)) {}

    // The instance, made on first use.
    T *instance()
    {
        if (T *existing = m_instance.load(std::memory_order_acquire))
            return existing;
        QMutexLocker locker(&m_makeMutex);
        if (T *existing = m_instance.load(std::memory_order_acquire))
            return existing;
        T *made = m_make();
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
        m_gate.close();
        T *old = m_instance.exchange(nullptr, std::memory_order_acq_rel);
        if (old && beforeDelete)
            beforeDelete(old);
        delete old;
        // The gate stays closed until the next instance() opens it, so a
        // stale pointer's guarded entries are refused meanwhile.
    }

    LifeGate &gate() { return m_gate; }

private:
    Factory m_make;
    std::atomic<T *> m_instance{nullptr};
    QMutex m_makeMutex; // serialises making and finalizing
    LifeGate m_gate{false};
};

} // namespace DVCore
