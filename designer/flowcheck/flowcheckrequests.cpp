/*
 * Keeps the single process-wide pointer through which the flow checks reach whatever answers their
 * server requests.
 */
#include "designer/flowcheck/flowcheckrequests.h"

namespace Omvika {

namespace {
FlowCheckRequests *gRegistered = nullptr; // GUI thread only
} // namespace

void FlowCheckRequests::setRegistered(FlowCheckRequests *requests)
{
    gRegistered = requests;
}

FlowCheckRequests *FlowCheckRequests::registered()
{
    return gRegistered;
}

} // namespace Omvika
