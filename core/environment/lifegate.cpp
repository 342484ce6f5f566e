#include "core/environment/lifegate.h"
#include <algorithm>
#include <vector>

namespace DVCore {

namespace {
// The gates the current thread holds uses of, one entry per use.
thread_local std::vector<const LifeGate *> t_heldGates;

int heldByThisThread(const LifeGate *gate)
{
    return int(std::count(t_heldGates.begin(), t_heldGates.end(), gate));
}
} // namespace

bool LifeGate::enter()
{
    QMutexLocker locker(&m_mutex);
    if (!m_open)
        return false;
    ++m_uses;
    t_heldGates.push_back(this);
    return true;
}

void LifeGate::leave()
{
    {
        const auto it = std::find(t_heldGates.rbegin(), t_heldGates.rend(), this);
        if (it != t_heldGates.rend())
            t_heldGates.erase(std::next(it).base());
    }
    QMutexLocker locker(&m_mutex);
    --m_uses;
    if (!m_open) // a close() may be waiting for this use
        m_idle.wakeAll();
}

void LifeGate::close()
{
    const int own = heldByThisThread(this);
    QMutexLocker locker(&m_mutex);
    m_open = false;
    while (m_uses > own)
        m_idle.wait(&m_mutex);
}

void LifeGate::open()
{
    QMutexLocker locker(&m_mutex);
    m_open = true;
}

bool LifeGate::isOpen() const
{
    QMutexLocker locker(&m_mutex);
    return m_open;
}

int LifeGate::uses() const
{
    QMutexLocker locker(&m_mutex);
    return m_uses;
}

} // namespace DVCore
