// "Scale to fit" in the real workspace, against the server program of this
// build: offered as soon as a flow is shown (picked in the flows pane or
// shown by the flow manager), it
// scales the flow's own canvas until every element is in sight, and the
// flow stays the active one and editable (an element is picked and moved
// with the mouse); "Show full size" undoes the scale.
#include "serverprogram.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/flowspane/flowpane.h"
#include "designer/shell/applicationcontroller.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "core/flow/flow.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <memory>

using namespace Omvika;

namespace {

const char *const kArguments[] = {"tst_workspacescaletofit", nullptr};
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);

// A flow of ten folders spread far wider and higher than the canvas.
std::unique_ptr<DVCore::Flow> wideFlow(const QString &id, const QString &name)
{
    QString xml = QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>%2</Name><LastObjId>10</LastObjId>"
                                 "</Fields></Header>")
                      .arg(id, name);
    for (int i = 1; i <= 10; ++i)
        xml += QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type>Folder</Type><Name>Folder %1</Name>"
                              "<Path>#automanaged#</Path><Xpos>%2</Xpos><Ypos>%3</Ypos></Fields></Object>")
                   .arg(i)
                   .arg(40 + 320 * (i - 1))
                   .arg(40 + 160 * ((i - 1) % 4));
    return std::unique_ptr<DVCore::Flow>(DVCore::Flow::openFromString(xml + QStringLiteral("</Data>")));
}

// The row of the flows pane that shows `name`; invalid when none.
QModelIndex rowNamed(QTreeView *pane, const QString &name)
{
    pane->expandAll();
    for (QModelIndex at = pane->model()->index(0, 0); at.isValid(); at = pane->indexBelow(at))
        if (at.data().toString() == name)
            return at;
    return QModelIndex();
}

void sendMouse(QWidget *viewport, QEvent::Type type, const QPoint &at, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

class tst_WorkspaceScaleToFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scaledFlowStaysEditable_data();
    void scaledFlowStaysEditable();

private:
    ServerProgram m_server;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<WorkspaceCore> m_core;
    QStringList m_dialogs; // titles of the modal dialogs that came up (and were cancelled)
    QTimer m_dialogWatch;
};

void tst_WorkspaceScaleToFit::initTestCase()
{
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    const QString error = m_server.start(kProgram, m_data->path(), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A question nobody expects is noted and cancelled, so that it fails
    // the case instead of hanging it.
    m_dialogWatch.setInterval(50);
    connect(&m_dialogWatch, &QTimer::timeout, this, [this] {
        auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (modal && !qobject_cast<ServerOperationDialog *>(modal)) {
            m_dialogs.append(modal->windowTitle());
            modal->reject();
        }
    });
    m_dialogWatch.start();
    ApplicationController::setProgramFolder(QFileInfo(kProgram).absolutePath());
    m_core = std::make_unique<WorkspaceCore>();
    ApplicationController::setSarocConnection(m_core->sarocConnection());
    m_core->mainWindowObject()->resize(1200, 800);
    m_core->mainWindowObject()->show();
    QVERIFY(m_core->connectSaroc());
    m_core->perfromPostConnectionInit();
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char('|'))));
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void tst_WorkspaceScaleToFit::cleanupTestCase()
{
    m_core.reset();
    m_server.stop();
    ApplicationController::setProgramFolder(QString());
}

void tst_WorkspaceScaleToFit::scaledFlowStaysEditable_data()
{
    // How the flow comes to the canvas: picked by the user, or shown by the
    // flow manager itself (a new flow, an element shown from the
    // dashboard) with nothing clicked.
    QTest::addColumn<QString>("how");
    QTest::newRow("picked in the flows pane") << "picked";
    QTest::newRow("shown by the flow manager") << "shown";
    // Shown while the canvas was hidden, then the canvas is shown again.
    QTest::newRow("canvas shown again") << "canvas";
    // Scaled to fit when it was last shown: it comes back scaled.
    QTest::newRow("scaled before") << "listed";
}

void tst_WorkspaceScaleToFit::scaledFlowStaysEditable()
{
    QFETCH(QString, how);
    const bool picked = how == QLatin1String("picked");
    WorkspaceActions *actions = m_core->actions();
    WorkspaceWindow *window = m_core->mainWindowObject();
    FlowManager *manager = m_core->flowManagerObject();
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas(); // the canvas may be made anew
    FlowPane *flows = WorkspaceCore::wsFlowsPane();
    actions->m_pDesign->trigger();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const QString name = QStringLiteral("Wide flow ") + how;
    std::unique_ptr<DVCore::Flow> flow = wideFlow(QStringLiteral("7") + how, name);
    QVERIFY(flow);
    FlowView *view = manager->loadManagedFlow(m_files->filePath(name + QStringLiteral(".xml")), false, flow.get());
    QVERIFY(view);
    view->setFlowStatus(QStringLiteral("Ready"), false);

    if (picked) {
        // The user picks the flow in the flows pane; nothing else is clicked.
        const QModelIndex row = rowNamed(flows, name);
        QVERIFY(row.isValid());
        flows->scrollTo(row);
        QTest::mouseClick(flows->viewport(), Qt::LeftButton, Qt::NoModifier, flows->visualRect(row).center());
    } else if (how == QLatin1String("shown")) {
        manager->activateFlow(view, true);
    } else if (how == QLatin1String("listed")) {
        canvas->m_scaleToFitFlows.append(view->flowId());
        manager->activateFlow(view, true);
        QVERIFY(canvas->isScaledToFit());
    } else {
        actions->m_pCanvas->trigger();
        QVERIFY(!window->centralWidget());
        manager->activateFlow(view, true);
        actions->m_pCanvas->trigger();
        QVERIFY(window->centralWidget());
        canvas = WorkspaceCore::wsFlowCanvas();
    }
    QTRY_COMPARE(manager->activeFlow(), view);
    QCOMPARE(canvas->m_pCurrentFlow, view);
    QVERIFY(canvas->isVisible());
    QVERIFY(actions->m_pScaleToFit->isEnabled());

    // The window's layout settles first (a canvas switched on again gets
    // its size with the next events).
    QTRY_VERIFY(canvas->isVisible() && canvas->viewport()->width() > 0);
    QCoreApplication::sendPostedEvents();
    actions->m_pScaleToFit->trigger();
    QCOMPARE(manager->activeFlow(), view);
    QCOMPARE(canvas->m_pCurrentFlow, view);
    QCOMPARE(canvas->scene(), view->scene());
    QVERIFY(canvas->isInteractive());
    QVERIFY((canvas->transform().m11() < 1.0));
    QVERIFY2(canvas->transform().m11() < 1.0, qPrintable(QString::number(canvas->transform().m11())));
    QCOMPARE(view->elementItems().size(), 10);
    for (FlowElementItem *item : view->elementItems())
        QVERIFY(canvas->viewport()->rect().contains(canvas->mapFromScene(item->sceneBoundingRect()).boundingRect()));
    QVERIFY(actions->m_pShowFullSize->isEnabled());
    QVERIFY(actions->m_pScaleToFit->isEnabled());

    // The last element is picked and dragged on the scaled canvas.
    FlowElementItem *last = view->elementItems().value(QStringLiteral("10"));
    QVERIFY(last);
    const QPointF before = last->pos();
    const QPoint at = canvas->mapFromScene(last->sceneBoundingRect().center());
    const QPoint to = at + QPoint(0, 40);
    // Sent straight to the canvas, one after the other: the drag is one
    // gesture on one scale.
    sendMouse(canvas->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(last->isSelected());
    for (int step = 1; step <= 4; ++step)
        sendMouse(canvas->viewport(), QEvent::MouseMove, at + (to - at) * step / 4, Qt::NoButton, Qt::LeftButton);
    sendMouse(canvas->viewport(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QTRY_VERIFY2(last->pos().y() > before.y() + 20, qPrintable(QStringLiteral("%1 -> %2").arg(before.y()).arg(last->pos().y())));
    QVERIFY(view->undoStack() && view->undoStack()->canUndo());
    QVERIFY(!TestSupport::saveScreenshot(window, QStringLiteral("scaled-to-fit-and-moved-") + how).isEmpty());

    actions->m_pShowFullSize->trigger();
    QVERIFY(!(canvas->transform().m11() < 1.0));
    QCOMPARE(canvas->transform(), QTransform());
    QCOMPARE(manager->activeFlow(), view);
    QVERIFY(!TestSupport::saveScreenshot(window, QStringLiteral("back-at-full-size-") + how).isEmpty());
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char('|'))));

    manager->activateFlow(nullptr, false);
    manager->unloadFlow(view);
}

QTEST_MAIN(tst_WorkspaceScaleToFit)
#include "tst_workspacescaletofit.moc"
