/*
 * Answers the users pane's questions about flows and points by passing each call straight to the
 * flow manager held in m_manager, keeping no copy or state of its own.
 */
#include "designer/userspane/flowmanagerpoints.h"
#include "designer/flowmanager/flowmanager.h"

namespace Omvika {

// Tells the pane whether the manager's flows are the server's yet, so that an empty point list can
// be told apart from a list not yet known.
bool FlowManagerPoints::holdsServerFlows() const
{
    return m_manager->holdsServerFlows();
}

QList<DVCore::MiraboPoint *> FlowManagerPoints::getPointList()
{
    return m_manager->getPointList();
}

QString FlowManagerPoints::getObjectName(const QString &flowId, const QString &elementId)
{
    return m_manager->getObjectName(flowId, elementId);
}

QString FlowManagerPoints::getFlowName(const QString &flowId)
{
    return m_manager->getFlowName(flowId);
}

} // namespace Omvika
