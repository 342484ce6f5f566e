#pragma once
#include "platform/instance/importsequence.h"
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QHeaderView;
class QMenu;
class QPageSetupDialog;
class QPrinter;
class SarocConnection;
namespace DVCore {
struct JobDataset;
}

namespace GuiLib {
class DashboardPane;
class PropertiesExplorer;
}

namespace Omvika {

class ElementsPane;
class FilesPane;
class FlowDesignArea;
class WorkspaceLink;
class FlowManager;
class FlowPane;
class FlowView;
class FoldersExplorer;
class PEAppProxy;
class SarocPaneLink;
class ServerOperationDialog;
class UserPreferencesDialog;
class UsersPane;
class WorkspaceActions;
class WorkspaceDockWidget;
class WorkspaceWindow;

// The centre of the designer: the server connection (to 127.0.0.1 on the
// designer port, as the built-in designer account with the installation's
// secret), the main window with its docks, the actions, the please-wait
// dialog through which every waited server request goes, the flow manager,
// the preferences dialog, the printer and the property-editor host. It
// receives the messages of later starts and imports the flow packages they
// name, and keeps the panes' column headers with the workspace settings.
// One instance (m_Instance); GUI thread only.
class WorkspaceCore : public QObject
{
    Q_OBJECT
public:
    WorkspaceCore();
    ~WorkspaceCore() override;

    static WorkspaceCore *m_Instance;
    static QMap<QString, QHeaderView *> m_WorkspaceHeaders;

    // Set when the user declined the adjustment of the flows after a
    // version change: the start-up then ends without an event loop.
    bool m_QuitRequested = false;

    // ---- panes and parts
    static FlowDesignArea *wsFlowCanvas();
    static ElementsPane *wsElementsPane();
    static WorkspaceDockWidget *wsElementsPaneDock();
    static GuiLib::PropertiesExplorer *wsPropertiesPane();
    static FlowPane *wsFlowsPane();
    static FilesPane *wsFilesPane();
    static FoldersExplorer *wsFoldersPane();
    static GuiLib::DashboardPane *wsDashboardPane();
    static UsersPane *wsUsersPane();

    WorkspaceWindow *mainWindowObject() const { return m_pMainWindow; }
    WorkspaceActions *actions() const { return m_pActions; }
    FlowManager *flowManagerObject() const { return m_pFlowManager; }
    SarocConnection *sarocConnection() const { return m_pConnection; }
    ServerOperationDialog *serverOperationDialog() const { return m_pServerOperationDialog; }
    UserPreferencesDialog *preferencesDialog() const { return m_pPreferencesDialog; }
    QPrinter *printer() const { return m_pPrinter; }
    QPageSetupDialog *pageSetupDialog() const { return m_pPageSetupDialog; }
    PEAppProxy *peAppProxy() const { return m_pPEAppProxy; }

    // ---- waited server operations (through the please-wait dialog)
    static bool isPropertyValid(const QString &flowXml, const QString &objectId, const QString &tag,
                                const QString &value);
    static bool isConnectionPropertyValid(const QString &flowXml, const QString &objectId,
                                          const QString &connectionId, const QString &tag,
                                          const QString &value);
    static QStringList getVariableValue(const QStringList &references, const QString &jobPrefix,
                                        const QString &flowId, const QString &propertyName,
                                        const QString &elementId, bool isCondition);
    static QList<DVCore::JobDataset> getJobDatasets(const QString &jobId);
    static QStringList getPluginData(const QString &objectType, const QString &flowXml,
                                     const QString &elementId, const QString &propertyName,
                                     const QString &objectInfo);
    static QStringList getConnectionData(const QString &objectType, const QString &flowXml,
                                         const QString &elementId, const QString &connectionId,
                                         const QString &propertyName, const QString &objectInfo);
    static bool removeFlows(const QStringList &flowIds, QStringList &failedIds);
    static bool retryJobs(const QStringList &jobPaths);
    static void searchForApplications(const QStringList &configurators);
    static bool setApplicationPath(const QString &configurator, const QString &path);
    static void shutdownService(const QString &statusText);
    static bool submitUserPreferences(const QString &settingsXml);
    static bool submitFlowName(FlowView *view, QString &reply);
    static bool resetStatistics();
    static QString requestUserPreferences();
    static bool holdReleaseConnection(const QString &holdXml);
    static QString getUsersDatabaseInfo();
    static QString getLogsDatabaseInfo();
    static bool clearLogs();
    static void cleanupNow();

    // ---- start-up
    bool connectSaroc();
    void perfromPostConnectionInit();

    // ---- imports
    void performImporting();
    void openFileForImporting(const QString &path);
    const ImportSequence &importSequence() const { return m_Import; }
    // How a batch of flow packages is imported; the flow manager's import
    // unless a test sets another.
    using Importer = std::function<void(const QStringList &paths)>;
    void setImporter(Importer importer) { m_importer = std::move(importer); }
    // Takes the messages of later starts from the single-instance layer
    // (its signal messageReceived(QString)). They are handled from the
    // event loop, after the local socket that carried them has finished
    // emitting: an import runs event loops of its own, in which that socket
    // may be deleted.
    void receiveMessagesFrom(QObject *instance);
    // Raises the main window (un-minimised, raised, activated).
    void activateMainWidget();

    // ---- column headers kept with the workspace
    static void registerHeader(const QString &key, QHeaderView *header);
    static void saveHeaders();
    static void restoreHeaders();

    // The backing folders of a managed flow (files pane).
    QMultiMap<QString, QString> getAllBackingPaths(const QString &flowId) const;
    // The workspace's message-handling seam; the panes reach the core
    // through these interfaces.
    WorkspaceLink *workspaceLink() const;

    // The server's port for the designer (settings, port rule included).
    static int designerPort();
    // The built-in designer account.
    static const QString kUser;     // "RootDesigner"
    static const QString kHost;     // "127.0.0.1"

public slots:
    void processMessage(const QString &message);
    void performPostStartupCheck();

private:
    class Links;
    // The main window of the instance; none once its destruction began.
    static WorkspaceWindow *liveWindow();
    void fillCanvasServices();
    static void fillAddMenu(QMenu *add);
    void importBatch(const QStringList &paths);

    FlowManager *m_pFlowManager = nullptr;
    WorkspaceActions *m_pActions = nullptr;
    WorkspaceWindow *m_pMainWindow = nullptr;
    UserPreferencesDialog *m_pPreferencesDialog = nullptr;
    QPrinter *m_pPrinter = nullptr;
    QPageSetupDialog *m_pPageSetupDialog = nullptr;
    ImportSequence m_Import;
    PEAppProxy *m_pPEAppProxy = nullptr;
    SarocConnection *m_pConnection = nullptr;
    ServerOperationDialog *m_pServerOperationDialog = nullptr;
    std::unique_ptr<SarocPaneLink> m_paneLink;
    std::unique_ptr<Links> m_links;
    Importer m_importer;
};

} // namespace Omvika
