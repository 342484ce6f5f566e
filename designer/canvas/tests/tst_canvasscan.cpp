// "Scan folders now" on the tile of a running flow, against the real server
// program on 127.0.0.1 in a temporary data root: the request reaches the
// server and the flow's scene refreshes its job counts on the answer.
#include "serverprogram.h"
#include "canvasfixtures.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvas/flowthumbnailitem.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "designer/tests/doubles/fakeflowpanelink.h"
#include <QtTest>

using Omvika::FlowManager;
using Omvika::FlowView;

namespace {

// The path of the server program comes from a macro that the build has to define.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
// Ends with a null pointer, in the manner of argv.
const char *const kArguments[] = {"tst_canvasscan", nullptr};

using SelectionPane = FakeFlowPaneLink;

} // namespace

// m_root is declared before m_server, so the server object is destroyed first and the temporary
// folder is removed after it.
class tst_CanvasScan : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void scanFoldersNowOnARunningTile();

private:
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_CanvasScan::initTestCase()
{
    QVERIFY(m_root.isValid());
    // start() reports by text: an empty string means success, and anything else becomes the
    // failure message.
    const QString error =
        m_server.start(kProgram, m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// QtTest calls this even after a failed test. The shared services then still point to the
// connection that was local to the test, so the pointer is cleared here before the server stops.
void tst_CanvasScan::cleanupTestCase()
{
    Omvika::CanvasServices::instance().connection = nullptr;
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Brings a flow to "Running" on the server, shows its tile and chooses the scan entry twice,
// counting the answers and the refreshes of the scene. The connection is declared first because
// the dialog and the manager keep using it; locals are destroyed in reverse order.
void tst_CanvasScan::scanFoldersNowOnARunningTile()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    Omvika::ServerOperationDialog dialog(&connection, nullptr);
    FlowManager::resetFileCounter();
    FlowManager flows(&dialog, &connection, m_root.filePath(QStringLiteral("designer")));
    SelectionPane pane;
    flows.setFlowPane(&pane);
    QList<QString> serverFlows;
    QVERIFY(!dialog.connectServer(&serverFlows).isEmpty());
    QVERIFY(flows.startManager(&serverFlows));

    auto flow = CanvasFixtures::newFlow(QString(), QStringLiteral("Scanned"));
    FlowView *view = flows.addManagedFlow(flow.get(), true, true, true);
    QVERIFY(view);
    // Each change of status needs the server's answer, so the test waits for "Ready" before it
    // starts the flow and for "Running" before it goes on.
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
    pane.selection = {view};
    flows.startSelectedFlows();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!flows.isPolling(), kTimeout);

    // Set before the area exists and the flow is loaded, so the canvas finds the connection from
    // the start.
    Omvika::CanvasServices::instance().connection = &connection;
    Omvika::FlowDesignArea area;
    area.resize(600, 400);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    area.loadFlows({view}, false);
    QVERIFY(view->thumbnail());
    TestSupport::saveScreenshot(&area, "running-flow-tile");

    // Only the answer to the scan refreshes the scene from here on.
    view->scene()->m_SceneTimer.stop();
    // Taken after the timer is stopped, so a refresh by the timer cannot slip into the difference
    // checked at the end.
    const int refreshes = view->scene()->refreshCount();
    // Created before the first trigger, so no answer is missed.
    QSignalSpy started(&connection, &SarocConnection::flowScanStarted);
    // Two rounds are needed to notice a connection made anew on each choice: the second answer
    // would then refresh twice, giving 3 refreshes in place of 2.
    for (int i = 0; i < 2; ++i) {
        area.prepareContextMenu(
            area.mapFromScene(view->thumbnail()->sceneBoundingRect().center()));
        QVERIFY(area.scanFoldersAction()->isEnabled());
        area.scanFoldersAction()->trigger();
        area.finishContextMenu();
        // Waits for this round's answer before the next request, so the two cannot overlap.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), i + 1, kTimeout);
        QCOMPARE(started.last().at(0).toBool(), true);
    }
    // Connected once however often the entry is chosen: one refresh per
    // answer.
    QCOMPARE(view->scene()->refreshCount(), refreshes + 2);

    // The flow is stopped and the area emptied while manager and connection still exist.
    flows.stopSelectedFlows();
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), kTimeout);
    area.unload();
}

QTEST_MAIN(tst_CanvasScan)
#include "tst_canvasscan.moc"
