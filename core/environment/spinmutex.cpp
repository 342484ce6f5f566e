#include "core/environment/spinmutex.h"
#include "core/environment/briefspin.h"

namespace DVCore {

namespace {

// One address per thread, standing for the thread as the holder.
const void *threadToken()
{
    static thread_local char token;
    return &token;
}

} // namespace

void SpinRecursiveMutex::lock()
{
    const void *self = threadToken();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    if (!m_mutex.try_lock()) {
        // The holder's token is cleared just before its unlock: looking at
        // it first keeps the spinners from bouncing the mutex's cache line.
        const bool taken = briefSpinAllowed() && [&] {
            std::chrono::nanoseconds took{};
            return spinFor(
                [&] {
                    return m_owner.load(std::memory_order_relaxed) == nullptr && m_mutex.try_lock();
                },
                std::chrono::microseconds(kSpinMicros), took);
        }();
        if (!taken)
            m_mutex.lock();
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

bool SpinRecursiveMutex::tryLock()
{
    const void *self = threadToken();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return true;
    }
    if (!m_mutex.try_lock())
        return false;
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return true;
}

void SpinRecursiveMutex::unlock()
{
    if (--m_depth > 0)
        return;
    m_owner.store(nullptr, std::memory_order_relaxed);
    m_mutex.unlock();
}

} // namespace DVCore
