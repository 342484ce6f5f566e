#include "scriptapi/plugin/environmentmanager.h"

std::atomic<EnvironmentManager *> EnvironmentManager::m_pInstance{nullptr};

EnvironmentManager::EnvironmentManager() = default;

EnvironmentManager::~EnvironmentManager()
{
    // Never leave the pointer on a deleted object.
    EnvironmentManager *self = this;
    m_pInstance.compare_exchange_strong(self, nullptr);
}

EnvironmentManager *EnvironmentManager::instance()
{
    return m_pInstance.load();
}

void EnvironmentManager::registerInstance(EnvironmentManager *manager)
{
    m_pInstance.store(manager);
}

void EnvironmentManager::finalize()
{
    // Cleared first, so nobody reaches the instance while it is deleted.
    delete m_pInstance.exchange(nullptr);
}
