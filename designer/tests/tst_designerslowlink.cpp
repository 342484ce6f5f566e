// The real designer (offscreen) against the real server program of this
// build over a slow link: a proxy on 127.0.0.1 that hands every byte on
// 300 ms after it came, each way. With several flows followed, the window
// keeps answering: a click on a flow in the flows pane and opening the Flow
// menu each take under a second, and the window's event loop is never held
// up for a second while the flow states are asked.
#include "designerscenario.h"
#include "core/transfer/tests/peerprocess.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowspane/flowpane.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/loopwatch.h"
#include "tests/support/timescale.h"
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace Omvika;

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designerslowlink", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;
constexpr int kFlows = 6;
// What a click or a menu may take over the slow link.
constexpr int kAnswerMs = 1000;

using TestSupport::LoopWatch;

} // namespace

class tst_DesignerSlowLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowAnswersOverASlowLink();

private:
    DesignerScenario m_scenario;
    std::unique_ptr<PeerProcess> m_proxy;
};

void tst_DesignerSlowLink::initTestCase()
{
    // Flows written as the server writes them, each followed by the
    // designer's polling.
    const auto placeFlows = [this] {
        const QString flows = m_scenario.dataRoot() + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/flows");
        for (int n = 1; n <= kFlows; ++n) {
            using namespace FlowXml;
            const QString objects = folder(1, "In", "#automanaged#") + folder(2, "Out", "#automanaged#") + move(3, 1, 2);
            if (!TestSupport::writeFile(flows + QStringLiteral("/Flow_%1.xml").arg(n),
                                        flowFile(n, QStringLiteral("Slow %1").arg(n), objects, 3)))
                return QStringLiteral("The flows could not be written");
        }
        return QString();
    };
    const QString error = m_scenario.start(kServer, kArguments, placeFlows);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_scenario.finishStartUp();
    QAbstractItemView *flowsPane = WorkspaceCore::wsFlowsPane();
    QVERIFY(flowsPane);
    QTRY_VERIFY_WITH_TIMEOUT(DesignerScenario::rowShowing(flowsPane, QStringLiteral("Slow %1").arg(kFlows)).isValid(), kTimeout);

    // From now on every call of the designer goes through the slow link.
    m_proxy = std::make_unique<PeerProcess>(QStringLiteral(DELAY_PROXY_DIR), QStringLiteral("delayproxy.py"),
                                            QStringList{QString::number(m_scenario.server().designerPort()),
                                                        QStringLiteral("0.3")});
    QVERIFY(m_proxy->port() != 0);
    SarocConnection *connection = m_scenario.core()->sarocConnection();
    connection->switchPort(m_proxy->port());
    QCOMPARE(connection->portNumber(), int(m_proxy->port()));
    // A call through it takes its time.
    QElapsedTimer asked;
    asked.start();
    QVERIFY(!connection->getServerStatus().isEmpty());
    QVERIFY2(asked.elapsed() >= 600, qPrintable(QString::number(asked.elapsed())));
}

void tst_DesignerSlowLink::cleanupTestCase()
{
    if (SarocConnection *connection = m_scenario.core() ? m_scenario.core()->sarocConnection() : nullptr)
        connection->switchPort(m_scenario.server().designerPort());
    const QString stopped = m_scenario.stop();
    m_proxy.reset();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

void tst_DesignerSlowLink::windowAnswersOverASlowLink()
{
    const int bound = TestSupport::scaledMs(kAnswerMs);
    QAbstractItemView *flowsPane = WorkspaceCore::wsFlowsPane();
    WorkspaceWindow *window = m_scenario.window();
    QVERIFY(flowsPane && window);
    LoopWatch watch;
    // The polling of every flow goes on meanwhile: a few rounds of it.
    QTest::qWait(3000);
    QVERIFY2(watch.longest() < bound, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(watch.longest())));

    // A click on a flow.
    const QModelIndex flow = DesignerScenario::rowShowing(flowsPane, QStringLiteral("Slow 3"));
    QVERIFY(flow.isValid());
    flowsPane->scrollTo(flow);
    QElapsedTimer clicked;
    clicked.start();
    QTest::mouseClick(flowsPane->viewport(), Qt::LeftButton, Qt::NoModifier, flowsPane->visualRect(flow).center());
    const qint64 click = clicked.elapsed();
    QVERIFY2(click < bound, qPrintable(QStringLiteral("the click took %1 ms").arg(click)));
    QTRY_VERIFY_WITH_TIMEOUT(flowsPane->selectionModel()->isSelected(flow), bound);
    m_scenario.screenshot(QStringLiteral("flow-clicked"));

    // The Flow menu.
    QMenuBar *bar = window->menuBar();
    QAction *flowMenu = nullptr;
    for (QAction *action : bar->actions()) {
        if (action->text().remove(QLatin1Char('&')) == QLatin1String("Flow"))
            flowMenu = action;
    }
    QVERIFY(flowMenu && flowMenu->menu());
    QElapsedTimer opened;
    opened.start();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(flowMenu).center());
    QTRY_VERIFY_WITH_TIMEOUT(flowMenu->menu()->isVisible(), bound);
    const qint64 menu = opened.elapsed();
    QVERIFY2(menu < bound, qPrintable(QStringLiteral("the menu took %1 ms").arg(menu)));
    m_scenario.screenshot(QStringLiteral("flow-menu"));
    flowMenu->menu()->close();
    QTest::qWait(2000);
    QVERIFY2(watch.longest() < bound, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(watch.longest())));
}

QTEST_MAIN(tst_DesignerSlowLink)
#include "tst_designerslowlink.moc"
