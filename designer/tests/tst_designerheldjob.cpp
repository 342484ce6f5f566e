// A job held because its next folder can't be reached, as a shop meets it:
// the real designer (offscreen) against the real server program of this
// build running the demo's flow. The Dashboard files the job under its
// folder, and Edit > Retry, with the job selected, sends it on at once once
// the folder is back (long before "Retry unreachable folder after").
#include "designerscenario.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "guilib/dashboard/dashboarditem.h"
#include "guilib/dashboard/dashboardmodel.h"
#include "guilib/dashboard/dashboardpane.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace Omvika;

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designerheldjob", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;
const QString kFlowName = QStringLiteral("Sort files by type");
const QByteArray kPdf = "%PDF-1.4\n%%EOF\n";

// The dashboard's record rows (view indexes), depth first.
QModelIndexList recordRows(GuiLib::DashboardPane *pane, const QModelIndex &parent = {})
{
    QModelIndexList rows;
    const QAbstractItemModel *model = pane->proxy(); // what the view shows
    for (int row = 0; row < model->rowCount(parent) && row < 200; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        GuiLib::DashboardItem *item = pane->itemAt(index);
        if (item && item->type() == GuiLib::Record)
            rows.append(index);
        else
            rows.append(recordRows(pane, index));
    }
    return rows;
}

// The category a record is filed under (its untranslated title).
QString categoryOf(GuiLib::DashboardItem *record)
{
    GuiLib::DashboardItem *up = record ? record->parent(false) : nullptr;
    return up && up->type() == GuiLib::Category ? up->settingsKey() : QString();
}

} // namespace

class tst_DesignerHeldJob : public QObject
{
    Q_OBJECT

private slots:
    void heldJobIsFiledUnderItsFolderAndRetried();
};

void tst_DesignerHeldJob::heldJobIsFiledUnderItsFolderAndRetried()
{
    DesignerScenario scenario;
    const QString demo = QDir(scenario.workFolder()).filePath(QStringLiteral("demo"));
    const auto placeDemo = [&scenario, &demo] { return scenario.placeDemo(demo); };
    const QString error = scenario.start(kServer, kArguments, placeDemo);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    scenario.finishStartUp();
    QVERIFY2(scenario.noted().isEmpty(), qPrintable(scenario.noted().join(QLatin1Char('\n'))));
    FlowView *flow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (flow = [&scenario]() -> FlowView * {
             for (FlowView *candidate : scenario.flows()->managedFlows()) {
                 if (candidate->flowName() == kFlowName)
                     return candidate;
             }
             return nullptr;
         }()) != nullptr,
        kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(flow->storedStatus(), QStringLiteral("Running"), kTimeout);

    // The view that shows the dashboard, picked from the View menu.
    WorkspaceActions *actions = scenario.core()->actions();
    actions->viewActions().at(2)->trigger();
    GuiLib::DashboardPane *dashboard = WorkspaceCore::wsDashboardPane();
    QVERIFY(dashboard);
    QTRY_VERIFY_WITH_TIMEOUT(dashboard->isVisible(), kTimeout);
    QAbstractItemModelTester tester(dashboard->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(dashboard->proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    // The PDF end folder goes away (an unmounted share); a PDF dropped into
    // the input is held before it.
    const QString pdfFolder = demo + QStringLiteral("/Output/PDF");
    QVERIFY(QDir(pdfFolder).removeRecursively());
    QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/brochure.pdf"), kPdf));
    QModelIndex held;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QModelIndex &row : recordRows(dashboard)) {
                GuiLib::DashboardItem *record = dashboard->itemAt(row);
                if (record->getItemProperty(QStringLiteral("ElementName")) == QLatin1String("PDF")) {
                    held = row;
                    return true;
                }
            }
            return false;
        }(),
        kTimeout);
    GuiLib::DashboardItem *record = dashboard->itemAt(held);
    qWarning("held record: category %s, tag %s, id %s, module %s, job %s, message %s",
             qPrintable(categoryOf(record)), qPrintable(record->node().tagName()),
             qPrintable(record->getItemProperty(QStringLiteral("ID"))),
             qPrintable(record->getItemProperty(QStringLiteral("Module"))),
             qPrintable(record->getItemProperty(QStringLiteral("Job"))),
             qPrintable(record->getItemProperty(QStringLiteral("Message"))));
    scenario.screenshot(QStringLiteral("held"));
    QVERIFY(!QFileInfo::exists(pdfFolder + QStringLiteral("/brochure.pdf")));

    // Filed under its folder, not among the external processes.
    QCOMPARE(categoryOf(record), QStringLiteral("Unreachable folders"));

    // The user selects the held job: Edit > Retry is offered.
    dashboard->scrollTo(held);
    QTest::mouseClick(dashboard->viewport(), Qt::LeftButton, Qt::NoModifier,
                      dashboard->visualRect(held).center());
    QVERIFY(dashboard->hasFocus());
    QVERIFY(dashboard->selectionModel()->isRowSelected(held.row(), held.parent()));
    QTRY_VERIFY_WITH_TIMEOUT(actions->m_pRetry->isEnabled(), 10000);
    // It stays offered while the dashboard takes the server's next answers.
    const QPersistentModelIndex selected(held);
    QSignalSpy answers(scenario.core()->sarocConnection(), &SarocConnection::dashboardDataReceived);
    QTRY_VERIFY_WITH_TIMEOUT(answers.count() >= 2, kTimeout);
    QVERIFY(selected.isValid());
    QVERIFY(dashboard->selectionModel()->isRowSelected(selected.row(), selected.parent()));
    QVERIFY(actions->m_pRetry->isEnabled());
    scenario.screenshot(QStringLiteral("selected"));
    // The folder is back; the user opens the Edit menu in the menu bar and
    // clicks Retry there: the job goes on at once.
    QVERIFY(QDir().mkpath(pdfFolder));
    bool offered = false;
    scenario.pushResponder([&](QWidget *modal) {
        auto *menu = qobject_cast<QMenu *>(modal);
        if (!menu || menu != actions->m_pEditMenu)
            return false;
        offered = actions->m_pRetry->isEnabled() && menu->actions().contains(actions->m_pRetry);
        TestSupport::saveScreenshot(menu, QStringLiteral("edit-menu"));
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(actions->m_pRetry).center());
        if (menu->isVisible())
            menu->close();
        return true;
    });
    // The keyboard's way to the menu: Alt moves the focus into the menu
    // bar, Right goes to Edit, and Retry stays offered there. Escape gives
    // the focus back to the dashboard.
    QTest::keyClick(scenario.window(), Qt::Key_Alt);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(scenario.window()->menuBar()));
    QTest::keyClick(scenario.window()->menuBar(), Qt::Key_Right);
    QVERIFY(actions->m_pRetry->isEnabled());
    QTest::keyClick(scenario.window()->menuBar(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(dashboard->hasFocus(), 10000);
    QVERIFY(actions->m_pRetry->isEnabled());
    // Still held: the folder is back, but nothing retried the job yet.
    QVERIFY(!QFileInfo::exists(pdfFolder + QStringLiteral("/brochure.pdf")));

    // By the mouse: Edit in the menu bar, then Retry.
    QElapsedTimer sinceRetry;
    sinceRetry.start();
    QMenuBar *bar = scenario.window()->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      bar->actionGeometry(actions->m_pEditMenu->menuAction()).center());
    QTRY_VERIFY_WITH_TIMEOUT(!actions->m_pEditMenu->isVisible() && offered, 10000);
    scenario.popResponder();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pdfFolder + QStringLiteral("/brochure.pdf")), 60000);
    QVERIFY(sinceRetry.elapsed() < 60000);
    QCOMPARE(TestSupport::readFile(pdfFolder + QStringLiteral("/brochure.pdf")), kPdf);
    QTRY_VERIFY_WITH_TIMEOUT(recordRows(dashboard).isEmpty(), kTimeout);
    scenario.screenshot(QStringLiteral("retried"));
    QVERIFY2(scenario.noted().isEmpty(), qPrintable(scenario.noted().join(QLatin1Char('\n'))));

    const QString stopped = scenario.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

QTEST_MAIN(tst_DesignerHeldJob)
#include "tst_designerheldjob.moc"
