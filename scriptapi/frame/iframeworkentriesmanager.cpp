#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "core/environment/lifegate.h"
#include <QMutex>
#include <QMutexLocker>
#include <atomic>

namespace {

// The registered instance and the gate its users pass. The gate is closed
// while no instance is registered. s_registerMutex serialises registering,
// unregistering and finalize (outermost; the gate's own mutex is taken
// under it).
std::atomic<IFrameworkEntriesManager *> s_instance{nullptr};
DVCore::LifeGate s_gate{false};
QMutex s_registerMutex;

} // namespace

IFrameworkEntriesManager::Use::Use()
{
    if (!s_gate.enter())
        return;
    m_pManager = s_instance.load(std::memory_order_acquire);
    if (!m_pManager)
        s_gate.leave();
}

IFrameworkEntriesManager::Use::~Use()
{
    if (m_pManager)
        s_gate.leave();
}

IFrameworkEntriesManager::IFrameworkEntriesManager()
{
    QMutexLocker locker(&s_registerMutex);
    IFrameworkEntriesManager *expected = nullptr;
    if (s_instance.compare_exchange_strong(expected, this, std::memory_order_acq_rel))
        s_gate.open();
}

IFrameworkEntriesManager::~IFrameworkEntriesManager()
{
    QMutexLocker locker(&s_registerMutex);
    if (s_instance.load(std::memory_order_acquire) != this)
        return;
    s_gate.close();
    s_instance.store(nullptr, std::memory_order_release);
}

IFrameworkEntriesManager *IFrameworkEntriesManager::instance()
{
    return s_instance.load(std::memory_order_acquire);
}

void IFrameworkEntriesManager::finalize()
{
    IFrameworkEntriesManager *old = nullptr;
    {
        QMutexLocker locker(&s_registerMutex);
        s_gate.close();
        old = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    }
    // The gate stays closed until the next instance registers.
    delete old;
}
