// The problem dashboard: its tree model applies answers row by row, keeps
// local retry marks until the server reports another status, and the pane
// polls under the outstanding-request rule and retries records, groups and
// categories through a stand-in connection.
#include "guilib/dashboard/dashboardconnection.h"
#include "guilib/dashboard/dashboardmodel.h"
#include "guilib/dashboard/dashboardpane.h"
#include "guilib/shell/configurationmanager.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace GuiLib;

namespace {

// The connection as the dashboard sees it: counts requests and retries.
class FakeConnection : public QObject, public DashboardConnection
{
    Q_OBJECT
public:
    // A test flips the flag behind this to let the pane's polling meet a blocked connection.
    bool isBlocked() const override { return blocked; }
    // Counts the request and answers nothing; an answer comes when the test itself emits
    // dashboardDataReceived().
    void getDashboardData() override { ++requests; }
    // Appends the whole id list as one entry, so retries.size() is the number of retry requests
    // and each entry holds the ids of one request.
    void retryDashboardItems(const QStringList &ids) override { retries.append(ids); }
    // The fake is its own notifier, so a signal emitted on it reaches the pane the way a server's
    // answer would.
    QObject *dashboardNotifier() override { return this; }

    bool blocked = false;
    int requests = 0;
    QList<QStringList> retries;

signals:
    // Qt signals are public members, so the tests emit this by calling it on the connection like a
    // plain function.
    void dashboardDataReceived(const QString &dataXml);
};

// One record of a made-up answer. The helpers below fill it by position, so a member inserted in
// the middle would shift their values into the wrong attributes.
struct Item
{
    // Becomes the XML element name: "Job", "Transfer" or "Process".
    QString tag;
    QString id;
    QString flow;
    QString flowName;
    QString message;
    QString status; // "JobStatus" of a job; empty for none
    // The initializer lists in job() and transfer() stop before this member, so their records sit
    // on element "7"; process() passes its own element.
    QString element = QStringLiteral("7");
    QString kind; // "Kind" of a process record; empty for none
};

// Builds the XML text of an answer with the records in list order. Values go in unescaped, so test
// data has to keep clear of double quotes, ampersands and angle brackets. An empty list gives a
// root element without records.
QString answer(const QList<Item> &items)
{
    QString xml = QStringLiteral("<DashboardData>");
    for (const Item &item : items) {
        // The arg() call with several strings replaces the markers in one pass, so a value that
        // contains a marker is not expanded again. Markers match by number, not by place: %6
        // stands before %5 in the text. The id is used three times; "T" also gives "Folder T" and
        // "job_T.pdf".
        xml += QStringLiteral("<%1 ID=\"%2\" Flow=\"%3\" FlowName=\"%4\" Element=\"%6\" "
                              "ElementName=\"Folder %2\" TimeStamp=\"01.02.2026 10:11:12.013\" "
                              "Module=\"Tool\" Job=\"job_%2.pdf\" Message=\"%5\"")
                   .arg(item.tag, item.id, item.flow, item.flowName, item.message, item.element);
        // An empty status leaves out both attributes, as for a transfer or a process. Job_1 with
        // status "0" gets the path "/p/Job_1", which contextMenuRules() expects back from
        // showJob().
        if (!item.status.isEmpty())
            xml += QStringLiteral(" JobStatus=\"%1\" PathInProblemJobsFolder=\"/p/%2\"")
                       .arg(item.status, item.id);
        // Left out for an ordinary process; heldBefore() sets it to "Folder".
        if (!item.kind.isEmpty())
            xml += QStringLiteral(" Kind=\"%1\"").arg(item.kind);
        xml += QStringLiteral("/>");
    }
    return xml + QStringLiteral("</DashboardData>");
}

// A job whose flow name derives from the flow id: flow "A" is named "Flow A". That name also
// appears in the expansion key "Dashboard/Jobs/Flow A/isExpanded", so changing the pattern here
// breaks init() and expansionIsStored().
Item job(const QString &id, const QString &flow, const QString &status = QStringLiteral("0"))
{
    return {QStringLiteral("Job"), id, flow, QStringLiteral("Flow ") + flow,
            QStringLiteral("Job failed"), status};
}

// The status is passed empty, so the record carries neither a job status nor a problem folder
// path.
Item transfer(const QString &id, const QString &flow)
{
    return {QStringLiteral("Transfer"), id, flow, QStringLiteral("Flow ") + flow,
            QStringLiteral("Upload failed"), QString()};
}

// Derives the id from flow and element: flow "1" and element "6" give "Process_1_6". The retry
// tests compare against ids of this form.
Item process(const QString &flow, const QString &element)
{
    return {QStringLiteral("Process"), QStringLiteral("Process_%1_%2").arg(flow, element), flow,
            QStringLiteral("Flow ") + flow, QStringLiteral("Tool failed"), QString(), element};
}

// A folder that can't be reached, with the job held before it.
Item heldBefore(const QString &flow, const QString &element)
{
    // Starting from process() keeps the tag "Process" and the id pattern, so the record differs
    // from a failing process just in message and kind.
    Item item = process(flow, element);
    item.message = QStringLiteral("Failed to move job; can't access target folder");
    item.kind = QStringLiteral("Folder");
    return item;
}

} // namespace

// QTest runs the private slots as tests. A slot whose name ends in _data supplies the rows for the
// test of the same name, which then runs once per row.
class tst_DashboardPane : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this by its name before every test function, and again before each data row.
    void init();

    void modelAppliesAnswersRowByRow_data();
    void modelAppliesAnswersRowByRow();
    void emptyAnswerKeepsCategories();
    void foreignAnswerChangesNothing();
    void repeatedIdsAreOneRecord();
    void groupKeepsItsFirstName();
    void rowTextAndLogMessage();
    void expansionIsStored();

    void pollingWaitsForAnswerOrTimeout();
    void pollingSkipsBlockedConnection();
    void retryItemMarksJobUntilServerChangesStatus();
    void retryGroupAndCategory();
    void failedProcesses();
    void unreachableFoldersHaveTheirCategory_data();
    void unreachableFoldersHaveTheirCategory();
    void populationChangeNotifiesOnce();
    void contextMenuRules();
    void groupingHidesFlowColumn();
    void sortingKeepsCategoryOrder();
    void arrowsScrollOnEmptyCategory();
    void wrapMakesRowsTaller();
    void screenshot();

private:
    // What a pane needs around it. Members are destroyed in reverse order, so the pane goes first,
    // while the connection and the clock value it uses still exist; keep it last.
    struct Setup
    {
        FakeConnection connection;
        // The pane's time in milliseconds. It moves when a test assigns it, so timeouts are
        // checked without waiting.
        qint64 now = 0;
        std::unique_ptr<DashboardPane> pane;
    };
    // Returns the setup on the heap because the pane holds pointers to its connection and clock
    // value; these addresses have to stay the same after the return.
    std::unique_ptr<Setup> makePane(bool grouping);
    // Turns an item of the model into the index the view works with.
    static QModelIndex viewIndexOf(DashboardPane *pane, DashboardItem *item, int column = 1);
};

// Settings outlive a pane, so a stored value would leak into the next test. For example,
// groupingHidesFlowColumn() leaves wrapping switched on, and wrapMakesRowsTaller() would then
// measure its unwrapped height with wrapping active. A test that stores a further key should have
// it removed here.
void tst_DashboardPane::init()
{
    for (const QString &key : {QStringLiteral("Dashboard/GroupingPerFlow"),
                               QStringLiteral("Dashboard/WrapAround"),
                               QStringLiteral("Dashboard/Jobs/isExpanded"),
                               QStringLiteral("Dashboard/Jobs/Flow A/isExpanded")})
        Omvika::ConfigurationManager::removeKey(key);
}

std::unique_ptr<tst_DashboardPane::Setup> tst_DashboardPane::makePane(bool grouping)
{
    // Has to be written before the pane is built, since a new pane takes its grouping from this
    // setting.
    Omvika::ConfigurationManager::setValue(QStringLiteral("Dashboard/GroupingPerFlow"), grouping);
    auto setup = std::make_unique<Setup>();
    // The pane doesn't own the connection; the Setup keeps it alive.
    setup->pane = std::make_unique<DashboardPane>(&setup->connection);
    Setup *raw = setup.get();
    // Captures the plain pointer, because the local unique_ptr is gone after the return while the
    // object it points to stays where it is.
    setup->pane->setClock([raw] { return raw->now; });
    // A fixed size leaves empty space below a few rows, which contextMenuRules() clicks on.
    setup->pane->resize(900, 400);
    return setup;
}

// The view shows the sorted proxy, so selection, current index and visualRect() need proxy
// indexes, while items belong to the source model. Ask for the index anew after an answer or a
// regrouping; a plain QModelIndex is not meant to be kept across such changes.
QModelIndex tst_DashboardPane::viewIndexOf(DashboardPane *pane, DashboardItem *item, int column)
{
    return pane->proxy()->mapFromSource(pane->model()->createIndexFor(item, column));
}

void tst_DashboardPane::modelAppliesAnswersRowByRow_data()
{
    // Name and type have to match the QFETCH in the test.
    QTest::addColumn<bool>("grouping");
    QTest::newRow("grouped") << true;
    QTest::newRow("ungrouped") << false;
}

// Uses a bare model without a pane: two answers in a row have to arrive as single row insertions
// and removals, with and without flow groups.
void tst_DashboardPane::modelAppliesAnswersRowByRow()
{
    QFETCH(bool, grouping);
    DashboardModel model;
    // Checks the model's consistency on every change signal and reports a violation as a test
    // failure, so it has to exist before the first answer.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setGrouping(grouping);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Set up after setGrouping(), because switching the grouping may reset the model and that
    // reset is not the subject here.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // The category rows exist before the first answer.
    QCOMPARE(model.rowCount(), kCategoryCount);
    QCOMPARE(model.columnCount(), 7);
    model.refresh(answer({job(QStringLiteral("Job_1"), QStringLiteral("A")),
                          job(QStringLiteral("Job_2"), QStringLiteral("A")),
                          transfer(QStringLiteral("Transfer_x"), QStringLiteral("B"))}));
    QVERIFY(model.answerReceived());
    DashboardItem *jobs = model.category(ProblemJobs);
    const QModelIndex jobsIndex = model.index(0, 0);
    // The number counts records, not child rows: grouped, this category has a single child row and
    // still shows 2.
    QCOMPARE(jobs->itemInfo(), QStringLiteral("Jobs - 2"));
    // Grouped: two flow groups and three records; ungrouped: three records.
    QCOMPARE(inserted.count(), grouping ? 5 : 3);
    // A reset would make a view lose its selection and expanded rows, so an answer must not cause
    // one.
    QCOMPARE(reset.count(), 0);
    if (grouping) {
        // Both jobs belong to flow A, so they share one group row.
        QCOMPARE(model.rowCount(jobsIndex), 1);
        QCOMPARE(model.rowCount(model.index(0, 0, jobsIndex)), 2);
        QCOMPARE(model.data(model.index(0, 0, jobsIndex), Qt::ToolTipRole).toString(),
                 QStringLiteral("Flow A"));
    } else {
        QCOMPARE(model.rowCount(jobsIndex), 2);
    }
    // A category that holds records shows its text in red.
    QCOMPARE(model.data(jobsIndex.siblingAtColumn(3), Qt::ForegroundRole).value<QColor>(),
             QColor(255, 0, 0));
    // An unset value leaves the colour to the view.
    QCOMPARE(model.data(model.index(2, 0), Qt::ForegroundRole), QVariant());

    // The next answer drops Job_1, keeps Job_2 and adds Job_3 at the end.
    inserted.clear();
    model.refresh(answer({job(QStringLiteral("Job_2"), QStringLiteral("A")),
                          job(QStringLiteral("Job_3"), QStringLiteral("A")),
                          transfer(QStringLiteral("Transfer_x"), QStringLiteral("B"))}));
    QCOMPARE(inserted.count(), 1);
    // This spy was not cleared, so the 1 covers both answers: the first removed nothing, the
    // second just Job_1.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(reset.count(), 0);
    const QList<DashboardItem *> records = jobs->records();
    QCOMPARE(records.size(), 2);
    // The kept record stays ahead of the new one, in the order of the answer.
    QCOMPARE(records.at(0)->getItemProperty(QStringLiteral("ID")), QStringLiteral("Job_2"));
    QCOMPARE(records.at(1)->getItemProperty(QStringLiteral("ID")), QStringLiteral("Job_3"));
    const QModelIndex last = model.createIndexFor(records.at(1), 5);
    // Column 5 is the job's file name; answer() puts the id Job_3 into "job_%2.pdf".
    QCOMPARE(model.data(last, Qt::DisplayRole).toString(), QStringLiteral("job_Job_3.pdf"));
    // The sort role gives a real date and time rather than the text, so rows sort by time. The
    // text is day first: "01.02.2026 10:11:12.013" is 1 February with 13 milliseconds.
    QCOMPARE(model.data(last.siblingAtColumn(1), DashboardModel::kSortRole).toDateTime(),
             QDateTime(QDate(2026, 2, 1), QTime(10, 11, 12, 13)));
    // By Qt's convention a parent index is in column 0, though the child asked is in column 5.
    // Grouped, the parent is the flow group, otherwise the category.
    QCOMPARE(model.parent(last), grouping ? model.createIndexFor(records.at(1)->parent(true), 0)
                                          : jobsIndex);
}

// A root element without records is a valid answer saying that nothing is wrong any more: the
// records go, the categories stay.
void tst_DashboardPane::emptyAnswerKeepsCategories()
{
    DashboardModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.refresh(answer({job(QStringLiteral("Job_1"), QStringLiteral("A")),
                          process(QStringLiteral("A"), QStringLiteral("3"))}));
    model.refresh(QStringLiteral("<DashboardData/>"));
    QCOMPARE(model.rowCount(), kCategoryCount);
    // The row number is cast to the enum, so the enum's order has to be the order of the category
    // rows.
    for (int row = 0; row < kCategoryCount; ++row) {
        QCOMPARE(model.rowCount(model.index(row, 0)), 0);
        QVERIFY(model.category(RootSubType(row))->itemInfo().endsWith(QStringLiteral(" - 0")));
    }
    QCOMPARE(model.category(ProblemJobs)->itemInfo(), QStringLiteral("Jobs - 0"));
}

// Text that is no XML, or has another root element, must not be taken for an empty answer, which
// would clear the dashboard.
void tst_DashboardPane::foreignAnswerChangesNothing()
{
    DashboardModel model;
    model.refresh(answer({job(QStringLiteral("Job_1"), QStringLiteral("A"))}));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    for (const QString &text : {QStringLiteral("not xml <"), QStringLiteral("<Other/>")}) {
        // Cleared before each text, otherwise the flag left by the previous refresh would satisfy
        // the check below.
        model.setAnswerReceived(false);
        model.refresh(text);
        // Even an unusable answer ends the outstanding request, so polling needn't run into its
        // timeout.
        QVERIFY(model.answerReceived());
    }
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.category(ProblemJobs)->recordCount(), 1);
}

// Ids are unique within a category, and the first record of an answer wins over a later one with
// the same id.
void tst_DashboardPane::repeatedIdsAreOneRecord()
{
    DashboardModel model;
    Item first = transfer(QStringLiteral("T"), QStringLiteral("A"));
    Item second = first;
    second.message = QStringLiteral("Other text");
    // The first two share tag and id and differ in message; the job repeats the id under another
    // tag.
    model.refresh(answer({first, second, job(QStringLiteral("T"), QStringLiteral("A"))}));
    QCOMPARE(model.category(FileTransfers)->recordCount(), 1);
    QCOMPARE(model.category(FileTransfers)->getChildById(QStringLiteral("T"))
                 ->getItemProperty(QStringLiteral("Message")),
             QStringLiteral("Upload failed"));
    // The same id in another category is a record of its own.
    QCOMPARE(model.category(ProblemJobs)->recordCount(), 1);
}

// A flow renamed on the server keeps its group row and the row's first name; the name is part of
// the key under which the group's expansion is stored.
void tst_DashboardPane::groupKeepsItsFirstName()
{
    DashboardModel model;
    model.refresh(answer({job(QStringLiteral("Job_1"), QStringLiteral("A"))}));
    // Same id and same flow as before, so the second answer updates the existing record instead of
    // adding one.
    Item renamed = job(QStringLiteral("Job_1"), QStringLiteral("A"));
    renamed.flowName = QStringLiteral("Renamed");
    model.refresh(answer({renamed}));
    DashboardItem *group = model.category(ProblemJobs)->child(0, true);
    QCOMPARE(group->name(), QStringLiteral("Flow A"));
    // The record shows the newer answer's values.
    QCOMPARE(group->child(0, true)->getItemProperty(QStringLiteral("FlowName")),
             QStringLiteral("Renamed"));
}

// Covers a record with missing attributes, an unreadable time stamp and its message in a child
// element, then the header and the tool tip's line breaks.
void tst_DashboardPane::rowTextAndLogMessage()
{
    DashboardModel model;
    model.refresh(QStringLiteral(
        "<DashboardData><Process ID=\"Process_1_2\" Flow=\"1\" Element=\"2\" Module=\"Tool\" "
        "TimeStamp=\"bad\"><LogMessage type=\"error\" module=\"Tool\" operation=\"Ouch\"/>"
        "</Process></DashboardData>"));
    DashboardItem *record = model.category(ExternalProcesses)->records().value(0);
    QVERIFY(record);
    // The tag and six raw values, with missing ones kept as empty fields: "bad" is passed on
    // unparsed, and the message field is empty because there is no Message attribute.
    QCOMPARE(record->rowText(), QStringLiteral("Process,bad,Tool,,,,"));
    const QModelIndex index = model.createIndexFor(record, 6);
    // For display the message column falls back on the LogMessage element, unlike the raw text
    // above.
    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), QStringLiteral("Ouch"));
    // A time stamp that can't be parsed is shown as empty, not as "bad".
    QCOMPARE(model.data(index.siblingAtColumn(1), Qt::DisplayRole).toString(), QString());
    QCOMPARE(model.data(index, Qt::ToolTipRole), model.data(index, Qt::DisplayRole));
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("TimeStamp"));
    QCOMPARE(model.headerData(1, Qt::Vertical, Qt::DisplayRole), QVariant());
    // 105 letters without a space, then a space and a letter: the long word is not cut, and the
    // break goes in before the space, which is kept.
    const QString longText = QString(105, QLatin1Char('a')) + QStringLiteral(" b");
    QCOMPARE(DashboardModel::formatToolTip(longText),
             QString(105, QLatin1Char('a')) + QStringLiteral("\n b"));
    // A short text comes back unchanged.
    QCOMPARE(DashboardModel::formatToolTip(QStringLiteral("short")), QStringLiteral("short"));
}

// Whether a group is open is stored under category and flow name, so it survives the rows being
// built anew.
void tst_DashboardPane::expansionIsStored()
{
    auto setup = makePane(true);
    DashboardPane *pane = setup->pane.get();
    setup->connection.dashboardDataReceived(answer({job(QStringLiteral("Job_1"), QStringLiteral("A"))}));
    DashboardItem *group = pane->model()->category(ProblemJobs)->child(0, true);
    // With no stored value, which init() ensures, a new group opens expanded.
    QVERIFY(pane->isExpanded(viewIndexOf(pane, group, 0)));
    pane->collapse(viewIndexOf(pane, group, 0));
    // The value is written on collapsing already, without a call of finalise().
    QCOMPARE(Omvika::ConfigurationManager::getValue(QStringLiteral("Dashboard/Jobs/Flow A/isExpanded"))
                 .toBool(),
             false);
    // Off and on again: the group comes back collapsed.
    pane->action(DashboardPane::GroupingOn)->trigger();
    pane->action(DashboardPane::GroupingOn)->trigger();
    // Fetched again, because regrouping resets the model and the earlier pointer may no longer
    // name a row.
    group = pane->model()->category(ProblemJobs)->child(0, true);
    QVERIFY(!pane->isExpanded(viewIndexOf(pane, group, 0)));
    // The group's stored state leaves its category open.
    QVERIFY(pane->isExpanded(viewIndexOf(pane, pane->model()->category(ProblemJobs), 0)));
}

// Covers the rule that a new request waits for the answer to the last one or for its timeout,
// kOutstandingMs.
void tst_DashboardPane::pollingWaitsForAnswerOrTimeout()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    FakeConnection &connection = setup->connection;
    pane->refresh(); // the first tick asks at once
    QCOMPARE(connection.requests, 1);
    // The request went out at 0. At 2500 it is still outstanding, and at exactly 4000 too, since
    // the age has to exceed the limit.
    for (qint64 at : {2500, 4000}) {
        setup->now = at;
        pane->refresh();
        QCOMPARE(connection.requests, 1);
    }
    // One millisecond past the limit the request counts as lost and a new one is sent, which
    // restarts the stopwatch at 4001.
    setup->now = 4001;
    pane->refresh();
    QCOMPARE(connection.requests, 2);
    // An answer lets the next tick ask again at once.
    setup->now = 4100;
    // Arrives 99 ms after the second request, well inside the timeout, so the third request can
    // only be due to the answer.
    connection.dashboardDataReceived(QStringLiteral("<DashboardData/>"));
    pane->refresh();
    QCOMPARE(connection.requests, 3);
}

// An attempt on a blocked connection sends nothing but still restarts the stopwatch, so the next
// attempt waits for the full timeout.
void tst_DashboardPane::pollingSkipsBlockedConnection()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    FakeConnection &connection = setup->connection;
    connection.blocked = true;
    pane->refresh();
    // More than 4000 ms after the first attempt, so this tick tries again and restarts the
    // stopwatch at 10000.
    setup->now = 10000;
    pane->refresh();
    QCOMPARE(connection.requests, 0);
    connection.blocked = false;
    setup->now = 14000; // 4000 ms after the blocked attempt
    pane->refresh();
    QCOMPARE(connection.requests, 0);
    // 14001 - 10000 = 4001, just over the limit.
    setup->now = 14001;
    pane->refresh();
    QCOMPARE(connection.requests, 1);
}

// Follows one job through its states: reported as 0, marked locally as 1 by the retry, then
// reported as 2. The local mark yields when the server's status differs from the one it sent
// before.
void tst_DashboardPane::retryItemMarksJobUntilServerChangesStatus()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    FakeConnection &connection = setup->connection;
    connection.dashboardDataReceived(answer({job(QStringLiteral("Job_1"), QStringLiteral("A"))}));
    DashboardItem *record = pane->model()->category(ProblemJobs)->records().value(0);
    QVERIFY(record);
    // An unmarked job has no colour of its own.
    QVERIFY(!pane->model()->data(pane->model()->createIndexFor(record, 2), Qt::ForegroundRole).isValid());

    pane->setCurrentIndex(viewIndexOf(pane, record));
    QVERIFY(pane->canRetrySelection());
    pane->action(DashboardPane::RetryItem)->trigger();
    QCOMPARE(connection.retries, QList<QStringList>{{QStringLiteral("Job_1")}});
    // The colour changes at once, before any answer from the server.
    QCOMPARE(pane->model()->data(pane->model()->createIndexFor(record, 2), Qt::ForegroundRole)
                 .value<QColor>(),
             QColor(220, 150, 0));
    // A marked job can't be retried again, so a second trigger must not send a request.
    QVERIFY(!pane->canRetrySelection());
    pane->action(DashboardPane::RetryItem)->trigger();
    QCOMPARE(connection.retries.size(), 1);

    // The server still reports the status it sent before: the mark stays.
    connection.dashboardDataReceived(answer({job(QStringLiteral("Job_1"), QStringLiteral("A"))}));
    // Status 0 was the server's last word before the retry too, so it says nothing about the
    // retry's outcome and the job stays blocked for another one.
    pane->action(DashboardPane::RetryItem)->trigger();
    QCOMPARE(connection.retries.size(), 1);

    // The retry failed on the server: the job shows red and can be retried.
    connection.dashboardDataReceived(
        answer({job(QStringLiteral("Job_1"), QStringLiteral("A"), QStringLiteral("2"))}));
    // The pointer from the first answer is still good: answers update the record in place as long
    // as its id is reported.
    QCOMPARE(record->status(), 2);
    QCOMPARE(pane->model()->data(pane->model()->createIndexFor(record, 2), Qt::ForegroundRole)
                 .value<QColor>(),
             QColor(255, 0, 0));
    pane->setCurrentIndex(viewIndexOf(pane, record));
    pane->action(DashboardPane::RetryItem)->trigger();
    QCOMPARE(connection.retries.size(), 2);
    // The server last reported 2, so this 1 is the local mark set by the second retry.
    QCOMPARE(record->status(), 1);
}

// Runs one fixed set of records through the wider retries, counting requests: each trigger sends
// at most one, and none when no id is left to send.
void tst_DashboardPane::retryGroupAndCategory()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    FakeConnection &connection = setup->connection;
    connection.dashboardDataReceived(
        answer({job(QStringLiteral("Job_1"), QStringLiteral("A")),
                job(QStringLiteral("Job_2"), QStringLiteral("B")),
                job(QStringLiteral("Job_3"), QStringLiteral("A")),
                transfer(QStringLiteral("Transfer_1"), QStringLiteral("A")),
                transfer(QStringLiteral("Transfer_2"), QStringLiteral("B"))}));
    DashboardModel *model = pane->model();

    // Retry group on a record while grouping is off: the record's flow.
    pane->setCurrentIndex(viewIndexOf(pane, model->category(ProblemJobs)->getChildById(QStringLiteral("Job_3"))));
    pane->action(DashboardPane::RetryGroup)->trigger();
    QCOMPARE(connection.retries.size(), 1);
    // The ids come in the order of the records, though Job_3 is the current one. Job_2 belongs to
    // flow B and is left out.
    QCOMPARE(connection.retries.at(0),
             (QStringList{QStringLiteral("Job_1"), QStringLiteral("Job_3")}));
    // Retry category: only the job not yet marked.
    pane->action(DashboardPane::RetryCategory)->trigger();
    QCOMPARE(connection.retries.size(), 2);
    // Job_1 and Job_3 already carry the mark from the group's retry.
    QCOMPARE(connection.retries.at(1), QStringList{QStringLiteral("Job_2")});
    pane->action(DashboardPane::RetryCategory)->trigger();
    // Now all three jobs are marked, so nothing is sent.
    QCOMPARE(connection.retries.size(), 2);
    // Retry group on a category row does nothing.
    pane->setCurrentIndex(viewIndexOf(pane, model->category(FileTransfers), 0));
    pane->action(DashboardPane::RetryGroup)->trigger();
    QCOMPARE(connection.retries.size(), 2);
    // Transfers have no mark: every retry of the category sends all ids.
    for (int i = 0; i < 2; ++i)
        pane->action(DashboardPane::RetryCategory)->trigger();
    // Two requests before the loop and two from it.
    QCOMPARE(connection.retries.size(), 4);
    for (int i = 2; i < 4; ++i)
        QCOMPARE(connection.retries.at(i),
                 (QStringList{QStringLiteral("Transfer_1"), QStringLiteral("Transfer_2")}));
    // The shell's retry goes through the selection.
    pane->selectionModel()->select(viewIndexOf(pane, model->category(FileTransfers), 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // With a category row selected, its records are what can be retried.
    QVERIFY(pane->canRetrySelection());
    pane->retryCurrentSelection();
    QCOMPARE(connection.retries.size(), 5);
}

// Covers what the canvas asks for: which elements fail, the message of one and its retry. Elements
// are identified by flow and element together, as element ids repeat between flows.
void tst_DashboardPane::failedProcesses()
{
    auto setup = makePane(true);
    DashboardPane *pane = setup->pane.get();
    FakeConnection &connection = setup->connection;
    connection.dashboardDataReceived(answer({process(QStringLiteral("1"), QStringLiteral("5")),
                                             process(QStringLiteral("1"), QStringLiteral("6")),
                                             process(QStringLiteral("2"), QStringLiteral("5"))}));
    // Maps the flow id to element ids; a multimap, since one flow can have several failing
    // elements.
    const QMultiMap<QString, QString> failed = pane->getFailedProcesses();
    QCOMPARE(failed.size(), 3);
    QCOMPARE(failed.values(QStringLiteral("1")).size(), 2);
    QVERIFY(failed.contains(QStringLiteral("1"), QStringLiteral("6")));
    QCOMPARE(pane->getFailedProcessesMessage(QStringLiteral("1"), QStringLiteral("5")),
             QStringLiteral("Tool failed"));
    // An unknown element gives an empty message.
    QCOMPARE(pane->getFailedProcessesMessage(QStringLiteral("9"), QStringLiteral("5")), QString());
    pane->retryFailedProcesses(QStringLiteral("9"), QStringLiteral("5"));
    // No record matches, so no empty request goes out.
    QCOMPARE(connection.retries.size(), 0);
    pane->retryFailedProcesses(QStringLiteral("2"), QStringLiteral("5"));
    // Element "5" fails in flow "1" as well; just the record of the flow asked for is sent.
    QCOMPARE(connection.retries, QList<QStringList>{{QStringLiteral("Process_2_5")}});
}

void tst_DashboardPane::unreachableFoldersHaveTheirCategory_data()
{
    // Run both ways because grouping puts a flow group between the category and the folder's
    // record.
    QTest::addColumn<bool>("grouping");
    QTest::newRow("grouped") << true;
    QTest::newRow("ungrouped") << false;
}

// The server sends a folder that can't be reached as a "Process" marked
// "Kind" "Folder": it is filed in its own category, not among the external
// processes; the shell's Retry is offered for it and sends its id; the
// canvas finds it as it finds a failing process.
void tst_DashboardPane::unreachableFoldersHaveTheirCategory()
{
    QFETCH(bool, grouping);
    auto setup = makePane(grouping);
    DashboardPane *pane = setup->pane.get();
    DashboardModel *model = pane->model();
    // Watches the proxy here, so the sorted view's mapping is checked along with the model behind
    // it.
    QAbstractItemModelTester tester(pane->proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    FakeConnection &connection = setup->connection;
    // Both records have the tag "Process"; the kind alone decides the category.
    connection.dashboardDataReceived(answer({process(QStringLiteral("1"), QStringLiteral("5")),
                                             heldBefore(QStringLiteral("1"), QStringLiteral("6"))}));
    QCOMPARE(model->category(ExternalProcesses)->recordCount(), 1);
    QCOMPARE(model->category(UnreachableFolders)->recordCount(), 1);
    DashboardItem *folder = model->category(UnreachableFolders)->records().first();
    QCOMPARE(folder->getItemProperty(QStringLiteral("ID")), QStringLiteral("Process_1_6"));
    QCOMPARE(folder->rootSubType(), UnreachableFolders);
    QCOMPARE(model->category(UnreachableFolders)->itemInfo(), QStringLiteral("Unreachable folders - 1"));
    QCOMPARE(model->category(ExternalProcesses)->records().first()->getItemProperty(QStringLiteral("ID")),
             QStringLiteral("Process_1_5"));
    // The category's row comes last, in its fixed place.
    QCOMPARE(pane->itemAt(pane->proxy()->index(kCategoryCount - 1, 0)), model->category(UnreachableFolders));

    // Selects the folder's row and nothing else, since retryCurrentSelection() works from the
    // selection.
    pane->selectionModel()->select(viewIndexOf(pane, folder, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(pane->canRetrySelection());
    pane->retryCurrentSelection();
    QCOMPARE(connection.retries, QList<QStringList>{{QStringLiteral("Process_1_6")}});
    // Retried again at once, as often as asked: a folder has no retry mark.
    pane->retryCurrentSelection();
    QCOMPARE(connection.retries.size(), 2);

    const QMultiMap<QString, QString> failed = pane->getFailedProcesses();
    // The process on element 5 and the folder on element 6 are reported together.
    QCOMPARE(failed.size(), 2);
    QVERIFY(failed.contains(QStringLiteral("1"), QStringLiteral("6")));
    QCOMPARE(pane->getFailedProcessesMessage(QStringLiteral("1"), QStringLiteral("6")),
             QStringLiteral("Failed to move job; can't access target folder"));
    pane->retryFailedProcesses(QStringLiteral("1"), QStringLiteral("6"));
    QCOMPARE(connection.retries.size(), 3);
    // The canvas's retry reaches the folder's record by flow and element, just as it does for a
    // process.
    QCOMPARE(connection.retries.last(), QStringList{QStringLiteral("Process_1_6")});

    // The folder is back: the next answer drops it.
    connection.dashboardDataReceived(answer({process(QStringLiteral("1"), QStringLiteral("5"))}));
    QCOMPARE(model->category(UnreachableFolders)->recordCount(), 0);
    QCOMPARE(model->category(ExternalProcesses)->recordCount(), 1);
}

// The signal is sent once per answer that changes the number of records, not once per row.
void tst_DashboardPane::populationChangeNotifiesOnce()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    // The name is overloaded: the empty qOverload picks the signal without arguments over the
    // method that takes a category.
    QSignalSpy population(pane, qOverload<>(&DashboardPane::changedItemPopulation));
    // Selected while still empty, so the answers below change the population of the selected
    // category.
    pane->selectionModel()->select(viewIndexOf(pane, pane->model()->category(ProblemJobs), 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QString two = answer({job(QStringLiteral("Job_1"), QStringLiteral("A")),
                                job(QStringLiteral("Job_2"), QStringLiteral("A"))});
    setup->connection.dashboardDataReceived(two);
    // Two rows were inserted, yet one signal was sent.
    QCOMPARE(population.count(), 1);
    setup->connection.dashboardDataReceived(two);
    // The same ids again change nothing, so there is no further signal.
    QCOMPARE(population.count(), 1);
    setup->connection.dashboardDataReceived(QStringLiteral("<DashboardData/>"));
    // Both jobs go in one answer, which adds one signal.
    QCOMPARE(population.count(), 2);
}

// Checks which actions the menu offers on empty space, a flow group and a record, then what the
// copy and show actions deliver.
void tst_DashboardPane::contextMenuRules()
{
    auto setup = makePane(true);
    DashboardPane *pane = setup->pane.get();
    setup->connection.dashboardDataReceived(answer({job(QStringLiteral("Job_1"), QStringLiteral("A"))}));
    pane->show();
    // Row positions are needed below, so the view has to be on screen and laid out first.
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    // A row inside a collapsed parent has no visible rectangle to aim at.
    pane->expandAll();

    // The flags are indexed by the pane's Action values, 0 for ShowFlowElement to 6 for
    // CopyThisField, so reordering that enum means reordering these lists.
    struct Case
    {
        QPoint at;
        QList<bool> enabled; // show flow element .. copy this field
    };
    DashboardItem *group = pane->model()->category(ProblemJobs)->child(0, true);
    DashboardItem *record = group->child(0, true);
    // From no row to group to record the offer grows: a group allows the group and category
    // retries and both copies, while showing and the single retry need a record.
    const QList<Case> cases = {
        {QPoint(5, pane->viewport()->height() - 3), {false, false, false, false, false, false, false}},
        {pane->visualRect(viewIndexOf(pane, group, 0)).center(), {false, false, false, true, true, true, true}},
        {pane->visualRect(viewIndexOf(pane, record, 2)).center(), {true, true, true, true, true, true, true}},
    };
    for (const Case &c : cases) {
        // Sent straight to the viewport in its own coordinates, with the global position worked
        // out to match.
        QContextMenuEvent event(QContextMenuEvent::Mouse, c.at, pane->viewport()->mapToGlobal(c.at));
        QApplication::sendEvent(pane->viewport(), &event);
        for (int a = DashboardPane::ShowFlowElement; a <= DashboardPane::CopyThisField; ++a)
            QCOMPARE(pane->action(DashboardPane::Action(a))->isEnabled(), c.enabled.at(a));
        // Grouping and wrapping concern the whole view, so they are offered even on empty space.
        QVERIFY(pane->action(DashboardPane::GroupingOn)->isEnabled());
        QVERIFY(pane->action(DashboardPane::WrapText)->isEnabled());
        // The menu stays open after the event returns; closing it lets the next case start afresh.
        pane->contextMenu()->hide();
    }
    // Copy text of the record: the tag and six raw values.
    pane->setCurrentIndex(viewIndexOf(pane, record, 4));
    pane->action(DashboardPane::CopyText)->trigger();
    // The text covers the whole row, although column 4 is the current one.
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("Job,01.02.2026 10:11:12.013,Tool,Flow A,Folder Job_1,job_Job_1.pdf,Job failed"));
    pane->action(DashboardPane::CopyThisField)->trigger();
    // Column 4 alone, the element's name.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Folder Job_1"));
    QSignalSpy shown(pane, &DashboardPane::showJob);
    pane->action(DashboardPane::ShowJob)->trigger();
    QCOMPARE(shown.count(), 1);
    // The third argument is the path that answer() derived from the id.
    QCOMPARE(shown.at(0).at(2).toString(), QStringLiteral("/p/Job_1"));

    // A left click on empty space clears the selection.
    pane->selectionModel()->select(viewIndexOf(pane, record, 1),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(pane->canRetrySelection());
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, QPoint(5, pane->viewport()->height() - 3));
    QVERIFY(!pane->canRetrySelection());
}

// With flow groups the name is in the group row, so column 3 would repeat it. The second half
// checks that grouping and wrapping carry over to a new pane.
void tst_DashboardPane::groupingHidesFlowColumn()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    QVERIFY(!pane->isColumnHidden(3));
    QSignalSpy reset(pane->model(), &QAbstractItemModel::modelReset);
    pane->action(DashboardPane::GroupingOn)->trigger();
    // Unlike an answer, a change of grouping rebuilds the whole tree in one reset.
    QCOMPARE(reset.count(), 1);
    QVERIFY(pane->isColumnHidden(3));
    QVERIFY(pane->model()->grouping());
    // setChecked() doesn't emit triggered(), so wrapping has to follow the checked state and not
    // the click.
    pane->action(DashboardPane::WrapText)->setChecked(true);
    // makePane() stored grouping as false, so the true expected below must have been written by
    // the pane.
    pane->finalise();
    QCOMPARE(Omvika::ConfigurationManager::getValue(QStringLiteral("Dashboard/GroupingPerFlow")).toBool(), true);
    QCOMPARE(Omvika::ConfigurationManager::getValue(QStringLiteral("Dashboard/WrapAround")).toBool(), true);
    // Can do without a connection, since it is built just to read the settings and never polls.
    DashboardPane again(nullptr);
    QVERIFY(again.action(DashboardPane::GroupingOn)->isChecked());
    QVERIFY(again.isWrapAround());
}

// Sorting may move records but not the category rows, in either direction.
void tst_DashboardPane::sortingKeepsCategoryOrder()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    setup->connection.dashboardDataReceived(
        answer({job(QStringLiteral("Job_1"), QStringLiteral("A")),
                transfer(QStringLiteral("T"), QStringLiteral("A")),
                process(QStringLiteral("A"), QStringLiteral("2")),
                heldBefore(QStringLiteral("A"), QStringLiteral("3"))}));
    for (int column = 1; column < 7; ++column) {
        // For a descending order Qt swaps the sense of the comparison, so lessThan() has to allow
        // for the order to keep the categories in place.
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            pane->sortByColumn(column, order);
            for (int row = 0; row < kCategoryCount; ++row)
                QCOMPARE(pane->itemAt(pane->proxy()->index(row, 0))->rootSubType(),
                         RootSubType(row));
        }
    }
}

// On a category with nothing to open or close, the left and right keys scroll sideways and leave
// the current row alone.
void tst_DashboardPane::arrowsScrollOnEmptyCategory()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    setup->connection.dashboardDataReceived(answer({job(QStringLiteral("Job_1"), QStringLiteral("A"))}));
    // Six columns of 200 pixels in a 300 pixel wide pane guarantee a horizontal range to scroll;
    // the check of maximum() below confirms it.
    pane->resize(300, 300);
    for (int column = 1; column < 7; ++column)
        pane->setColumnWidth(column, 200);
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    QScrollBar *bar = pane->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The answer holds just a job, so this category has no children.
    const QModelIndex empty = viewIndexOf(pane, pane->model()->category(FileTransfers), 0);
    pane->setCurrentIndex(empty);
    QTest::keyClick(pane, Qt::Key_Right);
    QCOMPARE(pane->currentIndex(), empty);
    // One key press moves by one single step of the scroll bar.
    QCOMPARE(bar->value(), bar->singleStep());
    QTest::keyClick(pane, Qt::Key_Left);
    QCOMPARE(bar->value(), 0);
    QTest::keyClick(pane, Qt::Key_Left);
    // At the left edge a further press changes neither the position nor the current row.
    QCOMPARE(bar->value(), 0);
    QCOMPARE(pane->currentIndex(), empty);
}

// Asks the delegate for its size hints directly, so the pane needn't be shown.
void tst_DashboardPane::wrapMakesRowsTaller()
{
    auto setup = makePane(false);
    DashboardPane *pane = setup->pane.get();
    Item wordy = transfer(QStringLiteral("T"), QStringLiteral("A"));
    wordy.message = QStringLiteral("a long message that needs several lines in a narrow column");
    setup->connection.dashboardDataReceived(answer({wordy}));
    // Narrow enough that the message can't fit on one line.
    pane->setColumnWidth(6, 80);
    const QModelIndex message = viewIndexOf(pane, pane->model()->category(FileTransfers)->records().value(0), 6);
    QStyleOptionViewItem option;
    option.initFrom(pane);
    // Both heights are taken before wrapping is switched on, to compare with later.
    const int plain = pane->itemDelegate()->sizeHint(option, message).height();
    const int firstColumn =
        pane->itemDelegate()->sizeHint(option, message.siblingAtColumn(0)).height();
    pane->action(DashboardPane::WrapText)->setChecked(true);
    const int wrapped = pane->itemDelegate()->sizeHint(option, message).height();
    // Asks for clearly more than one extra line without fixing the font: a plain height of 20
    // requires more than 2 * (20 - 4) = 32.
    QVERIFY2(wrapped > 2 * (plain - 4), qPrintable(QStringLiteral("%1 %2").arg(plain).arg(wrapped)));
    // Column 0 never wraps.
    QCOMPARE(pane->itemDelegate()->sizeHint(option, message.siblingAtColumn(0)).height(),
             firstColumn);
    pane->action(DashboardPane::WrapText)->setChecked(false);
    // Switching off restores the exact height, so no wrapped size is kept.
    QCOMPARE(pane->itemDelegate()->sizeHint(option, message).height(), plain);
}

// Produces a picture with the different row states in one view: a plain job, a failed one and one
// marked as retried.
void tst_DashboardPane::screenshot()
{
    auto setup = makePane(true);
    DashboardPane *pane = setup->pane.get();
    // Status 2 shows in red, as in the test of a failed retry.
    Item failed = job(QStringLiteral("Job_2"), QStringLiteral("A"), QStringLiteral("2"));
    setup->connection.dashboardDataReceived(
        answer({job(QStringLiteral("Job_1"), QStringLiteral("A")), failed,
                job(QStringLiteral("Job_3"), QStringLiteral("B")),
                transfer(QStringLiteral("Transfer_1"), QStringLiteral("A")),
                process(QStringLiteral("B"), QStringLiteral("4"))}));
    // Finds the record by id from the category, although it sits below a flow group here.
    pane->setCurrentIndex(viewIndexOf(pane, pane->model()->category(ProblemJobs)->getChildById(QStringLiteral("Job_1"))));
    pane->action(DashboardPane::RetryItem)->trigger();
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    pane->expandAll();
    // Stops before column 6, the message, which keeps its width.
    for (int column = 1; column < 6; ++column)
        pane->resizeColumnToContents(column);
    // An empty result counts as a picture that was not saved.
    QVERIFY(!TestSupport::saveScreenshot(pane, QStringLiteral("dashboard")).isEmpty());
}

// Supplies main() with the application object that the widgets need. The moc include after it is
// required because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(tst_DashboardPane)
#include "tst_dashboardpane.moc"
