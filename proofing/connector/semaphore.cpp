#include "proofing/connector/semaphore.h"

int Semaphore::status(bool block)
{
    m_state = MUST_WAIT;
    if (m_count > 0) {
        --m_count;
        m_state = TAKEN;
    } else if (!block) {
        m_state = NONE;
    }
    return m_state;
}

int Semaphore::update(int n)
{
    m_count += n;
    return m_count;
}

int Semaphore::getCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

void Semaphore::signal()
{
    signal(1);
}

void Semaphore::signal(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count += n;
    if (m_count > 0)
        m_condition.notify_one();
}

void Semaphore::broadcast()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    if (m_count > 0)
        m_condition.notify_all();
}

bool Semaphore::wait(bool block)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (status(block) == MUST_WAIT)
        m_condition.wait(lock);
    return m_state == TAKEN;
}

bool Semaphore::wait(bool block, std::chrono::milliseconds limit, bool giveUp)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (status(block) == MUST_WAIT) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // One wait up to the deadline; spurious wake-ups wait for the rest.
        while (m_count <= 0 && m_condition.wait_until(lock, deadline) != std::cv_status::timeout) {
        }
        if (giveUp)
            return status(false) == TAKEN;
    }
    return m_state == TAKEN;
}
