/*
 * Shows the model's rows in a sortable table and polls the server while refreshing is on. Each
 * timer tick calls refreshProgress, which sends a request only if the model's ready flag is set,
 * and clears the flag first; the connection's answer goes straight to the model, and a tcpError
 * sets the flag again through requestFailed. Around a rebuild the model's two signals run
 * saveSelection and restoreSelection. The table looks at the model through a sorting proxy, so the
 * copy code maps its indexes back to the model before reading them.
 */
#include "designer/progresspane/progresspane.h"
#include "designer/connection/sarocconnection.h"
#include "designer/progresspane/progressmodel.h"
#include "guilib/columnfit/columnfitter.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMap>
#include <QMenu>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace Omvika {

ProgressPane::ProgressPane(SarocConnection *connection)
    : QWidget(nullptr)
    , m_connection(connection)
{
    m_model = new ProgressModel(this);
    if (m_connection) {
        connect(m_connection, &SarocConnection::progressInfoArrived, m_model,
                &ProgressModel::setProgressInfo);
        connect(m_connection, &SarocConnection::tcpError, this, &ProgressPane::requestFailed);
    }

    m_proxy = new QSortFilterProxyModel(this);
    // Keeps the chosen sorting when a rebuild inserts rows, without a new sort call.
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setFilterKeyColumn(0);
    m_proxy->setSortRole(Qt::UserRole);
    m_proxy->setSourceModel(m_model);

    m_table = new QTableView(this);
    m_table->setModel(m_proxy);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);

    auto *rows = new QHeaderView(Qt::Vertical, m_table);
    m_table->setVerticalHeader(rows);
    rows->hide();
    rows->setDefaultSectionSize(16);

    QHeaderView *columns = m_table->horizontalHeader();
    columns->setStretchLastSection(true);
    // Only draws the arrow: nothing is sorted until a title is clicked, and until then the model's
    // order stands.
    columns->setSortIndicator(0, Qt::AscendingOrder);
    columns->setSortIndicatorShown(true);
    columns->setSectionsClickable(true);
    columns->setSectionsMovable(true);
    columns->setHighlightSections(false);
    m_table->setColumnWidth(0, 120);
    // Flow, element and job names are read in full, and so are the titles.
    m_fitter = new GuiLib::ColumnFitter(m_table, columns);

    // The header updates its indicator before it sends sectionClicked, so the order read here is
    // the one the click chose.
    connect(columns, &QHeaderView::sectionClicked, m_table,
            [this](int section) { m_table->sortByColumn(section, m_table->horizontalHeader()->sortIndicatorOrder()); });
    connect(m_model, &ProgressModel::aboveUpdate, this, &ProgressPane::saveSelection);
    connect(m_model, &ProgressModel::belowUpdate, this, &ProgressPane::restoreSelection);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_table);

    m_timer = new QTimer(this);
    // A coarse timer may fire up to 5% early; a request goes a full
    // interval after the start at the earliest.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ProgressPane::refreshProgress);
    m_model->setReady(true);

    m_copyText = new QAction(tr("Copy text"), this);
    m_copyField = new QAction(tr("Copy this field"), this);
    m_resetColumns = new QAction(tr("Reset column ordering"), this);
    for (QAction *action : {m_copyText, m_copyField, m_resetColumns})
        connect(action, &QAction::triggered, this, &ProgressPane::contextActionClicked);
    m_menu = new QMenu(this);
    m_menu->addAction(m_copyText);
    m_menu->addAction(m_copyField);
    m_menu->addSeparator();
    m_menu->addAction(m_resetColumns);
}

QSize ProgressPane::sizeHint() const
{
    // Wide enough for every column, so that a dock opens showing them all.
    QSize hint = QWidget::sizeHint();
    const QMargins margins = layout()->contentsMargins();
    // The table sits inside the layout margins, so they are added: columns wanting 700 pixels give
    // 704 with margins of 2.
    hint.setWidth(std::max(hint.width(), m_fitter->wantedViewWidth() + margins.left() + margins.right()));
    return hint;
}

ProgressPane::~ProgressPane()
{
    m_timer->stop();
    // The model has no Qt parent, so it must be deleted by hand; the proxy and the table are
    // children and go later, in the QWidget destructor.
    delete m_model;
}

void ProgressPane::startRefreshing()
{
    m_model->clearProgress();
    // No request goes out at once: the first follows one interval later. A timer already running
    // begins its interval anew.
    m_timer->start(m_intervalMs);
}

void ProgressPane::stopRefreshing()
{
    // Ends the ticks only. The connection stays wired to the model, so an answer that arrives
    // later still fills the table.
    m_timer->stop();
    m_model->clearProgress();
}

QHeaderView *ProgressPane::header() const
{
    return m_table->horizontalHeader();
}

void ProgressPane::refreshProgress()
{
    if (!m_model->isReady() || !m_connection)
        return;
    // Cleared before the call, so that an answer or error delivered during it would not be
    // overwritten. Without a connection the flag stays as it was.
    m_model->setReady(false);
    m_connection->getProgressInfo();
}

void ProgressPane::requestFailed()
{
    // The connection reports every failed request this way; a progress
    // request that failed sends no answer, so without this the pane would
    // never ask again while it stays visible.
    m_model->setReady(true);
}

void ProgressPane::saveSelection()
{
    m_savedRows.clear();
    const QItemSelection selection = m_proxy->mapSelectionToSource(m_table->selectionModel()->selection());
    for (const QModelIndex &index : selection.indexes()) {
        // A selected row yields one index per column; taking column 0 notes the row once.
        if (index.column() == 0)
            m_savedRows.append(index.row());
    }
}

void ProgressPane::restoreSelection()
{
    m_table->viewport()->update();
    for (int row : std::as_const(m_savedRows)) {
        if (row < m_model->rowCount())
            m_table->selectRow(row);
    }
}

void ProgressPane::prepareMenu(const QPoint &pos)
{
    // From pane coordinates to the table's cell area.
    const QPoint cellPoint = pos - m_table->pos()
        - QPoint(0, m_table->horizontalHeader()->height());
    // The hidden row header takes no width, so only the height of the titles is subtracted: pane
    // point (50, 60), with the table at (2, 2) and titles 20 high, tests (48, 38).
    const bool onCell = m_table->indexAt(cellPoint).isValid();
    m_copyText->setEnabled(onCell);
    m_copyField->setEnabled(onCell);
    m_resetColumns->setEnabled(true);
}

void ProgressPane::contextMenuEvent(QContextMenuEvent *event)
{
    prepareMenu(event->pos());
    m_menu->popup(event->globalPos());
}

void ProgressPane::contextActionClicked()
{
    // A direct call has no sender; null matches none of the actions and nothing happens.
    QObject *action = sender();
    if (action == m_copyText)
        copySelectedRows();
    else if (action == m_copyField)
        copyCurrentField();
    else if (action == m_resetColumns)
        resetColumnOrder();
}

void ProgressPane::copySelectedRows()
{
    QModelIndexList cells =
        m_proxy->mapSelectionToSource(m_table->selectionModel()->selection()).indexes();
    // Model column order, whatever the columns' places on screen.
    std::sort(cells.begin(), cells.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QMap<int, QString> rows;
    for (const QModelIndex &cell : std::as_const(cells)) {
        QString &text = rows[cell.row()];
        text += cell.data(Qt::DisplayRole).toString();
        // The comma follows the last cell too: a status S and an empty progress end the row as
        // "S,,". Empty cells at the start of a row add none.
        if (!text.isEmpty())
            text += QLatin1Char(',');
    }
    auto *mime = new QMimeData;
    // The map gives the rows in ascending model order. With nothing selected the clipboard
    // receives an empty text. The clipboard takes ownership of the mime object.
    mime->setText(QStringList(rows.values()).join(QLatin1Char('\n')));
    QApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void ProgressPane::copyCurrentField()
{
    const QModelIndex current = m_table->currentIndex();
    if (!current.isValid())
        return;
    QApplication::clipboard()->setText(m_proxy->mapToSource(current).data(Qt::DisplayRole).toString(),
                                       QClipboard::Clipboard);
}

void ProgressPane::resetColumnOrder()
{
    QHeaderView *columns = m_table->horizontalHeader();
    for (int i = 0; i < columns->count(); ++i) {
        // After step i the columns 0 to i are in place, and later moves, all from further right,
        // do not disturb them: 3,0,1,2 becomes 0,3,1,2, then 0,1,3,2, then 0,1,2,3.
        const int visual = columns->visualIndex(i);
        if (visual != i)
            columns->moveSection(visual, i);
        m_table->resizeColumnToContents(i);
    }
}

} // namespace Omvika
