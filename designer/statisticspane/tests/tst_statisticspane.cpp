/*
 * Tests the pane and its chart against small SQLite databases written to a temporary folder.
 * database() creates a file from lists of rows, a pane is opened on it, and the test checks the
 * pane's figures, labels and repaints. The chart tests paint onto an image of fixed size and
 * compare single pixels, at places that Geometry works out with the chart's own formulas. The
 * panes share one static connection, so cleanup() closes it after each test before the folder
 * goes.
 */
#include "designer/statisticspane/statisticspaintarea.h"
#include "designer/statisticspane/statisticspane.h"
#include "tests/support/screenshots.h"
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Omvika::StatisticsPaintArea;
using Omvika::StatisticsPane;

namespace {

// A row for either table, with the fields in the order of the columns; database() binds them one
// by one in that order.
struct Row
{
    QString key;
    QString first;
    QString last;
    qint64 count;
    qint64 totaltime;
};

// Counts the paint events of one widget.
class PaintCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Counts and then returns false, so the event goes on to the widget and the paint still
        // takes place.
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// A time in May 2026 as the tables hold it: at(5) gives "2026-05-05T10:00:00.000Z".
QString at(int day, int hour = 10)
{
    return QDateTime(QDate(2026, 5, day), QTime(hour, 0)).toString(StatisticsPane::kTimeFormat);
}

// The chart's geometry for a drawing area of W x H, worked out from the
// font as the chart does.
struct Geometry
{
    int T, s, hs, L, M, G, B, h, A, Nw;
    // `font` and `device` have to match those of the painted image, because the text measures
    // depend on both; `data` has to be the map that was drawn.
    Geometry(const QFont &font, QPaintDevice *device, const QMap<QString, int> &data, int W, int H)
    {
        QFont title = font;
        title.setPointSize(12);
        T = QFontMetrics(title, device).lineSpacing() + 20;
        const QFontMetrics m(font, device);
        s = m.lineSpacing();
        hs = s / 2;
        int Lw = 0;
        A = 0;
        Nw = 0;
        for (auto it = data.cbegin(); it != data.cend(); ++it) {
            Lw = std::max(Lw, m.horizontalAdvance(it.key()));
            Nw = std::max(Nw, m.horizontalAdvance(QString::number(it.value())));
            A = std::max(A, it.value());
        }
        L = Lw + 40;
        const int n = int(data.size());
        // Integer divisions in the same order as in the chart; rearranging them could move a
        // sampled point by a pixel.
        G = (H - T - n * s - 50) / (n + 1);
        B = 3 * G / 4;
        h = B / 2;
        M = W - L - Nw - 63;
    }
};

// The painted chart beside the screenshots.
void savePicture(const QImage &image, const QString &name)
{
    QDir().mkpath(TestSupport::screenshotFolder());
    // A failed QVERIFY leaves this helper alone: the test is marked as failed, but its function
    // carries on after the call.
    QVERIFY(image.save(TestSupport::screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

class tst_StatisticsPane : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test function, and for each data row of
    // one.
    void init();
    void cleanup();
    void average_data();
    void average();
    void emptyTables();
    void countsAndTimes();
    void averagesPerFolderAndState();
    void unreadableDatabase();
    void closeDatabaseOnce();
    void radioButtonRepaintsOnce();
    void barOrder_data();
    void barOrder();
    void chartWithoutData();
    void chartBars();
    void chartAllZero();
    void chartLongBarReachesTheEnd();
    void chartForStates();

private:
    QString database(const QList<Row> &folders, const QList<Row> &states = {});
    QImage paint(StatisticsPane &pane, int W, int H);
    std::unique_ptr<QTemporaryDir> m_dir;
    // Not reset between tests, so file names and fixture connection names stay distinct for the
    // whole run.
    int m_files = 0;
};

void tst_StatisticsPane::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_StatisticsPane::cleanup()
{
    // The connection has to go first: it is static and would otherwise hold a file in the folder
    // about to be deleted and live on into the next test.
    StatisticsPane::closeDatabase();
    m_dir.reset();
}

// Creates both tables even when a list is empty, so a pane can query either. Returns the path of
// the finished file, or an empty string when it cannot be opened.
QString tst_StatisticsPane::database(const QList<Row> &folders, const QList<Row> &states)
{
    const QString path = m_dir->filePath(QStringLiteral("ServerLogs%1.db3").arg(++m_files));
    const QString name = QStringLiteral("fixture%1").arg(m_files);
    {
        // The inner block makes `db` and `q` go out of scope before removeDatabase(); Qt warns
        // that a connection is still in use when such objects remain.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            return QString();
        QSqlQuery q(db);
        // Each entry is a table name and the name of its key column, the one thing in which the
        // two tables differ.
        for (const QString &table : {QStringLiteral("folderstat folder"), QStringLiteral("jobstate state")}) {
            const QStringList parts = table.split(QLatin1Char(' '));
            q.exec(QStringLiteral("create table %1 (%2 text not null unique, first text not null, "
                                  "last text not null, count integer not null, totaltime integer "
                                  "not null)").arg(parts.at(0), parts.at(1)));
            for (const Row &row : parts.at(0) == QLatin1String("folderstat") ? folders : states) {
                q.prepare(QStringLiteral("insert into %1 values (?, ?, ?, ?, ?)").arg(parts.at(0)));
                q.addBindValue(row.key);
                q.addBindValue(row.first);
                q.addBindValue(row.last);
                q.addBindValue(row.count);
                q.addBindValue(row.totaltime);
                // A rejected row, such as a repeated key in the unique column, gives a warning and
                // the others are still inserted.
                if (!q.exec())
                    qWarning("%s", qPrintable(q.lastError().text()));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return path;
}

// Calls the chart's drawing directly, so the pane need not be shown and the size does not depend
// on a layout.
QImage tst_StatisticsPane::paint(StatisticsPane &pane, int W, int H)
{
    QImage image(W, H, QImage::Format_ARGB32);
    // A new QImage has undefined contents; the fill gives pixels the chart leaves alone a known
    // value.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // A painter on an image does not take over the widget's font, and Geometry measures with the
    // chart's font.
    painter.setFont(pane.chart()->font());
    pane.chart()->paintStatistics(painter, image.size());
    return image;
}

void tst_StatisticsPane::average_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<int>("average");
    // 2.5 is the exact half and goes up to 3; 3.33 and 2.25 below go down.
    QTest::newRow("4 files 10 s") << qint64(10) << qint64(4) << 3;
    QTest::newRow("3 files 10 s") << qint64(10) << qint64(3) << 3;
    QTest::newRow("4 files 9 s") << qint64(9) << qint64(4) << 2;
    // -10 seconds over 3 files would round to -3; the result is held at 0.
    QTest::newRow("negative") << qint64(-10) << qint64(3) << 0;
    // A count of 0 must be caught before the division, whether or not there is any time.
    QTest::newRow("no files") << qint64(10) << qint64(0) << 0;
    QTest::newRow("no files no time") << qint64(0) << qint64(0) << 0;
    QTest::newRow("large") << qint64(1) << qint64(1) << 1;
}

void tst_StatisticsPane::average()
{
    QFETCH(qint64, total);
    QFETCH(qint64, count);
    QFETCH(int, average);
    QCOMPARE(StatisticsPane::average(total, count), average);
}

// An empty database that opens is no error: the refresh runs and sets "---" for both times. It
// also checks the buttons chosen at the start.
void tst_StatisticsPane::emptyTables()
{
    StatisticsPane pane(database({}));
    QVERIFY(!pane.databaseError());
    QCOMPARE(pane.countLabel()->text(), QStringLiteral("0"));
    QCOMPARE(pane.firstLabel()->text(), QStringLiteral("---"));
    QCOMPARE(pane.lastLabel()->text(), QStringLiteral("---"));
    QVERIFY(pane.folderAverages().isEmpty());
    QVERIFY(pane.stateAverages().isEmpty());
    QVERIFY(pane.folderButton()->isChecked());
    QVERIFY(pane.nameButton()->isChecked());
    pane.resize(700, 420);
    TestSupport::saveScreenshot(&pane, QStringLiteral("statistics-empty"));
}

// The total is 3 + 4 = 7. The earliest "first" and the latest "last" are found separately and here
// both come from "Out". The state row, with 100 files and the wider span of 1 to 20 May, must have
// no influence.
void tst_StatisticsPane::countsAndTimes()
{
    StatisticsPane pane(database({{"In", at(5), at(3), 3, 30}, {"Out", at(2), at(9), 4, 8}},
                                 {{"Waiting", at(1), at(20), 100, 100}}));
    QCOMPARE(pane.countLabel()->text(), QStringLiteral("7"));
    QCOMPARE(pane.total(), 7);
    const QDateTime first(QDate(2026, 5, 2), QTime(10, 0));
    const QDateTime last(QDate(2026, 5, 9), QTime(10, 0));
    QCOMPARE(pane.earliest(), first);
    QCOMPARE(pane.latest(), last);
    QCOMPARE(pane.firstLabel()->text(), first.toString(Qt::TextDate));
    QCOMPARE(pane.lastLabel()->text(), last.toString(Qt::TextDate));
}

void tst_StatisticsPane::averagesPerFolderAndState()
{
    // 10 / 4 = 2.5 gives 3 and 10 / 3 gives 3, while the negative time and the count of 0 both
    // give 0. The files add up to 4 + 3 + 2 + 0 = 9, so "C" and "Z" are not left out of the count.
    StatisticsPane pane(database({{"B", at(1), at(1), 4, 10}, {"A", at(1), at(1), 3, 10},
                                  {"C", at(1), at(1), 2, -8}, {"Z", at(1), at(1), 0, 5}},
                                 {{"Processing", at(1), at(1), 2, 9}}));
    const QMap<QString, int> folders{{"A", 3}, {"B", 3}, {"C", 0}, {"Z", 0}};
    QCOMPARE(pane.folderAverages(), folders);
    // 9 / 2 = 4.5 goes up to 5.
    QCOMPARE(pane.stateAverages(), (QMap<QString, int>{{"Processing", 5}}));
    QCOMPARE(pane.countLabel()->text(), QStringLiteral("9"));
}

void tst_StatisticsPane::unreadableDatabase()
{
    // The folder "missing" does not exist, so the file can be neither opened nor created.
    StatisticsPane pane(m_dir->filePath(QStringLiteral("missing/ServerLogs.db3")));
    QVERIFY(pane.databaseError());
    QVERIFY(!pane.lastError().isEmpty());
    QCOMPARE(pane.countLabel()->text(), QStringLiteral("0"));
    // "0" and not "---" shows that no refresh ran after the failed open.
    QCOMPARE(pane.firstLabel()->text(), QStringLiteral("0"));
    // Nothing was created where the server keeps its database.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing"))));
}

void tst_StatisticsPane::closeDatabaseOnce()
{
    const QString path = database({{"In", at(1), at(2), 2, 4}});
    StatisticsPane one(path);
    StatisticsPane two(path);
    StatisticsPane three(path);
    QVERIFY(!one.databaseError() && !two.databaseError() && !three.databaseError());
    // Three panes on one path still make a single connection with that name.
    QCOMPARE(QSqlDatabase::connectionNames().count(StatisticsPane::kConnectionName), 1);
    QCOMPARE(two.countLabel()->text(), QStringLiteral("2"));
    StatisticsPane::closeDatabase();
    QVERIFY(!QSqlDatabase::contains(StatisticsPane::kConnectionName));
    // Closing with no connection left has to go through without bringing one back.
    StatisticsPane::closeDatabase();
    StatisticsPane::closeDatabase();
    QVERIFY(!QSqlDatabase::contains(StatisticsPane::kConnectionName));
    // Later refreshes find no rows and make no connection.
    three.refreshStatistics();
    // The refresh sets the figures to zero before it queries, so the former 2 does not remain when
    // the query yields nothing.
    QCOMPARE(three.countLabel()->text(), QStringLiteral("0"));
    QVERIFY(three.folderAverages().isEmpty());
    QVERIFY(!QSqlDatabase::contains(StatisticsPane::kConnectionName));
}

void tst_StatisticsPane::radioButtonRepaintsOnce()
{
    // The two tables hold different averages, so the switch to states changes the bars as well as
    // the titles.
    StatisticsPane pane(database({{"In", at(1), at(2), 2, 4}}, {{"Done", at(1), at(2), 1, 9}}));
    pane.resize(700, 420);
    pane.show();
    // Waits until the window is on screen, so the paints of the first showing come before the
    // filter is installed.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    PaintCounter counter;
    pane.chart()->installEventFilter(&counter);
    // Kept for comparison: changing the view must leave the labels alone, as they describe the
    // folder table in both views.
    const QString labels = pane.countLabel()->text() + pane.firstLabel()->text();
    QTest::mouseClick(pane.stateButton(), Qt::LeftButton);
    QVERIFY(pane.stateButton()->isChecked());
    QVERIFY(!pane.folderButton()->isChecked());
    // Checked right after the click. repaint() paints at once, so no event loop has to run, and a
    // second paint would mean that the button switched off had triggered one too.
    QCOMPARE(counter.count, 1);
    QCOMPARE(pane.countLabel()->text() + pane.firstLabel()->text(), labels);
    TestSupport::saveScreenshot(&pane, QStringLiteral("statistics-states"));
    // The new bars' room is laid out later; then one more click.
    QTest::qWait(100);
    // Drops the paints that the new minimum size caused during the wait.
    counter.count = 0;
    QTest::mouseClick(pane.timeButton(), Qt::LeftButton);
    QCOMPARE(counter.count, 1);
    // `counter` is declared after `pane` and so is destroyed first; it is detached while both
    // exist.
    pane.chart()->removeEventFilter(&counter);
}

void tst_StatisticsPane::barOrder_data()
{
    QTest::addColumn<bool>("byName");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("name") << true << QStringList({"B", "a", "b", "c"});
    // Equal averages stand in name order: "B" sorts before "b".
    QTest::newRow("time") << false << QStringList({"B", "b", "c", "a"});
}

void tst_StatisticsPane::barOrder()
{
    QFETCH(bool, byName);
    QFETCH(QStringList, order);
    // Given in neither name order nor time order, with two equal averages whose names differ in
    // case.
    const QMap<QString, int> data{{"a", 1}, {"b", 9}, {"B", 9}, {"c", 4}};
    QStringList names;
    for (const auto &bar : StatisticsPaintArea::barOrder(data, byName))
        names << bar.first;
    QCOMPARE(names, order);
    // The product is 9,000,000,000,000,000,000, just within qint64, whose limit is about 9.22 *
    // 10^18.
    QCOMPARE(StatisticsPaintArea::barLength(3000000000LL, 3000000000LL, 3000000000LL),
             3000000000LL);
    QCOMPARE(StatisticsPaintArea::barLength(500, 7, 0), 0);
}

void tst_StatisticsPane::chartWithoutData()
{
    StatisticsPane pane(database({}));
    const int W = 500;
    const int H = 400;
    const QImage image = paint(pane, W, H);
    // QFontMetrics takes a pointer to a non-const device and `image` is const, so a copy with the
    // same resolution stands in.
    QImage copy = image;
    // Without entries Lw is 0, which gives L = 40 and a minimum width of 0 + 240.
    const Geometry g(pane.chart()->font(), &copy, {}, W, H);
    QCOMPARE(pane.chart()->minimumSize(), QSize(240, g.T + 90));
    // Frame, back wall, left wall and floor.
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::black));
    // Five pixels inside the lower right corner of the back wall, which lies at (W - 20, H - 50).
    QCOMPARE(image.pixelColor(W - 25, H - 55), QColor(Qt::white));
    // x = L + 10 is the edge shared by the back wall and the left wall, so it shows the black
    // outline.
    QCOMPARE(image.pixelColor(g.L + 10, (g.T + H - 50) / 2), QColor(Qt::black));
    QCOMPARE(image.pixelColor(g.L + 5, (g.T + H - 45) / 2), QColor(128, 128, 128));
    // The floor runs from H - 50 to H - 40; H - 45 is its middle and clear of both outlines.
    QCOMPARE(image.pixelColor((g.L + W) / 2, H - 45), QColor(183, 183, 183));
    // No bar colour anywhere.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            QVERIFY(image.pixelColor(x, y) != QColor(166, 202, 240));
    // The axis titles are navy.
    bool navy = false;
    // The x title's baseline is at H - 18, so its letters cross this strip. Letter edges may be
    // blended, hence one pixel of pure navy is enough.
    for (int y = H - 30; y < H && !navy; ++y)
        for (int x = g.L; x < W && !navy; ++x)
            navy = image.pixelColor(x, y) == QColor(0, 0, 128);
    QVERIFY(navy);
}

void tst_StatisticsPane::chartBars()
{
    // Sorted by name, "Input" is the first bar and "Out" the second. The largest average is 100,
    // so their lengths are M and M * 50 / 100, half of it.
    StatisticsPane pane(database({{"Input", at(1), at(1), 1, 100}, {"Out", at(1), at(1), 1, 50}}));
    const int W = 600;
    const int H = 400;
    const QImage image = paint(pane, W, H);
    QImage copy = image;
    const Geometry g(pane.chart()->font(), &copy, pane.folderAverages(), W, H);
    QCOMPARE(pane.chart()->minimumSize().height(), g.T + 30 * 2 + 90);
    QVERIFY(g.h >= 4);
    struct Bar
    {
        int k;
        int value;
    };
    for (const Bar &bar : {Bar{1, 100}, Bar{2, 50}}) {
        const int y = g.T + bar.k * (g.s + g.G);
        const int len = g.M * bar.value / g.A;
        const int yc = y - g.hs;
        const int yt = yc - g.h;
        // Taken at mid-length, away from the side outlines; the next line looks at the upper
        // outline itself.
        QCOMPARE(image.pixelColor(g.L + len / 2, yc), QColor(166, 202, 240));
        QCOMPARE(image.pixelColor(g.L + len / 2, yt), QColor(Qt::black));
        // The centre of the top face, which is shifted by half the depth, 5 right and 5 up, from
        // the front's upper edge.
        QCOMPARE(image.pixelColor(g.L + len / 2 + 5, yt - 5), QColor(102, 138, 176));
        // Inside the end face but left of and below the leader, which starts at x + 5 and y - 5.
        QCOMPARE(image.pixelColor(g.L + len + 3, yc + 1), QColor(38, 74, 112));
        // Leader, tag, shadow.
        QCOMPARE(image.pixelColor(g.L + len + 15, yc - 5), QColor(160, 160, 164));
        const int xe = g.L + len + 25;
        // The tag is s + 4 high and starts hs + 2 above the leader's line, so it sits centred on
        // it.
        const int top = yc - 5 - g.hs - 2;
        const int nw = QFontMetrics(pane.chart()->font(), &copy).horizontalAdvance(QString::number(bar.value));
        QCOMPARE(image.pixelColor(xe, top), QColor(Qt::black));
        // The tag's lower right corner: its width is that of the number plus 8, 4 pixels on either
        // side.
        QCOMPARE(image.pixelColor(xe + nw + 8, top + g.s + 4), QColor(Qt::black));
        QCOMPARE(image.pixelColor(xe + 1, top + 1), QColor(254, 254, 225));
        // The shadow shows one pixel beyond that corner, and the next check makes sure it is no
        // wider.
        QCOMPARE(image.pixelColor(xe + nw + 9, top + g.s + 5), QColor(128, 128, 128));
        QVERIFY(image.pixelColor(xe + nw + 10, top + g.s + 6) != QColor(128, 128, 128));
    }
    // The first bar's front face reaches L + M.
    const int yc1 = g.T + g.s + g.G - g.hs;
    // The bar of the largest average has the full length M, so its right outline is exactly at L +
    // M, with the front colour one pixel before it.
    QCOMPARE(image.pixelColor(g.L + g.M, yc1), QColor(Qt::black));
    QCOMPARE(image.pixelColor(g.L + g.M - 1, yc1), QColor(166, 202, 240));
    savePicture(image, QStringLiteral("chart-bars"));
}

void tst_StatisticsPane::chartAllZero()
{
    // Files without time: the largest average is 0 and barLength() returns 0 instead of dividing
    // by it.
    StatisticsPane pane(database({{"A", at(1), at(1), 1, 0}, {"B", at(1), at(1), 1, 0}}));
    const int W = 500;
    const int H = 360;
    const QImage image = paint(pane, W, H);
    QImage copy = image;
    const Geometry g(pane.chart()->font(), &copy, pane.folderAverages(), W, H);
    const int yc = g.T + g.s + g.G - g.hs;
    // The front face is a line at the base; the end face still drawn, its
    // leader and a tag reading 0.
    QVERIFY(g.h >= 6);
    QCOMPARE(image.pixelColor(g.L, yc), QColor(Qt::black));
    QCOMPARE(image.pixelColor(g.L + 5, yc), QColor(38, 74, 112));
    // With length 0 the leader runs from L + 5 to L + 25, where the tag begins; this is its
    // middle.
    QCOMPARE(image.pixelColor(g.L + 15, yc - 5), QColor(160, 160, 164));
    const int top = yc - 5 - g.hs - 2;
    QCOMPARE(image.pixelColor(g.L + 25, top), QColor(Qt::black));
    QCOMPARE(image.pixelColor(g.L + 26, top + 1), QColor(254, 254, 225));
}

void tst_StatisticsPane::chartLongBarReachesTheEnd()
{
    // One entry: the whole gap above and below it; its tag ends at W - 30.
    StatisticsPane pane(database({{"Only", at(1), at(1), 1, 123}}));
    const int W = 520;
    const int H = 300;
    const QImage image = paint(pane, W, H);
    QImage copy = image;
    const Geometry g(pane.chart()->font(), &copy, pane.folderAverages(), W, H);
    // One row leaves two gaps, hence the division by 2.
    QCOMPARE(g.G, (H - g.T - g.s - 50) / 2);
    const int top = g.T + g.s + g.G - g.hs - 5 - g.hs - 2;
    // Leader end and tag add 25 + Nw + 8 to L + M, and with M = W - L - Nw - 63 that comes to W -
    // 30. The shadow adds one pixel, to W - 29.
    QCOMPARE(image.pixelColor(W - 30, top), QColor(Qt::black));
    QCOMPARE(image.pixelColor(W - 29, top + g.s + 5), QColor(128, 128, 128));
    QVERIFY(image.pixelColor(W - 28, top + g.s + 5) != QColor(128, 128, 128));
}

void tst_StatisticsPane::chartForStates()
{
    StatisticsPane pane(database({{"Folder A", at(1), at(1), 1, 4}},
                                 {{"S1", at(1), at(1), 1, 2}, {"S2", at(1), at(1), 1, 8},
                                  {"S3", at(1), at(1), 1, 6}}));
    // The pane is not shown, so the choice takes effect at the next paint(), which asks the pane
    // for it.
    pane.stateButton()->setChecked(true);
    const int W = 600;
    const int H = 420;
    const QImage image = paint(pane, W, H);
    QImage copy = image;
    const Geometry g(pane.chart()->font(), &copy, pane.stateAverages(), W, H);
    // The height counts the 3 states and not the single folder, which shows that the other map was
    // used.
    QCOMPARE(pane.chart()->minimumSize().height(), g.T + 30 * 3 + 90);
    // Three bars: the third bar's face is there.
    const int yc3 = g.T + 3 * (g.s + g.G) - g.hs;
    // Two pixels from the base, inside the front face of "S3", whose length is M * 6 / 8.
    QCOMPARE(image.pixelColor(g.L + 2, yc3), QColor(166, 202, 240));
    savePicture(image, QStringLiteral("chart-states"));
}

// QTEST_MAIN supplies main() with the application object that widgets need. The test class is
// declared in a .cpp with Q_OBJECT, so its moc output has to be included at the end.
QTEST_MAIN(tst_StatisticsPane)
#include "tst_statisticspane.moc"
