// The column fitter on real item views, offscreen: columns grow to what
// the rows on screen show, within their bound, and leave the user's widths
// and spanning rows alone.
#include "guilib/columnfit/columnfitter.h"
#include "tests/support/cuttexts.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <memory>

using GuiLib::ColumnFitter;

namespace {

// The items have no owner until the list is handed to appendRow(), where the model or parent item
// takes them over.
QList<QStandardItem *> row(const QStringList &texts)
{
    QList<QStandardItem *> items;
    for (const QString &text : texts)
        items.append(new QStandardItem(text));
    return items;
}

// A view of three columns, shown at a width that fits everything fitted.
template <typename View>
struct Shown
{
    // Members are destroyed in reverse order: the tester and the view go before the model they
    // refer to.
    QStandardItemModel model;
    View view;
    std::unique_ptr<QAbstractItemModelTester> tester;
    Shown()
    {
        model.setHorizontalHeaderLabels({"Name", "Size", "Flow"});
        tester = std::make_unique<QAbstractItemModelTester>(&model);
        view.setModel(&model);
        view.resize(view.fontMetrics().averageCharWidth() * 150, view.fontMetrics().height() * 20);
    }
    QHeaderView *header()
    {
        // A table has no header() and a tree no horizontalHeader(); the branch not taken is left
        // out of the instantiation, so both view types compile.
        if constexpr (std::is_same_v<View, QTableView>)
            return view.horizontalHeader();
        else
            return view.header();
    }
};

} // namespace

// Each test builds its own view and fitter and shows the view before it judges widths, as fit()
// does nothing on a hidden view. Fits run from the event loop: a test expecting a change polls
// with QTRY_, one expecting no change waits a fixed time first, since a poll would pass at once on
// the old width.
class tst_ColumnFitter : public QObject
{
    Q_OBJECT
private slots:
    void rowsThatArriveAreShownInFull();
    void tableCellsAreShownInFull();
    void longTextsAreBounded();
    void userWidthStays();
    void spanningRowsAndStretchedColumnAreLeftAlone();
    void followsAnotherModel();
    void neverShrinks();
    void firstFitNarrowsTheDefault();
    void ownersWidthOnlyGrows();
    void wantedViewWidthCoversEveryColumn();
};

void tst_ColumnFitter::rowsThatArriveAreShownInFull()
{
    Shown<QTreeView> shown;
    new ColumnFitter(&shown.view, shown.header());
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    // Narrow columns, as a pane opens before its rows come.
    for (int i = 0; i < 3; ++i)
        shown.header()->resizeSection(i, shown.view.fontMetrics().averageCharWidth() * 4);
    QStandardItem *folder = new QStandardItem(QStringLiteral("Output"));
    folder->appendRow(row({"catalogue-spring.pdf", "15 bytes", "Sort files by type"}));
    folder->appendRow(row({"disclaimer.txt", "2 KB", "Hot folder"}));
    shown.model.appendRow({folder, new QStandardItem, new QStandardItem});
    shown.view.expandAll();
    // A tree's header stretches its last section by default, so the fitter sets only columns 0 and
    // 1 here.
    QTRY_COMPARE(TestSupport::cutTexts(&shown.view, shown.header(), {2}), QStringList());
    TestSupport::saveScreenshot(&shown.view, QStringLiteral("tree"));
}

void tst_ColumnFitter::tableCellsAreShownInFull()
{
    Shown<QTableView> shown;
    shown.header()->setStretchLastSection(false);
    new ColumnFitter(&shown.view, shown.header());
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    // Both markers take the same number: row 12 reads "_000012_order-12.txt". Each insertion asks
    // for a fit, and the timer folds them into one.
    for (int i = 0; i < 20; ++i)
        shown.model.appendRow(row({QStringLiteral("_0000%1_order-%1.txt").arg(i), "1 MB", "Sort files by type"}));
    QTRY_COMPARE(TestSupport::cutTexts(&shown.view, shown.header()), QStringList());
    TestSupport::saveScreenshot(&shown.view, QStringLiteral("table"));
}

void tst_ColumnFitter::longTextsAreBounded()
{
    Shown<QTableView> shown;
    const int average = shown.view.fontMetrics().averageCharWidth();
    // The header's own minimum and the starting widths are put below both bounds, so that the
    // widths reached can only come from the fitter.
    shown.header()->setMinimumSectionSize(average);
    shown.header()->setDefaultSectionSize(average * 2);
    auto *fitter = new ColumnFitter(&shown.view, shown.header(), 20);
    fitter->setMaxChars(1, 10);
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    const QString endless(300, QLatin1Char('x'));
    shown.model.appendRow(row({endless, endless, "c"}));
    // The 300 letters need far more than either bound: column 0 stops at the general 20
    // characters, column 1 at its own 10, unless its title needs more.
    QTRY_COMPARE(shown.header()->sectionSize(0), 20 * average);
    QCOMPARE(shown.header()->sectionSize(1), std::max(10 * average, shown.header()->sectionSizeHint(1)));
    // A title wider than the bound still shows in full.
    shown.model.setHorizontalHeaderLabels({"Name", "A title much longer than ten characters", "Flow"});
    QTRY_COMPARE(shown.header()->sectionSize(1), shown.header()->sectionSizeHint(1));
}

void tst_ColumnFitter::userWidthStays()
{
    Shown<QTableView> shown;
    shown.header()->setStretchLastSection(false);
    auto *fitter = new ColumnFitter(&shown.view, shown.header());
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    shown.model.appendRow(row({"brochure.pdf", "1", "x"}));
    QTRY_VERIFY(TestSupport::cutTexts(&shown.view, shown.header()).isEmpty());
    // The user drags the right edge of "Name" to the left.
    QHeaderView *header = shown.header();
    // The last pixel inside the section, where the header takes a press as the start of a resize.
    const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge, y));
    QTest::mouseMove(header->viewport(), QPoint(edge - 40, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge - 40, y));
    // The drag must happen with the button held, since sectionResized() tells a user's resize by
    // the buttons that are down.
    QVERIFY(fitter->userSized(0));
    const int users = header->sectionSize(0);
    shown.model.appendRow(row({"a-much-longer-name-than-before.pdf", "1", "x"}));
    // The wait lets the fit started by the new row run; with the direct call after it, both ways
    // into fit() are covered.
    QTest::qWait(50);
    fitter->fit();
    QCOMPARE(header->sectionSize(0), users);
    QVERIFY(!fitter->userSized(1));
}

void tst_ColumnFitter::spanningRowsAndStretchedColumnAreLeftAlone()
{
    Shown<QTreeView> shown;
    auto *fitter = new ColumnFitter(&shown.view, shown.header());
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    // A single item makes the row, and the call below spans it across the columns; its long text
    // would widen column 0 if the row were measured.
    QStandardItem *folder = new QStandardItem(QStringLiteral("PDF (/a/very/long/path/of/the/folder/that/the/row/spans)"));
    folder->appendRow(row({"a.pdf", "1", "flow"}));
    shown.model.appendRow(folder);
    shown.view.setFirstColumnSpanned(0, QModelIndex(), true);
    shown.view.expandAll();
    const int average = shown.view.fontMetrics().averageCharWidth();
    QTRY_VERIFY(TestSupport::cutTexts(&shown.view, shown.header(), {2}).isEmpty());
    // "Name" fits "a.pdf", not the folder's path.
    QVERIFY(shown.header()->sectionSize(0) < average * 30);
    // The last column stretches over the rest of the row; the fitter does
    // not widen it past the view, however long its text.
    fitter->setMaxChars(2, 400);
    shown.model.item(0)->child(0, 2)->setText(QString(300, QLatin1Char('w')));
    QTest::qWait(50);
    // The sections together still fill exactly the viewport: nothing was widened beyond it.
    QCOMPARE(shown.header()->length(), shown.view.viewport()->width());
}

void tst_ColumnFitter::followsAnotherModel()
{
    Shown<QTableView> shown;
    shown.header()->setStretchLastSection(false);
    new ColumnFitter(&shown.view, shown.header());
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    QStandardItemModel other;
    QAbstractItemModelTester tester(&other);
    other.setHorizontalHeaderLabels({"Name", "Size", "Flow"});
    shown.view.setModel(&other);
    // Gives the fitter a turn to move its connections to the second model before the row arrives,
    // so the row's own signal has to start the fit.
    QTest::qWait(50);
    other.appendRow(row({"rows-of-the-second-model.pdf", "1 KB", "Flow two"}));
    QTRY_COMPARE(TestSupport::cutTexts(&shown.view, shown.header()), QStringList());
}

void tst_ColumnFitter::neverShrinks()
{
    Shown<QTableView> shown;
    shown.header()->setStretchLastSection(false);
    new ColumnFitter(&shown.view, shown.header());
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    shown.model.appendRow(row({"a-long-name-that-fits.pdf", "1", "x"}));
    QTRY_VERIFY(TestSupport::cutTexts(&shown.view, shown.header()).isEmpty());
    const int wide = shown.header()->sectionSize(0);
    // The table is empty for a moment, but both changes happen before the event loop runs, so the
    // fit sees the short name alone.
    shown.model.removeRows(0, 1);
    shown.model.appendRow(row({"b", "1", "x"}));
    QTest::qWait(50);
    QCOMPARE(shown.header()->sectionSize(0), wide);
}

void tst_ColumnFitter::firstFitNarrowsTheDefault()
{
    Shown<QTableView> shown;
    shown.header()->setStretchLastSection(false);
    // Thirty characters are more than "Size" and "1" need, so only a narrowing first fit can pass
    // the check below.
    shown.header()->setDefaultSectionSize(shown.view.fontMetrics().averageCharWidth() * 30);
    shown.model.appendRow(row({"a.pdf", "1", "x"}));
    new ColumnFitter(&shown.view, shown.header());
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    // A short column takes what its title and cells need, no more.
    QTRY_VERIFY(shown.header()->sectionSize(1) < shown.view.fontMetrics().averageCharWidth() * 30);
    QCOMPARE(TestSupport::cutTexts(&shown.view, shown.header()), QStringList());
}

void tst_ColumnFitter::ownersWidthOnlyGrows()
{
    Shown<QTableView> shown;
    shown.header()->setStretchLastSection(false);
    const int stored = shown.view.fontMetrics().averageCharWidth() * 30;
    shown.header()->resizeSection(1, stored);
    new ColumnFitter(&shown.view, shown.header());
    // Restored after the fitter came, as a stored header state is.
    shown.header()->resizeSection(2, stored);
    shown.model.appendRow(row({"a.pdf", "1", "x"}));
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    QTest::qWait(50);
    // The resize came outside a fit, which put the column among those sized by others: "x" needs
    // less than 30 characters, and the width stays.
    QCOMPARE(shown.header()->sectionSize(2), stored);
    QCOMPARE(TestSupport::cutTexts(&shown.view, shown.header()), QStringList());
}

void tst_ColumnFitter::wantedViewWidthCoversEveryColumn()
{
    Shown<QTableView> shown;
    auto *fitter = new ColumnFitter(&shown.view, shown.header());
    shown.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    shown.model.appendRow(row({"brochure.pdf", "15 bytes", "Sort files by type"}));
    QTRY_VERIFY(TestSupport::cutTexts(&shown.view, shown.header()).isEmpty());
    // At that width nothing is cut, the stretched column included.
    shown.view.resize(fitter->wantedViewWidth() + shown.view.verticalHeader()->width(), shown.view.height());
    QTRY_COMPARE(TestSupport::cutTexts(&shown.view, shown.header()), QStringList());
}

// Creates the QApplication that widgets need and runs the private slots in turn. The include after
// it brings in the moc code, as the class is declared in a .cpp file.
QTEST_MAIN(tst_ColumnFitter)
#include "tst_columnfitter.moc"
