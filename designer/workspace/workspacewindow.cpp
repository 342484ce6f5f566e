/*
 * Builds the main window with its docked panes, switches it between six stored views, and decides
 * on closing whether the server goes on processing. The constructor makes empty docks;
 * initializeBasicPanes and then initializeDBPanes fill them, and goToWorkspaceView lays them out
 * from a stored state or from goToFactoryView. Layouts, sizes and the canvas choice are kept per
 * view in the ConfigurationManager, so a view is stored before another one takes over the same
 * docks. The dock widgets start and stop their panes' refreshing as they come and go. The core,
 * its actions and the flow manager are reached through WorkspaceCore::m_Instance, which may be
 * null.
 */
#include "designer/workspace/workspacewindow.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "guilib/about/checkmessagebox.h"
#include "guilib/about/splashscreen.h"
#include "designer/canvas/flowdesignarea.h"
#include "guilib/dashboard/dashboardpane.h"
#include "designer/elementspane/elementspane.h"
#include "designer/filespane/filespane.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowspane/flowpane.h"
#include "designer/folderspane/foldersexplorer.h"
#include "designer/messagepane/messagepane.h"
#include "designer/progresspane/progresspane.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "designer/connection/sarocconnection.h"
#include "guilib/logview/logtableview.h"
#include "designer/panelinks/workspacelink.h"
#include "designer/shell/applicationcontroller.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/shell/serverrunningchecker.h"
#include "designer/statisticspane/statisticspane.h"
#include "designer/userspane/flowmanagerpoints.h"
#include "designer/userspane/userspane.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspaceactions/workspaceactions.h"
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

namespace Omvika {

// One flag for all docks. goToWorkspaceView sets it while it hides and shows docks in bulk, and an
// accepted close sets it for good, so that the show and hide events then leave the actions alone.
bool WorkspaceDockWidget::m_BlockCallbacks = false;

// Kept in a variable so that another question can be put in its place. It returns the pressed
// button and hands the check box back through dontAsk; closeEvent treats an answer other than Yes
// or No as a cancelled close.
WorkspaceWindow::CloseQuestion WorkspaceWindow::s_closeQuestion = [](const QString &title, const QString &text,
                                                                     bool &dontAsk) {
    GuiLib::CheckMessageBox box(title, text, WorkspaceCore::m_Instance ? WorkspaceCore::m_Instance->mainWindowObject()
                                                                         : nullptr);
    const int answer = box.exec();
    dontAsk = box.isChecked();
    return answer;
};
// The two service calls closeEvent makes are replaceable in the same way, so that a close can run
// without touching a real service.
std::function<bool()> WorkspaceWindow::s_serverRunning = [] { return ApplicationController::sarocServiceIsRunning(); };
std::function<bool()> WorkspaceWindow::s_startService = [] { return ApplicationController::startSarocService(); };

namespace {

// Null before the core exists and again when it is gone. Dock events can arrive at either time, so
// the callers test the result.
WorkspaceActions *wsActions()
{
    return WorkspaceCore::m_Instance ? WorkspaceCore::m_Instance->actions() : nullptr;
}

WorkspaceWindow *wsWindow()
{
    return WorkspaceCore::m_Instance ? WorkspaceCore::m_Instance->mainWindowObject() : nullptr;
}

QString productName()
{
    return DVCore::EnvManager::appName08(DVCore::ProductCustom);
}

const QString kViewKey = QStringLiteral("Workspace/View");

// The least a docked pane may be given.
const QSize kDockMinimum(130, 100);

// One key per view: view 3 is stored under "Workspace/ViewLayout3". The number is part of the
// stored settings, so renumbering the views would hand a stored layout to the wrong one.
QString layoutKey(int view)
{
    return QStringLiteral("Workspace/ViewLayout") + QString::number(view);
}

// Holds whether the view shows the canvas, apart from the dock state: the central widget has to be
// in place or gone before that state is restored.
QString canvasKey(int view)
{
    return QStringLiteral("Workspace/ViewCanvas") + QString::number(view);
}

// The sizes of a view's docked panes, by pane name: the main window's
// state alone does not bring them back when another view moved the same
// panes in between.
QString sizesKey(int view)
{
    return QStringLiteral("Workspace/ViewSizes") + QString::number(view);
}

} // namespace

// ---- WorkspaceDockWidget

WorkspaceDockWidget::WorkspaceDockWidget(const QString &title, QWidget *parent, Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags)
{
    connect(this, &QDockWidget::visibilityChanged, this, &WorkspaceDockWidget::visibilityChangedHandler);
}

void WorkspaceDockWidget::showEvent(QShowEvent *event)
{
    // The base class goes first, so that the actions are brought in line with a dock that has
    // already been shown.
    QDockWidget::showEvent(event);
    if (!m_BlockCallbacks && wsActions()) {
        wsActions()->syncToolsetsToWorkspace();
        wsActions()->updateActions();
    }
    // The users pane sits inside a scroll area, so the dock's own widget is the scroll area and
    // the pane has to be looked for one level down. Its data is asked from the server again at
    // each show, also while m_BlockCallbacks is set.
    auto *scroll = qobject_cast<QScrollArea *>(widget());
    WorkspaceWindow *main = wsWindow();
    if (scroll && main && main->m_pUsersPane && scroll->widget() == main->m_pUsersPane)
        main->m_pUsersPane->loadUserData(WorkspaceCore::getUsersDatabaseInfo());
}

// The counterpart of showEvent for the actions; the users' data needs nothing on hiding.
void WorkspaceDockWidget::hideEvent(QHideEvent *event)
{
    QDockWidget::hideEvent(event);
    if (!m_BlockCallbacks && wsActions()) {
        wsActions()->syncToolsetsToWorkspace();
        wsActions()->updateActions();
    }
}

// Runs the panes' timers by visibility, so that a pane nobody sees does not keep refreshing.
// QDockWidget sends this signal for tab changes as well, so a pane behind another's tab counts as
// not visible here. m_BlockCallbacks is not consulted: the timers have to follow a change of view
// too.
void WorkspaceDockWidget::visibilityChangedHandler(bool visible)
{
    WorkspaceWindow *main = wsWindow();
    if (!main)
        return;
    QWidget *pane = widget();
    const bool canvasVisible = main->m_pCanvas && main->m_pCanvas->isVisible();
    // The dashboard's timer depends on the canvas as well. It starts, at 2.5 seconds, only when
    // both are visible, and stops only when both are hidden; hiding the dashboard beside a visible
    // canvas leaves it running.
    if (pane && pane == main->m_pDashboardPane) {
        if (visible && canvasVisible)
            main->m_pDashboardPane->refreshTimer()->start(2500);
        else if (!visible && !canvasVisible)
            main->m_pDashboardPane->refreshTimer()->stop();
    } else if (pane && pane == main->m_pFilesPane) {
        if (visible)
            main->m_pFilesPane->refreshTimer()->start();
        else
            main->m_pFilesPane->refreshTimer()->stop();
    } else if (auto *messages = qobject_cast<MessagePane *>(pane)) {
        // The pane is the context object of the delayed call, so the call is dropped if the pane
        // is deleted within the 100 ms. The timer may not exist yet when the pane is hidden, hence
        // the test below.
        if (visible)
            QTimer::singleShot(100, messages, &MessagePane::setRefreshingTimer);
        else if (messages->refreshTimer())
            messages->refreshTimer()->stop();
    } else if (pane && pane == main->m_pProgressPane) {
        if (visible)
            main->m_pProgressPane->startRefreshing();
        else
            main->m_pProgressPane->stopRefreshing();
    }
}

// ---- PropertiesExplorerBlocker

PropertiesExplorerBlocker::PropertiesExplorerBlocker()
{
    // Blocks the properties pane for the lifetime of this object. The mark is a plain true or
    // false and not a count: where two blockers overlap, the first one destroyed lifts the block
    // for both.
    if (GuiLib::PropertiesExplorer *pane = WorkspaceCore::wsPropertiesPane())
        pane->m_Blocked = true;
}

PropertiesExplorerBlocker::~PropertiesExplorerBlocker()
{
    // The pane is looked up again instead of being remembered, as it may have gone while the block
    // was held.
    if (GuiLib::PropertiesExplorer *pane = WorkspaceCore::wsPropertiesPane())
        pane->m_Blocked = false;
}

// ---- WorkspaceWindow

WorkspaceWindow::WorkspaceWindow() : QMainWindow(nullptr)
{
    // Leaves the docks empty: their panes need the core's parts and the server connection, and
    // come with the two initialize methods for panes.
    setWindowTitle(productName());
    setMinimumSize(800, 600);
    setDockNestingEnabled(true);
    initializeWindowDocks();
}

WorkspaceWindow::~WorkspaceWindow() = default;

WorkspaceDockWidget *WorkspaceWindow::addDock(const char *title)
{
    // The dock has no parent yet; it gets one when goToWorkspaceView adds it to the window.
    auto *dock = new WorkspaceDockWidget(tr(title));
    // The untranslated title becomes the object name. QMainWindow finds a dock in a saved state by
    // that name, and the size maps use it as their key, so it must be unique and must not change
    // with the language.
    dock->setObjectName(QString::fromLatin1(title));
    dock->setMinimumSize(kDockMinimum);
    m_Docks.append(dock);
    // A pane the operator shows finds room beside the others, or a tab.
    connect(dock->toggleViewAction(), &QAction::triggered, this, [this, dock](bool shown) {
        // Hooked to triggered and not to toggled: only the operator's own choice counts here, not
        // the shows and hides of a change of view.
        if (!shown)
            return;
        // Removed first, then appended, so that a dock is listed once and the list runs from the
        // earliest shown to the latest. fitShownDocks reads it from the end.
        m_lastShown.removeAll(dock);
        m_lastShown.append(dock);
        // Put off to the event loop, because the layout has not yet given the new dock its place
        // and its geometry would still be the old one.
        QTimer::singleShot(0, this, &WorkspaceWindow::fitShownDocks);
    });
    return dock;
}

void WorkspaceWindow::initializeWindowDocks()
{
    // The texts serve as title and as object name, so changing one makes stored layouts lose that
    // pane. m_Docks keeps this order, and goToWorkspaceView adds the docks to the window in it.
    m_pElementsDock = addDock(QT_TR_NOOP("Elements"));
    m_pFoldersDock = addDock(QT_TR_NOOP("Folders"));
    m_pFilesDock = addDock(QT_TR_NOOP("Files"));
    m_pFlowsDock = addDock(QT_TR_NOOP("Flows"));
    m_pPropertiesDock = addDock(QT_TR_NOOP("Properties"));
    m_pMessagesDock1 = addDock(QT_TR_NOOP("Messages"));
    m_pMessagesDock2 = addDock(QT_TR_NOOP("Messages 2"));
    m_pMessagesDock3 = addDock(QT_TR_NOOP("Messages 3"));
    m_pStatisticsDock1 = addDock(QT_TR_NOOP("Statistics"));
    m_pStatisticsDock2 = addDock(QT_TR_NOOP("Statistics 2"));
    m_pStatisticsDock3 = addDock(QT_TR_NOOP("Statistics 3"));
    m_pProgressDock = addDock(QT_TR_NOOP("Progress"));
    m_pDashboardDock = addDock(QT_TR_NOOP("Dashboard"));
    m_pUsersDock = addDock(QT_TR_NOOP("Users"));
}

void WorkspaceWindow::initializeBarsAndActions()
{
    // Needs the core's actions: without them the window stays without menu bar, tool bars and
    // checker signals.
    WorkspaceActions *all = wsActions();
    if (!all)
        return;
    setMenuBar(all->m_pMenuBar);
    for (QToolBar *bar : all->toolBars())
        addToolBar(Qt::TopToolBarArea, bar);
    if (all->checker()) {
        // Queued, so that the slots run from the window's event loop and not inside the checker's
        // emit.
        connect(all->checker(), &ServerRunningChecker::availabilityChanged, this,
                &WorkspaceWindow::serverAvailabilityChanged, Qt::QueuedConnection);
        connect(all->checker(), &ServerRunningChecker::answerChanged, all, &WorkspaceActions::updateActions,
                Qt::QueuedConnection);
    }
}

void WorkspaceWindow::serverAvailabilityChanged(bool running)
{
    // A queued signal can still arrive after the close was accepted.
    if (m_closed)
        return;
    const QString server = DVCore::EnvManager::appServer08Name(DVCore::ProductCustom);
    const QString designer = DVCore::EnvManager::appDesigner08Name(DVCore::ProductCustom);
    const auto notify = [&](const QString &text) {
        // One box is made at the first notice and reused, so repeated losses don't pile up
        // windows. It is not modal: the designer stays usable while the server is away.
        if (!m_serverNotice) {
            m_serverNotice = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok, this);
            m_serverNotice->setObjectName(QStringLiteral("serverNotice"));
            m_serverNotice->setModal(false);
        }
        m_serverNotice->setWindowTitle(tr("%1 not reached").arg(server));
        m_serverNotice->setText(text);
        m_serverNotice->show();
        statusBar()->showMessage(text);
    };
    WorkspaceActions *all = wsActions();
    WorkspaceCore *core = WorkspaceCore::m_Instance;
    FlowManager *manager = core ? core->flowManagerObject() : nullptr;
    if (!running) {
        // Remembers the loss, so that a later "running" signal is taken as a return. Without a
        // loss before it, such a signal does nothing.
        m_serverLost = true;
        // Nothing runs while the server is away: no flow shows as active.
        if (manager) {
            static const QStringList kActive{QStringLiteral("Running"), QStringLiteral("Starting"),
                                             QStringLiteral("Stopping")};
            for (FlowView *view : manager->managedFlows()) {
                if (view && kActive.contains(view->storedStatus()))
                    view->setFlowStatus(QStringLiteral("Undefined"), true);
            }
        }
        notify(tr("%1 has stopped. Its flows are not processed, and the commands that need it are "
                  "unavailable until it runs again; %2 reconnects by itself then.")
                   .arg(server, designer));
        if (all)
            all->updateActions();
        return;
    }
    // The first "running" after a normal start ends here, without a message or a reload.
    if (!m_serverLost)
        return;
    // Back, maybe on another designer port: the connection follows it.
    if (!ApplicationController::sarocServiceIsRunning() && !ApplicationController::followServerPort()) {
        // Reached when the service does not answer and its port could not be followed either.
        // m_serverLost stays true on this way out, so that the next "running" signal tries the
        // connection again.
        const QString down = ApplicationController::serverServicesDown();
        notify(tr("%1 runs again, but %2 can't reach it%3.")
                   .arg(server, designer, down.isEmpty() ? QString() : QStringLiteral(": ") + down));
        return;
    }
    // Cleared only once the connection works; the notice is then out of date and is hidden, not
    // deleted, for the next loss.
    m_serverLost = false;
    if (m_serverNotice)
        m_serverNotice->hide();
    statusBar()->showMessage(tr("%1 runs again").arg(server), 10000);
    // The loss set the active flows to "Undefined" on this side only, so their states have to be
    // loaded again.
    if (manager)
        manager->reloadFlowStates();
    if (all)
        all->updateActions();
}

void WorkspaceWindow::initializeBasicPanes()
{
    // Makes the panes that need no database. The core may be missing; the panes that take a
    // connection or a manager are then given null.
    WorkspaceCore *core = WorkspaceCore::m_Instance;
    // The canvas is made here but not placed: goToWorkspaceView makes it the central widget when
    // the view shows it.
    m_pCanvas = new FlowDesignArea();
    m_pCanvas->setObjectName(QStringLiteral("Canvas"));
    m_pElementsPane = new ElementsPane();
    m_pFoldersPane = new FoldersExplorer();
    m_pFilesPane = new FilesPane(core ? core->workspaceLink()->connection() : nullptr);
    // The folders pane works with the files pane, which therefore has to exist by now.
    m_pFoldersPane->setFilesPane(m_pFilesPane);
    m_pFlowsPane = new FlowPane(core ? core->flowManagerObject() : nullptr,
                                DVCore::AppPaths::userDataFolder() + QStringLiteral("/flowsPaneLayout.xml"));
    m_pPropertiesPane = new GuiLib::PropertiesExplorer();
    // The names are the designer's: read in full.
    m_pPropertiesPane->setFitNames(true);
    // Manager and pane know each other: the pane got the manager in its constructor, the manager
    // gets the pane here.
    if (core && core->flowManagerObject())
        core->flowManagerObject()->setFlowPane(m_pFlowsPane);
    if (WorkspaceActions *all = wsActions())
        m_pFlowsPane->setWorkspaceActions(all->flowPaneActions());

    m_pElementsPane->loadElementsLayout(false, QStringLiteral(":/Resources/Flow/xml_ElementsPaneLayout.xml"), true);
    m_pPropertiesPane->loadProperties(nullptr);

    m_pElementsDock->setWidget(m_pElementsPane);
    m_pFoldersDock->setWidget(m_pFoldersPane);
    m_pFilesDock->setWidget(m_pFilesPane);
    m_pFlowsDock->setWidget(m_pFlowsPane);
    m_pPropertiesDock->setWidget(m_pPropertiesPane);
    // Registered under its settings key, so that saveHeaders in closeEvent includes this header.
    WorkspaceCore::registerHeader(QStringLiteral("Workspace/Headers/PropertiesPane"), m_pPropertiesPane->header());
}

void WorkspaceWindow::restoreWindowLayout()
{
    // The stored size tells a first start from a later one, since closeEvent writes it together
    // with position and state.
    const QVariant storedSize = ConfigurationManager::getValue(QStringLiteral("Workspace/WindowSize"));
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!storedSize.isValid() && screen) {
        // A first start: the window takes most of the screen, centred, so
        // the panes have room from the start.
        const QRect available = screen->availableGeometry();
        // The minimum size is applied first and the screen limit last, so that the screen wins.
        // 1920 x 1040 available gives 1728 x 936; 800 x 560 gives 720 x 504, raised to 800 x 600
        // and cut back to 800 x 560.
        QRect frame(QPoint(), (available.size() * 9 / 10).expandedTo(minimumSize()).boundedTo(available.size()));
        frame.moveCenter(available.center());
        setGeometry(frame);
        return;
    }
    const QPoint position =
        ConfigurationManager::getValue(QStringLiteral("Workspace/WindowPosition"), QPoint(100, 100)).toPoint();
    const QSize size = storedSize.isValid() ? storedSize.toSize() : QSize(800, 600);
    const int state = ConfigurationManager::getValue(QStringLiteral("Workspace/WindowState"), 0).toInt();
    // Only the primary screen is looked at. A window left at x = 2500 beside a 1920 wide primary
    // screen counts as outside and opens maximised; without a screen the rectangle is invalid,
    // with the same result.
    const QRect area = screen ? screen->geometry() : QRect();
    // Strictly inside: a point on the screen's edge counts as outside.
    const bool inside = area.isValid() && position.x() > area.left() && position.x() < area.right()
                        && position.y() > area.top() && position.y() < area.bottom();
    if (inside) {
        move(position);
        resize(size);
    } else {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    // The stored state is added to the current one, so the maximising above is kept even when the
    // stored state is 0.
    setWindowState(windowState() | Qt::WindowStates(state));
}

void WorkspaceWindow::initializeDBPanes()
{
    WorkspaceCore *core = WorkspaceCore::m_Instance;
    // Needs initializeBasicPanes to have run: the flows pane is used without a test.
    m_pFlowsPane->loadLayout();
    // A waited server request, so the connection has to be up. The message and the statistics
    // panes share the one answer.
    const QString database = WorkspaceCore::getLogsDatabaseInfo();
    WorkspaceActions *all = wsActions();
    QAction *exportAction = all ? all->m_pExportLogMessages : nullptr;
    QAction *clearAction = all ? all->m_pClearLogMessages : nullptr;
    m_pMessagePane1 = new MessagePane(database, exportAction, clearAction);
    m_pMessagePane2 = new MessagePane(database, exportAction, clearAction);
    m_pMessagePane3 = new MessagePane(database, exportAction, clearAction);
    m_pMessagePane1->setId(1);
    m_pMessagePane2->setId(2);
    m_pMessagePane3->setId(3);
    m_pStatisticsPane1 = new StatisticsPane(database);
    m_pStatisticsPane2 = new StatisticsPane(database);
    m_pStatisticsPane3 = new StatisticsPane(database);
    m_pProgressPane = new ProgressPane(core ? core->sarocConnection() : nullptr);
    m_pDashboardPane = new GuiLib::DashboardPane(core ? core->sarocConnection() : nullptr);
    // The window owns this object; the users pane is given a plain pointer to it.
    m_points = std::make_unique<FlowManagerPoints>(core ? core->flowManagerObject() : nullptr);
    m_pUsersPane = new UsersPane(m_points.get(), &WorkspaceCore::registerHeader);
    m_pUsersPane->setMainWindow(this);

    m_pMessagesDock1->setWidget(m_pMessagePane1);
    m_pMessagesDock2->setWidget(m_pMessagePane2);
    m_pMessagesDock3->setWidget(m_pMessagePane3);
    m_pMessagePane1->m_hostDockWidget = m_pMessagesDock1;
    m_pMessagePane2->m_hostDockWidget = m_pMessagesDock2;
    m_pMessagePane3->m_hostDockWidget = m_pMessagesDock3;
    // The scroll area lets the pane be wider or higher than its dock without forcing the dock to
    // grow. WorkspaceDockWidget::showEvent relies on this nesting to recognise the users pane.
    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_pUsersPane);
    m_pStatisticsDock1->setWidget(m_pStatisticsPane1);
    m_pStatisticsDock2->setWidget(m_pStatisticsPane2);
    m_pStatisticsDock3->setWidget(m_pStatisticsPane3);
    m_pProgressDock->setWidget(m_pProgressPane);
    m_pDashboardDock->setWidget(m_pDashboardPane);
    m_pUsersDock->setWidget(scroll);
    m_pUsersPane->setVisible(true);

    // At most one message is shown: an error of the logs database hides one of the statistics
    // database, and of the statistics panes the first that failed is enough.
    QString message = logDatabaseError();
    if (message.isEmpty()) {
        for (StatisticsPane *pane : statisticsPanes()) {
            if (pane->databaseError()) {
                message = tr("Failed to connect to the statistics database");
                break;
            }
        }
    }
    if (!message.isEmpty())
        QMessageBox::warning(this, tr("Database error"), message, QMessageBox::Ok);

    WorkspaceCore::registerHeader(QStringLiteral("Workspace/Headers/DashboardPane"), m_pDashboardPane->header());
    WorkspaceCore::registerHeader(QStringLiteral("Workspace/Headers/MessagePane1"),
                                  m_pMessagePane1->tableView()->horizontalHeader());
    WorkspaceCore::registerHeader(QStringLiteral("Workspace/Headers/MessagePane2"),
                                  m_pMessagePane2->tableView()->horizontalHeader());
    WorkspaceCore::registerHeader(QStringLiteral("Workspace/Headers/MessagePane3"),
                                  m_pMessagePane3->tableView()->horizontalHeader());
}

QList<MessagePane *> WorkspaceWindow::messagePanes() const
{
    // Empty until initializeDBPanes has run, so callers can loop over the result without testing
    // the panes themselves.
    QList<MessagePane *> panes;
    for (MessagePane *pane : {m_pMessagePane1, m_pMessagePane2, m_pMessagePane3}) {
        if (pane)
            panes.append(pane);
    }
    return panes;
}

QList<StatisticsPane *> WorkspaceWindow::statisticsPanes() const
{
    QList<StatisticsPane *> panes;
    for (StatisticsPane *pane : {m_pStatisticsPane1, m_pStatisticsPane2, m_pStatisticsPane3}) {
        if (pane)
            panes.append(pane);
    }
    return panes;
}

int WorkspaceWindow::storedView()
{
    // A stored 0, 7 or a text that is no number becomes view 1, so callers can rely on a value
    // from 1 to 6.
    const int view = ConfigurationManager::getValue(kViewKey, 1).toInt();
    return view >= 1 && view <= 6 ? view : 1;
}

bool WorkspaceWindow::storedViewCanvas(int view)
{
    // Without a stored choice, views 1 to 3 show the canvas and 4 to 6 do not. A stored choice
    // overrides this, so a view from 4 on can have a canvas as well.
    return ConfigurationManager::getValue(canvasKey(view), view < 4).toBool();
}

void WorkspaceWindow::replaceCanvas()
{
    WorkspaceCore *core = WorkspaceCore::m_Instance;
    FlowManager *manager = core ? core->flowManagerObject() : nullptr;
    // Takes the canvas out of the window by putting a new, hidden one in its place and deleting
    // the old. Call it only while the old canvas is the central widget, as the last line deletes
    // whatever is central.
    FlowDesignArea *old = m_pCanvas;
    auto *fresh = new FlowDesignArea();
    fresh->setObjectName(QStringLiteral("Canvas"));
    QList<FlowView *> tiles;
    if (manager) {
        for (FlowView *view : manager->managedFlows()) {
            // Flows with a thumbnail are the ones carried over as tiles; the active flow is loaded
            // separately, and before them.
            if (view->thumbnail())
                tiles.append(view);
        }
        if (FlowView *active = manager->activeFlow())
            fresh->loadFlow(active);
        if (!tiles.isEmpty())
            fresh->loadFlows(tiles, false);
    }
    // The old canvas is unloaded while it and the flows' views still exist; the deletion comes
    // last.
    old->unload();
    if (!tiles.isEmpty())
        fresh->loadFlows(tiles, true);
    // The member and the flow manager are switched to the new canvas before the old one is
    // deleted, so that neither is left with a dead pointer.
    m_pCanvas = fresh;
    if (manager)
        manager->setDesignArea(fresh);
    fresh->hide();
    // takeCentralWidget hands the old canvas over to the caller, which makes this delete
    // necessary. The new one stays without a place until a view with canvas is chosen.
    delete takeCentralWidget();
}

void WorkspaceWindow::goToWorkspaceView(int view, bool resetLayout, bool keepDocks, bool firstShow)
{
    // Set for the whole rearrangement and cleared near the end. An early return in between would
    // leave the docks cut off from the actions.
    WorkspaceDockWidget::m_BlockCallbacks = true;
    const int stored = storedView();
    // View 0 means the stored view. With view 1 stored, a call for view 4 first saves the layout
    // of 1 and then builds 4; a call for 0 or 1 saves nothing at this point.
    const int target = view == 0 ? stored : view;
    // Has to come before the docks are touched, while the window still shows the old view. On the
    // first show there is no layout worth saving, and the stored one would be overwritten.
    if (target != stored && !firstShow)
        storeLayout(stored, dockSizes());
    // A reset goes back to the view's own default, whatever canvas choice was stored.
    const bool showCanvas = resetLayout ? target < 4 : storedViewCanvas(target);
    if (showCanvas && !centralWidget()) {
        setCentralWidget(m_pCanvas);
        m_pCanvas->show();
    }
    if (centralWidget() && !showCanvas)
        replaceCanvas();

    // Stays empty for a kept or a factory layout; applyDockSizes then changes nothing.
    QVariantMap sizes;
    QList<WorkspaceDockWidget *> visible;
    for (WorkspaceDockWidget *dock : m_Docks) {
        // Noted now, because the removal below hides every dock.
        if (dock->isVisible())
            visible.append(dock);
    }
    // Without a canvas the docks are held to the bottom area, which then fills the window. The top
    // area is not offered in either case.
    const Qt::DockWidgetAreas areas =
        showCanvas ? (Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea)
                   : Qt::BottomDockWidgetArea;
    for (WorkspaceDockWidget *dock : m_Docks) {
        // Each dock is taken out and added afresh, so that splits and tabs of the previous view
        // don't carry over.
        removeDockWidget(dock);
        dock->setAllowedAreas(areas);
        addDockWidget(Qt::BottomDockWidgetArea, dock);
    }
    // removeDockWidget hides a dock; addDockWidget does not show it again.
    for (WorkspaceDockWidget *dock : m_Docks)
        dock->hide();

    // The docks that were visible are shown again in the new view, and the result replaces the
    // layout stored for it.
    if (keepDocks) {
        for (WorkspaceDockWidget *dock : visible)
            dock->show();
        storeLayout(target, dockSizes());
    } else {
        // A view opened for the first time has no state, and gets the factory layout just as after
        // a reset.
        const QByteArray state = ConfigurationManager::getValue(layoutKey(target)).toByteArray();
        if (state.isEmpty() || resetLayout) {
            // The argument is evaluated first: goToFactoryView builds the layout and measures it,
            // and only then does storeLayout save the state it left.
            storeLayout(target, goToFactoryView(target));
        } else {
            // The version 0 has to match the one storeLayout saves with; QMainWindow refuses a
            // state of another version.
            restoreState(state, 0);
            restoreState(state, 0);
            sizes = ConfigurationManager::getValue(sizesKey(target)).toMap();
        }
    }
    // The sizes take once the restored layout has been made.
    QTimer::singleShot(0, this, [this, sizes, showCanvas] {
        // Sizes first, then the canvas's share: the second step corrects what the stored sizes
        // leave too small for the canvas.
        applyDockSizes(sizes);
        if (showCanvas)
            keepCanvasShare();
    });
    // Written after the outgoing view was saved, since storedView reads this key. closeEvent
    // stores its layout under the view named here.
    ConfigurationManager::setValue(kViewKey, target);
    ConfigurationManager::setValue(canvasKey(target), showCanvas);
    // Cleared before the actions are synchronised, which is done once here for all docks instead
    // of once for each event.
    WorkspaceDockWidget::m_BlockCallbacks = false;
    if (WorkspaceActions *all = wsActions())
        all->syncToolsetsToWorkspace();
    if (m_pFilesPane && m_pFilesPane->isVisible())
        QTimer::singleShot(200, m_pFilesPane, &FilesPane::refreshBackingPaths);
    if (m_pFoldersPane && m_pFoldersPane->isVisible())
        m_pFoldersPane->restoreLastFolderPath();
    updateWorkspace();
}

void WorkspaceWindow::storeLayout(int view, const QVariantMap &sizes)
{
    // The state is taken from the window as it is now, so the caller must have finished the view's
    // layout. The sizes are passed in, since a caller may already have measured them.
    ConfigurationManager::setValue(layoutKey(view), saveState(0));
    ConfigurationManager::setValue(sizesKey(view), sizes);
}

bool WorkspaceWindow::shownDocked(const QDockWidget *dock) const
{
    // A pane behind another's tab is laid out outside the window.
    return dock->isVisible() && !dock->isFloating() && rect().intersects(dock->geometry());
}

QVariantMap WorkspaceWindow::dockSizes() const
{
    // Panes behind a tab or floating are missing from the map, so that applying it later leaves
    // them alone.
    QVariantMap sizes;
    for (WorkspaceDockWidget *dock : m_Docks) {
        if (shownDocked(dock))
            sizes.insert(dock->objectName(), dock->size());
    }
    return sizes;
}

void WorkspaceWindow::applyDockSizes(const QVariantMap &sizes)
{
    QList<QDockWidget *> docks;
    QList<int> widths;
    QList<int> heights;
    for (WorkspaceDockWidget *dock : m_Docks) {
        // A name that is missing from the map gives an invalid size, and the dock is skipped. The
        // three lists grow together, so that one index means the same dock in each.
        const QSize size = sizes.value(dock->objectName()).toSize();
        if (!shownDocked(dock) || !size.isValid())
            continue;
        docks.append(dock);
        widths.append(size.width());
        heights.append(size.height());
    }
    if (docks.isEmpty())
        return;
    // resizeDocks handles one direction for each call, hence the two passes with separate orders:
    // the widest dock need not be the highest.
    resizeDocksInOrder(docks, widths, Qt::Horizontal);
    resizeDocksInOrder(docks, heights, Qt::Vertical);
}

void WorkspaceWindow::resizeDocksInOrder(const QList<QDockWidget *> &docks, const QList<int> &sizes,
                                         Qt::Orientation orientation)
{
    // Each pane sets the extent of its whole area as well: the one that
    // spans the area (the largest) comes last, so that the area keeps it.
    QList<int> order;
    // Indexes are sorted instead of the lists, so that a dock stays paired with its size; surplus
    // entries of the longer list are ignored.
    for (int n = 0; n < docks.size() && n < sizes.size(); ++n)
        order.append(n);
    // Ascending: sizes 300, 120 and 200 give the order 1, 2, 0, so the dock of 300 is handed over
    // last. Equal sizes keep the order of the caller.
    std::stable_sort(order.begin(), order.end(), [&sizes](int a, int b) { return sizes.at(a) < sizes.at(b); });
    QList<QDockWidget *> sortedDocks;
    QList<int> sortedSizes;
    for (int n : std::as_const(order)) {
        sortedDocks.append(docks.at(n));
        sortedSizes.append(sizes.at(n));
    }
    resizeDocks(sortedDocks, sortedSizes, orientation);
}

void WorkspaceWindow::fitShownDocks()
{
    // Looks for docks that are squeezed below their minimum hint or lie over another one, and
    // moves one of them behind a tab in each pass until nothing is crowded or no partner is left.
    const auto tooSmall = [](const QDockWidget *dock) {
        const QSize least = dock->minimumSizeHint();
        return dock->width() < least.width() || dock->height() < least.height();
    };
    // Bounded: each pass puts one pane behind another's tab.
    for (int pass = 0; pass < m_Docks.size(); ++pass) {
        // The geometry read below has to include the tab made in the previous pass.
        layout()->activate();
        QList<WorkspaceDockWidget *> shown;
        for (WorkspaceDockWidget *dock : m_Docks) {
            if (shownDocked(dock))
                shown.append(dock);
        }
        QList<WorkspaceDockWidget *> crowded;
        for (WorkspaceDockWidget *dock : std::as_const(shown)) {
            // A dock counts as crowded when it is too small or overlaps another; an overlap marks
            // both docks.
            bool covers = tooSmall(dock);
            for (WorkspaceDockWidget *other : std::as_const(shown))
                covers = covers || (other != dock && dock->geometry().intersects(other->geometry()));
            if (covers)
                crowded.append(dock);
        }
        if (crowded.isEmpty())
            return;
        // The pane shown last gives way first.
        WorkspaceDockWidget *guest = crowded.first();
        for (int n = m_lastShown.size() - 1; n >= 0; --n) {
            if (crowded.contains(m_lastShown.at(n))) {
                guest = m_lastShown.at(n);
                break;
            }
        }
        // The host is the largest dock by surface in the guest's own area, so that the guest stays
        // on its side of the window: 600 x 200 is chosen over 300 x 300.
        WorkspaceDockWidget *host = nullptr;
        for (WorkspaceDockWidget *dock : std::as_const(shown)) {
            if (dock == guest || dockWidgetArea(dock) != dockWidgetArea(guest))
                continue;
            if (!host || dock->width() * dock->height() > host->width() * host->height())
                host = dock;
        }
        // Alone in its area, the guest has nothing to share a tab with, and further passes would
        // find the same.
        if (!host)
            return;
        tabifyDockWidget(host, guest);
        // The guest is brought to the front, so the pane just asked for is the one seen. The host
        // now lies behind it and no longer counts as shown.
        guest->raise();
    }
}

void WorkspaceWindow::keepCanvasShare()
{
    // Without a central widget the docks have the whole window and there is nothing to keep.
    QWidget *canvas = centralWidget();
    if (!canvas)
        return;
    // A third of the window at least; the panes below give up what it
    // lacks, each in proportion to its height. Bounded: the panes' own
    // minimum sizes may leave less.
    for (int pass = 0; pass < 3; ++pass) {
        layout()->activate();
        // For a window 900 high this asks for 301; a canvas of 201 then lacks 100.
        const int wanted = height() / 3 + 1;
        const int lacking = wanted - canvas->height();
        if (lacking <= 0)
            return;
        QList<QDockWidget *> below;
        QList<int> heights;
        int top = height();
        int bottom = 0;
        for (WorkspaceDockWidget *dock : m_Docks) {
            if (!shownDocked(dock) || dockWidgetArea(dock) != Qt::BottomDockWidgetArea)
                continue;
            below.append(dock);
            heights.append(dock->height());
            top = qMin(top, dock->y());
            bottom = qMax(bottom, dock->y() + dock->height());
        }
        // The extent of the whole area and not the sum of the heights, as panes side by side share
        // the same rows.
        const int area = bottom - top;
        // The panes together are no higher than what is missing, so shrinking them can't give
        // enough.
        if (below.isEmpty() || area <= lacking)
            return;
        // With an area of 500 and 100 lacking the factor is 0.8: panes of 300 and 200 become 240
        // and 160. A height never drops below 1.
        const double keep = double(area - lacking) / area;
        for (int &h : heights)
            h = qMax(1, int(h * keep));
        resizeDocksInOrder(below, heights, Qt::Vertical);
    }
}

QVariantMap WorkspaceWindow::goToFactoryView(int view)
{
    // Works in three steps: minimum sizes push the docks into their proportions, the layout is
    // made, and the minimums are given up so that the operator can resize freely. Fixed heights
    // follow for views 1 to 3. It expects the docks hidden and in the bottom area, as
    // goToWorkspaceView leaves them.
    for (WorkspaceDockWidget *dock : m_Docks)
        dock->setFloating(false);
    const int w = width();
    const int h = height();
    // Cuts off the fraction: a quarter of 1001 is 250.
    const auto frac = [](int whole, double part) { return int(whole * part); };
    // addDockWidget also moves a dock that already sits in another area; show is needed because
    // the docks come in hidden.
    const auto place = [this](WorkspaceDockWidget *dock, Qt::DockWidgetArea area) {
        addDockWidget(area, dock);
        dock->show();
    };
    // A dock below another: taken out of the area first, so that the split
    // places it under the first dock instead of beside the others.
    const auto below = [this](WorkspaceDockWidget *upper, WorkspaceDockWidget *lower) {
        removeDockWidget(lower);
        splitDockWidget(upper, lower, Qt::Vertical);
        lower->show();
    };
    // The minimum sizes above place the panes; they are given up once the
    // layout has been made with them.
    QList<QWidget *> placed;
    const auto reset = [&placed](QWidget *widget) {
        // The panes of initializeDBPanes may not exist yet, so a null is passed over.
        if (widget)
            placed.append(widget);
    };
    QWidget *messages = m_pMessagePane1;
    switch (view) {
    case 1:
    case 2: {
        // The widths add up to 0.95 of the window, for elements 0.2, canvas 0.5 and the right
        // column 0.25: 1520 of 1600. The rest is left for the separators.
        m_pCanvas->setMinimumWidth(frac(w, 0.5));
        m_pElementsPane->setMinimumWidth(frac(w, 0.2));
        const bool test = view == 2;
        m_pFilesPane->setMinimumSize(frac(w, 0.5), frac(h, test ? 0.2 : 0.25));
        m_pFoldersPane->setMinimumSize(frac(w, 0.25), frac(h, test ? 0.45 : 0.25));
        m_pPropertiesPane->setMinimumSize(frac(w, 0.25), frac(h, 0.45));
        m_pFlowsPane->setMinimumWidth(frac(w, 0.25));
        // The bottom area gets the left corner and the right area the right one, so the flows and
        // properties column runs down the full height while folders and files lie under elements
        // and canvas.
        setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
        setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
        place(m_pElementsDock, Qt::LeftDockWidgetArea);
        place(m_pFlowsDock, Qt::RightDockWidgetArea);
        place(m_pPropertiesDock, Qt::RightDockWidgetArea);
        place(m_pFoldersDock, Qt::BottomDockWidgetArea);
        place(m_pFilesDock, Qt::BottomDockWidgetArea);
        if (test) {
            // Messages go under the files, and progress and dashboard join them as tabs. The chain
            // of two tabify calls puts all three into one group.
            below(m_pFilesDock, m_pMessagesDock1);
            m_pProgressDock->show();
            m_pDashboardDock->show();
            tabifyDockWidget(m_pMessagesDock1, m_pProgressDock);
            tabifyDockWidget(m_pProgressDock, m_pDashboardDock);
        }
        for (QWidget *pane : QList<QWidget *>{m_pElementsPane, m_pFilesPane, m_pFoldersPane, m_pPropertiesPane,
                                              m_pFlowsPane})
            reset(pane);
        break;
    }
    case 3:
        // Flows at 0.2 and canvas at 0.75 fill the upper part; below, the dashboard takes 0.3 and
        // the progress pane 0.6 of the width.
        m_pFlowsPane->setMinimumWidth(frac(w, 0.2));
        m_pCanvas->setMinimumWidth(frac(w, 0.75));
        if (m_pDashboardPane)
            m_pDashboardPane->setMinimumWidth(frac(w, 0.3));
        if (m_pProgressPane)
            m_pProgressPane->setMinimumSize(frac(w, 0.6), frac(h, 0.25));
        if (messages)
            messages->setMinimumHeight(frac(h, 0.25));
        setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
        place(m_pFlowsDock, Qt::LeftDockWidgetArea);
        place(m_pDashboardDock, Qt::BottomDockWidgetArea);
        place(m_pProgressDock, Qt::BottomDockWidgetArea);
        below(m_pProgressDock, m_pMessagesDock1);
        for (QWidget *pane : QList<QWidget *>{m_pFlowsPane, m_pDashboardPane, m_pProgressPane, messages})
            reset(pane);
        break;
    case 4:
        // Three message panes on top of each other, the first getting nearly half the height. Only
        // its minimum is set, so only it is reset.
        if (messages)
            messages->setMinimumHeight(frac(h, 0.45));
        place(m_pMessagesDock1, Qt::BottomDockWidgetArea);
        below(m_pMessagesDock1, m_pMessagesDock2);
        below(m_pMessagesDock2, m_pMessagesDock3);
        reset(messages);
        break;
    case 5:
        if (m_pStatisticsPane1)
            m_pStatisticsPane1->setMinimumSize(frac(w, 0.4), frac(h, 0.4));
        if (m_pStatisticsPane2)
            m_pStatisticsPane2->setMinimumWidth(frac(w, 0.4));
        if (m_pStatisticsPane3)
            m_pStatisticsPane3->setMinimumWidth(frac(w, 0.4));
        // The first statistics pane stands on the left; the third is split off below the second on
        // the right.
        place(m_pStatisticsDock1, Qt::BottomDockWidgetArea);
        place(m_pStatisticsDock2, Qt::BottomDockWidgetArea);
        below(m_pStatisticsDock2, m_pStatisticsDock3);
        for (QWidget *pane : QList<QWidget *>{m_pStatisticsPane1, m_pStatisticsPane2, m_pStatisticsPane3})
            reset(pane);
        break;
    case 6:
        // The only dock shown; it is already in the bottom area, which fills the window when there
        // is no canvas.
        m_pUsersDock->show();
        break;
    default:
        break;
    }
    // The minimum sizes have to take effect in a made layout before the next loop removes them.
    layout()->activate();
    for (QWidget *pane : std::as_const(placed))
        pane->setMinimumSize(0, 0);
    // The layout made with the panes' wishes gave their docks those minimum
    // sizes: they keep only their own.
    for (WorkspaceDockWidget *dock : m_Docks)
        dock->setMinimumSize(kDockMinimum);
    // The canvas is not among the panes reset above. Here the large share it was given is replaced
    // by a width it can be narrowed to.
    if (view >= 1 && view <= 3)
        m_pCanvas->setMinimumSize(200, 0);
    // The panes below the canvas get a fixed share of the height, so that
    // the canvas keeps the rest whatever the panes' own wishes.
    const auto heights = [&](const QList<QDockWidget *> &docks, const QList<double> &parts) {
        QList<int> sizes;
        // Parts and docks go by position, so both lists must be in the same order.
        for (double part : parts)
            sizes.append(frac(h, part));
        resizeDocksInOrder(docks, sizes, Qt::Vertical);
    };
    switch (view) {
    case 1:
        // Folders and files stand side by side, so both have the same share and the area takes 0.3
        // of the height, not 0.6.
        heights({m_pFoldersDock, m_pFilesDock}, {0.3, 0.3});
        break;
    case 2:
        // The folders' 0.4 equals files plus messages, 0.2 and 0.2, in the column beside it.
        // Progress and dashboard are tabs of the messages and repeat that share.
        heights({m_pFoldersDock, m_pFilesDock, m_pMessagesDock1, m_pProgressDock, m_pDashboardDock},
                {0.4, 0.2, 0.2, 0.2, 0.2});
        break;
    case 3:
        // The dashboard spans the area with 0.45; beside it progress and messages need 0.22 each,
        // 0.44 together.
        heights({m_pDashboardDock, m_pProgressDock, m_pMessagesDock1}, {0.45, 0.22, 0.22});
        break;
    default:
        break;
    }
    // Made once more, so that the sizes returned for storing are those after the heights were set.
    layout()->activate();
    return dockSizes();
}

void WorkspaceWindow::updateWorkspace()
{
    WorkspaceCore *core = WorkspaceCore::m_Instance;
    FlowManager *manager = core ? core->flowManagerObject() : nullptr;
    FlowView *current = manager ? manager->activeFlow() : nullptr;
    // Gives "product - flow name" while a flow is active, and the product name alone otherwise.
    QString title = productName();
    if (current)
        title += QStringLiteral(" - ") + current->flowName();
    setWindowTitle(title);
    if (m_pPropertiesPane) {
        // Only an active flow that can't be edited locks the properties; with no flow the pane
        // stays enabled. The viewport is disabled and not the pane, so the header stays usable.
        m_pPropertiesPane->viewport()->setEnabled(!current || current->isEditable());
        m_pPropertiesPane->explorerModel()->refresh();
    }
    if (WorkspaceActions *all = wsActions())
        all->updateActions();
}

void WorkspaceWindow::alignDialogToWindow(QDialog *dialog)
{
    if (!dialog)
        return;
    // Only the position changes. The dialog should have its final size by now, or it will sit off
    // centre.
    QRect frame = dialog->geometry();
    frame.moveCenter(geometry().center());
    dialog->setGeometry(frame);
}

QMenu *WorkspaceWindow::createPopupMenu()
{
    // QMainWindow calls this for the context menu of its bars and docks. The docks are listed by
    // their English titles in alphabetical order, not in the order of m_Docks.
    auto *menu = new QMenu(this);
    WorkspaceActions *all = wsActions();
    if (all)
        menu->addAction(all->m_pCanvas);
    const QList<WorkspaceDockWidget *> order = {m_pDashboardDock,  m_pElementsDock,    m_pFilesDock,
                                                m_pFlowsDock,      m_pFoldersDock,     m_pMessagesDock1,
                                                m_pMessagesDock2,  m_pMessagesDock3,   m_pProgressDock,
                                                m_pPropertiesDock, m_pStatisticsDock1, m_pStatisticsDock2,
                                                m_pStatisticsDock3, m_pUsersDock};
    for (WorkspaceDockWidget *dock : order)
        menu->addAction(dock->toggleViewAction());
    menu->addSeparator();
    if (all)
        menu->addAction(all->m_pResetView);
    return menu;
}

QString WorkspaceWindow::logDatabaseError() const
{
    // Reports the first pane that failed. An empty text means no failure, also when the panes
    // don't exist yet.
    for (MessagePane *pane : messagePanes()) {
        if (!pane->databaseFailed())
            continue;
        QString text;
        QString path;
        QString connection;
        pane->getErrorParameters(text, path, connection);
        return tr("Failed to connect to the logs database\nDatabase: %1\nConnection name: %2\nError message: %3")
            .arg(path, connection, text);
    }
    return QString();
}

void WorkspaceWindow::keyPressEvent(QKeyEvent *event)
{
    // Shift has to be the only modifier, so Ctrl+Shift+A is passed on. The key gets here only if
    // the focused widget did not use it.
    if (event->key() == Qt::Key_A && event->modifiers() == Qt::ShiftModifier) {
        SplashScreen splash(this, true);
        splash.exec();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void WorkspaceWindow::closeUnattended()
{
    // Also read by closeEvent, which then asks nothing. Set before the timer starts, so that a
    // question already open is answered with it.
    m_unattended = true;
    if (!m_unattendedTimer) {
        // A timer instead of a direct close: its ticks also arrive in the event loops of open
        // menus and dialogs, which have to be ended before the window can close.
        m_unattendedTimer = new QTimer(this);
        m_unattendedTimer->setInterval(100);
        connect(m_unattendedTimer, &QTimer::timeout, this, &WorkspaceWindow::unattendedCloseStep);
    }
    m_unattendedTimer->start();
}

void WorkspaceWindow::unattendedCloseStep()
{
    // One obstacle for each tick: popup first, then the modal dialog, then the window. Closing one
    // may uncover another, which the next tick deals with.
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    if (QWidget *modal = QApplication::activeModalWidget()) {
        auto *dialog = qobject_cast<QDialog *>(modal);
        // The first tick rejects a dialog as if the operator had cancelled it. If the same one is
        // still in front at the next tick, it is ended by force.
        if (dialog && modal != m_lastCancelled) {
            dialog->reject();
        } else if (dialog) {
            // A dialog whose reject() did not end it (it asked, or refused)
            // is ended without its own handling.
            dialog->done(QDialog::Rejected);
            dialog->hide();
        } else {
            modal->close();
        }
        // Kept only to be compared with the next tick's dialog; it is not used to reach the
        // widget, which may be gone by then.
        m_lastCancelled = modal;
        return;
    }
    m_lastCancelled = nullptr;
    // A close under way (its shutdown wait) ends by itself.
    if (!m_inCloseEvent && !m_closed)
        close();
}

void WorkspaceWindow::closeEvent(QCloseEvent *event)
{
    m_inCloseEvent = true;
    // Clears the mark on every way out. It is needed because the question and the shutdown wait
    // run event loops, in which unattendedCloseStep may tick and must not close a second time.
    const auto leaving = qScopeGuard([this] { m_inCloseEvent = false; });
    WorkspaceCore *core = WorkspaceCore::m_Instance;
    WorkspaceActions *all = wsActions();
    const QString preference =
        ConfigurationManager::getValue(ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER).toString();
    // Stored before the question, so these values are kept also when the close is cancelled.
    // restoreWindowLayout reads them at the next start.
    ConfigurationManager::setValue(QStringLiteral("Workspace/WindowPosition"), pos());
    ConfigurationManager::setValue(QStringLiteral("Workspace/WindowSize"), size());
    ConfigurationManager::setValue(QStringLiteral("Workspace/WindowState"), int(windowState()));
    WorkspaceCore::saveHeaders();
    // Decides whether the close goes ahead, and starts or shuts down the service on the way; false
    // means the operator cancelled.
    const bool closing = [&] {
        FlowManager *manager = core ? core->flowManagerObject() : nullptr;
        const auto shutDown = [] { WorkspaceCore::shutdownService(tr("exiting the application")); };
        // A flow whose state the server has not told yet (a close right
        // after the start) may be running: the server is not shut down
        // under it without the question.
        if (!manager || (!manager->hasActiveFlows() && !manager->hasFlowsOfUnknownState())) {
            // With no flow active or in doubt, nothing is lost by a shutdown, so neither the
            // preference nor the operator is asked.
            shutDown();
            return true;
        }
        // Nobody is there to answer: the flows go on running on the server,
        // and nothing here waits for them to stop.
        if (m_unattended)
            return true;
        // Tests for a word, not the full text: "Ensure processing is stopped" shuts down, "Ensure
        // processing is started" starts. A text with both words counts as stop, and one with
        // neither leads to the question.
        const QString lower = preference.toLower();
        if (lower.contains(QLatin1String("stop"))) {
            shutDown();
            return true;
        }
        if (lower.contains(QLatin1String("start"))) {
            s_startService();
            return true;
        }
        const QString server = DVCore::EnvManager::appServer08Name(DVCore::ProductCustom);
        const QString designer = DVCore::EnvManager::appDesigner08Name(DVCore::ProductCustom);
        // Picks the wording, and decides whether a Yes still has to start the service.
        const bool running = s_serverRunning();
        const QString title = running ? tr("Keep processing?") : tr("Start processing?");
        const QString text = (running ? tr("Do you want %1 to keep processing flows after %2 exits?")
                                      : tr("Do you want %1 to start processing flows after %2 exits?"))
                                 .arg(server, designer);
        bool dontAsk = false;
        const int answer = s_closeQuestion(title, text, dontAsk);
        // A signal that came while the question was open answers it: the
        // flows keep running.
        if (m_unattended)
            return true;
        // The stored choice stays untranslated: later closes test it for
        // "stop" and "start".
        if (answer == QMessageBox::Yes) {
            if (dontAsk)
                ConfigurationManager::setValue(ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER,
                                               QStringLiteral("Ensure processing is started"));
            if (!running)
                s_startService();
            return true;
        }
        if (answer == QMessageBox::No) {
            shutDown();
            if (dontAsk)
                ConfigurationManager::setValue(ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER,
                                               QStringLiteral("Ensure processing is stopped"));
            return true;
        }
        // Neither Yes nor No: the window stays open, and the check box is ignored.
        return false;
    }();
    if (closing) {
        // Only a close that goes ahead ends the panes' refreshing and the
        // checker; after Cancel the designer goes on as before.
        if (m_pDashboardPane)
            m_pDashboardPane->finalise();
        if (m_pFilesPane)
            m_pFilesPane->finalise();
        for (MessagePane *pane : messagePanes())
            pane->finalise();
        if (all)
            all->stopChecker();
    }
    // Saved while the docks are still visible, since dockSizes skips hidden ones. Like the
    // position, this is also done for a cancelled close.
    storeLayout(storedView(), dockSizes());
    if (m_pFlowsPane)
        m_pFlowsPane->saveLayout();
    if (closing) {
        // The statistics panes share one database, so it is closed once for all, and only if a
        // pane was made.
        if (!statisticsPanes().isEmpty())
            StatisticsPane::closeDatabase();
        // Stays set: the docks hidden along with the window must not update actions that are about
        // to go.
        WorkspaceDockWidget::m_BlockCallbacks = true;
        // From here on serverAvailabilityChanged does nothing and the unattended timer no longer
        // calls close. Set before the signal, so that its receivers already find the window
        // closed.
        m_closed = true;
        event->accept();
        emit closed();
    } else {
        event->ignore();
    }
}

} // namespace Omvika
