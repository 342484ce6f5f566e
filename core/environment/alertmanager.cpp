#include "core/environment/alertmanager.h"
#include <QMutexLocker>

namespace DVCore {

std::atomic<AlertManager *> AlertManager::m_pInstance{nullptr};

namespace {
QMutex s_instanceMutex; // serialises the creation of the singleton
} // namespace

AlertManager *AlertManager::instance()
{
    AlertManager *manager = m_pInstance.load();
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    manager = m_pInstance.load();
    if (!manager) {
        manager = new AlertManager;
        m_pInstance.store(manager);
    }
    return manager;
}

void AlertManager::finalize()
{
    QMutexLocker locker(&s_instanceMutex);
    delete m_pInstance.exchange(nullptr);
}

AlertManager::AlertManager() = default;

AlertManager::~AlertManager() = default;

bool AlertManager::acceptMessage() const
{
    QMutexLocker locker(&m_SettingsMutex);
    return m_AlertProblemFiles;
}

void AlertManager::setAcceptMessage(bool accept)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_AlertProblemFiles = accept;
}

bool AlertManager::acceptFailedExtProcessMessage() const
{
    QMutexLocker locker(&m_SettingsMutex);
    return m_ExtProcessFail;
}

void AlertManager::setAcceptFailedExtProcessMessage(bool accept)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_ExtProcessFail = accept;
}

void AlertManager::addMessage(const QString &text)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_Messages.append(text);
}

QStringList AlertManager::takeMessages()
{
    QMutexLocker locker(&m_SettingsMutex);
    QStringList messages;
    messages.swap(m_Messages);
    return messages;
}

} // namespace DVCore
