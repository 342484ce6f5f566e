/*
 * Runs the progress model and the pane against known documents and a fake clock. Model tests hand
 * text straight to setProgressInfo and read the cells back; pane tests either emit the
 * connection's progressInfoArrived signal themselves or let the timer ask a scripted peer on the
 * local host. init and cleanup give each test function, and each data row of it, a new peer and
 * clock, so nothing scripted or counted in one reaches the next. The helpers at the top build the
 * documents, with time stamps counted back from the instant at which the clock starts.
 */
#include "designer/progresspane/progressmodel.h"
#include "designer/progresspane/progresspane.h"
#include "designer/connection/sarocconnection.h"
#include "scriptedpeer.h"
#include "tests/support/fakeclock.h"
#include "tests/support/screenshots.h"
#include "tests/support/temproot.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <memory>

using Omvika::ProgressModel;
using Omvika::ProgressPane;

namespace {

// Local time, as the model reads its stamps. The fake clock starts here too, so elapsed texts can
// be compared exactly.
const QDateTime kNow(QDate(2026, 5, 4), QTime(12, 0, 0));

// Uses the model's own format, so the model can parse it back: stamp(90) is 11:58:30 on the day of
// kNow. A negative argument gives a stamp in the future.
QString stamp(qint64 secondsAgo)
{
    return kNow.addSecs(-secondsAgo).toString(ProgressModel::kTimeStampFormat);
}

struct Item
{
    QString flow;
    QString element;
    QString module; // "-" leaves the attribute out
    QString file;
    qint64 secondsAgo;
    QString status;
    QString progress;
};

// Builds a progress document with one item per entry; another `root` makes well-formed text that
// the model must reject. Values go in unescaped, so they must not hold XML special characters. An
// empty list still gives a valid document, whose only child is the one to be skipped.
QString document(const QList<Item> &items, const QString &root = QStringLiteral("ProgressInfo"))
{
    QString text = QStringLiteral("<%1>").arg(root);
    for (const Item &i : items) {
        // One arg call with all five values replaces the markers in a single pass, so a percent
        // sign followed by a digit inside a value is not taken for a marker.
        text += QStringLiteral("<ProgressItem FlowName=\"%1\" ElementName=\"%2\" FileName=\"%3\" "
                               "TimeStamp=\"%4\" ProgressValue=\"%5\" Ticket=\"T\" FolderName=\"D\"")
                    .arg(i.flow, i.element, i.file, stamp(i.secondsAgo), i.progress);
        if (i.module != QLatin1String("-"))
            text += QStringLiteral(" Module=\"%1\"").arg(i.module);
        text += QStringLiteral(">%1</ProgressItem>").arg(i.status);
    }
    // A child of another name is skipped.
    text += QStringLiteral("<Other FlowName=\"zz\"/></%1>").arg(root);
    return text;
}

// The display texts of one row in model column order, so that a whole row can be compared at once.
QStringList rowTexts(const QAbstractItemModel *model, int row)
{
    QStringList texts;
    for (int c = 0; c < model->columnCount(); ++c)
        texts << model->index(row, c).data().toString();
    return texts;
}

// Wraps a document as the peer's answer to GetProgressInfo. The document is escaped, so it travels
// as the text of xmlProgress and not as nested elements; that also allows malformed documents to
// be sent inside a well-formed answer.
QByteArray progressAnswer(const QString &xml)
{
    return ScriptedPeer::response("GetProgressInfo",
                                  "<xmlProgress>" + xml.toHtmlEscaped().toUtf8() + "</xmlProgress>");
}

} // namespace

// Qt Test runs each private slot as a test, except init, cleanup and the _data slots, which supply
// the rows for the slot of the same name. connection() is no slot, so it is not run as a test.
class tst_ProgressPane : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rowsFromDocument();
    void orderByFlowThenReverseDocument();
    void cellTexts_data();
    void cellTexts();
    void elapsed_data();
    void elapsed();
    void headerTexts();
    void notADocumentEmptiesRows_data();
    void notADocumentEmptiesRows();
    void emptyDocument();
    void clearProgressSetsReady();

    void firstRequestOneIntervalAfterStart();
    void oneRequestOutstandingAtMost();
    void pollsAgainAfterFailure_data();
    void pollsAgainAfterFailure();
    void hidingEmptiesTable();

    void selectionKeptAcrossRebuild();
    void menuEnablesCopyOnCellsOnly();
    void copyTextInModelOrder();
    void copyThisField();
    void headerClickSortsThroughRebuilds();
    void resetColumnOrdering();

private:
    std::unique_ptr<SarocConnection> connection();
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<TestSupport::FakeClock> m_clock;
    std::unique_ptr<ScriptedPeer> m_peer;
};

void tst_ProgressPane::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_clock = std::make_unique<TestSupport::FakeClock>(kNow);
    m_peer = std::make_unique<ScriptedPeer>();
    // If the peer does not start, the check fails here and Qt Test skips the test function instead
    // of letting it wait for requests that cannot arrive.
    QVERIFY(m_peer->start());
}

void tst_ProgressPane::cleanup()
{
    // cleanup also runs after a failed check, so a test that stopped before its own release may
    // still have an answer held; it is let go before the peer stops. The rest goes in the reverse
    // order of init.
    m_peer->release();
    m_peer->stop();
    m_peer.reset();
    m_clock.reset();
    m_root.reset();
}

// A connection to the port of this test's peer, so it can be made only after init. Callers keep it
// in a local declared before the pane: the pane holds a bare pointer, and locals are destroyed in
// reverse order.
std::unique_ptr<SarocConnection> tst_ProgressPane::connection()
{
    return std::make_unique<SarocConnection>(QStringLiteral("Lomvard"), false,
                                             QStringLiteral("RootDesigner"), QStringLiteral("pw"),
                                             QStringLiteral("127.0.0.1"), m_peer->port());
}

void tst_ProgressPane::rowsFromDocument()
{
    ProgressModel model;
    // Watches the model's signals and indexes during the rebuild and reports a broken model rule
    // as a failure of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy above(&model, &ProgressModel::aboveUpdate);
    QSignalSpy below(&model, &ProgressModel::belowUpdate);
    model.setReady(false);
    // 90 seconds before the clock's time is shown as 00:01:30, and the progress value 40 gains its
    // percent sign.
    model.setProgressInfo(document({{"F", "E", "Mod", "a.pdf", 90, "Busy", "40"}}));
    QCOMPARE(above.count(), 1);
    QCOMPARE(below.count(), 1);
    QVERIFY(model.isReady());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 7);
    QCOMPARE(rowTexts(&model, 0),
             QStringList({"F", "E", "Mod", "a.pdf", "00:01:30", "Busy", "40%"}));
    // The sort role gives the shown texts; other roles nothing.
    QCOMPARE(model.index(0, 6).data(Qt::UserRole).toString(), QStringLiteral("40%"));
    QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
    // Ticket and folder have no column, so they are checked on the stored job.
    QCOMPARE(model.jobs().at(0).ticket, QStringLiteral("T"));
    QCOMPARE(model.jobs().at(0).folderName, QStringLiteral("D"));
    // The table model's own flags.
    QCOMPARE(model.flags(model.index(0, 0)),
             Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
}

void tst_ProgressPane::orderByFlowThenReverseDocument()
{
    ProgressModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Two rules show in one document. Flow names sort case sensitive, so both A rows come before a
    // and b; and of two jobs with the same flow the later one in the document comes first, so
    // 4.pdf stands above 2.pdf.
    model.setProgressInfo(document({{"b", "E1", "M", "1.pdf", 1, "", "0"},
                                    {"A", "E2", "M", "2.pdf", 1, "", "0"},
                                    {"a", "E3", "M", "3.pdf", 1, "", "0"},
                                    {"A", "E4", "M", "4.pdf", 1, "", "0"}}));
    QStringList files;
    for (int r = 0; r < model.rowCount(); ++r)
        files << model.index(r, 3).data().toString();
    QCOMPARE(files, QStringList({"4.pdf", "2.pdf", "3.pdf", "1.pdf"}));
}

void tst_ProgressPane::cellTexts_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("process");
    QTest::addColumn<QString>("shown");
    // A missing attribute reads as an empty string, so the process cell is empty and the row is
    // kept.
    QTest::newRow("no module") << "-" << "10" << "" << "10%";
    // -1 is the one value shown as nothing; the rows below show that zero, text and an empty value
    // all keep the percent sign.
    QTest::newRow("unknown progress") << "M" << "-1" << "M" << "";
    QTest::newRow("zero") << "M" << "0" << "M" << "0%";
    QTest::newRow("forty") << "M" << "40" << "M" << "40%";
    QTest::newRow("not a number") << "M" << "x" << "M" << "x%";
    QTest::newRow("empty") << "M" << "" << "M" << "%";
}

void tst_ProgressPane::cellTexts()
{
    QFETCH(QString, module);
    QFETCH(QString, progress);
    QFETCH(QString, process);
    QFETCH(QString, shown);
    ProgressModel model;
    model.setProgressInfo(document({{"F", "E", module, "j", 0, "S", progress}}));
    QCOMPARE(model.index(0, 2).data().toString(), process);
    QCOMPARE(model.index(0, 6).data().toString(), shown);
    // An index outside the table is empty.
    QVERIFY(!model.data(model.index(0, 0).siblingAtColumn(7), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
}

void tst_ProgressPane::elapsed_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("shown");
    QTest::newRow("90 s") << qint64(90) << "00:01:30";
    // 25 hours are 90000 s; less one day of 86400 s, 3600 s remain, which is 01:00:00.
    QTest::newRow("25 h") << qint64(25 * 3600) << "01:00:00";
    // A stamp ahead of the clock gives -10 s, which wraps back from midnight to 23:59:50.
    QTest::newRow("10 s ahead") << qint64(-10) << "23:59:50";
    QTest::newRow("just now") << qint64(0) << "00:00:00";
}

void tst_ProgressPane::elapsed()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, shown);
    ProgressModel model;
    model.setProgressInfo(document({{"F", "E", "M", "j", secondsAgo, "S", "1"}}));
    QCOMPARE(model.index(0, 4).data().toString(), shown);
    // Computed at every call: it advances with the clock.
    m_clock->advanceSecs(61);
    QCOMPARE(model.index(0, 4).data().toString(),
             ProgressModel::elapsedText(stamp(secondsAgo), kNow.addSecs(61)));
}

void tst_ProgressPane::headerTexts()
{
    ProgressModel model;
    QStringList texts;
    for (int s = 0; s < 7; ++s)
        texts << model.headerData(s, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(texts, QStringList({"Flow", "Element", "Process", "Job", "Time elapsed", "Status",
                                 "Progress"}));
    // Section 7 equals ColumnCount, the first value past the last column.
    QVERIFY(!model.headerData(7, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void tst_ProgressPane::notADocumentEmptiesRows_data()
{
    QTest::addColumn<QString>("text");
    // Three ways to be no progress document: text cut off inside a tag, a well-formed document
    // with a valid item under another root, and no text at all.
    QTest::newRow("not xml") << "<ProgressInfo><ProgressItem";
    QTest::newRow("other root") << document({{"F", "E", "M", "j", 0, "S", "1"}}, "Progress");
    QTest::newRow("empty") << "";
}

void tst_ProgressPane::notADocumentEmptiesRows()
{
    QFETCH(QString, text);
    ProgressModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A row is put in first, so that the test can tell emptying the table from leaving it alone;
    // the flag is then cleared as if a request were outstanding.
    model.setProgressInfo(document({{"F", "E", "M", "j", 0, "S", "1"}}));
    model.setReady(false);
    QSignalSpy above(&model, &ProgressModel::aboveUpdate);
    QSignalSpy below(&model, &ProgressModel::belowUpdate);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.setProgressInfo(text);
    QCOMPARE(above.count(), 1);
    // Without belowUpdate the pane does not try to restore a selection in the emptied table.
    QCOMPARE(below.count(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    // The pane asks again at its next tick.
    QVERIFY(model.isReady());
}

void tst_ProgressPane::emptyDocument()
{
    ProgressModel model;
    model.setProgressInfo(document({{"F", "E", "M", "j", 0, "S", "1"}}));
    model.setReady(false);
    QSignalSpy below(&model, &ProgressModel::belowUpdate);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Unlike text that is no progress document, a valid one without items completes the rebuild:
    // belowUpdate is sent. The old row still goes, and no insertion is announced, since an empty
    // range has no valid last row.
    model.setProgressInfo(QStringLiteral("<ProgressInfo/>"));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(below.count(), 1);
    QCOMPARE(inserted.count(), 0);
    QVERIFY(model.isReady());
}

void tst_ProgressPane::clearProgressSetsReady()
{
    ProgressModel model;
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Clearing an empty model must not announce a removal, yet it still sets the ready flag.
    model.clearProgress();
    QCOMPARE(removed.count(), 0);
    QVERIFY(model.isReady());
    model.setProgressInfo(document({{"F", "E", "M", "j", 0, "S", "1"}, {"G", "E", "M", "k", 0, "S", "1"}}));
    model.setReady(false);
    model.clearProgress();
    QCOMPARE(removed.count(), 1);
    // The arguments of rowsRemoved are parent, first and last: both rows go in one step, 0 to 1.
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(removed.at(0).at(2).toInt(), 1);
    QVERIFY(model.isReady());
}

void tst_ProgressPane::firstRequestOneIntervalAfterStart()
{
    m_peer->script("GetProgressInfo", ScriptedPeer::normal(progressAnswer(
                                          document({{"F", "E", "M", "j", 0, "S", "40"}}))));
    auto c = connection();
    ProgressPane pane(c.get());
    // Building the pane does not start the polling; only startRefreshing does.
    QVERIFY(!pane.refreshTimer()->isActive());
    pane.startRefreshing();
    QVERIFY(pane.refreshTimer()->isActive());
    QCOMPARE(pane.refreshTimer()->interval(), 2500);
    QCOMPARE(pane.refreshTimer()->timerType(), Qt::PreciseTimer);
    QVERIFY(!pane.refreshTimer()->isSingleShot());
    // This test keeps the real interval of 2500 ms. After 2000 ms nothing may have been asked,
    // which shows that starting sends no request of its own. The precise timer checked above
    // matters here, since a coarse one may fire early.
    QTest::qWait(2000);
    QCOMPARE(m_peer->requestCount(), 0);
    // The long limit only bounds a slow machine; the wait ends as soon as the count is 1, well
    // before the next tick can raise it.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 30000);
    QCOMPARE(m_peer->operations(), QStringList({"GetProgressInfo"}));
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 1, 30000);
    QCOMPARE(pane.model()->index(0, 6).data().toString(), QStringLiteral("40%"));
    pane.resize(700, 160);
    TestSupport::saveScreenshot(&pane, QStringLiteral("progresspane"));
    pane.stopRefreshing();
}

void tst_ProgressPane::oneRequestOutstandingAtMost()
{
    // The first answer is held back until release is called, which keeps one request outstanding
    // for as long as the test wants.
    m_peer->scriptSequence("GetProgressInfo",
                           {ScriptedPeer::ofKind(ScriptedPeer::Kind::Held),
                            ScriptedPeer::normal(progressAnswer(document({})))});
    auto c = connection();
    ProgressPane pane(c.get());
    // Must come before startRefreshing, which hands the interval to the timer.
    pane.setRefreshInterval(20);
    pane.startRefreshing();
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->requestCount(), 1, 30000);
    QVERIFY(!pane.model()->isReady());
    // Many ticks while the answer is held.
    QTest::qWait(300);
    // About 15 ticks of 20 ms pass in the 300 ms wait; each finds the ready flag cleared and sends
    // nothing.
    QCOMPARE(m_peer->requestCount(), 1);
    m_peer->release();
    // At least 2 and not exactly 2: with ticks every 20 ms more requests may have gone out before
    // the count is read.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->requestCount() >= 2, 30000);
    pane.stopRefreshing();
}

void tst_ProgressPane::pollsAgainAfterFailure_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    // The ready flag comes back by two roads: a network error goes through the connection's
    // tcpError to requestFailed, while the two rows below arrive as answers and are turned down by
    // setProgressInfo.
    QTest::newRow("network error") << int(ScriptedPeer::Kind::Fault) << QByteArray();
    QTest::newRow("not progress") << int(ScriptedPeer::Kind::Normal)
                                  << progressAnswer(QStringLiteral("<Other/>"));
    QTest::newRow("not xml") << int(ScriptedPeer::Kind::Normal)
                             << progressAnswer(QStringLiteral("<ProgressInfo>"));
}

void tst_ProgressPane::pollsAgainAfterFailure()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    ScriptedPeer::Answer first;
    first.kind = ScriptedPeer::Kind(kind);
    first.body = body;
    m_peer->scriptSequence("GetProgressInfo",
                           {first, ScriptedPeer::normal(progressAnswer(document(
                                       {{"F", "E", "M", "j", 0, "S", "1"}})))});
    auto c = connection();
    ProgressPane pane(c.get());
    pane.setRefreshInterval(20);
    pane.startRefreshing();
    // The row is only in the second answer, so it can appear only if the pane asked again after
    // the first one.
    QTRY_COMPARE_WITH_TIMEOUT(pane.model()->rowCount(), 1, 30000);
    QVERIFY(m_peer->requestCount() >= 2);
    pane.stopRefreshing();
}

void tst_ProgressPane::hidingEmptiesTable()
{
    auto c = connection();
    ProgressPane pane(c.get());
    pane.model()->setProgressInfo(document({{"F", "E", "M", "j", 0, "S", "1"}}));
    // Starting empties the table too, so rows from an earlier showing do not stay until the first
    // answer. No event loop runs in this test, so the timer never ticks and the peer is not asked.
    pane.startRefreshing();
    QCOMPARE(pane.model()->rowCount(), 0);
    pane.model()->setProgressInfo(document({{"F", "E", "M", "j", 0, "S", "1"}}));
    // Stands for a request that is still outstanding when the pane stops; stopping must set the
    // flag again.
    pane.model()->setReady(false);
    pane.stopRefreshing();
    QVERIFY(!pane.refreshTimer()->isActive());
    QCOMPARE(pane.model()->rowCount(), 0);
    QVERIFY(pane.model()->isReady());
    // A late answer is still shown.
    emit c->progressInfoArrived(document({{"F", "E", "M", "j", 0, "S", "1"}}));
    QCOMPARE(pane.model()->rowCount(), 1);
}

void tst_ProgressPane::selectionKeptAcrossRebuild()
{
    auto c = connection();
    ProgressPane pane(c.get());
    const QString text = document({{"A", "E", "M", "1", 0, "S", "1"},
                                   {"B", "E", "M", "2", 0, "S", "1"},
                                   {"C", "E", "M", "3", 0, "S", "1"}});
    emit c->progressInfoArrived(text);
    pane.table()->selectRow(1);
    // The same document again: all rows are removed and inserted anew, which by itself would clear
    // the selection. Row 1 was saved on aboveUpdate and is selected again on belowUpdate.
    emit c->progressInfoArrived(text);
    const QModelIndexList selected = pane.table()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.at(0).row(), 1);
    // A row that is gone is not selected.
    emit c->progressInfoArrived(document({{"A", "E", "M", "1", 0, "S", "1"}}));
    // Row 1 was saved, but the table now has one row, so 1 < 1 fails and nothing is selected.
    QVERIFY(pane.table()->selectionModel()->selectedRows().isEmpty());
}

void tst_ProgressPane::menuEnablesCopyOnCellsOnly()
{
    auto c = connection();
    ProgressPane pane(c.get());
    pane.resize(600, 200);
    // The table has its final geometry only after it is shown, and the points below are computed
    // from it.
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    emit c->progressInfoArrived(document({{"A", "E", "M", "1", 0, "S", "1"}}));
    QTableView *table = pane.table();
    const QRect cell = table->visualRect(table->model()->index(0, 1));
    // The pane point the menu takes for this cell.
    const QPoint onCell = table->pos() + QPoint(0, table->horizontalHeader()->height()) + cell.center();
    struct Case
    {
        QPoint at;
        bool copy;
    };
    // The second point keeps the column but lies 5 pixels above the pane's lower edge, below the
    // only row, where the table has no cell.
    const QList<Case> cases = {{onCell, true}, {QPoint(onCell.x(), pane.height() - 5), false}};
    for (const Case &k : cases) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, k.at, pane.mapToGlobal(k.at));
        // Sent straight to the pane, whose handler takes positions in pane coordinates. The menu
        // opens with popup, which does not block, so the checks can follow at once.
        QApplication::sendEvent(&pane, &event);
        QCOMPARE(pane.copyTextAction()->isEnabled(), k.copy);
        QCOMPARE(pane.copyFieldAction()->isEnabled(), k.copy);
        QVERIFY(pane.resetColumnsAction()->isEnabled());
        QVERIFY(pane.contextMenu()->isVisible());
        TestSupport::saveScreenshot(pane.contextMenu(),
                                    k.copy ? QStringLiteral("menu-on-cell") : QStringLiteral("menu-below-rows"));
        // Closed again, so that the next case sees a menu its own event opened.
        pane.contextMenu()->hide();
    }
    const QList<QAction *> actions = pane.contextMenu()->actions();
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Copy text"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Copy this field"));
    QVERIFY(actions.at(2)->isSeparator());
    QCOMPARE(actions.at(3)->text(), QStringLiteral("Reset column ordering"));
}

void tst_ProgressPane::copyTextInModelOrder()
{
    auto c = connection();
    ProgressPane pane(c.get());
    emit c->progressInfoArrived(document({{"F", "E", "M", "j.pdf", 5, "S", "-1"}}));
    pane.table()->selectRow(0);
    // Each of the seven cells is followed by a comma. Progress -1 is shown as nothing, so the text
    // ends with the comma after S and the one after the empty cell.
    const QString expected = QStringLiteral("F,E,M,j.pdf,00:00:05,S,,");
    // Triggering the action, rather than calling the slot, gives the slot the sender by which it
    // tells the actions apart.
    pane.copyTextAction()->trigger();
    QCOMPARE(QApplication::clipboard()->text(), expected);
    // Columns dragged into another order copy the same text.
    pane.header()->moveSection(0, 5);
    pane.header()->moveSection(6, 1);
    // Emptied so that the second comparison cannot pass on the text of the first copy.
    QApplication::clipboard()->clear();
    pane.copyTextAction()->trigger();
    QCOMPARE(QApplication::clipboard()->text(), expected);
}

void tst_ProgressPane::copyThisField()
{
    auto c = connection();
    ProgressPane pane(c.get());
    emit c->progressInfoArrived(document({{"F", "E", "M", "j.pdf", 5, "S", "7"}}));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // No current cell: the clipboard stays.
    pane.copyFieldAction()->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    // The table's model is the proxy, so the current cell must be one of the proxy's indexes;
    // column 3 is the job's file name.
    pane.table()->setCurrentIndex(pane.proxy()->index(0, 3));
    pane.copyFieldAction()->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("j.pdf"));
}

void tst_ProgressPane::headerClickSortsThroughRebuilds()
{
    auto c = connection();
    ProgressPane pane(c.get());
    pane.resize(800, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Read through the proxy, so the names come in the order the user sees, not in that of the
    // model.
    auto shownFiles = [&pane] {
        QStringList files;
        for (int r = 0; r < pane.proxy()->rowCount(); ++r)
            files << pane.proxy()->index(r, 3).data().toString();
        return files;
    };
    emit c->progressInfoArrived(document({{"A", "E", "M", "z", 0, "S", "1"},
                                          {"B", "E", "M", "a", 0, "S", "1"}}));
    // Until a click the model's order stands.
    QCOMPARE(shownFiles(), QStringList({"z", "a"}));
    QHeaderView *header = pane.header();
    // The middle of the title, away from its edges, where a press would begin resizing the column.
    const int x = header->sectionViewportPosition(3) + header->sectionSize(3) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    const QStringList first = shownFiles();
    // The test takes the direction from the header's indicator and only asks that the rows agree
    // with it.
    const bool ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
    QCOMPARE(header->sortIndicatorSection(), 3);
    QCOMPARE(first, ascending ? QStringList({"a", "z"}) : QStringList({"z", "a"}));
    // No second click: the proxy has to sort the new rows itself. The model's order m, b, y is
    // neither ascending nor descending, so unsorted rows would fail in both directions.
    emit c->progressInfoArrived(document({{"A", "E", "M", "m", 0, "S", "1"},
                                          {"B", "E", "M", "b", 0, "S", "1"},
                                          {"C", "E", "M", "y", 0, "S", "1"}}));
    QCOMPARE(shownFiles(), ascending ? QStringList({"b", "m", "y"}) : QStringList({"y", "m", "b"}));
}

void tst_ProgressPane::resetColumnOrdering()
{
    auto c = connection();
    ProgressPane pane(c.get());
    pane.resize(800, 200);
    emit c->progressInfoArrived(document({{"A flow with a long name", "E", "M", "z", 0, "S", "1"}}));
    QHeaderView *header = pane.header();
    // Two moves, so that several columns stand away from their places, and a width of 300 that the
    // reset has to replace.
    header->moveSection(0, 4);
    header->moveSection(6, 0);
    pane.table()->setColumnWidth(1, 300);
    pane.resetColumnsAction()->trigger();
    for (int i = 0; i < 7; ++i)
        QCOMPARE(header->visualIndex(i), i);
    // Sized to its contents: sizing it again changes nothing.
    const int width = pane.table()->columnWidth(1);
    // The fitted width depends on font and style, so no fixed number is expected: it must differ
    // from 300, and fitting the column once more must not change it.
    QVERIFY(width != 300);
    pane.table()->resizeColumnToContents(1);
    QCOMPARE(pane.table()->columnWidth(1), width);
}

// The test class is declared in a source file and not in a header, so its moc output has to be
// included here, after the class.
QTEST_MAIN(tst_ProgressPane)
#include "tst_progresspane.moc"
