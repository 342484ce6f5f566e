/*
 * Builds the designer's window, server connection, flow manager and dialogs, wires them together
 * and takes them down in a fixed order. Panes and canvas reach the core through the Links object,
 * the CanvasServices callbacks and static functions that look up m_Instance. Calls that wait for
 * the server go through the one ServerOperationDialog and fall back to a default when there is
 * none. Start-up runs in steps after construction: connectSaroc() first, then
 * perfromPostConnectionInit(), which uses panes and data the earlier steps prepared. Packages
 * named by later program starts pass through m_Import and end in importBatch(), while header
 * layouts are saved and restored under settings keys.
 */
#include "designer/workspace/workspacecore.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"
#include "core/flow/flow.h"
#include "core/flow/validation.h"
#include "core/flow/variablemanager.h"
#include "core/jobs/ijtrecords.h"
#include "core/environment/logmanager.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/connection/sarocconnection.h"
#include "guilib/dashboard/dashboardpane.h"
#include "designer/elementspane/elementitem.h"
#include "designer/elementspane/elementspane.h"
#include "designer/filespane/filespane.h"
#include "designer/filespane/filespanehost.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/flowspane/flowpane.h"
#include "designer/flowwizard/flowwizard.h"
#include "designer/folderspane/foldersexplorer.h"
#include "guilib/logview/logheaderview.h"
#include "designer/messagepane/messagepane.h"
#include "designer/panelinks/sarocpanelink.h"
#include "designer/panelinks/workspacelink.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "designer/preferences/userpreferencesdialog.h"
#include "designer/shell/applicationcontroller.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/userspane/userspane.h"
#include "designer/workspace/peappproxy.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QSettings>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <utility>

namespace Omvika {

// Set early in the constructor and cleared at the end of the destructor. The static functions
// depend on it, so they give their fallback values when no core exists.
WorkspaceCore *WorkspaceCore::m_Instance = nullptr;
// Maps a settings key to a header view. The map does not own the headers; the loops over it skip
// null entries.
QMap<QString, QHeaderView *> WorkspaceCore::m_WorkspaceHeaders;
const QString WorkspaceCore::kUser = QStringLiteral("RootDesigner");
const QString WorkspaceCore::kHost = QStringLiteral("127.0.0.1");

namespace {

// The position in this list matters: entry i belongs to the window's message pane i when export
// paths are saved and restored. Reordering the keys would hand stored paths to other panes.
const QStringList kMessagePaneKeys = {QStringLiteral("Workspace/Headers/MessagePane1"),
                                      QStringLiteral("Workspace/Headers/MessagePane2"),
                                      QStringLiteral("Workspace/Headers/MessagePane3")};

// Looked up anew on each call, so callers must be ready for null. What null means differs:
// validity checks then answer true, operations answer false, and queries answer an empty value.
ServerOperationDialog *dialog()
{
    return WorkspaceCore::m_Instance ? WorkspaceCore::m_Instance->serverOperationDialog() : nullptr;
}

// A package to import: an existing regular file whose suffix is exactly
// "sflow".
bool isFlowPackage(const QString &path)
{
    // The suffix is what follows the last dot and the comparison is case-sensitive: "a.b.sflow"
    // passes, "a.SFLOW" and a folder named "x.sflow" do not.
    const QFileInfo info(path);
    return info.isFile() && info.suffix() == QLatin1String("sflow");
}

} // namespace

// The panes reach the core through these two interfaces; their names clash
// with the core's own waited operations, so one small object serves both.
class WorkspaceCore::Links : public WorkspaceLink, public FilesPaneHost
{
public:
    explicit Links(WorkspaceCore *core) : m_core(core) {}

    QWidget *mainWindow() override { return m_core->m_pMainWindow; }
    FlowManagerLink *flowManager() override { return m_core->m_pFlowManager; }
    PaneConnectionLink *connection() override { return m_core->m_paneLink.get(); }
    QWidget *filesPane() override { return wsFilesPane(); }
    QWidget *foldersPane() override { return wsFoldersPane(); }
    void refreshFilesPanePath(const QString &path) override
    {
        if (FilesPane *pane = wsFilesPane())
            pane->refreshPath(path);
    }
    void showFoldersPanePath(const QString &path, bool expand) override
    {
        if (FoldersExplorer *pane = wsFoldersPane())
            pane->showPath(path, expand);
    }
    void searchForApplications(const QStringList &ids) override
    {
        // The class name is needed here. An unqualified call would find this override first and
        // recurse without end; the same holds for the other qualified calls below.
        WorkspaceCore::searchForApplications(ids);
    }
    bool setApplicationPath(const QString &id, const QString &path) override
    {
        return WorkspaceCore::setApplicationPath(id, path);
    }
    QMultiMap<QString, QString> getAllBackingPaths(const QString &flowId) override
    {
        return m_core->getAllBackingPaths(flowId);
    }
    bool retryJobs(const QStringList &jobPaths) override { return WorkspaceCore::retryJobs(jobPaths); }

private:
    WorkspaceCore *m_core;
};

// The order of construction is the order of dependence: connection, links, window, actions,
// please-wait dialog, flow manager, then the panes. Signals and canvas services are connected once
// the objects they capture exist.
WorkspaceCore::WorkspaceCore()
    : QObject(nullptr)
    , m_Import(isFlowPackage, ImportSequence::Open())
{
    // Whatever m_Import decides to open comes back through this callback, so queued packages and
    // openFileForImporting() share importBatch().
    m_Import.setBatchOpener([this](const QStringList &paths) { importBatch(paths); });
    // From here on the static accessors answer for this core, although the window and dialog are
    // still to be made. Code run by the steps below can therefore call them, but may get null.
    m_Instance = this;
    // The connection's password stays empty: it then uses the installation's
    // designer secret, read again after a refusal.
    m_pConnection = new SarocConnection(DVCore::EnvManager::appName08(DVCore::ProductPlain), false,
                                        kUser, QString(), kHost, 8080);
    // The port used is the one from designerPort(), read from the configuration, not the 8080
    // given to the constructor above.
    m_pConnection->init(kHost, designerPort(), kUser, QString());
    m_paneLink = std::make_unique<SarocPaneLink>(m_pConnection);
    m_links = std::make_unique<Links>(this);
    // Registered before the window and its panes are made, so that pane code can find the links as
    // soon as it runs. Both registrations get a plain pointer; m_links keeps the ownership.
    WorkspaceLink::setInstance(m_links.get());
    FilesPaneHost::setInstance(m_links.get());

    // m_pMainWindow is assigned only after the WorkspaceWindow constructor returns. The bars and
    // panes are set up by separate calls below, when the pointer and m_pActions are already in
    // place.
    m_pMainWindow = new WorkspaceWindow();
    m_pActions = new WorkspaceActions(this);
    m_pMainWindow->initializeBarsAndActions();
    // The flows pane needs the flow manager, so the please-wait dialog and
    // the manager come before the basic panes.
    m_pServerOperationDialog = new ServerOperationDialog(m_pConnection, m_pMainWindow);
    m_pFlowManager = new FlowManager(m_pServerOperationDialog, m_pConnection, DVCore::AppPaths::userDataFolder());
    m_pFlowManager->setMainWindow(m_pMainWindow);
    m_pFlowManager->setWizardFactory(FlowWizardLink::factory());
    m_pMainWindow->initializeBasicPanes();
    m_pMainWindow->restoreWindowLayout();
    // The canvas and the properties pane are read from the window here, so this must stay after
    // initializeBasicPanes().
    m_pFlowManager->setDesignArea(m_pMainWindow->m_pCanvas);
    m_pFlowManager->setPropertiesExplorer(m_pMainWindow->m_pPropertiesPane);
    // The visibility test comes first because getUsersDatabaseInfo() is a waited request to the
    // server; a hidden pane costs no round trip. The pane is looked up at each call rather than
    // captured, since it can be gone by then.
    m_pFlowManager->setUsersPaneReloader([] {
        UsersPane *pane = wsUsersPane();
        if (pane && pane->isVisible())
            pane->loadUserData(getUsersDatabaseInfo());
    });
    m_pFlowManager->setJobShower([](const QString &jobPath) {
        FilesPane *pane = wsFilesPane();
        if (pane && pane->isVisible())
            pane->showJob(jobPath);
    });
    // The flag is set before the window closes because performPostStartupCheck() reads it: after a
    // request to quit it must not open a new flow.
    connect(m_pFlowManager, &FlowManager::quitRequested, this, [this] {
        m_QuitRequested = true;
        m_pMainWindow->close();
        QCoreApplication::quit();
    });

    m_pActions->connectWithManager();
    connect(m_pFlowManager, &FlowManager::flowsChanged, m_pMainWindow, &WorkspaceWindow::updateWorkspace);
    connect(m_pFlowManager, &FlowManager::flowChanged, m_pMainWindow, &WorkspaceWindow::updateWorkspace);
    fillCanvasServices();

    m_pPreferencesDialog = new UserPreferencesDialog(m_pMainWindow);
    // Filled with the built-in defaults first, so the dialog has content before any server
    // answers. connectSaroc() loads the server's own settings over them.
    m_pPreferencesDialog->loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);

    m_pPrinter = new QPrinter(QPrinter::ScreenResolution);
    m_pPrinter->setPageSize(QPageSize(QPageSize::A4));
    m_pPageSetupDialog = new QPageSetupDialog(m_pPrinter, m_pMainWindow);

    m_pPEAppProxy = new PEAppProxy();
}

// Takes things down against the order of dependence: callbacks first, then the window, the flow
// manager, the dialog it uses, and at last the connection.
WorkspaceCore::~WorkspaceCore()
{
    FileSystemManager::destroyCopiers();
    // The callbacks capture this core and use its manager and actions, so the whole set is
    // replaced by an empty one before any of those objects go.
    CanvasServices::instance() = CanvasServices();
    if (m_pActions)
        m_pActions->stopChecker();
    // The window goes before the flow manager: its panes and canvas show
    // the manager's flows. The manager lets go of them first and tells the
    // window nothing more; the docks' callbacks are off.
    if (m_pMainWindow) {
        WorkspaceDockWidget::m_BlockCallbacks = true;
        m_pFlowManager->disconnect(m_pMainWindow);
        m_pFlowManager->setFlowPane(nullptr);
        m_pFlowManager->setDesignArea(nullptr);
        m_pFlowManager->setPropertiesExplorer(nullptr);
        m_pFlowManager->setMainWindow(nullptr);
        // The manager's please-wait dialog is the window's child, and the
        // manager still uses it.
        m_pServerOperationDialog->setParent(nullptr);
        // The exchange sets m_pMainWindow to null before the deletion starts. liveWindow() then
        // returns null, and a pane destructor that calls a ws...() accessor gets null instead of a
        // half-destroyed window.
        delete std::exchange(m_pMainWindow, nullptr);
        m_pPreferencesDialog = nullptr;
        // The page setup dialog is a child of the window and was deleted with it, so the pointer
        // is only cleared. It refers to the printer, which is why the printer is deleted after the
        // window.
        m_pPageSetupDialog = nullptr;
        WorkspaceDockWidget::m_BlockCallbacks = false;
    }
    delete m_pPrinter;
    m_pPrinter = nullptr;
    // The manager was given the please-wait dialog and the connection when it was made, so it goes
    // before both.
    delete m_pFlowManager;
    m_pFlowManager = nullptr;
    delete m_pServerOperationDialog;
    m_pServerOperationDialog = nullptr;
    DVCore::LogManager::finalize();
    // The checker is stopped and the stored connection cleared before the
    // connection goes.
    ApplicationController::setSarocConnection(nullptr);
    // m_links is a member and is freed only after this body ends. Both registrations are withdrawn
    // here so that nothing reaches the core through them while the rest is taken down.
    WorkspaceLink::setInstance(nullptr);
    FilesPaneHost::setInstance(nullptr);
    // The pane link was built on the connection and must not outlive it.
    m_paneLink.reset();
    delete m_pConnection;
    m_pConnection = nullptr;
    DVCore::Validation::finalize();
    DVCore::VariableManager::finalize();
    m_WorkspaceHeaders.clear();
    // Clears the pointer only if it still names this object, so a core created later keeps its own
    // registration.
    if (m_Instance == this)
        m_Instance = nullptr;
}

int WorkspaceCore::designerPort()
{
    // The port the server of this data root takes from its own settings.
    return ConfigurationManager::designerPort();
}

WorkspaceLink *WorkspaceCore::workspaceLink() const
{
    return m_links.get();
}

// Fills the shared table through which the canvas calls back into the workspace. Lambdas that need
// a pane look it up on each call and do nothing when it is absent; those that capture this stay
// valid until the destructor empties the table.
void WorkspaceCore::fillCanvasServices()
{
    CanvasServices &services = CanvasServices::instance();
    services.mainWindow = m_pMainWindow;
    services.connection = m_pConnection;
    services.retryJobs = [](const QStringList &jobPaths) { return retryJobs(jobPaths); };
    services.activateFlow = [this](FlowView *view, bool show) { m_pFlowManager->activateFlow(view, show); };
    services.holdReleaseConnection = [](const QString &xml) { return holdReleaseConnection(xml); };
    // The core's function wants a reference and appends to it, while the canvas may pass null for
    // the reply. Collecting into an empty local makes the append a plain assignment, and the reply
    // is handed over even when the submission fails.
    services.submitFlowName = [](FlowView *view, QString *reply) {
        QString out;
        const bool ok = submitFlowName(view, out);
        if (reply)
            *reply = out;
        return ok;
    };
    services.submitFlow = [this](FlowView *view) { m_pFlowManager->submitFlow(view, true); };
    services.flowViews = [this] { return m_pFlowManager->managedFlows().values(); };
    services.copyFiles = [](const QList<QUrl> &urls, const QString &folder) {
        FileSystemManager::copyFiles(urls, folder);
    };
    services.refreshFlowsPane = [] {
        if (FlowPane *pane = wsFlowsPane())
            pane->refresh();
    };
    services.refreshBackingPaths = [] {
        if (FilesPane *pane = wsFilesPane())
            pane->refreshBackingPaths();
    };
    services.refreshPropertiesPane = [] {
        if (GuiLib::PropertiesExplorer *pane = wsPropertiesPane())
            pane->explorerModel()->refresh();
    };
    services.loadProperties = [this](GuiLib::IProperty *properties) {
        m_pFlowManager->showProperties(properties);
    };
    // Returns null both when there is no properties pane and when the pane's model has no root.
    services.shownProperties = []() -> GuiLib::IProperty * {
        GuiLib::PropertiesExplorer *pane = wsPropertiesPane();
        return pane ? pane->explorerModel()->root() : nullptr;
    };
    services.showFolderPath = [](const QString &path) {
        if (FoldersExplorer *pane = wsFoldersPane())
            pane->showPath(path, true);
    };
    // The shell's actions by text, as the canvas menus name them.
    services.workspaceAction = [this](const QString &text) -> QAction * {
        // Searches children at any depth and compares the complete text() of each action. The
        // first match wins and null means no match, so changing an action's text also breaks the
        // menus that ask for it by that text.
        const QList<QAction *> actions = m_pActions->findChildren<QAction *>();
        for (QAction *action : actions) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    };
    services.tilesInARowMenu = [this] { return m_pActions->m_pTilesMenu; };
    services.fillAddMenu = [](QMenu *add) { fillAddMenu(add); };
    services.updateActions = [this] { m_pActions->updateActions(); };
    services.updateRetryAction = [this] { m_pActions->updateRetryAction(); };
    services.syncFlowsPaneProperties = [] {
        if (FlowPane *pane = wsFlowsPane())
            pane->syncPropertiesWithSelection();
    };
}

// The canvas menu's "Add": one submenu per group of the elements pane, in
// the pane's order, with the pane's own action of each element it shows,
// but for the connection tool (the first entry of the first group).
void WorkspaceCore::fillAddMenu(QMenu *add)
{
    // Null when the window is gone or the pane has not been made; the "Add" menu is then left as
    // it was.
    ElementsPane *pane = wsElementsPane();
    if (!pane)
        return;
    const QMap<QAction *, QString> actions = pane->elementActions();
    // g counts every group, hidden ones included. If group 0 is hidden, entry 0 of group 1 is
    // still offered, because the connection tool is recognised by its position (0, 0) and not as
    // the first visible entry.
    for (int g = 0; g < pane->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = pane->topLevelItem(g);
        if (group->isHidden())
            continue;
        QMenu *submenu = add->addMenu(group->text(0));
        for (int e = 0; e < group->childCount(); ++e) {
            // A dynamic_cast is needed because tree widget items are not QObjects. Items of
            // another kind give null and are skipped.
            auto *element = dynamic_cast<ElementItem *>(group->child(e));
            if (!element || element->isHidden() || (g == 0 && e == 0))
                continue;
            // The map runs from action to element id, so key() searches it backwards. An element
            // without an action yields null and gets no entry.
            if (QAction *action = actions.key(element->elementId()))
                submenu->addAction(action);
        }
    }
}

// ---- panes

WorkspaceWindow *WorkspaceCore::liveWindow()
{
    // None while the window is being destroyed: its panes go one by one.
    return m_Instance ? m_Instance->m_pMainWindow : nullptr;
}

namespace {
// Takes a pointer to the member instead of its value, so the window can be tested for null before
// anything is read from it. Passing window->m_pCanvas directly would already dereference the
// window at the call.
template <typename Part>
Part *partOf(WorkspaceWindow *window, Part *WorkspaceWindow::*part)
{
    return window ? window->*part : nullptr;
}
} // namespace

// This accessor and those below read the window's current member at each call. Keep the result
// only briefly, as a pane can be replaced or destroyed between two calls.
FlowDesignArea *WorkspaceCore::wsFlowCanvas()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pCanvas);
}

ElementsPane *WorkspaceCore::wsElementsPane()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pElementsPane);
}

WorkspaceDockWidget *WorkspaceCore::wsElementsPaneDock()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pElementsDock);
}

GuiLib::PropertiesExplorer *WorkspaceCore::wsPropertiesPane()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pPropertiesPane);
}

FlowPane *WorkspaceCore::wsFlowsPane()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pFlowsPane);
}

FilesPane *WorkspaceCore::wsFilesPane()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pFilesPane);
}

FoldersExplorer *WorkspaceCore::wsFoldersPane()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pFoldersPane);
}

GuiLib::DashboardPane *WorkspaceCore::wsDashboardPane()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pDashboardPane);
}

UsersPane *WorkspaceCore::wsUsersPane()
{
    return partOf(liveWindow(), &WorkspaceWindow::m_pUsersPane);
}

QMultiMap<QString, QString> WorkspaceCore::getAllBackingPaths(const QString &flowId) const
{
    return m_pFlowManager ? m_pFlowManager->getAllBackingPaths(flowId) : QMultiMap<QString, QString>();
}

// ---- waited operations

bool WorkspaceCore::isPropertyValid(const QString &flowXml, const QString &objectId, const QString &tag,
                                    const QString &value)
{
    // Without a dialog nothing can be checked and the value counts as valid, unlike the operations
    // below, which report failure in that case. The same rule applies to connection properties.
    return !dialog() || dialog()->isPropertyValid(flowXml, objectId, tag, value);
}

bool WorkspaceCore::isConnectionPropertyValid(const QString &flowXml, const QString &objectId,
                                              const QString &connectionId, const QString &tag,
                                              const QString &value)
{
    return !dialog() || dialog()->isConnectionPropertyValid(flowXml, objectId, connectionId, tag, value);
}

QStringList WorkspaceCore::getVariableValue(const QStringList &references, const QString &jobPrefix,
                                            const QString &flowId, const QString &propertyName,
                                            const QString &elementId, bool isCondition)
{
    return dialog() ? dialog()->getVariableValue(references, jobPrefix, flowId, propertyName, elementId,
                                                 isCondition)
                    : QStringList();
}

QList<DVCore::JobDataset> WorkspaceCore::getJobDatasets(const QString &jobId)
{
    return dialog() ? dialog()->getJobDatasets(jobId) : QList<DVCore::JobDataset>();
}

QStringList WorkspaceCore::getPluginData(const QString &objectType, const QString &flowXml,
                                         const QString &elementId, const QString &propertyName,
                                         const QString &objectInfo)
{
    return dialog() ? dialog()->getPluginData(objectType, flowXml, elementId, propertyName, objectInfo)
                    : QStringList();
}

QStringList WorkspaceCore::getConnectionData(const QString &objectType, const QString &flowXml,
                                             const QString &elementId, const QString &connectionId,
                                             const QString &propertyName, const QString &objectInfo)
{
    return dialog() ? dialog()->getConnectionData(objectType, flowXml, elementId, connectionId, propertyName,
                                                  objectInfo)
                    : QStringList();
}

bool WorkspaceCore::removeFlows(const QStringList &flowIds, QStringList &failedIds)
{
    // Removing nothing is a success: no request is sent and failedIds stays untouched. retryJobs()
    // treats an empty list the other way round and returns false.
    if (flowIds.isEmpty())
        return true;
    return dialog() && dialog()->removeFlows(flowIds, failedIds);
}

bool WorkspaceCore::retryJobs(const QStringList &jobPaths)
{
    if (jobPaths.isEmpty())
        return false;
    return dialog() && dialog()->retryJobs(jobPaths);
}

void WorkspaceCore::searchForApplications(const QStringList &configurators)
{
    if (dialog() && !configurators.isEmpty())
        dialog()->searchForApplications(configurators);
}

bool WorkspaceCore::setApplicationPath(const QString &configurator, const QString &path)
{
    return dialog() && dialog()->submitString(ServerOperationDialog::SetApplicationPath, configurator, path);
}

void WorkspaceCore::shutdownService(const QString &statusText)
{
    if (dialog())
        dialog()->shutdownServer(statusText);
}

bool WorkspaceCore::submitUserPreferences(const QString &settingsXml)
{
    return dialog() && dialog()->submitString(ServerOperationDialog::SavePreferences, settingsXml, QString());
}

bool WorkspaceCore::submitFlowName(FlowView *view, QString &reply)
{
    // A missing dialog or view returns false and leaves reply as it was. Otherwise the server's
    // answer is appended to reply, so a caller that wants the answer alone must pass an empty
    // string.
    if (!dialog() || !view)
        return false;
    QString out;
    const bool ok = dialog()->submitFlowName(view->flow().toXmlString(), &out);
    reply.append(out);
    return ok;
}

bool WorkspaceCore::resetStatistics()
{
    return dialog() && dialog()->submitString(ServerOperationDialog::ResetStatistics, QString(), QString());
}

QString WorkspaceCore::requestUserPreferences()
{
    // An empty string stands for no answer as well as for no dialog. connectSaroc() relies on this
    // and treats empty preferences as a failed start.
    return dialog() ? dialog()->requestString(ServerOperationDialog::LoadPreferences, QString()) : QString();
}

bool WorkspaceCore::holdReleaseConnection(const QString &holdXml)
{
    return dialog() && dialog()->submitString(ServerOperationDialog::HoldReleaseConnection, holdXml, QString());
}

QString WorkspaceCore::getUsersDatabaseInfo()
{
    return dialog() ? dialog()->requestString(ServerOperationDialog::LoadUsersAndGroups, QString()) : QString();
}

QString WorkspaceCore::getLogsDatabaseInfo()
{
    return dialog() ? dialog()->requestString(ServerOperationDialog::LoadLogs, QString()) : QString();
}

bool WorkspaceCore::clearLogs()
{
    return dialog() && dialog()->submitString(ServerOperationDialog::ClearLogs, QString(), QString());
}

void WorkspaceCore::cleanupNow()
{
    if (dialog())
        dialog()->cleanupNow();
}

// ---- start-up

bool WorkspaceCore::connectSaroc()
{
    // One request brings both the element catalogue and the flows. The catalogue goes to the
    // elements pane before the manager starts with the flows, and each failure stops the sequence
    // at once, leaving the later steps undone.
    QList<QString> flows;
    const QString catalogue = m_pServerOperationDialog->connectServer(&flows);
    // No catalogue: the server could not be asked, which is not a server
    // without flows. The cache holds work not yet submitted and stays.
    if (catalogue.isEmpty())
        return false;
    m_pMainWindow->m_pElementsPane->loadElementsLayout(true, catalogue, false);
    if (!m_pFlowManager->startManager(&flows))
        return false;
    const QString settings = requestUserPreferences();
    if (settings.isEmpty())
        return false;
    m_pPreferencesDialog->loadPreferencesLayout(false, settings, false);
    // Runs after both the catalogue and the server's preferences are loaded.
    m_pMainWindow->m_pElementsPane->toggleUnavailableConfigurators();
    return true;
}

// Call this once connectSaroc() has succeeded. The database panes come first, because the
// dashboard connections, the header restoring and the dashboard pointer read below depend on what
// they create.
void WorkspaceCore::perfromPostConnectionInit()
{
    m_pMainWindow->initializeDBPanes();
    m_pActions->connectWithDashboard();
    m_pActions->startChecker();
    m_pMainWindow->goToWorkspaceView(0, false, false, true);
    restoreHeaders();
    GuiLib::DashboardPane *dashboard = m_pMainWindow->m_pDashboardPane;
    if (dashboard) {
        connect(dashboard, &GuiLib::DashboardPane::showFlowElement, m_pFlowManager,
                &FlowManager::showFlowElement);
        connect(dashboard, &GuiLib::DashboardPane::showJob, m_pFlowManager, &FlowManager::showJob);
        // The dashboard does not exist yet when fillCanvasServices() runs in the constructor, so
        // this entry is filled in later.
        CanvasServices::instance().dashboard = dashboard;
        dashboard->refreshTimer()->start(2500);
    }
    connect(m_pFlowManager, &FlowManager::selectedBackingFoldersChanged, m_pMainWindow->m_pFilesPane,
            &FilesPane::refreshHandler);
    // Passing the actions object as context means the call is dropped if that object is destroyed
    // within the second.
    QTimer::singleShot(1000, m_pActions, &WorkspaceActions::updateActions);
}

void WorkspaceCore::performPostStartupCheck()
{
    // Taken before any import, so it tells whether the session began without flows. On a first
    // start with a package, noFlows and imported are both true, and the last test below opens no
    // additional new flow.
    const bool noFlows = m_pFlowManager->managedFlows().isEmpty();
    bool imported = false;
    if (m_Import.readyToImport() && m_Import.starts() > 0) {
        performImporting();
        imported = true;
    }
    auto server = DVCore::SettingsStores::open(QSettings::UserScope,
                                               DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
                                               DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
    if (server->value(QStringLiteral("VersionChanged"), QStringLiteral("No")).toString()
        == QLatin1String("Yes")) {
        // With no flows there is nothing to adjust, so the mark is simply reset here. With flows
        // present the matter is left to the flow manager and the mark is not touched at this
        // point.
        if (noFlows)
            server->setValue(QStringLiteral("VersionChanged"), QStringLiteral("No"));
        else
            m_pFlowManager->adjustExistingFlows();
    }
    // A new flow is started only for a truly empty workspace: nothing was there, nothing was
    // imported, no package still waits in the queue, and the user has not asked to quit.
    if (noFlows && !imported && m_Import.queue().isEmpty() && !m_QuitRequested)
        m_pFlowManager->createNewFlow();
}

// ---- messages of later starts

void WorkspaceCore::activateMainWidget()
{
    if (!m_pMainWindow)
        return;
    // Removes just the minimized bit and keeps the others, so a window that was maximized before
    // it was minimized comes back maximized.
    m_pMainWindow->setWindowState(m_pMainWindow->windowState() & ~Qt::WindowMinimized);
    m_pMainWindow->show();
    m_pMainWindow->raise();
    m_pMainWindow->activateWindow();
}

// "act" only raises the window; an empty message or "ctrl" does nothing. Anything else is offered
// to m_Import together with the start-up state, and only when take() returns true is the window
// raised and the import run from here.
void WorkspaceCore::processMessage(const QString &message)
{
    if (message == QLatin1String("act")) {
        activateMainWidget();
        return;
    }
    if (message.isEmpty() || message == QLatin1String("ctrl"))
        return;
    if (m_Import.take(message, ApplicationController::m_PerformingStartupSequence)) {
        if (QApplication::activeWindow() != m_pMainWindow)
            activateMainWidget();
        performImporting();
    }
}

void WorkspaceCore::receiveMessagesFrom(QObject *instance)
{
    // By signature: the single-instance layer is linked by the programs
    // only.
    connect(instance, SIGNAL(messageReceived(QString)), this, SLOT(processMessage(QString)), Qt::QueuedConnection);
}

void WorkspaceCore::performImporting()
{
    m_Import.importQueued();
}

void WorkspaceCore::importBatch(const QStringList &paths)
{
    // An importer that has been set replaces the flow manager entirely; the manager is used only
    // without one. With neither, the paths are dropped silently.
    if (m_importer)
        m_importer(paths);
    else if (m_pFlowManager)
        m_pFlowManager->importFlows(paths);
}

void WorkspaceCore::openFileForImporting(const QString &path)
{
    // Imports one path at once, without passing through m_Import or its queue.
    if (QApplication::activeWindow() != m_pMainWindow)
        activateMainWidget();
    importBatch({path});
}

// ---- headers

void WorkspaceCore::registerHeader(const QString &key, QHeaderView *header)
{
    // A second registration under the same key replaces the first. The pointer is kept as it is,
    // so a header that is destroyed earlier than the map is cleared must not stay registered, as
    // saving and restoring would use it.
    m_WorkspaceHeaders.insert(key, header);
}

// Must run while the window is alive: without it the export paths and the flows pane's header are
// not written. A message pane uses its key plus a suffix, for example
// "Workspace/Headers/MessagePane2" for the layout and "Workspace/Headers/MessagePane2History" for
// the history.
void WorkspaceCore::saveHeaders()
{
    for (auto it = m_WorkspaceHeaders.cbegin(); it != m_WorkspaceHeaders.cend(); ++it) {
        if (!it.value())
            continue;
        ConfigurationManager::setValue(it.key(), it.value()->saveState());
        if (kMessagePaneKeys.contains(it.key())) {
            if (auto *log = qobject_cast<GuiLib::LogHeaderView *>(it.value()))
                ConfigurationManager::setValue(it.key() + QStringLiteral("History"), log->saveHistory());
        }
    }
    WorkspaceWindow *window = liveWindow();
    if (!window)
        return;
    const QList<MessagePane *> panes = window->messagePanes();
    // Bounded by both lists, as panes and keys are paired by index. With two panes, only the first
    // two keys are written.
    for (int i = 0; i < panes.size() && i < kMessagePaneKeys.size(); ++i) {
        if (panes[i])
            ConfigurationManager::setValue(kMessagePaneKeys[i] + QStringLiteral("ExportPath"),
                                           panes[i]->lastExportPath());
    }
    // The flows pane is saved under its own fixed key, and on the way back restoreHeaders() leaves
    // the reading to the pane itself.
    if (FlowPane *flows = wsFlowsPane())
        ConfigurationManager::setValue(QStringLiteral("Workspace/Headers/FlowsPane"), flows->header()->saveState());
}

void WorkspaceCore::restoreHeaders()
{
    // Painting of the folders pane is switched off during the changes and on again in the last
    // lines. A return added in between would leave the pane frozen.
    FoldersExplorer *folders = wsFoldersPane();
    if (folders)
        folders->setUpdatesEnabled(false);
    for (auto it = m_WorkspaceHeaders.cbegin(); it != m_WorkspaceHeaders.cend(); ++it) {
        QHeaderView *header = it.value();
        if (!header)
            continue;
        const QByteArray state = ConfigurationManager::getValue(it.key()).toByteArray();
        // An empty state means nothing was stored under this key, as on a first start; the header
        // then keeps its default layout.
        if (!state.isEmpty())
            header->restoreState(state);
        if (kMessagePaneKeys.contains(it.key())) {
            const QString history = ConfigurationManager::getValue(it.key() + QStringLiteral("History")).toString();
            auto *log = qobject_cast<GuiLib::LogHeaderView *>(header);
            if (log && !history.isEmpty())
                log->restoreHistory(history);
        }
        // The restored state tells which column is marked as sorted, and the rows must follow it.
        // With the indicator on section 2, descending, the view is sorted by column 2, descending.
        // The view is found as the header's parent, and any other kind of parent is left alone.
        if (header->isSortIndicatorShown()) {
            QWidget *owner = header->parentWidget();
            if (auto *table = qobject_cast<QTableView *>(owner))
                table->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
            else if (auto *tree = qobject_cast<QTreeView *>(owner))
                tree->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
        }
    }
    if (WorkspaceWindow *window = liveWindow()) {
        const QList<MessagePane *> panes = window->messagePanes();
        for (int i = 0; i < panes.size() && i < kMessagePaneKeys.size(); ++i) {
            if (panes[i])
                panes[i]->setLastExportPath(
                    ConfigurationManager::getValue(kMessagePaneKeys[i] + QStringLiteral("ExportPath")).toString());
        }
    }
    if (FlowPane *flows = wsFlowsPane())
        flows->restoreHeader();
    if (folders)
        folders->setUpdatesEnabled(true);
}

} // namespace Omvika
