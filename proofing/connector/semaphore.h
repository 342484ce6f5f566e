#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

// A counting semaphore whose count may go negative (signal(n) with a
// negative n takes units away). Any thread may call it.
class Semaphore
{
public:
    enum State { NONE = 0, TAKEN = 1, MUST_WAIT = 2 };

    Semaphore() = default;
    explicit Semaphore(int count) : m_count(count) {}
    virtual ~Semaphore() = default;

    // One attempt, for callers that hold the mutex (wait() does).
    int status(bool block);
    // count + n without locking; for the owner before other threads see it.
    int update(int n);
    int getCount();
    void signal();
    void signal(int n);
    void broadcast();
    // True when a unit was taken; without block never waits.
    bool wait(bool block);
    // Each wait ends at the latest `limit` after it began; with giveUp the
    // count is tried once more after the first timed wait, otherwise it waits
    // again until a unit comes.
    bool wait(bool block, std::chrono::milliseconds limit, bool giveUp);
    bool wait(bool block, int seconds, bool giveUp) { return wait(block, std::chrono::seconds(seconds), giveUp); }

private:
    std::mutex m_mutex; // guards m_count and m_state
    std::condition_variable m_condition;
    int m_count = 0;
    int m_state = NONE;
};
