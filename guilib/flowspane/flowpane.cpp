/*
 * Shows flows and their groups as a tree, with a sorting proxy between view and model, so indexes
 * are translated by viewIndex and itemAt. Selections reach the manager as flat lists of flows,
 * while double clicks and delete keys trigger the workspace actions. A drag runs from startDrag
 * through dragMoveEvent, which sets the drop position, to dropEvent, which hands the data to the
 * model, and ends in finishDrag, which removes moved originals. Timers and two flags hold back the
 * rename editor around clicks and focus changes. Changes to the rows made here are followed by
 * saveLayout.
 */
#include "guilib/flowspane/flowpane.h"
#include "guilib/flowmanager/flowview.h"
#include "guilib/flowspane/flowpanemodel.h"
#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>

namespace Omvika {

namespace {

const QString kPackageSuffix = QStringLiteral(".sflow");

// Both formats are required, unlike in canDecode, where one known format is enough.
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
{
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    // The rows keep the model's order until a header click turns sorting on.
    m_proxy->setDynamicSortFilter(false);
    setModel(m_proxy);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setAcceptDrops(true);
    setDragEnabled(true);
    // The built-in indicator is off because drawRow paints the drop mark itself.
    setDropIndicatorShown(false);
    setAllColumnsShowFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header()->setSectionsMovable(false);
    header()->setMinimumSectionSize(0);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    header()->setSortIndicatorShown(false);
    // Allows 7 pixels for each character of the heading, but at least 65 in all: 10 characters
    // give 70, while 6 would give 42 and so get 65.
    const int markerWidth =
        m_model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().size() * 7;
    header()->resizeSection(1, qMax(65, markerWidth));
    connect(header(), &QHeaderView::sectionClicked, this, &FlowPane::columnClicked);
    // Only the view knows which groups are open, so the model asks and changes that through these
    // two callbacks.
    m_model->setExpansionQuery(
        [this](const FlowPaneItem *item) { return isExpanded(viewIndex(item)); });
    m_model->setExpander([this](FlowPaneItem *item) { expand(viewIndex(item)); });
    connect(m_model, &FlowPaneModel::groupRenamed, viewport(),
            qOverload<>(&QWidget::update));
    // The pane registers as the last step, when its model and header are ready for calls from the
    // manager.
    if (m_manager)
        m_manager->setFlowPane(this);
}

FlowPane::~FlowPane()
{
    // Another pane may have registered in the meantime; its entry must stay.
    if (m_manager && m_manager->flowPane() == this)
        m_manager->setFlowPane(nullptr);
    // Proxy and model are children and are deleted later, by the QObject base; the view lets go of
    // them first.
    setModel(nullptr);
}

// Any of the three may be null: each use tests the pointer first.
void FlowPane::setWorkspaceActions(QAction *activate, QAction *deactivate, QAction *remove)
{
    m_activate = activate;
    m_deactivate = deactivate;
    m_delete = remove;
}

QModelIndex FlowPane::viewIndex(const FlowPaneItem *item, int column) const
{
    return m_proxy->mapFromSource(m_model->indexOf(item, column));
}

// Answers null for an invalid index, such as the one indexAt gives for the empty area below the
// rows.
FlowPaneItem *FlowPane::itemAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    return m_model->itemOf(m_proxy->mapToSource(index));
}

void FlowPane::loadLayout()
{
    // Loading leaves two lists behind in the model. They can be applied only now that the rows
    // exist, and they are cleared afterwards because they serve a single load.
    m_model->loadFlows();
    for (FlowPaneItem *group : std::as_const(m_model->groupsToExpand))
        expand(viewIndex(group));
    for (FlowPaneItem *item : std::as_const(m_model->itemsToSelect))
        selectionModel()->select(viewIndex(item),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_model->groupsToExpand.clear();
    m_model->itemsToSelect.clear();
    // The expand arrows at the top level are shown only while there is a group to open.
    setRootIsDecorated(m_model->root()->hasGroupChildren());
}

bool FlowPane::saveLayout() const
{
    // The expanded and selected states belong to the view, so the model fetches them through
    // callbacks while it writes.
    return m_model->saveFlows(
        [this](const FlowPaneItem *item) { return isExpanded(viewIndex(item)); },
        [this](const FlowPaneItem *item) {
            return selectionModel()->isSelected(viewIndex(item));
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

// Walks down groups and takes each flow once: with a group of A and B selected together with A
// itself, the list is A, B. Items without a view are left out.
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
    // selectedRows promises no order; sorting by the top edge lists the flows as they stand on the
    // screen.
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

QStringList FlowPane::initialActivationList() const
{
    return m_model->initialActivation;
}

void FlowPane::markSelectedFlows(const QString &markerId)
{
    // The marker goes on the selected rows themselves, groups included, and is not passed down to
    // a group's children.
    for (const QModelIndex &index : selectionModel()->selectedRows(0)) {
        if (FlowPaneItem *item = itemAt(index)) {
            item->marker = markerId;
            m_model->refreshItem(item);
        }
    }
    viewport()->update();
    saveLayout();
}

// Clicks on one column go from ascending to descending to the natural order and round again; a
// click on another column starts with ascending.
void FlowPane::columnClicked(int logicalIndex)
{
    // The header has flipped its indicator already; the cycle follows the
    // state before the click, which the proxy's flags keep.
    const bool wasSortedHere = !m_proxy->naturalOrder && m_proxy->sortColumn() == logicalIndex;
    // The proxy may reorder the rows more than once below; painting waits until the final order
    // stands.
    setUpdatesEnabled(false);
    if (!wasSortedHere) {
        header()->setSortIndicatorShown(true);
        m_proxy->ascending = true;
        m_proxy->naturalOrder = false;
        m_proxy->setDynamicSortFilter(true);
        // With dynamic sorting on, the proxy skips a sort by the column and order it already has.
        // After the natural phase it still stands at ascending on this column, so descending goes
        // first to make the ascending sort take effect.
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
        // The sort column stays set in this phase, so this flag alone tells the next click that it
        // has to start again with ascending.
        m_proxy->naturalOrder = true;
        m_proxy->setDynamicSortFilter(false);
        m_proxy->sort(logicalIndex, Qt::AscendingOrder);
        m_proxy->invalidate();
    }
    setUpdatesEnabled(true);
}

// --- Edit suppression ------------------------------------------------------

int FlowPane::startSuppressionTimer()
{
    // Runs longer than the double-click interval, so that a rename which the view delays by that
    // interval falls inside the suppression. The id is recorded so that timerEvent can tell it
    // from the base class's timers.
    const int id = startTimer(QApplication::doubleClickInterval() + kEditRestoreExtraMs);
    m_runningTimers.append(id);
    return id;
}

// Even with immediateRestore the triggers do not come back at once: the restore timer merely
// starts now. Without it they stay off until restoreEditTriggers is called.
void FlowPane::ignoreEditTriggers(bool immediateRestore)
{
    m_ignoreEditTriggers = true;
    if (immediateRestore)
        restoreEditTriggers();
}

void FlowPane::restoreEditTriggers()
{
    // Only the latest timer lifts the suppression. An older one still running finds another id
    // here when it fires, so a second click extends the quiet time.
    m_editRestoreTimer = startSuppressionTimer();
}

bool FlowPane::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) {
            // Accepting the override keeps the key from being used as a shortcut; it then arrives
            // in keyPressEvent as an ordinary key press.
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void FlowPane::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (m_runningTimers.contains(id)) {
        // Qt timers repeat, so each of the pane's own timers is stopped when it first fires. These
        // ids are not passed to the base class.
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

bool FlowPane::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Renaming is open only while at most one row is selected; false tells the caller that no
    // editor was opened.
    if (m_ignoreEditTriggers || selectionModel()->selectedRows(0).size() > 1)
        return false;
    return QTreeView::edit(index, trigger, event);
}

void FlowPane::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressedItem = itemAt(index);
    // Kept beyond the release, which clears m_pressedItem, because the double click arrives later
    // and compares its item with this one.
    if (event->buttons() == Qt::LeftButton)
        m_leftPressedItem = m_pressedItem;
    QTreeView::mousePressEvent(event);
}

void FlowPane::mouseReleaseEvent(QMouseEvent *event)
{
    // A click with a modifier key is meant for the selection, not for a rename.
    if (event->modifiers() != Qt::NoModifier) {
        ignoreEditTriggers(true);
    } else if (m_pressedItem) {
        const QPoint at = event->position().toPoint();
        const QModelIndex index = indexAt(at);
        if (index.isValid() && index.column() == 0) {
            const QRect cell = visualRect(index);
            // The icon is taken to be as wide as the row is high, plus 2 pixels: in a row 20
            // pixels high, offsets 0 to 21 count as icon.
            const int offset = at.x() - cell.left();
            // The status icon is no place to start a rename.
            if (offset >= 0 && offset < cell.height() + 2)
                ignoreEditTriggers(true);
        }
    }
    // The base class may ask for an edit inside this call, so the suppression has to be set before
    // it.
    QTreeView::mouseReleaseEvent(event);
    m_pressedItem = nullptr;
}

void FlowPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->buttons() == Qt::LeftButton && index.isValid()) {
        // The guard goes up before an action is triggered, since its slots may run at once. The
        // timer that ends the guard starts only after they have returned.
        m_doubleClickGuard = true;
        FlowPaneItem *item = itemAt(index);
        // Both clicks must have hit the same flow. If activating is not possible, deactivating is
        // tried, so one double click triggers at most one action.
        if (item && !item->isGroup && item == m_leftPressedItem) {
            if (m_activate && m_activate->isEnabled())
                m_activate->trigger();
            else if (m_deactivate && m_deactivate->isEnabled())
                m_deactivate->trigger();
        }
        m_doubleClickTimer = startSuppressionTimer();
        m_leftPressedItem = nullptr;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void FlowPane::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        // The ignored event goes on to the parent widget, and the arrow keys do not open or close
        // groups here.
        event->ignore();
        return;
    }
    const bool deleteKey = key == Qt::Key_Delete || key == Qt::Key_Backspace;
    // Delete, Backspace and Ctrl+Backspace count as deleting; Ctrl+Delete or Shift+Delete go to
    // the base class.
    const bool plain = event->modifiers() == Qt::NoModifier
        || (event->modifiers() == Qt::ControlModifier && key == Qt::Key_Backspace);
    if (deleteKey && plain && m_delete && m_delete->isEnabled()) {
        m_delete->trigger();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FlowPane::focusInEvent(QFocusEvent *event)
{
    // The flag was set when the focus left. It is lifted only after the timer, so the click that
    // brings the focus back does not open the editor.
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
    for (const QString &format : m_model->mimeTypes() + QStringList{FlowPaneModel::kDataListFormat})
        known = known || (data && data->hasFormat(format));
    return known && (m_model->supportedDropActions() & event->proposedAction());
}

bool FlowPane::droppingOnItself(const QDropEvent *event, const QModelIndex &index) const
{
    // Only moves are restricted; a copy may land on its own source or inside it.
    if (!index.isValid() || index == rootIndex() || chosenDropAction(event) != Qt::MoveAction)
        return false;
    // The list is text with the identifiers separated by bars: "a|b" stands for two dragged rows.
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
    // Alt as the only modifier means copy, and everything else means move, even when the proposed
    // action was a copy.
    return event->modifiers() == Qt::AltModifier ? Qt::CopyAction : Qt::MoveAction;
}

void FlowPane::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (hasPaneFormats(data)) {
        QTreeView::dragEnterEvent(event);
        return;
    }
    if (data && data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            // One package among the dragged addresses is enough to accept; dropEvent later leaves
            // out the others.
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
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    // The event counts as refused, and the old mark is dropped, until the checks below have
    // passed.
    event->ignore();
    m_dropTarget = nullptr;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (canDecode(event) && !droppingOnItself(event, index)) {
        m_dropTarget = itemAt(index);
        if (m_dropTarget && m_dropTarget != m_model->root()) {
            const QRect rect = visualRect(index);
            const double y = at.y();
            const double height = rect.bottom() - rect.top() + 1;
            if (m_dropTarget->isGroup) {
                // A group row has three zones. With top 100 and height 20 the bottom is 119: below
                // 105 is above the item, beyond 114 is below it, and 105 to 114 is on it.
                if (y > rect.bottom() - 0.25 * height)
                    m_model->dropPosition = FlowPaneModel::BelowItem;
                else if (y < rect.top() + 0.25 * height)
                    m_model->dropPosition = FlowPaneModel::AboveItem;
                else
                    m_model->dropPosition = FlowPaneModel::OnItem;
            } else {
                // A flow takes nothing into itself, so its row is split in two: with the same
                // numbers the centre is 109, so 108 gives above and 109 gives below.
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
            // An address that is not a local file gives an empty path and drops out at the suffix
            // test.
            const QString path = url.toLocalFile();
            if (path.endsWith(kPackageSuffix))
                packages.append(path);
        }
        if (!packages.isEmpty()) {
            {
                QMutexLocker locker(&m_droppedFilesMutex);
                m_droppedFiles.append(packages);
            }
            // The import starts from the event loop, after this handler has returned, so the drop
            // is not held up by it.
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
    // Also read by finishDrag: it shows there that the drop took place in this pane and whether
    // the originals have to go.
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
    saveLayout();
}

void FlowPane::startDrag(Qt::DropActions supportedActions)
{
    QModelIndexList sources;
    for (const QModelIndex &index : selectionModel()->selectedRows(0))
        sources.append(m_proxy->mapToSource(index));
    QList<FlowPaneItem *> expanded;
    const QList<FlowPaneItem *> dragged = m_model->getFlattenedSelection(sources, expanded);
    if (dragged.isEmpty())
        return;
    QMimeData *data = m_model->mimeData(sources);
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // exec returns only when the drag is over. A drop on this pane runs dropEvent within that
    // call, so its outcome is known to finishDrag.
    finishDrag(dragged, drag->exec(supportedActions, Qt::MoveAction));
}

void FlowPane::finishDrag(const QList<FlowPaneItem *> &dragged, Qt::DropAction result)
{
    // Only a move that this pane carried out takes the originals away; a
    // drag dropped anywhere else removes nothing.
    const bool movedHere = result == Qt::MoveAction
        && m_model->pendingDropAction == FlowPaneModel::MoveItems;
    // Reset for each drag, so that a later one dropped elsewhere is not mistaken for a move within
    // the pane.
    m_model->pendingDropAction = FlowPaneModel::NoAction;
    if (movedHere) {
        for (FlowPaneItem *item : dragged) {
            FlowPaneItem *owner = item->parent;
            if (!owner)
                continue;
            // The row is looked up for each item because every removal shifts the rows after it.
            const int row = int(owner->children.indexOf(item));
            if (row < 0 || !m_model->removeRows(row, 1, m_model->indexOf(owner)))
                continue;
            // The item is deleted only after the model has taken its row out, so no index leads to
            // a deleted item.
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
        // The list is emptied in one step and the lock released before the import, so new drops
        // can be queued meanwhile. After two quick drops the first call may take both lists, and
        // the second then finds nothing to do.
        QMutexLocker locker(&m_droppedFilesMutex);
        files.swap(m_droppedFiles);
    }
    if (m_manager && !files.isEmpty())
        m_manager->importFlows(files);
}

void FlowPane::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                       const QModelIndex &index) const
{
    QTreeView::drawRow(painter, option, index);
    // The mark belongs to the target's row alone and only while a drag is in progress; other rows
    // are painted as usual.
    if (state() != DraggingState || !m_dropTarget || itemAt(index) != m_dropTarget)
        return;
    const QRect first = visualRect(viewIndex(m_dropTarget, 0));
    const QRect second = visualRect(viewIndex(m_dropTarget, 1));
    // The frame spans both columns, from the name's left edge to the marker's right edge.
    const QRect box(first.topLeft(), second.bottomRight() - QPoint(1, 1));
    // The same painter goes on to draw the following rows, so its pen and brush are put back
    // afterwards.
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

} // namespace Omvika
