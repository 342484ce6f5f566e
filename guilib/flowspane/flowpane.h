#pragma once
#include "guilib/flowmanager/flowmanager.h"
#include <QTreeView>

namespace Omvika {

class FlowPaneModel;
struct FlowPaneItem;

// The flows pane: the user's groups and flows as a tree. Selecting a group
// selects its content; a double click on a flow activates or deactivates
// it and never starts a rename (renaming is the edit key's). The layout
// is saved after every change of the set of rows. GUI thread only.
class FlowPane : public QTreeView, public FlowPaneLink
{
    Q_OBJECT
public:
    FlowPane(FlowManager *manager, const QString &layoutPath, QWidget *parent = nullptr);
    ~FlowPane() override;

    FlowPaneModel *paneModel() const { return m_model; }
    // Loads the layout, expands and selects what it says.
    void loadLayout();
    bool saveLayout() const;

    void addFlow(FlowView *view) override;
    void removeFlow(FlowView *view) override;
    // The flows of the selected rows, a selected group standing for all the
    // flows in it, each once, top to bottom.
    QList<FlowView *> selectedFlows() const override;
    void refresh() override;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void collect(const FlowPaneItem *item, QList<FlowView *> &into) const;

    FlowManager *m_manager;
    FlowPaneModel *m_model;
};

} // namespace Omvika
