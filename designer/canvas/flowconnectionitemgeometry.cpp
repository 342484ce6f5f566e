/*
 * Turns the positions, outlines and bend factor of two connected elements into drawable geometry:
 * two legs, a rounded corner, an arrow head, a name label and an optional extra decoration.
 * compute() places the cornering point, clips the legs at the element outlines, trims them for the
 * curve, and only then picks the leg that carries arrow and label. addExtraDecoration() repeats
 * that pick from the finished geometry, so it must run after compute() with the same inputs.
 * Results are relative to the source position, except the corner path, which is relative to the
 * cornering point.
 */
#include "designer/canvas/flowconnectionitemgeometry.h"
#include <QtMath>
#include <algorithm>

namespace Omvika {

namespace {

double length(const QLineF &line)
{
    return line.length();
}

// The normal (d.y, -d.x) of the line's unit direction, scaled by `r`.
QPointF normal(const QLineF &line, double r)
{
    const double len = line.length();
    // A zero-length line has no direction, so it yields a null offset instead of a division by
    // zero.
    if (len <= 0.0)
        return QPointF();
    const QPointF d = (line.p2() - line.p1()) / len;
    return QPointF(d.y(), -d.x()) * r;
}

} // namespace

QPointF ElementOutline::lineIntersectionPoint(const QLineF &sceneLine) const
{
    const QLineF line(sceneLine.p1() - position, sceneLine.p2() - position);
    const double x = -16.0;
    const double y = -16.0;
    // Half of what the name adds to the width on either side: a nameWidth of 100 gives 32, so the
    // bottom edge runs from -52 to 52 while the top edge stays at -20 to 20.
    const int d = (nameWidth - 36) / 2;
    const QLineF segments[] = {
        QLineF(x - 4, y - 4, x + 36, y - 4),
        QLineF(x - d - 4, y + 52, x + d + 36, y + 52),
        QLineF(x - d - 4, y + 52, x - d - 4, y + 32),
        QLineF(x + d + 36, y + 52, x + d + 36, y + 32),
        QLineF(x - 4, y - 4, x - 4, y + 34),
        QLineF(x + 36, y - 4, x + 36, y + 36),
    };
    // The first segment hit in array order wins, not the nearest one. A line that crosses none,
    // such as one ending inside the outline, falls back to the element's position.
    for (const QLineF &segment : segments) {
        QPointF crossing;
        if (line.intersects(segment, &crossing) == QLineF::BoundedIntersection)
            return crossing + position;
    }
    return position;
}

QPainterPath ElementOutline::hitShape() const
{
    QPainterPath path;
    // The rectangles overlap; with the default odd-even fill the area shared by badge and icon
    // would count as outside.
    path.setFillRule(Qt::WindingFill);
    path.addRect(QRectF(-18, -18, 36, 36));
    if (badgeVisible)
        path.addRect(QRectF(-24, -24, 16, 16));
    if (!nameRect.isEmpty())
        path.addRect(nameRect);
    return path;
}

bool ElementOutline::containsScenePoint(const QPointF &scenePoint) const
{
    return hitShape().contains(scenePoint - position);
}

QString FlowConnectionItemGeometry::toString() const
{
    auto lineText = [](const QLineF &l) {
        return QStringLiteral("[ %1, %2 ]->[ %3, %4 ]\n")
            .arg(l.x1()).arg(l.y1()).arg(l.x2()).arg(l.y2());
    };
    QString text = QStringLiteral("Line A Visible: %1\n").arg(lineAVisible ? 1 : 0);
    text += QStringLiteral("Line A: ") + lineText(lineA);
    text += QStringLiteral("Line B Visible: %1\n").arg(lineBVisible ? 1 : 0);
    text += QStringLiteral("Line B: ") + lineText(lineB);
    text += QStringLiteral("Arrow Visible: %1\n").arg(arrowVisible ? 1 : 0);
    text += QStringLiteral("Arrow: ");
    for (const QPointF &p : arrow)
        text += QStringLiteral("[ %1, %2 ] ").arg(p.x()).arg(p.y());
    text += QLatin1Char('\n');
    return text;
}

namespace ConnectionRouting {

double factorValue(const QString &factorText)
{
    // Empty or non-numeric text counts as 0, which puts the bend at the midpoint.
    bool ok = false;
    const double value = factorText.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

bool isSmallFactor(const QString &factorText)
{
    bool ok = false;
    int value = factorText.trimmed().toInt(&ok);
    if (!ok)
        value = 0;
    // The threshold lies between 11 (0.122, small) and 12 (0.133, not small), with either sign.
    return std::abs(value / 90.0) < 0.125;
}

// The target is relative to the source. Factor 90 reaches the corner (target.x, 0), -90 reaches
// (0, target.y). For target (200, 100), factor 45 goes halfway from (100, 50) to (200, 0), giving
// (150, 25).
QPointF corneringPoint(const QPointF &target, double factor)
{
    const QPointF middle = target / 2.0;
    if (factor > 0.0)
        return middle + (QPointF(target.x(), 0.0) - middle) * (factor / 90.0);
    if (factor < 0.0)
        return middle + (QPointF(0.0, target.y()) - middle) * (-factor / 90.0);
    return middle;
}

int decorationComponent(const FlowConnectionItemGeometry &g, bool smallFactor)
{
    if (smallFactor)
        return 0;
    // The longer leg carries the decorations, 1 for B and -1 for A; a tie goes to B.
    return length(g.lineA) <= length(g.lineB) ? 1 : -1;
}

double rotationAngle(const QLineF &line)
{
    const double dx = line.dx();
    const double dy = line.dy();
    // atan keeps the angle between -90 and 90, so text never turns upside down: a line going by
    // (-100, 100) gives -45, not 135.
    if (dx != 0.0)
        return qRadiansToDegrees(std::atan(dy / dx));
    return dy > 0.0 ? 90.0 : -90.0;
}

QLineF decorationLine(const FlowConnectionItemGeometry &g, int k, bool *baseVisible)
{
    if (k < 0) {
        *baseVisible = g.lineAVisible;
        return g.lineA;
    }
    if (k > 0) {
        *baseVisible = g.lineBVisible;
        return g.lineB;
    }
    *baseVisible = true;
    // A nearly straight connection is treated as one line from the start of A to the end of B.
    return QLineF(g.lineA.p1(), g.lineB.p2());
}

namespace {

// The left end of a span of `span` px centred on the line.
QPointF centredSpanStart(const QLineF &line, double span)
{
    // A span of 40 on a line of 100 gives 0.3 and 0.7. The line must have a length above zero,
    // which callers check first. On a vertical line the x values tie and t0 is taken, matching the
    // direction of rotationAngle().
    const double t0 = (1.0 - span / line.length()) * 0.5;
    const double t1 = 1.0 - t0;
    return line.pointAt(line.pointAt(t1).x() < line.pointAt(t0).x() ? t1 : t0);
}

// A nearly straight connection carries its decorations through the
// cornering point.
QLineF throughCorner(QLineF line, int k, double factor, const QPointF &corner)
{
    if (k == 0 && factor != 0.0)
        line.translate(corner - line.center());
    return line;
}

} // namespace

FlowConnectionItemGeometry compute(const Inputs &in)
{
    FlowConnectionItemGeometry g;
    const QPointF origin = in.source.position;
    const QPointF target = in.target.position - origin;
    const double factor = factorValue(in.factorText);
    const bool small = isSmallFactor(in.factorText);

    const QPointF cp = corneringPoint(target, factor);
    g.corneringPoint = cp;
    const QPointF cpScene = cp + origin;
    const bool sourceHoldsCP = in.source.containsScenePoint(cpScene);
    const bool targetHoldsCP = in.target.containsScenePoint(cpScene);

    const QLineF l1(in.source.position, cpScene);
    const QLineF l2(cpScene, in.target.position);
    const QPointF aStart = in.source.lineIntersectionPoint(l1);
    // When the target covers the cornering point, leg A runs straight to the target's outline and
    // leg B is hidden; the source case mirrors this.
    const QPointF aEnd = targetHoldsCP ? in.target.lineIntersectionPoint(l1) : cpScene;
    const QPointF bStart = sourceHoldsCP ? in.source.lineIntersectionPoint(l2) : cpScene;
    const QPointF bEnd = in.target.lineIntersectionPoint(l2);
    g.lineA = QLineF(aStart - origin, aEnd - origin);
    g.lineB = QLineF(bStart - origin, bEnd - origin);
    g.lineAVisible = !sourceHoldsCP && length(g.lineA) > 0.0;
    g.lineBVisible = !targetHoldsCP && length(g.lineB) > 0.0;

    g.cornerRounded = !small && g.lineAVisible && g.lineBVisible;
    if (g.cornerRounded) {
        const double lenA = length(g.lineA);
        const double lenB = length(g.lineB);
        // A leg of 15 px or less is used up by the curve, which then starts or ends at the leg's
        // outer end. A leg of 60 px keeps its outer 45.
        g.lineAVisible = lenA > 15.0;
        g.lineBVisible = lenB > 15.0;
        const QPointF p = lenA > 15.0 ? g.lineA.pointAt((lenA - 15.0) / lenA) : g.lineA.p1();
        const QPointF q = lenB > 15.0 ? g.lineB.pointAt(15.0 / lenB) : g.lineB.p2();
        g.lineA = QLineF(g.lineA.p1(), p);
        g.lineB = QLineF(q, g.lineB.p2());
        g.cornerPath = QPainterPath();
        // The cornering point is the origin here and also the control point of the curve.
        g.cornerPath.moveTo(p - cp);
        g.cornerPath.quadTo(QPointF(0, 0), q - cp);
    }

    const int k = decorationComponent(g, small);
    const QLineF arrowLine = k > 0 ? g.lineB : g.lineA;
    const bool arrowLegVisible = k > 0 ? g.lineBVisible : g.lineAVisible;
    // The head is 6 px long, so 8 px leaves some room, and the length check also guards the
    // division below.
    g.arrowVisible = arrowLegVisible && length(arrowLine) > 8.0;
    if (g.arrowVisible) {
        const double u = 3.0 / length(arrowLine);
        QPointF tip;
        QPointF base;
        // On a bent connection the head is centred on the longer leg; on a nearly straight one its
        // tip sits at the end of leg A.
        if (k != 0) {
            tip = arrowLine.pointAt(0.5 + u);
            base = arrowLine.pointAt(0.5 - u);
        } else {
            tip = arrowLine.p2();
            base = arrowLine.pointAt(1.0 - 2.0 * u);
        }
        const QPointF n = normal(arrowLine, 4.5);
        g.arrow << tip << base + n << base - n;
    }

    bool labelBase = false;
    QLineF labelLine = decorationLine(g, k, &labelBase);
    // The maximum label width decides visibility, while the actual width only centres the text.
    g.textVisible = labelBase && length(labelLine) > in.maximumLabelWidth + 2
                    && !in.name.trimmed().isEmpty();
    if (g.textVisible) {
        labelLine = throughCorner(labelLine, k, factor, cp);
        const QPointF s0 = centredSpanStart(labelLine, in.actualLabelWidth);
        const QPointF a = s0 + normal(labelLine, 20.0);
        const QPointF b = s0 - normal(labelLine, 20.0);
        // Scene y grows downwards, so the smaller y puts the label above the line.
        g.textPosition = a.y() > b.y() ? b : a;
        g.textAngle = rotationAngle(labelLine);
    }
    return g;
}

void addExtraDecoration(FlowConnectionItemGeometry &g, const Inputs &in, double dimension)
{
    const double factor = factorValue(in.factorText);
    const int k = decorationComponent(g, isSmallFactor(in.factorText));
    bool base = false;
    QLineF line = decorationLine(g, k, &base);
    // When the line is too short, the position and angle are left untouched.
    g.extraVisible = base && length(line) > dimension;
    if (!g.extraVisible)
        return;
    line = throughCorner(line, k, factor,
                         corneringPoint(in.target.position - in.source.position, factor));
    const QPointF s0 = centredSpanStart(line, dimension);
    const QPointF a = s0 + normal(line, 6.0);
    const QPointF b = s0 - normal(line, 6.0);
    // Takes the side opposite the label: below the line, or b on a vertical line, where the
    // label's tie picks a.
    g.extraPosition = (b.y() > a.y() || line.dx() == 0.0) ? b : a;
    g.textAngle = rotationAngle(line);
}

// Inverse of corneringPoint(), with both points relative to the source. For target (200, 100) and
// pointer (150, 25), the projection is 37500 / 25000 - 1 = 0.5, so the factor is 45.
int anglePinFactor(const QPointF &target, const QPointF &pointer)
{
    const QLineF diagonal(QPointF(0.0, target.y()), QPointF(target.x(), 0.0));
    const QLineF toPointer(QPointF(0.0, target.y()), pointer);
    const QPointF d = diagonal.p2() - diagonal.p1();
    const QPointF e = toPointer.p2() - toPointer.p1();
    const double squared = d.x() * d.x() + d.y() * d.y();
    // Used when the target coincides with the source and there is no diagonal; the factor is then
    // 90.
    double p = 1.0;
    if (squared > 0.0) {
        // cos(angle between D and E) * |E| / (|D| / 2), the projection of E
        // on D in half diagonals, taken without square roots so that the
        // corners and the midpoint come out exact.
        p = (d.x() * e.x() + d.y() * e.y()) / (squared * 0.5) - 1.0;
    }
    // A pointer beyond either end of the diagonal stays at that corner, so the factor is within
    // -90 and 90; the cast then drops the fraction towards zero.
    p = std::clamp(p, -1.0, 1.0);
    return static_cast<int>(p * 90.0);
}

} // namespace ConnectionRouting

} // namespace Omvika
