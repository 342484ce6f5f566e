#include "guilib/flowspane/flowpane.h"
#include "guilib/flowmanager/flowview.h"
#include "guilib/flowspane/flowpanemodel.h"
#include <QHeaderView>
#include <QMouseEvent>

namespace Omvika {

FlowPane::FlowPane(FlowManager *manager, const QString &layoutPath, QWidget *parent)
    : QTreeView(parent)
    , m_manager(manager)
    , m_model(new FlowPaneModel(manager, layoutPath, this))
{
    setModel(m_model);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // A double click on a flow switches it on or off; renaming is by key.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    if (m_manager)
        m_manager->setFlowPane(this);
}

FlowPane::~FlowPane()
{
    if (m_manager && m_manager->flowPane() == this)
        m_manager->setFlowPane(nullptr);
}

void FlowPane::loadLayout()
{
    m_model->loadFlows();
    for (FlowPaneItem *group : std::as_const(m_model->groupsToExpand))
        expand(m_model->indexOf(group));
    for (FlowPaneItem *item : std::as_const(m_model->itemsToSelect))
        selectionModel()->select(m_model->indexOf(item),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_model->groupsToExpand.clear();
    m_model->itemsToSelect.clear();
}

bool FlowPane::saveLayout() const
{
    return m_model->saveFlows(
        [this](const FlowPaneItem *item) { return isExpanded(m_model->indexOf(item)); },
        [this](const FlowPaneItem *item) {
            return selectionModel()->isSelected(m_model->indexOf(item));
        });
}

void FlowPane::addFlow(FlowView *view)
{
    m_model->addFlow(view);
    saveLayout();
}

void FlowPane::removeFlow(FlowView *view)
{
    m_model->removeFlow(view);
    saveLayout();
}

void FlowPane::collect(const FlowPaneItem *item, QList<FlowView *> &into) const
{
    if (!item->isGroup) {
        if (item->view && !into.contains(item->view))
            into.append(item->view);
        return;
    }
    for (const FlowPaneItem *child : item->children)
        collect(child, into);
}

QList<FlowView *> FlowPane::selectedFlows() const
{
    QModelIndexList rows = selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex &a, const QModelIndex &b) {
        return visualRect(a).top() < visualRect(b).top();
    });
    QList<FlowView *> flows;
    for (const QModelIndex &index : std::as_const(rows))
        collect(m_model->itemOf(index), flows);
    return flows;
}

void FlowPane::refresh()
{
    viewport()->update();
}

void FlowPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    FlowPaneItem *item = index.isValid() ? m_model->itemOf(index) : nullptr;
    if (!item || item->isGroup || !item->view) {
        QTreeView::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect
                                        | QItemSelectionModel::Rows);
    if (item->view->flowStatus() == QLatin1String("Running"))
        m_manager->stopSelectedFlows();
    else
        m_manager->startSelectedFlows();
}

} // namespace Omvika
