#pragma once
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>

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

inline void briefSpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until `ready()` is true or `limit` has passed; true when it became
// ready, with the time it took in `took`. The clock is read every few turns
// only: reading it costs more than a look at an atomic flag.
template<typename Ready>
bool spinFor(Ready ready, std::chrono::nanoseconds limit, std::chrono::nanoseconds &took)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        for (int turn = 0; turn < 8; ++turn) {
            if (ready()) {
                took = Clock::now() - start;
                return true;
            }
            briefSpinPause();
        }
        took = Clock::now() - start;
        if (took >= limit)
            return false;
    }
}

// Spins until `ready()` is true or kBriefSpinMicros have passed; true when
// it became ready. The caller still takes its lock and checks again.
template<typename Ready>
bool spinBriefly(Ready ready)
{
    if (!briefSpinAllowed())
        return ready();
    std::chrono::nanoseconds took{};
    return spinFor(ready, std::chrono::microseconds(kBriefSpinMicros), took);
}

// Takes `mutex` (anything with try_lock and lock), spinning up to
// `micros` first while it is held: a lock that many threads take for a
// moment each is nearly always free again by then, where a waiter that
// sleeps costs itself a system call and a switch, and its holder the
// wake-up. The lock returned holds it.
template<typename Mutex>
std::unique_lock<Mutex> lockSpinning(Mutex &mutex, int micros = 10)
{
    if (!mutex.try_lock()) {
        std::chrono::nanoseconds took{};
        if (!briefSpinAllowed()
            || !spinFor([&] { return mutex.try_lock(); }, std::chrono::microseconds(micros), took))
            mutex.lock();
    }
    return std::unique_lock<Mutex>(mutex, std::adopt_lock);
}

// The spin of one thread that waits again and again (a loop before its
// sleep), which learns whether spinning pays: a spin that saw its work come
// lets the next one spin up to twice as long as this one took, within
// kBriefSpinMicros; one that saw nothing halves the next. Once spins stop
// paying the thread sleeps at once, trying one short spin every
// kProbeEvery waits to notice when they would pay again. One object per
// waiting thread; not to be shared.
class AdaptiveSpin
{
public:
    static constexpr int kProbeEvery = 32;
    static constexpr std::chrono::nanoseconds kShortest{2000};
    static constexpr std::chrono::nanoseconds kLongest{kBriefSpinMicros * 1000};

    // As spinBriefly, for the bound learnt so far.
    template<typename Ready>
    bool spin(Ready ready)
    {
        if (!briefSpinAllowed())
            return ready();
        if (m_limit.count() == 0) {
            if (++m_skipped < kProbeEvery)
                return ready();
            m_skipped = 0;
            m_limit = kShortest;
        }
        std::chrono::nanoseconds took{};
        const bool came = spinFor(ready, m_limit, took);
        if (came)
            m_limit = std::min(kLongest, std::max({kShortest, m_limit, 2 * took}));
        else if ((m_limit /= 2) < kShortest)
            m_limit = std::chrono::nanoseconds(0);
        return came;
    }

    // The longest the next spin may take; 0 while the thread sleeps at
    // once. For tests.
    std::chrono::nanoseconds limit() const { return m_limit; }

private:
    std::chrono::nanoseconds m_limit = kLongest;
    int m_skipped = 0;
};

} // namespace DVCore
