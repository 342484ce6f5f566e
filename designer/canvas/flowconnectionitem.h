#pragma once
#include "designer/canvas/flowabstractitem.h"
#include "designer/canvas/flowconnectionitemgeometry.h"

namespace Omvika {

class FlowConnectionItem;
class FlowElementItem;

// The bend pin of a connection: a small circle at the cornering point that
// slides the point along the diagonal between the two L corners and stores
// the result as "CorneringFactor". Shown only while its connection is
// selected in an editable flow; drawn only while hovered or dragged.
class FlowConnectionAnglePinItem : public FlowDesignerEllipseItem
{
public:
    explicit FlowConnectionAnglePinItem(FlowConnectionItem *connection);

    QPainterPath shape() const override;
    void activeChanged(const bool &active);
    bool isActive() const { return m_active; }

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    FlowConnectionItem *m_pConnectionItem;
    int m_startFactor = 0;
    bool m_active = false;
};

// The canvas item of one connection: one or two legs meeting at the
// cornering point, a rounded corner, an arrow head and the name label,
// coloured by validity, selection and canvas focus; held connections have
// dashed legs. GUI thread only.
class FlowConnectionItem : public FlowAbstractItem
{
public:
    // Both element items must be in the view's element map.
    FlowConnectionItem(DVCore::FlowObject *object, FlowView *view);
    ~FlowConnectionItem() override;

    QPainterPath shape() const override;
    bool validateItem(bool checkFields, bool checkConnections, const QString &propertyTag) override;
    bool validateItem();
    void prepareNameEditing() override;
    void beginNameEditing() override;
    void endNameEditing(bool commit) override;
    bool isHoldReleasable() const override;
    void updateItemFeatures(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6) override;
    FlowDesignerTextItem *editableTextItem() override { return m_pTextItem; }
    void changeFocusColor(bool inactive) override;
    virtual double getExtraDecorationDimension() const { return 0.0; }
    virtual FlowConnectionItemGeometry getConnectionGeometry() const;

    void syncToElements(bool skipWhenBothEndsSelected);
    void updateColors(bool selected);
    void updateStyle();
    QPointF getCorneringPoint() const;
    bool hasSmallCorneringFactor() const;
    int getDecorationComponent(const FlowConnectionItemGeometry &g) const;

    FlowElementItem *sourceItem() const { return m_pSourceItem; }
    FlowElementItem *destItem() const { return m_pDestItem; }
    FlowDesignerLineItem *lineA() const { return m_pLineItemA; }
    FlowDesignerLineItem *lineB() const { return m_pLineItemB; }
    FlowDesignerPathItem *cornerItem() const { return m_pCornerItem; }
    FlowDesignerPolygonItem *arrowItem() const { return m_pArrowItem; }
    FlowDesignerTextItem *textItem() const { return m_pTextItem; }
    FlowDesignerPixmapItem *warningItem() const { return m_pWarningItem; }
    FlowConnectionAnglePinItem *anglePin() const { return m_pAnglePinItem; }
    QGraphicsItem *decorationItem() const { return m_pDecorationItem; }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    // The routing inputs as the items stand now.
    ConnectionRouting::Inputs routingInputs() const;
    void applyUpdate(bool b1, bool b4, bool b5);

    FlowDesignerPixmapItem *m_pWarningItem;
    FlowConnectionAnglePinItem *m_pAnglePinItem;
    FlowDesignerLineItem *m_pLineItemA;
    FlowDesignerLineItem *m_pLineItemB;
    FlowDesignerPathItem *m_pCornerItem;
    FlowDesignerPolygonItem *m_pArrowItem;
    FlowDesignerTextItem *m_pTextItem;
    QGraphicsItem *m_pDecorationItem = nullptr;
    FlowElementItem *m_pSourceItem;
    FlowElementItem *m_pDestItem;
};

// A connection that sorts by outcome: a mark beside it with three lights
// (error, warning, success) lit for the outcomes it accepts and an icon for
// what it carries ("Data", "Log", "Data with log").
class FlowTrafficLightConnectionItem : public FlowConnectionItem
{
public:
    FlowTrafficLightConnectionItem(DVCore::FlowObject *object, FlowView *view);

    void updateItemFeatures(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6) override;
    double getExtraDecorationDimension() const override { return 26.0; }
    FlowConnectionItemGeometry getConnectionGeometry() const override;

    bool carriesTraffic(const QString &outcome) const;
    bool supportsTraffic(const QString &kind) const;
    bool alternateTrafficLightDefaultValues(const QString &outcome, const QString &trafficType);
    bool alternateTrafficLightDefaultValues(const QString &trafficType);

    FlowDesignerRoundRectItem *light(const QString &outcome) const;
    FlowDesignerPixmapItem *trafficIcon() const { return m_pTrafficIconItem; }

private:
    void updateLights();
    void filterProperties();
    bool isTrafficLight() const;

    FlowDesignerRoundRectItem *m_pRedLightItem;
    FlowDesignerRoundRectItem *m_pYellowLightItem;
    FlowDesignerRoundRectItem *m_pGreenLightItem;
    FlowDesignerPixmapItem *m_pTrafficIconItem;
};

} // namespace Omvika
