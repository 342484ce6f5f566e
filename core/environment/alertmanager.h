#pragma once
#include "core/environment/lifegate.h"
#include "core/karnel_export.h"
#include <QMutex>
#include <QString>
#include <QStringList>

namespace DVCore {

// The process-wide collector of administrator alerts. Components ask whether
// an alert of their kind is wanted (acceptMessage, acceptFailedExtProcessMessage)
// and queue finished, already translated texts (addMessage); the alert
// thread takes the queued texts (takeMessages) and mails them.
//
// Any thread may call any operation; m_SettingsMutex guards the queue and
// the settings, and no other lock is taken under it. Every call holds a use
// of the manager's life gate, so finalize() waits until no call is inside;
// a call that comes once finalize() has begun does nothing and returns
// false or an empty list. Callers ask instance() for each call.
class KARNEL_EXPORT AlertManager
{
public:
    // The manager, created on first use.
    static AlertManager *instance();
    // Waits until no call is inside, then deletes the manager at shut down
    // (queued texts are dropped); a later instance() makes a new one.
    static void finalize();

    // Whether alerts are wanted for jobs moved to the problem jobs folder.
    bool acceptMessage() const;
    void setAcceptMessage(bool accept);
    // Whether alerts are wanted for failed external processes.
    bool acceptFailedExtProcessMessage() const;
    void setAcceptFailedExtProcessMessage(bool accept);

    // Queues one finished alert text.
    void addMessage(const QString &text);
    // Hands out every queued text in queue order and empties the queue.
    QStringList takeMessages();

    AlertManager(const AlertManager &) = delete;
    AlertManager &operator=(const AlertManager &) = delete;

private:
    friend class SingletonSlot<AlertManager>;
    AlertManager();
    ~AlertManager();

    static SingletonSlot<AlertManager> s_Slot;

    mutable QMutex m_SettingsMutex; // guards the members below
    QStringList m_Messages;
    bool m_AlertProblemFiles = false;
    bool m_ExtProcessFail = false;
};

} // namespace DVCore
