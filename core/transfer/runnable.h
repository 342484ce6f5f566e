#pragma once
#include "core/karnel_export.h"

namespace DVCore {

// Codes of Runnable::getType; the server picks watchers out of a flow's
// list by them.
enum RunnableType {
    RunnableDefault = 0,
    RunnableBasicWatcher = 3,
    RunnableFtpWatcher = 4,
    RunnableInputHotFolder = 5,
    RunnableLocalWatcher = 6,
    RunnableSubmitHierarchy = 10,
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
};

} // namespace DVCore
