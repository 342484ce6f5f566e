#pragma once
#include "designer/userspane/userspane.h"

namespace Omvika {

class FlowManager;

// The users pane's points, taken from the designer's flow manager.
class FlowManagerPoints : public UsersPanePoints
{
public:
    explicit FlowManagerPoints(FlowManager *manager) : m_manager(manager) {}

    bool holdsServerFlows() const override;
    QList<DVCore::MiraboPoint *> getPointList() override;
    QString getObjectName(const QString &flowId, const QString &elementId) override;
    QString getFlowName(const QString &flowId) override;

private:
    FlowManager *m_manager; // not owned
};

} // namespace Omvika
