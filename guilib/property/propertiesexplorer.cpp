/*
 * Sets up a two-column property table from a tree view, its model, its delegate and a click filter
 * on the viewport. loadProperties() hands a tree to the model and makes the model's root the
 * view's root index, so the root's children become the top rows. The name column is fitted after a
 * load, on a resize and, by a zero timer, after rows are inserted or expanded. Flags keep the
 * pane's own resizing apart from the user's and stop a second fit from being queued.
 */
#include "guilib/property/propertiesexplorer.h"

#include "guilib/property/mouseclickfilter.h"
#include "guilib/property/propertiesexplorerdelegate.h"
#include "guilib/property/propertiesexplorermodel.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace GuiLib {

PropertiesExplorer::PropertiesExplorer(QWidget *parent)
    : QTreeView(parent)
{
    setMinimumSize(1, 1);
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Raised);
    header()->setSectionsMovable(false);
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked);
    m_Model = new PropertiesExplorerModel(this);
    setModel(m_Model);
    // The model needs the view before the first load, because refreshing a tree expands and
    // collapses rows through it.
    m_Model->setView(this);
    loadProperties(nullptr);
    m_Delegate = new PropertiesExplorerDelegate(this);
    setItemDelegate(m_Delegate);
    setTabKeyNavigation(true);
    viewport()->installEventFilter(new MouseClickFilter(this));
    // A resize counts as the user's only with a mouse button down, a visible header and no fit
    // running. From then on fitNameColumn() does nothing until setFitNames() is called again.
    connect(header(), &QHeaderView::sectionResized, this, [this](int section) {
        if (section == 0 && m_FitNames && !m_Fitting && header()->isVisible()
            && QApplication::mouseButtons() != Qt::NoButton)
            m_UserSizedNames = true;
    });
    // Rows shown later (the dependents of a value just chosen) get room
    // too, once they are laid out.
    const auto later = [this] {
        // The model reports inserted rows one at a time; the pending flag lets a burst of them
        // share one fit.
        if (m_FitNames && !m_FitPending) {
            m_FitPending = true;
            QTimer::singleShot(0, this, [this] {
                m_FitPending = false;
                fitNameColumn();
            });
        }
    };
    connect(m_Model, &QAbstractItemModel::rowsInserted, this, later);
    connect(this, &QTreeView::expanded, this, later);
}

QSize PropertiesExplorer::sizeHint() const
{
    QSize hint = QTreeView::sizeHint();
    if (!m_FitNames)
        return hint;
    // The names in full within the two thirds of the pane they may take,
    // and room for a value beside them.
    const int names = namesWidth();
    const int values = fontMetrics().averageCharWidth() * kValueChars;
    const int frame = 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // With names of 300 pixels and values of 168, the larger of 450 and 468 is taken; with names
    // of 400 it is 600 against 568. The frame and scroll bar come on top.
    hint.setWidth(std::max(hint.width(), std::max(names * 3 / 2, names + values) + frame));
    return hint;
}

void PropertiesExplorer::setFitNames(bool fit)
{
    m_FitNames = fit;
    m_UserSizedNames = false;
    fitNameColumn();
}

void PropertiesExplorer::fitNameColumn()
{
    if (!m_FitNames || m_UserSizedNames)
        return;
    const int widest = namesWidth();
    if (widest <= 0)
        return;
    // In a viewport 300 pixels wide the limit is 200, so a name of 260 is cut. In a very narrow
    // pane the header's minimum section size wins.
    const int limit = qMax(header()->minimumSectionSize(), viewport()->width() * 2 / 3);
    m_Fitting = true;
    header()->resizeSection(0, qMin(widest, limit));
    m_Fitting = false;
}

int PropertiesExplorer::namesWidth() const
{
    return qMax(sizeHintForColumn(0), header()->sectionSizeHint(0));
}

void PropertiesExplorer::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    fitNameColumn();
}

void PropertiesExplorer::loadProperties(IProperty *root)
{
    if (m_Blocked)
        return;
    setUpdatesEnabled(false);
    m_Model->loadProperties(root);
    // A model reset clears the view's root index, so it is set again after each load.
    setRootIndex(m_Model->indexOf(m_Model->root(), 0));
    fitNameColumn();
    setUpdatesEnabled(true);
}

bool PropertiesExplorer::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Copy, paste and select-all reach the pane and its editor as keys
        // rather than as the application's menu shortcuts.
        const auto *key = static_cast<QKeyEvent *>(event);
        // The modifiers must match exactly, so Ctrl+Shift+C is not claimed here.
        if (key->modifiers() == Qt::ControlModifier
            && (key->key() == Qt::Key_C || key->key() == Qt::Key_V || key->key() == Qt::Key_A)) {
            event->accept();
        }
    }
    return QTreeView::event(event);
}

void PropertiesExplorer::drawBranches(QPainter *painter, const QRect &rect,
                                      const QModelIndex &) const
{
    // The base version is not called, so no branch lines or arrows appear, only the row's bottom
    // line carried through the indentation.
    painter->save();
    painter->setPen(QPen(QApplication::palette().color(QPalette::Dark), 1, Qt::SolidLine));
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter->restore();
}

} // namespace GuiLib
