/*
 * Connects a row's property with its editor and draws the cells and grid. The view asks
 * createEditor() for the widget and setEditorData() to fill it; later the editor's signal to
 * sync(), or its loss of focus, emits commitData(), which brings the view to setModelData() and so
 * to the property. eventFilter() sees the editor's keys and focus changes first. For painting,
 * paint() prepares the background and a changed copy of the style option, and the base class then
 * calls drawDisplay() for the text, where the grid lines are added.
 */
#include "guilib/property/propertiesexplorerdelegate.h"

#include "guilib/property/genericproperty.h"
#include "guilib/property/propertiesexplorermodel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace GuiLib {

namespace {

QColor darkColour()
{
    return QApplication::palette().color(QPalette::Dark);
}

} // namespace

QWidget *PropertiesExplorerDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                                  const QModelIndex &index) const
{
    IProperty *property = PropertiesExplorerModel::propertyOf(index);
    // A null result tells the view to open no editor.
    if (!property || property->isLocked() || (parent && !parent->isEnabled()))
        return nullptr;
    QWidget *editor = property->createEditor(parent, this, SLOT(sync()));
    if (editor) {
        property->connectInvokeLastEditor(editor, this, SIGNAL(invokeLastEditor()));
        // The method is const, but a filter must be a non-const object, hence the cast. Qt keeps
        // one entry per filter object, so the view installing the delegate too does not make the
        // filter run twice.
        editor->installEventFilter(const_cast<PropertiesExplorerDelegate *>(this));
    }
    return editor;
}

void PropertiesExplorerDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (IProperty *property = PropertiesExplorerModel::propertyOf(index))
        property->updateEditorContents(editor);
}

void PropertiesExplorerDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                              const QModelIndex &index) const
{
    IProperty *property = PropertiesExplorerModel::propertyOf(index);
    if (!property)
        return;
    // The property takes the editor's content first, so value() below is already the new one. The
    // user role then makes the model refresh the row only; the edit role would set the value a
    // second time.
    property->updateValue(editor);
    model->setData(index, property->value(), Qt::UserRole);
}

void PropertiesExplorerDelegate::sync()
{
    // Depends on sender(), so it commits only when run as a slot by an editor's signal; with no
    // sender it does nothing.
    if (auto *editor = qobject_cast<QWidget *>(sender()))
        emit commitData(editor);
}

void PropertiesExplorerDelegate::updateEditorGeometry(QWidget *editor,
                                                      const QStyleOptionViewItem &option,
                                                      const QModelIndex &index) const
{
    QItemDelegate::updateEditorGeometry(editor, option, index);
    // Gives up one pixel on the right and at the bottom, where drawDisplay() puts the grid lines.
    editor->setGeometry(editor->geometry().adjusted(0, 0, -1, -1));
}

QSize PropertiesExplorerDelegate::sizeHint(const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    return QItemDelegate::sizeHint(option, index) + QSize(4, 4);
}

bool PropertiesExplorerDelegate::eventFilter(QObject *watched, QEvent *event)
{
    auto *editor = qobject_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool control = key->modifiers() & Qt::ControlModifier;
        // Ctrl+Up and Ctrl+Down take this branch as well, so they do not move between rows.
        if (control || (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)) {
            // Return commits through the editor itself and leaves it open.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                return true;
            return QItemDelegate::eventFilter(watched, event);
        }
        // Up and Down go on to the view, which moves to the neighbouring
        // property.
        key->ignore();
        // Returning true keeps the arrow from the editor, while the ignored state lets Qt pass the
        // event to the parent widget. Both are needed for the view to get it.
        return true;
    }
    case QEvent::FocusOut: {
        if (!editor)
            return false;
        QWidget *focus = QApplication::focusWidget();
        // Focus that went to a child of the editor has not left it, so nothing is committed yet.
        if (focus && (focus == editor || editor->isAncestorOf(focus)))
            return false;
        // Commits without closing: the base filter, which is not called here, would also emit
        // closeEditor(). Returning false lets the editor handle the event itself.
        emit commitData(editor);
        return false;
    }
    default:
        return QItemDelegate::eventFilter(watched, event);
    }
}

void PropertiesExplorerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    IProperty *property = PropertiesExplorerModel::propertyOf(index);
    QStyleOptionViewItem cell(option);
    if (index.column() == 0 && property) {
        painter->save();
        const QColor colour = property->isValid() ? [] {
            QColor dark = darkColour();
            dark.setAlpha(128);
            return dark;
        }()
                                                  : QColor(255, 151, 151);
        painter->setBrush(colour);
        painter->setPen(colour);
        // Starts at x 0 instead of the cell's left edge, so the colour fills the indentation of
        // nested rows too.
        painter->drawRect(QRect(QPoint(0, option.rect.top()),
                                QPoint(option.rect.right() - 1, option.rect.bottom() - 2)));
        painter->restore();
    }
    if (index.column() == 1) {
        // The value cell keeps its normal colours while its row is selected; the change is made on
        // the copy, as the option itself is const.
        cell.state &= ~QStyle::State_Selected;
        if (auto *generic = qobject_cast<GenericProperty *>(property))
            cell.textElideMode = generic->valueElideMode();
    }
    cell.state &= ~QStyle::State_HasFocus;
    // Dependents, at any depth below the first level, in italics.
    if (index.column() == 0 && index.parent().parent().isValid())
        cell.font.setItalic(true);
    QItemDelegate::paint(painter, cell, index);
}

void PropertiesExplorerDelegate::drawDisplay(QPainter *painter, const QStyleOptionViewItem &option,
                                             const QRect &rect, const QString &text) const
{
    // The text comes first so that the grid lines lie over it. The bottom line starts at x 0 and
    // so runs under the indentation as well.
    QItemDelegate::drawDisplay(painter, option, rect, text);
    painter->save();
    painter->setPen(QPen(darkColour(), 1, Qt::SolidLine));
    const QRect cell = option.rect;
    painter->drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
    painter->drawLine(0, cell.bottom(), cell.right(), cell.bottom());
    painter->restore();
}

void PropertiesExplorerDelegate::drawDecoration(QPainter *painter,
                                                const QStyleOptionViewItem &option,
                                                const QRect &rect, const QPixmap &pixmap) const
{
    QItemDelegate::drawDecoration(painter, option, rect, pixmap);
}

} // namespace GuiLib
