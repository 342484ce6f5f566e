/*
 * Graphics items that hand Qt's own painting a style option with the selected state cleared, so
 * the base classes leave out their selection outline. Each constructor passes through
 * addToScene(), which adds parentless items to the given scene and leaves children to follow their
 * parent. The text item also turns presses, keys and focus loss into beginNameEditing() and
 * endNameEditing() calls on its parent canvas item. It keeps no editing state of its own, so the
 * order of those calls matters.
 */
#include "designer/canvas/flowdesigneritems.h"
#include "designer/canvas/flowabstractitem.h"
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace Omvika {

namespace {

// The option without its selected state; focus and the rest pass through.
QStyleOptionGraphicsItem unselected(const QStyleOptionGraphicsItem *option)
{
    // The option belongs to the caller and is const, so the state is changed in a copy, which has
    // to live until the base paint() returns.
    QStyleOptionGraphicsItem copy(*option);
    copy.state &= ~QStyle::State_Selected;
    return copy;
}

void addToScene(QGraphicsItem *item, QGraphicsItem *parent, QGraphicsScene *scene)
{
    // A child belongs to its parent's scene without being added. Adding it by itself could detach
    // it from a parent that is not in that scene. With neither parent nor scene, the item stays
    // outside any scene until the caller places it.
    if (scene && !parent)
        scene->addItem(item);
}

FlowAbstractItem *canvasParent(const QGraphicsItem *item)
{
    // Looks at the direct parent alone. The result is null without a parent or when the parent is
    // of another type, so callers must check it.
    return dynamic_cast<FlowAbstractItem *>(item->parentItem());
}

} // namespace

FlowDesignerItemGroup::FlowDesignerItemGroup(QGraphicsItem *parent, QGraphicsScene *scene)
    : QGraphicsItemGroup(parent)
{
    addToScene(this, parent, scene);
}

void FlowDesignerItemGroup::paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
                                  QWidget *widget)
{
    const QStyleOptionGraphicsItem copy = unselected(option);
    // Qt's group paints nothing but the selection outline, so with the state cleared the group
    // itself stays invisible and its children show as usual.
    QGraphicsItemGroup::paint(painter, &copy, widget);
}

void FlowDesignerItemGroup::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    // Qt treats a release at the point of the last left press as a click, whichever button it was,
    // and would leave this item alone selected. Skipping the base class keeps a selection of
    // several items intact. With Control held the event goes through to Qt's own handling.
    if ((flags() & ItemIsSelectable) && event->button() == Qt::RightButton
        && event->scenePos() == event->buttonDownScenePos(Qt::LeftButton)
        && !(event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    QGraphicsItemGroup::mouseReleaseEvent(event);
}

FlowDesignerPixmapItem::FlowDesignerPixmapItem(QGraphicsItem *parent, QGraphicsScene *scene)
    : QGraphicsPixmapItem(parent)
{
    // When a parent is given, `scene` has no effect: the pixmap appears wherever the parent is.
    addToScene(this, parent, scene);
}

FlowDesignerPixmapItem::FlowDesignerPixmapItem(const QPixmap &pixmap, QGraphicsItem *parent,
                                               QGraphicsScene *scene)
    : QGraphicsPixmapItem(pixmap, parent)
{
    addToScene(this, parent, scene);
}

void FlowDesignerPixmapItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
                                   QWidget *widget)
{
    const QStyleOptionGraphicsItem copy = unselected(option);
    QGraphicsPixmapItem::paint(painter, &copy, widget);
}

FlowDesignerLineItem::FlowDesignerLineItem(QGraphicsItem *parent, QGraphicsScene *scene)
    : QGraphicsLineItem(parent)
{
    addToScene(this, parent, scene);
}

void FlowDesignerLineItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
                                 QWidget *widget)
{
    const QStyleOptionGraphicsItem copy = unselected(option);
    // Qt takes the pen and the line from the item and not from the option, so clearing the state
    // changes nothing but the outline.
    QGraphicsLineItem::paint(painter, &copy, widget);
}

FlowDesignerPolygonItem::FlowDesignerPolygonItem(QGraphicsItem *parent, QGraphicsScene *scene)
    : QGraphicsPolygonItem(parent)
{
    addToScene(this, parent, scene);
}

FlowDesignerPolygonItem::FlowDesignerPolygonItem(const QPolygonF &polygon, QGraphicsItem *parent,
                                                 QGraphicsScene *scene)
    : QGraphicsPolygonItem(polygon, parent)
{
    addToScene(this, parent, scene);
}

void FlowDesignerPolygonItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
                                    QWidget *widget)
{
    const QStyleOptionGraphicsItem copy = unselected(option);
    QGraphicsPolygonItem::paint(painter, &copy, widget);
}

FlowDesignerEllipseItem::FlowDesignerEllipseItem(QGraphicsItem *parent, QGraphicsScene *scene)
    : QGraphicsEllipseItem(parent)
{
    addToScene(this, parent, scene);
}

void FlowDesignerEllipseItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
                                    QWidget *widget)
{
    const QStyleOptionGraphicsItem copy = unselected(option);
    QGraphicsEllipseItem::paint(painter, &copy, widget);
}

FlowDesignerPathItem::FlowDesignerPathItem(QGraphicsItem *parent, QGraphicsScene *scene)
    : QGraphicsPathItem(parent)
{
    addToScene(this, parent, scene);
}

void FlowDesignerPathItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
                                 QWidget *widget)
{
    const QStyleOptionGraphicsItem copy = unselected(option);
    QGraphicsPathItem::paint(painter, &copy, widget);
}

FlowDesignerRoundRectItem::FlowDesignerRoundRectItem(double x, double y, double width,
                                                     double height, QGraphicsItem *parent,
                                                     QGraphicsScene *scene)
    : QGraphicsRectItem(x, y, width, height, parent)
{
    // The rectangle is in item coordinates and the item's position stays at (0, 0), so moving the
    // item later shifts it by that much.
    addToScene(this, parent, scene);
}

void FlowDesignerRoundRectItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *,
                                      QWidget *)
{
    // The base paint() is not called, so no selection outline can appear here. The pen, brush and
    // render hint are restored afterwards for whatever is painted next.
    painter->save();
    painter->setPen(pen());
    painter->setBrush(brush());
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Qt's old drawRoundRect(rect, 25, 25): radii of 25 % of half the sides.
    const QRectF r = rect();
    // The radii follow each side separately: 80 x 40 gives 10 across and 5 down, so the corners
    // are round just for a square.
    painter->drawRoundedRect(r, r.width() * 0.125, r.height() * 0.125);
    painter->restore();
}

FlowDesignerTextItem::FlowDesignerTextItem(QGraphicsItem *parent, QGraphicsScene *scene)
    : QGraphicsTextItem(parent)
{
    addToScene(this, parent, scene);
}

FlowDesignerTextItem::FlowDesignerTextItem(const QString &text, QGraphicsItem *parent,
                                           QGraphicsScene *scene)
    : QGraphicsTextItem(text, parent)
{
    addToScene(this, parent, scene);
}

void FlowDesignerTextItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
                                 QWidget *widget)
{
    // The focus state stays in the copy, so Qt still paints the text as focused while it is being
    // edited.
    const QStyleOptionGraphicsItem copy = unselected(option);
    QGraphicsTextItem::paint(painter, &copy, widget);
}

int FlowDesignerTextItem::actualItemWidth() const
{
    // Measured from the font and not from the text document, so the document's margin is not
    // included; an empty text gives 0.
    return QFontMetrics(font()).horizontalAdvance(toPlainText());
}

int FlowDesignerTextItem::maximumItemWidth() const
{
    // The weight is set on a copy of the font, so measuring leaves the item's look and layout
    // alone.
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    return QFontMetrics(bold).horizontalAdvance(toPlainText());
}

void FlowDesignerTextItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // Qt handles the press first, with the text as it stood before; the owner starts the editing
    // after that.
    QGraphicsTextItem::mousePressEvent(event);
    if (FlowAbstractItem *owner = canvasParent(this))
        owner->beginNameEditing();
}

void FlowDesignerTextItem::keyPressEvent(QKeyEvent *event)
{
    FlowAbstractItem *owner = canvasParent(this);
    // Without a canvas item as parent there is no name to edit, so the key is dropped before it
    // reaches the text.
    if (!owner)
        return;
    if (event->key() == Qt::Key_Return) {
        // Returning early keeps the line break out of the name. The edit is committed before the
        // focus moves, because losing the focus calls endNameEditing(true) again through
        // focusOutEvent().
        owner->endNameEditing(true);
        if (scene())
            scene()->setFocusItem(owner, Qt::OtherFocusReason);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // The cancel has to come before the focus change: focusOutEvent() asks for a commit, and
        // that request must find the editing already ended.
        owner->endNameEditing(false);
        if (scene())
            scene()->setFocusItem(owner, Qt::OtherFocusReason);
        return;
    }
    QGraphicsTextItem::keyPressEvent(event);
}

void FlowDesignerTextItem::focusOutEvent(QFocusEvent *event)
{
    QGraphicsTextItem::focusOutEvent(event);
    // Clicking elsewhere commits the name this way. It also runs when keyPressEvent() moves the
    // focus, so the owner can get a second call for the same edit.
    if (FlowAbstractItem *owner = canvasParent(this))
        owner->endNameEditing(true);
}

} // namespace Omvika
