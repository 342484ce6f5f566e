/*
 * Draws the pane's averages as a horizontal bar chart with a slanted, box-like look. paintEvent()
 * hands the widget's painter and size to paintStatistics(), which can equally draw on another
 * device such as an image. It pulls the choice of data, the averages and the sort order from the
 * pane, measures the texts, derives the positions from those measures, and then paints from back
 * to front: frame, titles, walls, floor, bars. No figure is kept between paints, so a repaint is
 * enough to show a changed choice.
 */
#include "designer/statisticspane/statisticspaintarea.h"
#include "designer/statisticspane/statisticspane.h"
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

namespace Omvika {

namespace {

const QColor kNavy(0, 0, 128);
const QColor kLeftWall(128, 128, 128);
const QColor kFloor(183, 183, 183);
const QColor kFrontFace(166, 202, 240);
const QColor kTopFace(102, 138, 176);
const QColor kEndFace(38, 74, 112);
const QColor kShadow(128, 128, 128);
const QColor kTag(254, 254, 225);

void fillPolygon(QPainter &painter, const QColor &fill, const QPolygon &polygon)
{
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(fill);
    painter.drawPolygon(polygon, Qt::OddEvenFill);
}

// An outlined rectangle whose outline passes through both corners.
void fillRect(QPainter &painter, const QColor &fill, const QColor &outline, const QPoint &topLeft,
              const QPoint &bottomRight)
{
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    // With a pen one pixel wide drawRect covers width + 1 pixels, so the plain difference of the
    // corners puts the last outline column on bottomRight.x() itself.
    painter.drawRect(topLeft.x(), topLeft.y(), bottomRight.x() - topLeft.x(),
                     bottomRight.y() - topLeft.y());
}

} // namespace

// Starts without a parent; the pane adds the chart to a layout, and that gives it the parent that
// deletes it.
StatisticsPaintArea::StatisticsPaintArea(StatisticsPane *pane)
    : QWidget(nullptr)
    , m_pane(pane)
{
}

StatisticsPaintArea::~StatisticsPaintArea() = default;

void StatisticsPaintArea::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    paintStatistics(painter, size());
}

// QMap compares the names by character code, so "Z" stands before "a" in the name order.
QList<QPair<QString, int>> StatisticsPaintArea::barOrder(const QMap<QString, int> &averages,
                                                         bool byName)
{
    QList<QPair<QString, int>> bars;
    for (auto it = averages.cbegin(); it != averages.cend(); ++it)
        bars.append({it.key(), it.value()});
    // The map is ordered by name already; a stable sort keeps that order
    // among equal averages.
    if (!byName)
        std::stable_sort(bars.begin(), bars.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
    return bars;
}

qint64 StatisticsPaintArea::barLength(qint64 longest, qint64 average, qint64 largest)
{
    // Multiplies before dividing, since average / largest alone would truncate to 0 or 1: 300 * 50
    // / 100 gives 150. When all averages are 0 the largest is 0 too, and the test avoids dividing
    // by it.
    return largest == 0 ? 0 : longest * average / largest;
}

void StatisticsPaintArea::paintStatistics(QPainter &painter, const QSize &size)
{
    const int W = size.width();
    const int H = size.height();
    const bool folders = m_pane->showsFolders();
    const QString title = folders ? tr("Average filetime in folder") : tr("Average filetime in state");
    const QString yTitle = folders ? tr("Folder name") : tr("State name");
    const QString xTitle = tr("File time (seconds)");
    // Both branches are lvalues of one type, so the reference binds to the pane's own map without
    // a copy.
    const QMap<QString, int> &averages = folders ? m_pane->folderAverages() : m_pane->stateAverages();

    painter.setBrush(Qt::white);
    painter.setPen(QPen(Qt::black, 1));
    // The right and bottom lines fall on W - 1 and H - 1, the last pixels of the area.
    painter.drawRect(1, 1, W - 2, H - 2);

    const QFont base = painter.font();
    QFont titleFont = base;
    titleFont.setPointSize(12);
    // Metrics are taken for the painter's device because the same font can measure differently on
    // a screen and on an image.
    const QFontMetrics titleMetrics(titleFont, painter.device());
    const int s12 = titleMetrics.lineSpacing();
    painter.setFont(titleFont);
    painter.drawText((W - titleMetrics.horizontalAdvance(title)) / 2 - 1, s12 + 2, title);
    painter.setFont(base);
    const int T = s12 + 20;

    const QFontMetrics metrics(base, painter.device());
    const int s = metrics.lineSpacing();
    // Largest average, widest name and widest number. Starting from 0 they stay valid for an empty
    // map, which gives L = 40.
    int A = 0;
    int Lw = 0;
    int Nw = 0;
    for (auto it = averages.cbegin(); it != averages.cend(); ++it) {
        A = std::max(A, it.value());
        Lw = std::max(Lw, metrics.horizontalAdvance(it.key()));
        Nw = std::max(Nw, metrics.horizontalAdvance(QString::number(it.value())));
    }
    const int L = Lw + 40;
    const int n = int(averages.size());
    // Set from inside the paint: the chart in hand still uses the `size` passed in, and a layout
    // reacts to the new minimum afterwards. With n rows at this height the gap G below is (n * (30
    // - s) + 40) / (n + 1), positive for line heights up to 30.
    setMinimumSize(Lw + 240, T + 30 * n + 90);

    QFont bold = base;
    bold.setWeight(QFont::Bold);
    const QFontMetrics boldMetrics(bold, painter.device());
    painter.setFont(bold);
    painter.setPen(QPen(kNavy, 1));
    const int xw = boldMetrics.horizontalAdvance(xTitle);
    painter.drawText(L + (W - L - xw - 30) / 2, H - 18, xTitle);
    const int yw = boldMetrics.horizontalAdvance(yTitle);
    painter.save();
    // After the turn by -90 degrees the text runs upwards from this point, so half its width is
    // added to centre it between T and H - 50. restore() must follow, or the rest of the chart
    // would be turned as well.
    painter.translate(boldMetrics.lineSpacing() + 12, T + (H - T + yw - 50) / 2);
    painter.rotate(-90);
    painter.drawText(0, 0, yTitle);
    painter.restore();
    painter.setFont(base);

    // The walls come before the bars, which paint over them. Depth is shown throughout as a shift
    // of 10 pixels right and 10 up.
    fillPolygon(painter, Qt::white,
                QPolygon({QPoint(L + 10, H - 50), QPoint(L + 10, T - 10), QPoint(W - 20, T - 10),
                          QPoint(W - 20, H - 50)}));
    fillPolygon(painter, kLeftWall,
                QPolygon({QPoint(L, T), QPoint(L + 10, T - 10), QPoint(L + 10, H - 50),
                          QPoint(L, H - 40)}));
    fillPolygon(painter, kFloor,
                QPolygon({QPoint(L + 10, H - 50), QPoint(L, H - 40), QPoint(W - 30, H - 40),
                          QPoint(W - 20, H - 50)}));

    // n rows leave n + 1 gaps, so an empty map divides by 1. With H = 400, T = 40, n = 2 and s =
    // 15, G is 280 / 3 = 93, B is 69 and h, half a bar's thickness, is 34.
    const int G = (H - T - n * s - 50) / (n + 1);
    const int B = 3 * G / 4;
    const int h = B / 2;
    const int hs = s / 2;
    // Leaves room beyond the longest bar for the leader's end (25), the tag's padding (8) and a
    // right margin (30), so its tag ends at W - 30.
    const int M = W - L - Nw - 63;

    const QList<QPair<QString, int>> bars = barOrder(averages, m_pane->sortsByName());
    for (int k = 1; k <= bars.size(); ++k) {
        const QString &name = bars.at(k - 1).first;
        const int value = bars.at(k - 1).second;
        // The baseline of the name; k starts at 1 to leave a gap above the first bar. The bar is
        // centred half a line higher.
        const int y = T + k * (s + G);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawText(L - metrics.horizontalAdvance(name) - 2, y, name);

        const int len = int(barLength(M, value, A));
        const int yc = y - hs;
        const int yt = yc - h;
        const int yb = yc + h;
        fillPolygon(painter, kFrontFace,
                    QPolygon({QPoint(L, yt), QPoint(L + len, yt), QPoint(L + len, yb), QPoint(L, yb)}));
        fillPolygon(painter, kTopFace,
                    QPolygon({QPoint(L, yt), QPoint(L + 10, yt - 10), QPoint(L + len + 10, yt - 10),
                              QPoint(L + len, yt)}));
        fillPolygon(painter, kEndFace,
                    QPolygon({QPoint(L + len, yt), QPoint(L + len + 10, yt - 10),
                              QPoint(L + len + 10, yb - 10), QPoint(L + len, yb)}));

        painter.setPen(QPen(Qt::gray, 1));
        // Starts in the middle of the end face, which is shifted by (5, -5) from the front edge's
        // centre.
        painter.drawLine(L + len + 5, yc - 5, L + len + 25, yc - 5);

        const QString number = QString::number(value);
        const int xe = L + len + 25;
        const int ye = yc - 5;
        const QPoint topLeft(xe, ye - hs - 2);
        const QPoint bottomRight(xe + metrics.horizontalAdvance(number) + 8, ye - hs - 2 + s + 4);
        // The shadow goes first, one pixel down and right, so the tag covers all of it but its
        // right and bottom edges.
        fillRect(painter, kShadow, kShadow, topLeft + QPoint(1, 1), bottomRight + QPoint(1, 1));
        fillRect(painter, kTag, Qt::black, topLeft, bottomRight);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawText(xe + 4, ye - hs - 2 + s + 1, number);
    }
    painter.setBrush(Qt::white);
    painter.setPen(QPen(Qt::black, 1));
}

} // namespace Omvika
