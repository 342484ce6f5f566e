#pragma once
#include <QItemDelegate>

namespace Omvika {

// The elements pane's painter: element rows the default way, group rows as
// a raised bar with an open or closed triangle before the centred name.
// Made by the pane with the pane as its parent; holds no data.
class ElementsDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit ElementsDelegate(QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace Omvika
