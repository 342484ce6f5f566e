#pragma once
#include <QGraphicsEllipseItem>
#include <QGraphicsItemGroup>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>

namespace Omvika {

// The primitive items the flow canvas is built of. None of them draws Qt's
// dashed selection outline: the canvas items show selection themselves. A
// child is always given its owning canvas item as parent and is destroyed
// with it. GUI thread only.

class FlowDesignerItemGroup : public QGraphicsItemGroup
{
public:
    explicit FlowDesignerItemGroup(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;

protected:
    // A right-click released where the last left press was, without
    // Control, is ignored: it never changes the selection.
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
};

class FlowDesignerPixmapItem : public QGraphicsPixmapItem
{
public:
    explicit FlowDesignerPixmapItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);
    FlowDesignerPixmapItem(const QPixmap &pixmap, QGraphicsItem *parent = nullptr,
                           QGraphicsScene *scene = nullptr);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;
};

class FlowDesignerLineItem : public QGraphicsLineItem
{
public:
    explicit FlowDesignerLineItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;
};

class FlowDesignerPolygonItem : public QGraphicsPolygonItem
{
public:
    explicit FlowDesignerPolygonItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);
    FlowDesignerPolygonItem(const QPolygonF &polygon, QGraphicsItem *parent = nullptr,
                            QGraphicsScene *scene = nullptr);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;
};

class FlowDesignerEllipseItem : public QGraphicsEllipseItem
{
public:
    explicit FlowDesignerEllipseItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;
};

class FlowDesignerPathItem : public QGraphicsPathItem
{
public:
    explicit FlowDesignerPathItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;
};

// A rectangle drawn with rounded corners (roundness 25 in both directions).
class FlowDesignerRoundRectItem : public QGraphicsRectItem
{
public:
    FlowDesignerRoundRectItem(double x, double y, double width, double height,
                              QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;
};

// A text that can be edited in place: it drives the name editing of its
// parent canvas item (press begins, Return and focus loss commit, Escape
// cancels).
class FlowDesignerTextItem : public QGraphicsTextItem
{
public:
    explicit FlowDesignerTextItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);
    FlowDesignerTextItem(const QString &text, QGraphicsItem *parent = nullptr,
                         QGraphicsScene *scene = nullptr);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;
    // Width in pixels of the plain text in the item's font.
    int actualItemWidth() const;
    // The same width with the font turned bold (weight 75).
    int maximumItemWidth() const;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

} // namespace Omvika
