/*
 * Keeps the taken names in one set; a second taker is refused at once, and no owner is recorded,
 * so any caller can release a name.
 */
#include "core/plugin/namedlock.h"
#include "core/environment/logging.h"

namespace DVCore {

NamedLock *NamedLock::instance()
{
    static NamedLock lock;
    return &lock;
}

bool NamedLock::acquire(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    if (m_names.contains(name))
        return false;
    m_names.insert(name);
    return true;
}

void NamedLock::release(const QString &name)
{
    // Carried out of the block so that the assertion is logged after the mutex is freed.
    bool released;
    {
        QMutexLocker locker(&m_mutex);
        released = m_names.remove(name);
    }
    if (!released)
        log_assert(QStringLiteral("Trying to release the name which was not acquired: ") + name,
                   QStringLiteral("NamedLock::release"));
}

bool NamedLock::isAcquired(const QString &name) const
{
    QMutexLocker locker(&m_mutex);
    return m_names.contains(name);
}

} // namespace DVCore
