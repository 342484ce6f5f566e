/*
 * Checks the routing of flow connections as plain geometry, with no scene or widget involved. The
 * helpers place a source at the origin and a target at a given point, and compute() turns them
 * into two legs, an arrow, a corner curve and a label, which the tests compare with worked
 * numbers. Other tests call the parts directly: the corner for a factor, the factor for a pointer
 * position and the outline of an element. Scene coordinates grow downward, so "above" means a
 * smaller y.
 */
#include "designer/canvas/flowconnectionitemgeometry.h"
#include <QtTest>

using namespace Omvika;
using ConnectionRouting::Inputs;

namespace {

// The name box is given relative to the position: 44 wide, centred, from 18 to 38 px below it. The
// expected numbers in the tables depend on these sizes.
ElementOutline outlineAt(const QPointF &pos)
{
    ElementOutline o;
    o.position = pos;
    o.nameWidth = 40;
    o.nameRect = QRectF(-22, 18, 44, 20);
    return o;
}

// With the source at the origin, the target is also the offset between the two elements. The label
// widths differ on purpose: 34 decides whether there is room, 30 is what gets centred.
Inputs inputs(const QPointF &target, const QString &factor, const QString &name = QStringLiteral("ok"))
{
    Inputs in;
    in.source = outlineAt(QPointF(0, 0));
    in.target = outlineAt(target);
    in.factorText = factor;
    in.name = name;
    in.maximumLabelWidth = 34;
    in.actualLabelWidth = 30;
    return in;
}

} // namespace

class tst_ConnectionRouting : public QObject
{
    Q_OBJECT
private slots:
    void routes_data();
    void routes();
    void roundedCornerPath();
    void smallFactorLabelFollowsCorner();
    void label_data();
    void label();
    void corneringPoints_data();
    void corneringPoints();
    void smallFactors_data();
    void smallFactors();
    void outlineIntersection();
    void anglePin_data();
    void anglePin();
    void trafficMark();
    void dump();
};

// Lines start 20 px from the source's centre, at the edge of its icon, and end 20 px before the
// target's. An arrow is 6 px long and 9 px wide. An empty polygon in the last column means that no
// arrow is expected.
void tst_ConnectionRouting::routes_data()
{
    QTest::addColumn<QPointF>("target");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<QLineF>("lineA");
    QTest::addColumn<bool>("aVisible");
    QTest::addColumn<QLineF>("lineB");
    QTest::addColumn<bool>("bVisible");
    QTest::addColumn<bool>("rounded");
    QTest::addColumn<QPolygonF>("arrow");

    // The line from 20 to 180 is split at the corner in its middle, x = 100. The tip sits on that
    // corner, and the base lies 6 px behind it at 94.
    QTest::newRow("straight right: tip on the midpoint")
        << QPointF(200, 0) << "0" << QLineF(20, 0, 100, 0) << true << QLineF(100, 0, 180, 0)
        << true << false << QPolygonF({QPointF(100, 0), QPointF(94, -4.5), QPointF(94, 4.5)});
    // First leg 165 long after trimming, second 115: the arrow sits 3 px past
    // the first leg's middle.
    QTest::newRow("factor 90 below right: trimmed L")
        << QPointF(200, 150) << "90" << QLineF(20, 0, 185, 0) << true << QLineF(200, 15, 200, 130)
        << true << true
        << QPolygonF({QPointF(105.5, 0), QPointF(99.5, -4.5), QPointF(99.5, 4.5)});
    // Factor 90 puts the corner at (200, 0), which is the target itself. The first leg takes the
    // whole way from 20 to 180, its middle is 100 and the tip lies 3 px further, at 103.
    QTest::newRow("factor 90 straight right: corner inside the target")
        << QPointF(200, 0) << "90" << QLineF(20, 0, 180, 0) << true << QLineF(200, 0, 200, 0)
        << false << false
        << QPolygonF({QPointF(103, 0), QPointF(97, -4.5), QPointF(97, 4.5)});
    // Of the 46 px between the centres, 20 go to each icon. The 6 px left are halved into legs of
    // 3 px.
    QTest::newRow("leg of 3 px: no arrow") << QPointF(46, 0) << "0" << QLineF(20, 0, 23, 0) << true
                                          << QLineF(23, 0, 26, 0) << true << false << QPolygonF();
    // This row and the next enclose the limit for the arrow: (56 - 40) / 2 gives legs of 8 px and
    // none, (58 - 40) / 2 gives 9 px and an arrow.
    QTest::newRow("leg of 8 px: no arrow") << QPointF(56, 0) << "0" << QLineF(20, 0, 28, 0) << true
                                          << QLineF(28, 0, 36, 0) << true << false << QPolygonF();
    QTest::newRow("leg of 9 px: arrow")
        << QPointF(58, 0) << "0" << QLineF(20, 0, 29, 0) << true << QLineF(29, 0, 38, 0) << true
        << false << QPolygonF({QPointF(29, 0), QPointF(23, -4.5), QPointF(23, 4.5)});
    // Both hit shapes hold the cornering point: nothing is drawn.
    QTest::newRow("overlapping elements") << QPointF(10, 0) << "0" << QLineF(0, 0, 10, 0) << false
                                          << QLineF(0, 0, 10, 0) << false << false << QPolygonF();
    // A short second leg beside a rounded corner is hidden; the curve ends
    // at the target's outline.
    QTest::newRow("factor 90, second leg of 15 px")
        << QPointF(200, 35) << "90" << QLineF(20, 0, 185, 0) << true << QLineF(200, 15, 200, 15)
        << false << true
        << QPolygonF({QPointF(105.5, 0), QPointF(99.5, -4.5), QPointF(99.5, 4.5)});
}

// Runs each row through compute() with the default name and label widths.
void tst_ConnectionRouting::routes()
{
    QFETCH(QPointF, target);
    QFETCH(QString, factor);
    const FlowConnectionItemGeometry g = ConnectionRouting::compute(inputs(target, factor));
    QFETCH(QLineF, lineA);
    QFETCH(bool, aVisible);
    QFETCH(QLineF, lineB);
    QFETCH(bool, bVisible);
    QFETCH(bool, rounded);
    QFETCH(QPolygonF, arrow);
    // When both legs are hidden their coordinates are not compared. When one is visible the hidden
    // one is checked as well, as with the second leg that shrinks to the point (200, 15).
    if (aVisible || bVisible) {
        QCOMPARE(g.lineA, lineA);
        QCOMPARE(g.lineB, lineB);
    }
    QCOMPARE(g.lineAVisible, aVisible);
    QCOMPARE(g.lineBVisible, bVisible);
    QCOMPARE(g.cornerRounded, rounded);
    // Visibility and polygon are tested separately, so a hidden arrow must also leave its polygon
    // empty.
    QCOMPARE(g.arrowVisible, !arrow.isEmpty());
    QCOMPARE(g.arrow, arrow);
}

// The curve is stored relative to the corner: (-15, 0) is the scene point (185, 0) where the first
// leg ends, and (0, 15) is (200, 15) where the second begins.
void tst_ConnectionRouting::roundedCornerPath()
{
    const FlowConnectionItemGeometry g = ConnectionRouting::compute(inputs(QPointF(200, 150), "90"));
    QCOMPARE(g.corneringPoint, QPointF(200, 0));
    // A quadratic curve with the corner as control point, stored as the
    // cubic one with control points 2/3 of the way to the corner.
    QCOMPARE(g.cornerPath.elementCount(), 4);
    QVERIFY(g.cornerPath.elementAt(0).isMoveTo());
    QCOMPARE(QPointF(g.cornerPath.elementAt(0)), QPointF(-15, 0));
    QCOMPARE(QPointF(g.cornerPath.elementAt(1)), QPointF(-5, 0));
    QCOMPARE(QPointF(g.cornerPath.elementAt(2)), QPointF(0, 5));
    QCOMPARE(QPointF(g.cornerPath.elementAt(3)), QPointF(0, 15));
    // Label on the longer first leg, 20 px above it.
    QVERIFY(g.textVisible);
    // The first leg runs from 20 to 185, so its middle is 102.5; half of the 30 px label to the
    // left of that gives 87.5.
    QCOMPARE(g.textPosition, QPointF(87.5, -20));
    QCOMPARE(g.textAngle, 0.0);
}

// Factor 8 is small, so the corner stays sharp and the label follows the connection as a whole.
// For the target (180, 90) the corner is (98, 41): the middle (90, 45) moved by 8/90 of (90, -45).
void tst_ConnectionRouting::smallFactorLabelFollowsCorner()
{
    const FlowConnectionItemGeometry g = ConnectionRouting::compute(inputs(QPointF(180, 90), "8"));
    QCOMPARE(g.cornerRounded, false);
    const QPointF cp = ConnectionRouting::corneringPoint(QPointF(180, 90), 8);
    QCOMPARE(g.corneringPoint, cp);
    QVERIFY(g.arrowVisible);
    QCOMPARE(g.arrow.first(), cp);
    // The label line is the whole connection moved through the corner.
    const QLineF whole(g.lineA.p1(), g.lineB.p2());
    QLineF moved = whole;
    moved.translate(cp - whole.center());
    // The share of the line at which a label of 30 px has to start to be centred: on a line of 150
    // px that is (1 - 0.2) / 2 = 0.4, or 60 px from the start.
    const double t0 = (1.0 - 30.0 / moved.length()) * 0.5;
    const QPointF s0 = moved.pointAt(t0);
    const QPointF unit = (moved.p2() - moved.p1()) / moved.length();
    // (y, -x) turns the direction by a quarter towards the top of the screen: a line to the right,
    // (1, 0), gives (0, -1).
    const QPointF up = s0 + QPointF(unit.y(), -unit.x()) * 20.0;
    QCOMPARE(g.textPosition, up);
    QCOMPARE(g.textAngle, qRadiansToDegrees(std::atan(moved.dy() / moved.dx())));
}

// The positions are where the text starts, not its middle: on the line from 20 to 180 the middle
// is 100, and half of the 30 px label before it gives 85.
void tst_ConnectionRouting::label_data()
{
    QTest::addColumn<QPointF>("target");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("maximumWidth");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<double>("angle");

    QTest::newRow("straight right, 20 px above the middle")
        << QPointF(200, 0) << "ok" << 34 << true << QPointF(85, -20) << 0.0;
    // The text still reads from left to right on a line that runs left: the middle is -100 and the
    // start is -115.
    QTest::newRow("straight left, still above")
        << QPointF(-200, 0) << "ok" << 34 << true << QPointF(-115, -20) << 0.0;
    // Downward the line leaves the source below its name, at 36, and ends at 180. The middle is
    // 108, less 15 gives 93.
    QTest::newRow("downward: right of the line, +90")
        << QPointF(0, 200) << "ok" << 34 << true << QPointF(20, 93) << 90.0;
    // Upward the line runs from -20 to -164, below the target's name, with its middle at -92.
    // Turned by -90 the text runs upward, so it starts 15 px lower, at -77.
    QTest::newRow("upward: left of the line, -90")
        << QPointF(0, -200) << "ok" << 34 << true << QPointF(-20, -77) << -90.0;
    QTest::newRow("name of spaces") << QPointF(200, 0) << "   " << 34 << false << QPointF() << 0.0;
    // The whole line is 160 long: room for 157 but not for 158.
    QTest::newRow("just room") << QPointF(200, 0) << "ok" << 157 << true << QPointF(85, -20) << 0.0;
    QTest::newRow("no room") << QPointF(200, 0) << "ok" << 158 << false << QPointF() << 0.0;
}

// Only the maximum width varies between rows. The actual width stays 30, which is why the row with
// 157 expects the same position as the one with 34.
void tst_ConnectionRouting::label()
{
    QFETCH(QPointF, target);
    QFETCH(QString, name);
    QFETCH(int, maximumWidth);
    Inputs in = inputs(target, "0", name);
    in.maximumLabelWidth = maximumWidth;
    const FlowConnectionItemGeometry g = ConnectionRouting::compute(in);
    QFETCH(bool, visible);
    QCOMPARE(g.textVisible, visible);
    if (visible) {
        QFETCH(QPointF, position);
        QFETCH(double, angle);
        QCOMPARE(g.textPosition, position);
        QCOMPARE(g.textAngle, angle);
    }
}

// The corner moves in proportion to the factor along the diagonal between the two right-angled
// corners: from the middle (100, 50) by factor / 90 of (100, -50). Factor 45 gives (150, 25), and
// 180 gives (300, -50), with no limit at 90. A missing or unreadable text counts as 0.
void tst_ConnectionRouting::corneringPoints_data()
{
    QTest::addColumn<QString>("factor");
    QTest::addColumn<QPointF>("point");
    const QPointF t(200, 100);
    QTest::newRow("0") << "0" << QPointF(100, 50);
    QTest::newRow("90") << "90" << QPointF(200, 0);
    QTest::newRow("-90") << "-90" << QPointF(0, 100);
    QTest::newRow("45") << "45" << QPointF(150, 25);
    QTest::newRow("-45") << "-45" << QPointF(50, 75);
    QTest::newRow("180 past the corner") << "180" << QPointF(300, -50);
    QTest::newRow("missing") << "" << QPointF(100, 50);
    QTest::newRow("unreadable") << "abc" << QPointF(100, 50);
}

// Each row is checked twice, by the function alone and through compute(), so both have to agree on
// how the factor's text is read.
void tst_ConnectionRouting::corneringPoints()
{
    QFETCH(QString, factor);
    QFETCH(QPointF, point);
    QCOMPARE(ConnectionRouting::corneringPoint(QPointF(200, 100),
                                               ConnectionRouting::factorValue(factor)),
             point);
    // Factor 180 is still routed.
    const FlowConnectionItemGeometry g = ConnectionRouting::compute(inputs(QPointF(200, 100), factor));
    QCOMPARE(g.corneringPoint, point);
}

// The limit lies between 11 and 12 on either side of zero. An unreadable text is small because it
// counts as 0.
void tst_ConnectionRouting::smallFactors_data()
{
    QTest::addColumn<QString>("factor");
    QTest::addColumn<bool>("small");
    QTest::newRow("0") << "0" << true;
    QTest::newRow("11") << "11" << true;
    QTest::newRow("-11") << "-11" << true;
    QTest::newRow("12") << "12" << false;
    QTest::newRow("-12") << "-12" << false;
    QTest::newRow("90") << "90" << false;
    QTest::newRow("unreadable") << "x" << true;
}

void tst_ConnectionRouting::smallFactors()
{
    QFETCH(QString, factor);
    QFETCH(bool, small);
    QCOMPARE(ConnectionRouting::isSmallFactor(factor), small);
}

// Moves the outline away from the origin, so a result given relative to the element would show up
// as wrong.
void tst_ConnectionRouting::outlineIntersection()
{
    const ElementOutline o = outlineAt(QPointF(100, 100));
    // Leaves through the icon's right side.
    QCOMPARE(o.lineIntersectionPoint(QLineF(100, 100, 300, 100)), QPointF(120, 100));
    // Downward it leaves through the bottom of the name box.
    QCOMPARE(o.lineIntersectionPoint(QLineF(100, 100, 100, 300)), QPointF(100, 136));
    // A line that misses every segment gives the element's position.
    QCOMPARE(o.lineIntersectionPoint(QLineF(100, 100, 105, 100)), QPointF(100, 100));
    // The name box reaches from y = 118 to 138 here, so (100, 130) is inside. The point (130, 100)
    // is 30 px to the right, beyond the icon's edge at 120.
    QVERIFY(o.containsScenePoint(QPointF(100, 130)));
    QVERIFY(!o.containsScenePoint(QPointF(130, 100)));
}

// The reverse of the corner table: a pointer at (150, 25) gives 45 again. Pointers beyond a corner
// are held at 90 or -90, although corneringPoint() accepts larger factors.
void tst_ConnectionRouting::anglePin_data()
{
    QTest::addColumn<QPointF>("target");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<int>("factor");
    QTest::newRow("horizontal L corner") << QPointF(200, 100) << QPointF(200, 0) << 90;
    QTest::newRow("vertical L corner") << QPointF(200, 100) << QPointF(0, 100) << -90;
    QTest::newRow("midpoint") << QPointF(200, 100) << QPointF(100, 50) << 0;
    // From the middle (100, 50) the pointer is (500, -250) away, five times the way to the corner.
    // That would be 450 and is cut to 90.
    QTest::newRow("far past a corner") << QPointF(200, 100) << QPointF(600, -200) << 90;
    QTest::newRow("far past the other") << QPointF(200, 100) << QPointF(-400, 400) << -90;
    QTest::newRow("three quarters") << QPointF(200, 100) << QPointF(150, 25) << 45;
    // With both elements in one place there is no diagonal to measure along; the result is fixed
    // at 90.
    QTest::newRow("zero-length diagonal") << QPointF(0, 0) << QPointF(30, 30) << 90;
}

void tst_ConnectionRouting::anglePin()
{
    QFETCH(QPointF, target);
    QFETCH(QPointF, pointer);
    QFETCH(int, factor);
    QCOMPARE(ConnectionRouting::anglePinFactor(target, pointer), factor);
}

// The mark is added to a geometry that compute() has already filled, so each case computes anew
// before addExtraDecoration().
void tst_ConnectionRouting::trafficMark()
{
    Inputs in = inputs(QPointF(200, 0), "0");
    FlowConnectionItemGeometry g = ConnectionRouting::compute(in);
    ConnectionRouting::addExtraDecoration(g, in, 26);
    QVERIFY(g.extraVisible);
    // 6 px below the line, the label 20 px above.
    QCOMPARE(g.extraPosition, QPointF(87, 6));
    // Downward: the mark left of the line, the label right of it.
    in = inputs(QPointF(0, 200), "0");
    // The line runs from 36 to 180 with its middle at 108. Half of the mark's 26 px before that
    // gives 95, just as 100 - 13 gives 87 in the horizontal case.
    g = ConnectionRouting::compute(in);
    ConnectionRouting::addExtraDecoration(g, in, 26);
    QCOMPARE(g.extraPosition, QPointF(-6, 95));
    QCOMPARE(g.textPosition.x(), 20.0);
    QCOMPARE(g.textAngle, 90.0);
    // Too short for the mark.
    in = inputs(QPointF(58, 0), "0");
    // Between the two icons 58 - 40 = 18 px are left, less than the 26 px of the mark.
    g = ConnectionRouting::compute(in);
    ConnectionRouting::addExtraDecoration(g, in, 26);
    QVERIFY(!g.extraVisible);
}

// Pins the text form to the character, down to the blank after the last arrow point. Flags appear
// as 1 and whole coordinates without decimals.
void tst_ConnectionRouting::dump()
{
    const FlowConnectionItemGeometry g = ConnectionRouting::compute(inputs(QPointF(200, 0), "0"));
    QCOMPARE(g.toString(), QStringLiteral("Line A Visible: 1\nLine A: [ 20, 0 ]->[ 100, 0 ]\n"
                                          "Line B Visible: 1\nLine B: [ 100, 0 ]->[ 180, 0 ]\n"
                                          "Arrow Visible: 1\nArrow: [ 100, 0 ] [ 94, -4.5 ] "
                                          "[ 94, 4.5 ] \n"));
}

QTEST_MAIN(tst_ConnectionRouting)
#include "tst_connectionrouting.moc"
