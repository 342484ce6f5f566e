#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

class Flow;

// The server's keeper of the flows it runs, as the problem managers see it.
// The server implements it and hands it to the managers at start-up; they
// do not own it. Any thread may call it.
class KARNEL_EXPORT IFlowManager
{
public:
    virtual ~IFlowManager();
    // The running flow with this id, or null. The flow stays owned by the
    // server and is valid while the flow runs.
    virtual Flow *getFlowById(const QString &flowId) = 0;
};

} // namespace DVCore
