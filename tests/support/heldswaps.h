#pragma once
#include "core/jobs/ticketfile_p.h"
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace TestSupport {

// Holds the ticket writer's first group of texts once they are on the disk
// and before any of them is swapped in, until release() (or 20 seconds):
// a seam for tests that act while a group is in the writer's hands. Later
// groups pass. At its end it lets the group go, waits for the callers of
// writeThen to be told, and takes its hook away. Made while no text waits.
class HeldSwaps
{
public:
    HeldSwaps()
    {
        DVCore::TicketFile::setBeforeSwaps([this](size_t) { hold(); });
    }
    ~HeldSwaps()
    {
        release();
        DVCore::TicketFile::waitForThens();
        DVCore::TicketFile::setBeforeSwaps({});
    }
    HeldSwaps(const HeldSwaps &) = delete;
    HeldSwaps &operator=(const HeldSwaps &) = delete;

    // True once the writer holds a group, within 20 seconds.
    bool waitHeld()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        return m_changed.wait_for(locker, std::chrono::seconds(20), [&] { return m_held; });
    }
    bool isHeld()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_held;
    }
    // Lets the held group (and every later one) go on.
    void release()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_release = true;
        m_changed.notify_all();
    }

private:
    void hold()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        if (m_held)
            return; // only the first group waits
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(locker, std::chrono::seconds(20), [&] { return m_release; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_release = false;
};

} // namespace TestSupport
