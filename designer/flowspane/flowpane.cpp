/*
 * Shows flows and their groups as a tree on top of a sorting proxy, and ties the tree to the
 * canvas, the properties and the stored layout. Items live in the model, while every index of the
 * view belongs to the proxy, so viewIndex and itemAt do the crossing. A user's selection change
 * passes through selectionChanged, which completes it over groups and then runs
 * syncCanvasWithSelection and syncPropertiesWithSelection; code that selects by itself raises
 * m_selectionUpdate and runs those two by hand where needed. Changes to the tree end in
 * saveLayout. A move by drag inserts on the drop and removes the originals in finishDrag, and
 * renames are held back by a flag that timers lower again.
 */
#include "designer/flowspane/flowpane.h"
#include "designer/canvas/flowabstractitem.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/flowthumbnailitem.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "designer/flowspane/flowpanemodel.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "guilib/shell/configurationmanager.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <iterator>
#include <utility>

namespace Omvika {

namespace {

// Compared with case, both when a drag enters and when the files are dropped.
const QString kPackageSuffix = QStringLiteral(".sflow");
// These strings travel as the data of the actions; contextActionClicked compares them to find the
// work to do, so each must stay distinct.
const QString kCreateGroup = QStringLiteral("CNT_CREATEGROUP");
const QString kMarkerColumn = QStringLiteral("CNT_RESETCOLUMNSIZE");
const QString kCopy = QStringLiteral("CNT_COPY");
const QString kPaste = QStringLiteral("CNT_PASTE");
const QString kCopyText = QStringLiteral("CNT_COPYTEXT");
// The key of a group in the flow-order cache; flows are kept by name.
const QString kGroupKey = QStringLiteral("<|gRoUp|><%1>");

// Both formats have to be there, since a drag or clipboard with just one of them was not written
// as a complete set of pane rows. Null data, as an empty clipboard may give, counts as no.
bool hasPaneFormats(const QMimeData *data)
{
    return data && data->hasFormat(FlowPaneModel::kDataListFormat)
        && data->hasFormat(FlowPaneModel::kExpansionListFormat);
}

} // namespace

FlowPane::FlowPane(FlowManager *manager, const QString &layoutPath, QWidget *parent)
    : QTreeView(parent)
    , m_manager(manager)
    , m_model(new FlowPaneModel(manager, layoutPath, this))
    , m_proxy(new FlowPaneSortFilterProxyModel(this))
    , m_contextMenu(new QMenu(this))
{
    setHeader(new FlowPaneHeader(Qt::Horizontal, this));
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    // Rows stay in the model's own order until a header click or restoreHeader turns sorting on.
    m_proxy->setDynamicSortFilter(false);
    setModel(m_proxy);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setAcceptDrops(true);
    setDragEnabled(true);
    setDropIndicatorShown(false);
    setAllColumnsShowFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Taking the model turns the header's clicks off again.
    header()->setSectionsClickable(true);
    // A hidden indicator stands for the natural order; restoreHeader reads it that way from the
    // stored header state.
    header()->setSortIndicatorShown(false);
    applyFixedColumns();
    connect(header(), &QHeaderView::sectionClicked, this, &FlowPane::columnClicked);
    // Expansion is state of the view, so the model has to ask for it and request it through these
    // two callbacks. Both capture the pane, which owns the model.
    m_model->setExpansionQuery(
        [this](const FlowPaneItem *item) { return isExpanded(viewIndex(item)); });
    m_model->setExpander([this](FlowPaneItem *item) { expand(viewIndex(item)); });
    connect(m_model, &FlowPaneModel::groupRenamed, viewport(),
            qOverload<>(&QWidget::update));
    m_newGroupAction = makeAction(tr("New group"), kCreateGroup, QString(), {});
    m_markerColumnAction = makeAction(tr("Marker column"), kMarkerColumn, QString(), {});
    m_markerColumnAction->setCheckable(true);
    m_copyAction = makeAction(tr("Copy"), kCopy, QStringLiteral(":/Images/Ui/img_Copy.png"),
                              QKeySequence(tr("Ctrl+C")));
    m_pasteAction = makeAction(tr("Paste"), kPaste, QStringLiteral(":/Images/Ui/img_Paste.png"),
                               QKeySequence(tr("Ctrl+V")));
    m_copyTextAction = makeAction(tr("Copy text"), kCopyText, QString(), {});
    // Made without makeAction because it carries no data string: it goes straight to selectAll and
    // not through contextActionClicked.
    m_selectAllAction = new QAction(tr("Select all"), this);
    m_selectAllAction->setShortcut(QKeySequence(tr("Ctrl+A")));
    m_selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &QAbstractItemView::selectAll);
    // Comes after the pane's own actions are made, as the menu takes the pointers it finds now.
    // The workspace actions are still null here and join when setWorkspaceActions fills the menu
    // again.
    fillContextMenu();
    // The cast holds because the header was set to a FlowPaneHeader at the top of this
    // constructor.
    static_cast<FlowPaneHeader *>(header())->menu()->addAction(m_markerColumnAction);
    // Closing the menu by any means starts the pause for renames, so the click that dismissed it
    // does not open an editor. A chosen action arrives at the second overload as well.
    connect(m_contextMenu, &QMenu::aboutToHide, this,
            qOverload<>(&FlowPane::handleContextMenuTermination));
    connect(m_contextMenu, &QMenu::triggered, this,
            qOverload<QAction *>(&FlowPane::handleContextMenuTermination));
    auto *delegate = new FlowsDelegate(this);
    delegate->setClipping(true);
    setItemDelegate(delegate);
    if (m_manager)
        m_manager->setFlowPane(this);
}

// Builds an action owned by the pane and routed by its data string. An empty icon path or shortcut
// is left unset.
QAction *FlowPane::makeAction(const QString &text, const QString &data, const QString &icon,
                              const QKeySequence &shortcut)
{
    auto *action = new QAction(text, this);
    if (!icon.isEmpty())
        action->setIcon(QIcon(icon));
    action->setData(data);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // The pane's own key handling triggers it; no window-wide shortcut.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    connect(action, &QAction::triggered, this, &FlowPane::contextActionClicked);
    return action;
}

// Builds the menu anew each time the workspace actions change. Clearing deletes the separators,
// which the menu owns, but not the actions, which belong to others. Null actions are skipped, and
// separators that end up side by side are collapsed by QMenu.
void FlowPane::fillContextMenu()
{
    m_contextMenu->clear();
    const auto add = [this](QAction *action) {
        if (action)
            m_contextMenu->addAction(action);
    };
    add(m_workspace.activate);
    add(m_workspace.deactivate);
    m_contextMenu->addSeparator();
    add(m_newGroupAction);
    add(m_workspace.createNew);
    add(m_workspace.importFlows);
    add(m_workspace.exportFlows);
    m_contextMenu->addSeparator();
    add(m_workspace.lock);
    add(m_workspace.unlock);
    m_contextMenu->addSeparator();
    add(m_workspace.duplicate);
    add(m_copyAction);
    add(m_pasteAction);
    add(m_workspace.remove);
    m_contextMenu->addSeparator();
    if (m_workspace.setMarker)
        m_contextMenu->addMenu(m_workspace.setMarker);
    add(m_copyTextAction);
    m_contextMenu->addSeparator();
    add(m_selectAllAction);
    m_contextMenu->addSeparator();
    add(m_markerColumnAction);
}

FlowPane::~FlowPane()
{
    // Another pane may have registered with the manager since; its registration must stay.
    if (m_manager && m_manager->flowPane() == this)
        m_manager->setFlowPane(nullptr);
    // Lets go of the proxy while this is still a complete FlowPane. The model and proxy are child
    // objects and are destroyed later, by the QObject base, when the overrides here are gone.
    setModel(nullptr);
}

// Replaces three actions and keeps the rest of the set, because it starts from a copy of the
// current one.
void FlowPane::setWorkspaceActions(QAction *activate, QAction *deactivate, QAction *remove)
{
    FlowPaneWorkspaceActions actions = m_workspace;
    actions.activate = activate;
    actions.deactivate = deactivate;
    actions.remove = remove;
    setWorkspaceActions(actions);
}

void FlowPane::setWorkspaceActions(const FlowPaneWorkspaceActions &actions)
{
    m_workspace = actions;
    fillContextMenu();
}

// Turns an item into an index of the view. The result is invalid when the item has no row, so
// callers that build selections test it.
QModelIndex FlowPane::viewIndex(const FlowPaneItem *item, int column) const
{
    return m_proxy->mapFromSource(m_model->indexOf(item, column));
}

// The way back from a view index to its item; null for an invalid index, such as the empty area
// below the rows. An index of the model must not be passed here, as mapToSource expects one of the
// proxy's.
FlowPaneItem *FlowPane::itemAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return m_model->itemOf(m_proxy->mapToSource(index));
}

// Restores the tree in a fixed order: loading fills groupsToExpand and itemsToSelect, the groups
// are opened, the rows selected, and then both lists are emptied so that no item pointers linger
// in them.
void FlowPane::loadLayout()
{
    m_model->loadFlows();
    for (FlowPaneItem *group : std::as_const(m_model->groupsToExpand))
        expand(viewIndex(group));
    // The layout lists every selected row itself: the rules stay out.
    m_selectionUpdate = true;
    selectionModel()->select(rowsOf(m_model->itemsToSelect),
                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_selectionUpdate = false;
    // The selection was made with the rules off, so selectionChanged returned early and did not
    // run these two.
    syncCanvasWithSelection();
    syncPropertiesWithSelection();
    if (m_manager && !FlowManager::isProcessing()) {
        // The designer was closed with processing off: the operator's
        // preference decides whether the flows of the layout run again.
        if (ConfigurationManager::getPreferenceValue(
                ConfigurationManager::PREF_PROCESSING_REACTIVATEFLOWUPONSTARTUP)
                .toString()
            == QLatin1String("Yes")) {
            // Taken for exactly "Yes". With any other value, an unset one included, processing is
            // just marked as on and no flow is started from here.
            m_manager->startLastActiveFlows();
        } else {
            ConfigurationManager::setValue(ConfigurationManager::GENERAL_ISPROCESSING,
                                           QStringLiteral("Yes"));
        }
    }
    m_model->groupsToExpand.clear();
    m_model->itemsToSelect.clear();
    updateRootDecoration();
}

// Expanded and selected are known to the view and not to the model, so the model asks for them
// item by item through the two callbacks.
bool FlowPane::saveLayout() const
{
    return m_model->saveFlows(
        [this](const FlowPaneItem *item) { return isExpanded(viewIndex(item)); },
        [this](const FlowPaneItem *item) {
            return selectionModel()->isSelected(viewIndex(item));
        });
}

void FlowPane::updateRootDecoration()
{
    setRootIsDecorated(m_model->root()->hasGroupChildren());
}

// Puts one index of the first column per item into the selection; callers add the Rows flag to
// cover the whole line. Items without a row in the view are left out.
QItemSelection FlowPane::rowsOf(const QList<FlowPaneItem *> &items) const
{
    QItemSelection rows;
    for (const FlowPaneItem *item : items) {
        const QModelIndex index = viewIndex(item);
        if (index.isValid())
            rows.select(index, index);
    }
    return rows;
}

// While the flow order is cached, a flow that comes back under a known name returns to its old
// place; otherwise the selection decides. Both lookups set the row along with the parent they
// return.
void FlowPane::addFlow(FlowView *view)
{
    int row = -1;
    FlowPaneItem *parent = nullptr;
    if (!m_flowOrderCache.isEmpty() && view)
        parent = getCachedInsertionPoint(row, view->flowName());
    if (!parent)
        parent = getInsertionPoint(row);
    m_model->addFlow(view, parent, row);
    saveLayout();
}

void FlowPane::removeFlow(FlowView *view)
{
    // Removing a selected row makes the selection model report a change. With the flag up
    // selectionChanged only repaints, and the rules do not walk a tree that is in the middle of
    // the removal.
    m_selectionUpdate = true;
    m_model->removeFlow(view);
    m_selectionUpdate = false;
    saveLayout();
}

// Chooses where a new item goes and sets row to match. One selected group with three children
// gives that group and row 3; one selected flow at position 2 gives its parent and row 3, right
// after it; no selection or several top-level items give the end of the root.
FlowPaneItem *FlowPane::getInsertionPoint(int &row) const
{
    const QList<FlowPaneItem *> top = topLevelSelection();
    if (top.size() == 1 && top.first()->isGroup) {
        row = int(top.first()->children.size());
        return top.first();
    }
    // A sole selected item that is no group: the new one becomes its next sibling.
    if (top.size() == 1 && top.first()->parent) {
        FlowPaneItem *parent = top.first()->parent;
        row = int(parent->children.indexOf(top.first())) + 1;
        return parent;
    }
    row = int(m_model->root()->children.size());
    return m_model->root();
}

FlowPaneItem *FlowPane::addGroup(const QString &groupName)
{
    int row = 0;
    FlowPaneItem *parent = getInsertionPoint(row);
    FlowPaneItem *group =
        m_model->addGroup(groupName.isEmpty() ? tr("New group") : groupName, parent, row);
    // Selecting the new group clears the old selection. That is done with the rules off, and the
    // canvas and the properties follow once, further down, when the row is also in view.
    m_selectionUpdate = true;
    selectionModel()->select(viewIndex(group),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_selectionUpdate = false;
    ensureSelectionIsVisible();
    syncCanvasWithSelection();
    syncPropertiesWithSelection();
    updateRootDecoration();
    saveLayout();
    return group;
}

void FlowPane::ensureSelectionIsVisible()
{
    if (!selectionModel())
        return;
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    for (const QModelIndex &index : rows) {
        for (QModelIndex above = index.parent(); above.isValid() && above != rootIndex();
             above = above.parent()) {
            if (isExpanded(above))
                break;
            expand(above);
        }
    }
    // With several rows selected, scrolling goes to the first of the list alone.
    if (!rows.isEmpty())
        scrollTo(rows.first(), EnsureVisible);
}

// Passes the selection on to the canvas: no flow clears it, one flow is activated, several are
// previewed together. Flows inside selected groups count, so a group with one flow activates that
// flow and a group with three previews three.
void FlowPane::syncCanvasWithSelection()
{
    if (!m_manager)
        return;
    const QList<FlowView *> flows = selectedFlows();
    if (flows.isEmpty())
        m_manager->activateFlow(nullptr, false);
    else if (flows.size() == 1)
        m_manager->activateFlow(flows.first(), false);
    else
        m_manager->previewFlows(flows, false);
}

// The opposite direction of syncCanvasWithSelection: the rows follow what the canvas shows. The
// old rows are deselected with the rules off, so a moment without selection does not empty the
// canvas before its flows have been read.
void FlowPane::syncSelectionWithCanvas()
{
    if (!m_manager)
        return;
    m_selectionUpdate = true;
    for (const QModelIndex &row : selectionModel()->selectedRows(0))
        selectionModel()->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    m_selectionUpdate = false;
    QList<FlowPaneItem *> shown;
    const auto addShown = [this, &shown](FlowView *view) {
        // The active flow can also be among the shown ones; it is taken once. Flows without a row
        // in the tree are skipped.
        if (FlowPaneItem *item = view ? m_model->root()->findItem(view) : nullptr;
            item && !shown.contains(item))
            shown.append(item);
    };
    addShown(m_manager->activeFlow());
    if (FlowDesignArea *area = m_manager->designArea()) {
        for (FlowView *view : std::as_const(area->m_shownFlows))
            addShown(view);
    }
    // Selected with the rules on, so both synchronisations run once more.
    if (!shown.isEmpty())
        selectionModel()->select(rowsOf(shown), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ensureSelectionIsVisible();
}

// Decides whose properties are shown, in this order: a single selected flow, the tile selected on
// the canvas, a single selected group, nothing. For the flow, what is selected inside it goes
// first: one item shows its own properties, several show none.
void FlowPane::syncPropertiesWithSelection()
{
    if (!m_manager)
        return;
    const QList<FlowPaneItem *> top = topLevelSelection();
    if (top.size() == 1 && !top.first()->isGroup && top.first()->view) {
        FlowView *view = top.first()->view;
        const QList<FlowAbstractItem *> &selected = view->selectedItems();
        if (selected.isEmpty())
            m_manager->showProperties(FlowManager::flowPropertyTree(view));
        else if (selected.size() == 1)
            m_manager->showProperties(selected.first()->properties());
        else
            m_manager->showProperties(nullptr);
        return;
    }
    // Asked before the group, because a selected group leads to a preview of its flows, and a tile
    // picked there is the more exact choice.
    FlowDesignArea *area = m_manager->designArea();
    if (auto *tile = area ? dynamic_cast<FlowThumbnailItem *>(area->selectedTile()) : nullptr;
        tile && tile->flowView()) {
        GuiLib::IProperty *tree = FlowManager::flowPropertyTree(tile->flowView());
        GuiLib::PropertiesExplorer *explorer = m_manager->propertiesExplorer();
        // A tree the explorer already has at its root is not set again, so a repeated
        // synchronisation leaves the explorer as it is.
        if (!explorer || explorer->explorerModel()->root() != tree)
            m_manager->showProperties(tree);
        return;
    }
    if (top.size() == 1 && top.first()->isGroup) {
        m_manager->showProperties(top.first()->properties.get());
        return;
    }
    m_manager->showProperties(nullptr);
}

// Reduces the selected rows to the outermost items, working on indexes of the model. The second
// list the model fills is of no use here.
QList<FlowPaneItem *> FlowPane::topLevelSelection() const
{
    if (!selectionModel())
        return {};
    QModelIndexList sources;
    for (const QModelIndex &index : selectionModel()->selectedRows(0))
        sources.append(m_proxy->mapToSource(index));
    QList<FlowPaneItem *> expanded;
    return m_model->getFlattenedSelection(sources, expanded);
}

bool FlowPane::hasSomethingSelected() const
{
    if (!selectionModel())
        return false;
    for (const QModelIndex &index : selectionModel()->selectedRows(0)) {
        if (index.isValid() && itemAt(index))
            return true;
    }
    return false;
}

bool FlowPane::hasOneItemAtTopSelectionLevel(bool flow) const
{
    if (!selectionModel())
        return false;
    const QList<FlowPaneItem *> top = topLevelSelection();
    // With flow true the single item has to be a flow, with flow false a group; isGroup != flow
    // covers both.
    return top.size() == 1 && top.first()->isGroup != flow;
}

bool FlowPane::selectionAllowsAddingNewItems() const
{
    if (!selectionModel())
        return false;
    // With nothing selected there is still a place for a new item, the end of the top level, so
    // this is no reason to refuse.
    if (!selectionModel()->hasSelection())
        return true;
    return topLevelSelection().size() == 1;
}

// Keeps groups and their content consistent: selecting a group selects what is in it, deselecting
// a group deselects its content, and deselecting an item also deselects the groups around it. The
// corrections made here call this method again; m_selectionUpdate is up by then, so the inner call
// repaints and returns.
void FlowPane::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // The base class only repaints; the pane repaints the whole viewport.
    if (m_selectionUpdate) {
        viewport()->update();
        return;
    }
    FlowPaneItem *root = m_model->root();
    const auto itemsOf = [this, root](const QItemSelection &selection) {
        QList<FlowPaneItem *> items;
        // The selection holds an index for each column of a row, so the same item turns up more
        // than once and is kept once.
        for (const QModelIndex &index : selection.indexes()) {
            FlowPaneItem *item = itemAt(index);
            if (item && item != root && !items.contains(item))
                items.append(item);
        }
        return items;
    };
    const auto hasAncestorIn = [root](const FlowPaneItem *item,
                                      const QList<FlowPaneItem *> &among) {
        for (FlowPaneItem *above = item->parent; above && above != root; above = above->parent) {
            if (among.contains(above))
                return true;
        }
        return false;
    };
    QList<FlowPaneItem *> newlySelected = itemsOf(selected);
    QList<FlowPaneItem *> newlyDeselected = itemsOf(deselected);
    QList<FlowPaneItem *> keep;
    if (newlySelected.isEmpty() && !newlyDeselected.isEmpty()) {
        // A plain click on a selected sub-group: the click cleared the
        // rest, the sub-group keeps its content.
        const QList<FlowPaneItem *> top = topLevelSelection();
        // Say group G holds sub-group S with flows a and b, and everything is selected. A click on
        // S deselects G, a and b, and reports nothing as selected, because S already was.
        if (top.size() == 1) {
            FlowPaneItem *only = top.first();
            // S is treated as newly selected, which keeps a and b out of the deselection and
            // selects them again.
            if (only->isGroup && newlyDeselected.contains(only->parent))
                newlySelected.append(only);
            for (FlowPaneItem *above = only->parent; above && above != root;
                 above = above->parent) {
                if (!newlyDeselected.contains(above))
                    break;
                // G leaves the list of deselected items although its row stays deselected.
                // Otherwise its whole content, S included, would be deselected with it.
                keep.append(above);
            }
        }
    }
    // Clicking a group while a flow inside it is selected reports the flow as deselected. The
    // group brings its content along, so the flow must not be taken out.
    for (FlowPaneItem *item : std::as_const(newlyDeselected)) {
        if (hasAncestorIn(item, newlySelected))
            keep.append(item);
    }
    for (FlowPaneItem *item : std::as_const(keep))
        newlyDeselected.removeAll(item);

    // The reported items have their new state already; these two lists gather what has to follow
    // them.
    QList<FlowPaneItem *> toSelect;
    for (const FlowPaneItem *item : std::as_const(newlySelected))
        item->populateChildrenToList(toSelect);
    QList<FlowPaneItem *> toDeselect;
    for (const FlowPaneItem *item : std::as_const(newlyDeselected))
        item->populateChildrenToList(toDeselect);
    for (const FlowPaneItem *item : std::as_const(newlyDeselected)) {
        // An enclosing group is no longer selected as a whole.
        for (FlowPaneItem *above = item->parent; above && above != root; above = above->parent) {
            // With G and its flows a and b selected, a Ctrl+click on a takes G out as well, but
            // just the row of G: b stays selected. Groups that are about to be selected are left
            // alone.
            if (!toSelect.contains(above) && !toDeselect.contains(above))
                toDeselect.append(above);
        }
    }
    // Tells mouseReleaseEvent that more rows changed than the one clicked. mousePressEvent lowers
    // it before the view handles the press.
    m_automaticSelection = !toSelect.isEmpty() || !toDeselect.isEmpty();
    m_selectionUpdate = true;
    // Deselecting goes first, so an item that got into both lists ends up selected.
    if (!toDeselect.isEmpty())
        selectionModel()->select(rowsOf(toDeselect),
                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    if (!toSelect.isEmpty())
        selectionModel()->select(rowsOf(toSelect),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_selectionUpdate = false;
    // Both read the finished selection, so they come last and run once for a change by the user,
    // however many rows the rules added.
    syncCanvasWithSelection();
    syncPropertiesWithSelection();
    viewport()->update();
}

// --- Groups pending removal and the flow-order cache -----------------------

void FlowPane::cacheSelectedGroupsForRemoval()
{
    // Notes the groups to delete while the selection still exists; removeCachedGroups takes them
    // away afterwards. Sub-groups of a noted group need no entry, as they go with it.
    m_groupsPendingRemoval.clear();
    for (FlowPaneItem *item : topLevelSelection()) {
        if (item->isGroup)
            m_groupsPendingRemoval.append(item);
    }
}

void FlowPane::removeCachedGroups()
{
    setUpdatesEnabled(false);
    m_selectionUpdate = true;
    // The list is emptied before any group is deleted, so it never holds a pointer to a deleted
    // one.
    const QList<FlowPaneItem *> groups = std::exchange(m_groupsPendingRemoval, {});
    for (FlowPaneItem *group : groups) {
        // A group the deletion already took away with an enclosing one
        // has no row any more.
        const QModelIndex index = m_model->indexOf(group);
        if (!index.isValid())
            continue;
        collapse(viewIndex(group));
        // removeRows takes the row out of the tree but leaves the item alive; the delete below
        // ends it.
        if (m_model->removeRows(index.row(), 1, index.parent())) {
            // The order cache forgets the group and its sub-groups before
            // they go, so that no later item can be taken for them.
            QList<FlowPaneItem *> gone{group};
            group->populateChildrenToList(gone);
            for (FlowPaneItem *item : std::as_const(gone)) {
                m_flowOrderCache.remove(item);
                for (auto it = m_cachedParents.begin(); it != m_cachedParents.end();)
                    it = it.value() == item ? m_cachedParents.erase(it) : std::next(it);
            }
            delete group; // with whatever is still inside
        }
    }
    m_selectionUpdate = false;
    updateRootDecoration();
    setUpdatesEnabled(true);
    saveLayout();
}

// Records the present order of the whole tree. From here until stopFlowOrderCaching, addFlow puts
// flows back by name instead of going by the selection.
void FlowPane::startFlowOrderCaching()
{
    cacheFlowOrder(m_model->root());
}

void FlowPane::stopFlowOrderCaching()
{
    m_flowOrderCache.clear();
    m_cachedParents.clear();
}

// Stores, for each group and for the root, the ordered keys of its children, going down into
// sub-groups as they come. Groups are keyed by identifier. If two flows share a name, the parent
// visited last is the one remembered for it.
void FlowPane::cacheFlowOrder(FlowPaneItem *parent)
{
    QStringList keys;
    for (FlowPaneItem *child : std::as_const(parent->children)) {
        if (child->isGroup) {
            keys.append(kGroupKey.arg(child->identifier));
            cacheFlowOrder(child);
        } else {
            keys.append(child->displayName());
            m_cachedParents.insert(child->displayName(), parent);
        }
    }
    m_flowOrderCache.insert(parent, keys);
}

// Finds the old place of a flow by name and corrects it for neighbours that are not back yet. Null
// means the name or its group is unknown, and row is then left untouched.
FlowPaneItem *FlowPane::getCachedInsertionPoint(int &row, const QString &name) const
{
    FlowPaneItem *parent = m_cachedParents.value(name);
    if (!parent)
        return nullptr;
    // A cached group that has gone since is no place for a flow (and its
    // pointer is only compared, never followed).
    if (parent != m_model->root()) {
        QList<FlowPaneItem *> present;
        m_model->root()->populateChildrenToList(present);
        if (!present.contains(parent))
            return nullptr;
    }
    const QStringList keys = m_flowOrderCache.value(parent);
    const int position = int(keys.indexOf(name));
    if (position < 0) {
        row = int(keys.size());
        return parent;
    }
    // Cached order a, b, c, d, with a and c present, and d returns: position is 3, before holds a,
    // b, c, and the children strike out a and c. The b that is left makes the row 3 - 1 = 2, right
    // after c.
    QStringList before = keys.mid(0, position);
    // Children at or beyond the old position cannot stand before it, so the walk ends there or at
    // the last child.
    const int present = qMin(position, int(parent->children.size()));
    for (int i = 0; i < present; ++i) {
        const FlowPaneItem *child = parent->children.at(i);
        before.removeAll(child->isGroup ? kGroupKey.arg(child->identifier)
                                        : child->displayName());
    }
    row = position - int(before.size());
    return parent;
}

// --- Context menu and the pane's own actions -------------------------------

void FlowPane::updatePaneActions()
{
    // These states depend on the selection, the clipboard and the column, and no signal keeps them
    // current. They are therefore worked out just before use: when the menu opens and on a key
    // pressed with Ctrl.
    m_newGroupAction->setEnabled(selectionAllowsAddingNewItems());
    m_copyAction->setEnabled(hasSomethingSelected());
    m_copyTextAction->setEnabled(hasSomethingSelected());
    m_pasteAction->setEnabled(hasPaneFormats(QApplication::clipboard()->mimeData()));
    m_markerColumnAction->setChecked(!isColumnHidden(1));
}

void FlowPane::contextMenuEvent(QContextMenuEvent *event)
{
    QString createText;
    // The action is shared with the rest of the workspace, so its longer text lasts just while the
    // menu is open. exec returns after the menu has closed, and the old text is put back then.
    if (m_workspace.createNew) {
        createText = m_workspace.createNew->text();
        m_workspace.createNew->setText(tr("New flow..."));
    }
    updatePaneActions();
    m_contextMenu->exec(event->globalPos());
    if (m_workspace.createNew)
        m_workspace.createNew->setText(createText);
    event->accept();
}

// Shared slot of the actions from makeAction. It depends on sender(), so a plain call from code
// finds no action and does nothing.
void FlowPane::contextActionClicked()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString work = action->data().toString();
    if (work == kCreateGroup)
        addGroup(tr("New group"));
    else if (work == kMarkerColumn)
        setColumnHidden(1, !isColumnHidden(1));
    else if (work == kCopy)
        copySelection();
    else if (work == kPaste)
        pasteClipboard();
    else if (work == kCopyText)
        copySelectionText();
}

void FlowPane::copySelection()
{
    QModelIndexList sources;
    for (const QModelIndex &index : selectionModel()->selectedRows(0))
        sources.append(m_proxy->mapToSource(index));
    // Without a selection the clipboard keeps what it has.
    if (sources.isEmpty())
        return;
    // The clipboard takes ownership of the data.
    QApplication::clipboard()->setMimeData(m_model->mimeData(sources));
}

void FlowPane::pasteClipboard()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!hasPaneFormats(data))
        return;
    // Filled by getInsertionPoint but not used further: a paste needs just the parent. With a flow
    // selected that is the group around it.
    int row = 0;
    FlowPaneItem *parent = getInsertionPoint(row);
    // Both are set before the call because the model reads them to place the rows and to tell a
    // copy from a move.
    m_model->dropPosition = FlowPaneModel::OnItem;
    m_model->pendingDropAction = FlowPaneModel::CopyItems;
    // Copies go to the end of the group (or of the top level).
    m_model->dropMimeData(data, Qt::CopyAction, 1, 1, m_model->indexOf(parent));
    // No later drop may take this paste's pending copy for its own.
    m_model->pendingDropAction = FlowPaneModel::NoAction;
    updateRootDecoration();
    saveLayout();
}

// Puts the display names on the clipboard, one to a line. The content of a selected group is
// selected with it, so those names are in the text too.
void FlowPane::copySelectionText()
{
    QString text;
    for (const QModelIndex &index : selectionModel()->selectedRows(0)) {
        const FlowPaneItem *item = itemAt(index);
        if (!item)
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += item->displayName();
    }
    auto *data = new QMimeData;
    data->setText(text);
    QApplication::clipboard()->setMimeData(data);
}

void FlowPane::handleContextMenuTermination()
{
    ignoreEditTriggers(true);
}

void FlowPane::handleContextMenuTermination(QAction *act)
{
    // Import and export open their file dialogs; the focus change restores.
    if (act && (act == m_workspace.importFlows || act == m_workspace.exportFlows))
        return;
    // Starts a new pause. The timer begun when the menu closed still runs out, but its id is no
    // longer the current one, so the later timer ends the suppression.
    m_ignoreEditTriggers = true;
    restoreEditTriggers();
}

// Adds the flows below an item depth first, in the order of the model. A flow already in the list
// is not added again, so a group and its own flows can both be selected.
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
    if (!selectionModel())
        return {};
    QModelIndexList rows = selectionModel()->selectedRows(0);
    // selectedRows follows the history of the selection; sorting by the top edge gives the flows
    // the order seen in the pane, which the preview then uses.
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex &a, const QModelIndex &b) {
        return visualRect(a).top() < visualRect(b).top();
    });
    QList<FlowView *> flows;
    for (const QModelIndex &index : std::as_const(rows)) {
        if (const FlowPaneItem *item = itemAt(index))
            collect(item, flows);
    }
    return flows;
}

void FlowPane::refresh()
{
    viewport()->update();
}

void FlowPane::refreshFlow(FlowView *view)
{
    m_model->refreshFlow(view);
}

QStringList FlowPane::initialActivationList() const
{
    return m_model->initialActivation;
}

void FlowPane::markSelectedFlows(const QString &markerId)
{
    for (const QModelIndex &index : selectionModel()->selectedRows(0)) {
        if (FlowPaneItem *item = itemAt(index)) {
            // Groups among the selected rows get the marker as well as flows.
            item->marker = markerId;
            m_model->refreshItem(item);
        }
    }
    viewport()->update();
    saveLayout();
}

// Clicks on one header go round in three steps: ascending, descending, natural order. A click on
// another column begins again with ascending.
void FlowPane::columnClicked(int logicalIndex)
{
    // The header has flipped its indicator already; the cycle follows the
    // state before the click, which the proxy's flags keep.
    const bool wasSortedHere = !m_proxy->naturalOrder && m_proxy->sortColumn() == logicalIndex;
    // Keeps the orders in between from being painted; a new sort passes through two of them.
    setUpdatesEnabled(false);
    if (!wasSortedHere) {
        header()->setSortIndicatorShown(true);
        m_proxy->ascending = true;
        m_proxy->naturalOrder = false;
        m_proxy->setDynamicSortFilter(true);
        // The natural step leaves the proxy on this column, ascending. With dynamic sorting on,
        // the proxy ignores a request for the column and order it already has, so the descending
        // pass turns the next call into a real change.
        m_proxy->sort(logicalIndex, Qt::DescendingOrder);
        m_proxy->sort(logicalIndex, Qt::AscendingOrder);
        header()->setSortIndicator(logicalIndex, Qt::AscendingOrder);
    } else if (m_proxy->ascending) {
        m_proxy->ascending = false;
        m_proxy->naturalOrder = false;
        m_proxy->setDynamicSortFilter(true);
        m_proxy->sort(logicalIndex, Qt::DescendingOrder);
        header()->setSortIndicator(logicalIndex, Qt::DescendingOrder);
    } else {
        header()->setSortIndicatorShown(false);
        m_proxy->naturalOrder = true;
        m_proxy->setDynamicSortFilter(false);
        m_proxy->sort(logicalIndex, Qt::AscendingOrder);
        // Makes the proxy work out its rows again, now with naturalOrder set.
        m_proxy->invalidate();
    }
    setUpdatesEnabled(true);
}

// Gives the first column the free width and the marker column a fixed one of 7 pixels per
// character of its title, but at least 65: 6 characters give 42 and so 65, 10 give 70.
void FlowPane::applyFixedColumns()
{
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    header()->setStretchLastSection(false);
    const int markerWidth =
        m_model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().size() * 7;
    header()->resizeSection(1, qMax(65, markerWidth));
}

void FlowPane::restoreHeader()
{
    const QByteArray state =
        ConfigurationManager::getValue(ConfigurationManager::WORKSPACE_HDR_FLOWSPANE)
            .toByteArray();
    if (!state.isEmpty())
        header()->restoreState(state);
    // The restored state brings its own sizes and resize modes, so the fixed layout has to be
    // applied after it.
    applyFixedColumns();
    // The header keeps whether its indicator was shown, which is enough to tell a sorted pane from
    // one in natural order. Without a stored state the header is still as the constructor left it.
    if (header()->isSortIndicatorShown()) {
        const Qt::SortOrder order = header()->sortIndicatorOrder();
        m_proxy->naturalOrder = false;
        m_proxy->ascending = order == Qt::AscendingOrder;
        m_proxy->setDynamicSortFilter(true);
        m_proxy->sort(header()->sortIndicatorSection(), order);
    } else {
        m_proxy->naturalOrder = true;
        m_proxy->setDynamicSortFilter(false);
        m_proxy->invalidate();
    }
    // The stored state includes whether the sections can be clicked, and columnClicked depends on
    // those clicks.
    header()->setSectionsClickable(true);
}

QPixmap FlowPane::renderToPixmap(const QModelIndexList &indexes, QRect *rect,
                                 double opacity) const
{
    QRect area;
    for (const QModelIndex &index : indexes)
        area |= visualRect(index);
    // Just the part in view is drawn, however many rows are selected. The caller gets this area
    // even when it is empty and the pixmap is null.
    area &= viewport()->rect();
    if (rect)
        *rect = area;
    if (area.isEmpty())
        return QPixmap();
    QPixmap pixmap(area.size());
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends this painter before the pixmap is returned or converted.
        QPainter painter(&pixmap);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.state |= QStyle::State_Selected;
        for (const QModelIndex &index : indexes) {
            // Moves the row from viewport coordinates to those of the pixmap, whose origin is the
            // corner of the area.
            option.rect = visualRect(index).translated(-area.topLeft());
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
    // Zero means no fading at all and not an invisible picture.
    if (opacity == 0)
        return pixmap;
    // In this format the colours are not multiplied by the alpha, so alpha can be scaled alone. At
    // 0.85 a solid pixel goes from 255 to 216.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            line[x] = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel),
                            int(qAlpha(pixel) * opacity));
        }
    }
    QPixmap faded(area.size());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, image);
    return faded;
}

FlowPaneHeader::FlowPaneHeader(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent)
    , m_pane(qobject_cast<FlowPane *>(parent))
    , m_menu(new QMenu(this))
{
    setSectionsMovable(false);
    setMinimumSectionSize(0);
    setSectionsClickable(true);
}

void FlowPaneHeader::contextMenuEvent(QContextMenuEvent *event)
{
    // The header's menu opens without updatePaneActions, so the tick is brought up to date here.
    if (m_pane)
        m_pane->markerColumnAction()->setChecked(!m_pane->isColumnHidden(1));
    m_menu->exec(event->globalPos());
    event->accept();
}

// --- Edit suppression ------------------------------------------------------

int FlowPane::startSuppressionTimer()
{
    // The view opens an editor one double-click interval after a click on a selected row. The
    // extra time makes a suppression outlast that delay, so the edit is still refused when it
    // comes.
    const int id = startTimer(QApplication::doubleClickInterval() + kEditRestoreExtraMs);
    m_runningTimers.append(id);
    return id;
}

// Blocks renames at once. Without immediateRestore they stay blocked until something calls
// restoreEditTriggers.
void FlowPane::ignoreEditTriggers(bool immediateRestore)
{
    m_ignoreEditTriggers = true;
    if (immediateRestore)
        restoreEditTriggers();
}

void FlowPane::restoreEditTriggers()
{
    // Does not lift the block itself: timerEvent does, when this timer runs out. An earlier timer
    // that is still running loses its effect, because its id is replaced here.
    m_editRestoreTimer = startSuppressionTimer();
}

bool FlowPane::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // These keys are the pane's own while it has the focus.
        auto *key = static_cast<QKeyEvent *>(event);
        const bool control = key->modifiers() == Qt::ControlModifier;
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete
            || (control
                && (key->key() == Qt::Key_C || key->key() == Qt::Key_V
                    || key->key() == Qt::Key_A))) {
            // Accepting the override makes the key arrive as an ordinary key press in
            // keyPressEvent instead of firing a shortcut of the window. The letters need Ctrl and
            // nothing else; Delete and Backspace are claimed with any modifier.
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

// Tells the pane's own timers from those of the base view. Its own are used once and may end a
// suppression; the view's are passed on, except during the guard after a double click.
void FlowPane::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (m_runningTimers.contains(id)) {
        // A timer from startTimer repeats until it is killed.
        killTimer(id);
        m_runningTimers.removeAll(id);
        if (id == m_editRestoreTimer)
            m_ignoreEditTriggers = false;
        if (id == m_doubleClickTimer)
            m_doubleClickGuard = false;
        return;
    }
    if (m_doubleClickGuard) {
        // The delayed rename of the double click's first click dies here.
        killTimer(id);
        return;
    }
    QTreeView::timerEvent(event);
}

// The single gate for opening an editor, asked by the view for clicks, keys and delayed edits
// alike. It refuses during a suppression and when more than one row is selected.
bool FlowPane::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (m_ignoreEditTriggers || selectionModel()->selectedRows(0).size() > 1)
        return false;
    return QTreeView::edit(index, trigger, event);
}

void FlowPane::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressedItem = itemAt(index);
    // Kept until the double click: its second press arrives in mouseDoubleClickEvent and not here,
    // so this is still the item of the first click.
    if (event->buttons() == Qt::LeftButton)
        m_leftPressedItem = m_pressedItem;
    // Has to come before the base call, which changes the selection and may raise the flag again
    // through selectionChanged.
    m_automaticSelection = false;
    QTreeView::mousePressEvent(event);
}

void FlowPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_automaticSelection) {
        // The press selected more than the row: that click starts no
        // rename, so the view's release handling is left out.
        setState(NoState);
        m_pressedItem = nullptr;
        event->accept();
        return;
    }
    // Clicks with Ctrl, Shift or another modifier work on the selection and should not end in a
    // rename.
    if (event->modifiers() != Qt::NoModifier) {
        ignoreEditTriggers(true);
    } else if (m_pressedItem) {
        const QPoint at = event->position().toPoint();
        const QModelIndex index = indexAt(at);
        if (index.isValid() && index.column() == 0) {
            const QRect cell = visualRect(index);
            const int offset = at.x() - cell.left();
            // The status icon is no place to start a rename.
            if (offset >= 0 && offset < cell.height() + 2)
                ignoreEditTriggers(true);
        }
    }
    // Follows the checks above because the base class asks edit() during the release, which by
    // then must see the suppression.
    QTreeView::mouseReleaseEvent(event);
    m_pressedItem = nullptr;
}

void FlowPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->buttons() == Qt::LeftButton && index.isValid()) {
        // Raised before the action runs, so a delayed edit that fires meanwhile is dropped by
        // timerEvent.
        m_doubleClickGuard = true;
        FlowPaneItem *item = itemAt(index);
        // Both clicks have to hit the same flow; a row that moved under the cursor between them is
        // not acted on.
        if (item && !item->isGroup && item == m_leftPressedItem) {
            // Works as a switch: the enabled one of the two actions is triggered, with activate
            // asked first.
            if (m_workspace.activate && m_workspace.activate->isEnabled())
                m_workspace.activate->trigger();
            else if (m_workspace.deactivate && m_workspace.deactivate->isEnabled())
                m_workspace.deactivate->trigger();
        }
        // Started after the action, so time spent in it does not shorten the guard.
        m_doubleClickTimer = startSuppressionTimer();
        m_leftPressedItem = nullptr;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void FlowPane::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        // Passed on: the arrows neither expand nor collapse groups here.
        event->ignore();
        return;
    }
    // Reports false for a missing or disabled action, and the key then goes on to the base class.
    const auto triggerIfEnabled = [](QAction *action) {
        if (!action || !action->isEnabled())
            return false;
        action->trigger();
        return true;
    };
    if (event->modifiers() == Qt::ControlModifier) {
        // The menu may not have been opened since the selection or the clipboard changed, so the
        // enabled states are renewed before they are tested.
        updatePaneActions();
        if (key == Qt::Key_C && triggerIfEnabled(m_copyAction))
            return;
        if (key == Qt::Key_V && triggerIfEnabled(m_pasteAction))
            return;
        if (key == Qt::Key_A) {
            selectAll();
            return;
        }
        if (key == Qt::Key_Backspace && triggerIfEnabled(m_workspace.remove))
            return;
    } else if (event->modifiers() == Qt::NoModifier
               && (key == Qt::Key_Delete || key == Qt::Key_Backspace)
               && triggerIfEnabled(m_workspace.remove)) {
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FlowPane::focusInEvent(QFocusEvent *event)
{
    // The click that brings the focus can land on a selected row; renames come back after the
    // delay and not with that click. focusOutEvent blocked them when the focus left.
    restoreEditTriggers();
    QTreeView::focusInEvent(event);
}

void FlowPane::focusOutEvent(QFocusEvent *event)
{
    m_ignoreEditTriggers = true;
    QTreeView::focusOutEvent(event);
}

// --- Drag and drop ---------------------------------------------------------

bool FlowPane::canDecode(const QDropEvent *event) const
{
    const QMimeData *data = event->mimeData();
    bool known = false;
    // One known format is enough here, unlike in hasPaneFormats, which the drop itself insists on.
    for (const QString &format : m_model->mimeTypes() + QStringList{FlowPaneModel::kDataListFormat})
        known = known || (data && data->hasFormat(format));
    return known && (m_model->supportedDropActions() & event->proposedAction());
}

// Applies to moves; a copy may well land on or inside its original. An invalid index, the empty
// area, is never a dragged row.
bool FlowPane::droppingOnItself(const QDropEvent *event, const QModelIndex &index) const
{
    if (!index.isValid() || index == rootIndex() || chosenDropAction(event) != Qt::MoveAction)
        return false;
    const QStringList dragged = QString::fromLatin1(
                                    event->mimeData()->data(FlowPaneModel::kDataListFormat))
                                    .split(QLatin1Char('|'), Qt::SkipEmptyParts);
    // The target or one of its groups is among the dragged rows: a group
    // goes neither onto itself nor into its own content.
    for (const FlowPaneItem *item = itemAt(index); item && item != m_model->root();
         item = item->parent) {
        if (dragged.contains(item->identifier))
            return true;
    }
    return false;
}

Qt::DropAction FlowPane::chosenDropAction(const QDropEvent *event) const
{
    if (!(m_model->supportedDropActions() & event->proposedAction()))
        return Qt::IgnoreAction;
    // Alt alone copies. With no modifier, another one or a combination, the drag moves.
    return event->modifiers() == Qt::AltModifier ? Qt::CopyAction : Qt::MoveAction;
}

// Lets in rows of a pane, or files of which at least one is a package; dropEvent sorts out the
// others later.
void FlowPane::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (hasPaneFormats(data)) {
        QTreeView::dragEnterEvent(event);
        return;
    }
    if (data && data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (url.toString().endsWith(kPackageSuffix)) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    event->ignore();
}

void FlowPane::dragMoveEvent(QDragMoveEvent *event)
{
    // dragEnterEvent has looked at the names already, so files are accepted anywhere over the
    // pane.
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    // Refused until proven otherwise. The target is cleared too, so drawRow marks nothing while
    // the cursor is over a forbidden place.
    event->ignore();
    m_dropTarget = nullptr;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (canDecode(event) && !droppingOnItself(event, index)) {
        m_dropTarget = itemAt(index);
        if (m_dropTarget && m_dropTarget != m_model->root()) {
            const QRect rect = visualRect(index);
            const double y = at.y();
            // The bottom of a QRect is its last pixel line, hence the added 1.
            const double height = rect.bottom() - rect.top() + 1;
            if (m_dropTarget->isGroup) {
                if (y > rect.bottom() - 0.25 * height)
                    m_model->dropPosition = FlowPaneModel::BelowItem;
                else if (y < rect.top() + 0.25 * height)
                    m_model->dropPosition = FlowPaneModel::AboveItem;
                else
                    m_model->dropPosition = FlowPaneModel::OnItem;
            } else {
                m_model->dropPosition = y < rect.center().y() ? FlowPaneModel::AboveItem
                                                              : FlowPaneModel::BelowItem;
            }
        }
        event->setDropAction(chosenDropAction(event));
        event->accept();
    }
    viewport()->update();
}

void FlowPane::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && data->hasUrls()) {
        QStringList packages;
        for (const QUrl &url : data->urls()) {
            // Empty for an address that is not a local file, which then fails the test for the
            // suffix.
            const QString path = url.toLocalFile();
            if (path.endsWith(kPackageSuffix))
                packages.append(path);
        }
        if (!packages.isEmpty()) {
            {
                QMutexLocker locker(&m_droppedFilesMutex);
                m_droppedFiles.append(packages);
            }
            // The import starts after this event has been handled, so the source of the drag does
            // not wait for it. If two drops come close together, the first timer takes the files
            // of both and the second finds none.
            QTimer::singleShot(50, this, &FlowPane::importDroppedFlows);
        }
        event->acceptProposedAction();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    const Qt::DropAction action = chosenDropAction(event);
    if (!hasPaneFormats(data) || action == Qt::IgnoreAction || droppingOnItself(event, index)) {
        event->ignore();
        return;
    }
    // Stays set after the drop: finishDrag reads it to learn whether this pane carried out the
    // move.
    m_model->pendingDropAction =
        action == Qt::CopyAction ? FlowPaneModel::CopyItems : FlowPaneModel::MoveItems;
    // Rows are placed by the drop position of the drag; the model gets the
    // row under the cursor.
    const QModelIndex source = m_proxy->mapToSource(index.siblingAtColumn(0));
    if (m_model->dropMimeData(data, action, -1, 0, source)) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
    m_dropTarget = nullptr;
    setRootIsDecorated(m_model->root()->hasGroupChildren());
    // After a move the originals are still in the tree at this point; finishDrag saves again once
    // they are gone.
    saveLayout();
}

void FlowPane::startDrag(Qt::DropActions supportedActions)
{
    QModelIndexList sources;
    for (const QModelIndex &index : selectionModel()->selectedRows(0))
        sources.append(m_proxy->mapToSource(index));
    // Collected before the drag runs, as the drop may change rows and selection while exec is
    // still waiting.
    QList<FlowPaneItem *> expanded;
    const QList<FlowPaneItem *> dragged = m_model->getFlattenedSelection(sources, expanded);
    if (dragged.isEmpty())
        return;
    QMimeData *data = m_model->mimeData(sources);
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    QRect area;
    const QPixmap image = renderToPixmap(selectionModel()->selectedIndexes(), &area, 0.85);
    if (!image.isNull()) {
        drag->setPixmap(image);
        // Keeps the picture where it was grabbed: with the cursor at 50, 120 and the area starting
        // at 20, 100, the hot spot is 30, 20.
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - area.topLeft());
    }
    // exec returns when the drag is over, so by then dropEvent has already inserted the moved rows
    // if they landed here.
    finishDrag(dragged, drag->exec(supportedActions, Qt::MoveAction));
}

void FlowPane::finishDrag(const QList<FlowPaneItem *> &dragged, Qt::DropAction result)
{
    // Only a move that this pane carried out takes the originals away; a
    // drag dropped anywhere else removes nothing.
    const bool movedHere = result == Qt::MoveAction
        && m_model->pendingDropAction == FlowPaneModel::MoveItems;
    m_model->pendingDropAction = FlowPaneModel::NoAction;
    if (movedHere) {
        // The inserted rows may have shifted the originals, so owner and row are looked up afresh
        // for each item. An item whose row cannot be removed is not deleted either.
        for (FlowPaneItem *item : dragged) {
            FlowPaneItem *owner = item->parent;
            if (!owner)
                continue;
            const int row = int(owner->children.indexOf(item));
            if (row < 0 || !m_model->removeRows(row, 1, m_model->indexOf(owner)))
                continue;
            delete item;
        }
    }
    m_dropTarget = nullptr;
    setRootIsDecorated(m_model->root()->hasGroupChildren());
    saveLayout();
}

void FlowPane::importDroppedFlows()
{
    QStringList files;
    {
        QMutexLocker locker(&m_droppedFilesMutex);
        // The lock covers just the swap; the import runs without it, and files dropped meanwhile
        // go into the emptied list.
        files.swap(m_droppedFiles);
    }
    if (m_manager && !files.isEmpty())
        m_manager->importFlows(files);
}

// Paints over the style's own branch mark of a group with the row's background and draws a
// triangle instead. Flows keep what the base class drew.
void FlowPane::drawBranches(QPainter *painter, const QRect &rect,
                            const QModelIndex &index) const
{
    QTreeView::drawBranches(painter, rect, index);
    const FlowPaneItem *item = itemAt(index);
    if (!item || !item->isGroup || rect.width() <= 0)
        return;
    int depth = 0;
    // Counts the root too, so a group at the top level has depth 1 and the root itself 0.
    for (const FlowPaneItem *above = item->parent; above; above = above->parent)
        ++depth;
    if (depth < 1)
        return;
    // The mark sits in the last depth-th of the branch area.
    const int left = rect.left() + (rect.width() / depth) * (depth - 1);
    const QRect box(QPoint(left, rect.top()), QPoint(rect.right(), rect.bottom() - 1));
    const QRect inner = box.adjusted(1, 1, -1, 0);
    painter->save();
    QColor background;
    if (selectionModel() && selectionModel()->isSelected(index))
        background = palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive,
                                     QPalette::Highlight);
    else
        background = palette().color(QPalette::Base);
    painter->setPen(background);
    painter->setBrush(background);
    painter->drawRect(box);
    const int l = inner.left();
    const int t = inner.top();
    const int b = inner.bottom();
    QPolygon triangle;
    if (isExpanded(index)) {
        const int y0 = t + (b - t - 3) / 2;
        triangle << QPoint(l + 4, y0) << QPoint(l + 8, y0 + 4) << QPoint(l + 12, y0);
    } else {
        const int y0 = t + (b - t - 7) / 2;
        triangle << QPoint(l + 6, y0) << QPoint(l + 10, y0 + 4) << QPoint(l + 6, y0 + 8);
    }
    // An empty group gets a half-transparent mark, as there is nothing to open.
    const QColor mark(120, 120, 120, item->children.isEmpty() ? 128 : 255);
    painter->setPen(mark);
    painter->setBrush(mark);
    painter->drawPolygon(triangle);
    painter->restore();
}

// Adds the drop mark on top of the finished row: a line above or below it, or a frame for a drop
// into a group. Target and position come from dragMoveEvent, which repaints the viewport after
// each move.
void FlowPane::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                       const QModelIndex &index) const
{
    QTreeView::drawRow(painter, option, index);
    if (state() != DraggingState || !m_dropTarget || itemAt(index) != m_dropTarget)
        return;
    const QRect first = visualRect(viewIndex(m_dropTarget, 0));
    const QRect second = visualRect(viewIndex(m_dropTarget, 1));
    const QRect box(first.topLeft(), second.bottomRight() - QPoint(1, 1));
    painter->save();
    QColor colour = palette().color(QPalette::Text);
    colour.setAlpha(128);
    painter->setPen(colour);
    painter->setBrush(Qt::NoBrush);
    if (m_model->dropPosition == FlowPaneModel::AboveItem)
        painter->drawLine(box.topLeft(), box.topRight());
    else if (m_model->dropPosition == FlowPaneModel::BelowItem)
        painter->drawLine(box.bottomLeft(), box.bottomRight());
    else
        painter->drawRect(box);
    painter->restore();
}

// --- Delegate ----------------------------------------------------------------

void FlowsDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const
{
    // The marker column is centred in a strip of about 20 pixels: a width of 65 gives an inset of
    // 22 on both sides and leaves 21. A column narrower than 20 gets its background and nothing
    // more.
    if (index.column() != 1) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    drawBackground(painter, option, index);
    const int width = option.rect.width();
    if (width < 20)
        return;
    QStyleOptionViewItem centred(option);
    const int inset = (width - 20) / 2;
    centred.rect.adjust(inset, 0, -inset, 0);
    QItemDelegate::paint(painter, centred, index);
}

QSize FlowsDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QItemDelegate::sizeHint(option, index) + QSize(2, 2);
}

// Hands the edited text to the owner of the name instead of calling setData on the model: a
// group's name goes through its property, a flow's through the manager. The view works on the
// proxy, so the index is mapped to the model first.
void FlowsDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                 const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    auto *proxy = qobject_cast<FlowPaneSortFilterProxyModel *>(model);
    auto *source = proxy ? qobject_cast<FlowPaneModel *>(proxy->sourceModel()) : nullptr;
    if (!line || !source)
        return;
    FlowPaneItem *item = source->itemOf(proxy->mapToSource(index));
    if (!item || item == source->root())
        return;
    if (item->isGroup) {
        // The group's property applies the name (and repaints the pane).
        if (GuiLib::IProperty *name =
                GuiLib::IProperty::findProperty(item->properties.get(), QStringLiteral("Name")))
            name->setValue(line->text(), false, false);
        return;
    }
    // Without a view or a manager there is nothing to rename, and the text is dropped.
    if (item->view && source->manager())
        source->manager()->renameFlow(item->view, line->text());
}

} // namespace Omvika
