#pragma once
#include "scriptapi/vespid_export.h"
#include "core/environment/logmessage.h"
#include <QObject>

class IFrameworkEnvironment;
namespace DVCore {
class ILogInterface;
}

// The base of every script object: binds it to the run frame of its call
// (whose collector frees it when the call ends) and to a log interface.
// Script engines never own these objects: the frame's collector or the
// native caller does. Used on the thread of its call.
class VESPID_EXPORT FrameworkObject : public QObject
{
    Q_OBJECT
public:
    // No frame and no log interface; registers nowhere.
    FrameworkObject();
    // Registers with the frame's collector when there is one. Neither is
    // owned; both may be null.
    FrameworkObject(IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    // Leaves the frame's collector (it is not freed a second time).
    ~FrameworkObject() override;

    IFrameworkEnvironment *getEnvironment() const { return m_pEnvironment; }
    // Moves the object to another frame (null: none): it leaves the old
    // frame's collector and joins the new one's, so exactly one frame frees
    // it.
    virtual void setEnvironment(IFrameworkEnvironment *frame);
    // The object's own log interface, else the entries manager's, else the
    // process-wide "Control" logger; never null.
    DVCore::ILogInterface *getLogInterface() const;
    void setLogInterface(DVCore::ILogInterface *log);

protected:
    // Hands a finished message to getLogInterface() and returns what it
    // logged last (the message itself when it keeps none).
    DVCore::LogMessage sendLogMessage(const DVCore::LogMessage &message, bool problem = false) const;

    IFrameworkEnvironment *m_pEnvironment = nullptr; // not owned, may be null
    DVCore::ILogInterface *m_pLogInterface = nullptr; // not owned, may be null
};
