#pragma once
#include <QList>
#include <QMap>
#include <QPair>
#include <QWidget>

class QPainter;

namespace Omvika {

class StatisticsPane;

// The bar chart of a statistics pane: a box of back wall, left wall and
// floor, one bar per folder or job state with its name on the left and its
// average seconds in a tag at its end. Reads the pane's choice and figures
// at every paint and sets its own minimum size from them. GUI thread only.
class StatisticsPaintArea : public QWidget
{
    Q_OBJECT
public:
    explicit StatisticsPaintArea(StatisticsPane *pane);
    ~StatisticsPaintArea() override;

    // Draws the whole chart for a drawing area of `size` with `painter`
    // (whose font is the default font) and sets the minimum size.
    void paintStatistics(QPainter &painter, const QSize &size);

    // The entries in the order the bars stand, top to bottom.
    static QList<QPair<QString, int>> barOrder(const QMap<QString, int> &averages, bool byName);
    // The length of a bar of `average` when `largest` gets `longest`.
    static qint64 barLength(qint64 longest, qint64 average, qint64 largest);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StatisticsPane *m_pane; // not owned
};

} // namespace Omvika
