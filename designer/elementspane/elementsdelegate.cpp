/*
 * Draws top-level rows as raised bars with a fold triangle and leaves child rows to QItemDelegate,
 * which also paints the caption of a bar on top of it.
 */
#include "designer/elementspane/elementsdelegate.h"
#include <QPainter>
#include <QPalette>
#include <QPolygon>
#include <QTreeView>

namespace Omvika {

ElementsDelegate::ElementsDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

void ElementsDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    if (index.parent().isValid()) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    const QRect r = option.rect;
    const int l = r.left();
    const int t = r.top();
    const int right = r.right();
    const int b = r.bottom();
    const QPalette palette;
    // The open state is known only to the view, so the delegate's parent must be the QTreeView;
    // with any other parent the triangle is drawn folded.
    const auto *view = qobject_cast<const QTreeView *>(parent());
    const bool expanded = view && view->isExpanded(index);

    painter->save();
    painter->setPen(palette.color(QPalette::Window));
    painter->setBrush(palette.color(QPalette::Window));
    painter->drawRect(r.adjusted(0, 0, -1, -1));
    QPolygon triangle;
    if (expanded) {
        // Centres the triangle: for a row from t = 0 to b = 19, y is 8 and the tip lies at 12.
        // Folded, y is 6 and the shape reaches down to 14.
        const int y = t + (b - t - 3) / 2;
        triangle << QPoint(l + 3, y) << QPoint(l + 7, y + 4) << QPoint(l + 11, y);
    } else {
        const int y = t + (b - t - 7) / 2;
        triangle << QPoint(l + 3, y) << QPoint(l + 7, y + 4) << QPoint(l + 3, y + 8);
    }
    painter->setPen(palette.color(QPalette::Dark));
    painter->setBrush(palette.color(QPalette::Dark));
    painter->drawPolygon(triangle, Qt::OddEvenFill);
    painter->drawLine(l, b, right, b);
    painter->drawLine(right, b, right, t);
    painter->setPen(palette.color(QPalette::Light));
    painter->drawLine(l, b, l, t);
    painter->drawLine(right, t, l, t);
    painter->restore();

    QStyleOptionViewItem text(option);
    // Indents the caption by the row height, 20 pixels in that example, which clears the triangle
    // ending at l + 11.
    text.rect = QRect(QPoint(l + (b - t + 1), t + 1), QPoint(right, b - 1));
    QItemDelegate::paint(painter, text, index);
}

QSize ElementsDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int extra = index.parent().isValid() ? 1 : 2;
    return QItemDelegate::sizeHint(option, index) + QSize(extra, extra);
}

} // namespace Omvika
