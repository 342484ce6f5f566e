#pragma once
#include <QThread>
#include <atomic>
#include <chrono>

namespace DVCore {

// A hand-over between two threads (a request to a database thread, its
// answer back) usually completes within microseconds. Spinning that long
// before blocking spares the waiter going to sleep and the other side the
// wake-up, which cost more than the work itself. Only where other cores can
// do the work meanwhile; the spin is bounded either way.
constexpr int kBriefSpinMicros = 50;

inline bool briefSpinAllowed()
{
    static const bool allowed = QThread::idealThreadCount() >= 4;
    return allowed;
}

// Spins until `ready()` is true or kBriefSpinMicros have passed; true when
// it became ready. The caller still takes its lock and checks again.
template<typename Ready>
bool spinBriefly(Ready ready)
{
    if (!briefSpinAllowed())
        return ready();
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::microseconds(kBriefSpinMicros);
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

} // namespace DVCore
