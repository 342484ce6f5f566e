#pragma once
#include "designer/flowmanager/flowmanager.h"
#include <QHeaderView>
#include <QItemDelegate>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QTreeView>

class QAction;
class QMenu;

namespace Omvika {

class FlowPaneModel;
class FlowPaneSortFilterProxyModel;
struct FlowPaneItem;

// The main window's actions the pane shows in its context menu and
// triggers itself; any may be null.
struct FlowPaneWorkspaceActions
{
    QAction *activate = nullptr;
    QAction *deactivate = nullptr;
    QAction *createNew = nullptr;
    QAction *importFlows = nullptr;
    QAction *exportFlows = nullptr;
    QAction *lock = nullptr;
    QAction *unlock = nullptr;
    QAction *duplicate = nullptr;
    QAction *remove = nullptr;
    QMenu *setMarker = nullptr;
};

// Paints the flows pane's rows: the marker centred in a box of 20 pixels
// (nothing but the background in a narrower column), rows 2 pixels larger
// than standard, and applies an in-place rename to the group's "Name"
// property or, for a flow, through the flow manager.
class FlowsDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};

class FlowPane;

// The flows pane's header: fixed, clickable sections, and a menu that
// holds the pane's marker column switch.
class FlowPaneHeader : public QHeaderView
{
    Q_OBJECT
public:
    FlowPaneHeader(Qt::Orientation orientation, QWidget *parent);
    QMenu *menu() const { return m_menu; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    FlowPane *m_pane; // null when the parent is not a flows pane
    QMenu *m_menu;
};

// The flows pane: the user's groups and flows as a tree over a sort proxy.
// A selected group stands for its whole content; deselecting a row inside
// a group deselects the enclosing groups. A double click on a flow
// triggers the workspace's activate (or deactivate) action and never
// starts a rename; renaming is blocked for the double-click interval plus
// 250 ms after a double click, a click with a modifier or on the status
// icon, a context menu, and after the pane regains the focus. Rows are
// moved by dragging and copied (new flows on the server) with the Alt key
// or through Copy and Paste; ".sflow" files dropped from outside are
// imported. The layout is saved after every change of the set of rows.
// GUI thread only.
class FlowPane : public QTreeView, public FlowPaneLink
{
    Q_OBJECT
public:
    static constexpr int kEditRestoreExtraMs = 250;

    FlowPane(FlowManager *manager, const QString &layoutPath, QWidget *parent = nullptr);
    ~FlowPane() override;

    FlowPaneModel *paneModel() const { return m_model; }
    FlowPaneSortFilterProxyModel *proxy() const { return m_proxy; }
    // The workspace's actions the pane triggers; any may be null.
    void setWorkspaceActions(QAction *activate, QAction *deactivate, QAction *remove);
    // All the main window's actions; fills the context menu.
    void setWorkspaceActions(const FlowPaneWorkspaceActions &actions);
    QMenu *contextMenu() const { return m_contextMenu; }
    QAction *copyAction() const { return m_copyAction; }
    QAction *pasteAction() const { return m_pasteAction; }
    QAction *copyTextAction() const { return m_copyTextAction; }
    QAction *newGroupAction() const { return m_newGroupAction; }
    QAction *selectAllAction() const { return m_selectAllAction; }
    QAction *markerColumnAction() const { return m_markerColumnAction; }

    // Loads the layout, expands and selects what it says.
    void loadLayout();
    // Column sizes and sorting from the stored header state
    // ("Workspace/Headers/FlowsPane"); the fixed columns apply either way.
    void restoreHeader();
    // The rows of `indexes` painted selected on a transparent pixmap of
    // their visible area (returned through `rect`), each pixel's alpha
    // scaled by `opacity` unless it is 0.
    QPixmap renderToPixmap(const QModelIndexList &indexes, QRect *rect, double opacity) const;
    bool saveLayout() const;

    // The view index of an item (column 0 unless given).
    QModelIndex viewIndex(const FlowPaneItem *item, int column = 0) const;
    FlowPaneItem *itemAt(const QModelIndex &viewIndex) const;

    void addFlow(FlowView *view) override;
    void removeFlow(FlowView *view) override;
    // The flows of the selected rows, a selected group standing for all the
    // flows in it, each once, top to bottom.
    QList<FlowView *> selectedFlows() const override;
    void refresh() override;
    void refreshFlow(FlowView *view) override;
    QStringList initialActivationList() const override;

    // Sets the marker of every selected row ("00".."15" or empty).
    void markSelectedFlows(const QString &markerId) override;

    // Selection queries for the main window's actions.
    bool hasSomethingSelected() const;
    bool hasOneItemAtTopSelectionLevel(bool flow) const;
    bool selectionAllowsAddingNewItems() const;
    // The selected items whose parent is not selected, top to bottom.
    QList<FlowPaneItem *> topLevelSelection() const;
    // Where a new flow or group goes: the single selected group (at its
    // end), after the single selected flow, else the end of the top level.
    FlowPaneItem *getInsertionPoint(int &row) const;
    // Expands the collapsed groups around the selection and scrolls to it.
    void ensureSelectionIsVisible();
    // The canvas shows the selected flows: none, one at full size, or
    // several as tiles.
    void syncCanvasWithSelection();
    // Selects the rows of the flows the canvas shows.
    void syncSelectionWithCanvas() override;
    // The properties pane shows the tree that matches the selection.
    void syncPropertiesWithSelection() override;
    // Whether the last press made the selection rules select or deselect
    // further rows.
    bool automaticSelectionHappened() const { return m_automaticSelection; }

    // Removal of selected groups around a deletion of their flows.
    void cacheSelectedGroupsForRemoval() override;
    void removeCachedGroups() override;
    // While cached, a flow added again takes its old place among the
    // siblings still present.
    void startFlowOrderCaching() override;
    void stopFlowOrderCaching() override;
    FlowPaneItem *getCachedInsertionPoint(int &row, const QString &name) const;
    // Header click: ascending, descending, then the model's own order.
    void columnClicked(int logicalIndex);
    // Whether renaming is blocked at the moment.
    bool editTriggersIgnored() const { return m_ignoreEditTriggers; }
    // Moves the dragged items when a drag from this pane ended in a move:
    // their copies are in place, the originals go.
    void finishDrag(const QList<FlowPaneItem *> &dragged, Qt::DropAction result);

public slots:
    // Adds a group at the insertion point and selects it alone.
    FlowPaneItem *addGroup(const QString &groupName = QString());
    void ignoreEditTriggers(bool immediateRestore = false);
    void restoreEditTriggers();

protected slots:
    void contextActionClicked();
    void handleContextMenuTermination();
    void handleContextMenuTermination(QAction *act);

protected:
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect,
                      const QModelIndex &index) const override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;

private slots:
    void importDroppedFlows();

private:
    void collect(const FlowPaneItem *item, QList<FlowView *> &into) const;
    bool canDecode(const QDropEvent *event) const;
    bool droppingOnItself(const QDropEvent *event, const QModelIndex &index) const;
    Qt::DropAction chosenDropAction(const QDropEvent *event) const;
    int startSuppressionTimer();
    QAction *makeAction(const QString &text, const QString &data, const QString &icon,
                        const QKeySequence &shortcut);
    void fillContextMenu();
    void updatePaneActions();
    void copySelection();
    void pasteClipboard();
    void copySelectionText();
    void cacheFlowOrder(FlowPaneItem *parent);
    void updateRootDecoration();
    void applyFixedColumns();
    QItemSelection rowsOf(const QList<FlowPaneItem *> &items) const;

    FlowManager *m_manager;
    FlowPaneModel *m_model;
    FlowPaneSortFilterProxyModel *m_proxy;
    QMenu *m_contextMenu;
    bool m_selectionUpdate = false;
    bool m_automaticSelection = false;
    FlowPaneWorkspaceActions m_workspace;
    QList<FlowPaneItem *> m_groupsPendingRemoval;
    QAction *m_copyTextAction = nullptr;
    QAction *m_copyAction = nullptr;
    QAction *m_pasteAction = nullptr;
    QAction *m_newGroupAction = nullptr;
    QAction *m_selectAllAction = nullptr;
    QAction *m_markerColumnAction = nullptr;
    QMap<FlowPaneItem *, QStringList> m_flowOrderCache;
    QMap<QString, FlowPaneItem *> m_cachedParents;
    FlowPaneItem *m_pressedItem = nullptr;
    FlowPaneItem *m_leftPressedItem = nullptr;
    FlowPaneItem *m_dropTarget = nullptr;
    bool m_ignoreEditTriggers = true;
    int m_editRestoreTimer = 0;
    int m_doubleClickTimer = 0;
    QList<int> m_runningTimers;
    bool m_doubleClickGuard = false;
    QMutex m_droppedFilesMutex;
    QStringList m_droppedFiles;
};

} // namespace Omvika
