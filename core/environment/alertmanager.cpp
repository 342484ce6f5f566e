#include "core/environment/alertmanager.h"
#include <QMutexLocker>

namespace DVCore {

SingletonSlot<AlertManager> AlertManager::s_Slot([] { return new AlertManager; });

namespace {

// A use of the live manager: refused once finalize() has begun or when
// `self` is not the live instance.
class AlertUse
{
public:
    AlertUse(SingletonSlot<AlertManager> &slot, const AlertManager *self)
        : m_use(slot.gate())
        , m_live(m_use && slot.existing() == self)
    {
    }
    explicit operator bool() const { return m_live; }

private:
    LifeGate::Use m_use;
    const bool m_live;
};

} // namespace

AlertManager *AlertManager::instance()
{
    return s_Slot.instance();
}

void AlertManager::finalize()
{
    s_Slot.finalize();
}

AlertManager::AlertManager() = default;

AlertManager::~AlertManager() = default;

bool AlertManager::acceptMessage() const
{
    AlertUse use(s_Slot, this);
    if (!use)
        return false;
    QMutexLocker locker(&m_SettingsMutex);
    return m_AlertProblemFiles;
}

void AlertManager::setAcceptMessage(bool accept)
{
    AlertUse use(s_Slot, this);
    if (!use)
        return;
    QMutexLocker locker(&m_SettingsMutex);
    m_AlertProblemFiles = accept;
}

bool AlertManager::acceptFailedExtProcessMessage() const
{
    AlertUse use(s_Slot, this);
    if (!use)
        return false;
    QMutexLocker locker(&m_SettingsMutex);
    return m_ExtProcessFail;
}

void AlertManager::setAcceptFailedExtProcessMessage(bool accept)
{
    AlertUse use(s_Slot, this);
    if (!use)
        return;
    QMutexLocker locker(&m_SettingsMutex);
    m_ExtProcessFail = accept;
}

void AlertManager::addMessage(const QString &text)
{
    AlertUse use(s_Slot, this);
    if (!use)
        return;
    QMutexLocker locker(&m_SettingsMutex);
    m_Messages.append(text);
}

QStringList AlertManager::takeMessages()
{
    AlertUse use(s_Slot, this);
    if (!use)
        return {};
    QMutexLocker locker(&m_SettingsMutex);
    QStringList messages;
    messages.swap(m_Messages);
    return messages;
}

} // namespace DVCore
