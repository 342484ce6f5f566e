#pragma once
#include <QLineF>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>

namespace Omvika {

// Where one element item stands and what its outline is, as the routing of
// its connections sees it: the icon square with the name box below it. The
// element items are never rotated or scaled, so item coordinates are scene
// coordinates less the position. A plain value; any thread may use it.
struct ElementOutline
{
    QPointF position;        // scene position: the centre of the icon
    int nameWidth = 0;       // actualItemWidth() of the name
    QRectF nameRect;         // the name item's rectangle in item coordinates
    bool badgeVisible = false;

    // The point where the scene line first crosses the outline segments
    // (icon top, name bottom, name left, name right, icon left, icon right),
    // or the position when it crosses none.
    QPointF lineIntersectionPoint(const QLineF &sceneLine) const;
    // The hit shape in item coordinates: the selection rectangle, the job
    // badge while shown and the name's rectangle.
    QPainterPath hitShape() const;
    bool containsScenePoint(const QPointF &scenePoint) const;
};

// The picture of one connection: legs, rounded corner, arrow head, label and
// extra decoration. All points are relative to the source element's
// position. A value record.
struct FlowConnectionItemGeometry
{
    QPointF corneringPoint;
    QLineF lineA;
    bool lineAVisible = false;
    QLineF lineB;
    bool lineBVisible = false;
    QPolygonF arrow;
    bool arrowVisible = false;
    QPointF textPosition;
    bool textVisible = false;
    QPointF extraPosition;
    bool extraVisible = false;
    double textAngle = 0.0;
    QPainterPath cornerPath;
    bool cornerRounded = false;

    QString toString() const;
};

// The routing of a connection, pure maths over its inputs.
namespace ConnectionRouting {

// The "CorneringFactor" text as a number (0 when missing or unreadable).
double factorValue(const QString &factorText);
// |integer value / 90| < 0.125: a straight connection.
bool isSmallFactor(const QString &factorText);
// The cornering point for the target at `target` (relative to the source).
QPointF corneringPoint(const QPointF &target, double factor);
// 0 for a small factor, +1 when lineA is not longer than lineB, else -1.
int decorationComponent(const FlowConnectionItemGeometry &g, bool smallFactor);
// Slope of the line in degrees, positive clockwise; +-90 for vertical lines.
double rotationAngle(const QLineF &line);
// The line that carries the label (or the decoration) and whether its leg
// is shown, for the decoration component `k`.
QLineF decorationLine(const FlowConnectionItemGeometry &g, int k, bool *baseVisible);

struct Inputs
{
    ElementOutline source;
    ElementOutline target;
    QString factorText;
    QString name;
    int maximumLabelWidth = 0; // label width in bold
    int actualLabelWidth = 0;  // label width in its current font
};

FlowConnectionItemGeometry compute(const Inputs &in);

// Adds the traffic-light mark: `dimension` px of line centred on the chosen
// leg, 6 px below it, rotated like the label.
void addExtraDecoration(FlowConnectionItemGeometry &g, const Inputs &in, double dimension);

// The factor a bend pin dragged to `pointer` gives, both relative to the
// source; a zero-length diagonal gives 90.
int anglePinFactor(const QPointF &target, const QPointF &pointer);

} // namespace ConnectionRouting

} // namespace Omvika
