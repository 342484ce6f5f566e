#pragma once
// A counting semaphore: Lock waits without limit, Unlock at the maximum
// changes nothing (so releasing a free binary semaphore is harmless). Any
// thread may call it.
#include <condition_variable>
#include <mutex>

class CSemaphore
{
public:
    CSemaphore(int initial, int maximum) : m_count(initial), m_max(maximum) {}
    bool Lock()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_available.wait(lock, [this] { return m_count > 0; });
        --m_count;
        return true;
    }
    void Unlock()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_count >= m_max)
                return;
            ++m_count;
        }
        m_available.notify_one();
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex; // guards m_count
    std::condition_variable m_available;
    int m_count;
    const int m_max;
};

// Holds a semaphore for a scope.
class CSemaphoreHold
{
public:
    explicit CSemaphoreHold(CSemaphore &s) : m_s(s) { m_s.Lock(); }
    ~CSemaphoreHold() { m_s.Unlock(); }
    CSemaphoreHold(const CSemaphoreHold &) = delete;
    CSemaphoreHold &operator=(const CSemaphoreHold &) = delete;

private:
    CSemaphore &m_s;
};
