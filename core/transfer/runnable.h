#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// Codes of Runnable::getType; the server picks watchers out of a flow's
// list by them.
enum RunnableType {
    RunnableDefault = 0,
    RunnableMailReceiver = 1,
    RunnableElementTimer = 2,
    RunnableBasicWatcher = 3,
    RunnableFtpWatcher = 4,
    RunnableInputHotFolder = 5,
    RunnableLocalWatcher = 6,
    RunnableRecycleBin = 9,
    RunnableSubmitHierarchy = 10,
    RunnableProblemFilesFolder = 11,
    RunnableCheckpointViaMail = 13,
};

// Everything an active flow keeps running: started when the flow is
// activated, stopped when it stops.
class KARNEL_EXPORT Runnable
{
public:
    virtual ~Runnable();
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual int getType() const;
    // The id of the flow element the object runs for; empty when it runs
    // for none. The server finds an element's running object by it.
    virtual QString getElementId() const;
};

} // namespace DVCore
