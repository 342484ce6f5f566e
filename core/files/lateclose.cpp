/*
 * Hands descriptors to one background thread that closes them in batches. closeLater() passes them
 * to a single process-wide LateCloser, whose mutex guards the queue and the stop flag; the thread
 * starts with the first descriptor queued. At destruction the flag is set and the thread is
 * joined, after it has closed what still waits.
 */
#include "core/files/lateclose_p.h"
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace DVCore {
namespace FilePrivate {

namespace {

class LateCloser
{
public:
    ~LateCloser()
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void add(int fd)
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            // A descriptor refused here, because the queue is full or stopping, is closed below
            // once the lock is released.
            if (!m_stopping && m_fds.size() < kMostWaiting) {
                if (!m_thread.joinable())
                    m_thread = std::thread([this] {
                        pthread_setname_np(pthread_self(), "LateClose");
                        run();
                    });
                m_fds.push_back(fd);
                m_wake.notify_one();
                return;
            }
        }
        ::close(fd);
    }

private:
    static constexpr size_t kMostWaiting = 4096;

    void run()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        for (;;) {
            m_wake.wait(locker, [this] { return m_stopping || !m_fds.empty(); });
            if (m_fds.empty())
                return; // stopping, and nothing left
            std::deque<int> round;
            // Taking the whole queue at once lets the closes run unlocked, so add() doesn't wait
            // behind a slow one.
            round.swap(m_fds);
            locker.unlock();
            for (const int fd : round)
                ::close(fd);
            locker.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<int> m_fds;
    std::thread m_thread;
    bool m_stopping = false;
};

} // namespace

void closeLater(int fd)
{
    static LateCloser closer;
    closer.add(fd);
}

} // namespace FilePrivate
} // namespace DVCore
