// The real designer (offscreen) starting against the real server program of
// this build over a slow link: a proxy on 127.0.0.1 that hands every byte on
// 300 ms after it came, each way, from the designer's first call on. While
// it connects, loads the flows and the catalogue and starts following the
// flow states, the window's event loop is never held up for a second; once
// started, a click on a flow and opening the Flow menu each answer within a
// second.
#include "serverprogram.h"
#include "core/transfer/tests/peerprocess.h"
#include "designer/connection/sarocconnection.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowspane/flowpane.h"
#include "designer/shell/applicationcontroller.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/loopwatch.h"
#include "tests/support/screenshots.h"
#include "tests/support/timescale.h"
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace Omvika;

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designerslowstart", nullptr};
constexpr int kTimeout = ServerProgram::kTimeout;
// Sets how many flow files are written and which row marks the list as loaded: with 6, the
// start-up waits for "Slow 6".
constexpr int kFlows = 6;
// What the window may stand still, and what a click or a menu may take.
constexpr int kAnswerMs = 1000;

using TestSupport::LoopWatch;

// Searches column 0 of the top rows and of their direct children, no deeper; a parent is compared
// before its children and the first match wins. The whole text must be equal, so "Slow 1" would
// not find "Slow 10". A view without a model, or without the row yet, gives an invalid index,
// which lets callers poll it while the pane fills.
QModelIndex rowShowing(QAbstractItemView *view, const QString &text)
{
    QAbstractItemModel *model = view->model();
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data().toString() == text)
            return index;
        for (int child = 0; child < model->rowCount(index); ++child) {
            const QModelIndex inner = model->index(child, 0, index);
            if (inner.data().toString() == text)
                return inner;
        }
    }
    return QModelIndex();
}

} // namespace

class tst_DesignerSlowStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsAndAnswersOverASlowLink();

private:
    // Members are destroyed in reverse order, so the temporary folder outlives the server that has
    // its data root in it.
    QTemporaryDir m_root;
    ServerProgram m_server;
    std::unique_ptr<PeerProcess> m_proxy;
    std::unique_ptr<WorkspaceCore> m_core;
};

void tst_DesignerSlowStart::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString dataRoot = m_root.filePath(QStringLiteral("data"));
    // Handed to start() so that the flows can be put below the data root as part of starting the
    // server; gives a message if a file could not be written, otherwise an empty string.
    const auto placeFlows = [&dataRoot] {
        const QString flows = dataRoot + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/flows");
        for (int n = 1; n <= kFlows; ++n) {
            using namespace FlowXml;
            const QString objects = folder(1, "In", "#automanaged#") + folder(2, "Out", "#automanaged#") + move(3, 1, 2);
            if (!TestSupport::writeFile(flows + QStringLiteral("/Flow_%1.xml").arg(n),
                                        flowFile(n, QStringLiteral("Slow %1").arg(n), objects, 3)))
                return QStringLiteral("The flows could not be written");
        }
        return QString();
    };
    const QString error = m_server.start(kServer, dataRoot, kArguments, placeFlows);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The proxy needs the server's designer port, so it comes after the start. With 0.3 s each way
    // a call and its answer take at least 600 ms: one such wait in the window's thread still fits
    // into an unscaled bound of 1000 ms, two in a row (1200 ms) do not.
    m_proxy = std::make_unique<PeerProcess>(QStringLiteral(DELAY_PROXY_DIR), QStringLiteral("delayproxy.py"),
                                            QStringList{QString::number(m_server.designerPort()),
                                                        QStringLiteral("0.3")});
    QVERIFY(m_proxy->port() != 0);
}

// Also runs when initTestCase() failed, hence the check for a core that was never made. The result
// of stopping the server is verified last, because a failing QVERIFY2 returns at once and would
// skip whatever followed it.
void tst_DesignerSlowStart::cleanupTestCase()
{
    if (m_core) {
        // The controller was given a pointer obtained from the core, so it is withdrawn before the
        // core goes.
        ApplicationController::setSarocConnection(nullptr);
        m_core.reset();
    }
    ApplicationController::setProgramFolder(QString());
    m_proxy.reset();
    const QString stopped = m_server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

void tst_DesignerSlowStart::startsAndAnswersOverASlowLink()
{
    const int bound = TestSupport::scaledMs(kAnswerMs);
    ApplicationController::setProgramFolder(QFileInfo(kServer).absolutePath());
    m_core = std::make_unique<WorkspaceCore>();
    SarocConnection *connection = m_core->sarocConnection();
    ApplicationController::setSarocConnection(connection);
    // Every call of the designer goes through the slow link, from the first.
    connection->switchPort(m_proxy->port());
    WorkspaceWindow *window = m_core->mainWindowObject();
    window->resize(1400, 900);
    window->show();
    // Waiting here keeps the first showing of the window out of the start-up measurement below.
    QVERIFY(QTest::qWaitForWindowExposed(window));

    LoopWatch startUp;
    QElapsedTimer started;
    started.start();
    QVERIFY(m_core->connectSaroc());
    m_core->perfromPostConnectionInit();
    // The wait runs the event loop, so the designer's work and the watch go on during it.
    QTRY_VERIFY_WITH_TIMEOUT(m_core->actions()->isServerRunning(), kTimeout);
    m_core->actions()->updateActions();
    m_core->performPostStartupCheck();
    QAbstractItemView *flowsPane = WorkspaceCore::wsFlowsPane();
    QVERIFY(flowsPane);
    QTRY_VERIFY_WITH_TIMEOUT(rowShowing(flowsPane, QStringLiteral("Slow %1").arg(kFlows)).isValid(), kTimeout);
    qInfo("The start-up took %lld ms; the window stood still for at most %lld ms", started.elapsed(),
          startUp.longest());
    QVERIFY2(startUp.longest() < bound,
             qPrintable(QStringLiteral("the window stood still for %1 ms while it started").arg(startUp.longest())));
    TestSupport::saveScreenshot(window, QStringLiteral("started"));

    // The states are followed meanwhile.
    LoopWatch following;
    // qWait() processes events, where a plain sleep would itself hold up the loop being measured.
    QTest::qWait(3000);
    QVERIFY2(following.longest() < bound,
             qPrintable(QStringLiteral("the window stood still for %1 ms").arg(following.longest())));

    // A click on a flow.
    const QModelIndex flow = rowShowing(flowsPane, QStringLiteral("Slow 3"));
    QVERIFY(flow.isValid());
    // The click goes to a position in the viewport, so the row has to be scrolled into view before
    // its rectangle is taken.
    flowsPane->scrollTo(flow);
    QElapsedTimer clicked;
    clicked.start();
    // mouseClick() returns after press and release were handled, so the time covers what the
    // handlers do directly; work they put off shows up in the loop watch instead.
    QTest::mouseClick(flowsPane->viewport(), Qt::LeftButton, Qt::NoModifier, flowsPane->visualRect(flow).center());
    const qint64 click = clicked.elapsed();
    QVERIFY2(click < bound, qPrintable(QStringLiteral("the click took %1 ms").arg(click)));
    QTRY_VERIFY_WITH_TIMEOUT(flowsPane->selectionModel()->isSelected(flow), bound);
    TestSupport::saveScreenshot(window, QStringLiteral("flow-clicked"));

    // The Flow menu.
    QMenuBar *bar = window->menuBar();
    QAction *flowMenu = nullptr;
    for (QAction *action : bar->actions()) {
        // Drops the mnemonic mark, so "&Flow" matches too; text() returns a copy and the action
        // keeps its own.
        if (action->text().remove(QLatin1Char('&')) == QLatin1String("Flow"))
            flowMenu = action;
    }
    QVERIFY(flowMenu && flowMenu->menu());
    QElapsedTimer opened;
    opened.start();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(flowMenu).center());
    QTRY_VERIFY_WITH_TIMEOUT(flowMenu->menu()->isVisible(), bound);
    // Counts from before the click, unlike the wait above: 700 ms in the click and 400 ms until
    // the menu shows would pass that wait but fail here with 1100 ms.
    const qint64 menu = opened.elapsed();
    QVERIFY2(menu < bound, qPrintable(QStringLiteral("the menu took %1 ms").arg(menu)));
    TestSupport::saveScreenshot(window, QStringLiteral("flow-menu"));
    flowMenu->menu()->close();
    // The same watch has run since the start-up ended, so this check also covers the click, the
    // menu and the screenshots in between.
    QVERIFY2(following.longest() < bound,
             qPrintable(QStringLiteral("the window stood still for %1 ms").arg(following.longest())));
}

QTEST_MAIN(tst_DesignerSlowStart)
#include "tst_designerslowstart.moc"
