// The log message panes over a log database that a second process (sqlite3)
// writes: connections of their own, incremental reads by id, reloads after
// the table was emptied, per-column filters with their history, the status
// line, place keeping, the context menu and the XML export.
#include "logdbwriter.h"
#include "guilib/logview/basicmessagepane.h"
#include "guilib/logview/logheaderview.h"
#include "guilib/logview/logsortfilterproxymodel.h"
#include "guilib/logview/logtableview.h"
#include "guilib/logview/logviewmodel.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDomDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace GuiLib;

namespace {

// Ends each field of the text in which the header keeps its filters and histories. As a terminator
// and not a separator it keeps empty fields: a column with no filter text still has its place in
// the record.
const QChar kNul(u'\0');

// Builds the flat text that saveHistory() returns and restoreHistory() reads. A record is a count
// of the fields that follow it, then the column, its filter text and its history entries. So "2",
// "5", "" is column 5 with no text and no history, while "3", "0", "24", "24" is column 0 with the
// text 24 and one history entry.
QString fields(const QStringList &parts)
{
    QString text;
    for (const QString &part : parts)
        text += part + kNul;
    return text;
}

// A pane whose wrap mode lives in memory and whose export asks nobody.
class TestPane : public BasicMessagePane
{
public:
    using BasicMessagePane::BasicMessagePane;
    // Goes through the wrap action, as a click in the menu would, so a test sees what the table
    // does when the mode changes.
    void restoreWrapMode() override { tableView()->wrapTextAction()->setChecked(storedWrap); }
    void saveWrapMode() override { storedWrap = tableView()->wrapTextAction()->isChecked(); }

    // Takes the place of the stored setting: restoreWrapMode() reads it and saveWrapMode() writes
    // it. A test sets it before the pane gets its id and reads it after finalise().
    bool storedWrap = false;
    // What the file dialog will answer. Empty stands for a cancelled dialog.
    QString chosenFile;
    QStringList warnings;
    // The paths for which the pane asked before replacing a file, in order. Its size tells whether
    // a question came up at all.
    QStringList replaceAsked;
    // Declines by default, so a test that does not expect a question cannot replace a file by
    // accident.
    bool replaceAnswer = false;

protected:
    QString askExportFileName(const QString &) override { return chosenFile; }
    bool confirmReplace(const QString &path) override
    {
        replaceAsked.append(path);
        return replaceAnswer;
    }
    void warnExportFailed(const QString &path, const QString &reason) override
    {
        warnings.append(path + QStringLiteral(": ") + reason);
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot named with _data fills the
// table for the slot of the same name. Every test makes its own databases, panes and models; what
// they share is the temporary folder, the clipboard and the process-wide connection counter.
class tst_LogView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Has to stay the first test that opens a connection. It compares exact connection names, and
    // the counter behind them is static, so any model opened earlier in the process would shift
    // the numbers.
    void connectionsHaveNamesOfTheirOwn();
    void firstAndIncrementalQueries();
    void schemaChangeRetried_data();
    void schemaChangeRetried();
    void paneAppendsRowsOfAnotherProcess();
    void clearedTableReloads();
    void displayRolesAndColours();
    void toolTipsBreakLongLines_data();
    void toolTipsBreakLongLines();
    void timeFilterParsing_data();
    void timeFilterParsing();
    void columnFilters();
    void widerTimeFilterReloads();
    void headerDataBounds();
    void filterBoxesAndHistory();
    void timeBoxNamesItsUnit();
    void restoreAndResetFilters();
    void contextMenuByPart();
    void copyTextInModelOrder();
    void exportWritesMessageList();
    void exportFailureWarns();
    void failedDatabase();
    void focusSetsExportTarget();
    void placeKeeping();
    void newestFirstAndFollowed_data();
    void newestFirstAndFollowed();
    void wrapMode();
    void screenshot();

private:
    QString newDatabase();
    // Holds the databases, exports and deliberately missing folders of all tests; it is removed
    // with the test object.
    QTemporaryDir m_dir;
    // Counts the databases made so far, so that no two calls of newDatabase() get the same folder.
    int m_files = 0;
};

void tst_LogView::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The tests write through the sqlite3 program, so without it nearly all would fail one by one
    // with less telling messages. A failure here keeps Qt Test from running them.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty(),
             "the sqlite3 program is needed");
}

void tst_LogView::init()
{
    // Runs before each test function and each data row. It keeps text copied earlier from
    // satisfying a clipboard check.
    QApplication::clipboard()->clear();
}

// Makes an empty log database and returns its path, or an empty string if the sqlite3 program
// failed. The file name is the same each time, so the counter goes into the folder:
// db1/ServerLogs.db3, db2/ServerLogs.db3 and so on.
QString tst_LogView::newDatabase()
{
    const QString path = m_dir.filePath(QStringLiteral("db%1/ServerLogs.db3").arg(++m_files));
    // SQLite creates a missing database file but not the folders above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    LogDbWriter writer(path);
    if (!writer.create())
        return QString();
    return path;
}

void tst_LogView::connectionsHaveNamesOfTheirOwn()
{
    // The first models of the process: the counter starts at 1.
    const QString path = newDatabase();
    LogViewModel a(path), b(path), c(path);
    // Constructing a model takes no number; createConnection() does. The three names below
    // therefore follow the order of the opening calls, not that of the constructors.
    QVERIFY(a.connectionName().isEmpty());
    QVERIFY(a.createConnection());
    QVERIFY(b.createConnection());
    QVERIFY(c.createConnection());
    QCOMPARE(a.connectionName(), QStringLiteral("DatabaseConnection1"));
    QCOMPARE(b.connectionName(), QStringLiteral("DatabaseConnection2"));
    QCOMPARE(c.connectionName(), QStringLiteral("DatabaseConnection3"));
    // A reopen takes the next name.
    a.closeDatabase();
    QVERIFY(a.connectionName().isEmpty());
    a.setDatabaseName(path);
    QVERIFY(a.createConnection());
    // Closing released the first name, yet it is not given out again: the counter just goes on
    // from 3 to 4, so a new connection cannot meet an older one of the same name.
    QCOMPARE(a.connectionName(), QStringLiteral("DatabaseConnection4"));
    QCOMPARE(LogViewModel::connectionCounter(), 4);
}

void tst_LogView::firstAndIncrementalQueries()
{
    const QString path = newDatabase();
    LogDbWriter writer(path);
    // The rows get the ids 1, 2 and 3. The third is 60 * 49 minutes, that is 49 hours, old and so
    // lies one hour outside the default window of 48.
    QVERIFY(writer.append({LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("One")),
                           LogDbWriter::insert(QStringLiteral("start"), QStringLiteral("Hidden")),
                           LogDbWriter::insert(QStringLiteral("error"), QStringLiteral("Old"),
                                               60 * 49)}));
    LogViewModel model(path);
    // Checks the model's signals and indexes on every change from here on and reports a breach as
    // a failure of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model.createConnection());
    QVERIFY(model.refresh());
    const QString select = QStringLiteral(
        "SELECT id, itemtime, type, module, flow, element, file, operation, argument, ticket, "
        "user, folder, outfolder, outfile FROM logmessages WHERE ");
    const QString types = QStringLiteral(
        "( type=? OR type=? OR type=? OR type=? OR type=? ) AND itemtime>? ORDER BY id");
    // The first read has no condition on the id, as nothing has been read yet. The five type
    // placeholders stand for the default types, and the order by id lets the last row read carry
    // the highest id.
    QCOMPARE(model.lastQuery(), select + types);
    // Only the info row: "start" is not a default type, the error is older
    // than 48 hours.
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.highestIdRead(), 1);
    QVERIFY(model.refresh());
    // From the second refresh on the id condition comes first, and its value is bound first too.
    // Types and time window stay in the statement, so a new row of a type not asked for is still
    // left out.
    QCOMPARE(model.lastQuery(), select + QStringLiteral("id>? AND ") + types);
    QVariantList values;
    LogFilter filter;
    filter.hours = 48.0;
    filter.lowestId = 1200;
    // The current time is passed in, which makes the expected limit a fixed text. The bound values
    // are one id, five types and one time, seven in all, and must stand in the order of the
    // placeholders.
    filter.getQueryString(&values, QDateTime(QDate(2026, 3, 4), QTime(12, 0)));
    QCOMPARE(values.size(), 7);
    QCOMPARE(values.first().toInt(), 1200);
    QCOMPARE(values.at(1).toString(), QStringLiteral("error"));
    // Noon on 4 March less 48 hours is noon on 2 March. The digits are those of the time passed
    // in, with no shift between time zones although the text ends in Z, so this holds whatever
    // zone the machine is set to.
    QCOMPARE(values.last().toString(), QStringLiteral("2026-03-02T12:00:00.000Z"));

    // The script development application's pane shows all eight types.
    LogViewModel all(path);
    all.setFilterSetting();
    QVERIFY(all.createConnection());
    QVERIFY(all.refresh());
    // The info row and now the "start" row. The error stays out, because more types do not widen
    // the time window.
    QCOMPARE(all.rowCount(), 2);
}

namespace {

// A log model whose first statements fail with the given SQLite code, as a
// schema change by another process makes them fail.
class FailingLogModel : public LogViewModel
{
public:
    // `failures` is the number of statements that fail, counted from the first one; after them the
    // statements reach the real database.
    FailingLogModel(const QString &path, int failures, int code)
        : LogViewModel(path), m_failures(failures), m_code(code)
    {
    }
    // Counts every statement tried, the failed ones included, so it shows how often the retry rule
    // ran one.
    int calls = 0;

protected:
    DVCore::SqlReadConnection::Result execStatement(const QString &text,
                                                    const QVariantList &values) override
    {
        ++calls;
        // The count was raised just before, so with 20 failures the calls 1 to 20 fail and call 21
        // is the first to be run for real.
        if (calls <= m_failures) {
            DVCore::SqlReadConnection::Result failed;
            // The retry rule decides by this number. The text set next is the same for every code
            // and matters just for the status line.
            failed.errorNumber = m_code;
            failed.errorText = QStringLiteral("database schema has changed");
            return failed;
        }
        return LogViewModel::execStatement(text, values);
    }

private:
    int m_failures;
    int m_code;
};

} // namespace

// The columns are the number of failing statements, their error code, whether refresh() succeeds,
// and how many statements are tried in all.
void tst_LogView::schemaChangeRetried_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("calls");
    // The last attempt allowed: 20 failures and one success make up the 21 attempts of
    // kMaxAttempts.
    QTest::newRow("schema changed 20 times") << 20 << 17 << true << 21;
    // One failure more uses up all 21 attempts, and there must be no 22nd.
    QTest::newRow("schema changed 21 times") << 21 << 17 << false << 21;
    // A single failure would be cured by a second attempt, so the one call shows that a code other
    // than kSchemaChanged ends the read.
    QTest::newRow("another error is not retried") << 1 << 5 << false << 1;
}

// A statement that fails because the schema changed is run again, up to 21
// times in all; any other failure ends the read at once, shown in the status.
void tst_LogView::schemaChangeRetried()
{
    QFETCH(int, failures);
    QFETCH(int, code);
    QFETCH(bool, read);
    QFETCH(int, calls);
    const QString path = newDatabase();
    LogDbWriter writer(path);
    QVERIFY(writer.append({LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("One"))}));
    FailingLogModel model(path, failures, code);
    // Destroyed before the model, as it is declared after it. The model holds it by a QPointer,
    // which turns null then and leaves no dangling label.
    QLabel status;
    model.setStatusLabel(&status);
    QVERIFY(model.createConnection());
    QCOMPARE(model.refresh(), read);
    // The exact number also shows that opening the connection and the first refresh send no other
    // statement through execStatement().
    QCOMPARE(model.calls, calls);
    QCOMPARE(model.rowCount(), read ? 1 : 0);
    if (!read) {
        QCOMPARE(status.text(),
                 QStringLiteral("Error loading messages : database schema has changed; Restart "
                                "Wendro to resolve the problem"));
    }
}

// Covers the normal running of a pane: another process adds rows, and each refresh appends them to
// the model without touching those already there.
void tst_LogView::paneAppendsRowsOfAnotherProcess()
{
    const QString path = newDatabase();
    LogDbWriter writer(path);
    QVERIFY(writer.append({LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("First"))}));
    TestPane pane(path);
    QVERIFY(!pane.databaseFailed());
    LogViewModel *model = pane.logModel();
    // Called directly in place of the refresh timer, so each read happens at a known point between
    // two writes.
    pane.refreshLogs();
    QCOMPARE(model->rowCount(), 1);
    // Waited for, since the text need not be there yet when refreshLogs() returns.
    QTRY_COMPARE(pane.statusLabel()->text(), QStringLiteral("Ready (1 item)"));

    // Set up after the first load, so the spies count what the three rounds cause and nothing
    // before.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    for (int round = 0; round < 3; ++round) {
        QVERIFY(writer.append({LogDbWriter::insert(QStringLiteral("warning"),
                                                   QStringLiteral("Round %1 a").arg(round)),
                               LogDbWriter::insert(QStringLiteral("error"),
                                                   QStringLiteral("Round %1 b").arg(round))}));
        pane.refreshLogs();
        // Two rows arrive per round but are announced as one insertion, so views and the proxy do
        // their work once per refresh.
        QCOMPARE(inserted.count(), round + 1);
        // Arguments 1 and 2 of rowsInserted are the first and last new row. With one row loaded
        // before, round 0 gives 1 to 2, round 1 gives 3 to 4 and round 2 gives 5 to 6.
        QCOMPARE(inserted.last().at(1).toInt(), 1 + 2 * round);
        QCOMPARE(inserted.last().at(2).toInt(), 2 + 2 * round);
    }
    // Neither a removal nor a reset may occur: either would cost the view its selection and scroll
    // position at each refresh.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model->rowCount(), 7);
    QCOMPARE(model->data(model->index(6, 6), Qt::DisplayRole).toString(), QStringLiteral("Round 2 b"));
    QTRY_COMPARE(pane.statusLabel()->text(), QStringLiteral("Ready (7 items)"));
    // Nothing new: nothing announced.
    pane.refreshLogs();
    QCOMPARE(inserted.count(), 3);
}

// Covers a table emptied behind the pane's back. A read of higher ids alone would find nothing new
// and leave the deleted messages on show, so the pane has to notice the empty table and drop its
// rows.
void tst_LogView::clearedTableReloads()
{
    const QString path = newDatabase();
    LogDbWriter writer(path);
    QVERIFY(writer.append({LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("A")),
                           LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("B"))}));
    TestPane pane(path);
    pane.refreshLogs();
    QCOMPARE(pane.logModel()->rowCount(), 2);
    QTRY_COMPARE(pane.statusLabel()->text(), QStringLiteral("Ready (2 items)"));

    QVERIFY(writer.run(QStringLiteral("delete from logmessages;")));
    QStringList statusWhileEmptying;
    // The lambda runs inside the model's signal, while the rows are going, and so catches a status
    // text that is replaced soon after.
    connect(pane.logModel(), &QAbstractItemModel::rowsRemoved, this,
            [&] { statusWhileEmptying.append(pane.statusLabel()->text()); });
    pane.refreshLogs();
    // Exactly one entry: both rows went in a single removal, and the loading text was already set
    // when it was announced.
    QCOMPARE(statusWhileEmptying, QStringList{QStringLiteral("Loading messages...")});
    QCOMPARE(pane.logModel()->rowCount(), 0);
    QTRY_COMPARE(pane.statusLabel()->text(), QStringLiteral("Ready (0 items)"));

    // The ids go on above the deleted ones; the new row is read.
    QVERIFY(writer.append({LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("C"))}));
    pane.refreshLogs();
    // The table's autoincrement key never hands out a deleted id, so row C gets id 3 although the
    // table was empty. One row here means that C was read and that A and B did not come back.
    QCOMPARE(pane.logModel()->rowCount(), 1);
    QTRY_COMPARE(pane.statusLabel()->text(), QStringLiteral("Ready (1 item)"));

    // The model's own clearing empties the file; the next refresh reloads.
    pane.logModel()->clearDatabase();
    pane.refreshLogs();
    QCOMPARE(pane.logModel()->rowCount(), 0);
}

// Checks what the model gives for each role. The rows come in the order of their ids, so the list
// of types, the list of colours and the row numbers run in step.
void tst_LogView::displayRolesAndColours()
{
    const QString path = newDatabase();
    LogDbWriter writer(path);
    QStringList inserts;
    const QStringList types{QStringLiteral("error"), QStringLiteral("warning"),
                            QStringLiteral("info"), QStringLiteral("debug"),
                            QStringLiteral("assert"), QStringLiteral("start"),
                            QStringLiteral("odd")};
    for (const QString &type : types)
        inserts.append(LogDbWriter::insert(type, QStringLiteral("Text of ") + type, 1,
                                           QStringLiteral("Flow"), QStringLiteral("a.pdf")));
    // insert() puts the text between quotes as it is, so the quotes in here end the literal and
    // make it an SQL expression. What gets stored is "one|two", a carriage return and line feed,
    // "three", a line feed and "four".
    inserts.append(LogDbWriter::insert(QStringLiteral("info"),
                                       QStringLiteral("one|two' || char(13) || char(10) || 'three"
                                                      "' || char(10) || 'four")));
    QVERIFY(writer.append(inserts));
    LogViewModel model(path);
    // Asks for all eight types. Done twice, since repeating it must not change which rows are
    // read.
    model.setFilterSetting();
    model.setFilterSetting(); // "odd" stays out of the query
    QVERIFY(model.createConnection());
    QVERIFY(model.refresh());
    // Eight rows were written and "odd" is not asked for. Its gap closes up, so row 6 of the model
    // is the eighth row written, the one with the line breaks.
    QCOMPARE(model.rowCount(), 7);
    const QList<QVariant> colours{QColor(220, 0, 0), QColor(220, 150, 0), QColor(0, 0, 0),
                                  QColor(0, 0, 255), QColor(255, 0, 255), QColor(128, 128, 128)};
    // The colour follows the type of the message, not the column: it is read here from the flow
    // column.
    for (int row = 0; row < 6; ++row)
        QCOMPARE(model.data(model.index(row, 3), Qt::ForegroundRole), colours.at(row));
    QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("Error"));
    QCOMPARE(model.data(model.index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("Flow"));
    QCOMPARE(model.data(model.index(0, 5), Qt::DisplayRole).toString(), QStringLiteral("a.pdf"));
    QCOMPARE(model.data(model.index(0, 0), LogViewModel::IdRole).toInt(), 1);
    // The id is given for column 0; another column yields an invalid value, not 0.
    QCOMPARE(model.data(model.index(0, 1), LogViewModel::IdRole), QVariant());
    QVERIFY(model.data(model.index(0, 0), LogViewModel::TimeStampRole).toString().endsWith(u'Z'));
    // The bar, the carriage return with its line feed, and the single line feed each become one
    // blank, so a message stays on one line in its cell.
    QCOMPARE(model.data(model.index(6, 6), Qt::DisplayRole).toString(),
             QStringLiteral("one two three four"));
    // Row 7 is one past the end, so index() returns an invalid index, and data() must answer it
    // with an invalid value.
    QCOMPARE(model.data(model.index(7, 0), Qt::DisplayRole), QVariant());
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
}

// The rows fix where a long tool tip is broken: at a blank once about 100 characters have gone by,
// otherwise hard at 120.
void tst_LogView::toolTipsBreakLongLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString a100(100, QLatin1Char('a'));
    QTest::newRow("short") << QStringLiteral("short text") << QStringLiteral("short text");
    // 130 characters without a blank: there is nowhere better to break, so the line feed goes in
    // after 120 and the other 10 follow. No character is lost.
    QTest::newRow("no blanks") << QString(130, QLatin1Char('a'))
                               << QString(120, QLatin1Char('a')) + QLatin1Char('\n')
                                      + QString(10, QLatin1Char('a'));
    // The blank at position 105 is replaced by the line feed, not kept beside it, so the next line
    // does not start with a blank.
    QTest::newRow("blank at 105") << QString(105, QLatin1Char('a')) + QStringLiteral(" bc")
                                  << QString(105, QLatin1Char('a')) + QStringLiteral("\nbc");
    // The text's own line feed does not restart the count. 50 letters, the line feed and 49
    // letters make 100, so the blank after them is broken although its line is just 49 long.
    QTest::newRow("line feeds count") << a100.left(50) + QLatin1Char('\n') + a100.left(49)
                                             + QStringLiteral(" x")
                                      << a100.left(50) + QLatin1Char('\n') + a100.left(49)
                                             + QStringLiteral("\nx");
}

void tst_LogView::toolTipsBreakLongLines()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(LogViewModel::formatToolTip(text), expected);
}

// The words of the time stamp's filter fall into two groups: whole numbers are hours, of which the
// largest counts, and everything else is text to match. Without a number the hours stay at 48 and
// numberGiven is false.
void tst_LogView::timeFilterParsing_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("numberGiven");
    QTest::addColumn<int>("hours");
    QTest::addColumn<QStringList>("strings");
    QTest::newRow("none") << QStringList() << false << 48 << QStringList();
    QTest::newRow("24") << QStringList{QStringLiteral("24")} << true << 24 << QStringList();
    QTest::newRow("largest wins") << QStringList{QStringLiteral("12"), QStringLiteral("30")}
                                  << true << 30 << QStringList();
    // Hours are capped at 10000. The number still counts as given and does not turn into a text.
    QTest::newRow("limited") << QStringList{QStringLiteral("99999")} << true << 10000
                             << QStringList();
    // The colon makes it part of a clock time and not a count of hours, so it is matched as text
    // and the window stays at its default.
    QTest::newRow("text") << QStringList{QStringLiteral("14:")} << false << 48
                          << QStringList{QStringLiteral("14:")};
    QTest::newRow("both") << QStringList{QStringLiteral("12"), QStringLiteral("10:")} << true << 12
                          << QStringList{QStringLiteral("10:")};
    // Larger than an int can hold, so it does not convert and is taken as text. The cap of 10000
    // does not apply, as there is no number to cap.
    QTest::newRow("too long for int") << QStringList{QStringLiteral("99999999999")} << false << 48
                                      << QStringList{QStringLiteral("99999999999")};
}

void tst_LogView::timeFilterParsing()
{
    QFETCH(QStringList, words);
    QFETCH(bool, numberGiven);
    QFETCH(int, hours);
    QFETCH(QStringList, strings);
    // A static function, so the parsing is tested without a pane or a database.
    const TimeFiltering parsed = LogSortFilterProxyModel::getTimeFiltering(words);
    QCOMPARE(parsed.numberGiven, numberGiven);
    QCOMPARE(parsed.hours, hours);
    QCOMPARE(parsed.strings, strings);
}

void tst_LogView::columnFilters()
{
    const QString path = newDatabase();
    LogDbWriter writer(path);
    QVERIFY(writer.append({
        LogDbWriter::insert(QStringLiteral("error"), QStringLiteral("E"), 1,
                            QStringLiteral("Invoices"), QStringLiteral("x.pdf"),
                            QStringLiteral("FTP send")),
        LogDbWriter::insert(QStringLiteral("warning"), QStringLiteral("W"), 60 * 5,
                            QStringLiteral("Proofs"), QStringLiteral("y.pdf"),
                            QStringLiteral("Mail")),
        LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("I"), 1,
                            QStringLiteral("Big invoices"), QStringLiteral("z.pdf"),
                            QStringLiteral("FTP receive")),
    }));
    TestPane pane(path);
    // The filters are applied by a timer; with no delay it fires on the next turn of the event
    // loop, which the waiting compare below provides.
    pane.logModel()->setFilterDelay(0);
    pane.refreshLogs();
    LogSortFilterProxyModel *proxy = pane.proxy();
    QAbstractItemModelTester tester(proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(proxy->rowCount(), 3);
    struct Case
    {
        int column;
        QString text;
        int rows;
    };
    // Words in one box are alternatives: "err warn" keeps two rows and "I W" another two. Type and
    // module match from the start of the text, so "rror" and "send" find nothing though both occur
    // inside. The flow matches anywhere and ignores case: "INVOICE" finds "Invoices" and "Big
    // invoices". In column 0 the number 2 hides the warning, which is five hours old, and "zzz" is
    // matched as text and finds no time stamp.
    const QList<Case> cases = {
        {1, QStringLiteral("err warn"), 2}, {1, QStringLiteral("rror"), 0},
        {2, QStringLiteral("ftp"), 2},      {2, QStringLiteral("send"), 0},
        {3, QStringLiteral("INVOICE"), 2},  {5, QStringLiteral("y."), 1},
        {0, QStringLiteral("2"), 2},        {0, QStringLiteral("zzz"), 0},
        {6, QStringLiteral("I W"), 2},
    };
    for (const Case &c : cases) {
        // Puts every column back first, or the filters would add up: after "rror" had hidden all
        // rows, each later case would see none. The time column goes back to its default of 48,
        // the others to empty.
        for (int column = 0; column < 7; ++column)
            pane.logModel()->setHeaderData(column, Qt::Horizontal,
                                           column == 0 ? QStringLiteral("48") : QString(),
                                           LogViewModel::FilterTextRestoreRole);
        // Set through the role a filter box's change uses, which starts the delayed filtering; the
        // restoring role above is for putting stored texts back.
        pane.logModel()->setHeaderData(c.column, Qt::Horizontal, c.text,
                                       LogViewModel::FilterTextRole);
        QTRY_COMPARE(proxy->rowCount(), c.rows);
    }
}

// Follows the two places where the time filter works: the model's query limits what is read, and
// the proxy limits what is shown. A row 70 hours old lies outside the first window of 48 hours and
// inside one of 100.
void tst_LogView::widerTimeFilterReloads()
{
    const QString path = newDatabase();
    LogDbWriter writer(path);
    QVERIFY(writer.append({LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("New")),
                           LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("Old"),
                                               60 * 70)}));
    TestPane pane(path);
    LogViewModel *model = pane.logModel();
    model->setFilterDelay(0);
    pane.refreshLogs();
    QCOMPARE(model->rowCount(), 1);
    model->setHeaderData(0, Qt::Horizontal, QStringLiteral("100"), LogViewModel::FilterTextRole);
    // Widened at once, while the reading waits for the timer. The lines up to here run without the
    // event loop, so the state in between can be checked.
    QCOMPARE(model->queryFilter().hours, 100.0);
    // An incremental read would miss the older row, because its age and not its id kept it out.
    // The mark -2 therefore calls for a read from the beginning.
    QCOMPARE(model->highestIdRead(), -2);
    QTRY_COMPARE(model->rowCount(), 2);
    // The proxy has to take the wider window as well, or the row would be read and then hidden.
    QTRY_COMPARE(pane.proxy()->rowCount(), 2);
    // A smaller count hides rows but reads nothing again.
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    model->setHeaderData(0, Qt::Horizontal, QStringLiteral("10"), LogViewModel::FilterTextRole);
    QTRY_COMPARE(pane.proxy()->rowCount(), 1);
    // The query keeps the widest window asked for. Narrowing is left to the proxy, so going back
    // to 100 hours would need no new read.
    QCOMPARE(model->queryFilter().hours, 100.0);
    QCOMPARE(removed.count(), 0);
    // Restoring a larger count only widens the next full load.
    model->setHeaderData(0, Qt::Horizontal, QStringLiteral("200"),
                         LogViewModel::FilterTextRestoreRole);
    QCOMPARE(model->queryFilter().hours, 200.0);
    // Still a real id and not -2: a restored text does not force a reload of rows already read.
    QVERIFY(model->highestIdRead() > 0);
}

void tst_LogView::headerDataBounds()
{
    // Never opened, as createConnection() is not called. Titles, tool tips and the default filter
    // text must be there without a database.
    LogViewModel model(QStringLiteral("/nonexistent/ServerLogs.db3"));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Time stamp"));
    QCOMPARE(model.headerData(6, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("The message text"));
    QCOMPARE(model.headerData(0, Qt::Horizontal, LogViewModel::FilterTextRole).toString(),
             QStringLiteral("48"));
    // The valid sections are 0 to 6, so 7 is the first one past the end. Reading it gives an
    // invalid value and writing it returns false.
    QCOMPARE(model.headerData(7, Qt::Horizontal, Qt::DisplayRole), QVariant());
    QCOMPARE(model.headerData(0, Qt::Vertical, Qt::DisplayRole), QVariant());
    QVERIFY(!model.setHeaderData(7, Qt::Horizontal, QStringLiteral("x"),
                                 LogViewModel::FilterTextRole));
    QVERIFY(!model.setHeaderData(7, Qt::Horizontal, QStringList(),
                                 LogViewModel::FilterHistoryRole));
    // Without an open connection both reads report failure by their result.
    QVERIFY(!model.refresh());
    QVERIFY(!model.loadFromDatabase(48));
}

void tst_LogView::filterBoxesAndHistory()
{
    const QString path = newDatabase();
    TestPane pane(path);
    auto *header = qobject_cast<LogHeaderView *>(pane.tableView()->horizontalHeader());
    QVERIFY(header);
    for (int section = 0; section < 7; ++section)
        QVERIFY(header->filterBox(section));
    QCOMPARE(header->filterBox(0)->currentText(), QStringLiteral("48"));
    // An ordinary header on the same model, as a measure of height in whatever style the test runs
    // with. The pane's header must be twice as high, to hold the titles and the row of boxes.
    QHeaderView plain(Qt::Horizontal);
    plain.setModel(pane.proxy());
    QCOMPARE(header->sizeHint().height(), plain.sizeHint().height() * 2);
    // Seven records of two fields each, column and text, as no box has a history yet. The default
    // 48 was never typed, so it appears as a text but not as a history entry.
    QCOMPARE(header->saveHistory(),
             fields({QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("48"),
                     QStringLiteral("2"), QStringLiteral("1"), QString(), QStringLiteral("2"),
                     QStringLiteral("2"), QString(), QStringLiteral("2"), QStringLiteral("3"),
                     QString(), QStringLiteral("2"), QStringLiteral("4"), QString(),
                     QStringLiteral("2"), QStringLiteral("5"), QString(), QStringLiteral("2"),
                     QStringLiteral("6"), QString()}));

    pane.show();
    // The window has to be on screen, since the entries below depend on real focus changes.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    FilterComboBox *box = header->filterBox(0);
    // Enters a text the way a user does. Setting the text is not enough for the history; leaving
    // the box is what stores it.
    const auto typeAndLeave = [&](const QString &text) {
        box->setFocus();
        box->setEditText(text);
        pane.tableView()->setFocus();
        QApplication::processEvents();
    };
    typeAndLeave(QStringLiteral("24"));
    typeAndLeave(QStringLiteral("12"));
    typeAndLeave(QStringLiteral("24"));
    const QStringList history = pane.logModel()
                                    ->headerData(0, Qt::Horizontal, LogViewModel::FilterHistoryRole)
                                    .toStringList();
    // Typing 24 again moved it to the end and did not add a second entry. The model keeps the
    // newest entry last, while the box lists the newest first.
    QCOMPARE(history, (QStringList{QStringLiteral("12"), QStringLiteral("24")}));
    FilterComboBox *flow = header->filterBox(3);
    flow->setFocus();
    flow->setEditText(QStringLiteral("Abc"));
    pane.tableView()->setFocus();
    flow->setFocus();
    flow->setEditText(QStringLiteral("ABC"));
    pane.tableView()->setFocus();
    // "Abc" and "ABC" count as the same entry, since the histories compare without regard to case.
    QCOMPARE(flow->count(), 1);
    // With the entry from above, t0 to t10 make twelve different texts, two more than a history
    // holds. The last one typed must survive and head the list.
    for (int i = 0; i < 11; ++i) {
        flow->setFocus();
        flow->setEditText(QStringLiteral("t%1").arg(i));
        pane.tableView()->setFocus();
    }
    QCOMPARE(flow->count(), 10);
    QCOMPARE(flow->itemText(0), QStringLiteral("t10"));
    QCOMPARE(pane.logModel()
                 ->headerData(3, Qt::Horizontal, LogViewModel::FilterTextRole)
                 .toString(),
             QStringLiteral("t10"));

    // Saved and restored into a fresh pane: the same texts and histories.
    const QString saved = header->saveHistory();
    TestPane other(path);
    auto *otherHeader = qobject_cast<LogHeaderView *>(other.tableView()->horizontalHeader());
    otherHeader->restoreHistory(saved);
    // Saving what was just restored has to give the same text, which covers the order of the
    // entries as well as their number.
    QCOMPARE(otherHeader->saveHistory(), saved);
    QCOMPARE(otherHeader->filterBox(3)->count(), 10);
}

// The time stamp's box says what its number counts: "hours" right of the
// number, inside the box; gone while the box holds a text to match; no
// other box has it.
void tst_LogView::timeBoxNamesItsUnit()
{
    const QString path = newDatabase();
    TestPane pane(path);
    auto *header = qobject_cast<LogHeaderView *>(pane.tableView()->horizontalHeader());
    QVERIFY(header);
    // Wide enough for the first column's box to hold both the number and its unit.
    pane.resize(900, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    FilterComboBox *box = header->filterBox(0);
    QVERIFY(box && box->unitLabel());
    QCOMPARE(box->currentText(), QStringLiteral("48"));
    QLabel *unit = box->unitLabel();
    QCOMPARE(unit->text(), QStringLiteral("hours"));
    QVERIFY(unit->isVisible());
    // The label's rectangle in the coordinates of the box, so that the next check can tell whether
    // any part sticks out.
    const QRect shown(unit->mapTo(box, QPoint(0, 0)), unit->size());
    QVERIFY2(box->rect().contains(shown), "the unit is cut");
    // The width of the two digits in the editor's own font. The label must begin beyond it, or it
    // would cover the number.
    const int numberEnd = box->lineEdit()->fontMetrics().horizontalAdvance(QStringLiteral("48"));
    QVERIFY(unit->x() > numberEnd);
    TestSupport::saveScreenshot(&pane, QStringLiteral("time-box-unit"));
    // A clock time is matched as text, so a unit beside it would be wrong. The label is hidden and
    // not deleted: it comes back with the next number.
    box->setEditText(QStringLiteral("12:30"));
    QVERIFY(!unit->isVisible());
    box->setEditText(QStringLiteral("24"));
    QVERIFY(unit->isVisible());
    for (int section = 1; section < 7; ++section)
        QVERIFY(!header->filterBox(section)->unitLabel());
}

void tst_LogView::restoreAndResetFilters()
{
    TestPane pane(newDatabase());
    pane.logModel()->setFilterDelay(0);
    auto *header = qobject_cast<LogHeaderView *>(pane.tableView()->horizontalHeader());
    // A record of three fields: column 0, the text 24 and one history entry, also 24. It fills
    // both the edit line and the list of the box.
    header->restoreHistory(fields({QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("24"),
                                   QStringLiteral("24")}));
    QCOMPARE(header->filterBox(0)->currentText(), QStringLiteral("24"));
    QCOMPARE(header->filterBox(0)->count(), 1);
    // A malformed record ends the restoring; what came before stays.
    header->restoreHistory(fields({QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("mail"),
                                   QStringLiteral("x"), QStringLiteral("3"), QStringLiteral("y")}));
    QCOMPARE(header->filterBox(2)->currentText(), QStringLiteral("mail"));
    // The first record, column 2 with "mail", was whole and has been applied. Where the next count
    // should stand there is "x", so reading stops and column 3 gets nothing.
    QCOMPARE(header->filterBox(3)->currentText(), QString());

    // Sets the model and, with the next line, the box, so the reset has something to undo on both
    // sides.
    pane.logModel()->setHeaderData(5, Qt::Horizontal, QStringLiteral("job"),
                                   LogViewModel::FilterTextRole);
    header->filterBox(5)->setEditText(QStringLiteral("job"));
    pane.tableView()->resetAllFilters();
    for (int column = 1; column < 7; ++column)
        QCOMPARE(pane.logModel()->headerData(column, Qt::Horizontal,
                                             LogViewModel::FilterTextRole).toString(),
                 QString());
    // The time column goes back to 48 and not to empty, in the model and in the box alike.
    QCOMPARE(pane.logModel()->headerData(0, Qt::Horizontal, LogViewModel::FilterTextRole)
                 .toString(),
             QStringLiteral("48"));
    QCOMPARE(header->filterBox(0)->currentText(), QStringLiteral("48"));

    header->filterBox(0)->setEditText(QStringLiteral("24"));
    pane.tableView()->clearFilterHistory();
    QCOMPARE(header->filterBox(0)->count(), 0);
    // Clearing the history empties the list in box and model but leaves the filter in force, and
    // so the text in the edit line.
    QCOMPARE(header->filterBox(0)->currentText(), QStringLiteral("24"));
    QCOMPARE(pane.logModel()->headerData(0, Qt::Horizontal, LogViewModel::FilterHistoryRole)
                 .toStringList(),
             QStringList());
}

void tst_LogView::contextMenuByPart()
{
    TestPane pane(newDatabase());
    LogTableView *table = pane.tableView();
    // The pane is the parent, yet these actions live on the stack. Declared after the pane they
    // are destroyed first and leave its list of children; the other way round the pane would
    // delete them.
    ExportLogsAction exportAction(QIcon(), QStringLiteral("&Export log messages..."), &pane);
    QAction clearAction(QStringLiteral("&Clear log messages"), &pane);
    // The table takes these two actions from outside by pointer. They are set before prepareMenu()
    // so that it can place them in the menu.
    table->m_externalAction1 = &exportAction;
    table->m_externalAction2 = &clearAction;
    struct Case
    {
        LogTableView::PopupMenuConfig config;
        // One flag per own action, in the order of LogTableView::OwnAction, by which the loop
        // below reads it.
        QList<bool> own; // copy text .. reset column ordering
    };
    const QList<Case> cases = {
        {LogTableView::PaneMenu, {false, false, false, false, false}},
        {LogTableView::HeaderMenu, {false, false, false, false, true}},
        {LogTableView::FilterMenu, {false, false, true, true, false}},
        {LogTableView::CellMenu, {true, true, false, false, false}},
    };
    for (const Case &c : cases) {
        QMenu *menu = table->prepareMenu(c.config);
        // The same count for each part of the table: entries that do not apply are greyed out, not
        // left out, so the menu keeps its layout.
        QCOMPARE(menu->actions().size(), 12);
        for (int a = 0; a < LogTableView::OwnActionCount; ++a)
            QCOMPARE(table->ownAction(LogTableView::OwnAction(a))->isEnabled(), c.own.at(a));
        // The outside actions and the wrap mode concern the pane as a whole and stay enabled
        // wherever the menu was opened.
        QVERIFY(exportAction.isEnabled());
        QVERIFY(clearAction.isEnabled());
        QVERIFY(table->wrapTextAction()->isEnabled());
    }
}

void tst_LogView::copyTextInModelOrder()
{
    const QString path = newDatabase();
    QVERIFY(LogDbWriter(path).append({LogDbWriter::insert(
        QStringLiteral("info"), QStringLiteral("Hello"), 1, QStringLiteral("F"),
        QStringLiteral("j.pdf"))}));
    TestPane pane(path);
    pane.refreshLogs();
    LogTableView *table = pane.tableView();
    // Puts the message column first on screen. The copied text must still follow the model's
    // columns, with the message last.
    table->horizontalHeader()->moveSection(6, 0);
    table->setCurrentIndex(pane.proxy()->index(0, 6));
    table->copyText();
    const QStringList parts = QApplication::clipboard()->text().split(QLatin1Char(','));
    QCOMPARE(parts.size(), 7);
    // The first part is the time stamp, which differs from run to run and is left out. The empty
    // fourth column keeps its place between two commas, so the position of a value tells its
    // column.
    QCOMPARE(parts.mid(1),
             (QStringList{QStringLiteral("Info"), QStringLiteral("Tool"), QStringLiteral("F"),
                          QString(), QStringLiteral("j.pdf"), QStringLiteral("Hello")}));
    // The key copies the current cell alone, where copyText() takes the whole row.
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Hello"));
    table->resetColOrder();
    QCOMPARE(table->horizontalHeader()->visualIndex(6), 6);
}

// The export writes what the table shows, filter and order included, as XML. The test then goes on
// to the naming of the file, the question before replacing one, and the last export path, which
// moves just when a file was written.
void tst_LogView::exportWritesMessageList()
{
    const QString path = newDatabase();
    QVERIFY(LogDbWriter(path).append(
        {LogDbWriter::insert(QStringLiteral("error"), QStringLiteral("Broken"), 1,
                             QStringLiteral("F"), QStringLiteral("j.pdf")),
         LogDbWriter::insert(QStringLiteral("odd"), QStringLiteral("Odd one")),
         LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("Fine"))}));
    TestPane pane(path);
    pane.logModel()->setFilterSetting();
    pane.refreshLogs();
    // Oldest first (the pane starts newest first): the export follows the
    // table's order.
    pane.tableView()->sortByColumn(0, Qt::AscendingOrder);
    pane.logModel()->setHeaderData(6, Qt::Horizontal, QStringLiteral("Broken Fine"),
                                   LogViewModel::FilterTextRestoreRole);
    // Makes the proxy take the restored filter now, so the next line can compare without waiting.
    pane.proxy()->resetModel();
    QCOMPARE(pane.proxy()->rowCount(), 2);

    struct Case
    {
        QString chosen;
        QString written;
    };
    // ".xml" is added unless the name already ends in exactly that. The comparison minds the case,
    // so "log.XML" becomes "log.XML.xml".
    const QList<Case> cases = {{QStringLiteral("log"), QStringLiteral("log.xml")},
                               {QStringLiteral("log.XML"), QStringLiteral("log.XML.xml")},
                               {QStringLiteral("b.xml"), QStringLiteral("b.xml")}};
    for (const Case &c : cases) {
        pane.chosenFile = m_dir.filePath(c.chosen);
        pane.exportLogs();
        QCOMPARE(pane.lastExportPath(), m_dir.filePath(c.written));
        QVERIFY(QFileInfo::exists(m_dir.filePath(c.written)));
    }
    QDomDocument document;
    QVERIFY(document.setContent(TestSupport::readFile(m_dir.filePath(QStringLiteral("log.xml")))));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("message-list"));
    QCOMPARE(root.attributes().count(), 0);
    const QDomNodeList messages = root.elementsByTagName(QStringLiteral("message"));
    QCOMPARE(messages.count(), 2);
    const QDomElement first = messages.at(0).toElement();
    QCOMPARE(first.attribute(QStringLiteral("type")), QStringLiteral("error"));
    QCOMPARE(first.attribute(QStringLiteral("localized-type")), QStringLiteral("Error"));
    QCOMPARE(first.attribute(QStringLiteral("flow")), QStringLiteral("F"));
    // Columns without a value get no attribute at all, so a reader can tell them from an empty
    // text by hasAttribute().
    QVERIFY(!first.hasAttribute(QStringLiteral("ticket")));
    QVERIFY(!first.hasAttribute(QStringLiteral("localized-module")));
    QVERIFY(!first.hasAttribute(QStringLiteral("id")));
    // The message itself is the content of the element, not an attribute.
    QCOMPARE(first.text(), QStringLiteral("Broken"));
    QVERIFY(first.attribute(QStringLiteral("time")).endsWith(u'Z'));

    // The three names were new in the folder, so there was nothing to ask about.
    QVERIFY(pane.replaceAsked.isEmpty());

    // "log" again, where "log.xml" exists: asked first; declined, the file
    // stays byte for byte; confirmed, it is replaced.
    TestSupport::writeFileOrFail(m_dir.filePath(QStringLiteral("log.xml")), "earlier export");
    pane.chosenFile = m_dir.filePath(QStringLiteral("log"));
    pane.exportLogs();
    // Asked with the completed name. A check of "log" as it was chosen would find no file and the
    // existing "log.xml" would be lost.
    QCOMPARE(pane.replaceAsked, QStringList{m_dir.filePath(QStringLiteral("log.xml"))});
    QCOMPARE(TestSupport::readFile(m_dir.filePath(QStringLiteral("log.xml"))), QByteArray("earlier export"));
    // The declined export leaves the path of the last one that was written.
    QCOMPARE(pane.lastExportPath(), m_dir.filePath(QStringLiteral("b.xml")));
    pane.replaceAnswer = true;
    pane.exportLogs();
    QCOMPARE(pane.replaceAsked.size(), 2);
    QVERIFY(TestSupport::readFile(m_dir.filePath(QStringLiteral("log.xml"))).contains("<message-list>"));
    QCOMPARE(pane.lastExportPath(), m_dir.filePath(QStringLiteral("log.xml")));
    // Set to something other than the file just written, so the cancelled export below can be seen
    // to leave it alone.
    pane.setLastExportPath(m_dir.filePath(QStringLiteral("b.xml")));

    // A cancelled dialog writes nothing and keeps the path.
    pane.chosenFile.clear();
    pane.exportLogs();
    QCOMPARE(pane.lastExportPath(), m_dir.filePath(QStringLiteral("b.xml")));
    // Declining and cancelling are the user's choices and not failures, so neither brings a
    // warning.
    QVERIFY(pane.warnings.isEmpty());
}

void tst_LogView::exportFailureWarns()
{
    const QString path = newDatabase();
    QVERIFY(LogDbWriter(path).append({LogDbWriter::insert(QStringLiteral("info"),
                                                          QStringLiteral("x"))}));
    TestPane pane(path);
    pane.refreshLogs();
    pane.setLastExportPath(QStringLiteral("/before.xml"));
    // The folder does not exist, so the file cannot be created there.
    const QString target = m_dir.filePath(QStringLiteral("missing-folder/out.xml"));
    pane.chosenFile = target;
    pane.exportLogs();
    QCOMPARE(pane.warnings.size(), 1);
    QVERIFY2(pane.warnings.first().startsWith(target), qPrintable(pane.warnings.first()));
    // A failed export must not become the last export path.
    QCOMPARE(pane.lastExportPath(), QStringLiteral("/before.xml"));
    QVERIFY(!QFileInfo::exists(target));
}

// A pane whose database cannot be opened stays usable: it shows a fixed status, has no model in
// its table, and takes export and refresh calls without effect until it is reopened on a good
// file.
void tst_LogView::failedDatabase()
{
    // The opening is tried in the constructor, so the pane is in its failed state from the first
    // line on.
    TestPane pane(m_dir.filePath(QStringLiteral("no/such/folder/ServerLogs.db3")));
    QVERIFY(pane.databaseFailed());
    QCOMPARE(pane.statusLabel()->text(), QStringLiteral("No data loaded"));
    QVERIFY(!pane.tableView()->model());
    QVERIFY(!pane.proxy());
    pane.chosenFile = m_dir.filePath(QStringLiteral("never.xml"));
    pane.exportLogs();
    QVERIFY(!QFileInfo::exists(pane.chosenFile));
    pane.refreshLogs();
    // A refresh must not replace this text by a count such as "Ready (0 items)", which would pass
    // a failure off as an empty log.
    QCOMPARE(pane.statusLabel()->text(), QStringLiteral("No data loaded"));
    QString error, database, connection;
    pane.getErrorParameters(error, database, connection);
    QVERIFY(!error.isEmpty());
    // The error parameters name the file that was tried. The connection name is empty, as after
    // closing.
    QCOMPARE(database, m_dir.filePath(QStringLiteral("no/such/folder/ServerLogs.db3")));
    QVERIFY(connection.isEmpty());
    // Reopened on a good file the pane works.
    pane.reopenDatabase(newDatabase());
    QVERIFY(!pane.databaseFailed());
    QVERIFY(pane.proxy());
}

void tst_LogView::focusSetsExportTarget()
{
    const QString path = newDatabase();
    // One action shared by two panes, as in a window with several. It is declared before them, so
    // it outlives the pointers they hold.
    ExportLogsAction action(QIcon(), QStringLiteral("&Export log messages..."), nullptr);
    TestPane one(path), three(path);
    three.setId(3);
    one.tableView()->m_externalAction1 = &action;
    three.tableView()->m_externalAction1 = &action;
    // Called directly, so the test needs neither a visible window nor real focus.
    three.focusIn();
    QCOMPARE(action.toolTip(), QStringLiteral("Export log messages from Messages 3"));
    // The action exports from the pane that had the focus last. Its tool tip names that pane, with
    // the number when an id was set.
    QCOMPARE(action.m_pane, &three);
    one.focusIn();
    QCOMPARE(action.toolTip(), QStringLiteral("Export log messages from Messages"));
    QCOMPARE(action.m_pane, &one);
}

void tst_LogView::placeKeeping()
{
    const QString path = newDatabase();
    LogDbWriter writer(path);
    QStringList rows;
    for (int i = 0; i < 60; ++i)
        rows.append(LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("Row %1").arg(i)));
    QVERIFY(writer.append(rows));
    TestPane pane(path);
    pane.resize(600, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Oldest first, so new rows come in at the bottom and the three scroll positions below are
    // easy to tell apart.
    pane.tableView()->sortByColumn(0, Qt::AscendingOrder);
    pane.refreshLogs();
    QScrollBar *bar = pane.tableView()->verticalScrollBar();
    // The rows must overflow the view. Otherwise top and bottom would be the same position and the
    // checks below would prove nothing.
    QVERIFY(bar->maximum() > 0);

    const auto append = [&](int from) {
        QStringList more;
        for (int i = from; i < from + 5; ++i)
            more.append(LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("Row %1").arg(i)));
        // A failure here leaves the lambda but not the test, which then goes on with its next
        // line.
        QVERIFY(writer.append(more));
    };
    bar->setValue(bar->maximum());
    append(60);
    pane.refreshLogs();
    // The maximum has grown by the new rows, so the bar has to move to stay at the end: a reader
    // at the bottom keeps seeing the newest message.
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(bar->minimum());
    append(65);
    pane.refreshLogs();
    QCOMPARE(bar->value(), bar->minimum());

    bar->setValue(10);
    // Just the row number is used later. New rows go in below it, so the same number stands for
    // the same message afterwards.
    const QModelIndex top = pane.tableView()->indexAt(QPoint(1, 1));
    append(70);
    pane.refreshLogs();
    // The pane stops painting during the refresh and starts again from the event loop once the
    // place is restored, so the jump in between is not seen. The position may be compared after
    // that.
    QVERIFY(!pane.updatesEnabled());
    QTRY_VERIFY(pane.updatesEnabled());
    QCOMPARE(pane.tableView()->indexAt(QPoint(1, 1)).row(), top.row());
}

void tst_LogView::newestFirstAndFollowed_data()
{
    QTest::addColumn<bool>("reopened"); // the database opened only later
    QTest::newRow("opened at once") << false;
    QTest::newRow("opened later") << true;
}

void tst_LogView::newestFirstAndFollowed()
{
    // As the header's sort indicator shows: newest first, from the start,
    // with no click on the column; a new message comes in at the top and a
    // reader at the top sees it. The time stamp column shows the time.
    QFETCH(bool, reopened);
    const QString path = newDatabase();
    LogDbWriter writer(path);
    QStringList rows;
    for (int i = 0; i < 40; ++i)
        rows.append(LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("Row %1").arg(i), 50 - i));
    QVERIFY(writer.append(rows));
    // For the second data row the pane starts on a path that cannot be opened and gets the real
    // file later. The proxy is then made on another path through the code and must be sorted the
    // same way.
    TestPane pane(reopened ? m_dir.filePath(QStringLiteral("not/yet/ServerLogs.db3")) : path);
    if (reopened) {
        QVERIFY(pane.databaseFailed());
        pane.reopenDatabase(path);
        QVERIFY(!pane.databaseFailed());
    }
    // Created after the reopening, as a failed pane has no proxy to watch.
    QAbstractItemModelTester tester(pane.proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    pane.resize(900, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.refreshLogs();
    QTableView *table = pane.tableView();
    const auto messageAt = [&](int row) {
        return pane.proxy()->index(row, 6).data().toString();
    };
    QCOMPARE(pane.proxy()->rowCount(), 40);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Row i is 50 - i minutes old, so Row 39 with 11 minutes is the newest and Row 0 with 50 the
    // oldest.
    QCOMPARE(messageAt(0), QStringLiteral("Row 39"));
    QCOMPARE(messageAt(39), QStringLiteral("Row 0"));
    QCOMPARE(table->indexAt(QPoint(1, 1)).row(), 0);

    QVERIFY(writer.append({LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("Newest"), 0)}));
    pane.refreshLogs();
    QCOMPARE(messageAt(0), QStringLiteral("Newest"));
    // A view that kept its old top message in place would show row 1 here. At the very top the
    // reader follows the newest message instead.
    QCOMPARE(table->indexAt(QPoint(1, 1)).row(), 0);
    QCOMPARE(table->indexAt(QPoint(1, 1)).siblingAtColumn(6).data().toString(), QStringLiteral("Newest"));

    // The whole time stamp fits its column.
    const QString stamp = pane.proxy()->index(0, 0).data().toString();
    QVERIFY(!stamp.isEmpty());
    QVERIFY2(table->columnWidth(0) >= table->fontMetrics().horizontalAdvance(stamp) + 4,
             qPrintable(QStringLiteral("%1 px for \"%2\"").arg(table->columnWidth(0)).arg(stamp)));
    // A name for each data row, so the second run does not overwrite the picture of the first.
    TestSupport::saveScreenshot(&pane, reopened ? QStringLiteral("newest-first-reopened")
                                                : QStringLiteral("newest-first"));
}

void tst_LogView::wrapMode()
{
    const QString path = newDatabase();
    // The second text is long and full of blanks, so it can be wrapped in a narrow column; the
    // short one stays on one line for comparison.
    QVERIFY(LogDbWriter(path).append(
        {LogDbWriter::insert(QStringLiteral("info"), QStringLiteral("short")),
         LogDbWriter::insert(QStringLiteral("info"),
                             QString(40, QLatin1Char('w')).split(QString()).join(QLatin1Char(' ')))}));
    TestPane pane(path);
    pane.resize(700, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.refreshLogs();
    pane.storedWrap = true;
    // Giving the pane its id loads the stored wrap mode, so the value has to be stored before this
    // call.
    pane.setId(2);
    QVERIFY(pane.tableView()->wrapTextAction()->isChecked());
    pane.tableView()->setColumnWidth(6, 60);
    pane.tableView()->resizeRowsToContents();
    // The table is sorted newest first, so a model row has to be mapped to find where it is shown.
    const int shortRow = pane.proxy()->mapFromSource(pane.logModel()->index(0, 0)).row();
    const int longRow = pane.proxy()->mapFromSource(pane.logModel()->index(1, 0)).row();
    QCOMPARE(pane.tableView()->rowHeight(shortRow), 16);
    // Two lines at least, at 16 pixels each, in a column of 60 pixels.
    QVERIFY(pane.tableView()->rowHeight(longRow) >= 32);
    pane.tableView()->wrapTextAction()->setChecked(false);
    // Switching the wrapping off brings the rows back to one line by itself; nothing here asks for
    // a new row height.
    QCOMPARE(pane.tableView()->rowHeight(longRow), 16);
    // Saves the wrap mode as it is now. It was stored as true and has been switched off since, so
    // false shows that the write took place.
    pane.finalise();
    QVERIFY(!pane.storedWrap);
}

void tst_LogView::screenshot()
{
    const QString path = newDatabase();
    QStringList rows;
    const QStringList types{QStringLiteral("error"), QStringLiteral("warning"),
                            QStringLiteral("info"), QStringLiteral("debug")};
    for (int i = 0; i < 12; ++i)
        rows.append(LogDbWriter::insert(types.at(i % 4), QStringLiteral("Message number %1").arg(i),
                                        12 - i, QStringLiteral("Invoices"),
                                        QStringLiteral("job%1.pdf").arg(i)));
    QVERIFY(LogDbWriter(path).append(rows));
    TestPane pane(path);
    pane.resize(900, 360);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setRefreshingTimer();
    // Stopped at once, so that no timed refresh comes between the checks and the picture.
    pane.refreshTimer()->stop();
    auto *header = qobject_cast<LogHeaderView *>(pane.tableView()->horizontalHeader());
    header->filterBox(1)->setEditText(QStringLiteral("err warn"));
    // Twelve rows over four types give three errors and three warnings. The filter delay is left
    // at its default here, and the wait outlasts it.
    QTRY_COMPARE(pane.proxy()->rowCount(), 6);
    QTRY_COMPARE(pane.statusLabel()->text(), QStringLiteral("Ready (6 items)"));
    for (int column = 0; column < 6; ++column)
        pane.tableView()->resizeColumnToContents(column);
    // An empty result means that no picture was written, which fails the test.
    QVERIFY(!TestSupport::saveScreenshot(&pane, QStringLiteral("message-pane")).isEmpty());
}

// Supplies main() with the application object that the widgets need and runs the slots. The moc
// output is included after it because a class with Q_OBJECT in a source file has no header from
// which it could be built.
QTEST_MAIN(tst_LogView)
#include "tst_logview.moc"
