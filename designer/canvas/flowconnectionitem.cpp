/*
 * Draws a connection between two elements as a group of child items: two legs, a rounded corner,
 * an arrow, a label, a bend pin and a warning icon. The flow object's fields and the outlines of
 * both ends go through routingInputs() into ConnectionRouting, and syncToElements() places the
 * children from the geometry that comes back. Colours, hold dashes and the label are refreshed
 * separately through the flags of updateItemFeatures(). Dragging the pin writes "CorneringFactor"
 * and lays the connection out again. The traffic-light variant adds three lights and an icon, and
 * rebuilds its property tree to fit the traffic type.
 */
#include "designer/canvas/flowconnectionitem.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "designer/canvas/canvasresources.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/flowcheck/flowvalidator.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include <QCoreApplication>
#include <QGraphicsSceneMouseEvent>
#include <QPen>
#include <QTimer>

namespace Omvika {

namespace {

const QColor kGrey(160, 160, 160);
const QColor kArrowFill(236, 236, 236);
const QColor kFocus(126, 0, 255);
const QColor kFocusInactive(143, 110, 180);
const QColor kInvalid(200, 0, 0);
const QColor kInvalidFill(220, 120, 120);
const QColor kInvalidSelected(200, 0, 100);
const QColor kInvalidSelectedFill(220, 120, 220);

QPen outlinePen(const QColor &color)
{
    // The pen is solid, so setting it on a leg wipes out the dashes of a held connection until
    // updateStyle() runs again.
    return QPen(QBrush(color), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QString field(const DVCore::FlowObject *object, const char *name)
{
    return object->getField(QString::fromLatin1(name)).getValue();
}

// The outer band of a leg, 6 px to each side.
void bandCorners(const QLineF &line, QPointF corners[4])
{
    // For a leg from (0,0) to (100,0) the offset is (0,-6), and the corners are (0,-6), (100,-6),
    // (100,6) and (0,6). A leg of no length keeps a zero offset, which avoids dividing by zero and
    // puts all four corners on one point.
    const double len = line.length();
    QPointF n;
    if (len > 0.0) {
        const QPointF d = (line.p2() - line.p1()) / len;
        n = QPointF(d.y(), -d.x()) * 6.0;
    }
    corners[0] = line.p1() + n;
    corners[1] = line.p2() + n;
    corners[2] = line.p2() - n;
    corners[3] = line.p1() - n;
}

} // namespace

// ---- bend pin

FlowConnectionAnglePinItem::FlowConnectionAnglePinItem(FlowConnectionItem *connection)
    : FlowDesignerEllipseItem(connection)
    , m_pConnectionItem(connection)
{
    setAcceptHoverEvents(true);
    // The base class ignores a left press on an item that is neither movable nor selectable, and
    // the drag would then never reach mouseMoveEvent().
    setFlags(ItemIsMovable);
    // The pin is drawn fully transparent until the pointer enters it, but it still takes mouse
    // events.
    setPen(QPen(QColor(0, 0, 0, 0)));
    setBrush(QColor(0, 0, 0, 0));
    setRect(-4, -4, 8, 8);
    // Hiding the pin runs itemChange() and through it activeChanged(), which asks the connection
    // for its arrow. The connection must therefore have created the arrow before the pin.
    setVisible(false);
}

QPainterPath FlowConnectionAnglePinItem::shape() const
{
    QPainterPath path;
    // The area that reacts to the mouse is 14 px across, 3 px more on each side than the 8 px
    // circle.
    path.addEllipse(rect().adjusted(-3, -3, 3, 3));
    return path;
}

void FlowConnectionAnglePinItem::activeChanged(const bool &active)
{
    m_active = active;
    if (active) {
        setPen(QPen(QColor(35, 35, 125, 224)));
        setBrush(QColor(210, 220, 255, 224));
        // With a small factor the arrow gives way to the highlighted pin. syncToElements() makes
        // the same test, and both have to agree.
        if (m_pConnectionItem->hasSmallCorneringFactor())
            m_pConnectionItem->arrowItem()->setVisible(false);
    } else {
        setPen(QPen(QColor(0, 0, 0, 0)));
        setBrush(QColor(0, 0, 0, 0));
        // The arrow returns only if the current geometry has one, since the drag may have changed
        // the route.
        if (!m_pConnectionItem->arrowItem()->isVisible())
            m_pConnectionItem->arrowItem()->setVisible(
                m_pConnectionItem->getConnectionGeometry().arrowVisible);
    }
    update();
}

void FlowConnectionAnglePinItem::hoverEnterEvent(QGraphicsSceneHoverEvent *event)
{
    activeChanged(true);
    FlowDesignerEllipseItem::hoverEnterEvent(event);
}

void FlowConnectionAnglePinItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    activeChanged(false);
    FlowDesignerEllipseItem::hoverLeaveEvent(event);
}

void FlowConnectionAnglePinItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // The factor at the start of the drag is kept so that the release can tell a real change from
    // a plain click. Text that is not a whole number reads as 0.
    m_startFactor = m_pConnectionItem->flowObject()
                        ->getField(QStringLiteral("CorneringFactor"), true)
                        .getValue()
                        .toInt();
    FlowDesignerEllipseItem::mousePressEvent(event);
}

void FlowConnectionAnglePinItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    // This is an exact comparison, so the drag pauses while a second button is held down. The base
    // handler is not called either, because the pin's position comes from the geometry and not
    // from the pointer.
    if (event->buttons() != Qt::LeftButton)
        return;
    // Both points are taken in the connection's coordinates, whose origin is the source element.
    // With the source at (100,100) and the target at (300,200), the target point is (200,100).
    const QPointF target =
        m_pConnectionItem->mapFromScene(m_pConnectionItem->destItem()->scenePos());
    const QPointF pointer = m_pConnectionItem->mapFromScene(event->scenePos());
    const int factor = ConnectionRouting::anglePinFactor(target, pointer);
    DVCore::FlowObjectField cornering =
        m_pConnectionItem->flowObject()->getField(QStringLiteral("CorneringFactor"), true);
    if (cornering.isNull())
        cornering = m_pConnectionItem->flowObject()->createField(QStringLiteral("CorneringFactor"));
    // During the drag the value goes straight into the flow object. The property is set once, on
    // release, so a single drag does not produce a stream of property changes.
    cornering.setValue(QString::number(factor));
    // The full layout is required here even when both ends are selected, because the bend itself
    // has changed.
    m_pConnectionItem->syncToElements(false);
}

void FlowConnectionAnglePinItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    const int factor = m_pConnectionItem->flowObject()
                           ->getField(QStringLiteral("CorneringFactor"), true)
                           .getValue()
                           .toInt();
    if (factor != m_startFactor) {
        if (GuiLib::IProperty *property = GuiLib::IProperty::findProperty(
                m_pConnectionItem->properties(), QStringLiteral("CorneringFactor")))
            property->setValue(factor, false, false);
        // When the button is released away from the pin, the highlight is removed at once.
        if (!shape().contains(mapFromScene(event->scenePos())))
            activeChanged(false);
    }
    FlowDesignerEllipseItem::mouseReleaseEvent(event);
}

QVariant FlowConnectionAnglePinItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // Showing and hiding both reset the highlight, so the pin never reappears in its hovered look.
    if (change == ItemVisibleChange)
        activeChanged(false);
    return FlowDesignerEllipseItem::itemChange(change, value);
}

// ---- connection

FlowConnectionItem::FlowConnectionItem(DVCore::FlowObject *object, FlowView *view)
    : FlowAbstractItem(object, view)
    , m_pWarningItem(nullptr)
    , m_pAnglePinItem(nullptr)
    , m_pLineItemA(nullptr)
    , m_pLineItemB(nullptr)
    , m_pCornerItem(nullptr)
    , m_pArrowItem(nullptr)
    , m_pTextItem(nullptr)
{
    m_focusPenColor = kFocus;
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setCursor(Qt::PointingHandCursor);
    setFlags(ItemIsSelectable);
    setHandlesChildEvents(true);

    // Both end elements must be in elementItems() before a connection is created, because the
    // pointers found here are used straight away.
    m_pSourceItem = view->elementItems().value(field(object, "Sourceobject"));
    m_pDestItem = view->elementItems().value(field(object, "Destobject"));
    const QString id = object->getProperty(QStringLiteral("Id"));
    // Each end keeps the connection under its id, so an element can reach the connections that
    // leave it and those that arrive.
    m_pSourceItem->m_outgoingConnections.insert(id, this);
    m_pDestItem->m_incomingConnections.insert(id, this);

    m_pLineItemA = new FlowDesignerLineItem(this);
    m_pLineItemB = new FlowDesignerLineItem(this);
    m_pCornerItem = new FlowDesignerPathItem(this);
    m_pArrowItem = new FlowDesignerPolygonItem(this);
    m_pCornerItem->setPen(outlinePen(kGrey));
    m_pArrowItem->setPen(outlinePen(kGrey));
    m_pLineItemA->setPen(outlinePen(kGrey));
    m_pLineItemB->setPen(outlinePen(kGrey));
    m_pArrowItem->setBrush(kArrowFill);
    m_pTextItem = new FlowDesignerTextItem(field(object, "Name"), this);
    m_pTextItem->setDefaultTextColor(kGrey);
    // The pin comes after the arrow, which its constructor already asks for.
    m_pAnglePinItem = new FlowConnectionAnglePinItem(this);
    m_pWarningItem = new FlowDesignerPixmapItem(
        CanvasResources::pixmap(CanvasResources::kStatusWarningSmall), this);
    m_pWarningItem->setPos(0, 0);
    m_pWarningItem->setVisible(false);

    // The stacking puts the corner over the legs, then the arrow and label, then the pin so that
    // it can be grabbed, and the warning icon on top.
    m_pLineItemA->setZValue(50);
    m_pLineItemB->setZValue(50);
    m_pCornerItem->setZValue(51);
    m_pArrowItem->setZValue(55);
    m_pTextItem->setZValue(55);
    m_pAnglePinItem->setZValue(60);
    m_pWarningItem->setZValue(61);

    // A traffic light is laid out by its own constructor, once its decoration exists.
    if (field(object, "Type") != QLatin1String("TrafficLight"))
        syncToElements(false);
    setZValue(50);
    applyUpdate(true, false, false);
}

FlowConnectionItem::~FlowConnectionItem() = default;

ConnectionRouting::Inputs FlowConnectionItem::routingInputs() const
{
    ConnectionRouting::Inputs in;
    in.source = m_pSourceItem->outline();
    in.target = m_pDestItem->outline();
    in.factorText = field(m_pFlowObject, "CorneringFactor");
    in.name = field(m_pFlowObject, "Name");
    // The label's widths are part of the routing, so a change of its text or font calls for a new
    // layout.
    in.maximumLabelWidth = m_pTextItem->maximumItemWidth();
    in.actualLabelWidth = m_pTextItem->actualItemWidth();
    return in;
}

FlowConnectionItemGeometry FlowConnectionItem::getConnectionGeometry() const
{
    return ConnectionRouting::compute(routingInputs());
}

QPointF FlowConnectionItem::getCorneringPoint() const
{
    // The offset between the two ends is the target's position as seen from the source, so the
    // result is in the connection's own coordinates.
    return ConnectionRouting::corneringPoint(
        m_pDestItem->scenePos() - m_pSourceItem->scenePos(),
        ConnectionRouting::factorValue(field(m_pFlowObject, "CorneringFactor")));
}

bool FlowConnectionItem::hasSmallCorneringFactor() const
{
    return ConnectionRouting::isSmallFactor(field(m_pFlowObject, "CorneringFactor"));
}

int FlowConnectionItem::getDecorationComponent(const FlowConnectionItemGeometry &g) const
{
    return ConnectionRouting::decorationComponent(g, hasSmallCorneringFactor());
}

void FlowConnectionItem::syncToElements(bool skipWhenBothEndsSelected)
{
    // shape() is built from the children, so the scene has to be told before any of them moves.
    prepareGeometryChange();
    setPos(m_pSourceItem->scenePos());
    // When both ends are selected and move together, their distance stays the same and moving the
    // connection is enough. Callers that changed the name, the font or the factor must pass false,
    // or the old layout remains.
    if (skipWhenBothEndsSelected && m_pSourceItem->isSelected() && m_pDestItem->isSelected())
        return;
    const FlowConnectionItemGeometry g = getConnectionGeometry();
    m_pLineItemA->setVisible(g.lineAVisible);
    m_pLineItemA->setLine(g.lineA);
    m_pLineItemB->setVisible(g.lineBVisible);
    m_pLineItemB->setLine(g.lineB);
    // The arrow polygon is read only when there is an arrow; otherwise the icon sits at the bend.
    m_pWarningItem->setPos(g.arrowVisible ? g.arrow.first() : g.corneringPoint);
    if (g.cornerRounded) {
        m_pCornerItem->setPos(g.corneringPoint);
        m_pCornerItem->setPath(g.cornerPath);
    }
    m_pCornerItem->setVisible(g.cornerRounded);
    m_pArrowItem->setPolygon(g.arrow);
    m_pArrowItem->setVisible(g.arrowVisible
                             && !(hasSmallCorneringFactor() && m_pAnglePinItem->isActive()));
    m_pTextItem->setVisible(g.textVisible);
    if (g.textVisible) {
        m_pTextItem->setPos(g.textPosition);
        // The angle is set absolutely on a cleared transform, so repeated layouts do not add up
        // their rotations.
        m_pTextItem->setTransform(QTransform());
        m_pTextItem->setRotation(g.textAngle);
    }
    if (m_pDecorationItem) {
        m_pDecorationItem->setVisible(g.extraVisible);
        if (g.extraVisible) {
            m_pDecorationItem->setPos(g.extraPosition);
            m_pDecorationItem->setTransform(QTransform());
            m_pDecorationItem->setRotation(g.textAngle);
        }
    }
    m_pAnglePinItem->setPos(g.corneringPoint);
    m_pAnglePinItem->setRect(-4, -4, 8, 8);
}

QPainterPath FlowConnectionItem::shape() const
{
    QPainterPath path;
    // Where the bands of the legs and the other parts overlap, the default odd-even rule would
    // leave holes that do not react to the mouse. Winding fill keeps them solid.
    path.setFillRule(Qt::WindingFill);
    // The shape can be asked for during construction, before the children exist; the pointers are
    // null until then.
    if (!m_pLineItemA)
        return path;
    QPolygonF outlinePolygon;
    QPointF a[4];
    QPointF b[4];
    const bool aShown = m_pLineItemA->isVisible();
    const bool bShown = m_pLineItemB->isVisible();
    bandCorners(m_pLineItemA->line(), a);
    bandCorners(m_pLineItemB->line(), b);
    // The points run out along one side of the first leg, around the second and back along the
    // other side, which makes one closed outline. With only the first leg shown they reduce to its
    // four corners.
    if (aShown)
        outlinePolygon << a[0] << a[1];
    if (bShown)
        outlinePolygon << b[0] << b[1] << b[2] << b[3];
    if (aShown)
        outlinePolygon << a[2] << a[3];
    if (!outlinePolygon.isEmpty())
        path.addPolygon(outlinePolygon);
    // The arrow's polygon is already in the connection's coordinates and the item itself is never
    // moved, so no mapping is needed as for the other children.
    if (m_pArrowItem->isVisible())
        path.addPath(m_pArrowItem->shape());
    if (m_pTextItem->isVisible())
        path.addPath(m_pTextItem->mapToParent(m_pTextItem->shape()));
    if (m_pDecorationItem && m_pDecorationItem->isVisible())
        path.addPath(m_pDecorationItem->mapToParent(m_pDecorationItem->shape()));
    if (m_pAnglePinItem->isVisible())
        path.addPath(m_pAnglePinItem->mapToParent(m_pAnglePinItem->shape()));
    // The corner is a curve, so its bounding rectangle is used to give the mouse a fuller area at
    // the bend.
    if (m_pCornerItem->isVisible())
        path.addRect(m_pCornerItem->mapToParent(m_pCornerItem->shape()).boundingRect());
    return path;
}

void FlowConnectionItem::updateColors(bool selected)
{
    // This call also renews the tooltip and the warning icon, so each recolouring brings them up
    // to date with the validator's stored messages.
    const bool valid = validateItem();
    QColor outline;
    QColor fill;
    if (valid) {
        outline = selected ? m_focusPenColor : kGrey;
        fill = selected ? m_focusPenColor : kArrowFill;
    } else {
        outline = selected ? kInvalidSelected : kInvalid;
        fill = selected ? kInvalidSelectedFill : kInvalidFill;
    }
    m_pLineItemA->setPen(outlinePen(outline));
    m_pLineItemB->setPen(outlinePen(outline));
    m_pCornerItem->setPen(outlinePen(outline));
    m_pArrowItem->setPen(outlinePen(outline));
    m_pArrowItem->setBrush(fill);
    m_pTextItem->setDefaultTextColor(outline);
    // The new pens are solid, so the hold dashes have to be put back last.
    updateStyle();
}

void FlowConnectionItem::updateStyle()
{
    const bool held = m_pFlowObject->getFieldAsBool(QStringLiteral("Hold"));
    for (FlowDesignerLineItem *leg : {m_pLineItemA, m_pLineItemB}) {
        QPen pen = leg->pen();
        if (held) {
            // Dash lengths count in pen widths: with the 2 px pen this gives dashes of 12 px and
            // gaps of 4 px. The corner and the arrow stay solid.
            pen.setDashPattern({6, 2});
            pen.setStyle(Qt::CustomDashLine);
        } else {
            pen.setStyle(Qt::SolidLine);
        }
        leg->setPen(pen);
    }
}

void FlowConnectionItem::changeFocusColor(bool inactive)
{
    m_focusPenColor = inactive ? kFocusInactive : kFocus;
    // The selected colours are painted without asking isSelected(), so the call suits a connection
    // that is selected.
    updateColors(true);
}

bool FlowConnectionItem::isHoldReleasable() const
{
    // The field's presence decides here, not its value: a connection that is not held still
    // qualifies.
    return m_pFlowObject->hasField(QStringLiteral("Hold"));
}

// `b4` recolours and revalidates, `b1` renews the hold dashes, and `b5` reads the name again and
// lays everything out, since a new label changes the routing.
void FlowConnectionItem::applyUpdate(bool b1, bool b4, bool b5)
{
    if (b4)
        updateColors(isSelected());
    if (b1 && isHoldReleasable())
        updateStyle();
    if (b5) {
        m_pTextItem->setPlainText(field(m_pFlowObject, "Name"));
        syncToElements(false);
    }
}

void FlowConnectionItem::updateItemFeatures(bool b1, bool, bool, bool b4, bool b5, bool)
{
    applyUpdate(b1, b4, b5);
}

// Unlike the overload with arguments, this one starts no check. It looks up the messages the
// validator has stored for each field, lists the names of the failing ones in the tooltip and
// shows or hides the warning icon.
bool FlowConnectionItem::validateItem()
{
    QString tip = field(m_pFlowObject, "Name");
    QString warning =
        QCoreApplication::translate("Omvika::WorkspaceCore", "\n\nWARNING: \n")
        + QCoreApplication::translate("Omvika::WorkspaceCore", "- required fields are not valid:");
    bool valid = true;
    for (const DVCore::FlowObjectField &f : m_pFlowObject->getFields()) {
        QString message;
        if (!isValid(f.getName(), message)) {
            warning += QStringLiteral("\n   ") + f.getName();
            valid = false;
        }
    }
    if (!valid)
        tip += warning;
    setToolTip(tip);
    m_pWarningItem->setVisible(!valid);
    return valid;
}

bool FlowConnectionItem::validateItem(bool checkFields, bool checkConnections,
                                      const QString &propertyTag)
{
    QString message = field(m_pFlowObject, "Name");
    DVCore::Flow flow = m_pFlowObject->getFlow();
    const bool ok = m_pValidator->validateConnection(m_pFlowObject, &flow, checkFields,
                                                     checkConnections, propertyTag, message);
    updateItemFeatures(false, false, false, true, false, false);
    // The tooltip has to be set last, because the recolouring above goes through validateItem()
    // and sets a tooltip of its own.
    setToolTip(message);
    return ok;
}

void FlowConnectionItem::prepareNameEditing()
{
    if (!m_pTextItem->isVisible())
        return;
    // As long as the group handles its children's events, clicks and keys do not reach the label.
    setHandlesChildEvents(false);
    m_pTextItem->setTextInteractionFlags(Qt::TextEditorInteraction);
}

void FlowConnectionItem::beginNameEditing()
{
    if (m_nameEditing)
        return;
    m_nameEditing = true;
    m_pTextItem->setCursor(Qt::IBeamCursor);
}

void FlowConnectionItem::endNameEditing(bool commit)
{
    if (!m_nameEditing)
        return;
    // The flag is cleared before the property is set, so a nested call during that change returns
    // at once.
    m_nameEditing = false;
    if (commit) {
        if (GuiLib::IProperty *name =
                GuiLib::IProperty::findProperty(m_pProperties, QStringLiteral("Name")))
            name->setValue(m_pTextItem->toPlainText(), false, false);
    }
    m_pTextItem->setCursor(Qt::PointingHandCursor);
    // The label is read back from the flow object. Without a commit the field still holds the old
    // name, so the typed text is discarded.
    updateItemFeatures(false, false, false, false, true, false);
}

// Qt asks here before the selection changes and applies the value returned, so a selection can be
// refused. Until the return, isSelected() still gives the old state, which is why `accepted` is
// passed on explicitly.
QVariant FlowConnectionItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change != ItemSelectedChange)
        return QGraphicsItem::itemChange(change, value);
    bool accepted = value.toBool();
    auto *flowScene = dynamic_cast<FlowScene *>(scene());
    if (accepted && flowScene && flowScene->m_bMousePressed)
        accepted = false;
    // This is the view's own list, changed in place. A connection does not join a selection that
    // starts with an element.
    QList<FlowAbstractItem *> &selection = m_pFlowView->selectedItems();
    if (!selection.isEmpty() && selection.first()->isElement())
        accepted = false;
    if (accepted && !selection.contains(this))
        selection.append(this);
    else if (!accepted)
        selection.removeAll(this);
    // The signal is delayed until the new state has been applied. With the view as context, the
    // call is dropped if the view is destroyed first.
    if (selection.size() <= 2)
        QTimer::singleShot(50, m_pFlowView, &FlowView::emitSelectionChanged);
    if (isSelected() != accepted) {
        updateColors(accepted);
        prepareGeometryChange();
        m_pAnglePinItem->setVisible(accepted && m_pFlowView->isEditable());
        updateItemFeatures(true, false, false, false, false, false);
        // A heavier font makes the label wider, so the connection is laid out again.
        if (m_pTextItem->isVisible()) {
            QFont font = m_pTextItem->font();
            font.setWeight(static_cast<QFont::Weight>(accepted ? 600 : 400));
            m_pTextItem->setFont(font);
            syncToElements(false);
        }
    }
    // While selected, the children receive their own events, which lets the pin be dragged and the
    // label edited.
    setHandlesChildEvents(!accepted);
    if (!accepted)
        m_pTextItem->setTextInteractionFlags(Qt::NoTextInteraction);
    // The decision made above is passed on instead of the requested value, otherwise a refusal
    // would have no effect.
    return QGraphicsItem::itemChange(change, accepted);
}

// ---- traffic light

FlowTrafficLightConnectionItem::FlowTrafficLightConnectionItem(DVCore::FlowObject *object,
                                                               FlowView *view)
    : FlowConnectionItem(object, view)
{
    // The full set of properties and their order are saved before the first filterProperties()
    // call below, which empties the tree and fills it again from this set.
    if (hasDynamicProperties() && isTrafficLight()) {
        for (int i = 0; i < m_pProperties->propertyCount(false); ++i) {
            GuiLib::IProperty *property = m_pProperties->propertyAt(i, false);
            m_dynamicProperties.insert(property->tag(), property);
            m_dynamicPropertyTags.append(property->tag());
        }
    }
    const FlowConnectionItemGeometry g = getConnectionGeometry();
    auto *mark = new FlowDesignerItemGroup(this);
    mark->setPos(g.extraPosition);
    mark->setHandlesChildEvents(false);
    m_pRedLightItem = new FlowDesignerRoundRectItem(2, 0, 4, 4, mark);
    m_pYellowLightItem = new FlowDesignerRoundRectItem(2, 6, 4, 4, mark);
    m_pGreenLightItem = new FlowDesignerRoundRectItem(2, 12, 4, 4, mark);
    m_pTrafficIconItem = new FlowDesignerPixmapItem(mark);
    m_pTrafficIconItem->setPos(8, 2);
    m_pTrafficIconItem->setTransformationMode(Qt::SmoothTransformation);
    mark->setZValue(55);
    // The decoration must be registered before syncToElements() runs, as that is what places and
    // rotates it.
    m_pDecorationItem = mark;
    syncToElements(false);
    updateItemFeatures(false, true, false, false, false, true);
}

bool FlowTrafficLightConnectionItem::isTrafficLight() const
{
    return itemType() == QLatin1String("TrafficLight");
}

FlowConnectionItemGeometry FlowTrafficLightConnectionItem::getConnectionGeometry() const
{
    const ConnectionRouting::Inputs in = routingInputs();
    FlowConnectionItemGeometry g = ConnectionRouting::compute(in);
    // The decoration is worked out from the same inputs as the route, so the two always match.
    ConnectionRouting::addExtraDecoration(g, in, getExtraDecorationDimension());
    return g;
}

FlowDesignerRoundRectItem *FlowTrafficLightConnectionItem::light(const QString &outcome) const
{
    if (outcome == QLatin1String("Error"))
        return m_pRedLightItem;
    if (outcome == QLatin1String("Warning"))
        return m_pYellowLightItem;
    // Any name other than "Error" and "Warning" gets the green light.
    return m_pGreenLightItem;
}

bool FlowTrafficLightConnectionItem::carriesTraffic(const QString &outcome) const
{
    if (!isTrafficLight())
        return false;
    const DVCore::FlowObjectField f = m_pFlowObject->getField(outcome, true);
    if (f.isNull() || f.getProperty(QStringLiteral("Editor")) == QLatin1String("hide"))
        return false;
    const QString availableFor = f.getProperty(QStringLiteral("AvailableFor"));
    // An outcome restricted to one kind of traffic does not count for another: with AvailableFor
    // "Data" and TrafficType "Log" the answer is false even if the value is "Yes".
    if (!availableFor.isEmpty() && availableFor != field(m_pFlowObject, "TrafficType"))
        return false;
    return f.getValue() == QLatin1String("Yes");
}

bool FlowTrafficLightConnectionItem::supportsTraffic(const QString &kind) const
{
    if (!isTrafficLight())
        return false;
    QStringList available;
    for (const char *outcome : {"Error", "Warning", "Success"}) {
        const DVCore::FlowObjectField f =
            m_pFlowObject->getField(QString::fromLatin1(outcome), true);
        if (f.isNull())
            continue;
        const QString value = f.getProperty(QStringLiteral("AvailableFor"));
        // One outcome without a restriction is enough for every kind. If all three are limited to
        // "Log", asking for "Data" gives false, and so does an object with none of these fields.
        if (value.isEmpty())
            return true;
        available << value;
    }
    for (const QString &value : available) {
        if (value.contains(kind))
            return true;
    }
    return false;
}

bool FlowTrafficLightConnectionItem::alternateTrafficLightDefaultValues(const QString &outcome,
                                                                        const QString &trafficType)
{
    if (!isTrafficLight())
        return false;
    DVCore::FlowObjectField f = m_pFlowObject->getField(outcome, true);
    if (f.isNull() || !f.hasProperty(QStringLiteral("DefaultLog"))
        || !f.hasProperty(QStringLiteral("DefaultData")))
        return false;
    // Any traffic type other than "Data" takes the log preset. If DefaultLog is "Yes" and the
    // field holds "No", a switch to "Log" writes "Yes" and returns true.
    const QString preset = f.getProperty(trafficType == QLatin1String("Data")
                                             ? QStringLiteral("DefaultData")
                                             : QStringLiteral("DefaultLog"));
    GuiLib::IProperty *property = GuiLib::IProperty::findProperty(m_pProperties, outcome);
    if (preset == f.getValue() || !property)
        return false;
    // The preset goes into both the property and the field, so the editor and the flow object
    // agree.
    property->setValue(preset, true, false);
    f.setValue(preset);
    return true;
}

bool FlowTrafficLightConnectionItem::alternateTrafficLightDefaultValues(const QString &trafficType)
{
    bool changed = false;
    // The call stands to the left of the ||, so it runs for all three outcomes even after one of
    // them has changed.
    for (const char *outcome : {"Success", "Warning", "Error"})
        changed = alternateTrafficLightDefaultValues(QString::fromLatin1(outcome), trafficType)
                  || changed;
    return changed;
}

void FlowTrafficLightConnectionItem::filterProperties()
{
    if (!isTrafficLight() || !hasDynamicProperties())
        return;
    const bool wasSelected = isSelected();
    // The connection is deselected while its property tree is replaced, and gets its former state
    // back at the end.
    setSelected(false);
    const QString type = field(m_pFlowObject, "TrafficType");
    // The properties are detached before the tree is deleted, because the same objects go into the
    // new one. A pointer obtained earlier from properties() is invalid afterwards.
    m_pProperties->removeAllProperties();
    delete m_pProperties;
    m_pProperties = new GuiLib::PropertyCollection(QString());
    for (const QString &tag : m_dynamicPropertyTags) {
        bool add = true;
        if (tag == QLatin1String("TrafficType")) {
            // A choice of traffic type is offered only when both kinds are possible.
            add = supportsTraffic(QStringLiteral("Data")) && supportsTraffic(QStringLiteral("Log"));
        } else if (tag == QLatin1String("Error") || tag == QLatin1String("Warning")
                   || tag == QLatin1String("Success")) {
            const QString availableFor =
                m_pFlowObject->getField(tag, true).getProperty(QStringLiteral("AvailableFor"));
            // With TrafficType "Log", an outcome that is available for "Data" is left out, and one
            // without a restriction is kept. It stays in m_dynamicProperties and can return when
            // the type changes.
            add = availableFor.isEmpty() || availableFor == type;
        }
        if (add)
            m_pProperties->addProperty(m_dynamicProperties.value(tag));
    }
    setSelected(wasSelected);
}

void FlowTrafficLightConnectionItem::updateLights()
{
    static const struct
    {
        const char *outcome;
        QColor pen;
        QColor fill;
    } lights[] = {{"Error", QColor(190, 0, 0), QColor(255, 0, 0)},
                  {"Warning", QColor(139, 139, 0), QColor(255, 255, 0)},
                  {"Success", QColor(0, 122, 0), QColor(0, 231, 0)}};
    for (const auto &l : lights) {
        const QString outcome = QString::fromLatin1(l.outcome);
        const bool lit = carriesTraffic(outcome);
        // An outcome that carries no traffic is drawn in half-transparent grey.
        light(outcome)->setPen(QPen(lit ? l.pen : QColor(104, 104, 104, 128)));
        light(outcome)->setBrush(lit ? l.fill : QColor(199, 199, 199, 128));
    }
    const QString type = field(m_pFlowObject, "TrafficType");
    // Any type other than "Data" and "Log", an empty one included, shows the combined icon.
    const char *icon = type == QLatin1String("Data")  ? CanvasResources::kTrafficDataSmall
                       : type == QLatin1String("Log") ? CanvasResources::kTrafficLogSmall
                                                      : CanvasResources::kTrafficDataLogSmall;
    m_pTrafficIconItem->setPixmap(CanvasResources::pixmap(icon));
}

void FlowTrafficLightConnectionItem::updateItemFeatures(bool b1, bool b2, bool b3, bool b4,
                                                        bool b5, bool b6)
{
    // The shared parts are refreshed first. `b2` then rebuilds the property tree and `b6` repaints
    // the lights, so a new traffic type needs both flags.
    FlowConnectionItem::updateItemFeatures(b1, b2, b3, b4, b5, b6);
    if (b2)
        filterProperties();
    if (b6)
        updateLights();
}

} // namespace Omvika
