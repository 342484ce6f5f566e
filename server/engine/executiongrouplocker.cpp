/*
 * Keeps one holder pointer per group name, null while free, and changes m_held under the same lock
 * so that it counts the non-null entries.
 */
#include "server/engine/executiongrouplocker.h"

void ExecutionGroupLocker::registerExecutionGroup(const QString &group)
{
    QMutexLocker locker(&m_mutex);
    // Inserting over a held group would wipe its holder and leave m_held one too high.
    if (!m_groups.contains(group))
        m_groups.insert(group, nullptr);
}

bool ExecutionGroupLocker::acquireExecutionGroup(const QString &group, Holder holder)
{
    if (!holder)
        return false; // nobody could give it back
    QMutexLocker locker(&m_mutex);
    auto it = m_groups.find(group);
    if (it == m_groups.end())
        return true;
    // Not reentrant: the current holder asking again is refused too.
    if (it.value())
        return false;
    it.value() = holder;
    m_held.fetch_add(1, std::memory_order_release);
    return true;
}

void ExecutionGroupLocker::releaseExecutionGroup(const QString &group, Holder holder)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_groups.find(group);
    if (it == m_groups.end()) {
        m_groups.insert(group, nullptr);
        return;
    }
    // Without the null test, a null holder would match a free group and take m_held from 0 to -1.
    if (holder && it.value() == holder) {
        it.value() = nullptr;
        m_held.fetch_sub(1, std::memory_order_release);
    }
}

bool ExecutionGroupLocker::isRegistered(const QString &group) const
{
    QMutexLocker locker(&m_mutex);
    return m_groups.contains(group);
}

bool ExecutionGroupLocker::isBusy(const QString &group) const
{
    // holderOf takes m_mutex, which is not recursive, so it must not be locked here.
    return holderOf(group) != nullptr;
}

ExecutionGroupLocker::Holder ExecutionGroupLocker::holderOf(const QString &group) const
{
    QMutexLocker locker(&m_mutex);
    return m_groups.value(group, nullptr);
}
