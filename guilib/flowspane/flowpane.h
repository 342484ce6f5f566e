#pragma once
#include "guilib/flowmanager/flowmanager.h"
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QTreeView>

class QAction;

namespace Omvika {

class FlowPaneModel;
class FlowPaneSortFilterProxyModel;
struct FlowPaneItem;

// The flows pane: the user's groups and flows as a tree over a sort proxy.
// Selecting a group selects its content; a double click on a flow triggers
// the workspace's activate (or deactivate) action and never starts a
// rename; renaming is blocked for the double-click interval plus 250 ms
// after a double click, a click with a modifier or on the status icon, and
// after the pane regains the focus. Rows are moved by dragging and copied
// (new flows on the server) with the Alt key; ".sflow" files dropped from
// outside are imported. The layout is saved after every change of the set
// of rows. GUI thread only.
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

    // Loads the layout, expands and selects what it says.
    void loadLayout();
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
    QStringList initialActivationList() const override;

    // Sets the marker of every selected row ("00".."15" or empty).
    void markSelectedFlows(const QString &markerId) override;
    // Header click: ascending, descending, then the model's own order.
    void columnClicked(int logicalIndex);
    // Whether renaming is blocked at the moment.
    bool editTriggersIgnored() const { return m_ignoreEditTriggers; }
    // Moves the dragged items when a drag from this pane ended in a move:
    // their copies are in place, the originals go.
    void finishDrag(const QList<FlowPaneItem *> &dragged, Qt::DropAction result);

public slots:
    void ignoreEditTriggers(bool immediateRestore = false);
    void restoreEditTriggers();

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
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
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

    FlowManager *m_manager;
    FlowPaneModel *m_model;
    FlowPaneSortFilterProxyModel *m_proxy;
    QAction *m_activate = nullptr;
    QAction *m_deactivate = nullptr;
    QAction *m_delete = nullptr;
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
