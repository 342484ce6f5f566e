#pragma once
#include <QHash>
#include <QMutex>
#include <QString>
#include <atomic>

// The server-wide table of execution groups. Elements that may not run two
// jobs at once share a named group; the dispatcher (for a job) or a timer
// run takes the group before it calls such an element and gives it back
// afterwards.
//
// A registered group is granted to one holder at a time. A group the table
// does not know is granted to every caller and stays unknown, until its
// first release enters it as free; from then on it is granted like a
// registered one. A group is freed only by the holder that was granted it:
// the release of anyone else (for instance the job of a concurrent element
// of the same group, which never took it) changes nothing.
//
// Any thread may call it. m_mutex guards the table only and is a leaf lock:
// nothing else is called while it is held.
class ExecutionGroupLocker
{
public:
    // Who holds a group: any address that stays unique while the group is
    // held, such as the job's ticket or the timer run's record. Never null.
    using Holder = const void *;

    ExecutionGroupLocker() = default;
    ExecutionGroupLocker(const ExecutionGroupLocker &) = delete;
    ExecutionGroupLocker &operator=(const ExecutionGroupLocker &) = delete;

    // Enters the group as free unless it is present.
    void registerExecutionGroup(const QString &group);
    // True when the caller may run now: always for an unknown group (the
    // table is not changed); for a known group only when it is free, which
    // makes `holder` its holder. A null holder is refused.
    bool acquireExecutionGroup(const QString &group, Holder holder);
    // Frees the group when `holder` holds it; a group held by another holder
    // stays held. An unknown group is entered as free.
    void releaseExecutionGroup(const QString &group, Holder holder);

    bool isRegistered(const QString &group) const;
    bool isBusy(const QString &group) const;
    // Whether any group is held right now (without the lock): while none
    // is, no group is busy and a caller need not name one to ask.
    bool anyBusy() const { return m_held.load(std::memory_order_acquire) > 0; }
    // The holder of a busy group; null when it is free or unknown.
    Holder holderOf(const QString &group) const;

private:
    mutable QMutex m_mutex;           // guards m_groups; a leaf lock
    QHash<QString, Holder> m_groups;  // group -> holder, null while free
    std::atomic<int> m_held{0};       // groups in m_groups with a holder
};
