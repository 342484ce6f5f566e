#pragma once
#include "core/karnel_export.h"
#include <atomic>
#include <mutex>

namespace DVCore {

// A recursive mutex for locks that many threads take for a moment each (a
// few steps through a shared document or table). A thread that finds it
// held spins a few microseconds before it sleeps: with short holds the lock
// is nearly always free by then, and a sleeping waiter costs both sides a
// system call and a context switch, far more than the hold. Used like
// QRecursiveMutex (QMutexLocker works on it). Any thread may take it.
class KARNEL_EXPORT SpinRecursiveMutex
{
public:
    // How long a waiter spins before it sleeps.
    static constexpr int kSpinMicros = 10;

    SpinRecursiveMutex() = default;
    SpinRecursiveMutex(const SpinRecursiveMutex &) = delete;
    SpinRecursiveMutex &operator=(const SpinRecursiveMutex &) = delete;

    void lock();
    bool tryLock();
    void unlock();

private:
    std::mutex m_mutex;
    std::atomic<const void *> m_owner{nullptr}; // the holding thread's token
    int m_depth = 0;                             // the holder's, under m_mutex
};

} // namespace DVCore
