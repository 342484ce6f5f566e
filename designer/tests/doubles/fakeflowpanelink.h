#pragma once
#include "designer/flowmanager/flowmanager.h"
#include <QList>

// A flows pane that only answers which flows are selected; the test sets
// `selection`.
class FakeFlowPaneLink : public Omvika::FlowPaneLink
{
public:
    void addFlow(Omvika::FlowView *) override {}
    void removeFlow(Omvika::FlowView *) override {}
    QList<Omvika::FlowView *> selectedFlows() const override { return selection; }
    QList<Omvika::FlowView *> selection;
};
