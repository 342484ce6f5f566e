// The dashboard of a designer against the server program of this build
// shows the jobs that wait in a folder the server kept when the element
// that owned it was deleted from the flow: counted among the problem jobs,
// named with the folder, not offered for a retry, and gone from the
// dashboard once the shop took the job out of the folder.
#include "designer/connection/sarocconnection.h"
#include "serverprogram.h"
#include "guilib/dashboard/dashboardmodel.h"
#include "guilib/dashboard/dashboardpane.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// The macro must expand to a quoted string literal, because QStringLiteral takes it at compile
// time.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
// Laid out like argv: the program name first and nullptr as the closing entry.
const char *const kArguments[] = {"tst_dashboardkeptjobs", nullptr};

// Only the value is escaped; the name goes unchanged into both tags and must be a valid element
// name. With "Name" and "A & B" the result is <Name>A &amp; B</Name>. Both arguments go into one
// arg() call, so a "%1" inside the value is not replaced again.
QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// The id is filled in before the fields are appended, so a percent sign in a path is never taken
// for a placeholder.
QString folder(int id, const QString &name, const QString &path)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", "Folder")
        + field("Name", name) + field("Path", path) + field("Xpos", "0") + field("Ypos", "0")
        + "</Fields></Object>";
}

// `from` and `to` are the ids of folder objects in the same flow: move(4, 1, 2) is object 4,
// leading from folder 1 to folder 2.
QString move(int id, int from, int to)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id) + field("Type", "Move")
        + field("Sourceobject", QString::number(from)) + field("Destobject", QString::number(to))
        + field("Hold", "No") + "</Fields></Object>";
}

} // namespace

class tst_DashboardKeptJobs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void jobInKeptFolderIsShown();

private:
    // Submits the flow; its stored text on success, else empty.
    QString submit(SarocConnection &c, const QString &xml);
    // One answer of the server applied to the pane.
    bool refreshed(GuiLib::DashboardPane &pane);

    // Declared before the server, so it is destroyed after it: the directory with the server's
    // data outlives the object that runs on it.
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_DashboardKeptJobs::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir().mkpath(m_root.filePath("In")) && QDir().mkpath(m_root.filePath("Out")));
    // start() reports failure as a text, and an empty text means the server runs.
    const QString error = m_server.start(kProgram, m_root.filePath("data"), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_DashboardKeptJobs::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QString tst_DashboardKeptJobs::submit(SarocConnection &c, const QString &xml)
{
    // Both spies stand before the request goes out, so no answer can slip past them.
    QSignalSpy submitted(&c, &SarocConnection::flowSubmitted);
    QSignalSpy errors(&c, &SarocConnection::tcpError);
    c.submitFlow(xml, true);
    // Either signal ends the wait, so a connection error does not cost the full timeout. After an
    // error alone, or after no signal at all, `submitted` is empty and so is the result.
    if (!QTest::qWaitFor([&] { return submitted.count() + errors.count() > 0; }, kTimeout) || submitted.isEmpty())
        return QString();
    // The signal carries the stored text, a message and the success flag, in this order. A refusal
    // is logged here, since the caller only sees an empty string.
    if (!submitted.at(0).at(2).toBool())
        qWarning("Refused: %s", qPrintable(submitted.at(0).at(1).toString()));
    return submitted.at(0).at(2).toBool() ? submitted.at(0).at(0).toString() : QString();
}

bool tst_DashboardKeptJobs::refreshed(GuiLib::DashboardPane &pane)
{
    // A new spy for each call counts only answers from now on; one left from an earlier refresh
    // cannot satisfy the wait.
    QSignalSpy applied(pane.model(), &GuiLib::DashboardModel::answerApplied);
    pane.refresh();
    return QTest::qWaitFor([&] { return applied.count() > 0; }, kTimeout);
}

void tst_DashboardKeptJobs::jobInKeptFolderIsShown()
{
    SarocConnection c(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                      QStringLiteral("127.0.0.1"), m_server.designerPort());
    QSignalSpy ids(&c, &SarocConnection::uniqueIdArrived);
    c.getUniqueId();
    QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kTimeout);
    const QString id = ids.at(0).at(0).toString();
    // The flow runs from In (1) over move 4 to Approve (2) and over move 5 to Out (3), so
    // LastObjId is 5, the highest id in use.
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"" + id + "\"><Header><Fields>"
        + field("TimeStamp", QDateTime::currentDateTime().toString("dd.MM.yyyy hh:mm:ss.zzz"))
        + field("FlowFolder", QString()) + field("LastObjId", "5") + field("Name", "Kept jobs")
        + "</Fields></Header>" + folder(1, "In", m_root.filePath("In")) + folder(2, "Approve", "#automanaged#")
        + folder(3, "Out", m_root.filePath("Out")) + move(4, 1, 2) + move(5, 2, 3) + "</Data>\n";
    const QString stored = submit(c, xml);
    QVERIFY(!stored.isEmpty());
    // The edit below starts from the text the server sent back, not from `xml`: the real directory
    // of Approve is read from there.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(stored));
    QVERIFY(flow);
    // Read while object 2 is still in the flow; the path is needed after its removal.
    const QString kept = flow->getFlowObject("2").getFolderPath(true);
    QVERIFY2(QFileInfo(kept).isDir(), qPrintable(kept));

    // A job waits in the folder when its element goes from the flow.
    const QString job = kept + "/_0000K_waiting order.pdf";
    QVERIFY(TestSupport::writeFile(job, "%PDF-1.4\n%%EOF\n"));
    // Both moves that touch folder 2 go before the folder itself.
    QVERIFY(flow->removeFlowObject("5") && flow->removeFlowObject("4") && flow->removeFlowObject("2"));
    // In now leads straight to Out, under the next free id after 5.
    QVERIFY(!flow->createFromXml(move(6, 1, 3)).isNull());
    QVERIFY(!submit(c, flow->toXmlString()).isEmpty());
    QVERIFY2(QFileInfo::exists(job), "the server keeps the folder with its job");

    GuiLib::DashboardPane pane(&c);
    // Checks the model's signals and indexes through both refreshes and reports a breach as a test
    // failure.
    QAbstractItemModelTester tester(pane.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    GuiLib::DashboardItem *jobs = pane.model()->category(GuiLib::ProblemJobs);
    QVERIFY(refreshed(pane));
    // The count also guards the next step: a mismatch leaves the test before first() is called on
    // an empty list.
    QCOMPARE(jobs->itemInfo(), QStringLiteral("Jobs - 1"));
    const GuiLib::DashboardItem *record = jobs->records().first();
    QCOMPARE(record->getItemProperty(DVCore::XMLKey::DASHBOARD_JOB), QStringLiteral("_0000K_waiting order.pdf"));
    QCOMPARE(record->getItemProperty(DVCore::XMLKey::DASHBOARD_FLOWNAME), QStringLiteral("Kept jobs"));
    QCOMPARE(record->getItemProperty(DVCore::XMLKey::DASHBOARD_MESSAGE),
             QStringLiteral("Job waits in folder '%1', which belongs to no element of the flow; no element "
                            "takes it on")
                 .arg(kept));
    QVERIFY(!record->canRetry());
    // "Show job" leads to where the job waits.
    QCOMPARE(record->getItemProperty(DVCore::XMLKey::DASHBOARD_PATHINPJFOLDER), job);

    // Shown, selected with a click: there is nothing to retry.
    pane.resize(1100, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.expandAll();
    QModelIndex row;
    // indexBelow() steps only through rows the view has laid out, which is why the tree is
    // expanded first. The indexes belong to the proxy, as the view needs them for visualRect().
    for (QModelIndex at = pane.proxy()->index(0, 0); at.isValid() && !row.isValid(); at = pane.indexBelow(at))
        if (pane.itemAt(at) == record)
            row = at;
    QVERIFY(row.isValid());
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, pane.visualRect(row).center());
    QCOMPARE(pane.itemAt(pane.currentIndex()), record);
    QVERIFY(!pane.canRetrySelection());
    // Set up before the trigger but read only at the end, so an answer to a retry arriving during
    // the second refresh would still be counted.
    QSignalSpy retried(&c, &SarocConnection::dashboardItemsRetried);
    pane.action(GuiLib::DashboardPane::RetryItem)->trigger();
    QCOMPARE(record->status(), 0);
    for (int column = 0; column < pane.model()->columnCount(); ++column)
        pane.resizeColumnToContents(column);
    QVERIFY(!TestSupport::saveScreenshot(&pane, QStringLiteral("dashboard-kept-folder-job")).isEmpty());

    // The shop takes the job out: the dashboard follows.
    QVERIFY(QFile::rename(job, m_root.filePath("Out/_0000K_waiting order.pdf")));
    // `jobs` is used again after this refresh, while `record` is not, since its job has left the
    // list.
    QVERIFY(refreshed(pane));
    QCOMPARE(jobs->itemInfo(), QStringLiteral("Jobs - 0"));
    QCOMPARE(retried.count(), 0);
    pane.finalise();
}

QTEST_MAIN(tst_DashboardKeptJobs)
#include "tst_dashboardkeptjobs.moc"
