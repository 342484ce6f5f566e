#pragma once
#include "core/environment/logrecord.h"
#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <atomic>

namespace DVCoreCond {

// The answer slot of one request the log manager hands to its database
// thread. It lives on the requester's stack; the request event holds its
// address without owning it. The database thread writes the answer first
// and sets `answered` last (under `mutex`, waking the requester), so a
// requester that sees `answered` also sees the answer.
struct Condition
{
    Condition() = default;
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;

    // Database thread: the request is done and its answer written.
    void markAnswered()
    {
        QMutexLocker locker(&mutex);
        answered.store(true, std::memory_order_release);
        waitCondition.wakeAll();
    }
    bool isAnswered() const { return answered.load(std::memory_order_acquire); }

    QWaitCondition waitCondition;
    QMutex mutex; // locked by the requester around each wait
    std::atomic<bool> answered{false};
    int resultCode = 0;          // answer of opening the database files
    QList<LogRecord> resultList; // answer of reading log records
};

} // namespace DVCoreCond
