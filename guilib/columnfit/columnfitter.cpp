/*
 * Widens header sections to the text on screen. Model signals, view events, scrolling and new
 * bounds end in one zero-interval timer, whose timeout runs fit(): it measures the rows between
 * the viewport's top and bottom and resizes the sections that need it. Resizes come back through
 * sectionResized(), where m_fitting separates the fitter's own from the rest. The sets of columns
 * filled on the way decide at the next fit whether a column may narrow, only grow or keep its
 * width.
 */
#include "guilib/columnfit/columnfitter.h"
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace GuiLib {

namespace {

// Rows looked at per fit: more than any screen shows.
constexpr int kMaxShownRows = 400;

} // namespace

ColumnFitter::ColumnFitter(QAbstractItemView *view, QHeaderView *header, int maxChars)
    : QObject(view)
    , m_view(view)
    , m_header(header)
    , m_maxChars(maxChars)
{
    // Single shot with no delay: a burst of signals, such as a hundred inserted rows, ends in one
    // fit once the event loop is reached again, not a hundred.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &ColumnFitter::fit);
    // Both objects are watched because a scroll area paints on its viewport, while being shown is
    // an event of the view itself.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionResized, this,
            [this](int logical, int, int) { sectionResized(logical); });
    connect(header, &QHeaderView::sectionCountChanged, this, &ColumnFitter::schedule);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &ColumnFitter::schedule);
    if (auto *tree = qobject_cast<QTreeView *>(view))
        connect(tree, &QTreeView::expanded, this, &ColumnFitter::schedule);
    watchModel();
    schedule();
}

ColumnFitter *ColumnFitter::of(const QAbstractItemView *view)
{
    return view ? view->findChild<ColumnFitter *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ColumnFitter::setMaxChars(int logical, int chars)
{
    // A raised bound widens the column at the next fit; a lowered one does not narrow a column
    // that was fitted already.
    m_columnMaxChars.insert(logical, chars);
    schedule();
}

void ColumnFitter::exclude(int logical)
{
    m_excluded.insert(logical);
}

void ColumnFitter::schedule()
{
    if (!m_timer->isActive())
        m_timer->start();
}

void ColumnFitter::watchModel()
{
    if (!m_view || m_view->model() == m_model)
        return;
    // The former model may live on, and would otherwise keep starting fits for a view that no
    // longer shows it.
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_model = m_view->model();
    if (!m_model)
        return;
    QAbstractItemModel *model = m_model;
    m_modelConnections = {
        connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::schedule),
        connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::schedule),
        connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::schedule),
        connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::schedule),
        connect(model, &QAbstractItemModel::headerDataChanged, this, &ColumnFitter::schedule),
    };
}

bool ColumnFitter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Resize:
        schedule();
        break;
    case QEvent::Paint:
        // A view given another model repaints: the fitter follows it.
        if (m_view && watched == m_view->viewport() && m_view->model() != m_model) {
            watchModel();
            schedule();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ColumnFitter::sectionResized(int logical)
{
    // resizeSection() emits its signal before it returns, so the flag still stands here for the
    // fitter's own resizes.
    if (m_fitting)
        return;
    // Set by the owner (a stored width, a width of its own): it only grows.
    m_sizedByOthers.insert(logical);
    // A width set while a button is down is the user's drag (or the user's
    // double click on the section's edge).
    if (QApplication::mouseButtons() != Qt::NoButton)
        m_userSized.insert(logical);
}

bool ColumnFitter::fitsItself(int logical) const
{
    const QHeaderView::ResizeMode mode = m_header->sectionResizeMode(logical);
    return mode == QHeaderView::Stretch || mode == QHeaderView::ResizeToContents
        || m_excluded.contains(logical);
}

int ColumnFitter::boundOf(int logical) const
{
    // With a bound of 20 characters and an average width of 7 pixels a cell counts for at most 140
    // pixels.
    const int chars = m_columnMaxChars.value(logical, m_maxChars);
    return chars * m_view->fontMetrics().averageCharWidth();
}

int ColumnFitter::widestShownCell(int logical) const
{
    const QAbstractItemModel *model = m_view->model();
    if (!model)
        return 0;
    auto *tree = qobject_cast<QTreeView *>(m_view.data());
    auto *table = qobject_cast<QTableView *>(m_view.data());
    const QModelIndex root = m_view->rootIndex();
    const int bottom = m_view->viewport()->height();
    QModelIndex row = m_view->indexAt(QPoint(0, 0));
    if (!row.isValid())
        row = m_view->indexAt(QPoint(0, 1));
    // With nothing found at the top edge the walk starts at the first row under the root, if there
    // is one.
    if (!row.isValid() && model->rowCount(root) > 0)
        row = model->index(0, 0, root);
    // Stays -1 for a table, so no column gets indentation. A tree without a set position draws its
    // branches in the first column as shown, whatever its logical number.
    int treeColumn = -1;
    if (tree)
        treeColumn = tree->treePosition() >= 0 ? tree->treePosition() : m_header->logicalIndex(0);
    const int spare = m_view->fontMetrics().averageCharWidth();
    const int bound = boundOf(logical);
    int widest = 0;
    for (int n = 0; row.isValid() && n < kMaxShownRows; ++n) {
        // Stops at the first row that begins below the viewport; the row the walk starts from is
        // measured in either case.
        if (m_view->visualRect(row.sibling(row.row(), 0)).top() >= bottom && n > 0)
            break;
        const bool spanned = tree && tree->isFirstColumnSpanned(row.row(), row.parent());
        const bool hidden = (table && table->isRowHidden(row.row()))
                            || (tree && tree->isRowHidden(row.row(), row.parent()));
        const QModelIndex cell = row.sibling(row.row(), logical);
        if (!spanned && !hidden && cell.isValid()) {
            // A character to spare: a text that just fits would be drawn
            // against the next column. The bound is on the cell, not on the
            // tree's indentation before it.
            int width = std::min(m_view->sizeHintForIndex(cell).width() + spare, bound);
            if (logical == treeColumn) {
                // The depth counts the ancestors below the view's root: with an indentation of 20
                // and decorated roots, a cell two levels down gets 20 * (2 + 1) = 60 pixels on top
                // of its bounded text.
                int depth = 0;
                for (QModelIndex up = cell.parent(); up.isValid() && up != root; up = up.parent())
                    ++depth;
                width += tree->indentation() * (depth + (tree->rootIsDecorated() ? 1 : 0));
            }
            widest = std::max(widest, width);
        }
        // A tree goes on into expanded children, a table to the next row; past the end the index
        // is invalid, which ends the loop.
        row = tree ? tree->indexBelow(row) : model->index(row.row() + 1, 0, row.parent());
    }
    return widest;
}

int ColumnFitter::wantedWidth(int logical) const
{
    if (!m_view || !m_header || m_header->isSectionHidden(logical))
        return 0;
    return std::max({m_header->minimumSectionSize(), m_header->sectionSizeHint(logical),
                     widestShownCell(logical)});
}

int ColumnFitter::wantedViewWidth() const
{
    if (!m_view || !m_header)
        return 0;
    int width = 0;
    for (int logical = 0; logical < m_header->count(); ++logical) {
        if (m_header->isSectionHidden(logical))
            continue;
        if (fitsItself(logical))
            width += std::max(m_header->sectionSize(logical), m_header->sectionSizeHint(logical));
        else if (m_userSized.contains(logical))
            width += m_header->sectionSize(logical);
        else
            width += wantedWidth(logical);
    }
    // The scroll bar's room is counted even while the bar is not shown, unless the policy rules it
    // out. A table's vertical header is not included.
    width += 2 * m_view->frameWidth();
    if (m_view->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        width += m_view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
    return width;
}

void ColumnFitter::fit()
{
    watchModel();
    if (!m_view || !m_header || !m_view->isVisible() || m_view->viewport()->height() <= 0)
        return;
    const int last = m_header->logicalIndex(m_header->count() - 1);
    bool resized = false;
    m_fitting = true;
    for (int logical = 0; logical < m_header->count(); ++logical) {
        if (m_header->isSectionHidden(logical) || fitsItself(logical) || m_userSized.contains(logical)
            || (logical == last && m_header->stretchLastSection()))
            continue;
        const int cells = widestShownCell(logical);
        const int wanted = std::max({m_header->minimumSectionSize(), m_header->sectionSizeHint(logical), cells});
        // The first fit of a column nobody else has sized sets it to what it
        // needs (its title, when no rows are shown yet), narrower than the
        // header's default where that is enough; later fits only grow it.
        const bool first = !m_fitted.contains(logical) && !m_sizedByOthers.contains(logical);
        // With a section at 100 and a need of 60, a first fit sets 60 and a later one leaves 100;
        // a need of 130 widens it in both cases.
        if (wanted != m_header->sectionSize(logical) && (wanted > m_header->sectionSize(logical) || first)) {
            m_header->resizeSection(logical, wanted);
            resized = true;
        }
        m_fitted.insert(logical);
    }
    m_fitting = false;
    // The view lays out now rather than later: rows that come next find
    // their scroll range set at once, as without a fit.
    if (resized)
        m_view->doItemsLayout();
}

} // namespace GuiLib
