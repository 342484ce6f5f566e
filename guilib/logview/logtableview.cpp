/*
 * Drives the log table: one context menu reused for several places, clipboard commands, column
 * reset and a switch between fixed and wrapped rows. The commands are QActions made in the
 * constructor; prepareMenu collects them in a menu and enables those that fit the place clicked.
 * Filter commands are passed on to the LogHeaderView, if that is the installed header. In wrap
 * mode the row header asks sizeHintForRow for heights, which VerticalHeader then adjusts.
 */
#include "guilib/logview/logtableview.h"
#include "guilib/logview/basicmessagepane.h"
#include "guilib/logview/logheaderview.h"
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>

namespace GuiLib {

namespace {

const char *const kContext = "GuiLib::LogTableView";

} // namespace

ExportLogsAction::ExportLogsAction(const QIcon &icon, const QString &text, QObject *parent)
    : QAction(icon, text, parent)
{
}

// ---------------------------------------------------------------------------

VerticalHeader::VerticalHeader(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent)
{
}

int VerticalHeader::rowHeightFor(int contentsHeight) const
{
    // Contents a little taller than one line do not stretch the row: with a default of 16, a
    // height of 31 gives 16 and a height of 32 gives 32.
    return contentsHeight >= 2 * defaultSectionSize() ? contentsHeight : defaultSectionSize();
}

QSize VerticalHeader::sectionSizeFromContents(int logicalIndex) const
{
    // Height 0 leaves the row height to the view's sizeHintForRow when the header resizes to
    // contents.
    return QSize(QHeaderView::sectionSizeFromContents(logicalIndex).width(), 0);
}

// ---------------------------------------------------------------------------

LineEditDelegate::LineEditDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

QWidget *LineEditDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setReadOnly(true);
    // QItemDelegate's event filter closes the editor on Enter, Escape or loss of focus. The cast
    // is needed because createEditor is const.
    editor->installEventFilter(const_cast<LineEditDelegate *>(this));
    return editor;
}

void LineEditDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setText(index.data(Qt::DisplayRole).toString());
}

// The view still calls this when an editor commits, for example on Enter; the empty body keeps the
// base class from writing to the model.
void LineEditDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
}

void LineEditDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                            const QModelIndex &) const
{
    editor->setGeometry(option.rect);
}

// ---------------------------------------------------------------------------

LogTableView::LogTableView(QWidget *parent)
    : QTableView(parent)
{
    // The texts must stand in the order of OwnAction, since the loop below pairs them by index.
    static const char *const kTexts[OwnActionCount] = {
        QT_TRANSLATE_NOOP("GuiLib::LogTableView", "Copy text"),
        QT_TRANSLATE_NOOP("GuiLib::LogTableView", "Copy this field"),
        QT_TRANSLATE_NOOP("GuiLib::LogTableView", "Reset all filters"),
        QT_TRANSLATE_NOOP("GuiLib::LogTableView", "Clear filter history"),
        QT_TRANSLATE_NOOP("GuiLib::LogTableView", "Reset column ordering"),
    };
    for (int i = 0; i < OwnActionCount; ++i)
        m_actions[i] = new QAction(QCoreApplication::translate(kContext, kTexts[i]), this);
    connect(m_actions[CopyTextAction], &QAction::triggered, this, &LogTableView::copyText);
    connect(m_actions[CopyThisFieldAction], &QAction::triggered, this,
            &LogTableView::copyThisField);
    connect(m_actions[ResetAllFiltersAction], &QAction::triggered, this,
            &LogTableView::resetAllFilters);
    connect(m_actions[ClearFilterHistoryAction], &QAction::triggered, this,
            &LogTableView::clearFilterHistory);
    connect(m_actions[ResetColumnOrderingAction], &QAction::triggered, this,
            &LogTableView::resetColOrder);
    m_wrapText = new QAction(QCoreApplication::translate(kContext, "Wrap text"), this);
    m_wrapText->setCheckable(true);
    // QAction also emits changed for a new text or enabled state, so the slot reads isChecked
    // instead of assuming a toggle. Connecting after setCheckable keeps that call from running the
    // slot during construction.
    connect(m_wrapText, &QAction::changed, this, &LogTableView::wrapAroundChange);
}

// Builds the menu once, then sets the enabled states anew on each call. The owner's actions are
// added only during that first build, so they must be assigned before it. They and the wrap action
// stay usable in each configuration; PaneMenu offers nothing else.
QMenu *LogTableView::prepareMenu(PopupMenuConfig config)
{
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->addAction(m_actions[CopyTextAction]);
        m_menu->addAction(m_actions[CopyThisFieldAction]);
        m_menu->addSeparator();
        m_menu->addAction(m_actions[ResetAllFiltersAction]);
        m_menu->addAction(m_actions[ClearFilterHistoryAction]);
        m_menu->addSeparator();
        m_menu->addAction(m_actions[ResetColumnOrderingAction]);
        m_menu->addSeparator();
        if (m_externalAction1)
            m_menu->addAction(m_externalAction1);
        if (m_externalAction2)
            m_menu->addAction(m_externalAction2);
        m_menu->addSeparator();
        m_menu->addAction(m_wrapText);
    }
    // Start from all disabled, as the previous call may have enabled the actions of another
    // configuration.
    for (QAction *action : m_actions)
        action->setEnabled(false);
    for (QAction *external : {m_externalAction1, m_externalAction2}) {
        if (external)
            external->setEnabled(true);
    }
    switch (config) {
    case CellMenu:
        m_actions[CopyTextAction]->setEnabled(true);
        m_actions[CopyThisFieldAction]->setEnabled(true);
        break;
    case FilterMenu:
        m_actions[ResetAllFiltersAction]->setEnabled(true);
        m_actions[ClearFilterHistoryAction]->setEnabled(true);
        break;
    case HeaderMenu:
        m_actions[ResetColumnOrderingAction]->setEnabled(true);
        break;
    case PaneMenu:
        break;
    }
    return m_menu;
}

void LogTableView::showMenu(QContextMenuEvent *event, PopupMenuConfig config)
{
    prepareMenu(config)->exec(event->globalPos());
}

void LogTableView::copyText()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    QStringList texts;
    // Goes by logical column, so the text keeps the model's order even after the user has moved
    // columns.
    for (int column = 0; column < model()->columnCount(); ++column)
        texts.append(current.siblingAtColumn(column).data(Qt::DisplayRole).toString());
    QApplication::clipboard()->setText(texts.join(QLatin1Char(',')));
}

void LogTableView::copyThisField()
{
    QApplication::clipboard()->setText(currentIndex().data(Qt::DisplayRole).toString());
}

void LogTableView::resetAllFilters()
{
    if (auto *header = qobject_cast<LogHeaderView *>(horizontalHeader()))
        header->resetAllFilters();
}

void LogTableView::clearFilterHistory()
{
    if (auto *header = qobject_cast<LogHeaderView *>(horizontalHeader()))
        header->clearFilterHistory();
}

void LogTableView::resetColOrder()
{
    QHeaderView *header = horizontalHeader();
    // Columns are settled from left to right, and a later move comes from further right, so it
    // leaves the settled ones in place. From the order 2,0,1 the first move gives 0,2,1 and the
    // second 0,1,2.
    for (int column = 0; column < header->count(); ++column) {
        const int visual = header->visualIndex(column);
        if (visual != column)
            header->moveSection(visual, column);
        header->resizeSection(column, header->defaultSectionSize());
    }
    // Comes after the resizing, so that the last column fills the remaining width again.
    header->setStretchLastSection(true);
}

void LogTableView::wrapAroundChange()
{
    QHeaderView *rows = verticalHeader();
    if (m_wrapText->isChecked()) {
        rows->setSectionResizeMode(QHeaderView::ResizeToContents);
    } else {
        // Fixed mode alone would keep the heights that wrapping produced, so each row is set back
        // by hand.
        rows->setSectionResizeMode(QHeaderView::Fixed);
        for (int row = 0; row < rows->count(); ++row)
            rows->resizeSection(row, kDefaultRowHeight);
    }
    setWordWrap(m_wrapText->isChecked());
    viewport()->update();
}

void LogTableView::keyPressEvent(QKeyEvent *event)
{
    // The modifiers must be exactly Ctrl; Ctrl+Shift+C does not match. The base class still gets
    // the event for its own key handling.
    if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier)
        copyThisField();
    QTableView::keyPressEvent(event);
}

int LogTableView::sizeHintForRow(int row) const
{
    const int contents = QTableView::sizeHintForRow(row);
    // With another kind of row header the base class's height is used unchanged.
    if (auto *rows = qobject_cast<VerticalHeader *>(verticalHeader()))
        return rows->rowHeightFor(contents);
    return contents;
}

void LogTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // Only a direct parent is told; a widget placed between pane and table would cut this link.
    if (auto *pane = qobject_cast<BasicMessagePane *>(parentWidget()))
        pane->focusIn();
}

void LogTableView::contextMenuEvent(QContextMenuEvent *event)
{
    showMenu(event, CellMenu);
}

} // namespace GuiLib
