/*
 * Shows the dashboard tree, sorts it, and lets the user copy, locate and retry its entries. A
 * timer calls refresh(), which requests data over the connection unless a request is still open;
 * the answer goes straight to the model's refresh() slot, and the view sees the model through a
 * sorting proxy. Indexes from the view are therefore proxy indexes and pass through itemAt() to
 * reach an item. Painting is split: the delegate draws record cells, and drawRow() paints category
 * and flow group rows across the full width. The actions also hold state, as the checked marks of
 * GroupingOn and WrapText are the settings themselves.
 */
#include "guilib/dashboard/dashboardpane.h"
#include "guilib/dashboard/dashboardconnection.h"
#include "guilib/dashboard/dashboardmodel.h"
#include "guilib/columnfit/columnfitter.h"
#include "guilib/shell/configurationmanager.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace GuiLib {

namespace {

const char *const kContext = "GuiLib::DashboardPane";
const QString kGroupingKey = QStringLiteral("Dashboard/GroupingPerFlow");
const QString kWrapKey = QStringLiteral("Dashboard/WrapAround");
const QColor kLineColour(128, 128, 128);

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// The process-wide monotonic clock of the stopwatch.
qint64 monotonicMs()
{
    // Starts at the first call, so a single reading means nothing; use differences.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

} // namespace

// ---------------------------------------------------------------------------
// Proxy

DashSortFilterProxyModel::DashSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

bool DashSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    auto *model = qobject_cast<DashboardModel *>(sourceModel());
    // Only two records are compared by value. For other rows both directions of the comparison
    // give false, so they count as equal and the proxy's stable sort leaves them in source order,
    // whether ascending or descending.
    if (!model || model->itemFor(left)->type() != Record || model->itemFor(right)->type() != Record)
        return false;
    return QSortFilterProxyModel::lessThan(left, right);
}

// ---------------------------------------------------------------------------
// Header

DashboardHeader::DashboardHeader(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent)
    , m_pane(qobject_cast<DashboardPane *>(parent))
    , m_menu(new QMenu(this))
{
}

void DashboardHeader::contextMenuEvent(QContextMenuEvent *event)
{
    // The entries of this menu are the pane's own actions, partly shared with its context menu, so
    // their state is set each time before showing it.
    if (!m_pane)
        return;
    m_pane->action(DashboardPane::GroupingOn)->setEnabled(true);
    m_pane->action(DashboardPane::ResetColumnOrdering)->setEnabled(true);
    m_menu->popup(event->globalPos());
    event->accept();
}

// ---------------------------------------------------------------------------
// Delegate

DashboardDelegate::DashboardDelegate(QObject *parent)
    : QItemDelegate(parent)
    , m_pane(qobject_cast<DashboardPane *>(parent))
{
}

void DashboardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    // Category and flow group rows are left to DashboardPane::drawRow(), which paints over the
    // whole row.
    if (!m_pane || m_pane->itemAt(index)->type() != Record)
        return;
    const QRect r = option.rect;
    painter->save();
    if (index.column() >= 1) {
        // The grey stripe goes under the text, so it is drawn before the base class paints. The
        // row number counts within the parent, so the stripes start afresh under each group.
        if (index.row() % 2 == 0) {
            painter->setPen(QColor(230, 230, 230));
            painter->setBrush(QColor(230, 230, 230));
            // The outline drawn by the pen adds one pixel to the right and bottom, so the
            // rectangle is made one smaller to stay within the cell.
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
        painter->setPen(kLineColour);
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        if (m_pane->header()->visualIndex(1) == index.column())
            painter->drawLine(r.topLeft(), r.bottomLeft());
    } else {
        painter->setPen(kLineColour);
        painter->drawLine(r.topRight(), r.bottomRight());
    }
    painter->restore();
    QItemDelegate::paint(painter, option, index);
    if (index.column() == 0) {
        // Blanks the indentation and the empty first cell of records.
        const int width = m_pane->columnWidth(0);
        // The cell in column 0 begins after the tree's indentation, so the area is measured back
        // from its right edge. With a column width of 100 and a cell from 40 to 99, it starts at
        // 99 - 100 + 1 = 0 and covers the indentation too. It has to follow the base paint, which
        // would otherwise draw over it.
        const QRect blank(QPoint(r.right() - width + 1, r.top()), r.bottomRight());
        painter->save();
        painter->setPen(Qt::white);
        painter->setBrush(Qt::white);
        painter->drawRect(blank.adjusted(0, 0, -1, -1));
        painter->restore();
    }
}

QSize DashboardDelegate::sizeHint(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index) + QSize(4, 4);
    // Without wrapping, the base size plus the margin of 4 is enough. Column 0 has no text to wrap
    // for records.
    if (!m_pane || !m_pane->isWrapAround() || index.column() == 0)
        return size;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QFontMetrics metrics(option.font);
    const int space = metrics.horizontalAdvance(QLatin1Char(' '));
    const int columnWidth = m_pane->columnWidth(index.column());
    // Estimates the wrapped height by laying the words out one after the other. With a column
    // width of 100, a space of 4 and three words of 40, the second fits (44 + 40 + 7 = 91) and the
    // third doesn't (88 + 40 + 7 = 135), which makes two lines.
    int lines = words.isEmpty() ? 0 : 1;
    int x = 0;
    for (const QString &word : words) {
        const int width = metrics.horizontalAdvance(word);
        // The test for x > 0 keeps a word that is wider than the column on its current line;
        // otherwise it would count an empty line before itself.
        if (x > 0 && x + width + 2 * space - 1 >= columnWidth) {
            ++lines;
            x = 0;
        }
        x += width + space;
    }
    lines = qMin(lines, int(words.size()));
    const int plainHeight = QItemDelegate::sizeHint(option, index).height();
    // Two lines at a plain height of 16 give 2 * 16 + 4 = 36. The 4 is the same margin as in the
    // unwrapped case.
    size.setHeight(plainHeight * lines + 4);
    return size;
}

// ---------------------------------------------------------------------------
// Pane

DashboardPane::DashboardPane(DashboardConnection *connection)
    : QTreeView(nullptr)
    , m_connection(connection)
    , m_clock(monotonicMs)
{
    setWordWrap(true);
    m_header = new DashboardHeader(Qt::Horizontal, this);
    setHeader(m_header);

    // Indexed by the action enum, so the texts have to follow its order; a new action needs a text
    // at the same position.
    static const char *const kTexts[ActionCount] = {
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Show flow element"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Show job"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Retry item"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Retry group"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Retry category"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Copy text"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Copy this field"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Grouping on"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Reset column ordering"),
        QT_TRANSLATE_NOOP("GuiLib::DashboardPane", "Wrap text"),
    };
    for (int i = 0; i < ActionCount; ++i)
        m_actions[i] = new QAction(tr(kTexts[i]), this);
    m_actions[GroupingOn]->setCheckable(true);
    m_actions[WrapText]->setCheckable(true);
    // These actions share one slot, which tells them apart by sender(). The loop relies on their
    // enum values being consecutive, from ShowFlowElement to CopyThisField.
    for (int i = ShowFlowElement; i <= CopyThisField; ++i)
        connect(m_actions[i], &QAction::triggered, this, &DashboardPane::contextActionClicked);
    // triggered fires on a user's click or trigger(), not on setChecked(), so code that sets the
    // mark must call groupingOnOff() itself.
    connect(m_actions[GroupingOn], &QAction::triggered, this, &DashboardPane::groupingOnOff);
    connect(m_actions[ResetColumnOrdering], &QAction::triggered, this,
            &DashboardPane::resetColOrder);
    // changed also fires on setChecked(), so restoring the stored setting repaints as well.
    connect(m_actions[WrapText], &QAction::changed, viewport(),
            qOverload<>(&QWidget::update));

    m_menu = new QMenu(this);
    m_menu->addAction(m_actions[ShowFlowElement]);
    m_menu->addAction(m_actions[ShowJob]);
    m_menu->addSeparator();
    m_menu->addAction(m_actions[RetryItem]);
    m_menu->addAction(m_actions[RetryGroup]);
    m_menu->addAction(m_actions[RetryCategory]);
    m_menu->addSeparator();
    m_menu->addAction(m_actions[CopyText]);
    m_menu->addAction(m_actions[CopyThisField]);
    m_menu->addSeparator();
    m_menu->addAction(m_actions[GroupingOn]);
    m_menu->addSeparator();
    m_menu->addAction(m_actions[WrapText]);
    m_header->menu()->addAction(m_actions[GroupingOn]);
    m_header->menu()->addAction(m_actions[ResetColumnOrdering]);

    setRootIsDecorated(true);
    setSortingEnabled(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new DashboardDelegate(this));

    // The model finds its view through this parent, so it must be the pane and not some other
    // object.
    m_model = new DashboardModel(this);
    // A string-based connection is checked at run time only: if the signal or the slot is renamed
    // or its parameters change, it still compiles but no answer arrives.
    if (m_connection)
        QObject::connect(m_connection->dashboardNotifier(), SIGNAL(dashboardDataReceived(QString)),
                         m_model, SLOT(refresh(QString)));
    m_proxy = new DashSortFilterProxyModel(this);
    m_proxy->setDynamicSortFilter(true);
    // With this role the time column compares QDateTime values; the other columns give the same
    // text as for display.
    m_proxy->setSortRole(DashboardModel::kSortRole);
    m_proxy->setSourceModel(m_model);
    setModel(m_proxy);

    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setStretchLastSection(true);
    m_header->setSectionsClickable(true);
    m_header->setSectionsMovable(true);
    m_header->setSortIndicatorShown(true);
    // Column 1 is the time stamp, so the newest records come first within their parent.
    sortByColumn(1, Qt::DescendingOrder);
    // Times, flow, element and job names are read in full, and the titles.
    new ColumnFitter(this, m_header);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &DashboardPane::refresh);
    m_requestStart = elapsedMs();
    // No request is open yet; without this the first refresh() would wait until the limit for an
    // outstanding request had passed.
    m_model->setAnswerReceived(true);

    m_actions[GroupingOn]->setChecked(
        Omvika::ConfigurationManager::getValue(kGroupingKey, false).toBool());
    // Called by hand because setChecked() doesn't emit triggered. It brings the model's form and
    // the hidden column in line with the stored setting.
    groupingOnOff();
    m_actions[WrapText]->setChecked(
        Omvika::ConfigurationManager::getValue(kWrapKey, false).toBool());

    // From here on, each change of expansion is written to the item's flag, from which
    // restoreExpanding() rebuilds the view after a reset.
    connect(this, &QTreeView::expanded, m_model, &DashboardModel::expandChangeHandler);
    connect(this, &QTreeView::collapsed, m_model, &DashboardModel::expandChangeHandler);
}

QSize DashboardPane::sizeHint() const
{
    QSize hint = QTreeView::sizeHint();
    // The fitter can only widen the hint; the height stays that of the base class.
    if (const ColumnFitter *fitter = ColumnFitter::of(this))
        hint.setWidth(std::max(hint.width(), fitter->wantedViewWidth()));
    return hint;
}

DashboardPane::~DashboardPane()
{
    // Taken down from the view towards the data: first the signals, then the view's model, the
    // proxy and its source. Left to QObject's child cleanup, the model would be destroyed when
    // this object is no longer a DashboardPane.
    disconnect(this, &QTreeView::expanded, m_model, &DashboardModel::expandChangeHandler);
    disconnect(this, &QTreeView::collapsed, m_model, &DashboardModel::expandChangeHandler);
    setModel(nullptr);
    delete m_proxy;
    m_proxy = nullptr;
    delete m_model;
    m_model = nullptr;
}

void DashboardPane::setClock(const std::function<qint64()> &clock)
{
    m_clock = clock ? clock : std::function<qint64()>(monotonicMs);
    // Restarted on the new clock, since a difference between readings of two clocks is
    // meaningless: a start of 5000 on the old one and a reading of 0 on the new would give -5000.
    // An empty function brings back the monotonic clock.
    m_requestStart = m_clock();
}

qint64 DashboardPane::elapsedMs() const
{
    return m_clock();
}

DashboardItem *DashboardPane::itemAt(const QModelIndex &proxyIndex) const
{
    return m_model->itemFor(m_proxy->mapToSource(proxyIndex));
}

void DashboardPane::refresh()
{
    // An unanswered request blocks new ones only up to kOutstandingMs; after that it counts as
    // lost and the next call may ask again.
    if (!m_model->answerReceived() && elapsedMs() - m_requestStart <= kOutstandingMs)
        return; // a request is outstanding
    // Time and flag are set before the request goes out, so that an answer delivered during the
    // call isn't marked as missing afterwards.
    m_requestStart = elapsedMs();
    m_model->setAnswerReceived(false);
    if (!m_connection || m_connection->isBlocked())
        return;
    m_connection->getDashboardData();
}

void DashboardPane::finalise()
{
    m_timer->stop();
    // The checked marks are the only place where both settings live, so they are stored from
    // there. The constructor reads them back under the same keys.
    Omvika::ConfigurationManager::setValue(kGroupingKey, m_actions[GroupingOn]->isChecked());
    Omvika::ConfigurationManager::setValue(kWrapKey, m_actions[WrapText]->isChecked());
    disconnect(this, &QTreeView::expanded, m_model, &DashboardModel::expandChangeHandler);
    disconnect(this, &QTreeView::collapsed, m_model, &DashboardModel::expandChangeHandler);
}

bool DashboardPane::isWrapAround() const
{
    return m_actions[WrapText]->isChecked();
}

void DashboardPane::groupingOnOff()
{
    const bool grouping = m_actions[GroupingOn]->isChecked();
    m_model->setGrouping(grouping);
    // Column 3 is the flow name; in the grouped form the flow groups already divide the records by
    // flow.
    setColumnHidden(3, grouping);
    // Has to follow setGrouping(), whose reset collapses everything in the view; the items' own
    // flags survive it.
    m_model->restoreExpanding();
}

void DashboardPane::resetColOrder()
{
    for (int i = 0; i < m_header->count(); ++i) {
        // Positions are settled from left to right, and a section still out of place lies further
        // right, so moving it leaves the finished ones alone. From the order 2, 0, 1, the first
        // move gives 0, 2, 1 and the second 0, 1, 2.
        const int visual = m_header->visualIndex(i);
        if (visual != i)
            m_header->moveSection(visual, i);
        resizeColumnToContents(i);
    }
}

DashboardItem *DashboardPane::firstSelectedItem() const
{
    // Single selection of whole rows leaves at most one entry here. The item is null when nothing
    // is selected, which callers have to check.
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows()
                                                  : QModelIndexList();
    return rows.isEmpty() ? nullptr : itemAt(rows.first());
}

bool DashboardPane::canRetrySelection() const
{
    DashboardItem *item = firstSelectedItem();
    if (!item || item->type() == MainRoot)
        return false;
    // Outside the problem jobs a record can be retried at any time, and a group or category as
    // soon as it has one record.
    if (item->rootSubType() != ProblemJobs) {
        if (item->type() == Record)
            return true;
        return item->recordCount() > 0;
    }
    // A problem job with status 1 already has a retry under way from retryRecords(), so it doesn't
    // count. A group or category needs at least one record that passes the same test.
    if (item->type() == Record)
        return item->canRetry() && item->status() != 1;
    const QList<DashboardItem *> records = item->records();
    return std::any_of(records.cbegin(), records.cend(), [](const DashboardItem *r) {
        return r->canRetry() && r->status() != 1;
    });
}

void DashboardPane::retryCurrentSelection()
{
    DashboardItem *item = firstSelectedItem();
    if (!item)
        return;
    // The action works on the current index: make it the selected row.
    const QModelIndexList rows = selectionModel()->selectedRows();
    setCurrentIndex(rows.first());
    // The action is triggered instead of calling retryRecords() directly, so that the menu and
    // this call share the one path in contextActionClicked(), which depends on sender().
    if (item->type() == FlowGroup)
        m_actions[RetryGroup]->trigger();
    else if (item->type() == Record)
        m_actions[RetryItem]->trigger();
    else if (item->type() == Category)
        m_actions[RetryCategory]->trigger();
}

void DashboardPane::retryRecords(const QList<DashboardItem *> &records)
{
    QStringList ids;
    for (DashboardItem *record : records) {
        // Of three retriable problem jobs with status 0, 1 and 2, only the first and third are
        // sent; both then have status 1 and are skipped next time.
        if (record->status() == 1 || !record->canRetry())
            continue;
        ids.append(record->getItemProperty(QStringLiteral("ID")));
        // Only problem jobs are marked as being retried. Records of other categories keep their
        // status and can be sent again at once.
        if (record->rootSubType() == ProblemJobs) {
            record->setStatus(1);
            m_model->recordChanged(record);
        }
    }
    // All ids go out in one call, and none is made when every record was skipped.
    if (!ids.isEmpty() && m_connection)
        m_connection->retryDashboardItems(ids);
}

void DashboardPane::contextActionClicked()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    DashboardItem *item = itemAt(current);
    if (!item || item->type() == MainRoot)
        return;
    // sender() is valid only while a signal runs this slot, so the slot can't be called directly.
    QObject *action = sender();
    if (action == m_actions[ShowFlowElement]) {
        if (item->type() == Record)
            emit showFlowElement(item->getItemProperty(QStringLiteral("Flow")),
                                 item->getItemProperty(QStringLiteral("Element")));
    } else if (action == m_actions[ShowJob]) {
        if (item->type() == Record)
            emit showJob(item->getItemProperty(QStringLiteral("Flow")),
                         item->getItemProperty(QStringLiteral("Element")),
                         item->getItemProperty(QStringLiteral("PathInProblemJobsFolder")));
    } else if (action == m_actions[RetryItem]) {
        if (item->type() == Record)
            retryRecords({item});
    } else if (action == m_actions[RetryGroup]) {
        // parent(true) gives the flow group of a record. For a category it isn't a flow group, so
        // the type check stops the retry.
        DashboardItem *group = item->type() == FlowGroup ? item : item->parent(true);
        if (group && group->type() == FlowGroup)
            retryRecords(group->records());
    } else if (action == m_actions[RetryCategory]) {
        // With false the flow level is left out, so a record leads straight to its category, also
        // while the view is grouped.
        DashboardItem *category = item->type() == Category ? item : item->parent(false);
        if (category && category->type() == Category)
            retryRecords(category->records());
    } else if (action == m_actions[CopyText]) {
        QApplication::clipboard()->setText(item->rowText());
    } else if (action == m_actions[CopyThisField]) {
        // Only records have text per cell; for other rows the model's cell text is empty, so the
        // whole row text is copied.
        QApplication::clipboard()->setText(
            item->type() == Record ? m_model->displayText(item, current.column())
                                   : item->rowText());
    }
}

QMultiMap<QString, QString> DashboardPane::getFailedProcesses() const
{
    return m_model->getFailedProcesses();
}

QString DashboardPane::getFailedProcessesMessage(const QString &flowId,
                                                 const QString &elementId) const
{
    // Both ids are put in by one arg() call, so a percent sign with a digit inside flowId isn't
    // taken for the second place. Flow F1 and element E2 give Process_F1_E2, which must match the
    // id of the record.
    const QString id = QStringLiteral("Process_%1_%2").arg(flowId, elementId);
    // External processes are searched first, so their message wins if both categories hold the id.
    // Column 6 is the message as displayed; the result is empty when neither has it.
    for (RootSubType subType : {ExternalProcesses, UnreachableFolders}) {
        if (m_model->hasRowItem(subType, id))
            return m_model->getItemProperty(subType, id, 6);
    }
    return QString();
}

void DashboardPane::retryFailedProcesses(const QString &flowId, const QString &elementId)
{
    const QString id = QStringLiteral("Process_%1_%2").arg(flowId, elementId);
    // The id is sent only while a matching record exists, so a call for an entry that has since
    // gone does nothing.
    if ((m_model->hasRowItem(ExternalProcesses, id) || m_model->hasRowItem(UnreachableFolders, id))
        && m_connection)
        m_connection->retryDashboardItems({id});
}

void DashboardPane::changedItemPopulation(DashboardItem *category)
{
    DashboardItem *item = firstSelectedItem();
    if (!item)
        return;
    // Only a selection in the changed category, or the category itself, matters here. The
    // ungrouped parent is compared, because in the grouped form a record's parent is its flow
    // group.
    if (item == category || item->parent(false) == category)
        emit changedItemPopulation();
}

void DashboardPane::mousePressEvent(QMouseEvent *event)
{
    // A left press on empty space clears the selection explicitly, before the base class handles
    // the press.
    if ((event->buttons() & Qt::LeftButton) && !indexAt(event->position().toPoint()).isValid())
        clearSelection();
    QTreeView::mousePressEvent(event);
}

void DashboardPane::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        DashboardItem *item = currentIndex().isValid() ? itemAt(currentIndex()) : nullptr;
        // An empty category has nothing to expand or collapse, so Left and Right scroll sideways
        // instead. The event ends here; passing it on would let the tree view handle the same key
        // again.
        if (item && item->type() == Category && item->recordCount() == 0) {
            QScrollBar *bar = horizontalScrollBar();
            if (key == Qt::Key_Right)
                bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            else if (bar->value() > bar->minimum())
                bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            updateGeometries();
            viewport()->update();
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

void DashboardPane::focusInEvent(QFocusEvent *)
{
    emit focusChanged(true);
}

void DashboardPane::focusOutEvent(QFocusEvent *)
{
    emit focusChanged(true);
}

void DashboardPane::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
}

void DashboardPane::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    DashboardItem *item = index.isValid() ? itemAt(index) : nullptr;
    // The entries follow the row under the pointer, while contextActionClicked() works on the
    // current index and checks the item's type again.
    const bool valid = item && item->type() != MainRoot;
    const bool record = valid && item->type() == Record;
    const bool group = valid && item->type() == FlowGroup;
    m_actions[ShowFlowElement]->setEnabled(record);
    m_actions[ShowJob]->setEnabled(record);
    m_actions[RetryItem]->setEnabled(record && item->canRetry());
    // A record also enables this entry, since the slot finds the group through the record's
    // parent.
    m_actions[RetryGroup]->setEnabled(record || group);
    m_actions[RetryCategory]->setEnabled(valid);
    m_actions[CopyText]->setEnabled(valid);
    m_actions[CopyThisField]->setEnabled(valid);
    m_menu->popup(event->globalPos());
    event->accept();
}

void DashboardPane::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // The base class shifts the pixels already painted, but drawRow() ties its rows to the
    // viewport's edges, so the borders would move along with a sideways scroll. Repainting
    // everything puts them back.
    viewport()->update();
}

void DashboardPane::selectionChanged(const QItemSelection &selected,
                                     const QItemSelection &deselected)
{
    // The selection model already holds the new selection at this point, so a listener can call
    // canRetrySelection() at once.
    emit selectionChanged();
    QTreeView::selectionChanged(selected, deselected);
}

void DashboardPane::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // The base class paints first, and category and flow group rows are then covered completely,
    // including the tree's own branch marks.
    QTreeView::drawRow(painter, option, index);
    DashboardItem *item = itemAt(index);
    if (!item || (item->type() != Category && item->type() != FlowGroup))
        return;
    const bool category = item->type() == Category;
    QRect rect = option.rect;
    // The row spans the visible width whatever the columns and the scroll position are, so its
    // text isn't cut at a column border.
    rect.setLeft(0);
    rect.setWidth(viewport()->width());
    const int L = rect.left();
    const int R = L + viewport()->width() - 1;
    const int T = rect.top();
    const int B = rect.bottom();
    const int H = B - T + 1;
    // Flow groups are indented by one row height. Offsets scale with H: at a height of 20 the text
    // starts at 50 for a category and at 70 for a group, and the icon at 16 and 36.
    const int I = category ? 0 : H;
    QPalette::ColorGroup group = QPalette::Disabled;
    if (option.state & QStyle::State_Enabled)
        group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const bool selected = selectionModel() && selectionModel()->isSelected(index);

    painter->save();
    if (selected) {
        painter->fillRect(QRect(QPoint(L, T), QPoint(R, B)),
                          option.palette.brush(group, QPalette::Highlight));
    } else {
        const QColor fill = category ? QColor(212, 208, 200) : QColor(Qt::white);
        painter->setPen(fill);
        painter->setBrush(fill);
        // drawRect() adds a pixel for the pen, so the size is one less than in fillRect() above to
        // cover the same area.
        painter->drawRect(QRect(QPoint(L, T), QPoint(R - 1, B - 1)));
    }

    QColor textColour = option.palette.color(group, selected ? QPalette::HighlightedText
                                                             : QPalette::Text);
    // Red outranks the highlight colour, so a category with records stays recognisable when
    // selected.
    if (category && item->recordCount() > 0)
        textColour = QColor(255, 0, 0);
    painter->setPen(textColour);
    const QRect textRect(QPoint(L + I + int(2.5 * H), T), QPoint(R, B));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, item->itemInfo());

    const QRect iconRect(QPoint(L + I + (H - 4), T + 2), QPoint(L + I + 2 * (H - 4), B - 2));
    item->icon().paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);

    // A row without records gets no triangle, as there is nothing to open.
    if (item->recordCount() > 0) {
        QPolygon triangle;
        // Points down when expanded and right when collapsed. At a height of 20 the open one runs
        // from (3, 8) over (7, 12) to (11, 8), the closed one from (3, 6) over (7, 10) to (3, 14).
        // The state comes from the item's flag, so that flag has to follow the view.
        if (item->isExpanded()) {
            const int y = T + (H - 4) / 2;
            triangle << QPoint(L + I + 3, y) << QPoint(L + I + 7, y + 4) << QPoint(L + I + 11, y);
        } else {
            const int y = T + (H - 8) / 2;
            triangle << QPoint(L + I + 3, y) << QPoint(L + I + 7, y + 4)
                     << QPoint(L + I + 3, y + 8);
        }
        painter->setPen(QColor(120, 120, 120));
        painter->setBrush(QColor(120, 120, 120));
        painter->drawPolygon(triangle);
    }

    // Dark lines at the bottom and right and light ones at the top and left make categories look
    // raised; they come last so that the fill doesn't cover them.
    if (category) {
        painter->setPen(QColor(128, 128, 128));
        painter->drawLine(L, B, R, B);
        painter->drawLine(R, T, R, B);
        painter->setPen(QColor(235, 235, 235));
        painter->drawLine(L, T, L, B);
        painter->drawLine(L, T, R, T);
    }
    painter->restore();
}

} // namespace GuiLib
