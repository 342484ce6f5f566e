#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QFileInfo;
class QActionGroup;
class QMenu;
class QMenuBar;
class QPrinter;
class QToolBar;
class QWidget;

namespace GuiLib {
class ExportLogsAction;
}

namespace Omvika {

class ServerRunningChecker;
struct FlowPaneWorkspaceActions;

// The designer's command vocabulary: the menu bar with its five menus, the
// ten tool bars, every main-window action, the view and tile groups and the
// server-running checker. Its handler slots act on the current flow, the
// panes, the workspace core's server requests and the main window's views;
// its update slots keep enabled states, the Undo and Redo texts, the
// checked view and the tool bars in step with the workspace. The actions
// are shared with the panes' menus. GUI thread only (the checker answers
// from its own thread under its lock).
class WorkspaceActions : public QObject
{
    Q_OBJECT
public:
    explicit WorkspaceActions(QObject *parent);
    ~WorkspaceActions() override;

    void connectWithManager();
    void connectWithDashboard();
    void startChecker();
    void stopChecker();
    bool isCheckerRunning() const;
    ServerRunningChecker *checker() const { return m_pChecker.get(); }
    bool isServerRunning() const;

    // Points the message panes at the log database (after the server moved
    // it); a pane that fails to open it is reported in one warning box,
    // "Database error".
    void reopenLogDatabases(const QString &database);

    QList<QToolBar *> toolBars() const;
    FlowPaneWorkspaceActions flowPaneActions() const;
    QList<QAction *> viewActions() const;

    // ---- outside steps of the handlers (tests replace them)
    // The print dialog on the printer; true when accepted.
    static std::function<bool(QPrinter *printer, QWidget *parent)> s_printDialog;
    // A question with OK (true) and Cancel (false).
    static std::function<bool(QWidget *parent, const QString &title, const QString &text)> s_confirm;
    // The question before the application data root moves; true for
    // Proceed.
    static std::function<bool(QWidget *parent)> s_confirmMove;
    // Overrides the checker's answer (tests without a checker thread).
    static std::function<bool()> s_serverRunningOverride;
    // The file and folder questions of Import, Export and Export all:
    // (parent, title, start, filter) for files, (parent, title, start) for
    // folders; an empty answer is a cancel. Unset: Qt's file dialogs.
    struct FileChoosers
    {
        std::function<QStringList(QWidget *, const QString &, const QString &, const QString &)> openFiles;
        std::function<QString(QWidget *, const QString &, const QString &, const QString &)> saveFile;
        std::function<QString(QWidget *, const QString &, const QString &)> folder;
    };
    static FileChoosers s_fileChoosers;

    QMenuBar *m_pMenuBar = nullptr;
    QMenu *m_pFileMenu = nullptr;
    QMenu *m_pEditMenu = nullptr;
    QMenu *m_pFlowMenu = nullptr;
    QMenu *m_pViewMenu = nullptr;
    QMenu *m_pHelpMenu = nullptr;
    QPointer<QToolBar> m_pViewToolset;
    QPointer<QToolBar> m_pUndoToolset;
    QPointer<QToolBar> m_pEditToolset;
    QPointer<QToolBar> m_pAlignToolset;
    QPointer<QToolBar> m_pFlowToolset;
    QPointer<QToolBar> m_pLockToolset;
    QPointer<QToolBar> m_pActivateToolset;
    QPointer<QToolBar> m_pRetryToolset;
    QPointer<QToolBar> m_pLogsToolset;
    QPointer<QToolBar> m_pStatisticsToolset;

    QAction *m_pPrint = nullptr;
    QAction *m_pPageSetup = nullptr;
    QAction *m_pCleanupNow = nullptr;
    GuiLib::ExportLogsAction *m_pExportLogMessages = nullptr;
    QAction *m_pClearLogMessages = nullptr;
    QAction *m_pStartProcessing = nullptr;
    QAction *m_pStopProcessing = nullptr;
    QAction *m_pQuit = nullptr;
    QAction *m_pUndo = nullptr;
    QAction *m_pRedo = nullptr;
    QAction *m_pCopy = nullptr;
    QAction *m_pPaste = nullptr;
    QAction *m_pDelete = nullptr;
    QAction *m_pSelectAll = nullptr;
    QAction *m_pAlignHorizontally = nullptr;
    QAction *m_pAlignVertically = nullptr;
    QAction *m_pRetry = nullptr;
    QAction *m_pHoldRelease = nullptr;
    QAction *m_pPreferences = nullptr;
    QAction *m_pCreateNew = nullptr;
    QAction *m_pDuplicate = nullptr;
    QAction *m_pDeleteFlows = nullptr;
    QAction *m_pLock = nullptr;
    QAction *m_pUnlock = nullptr;
    QMenu *m_pSetMarkerMenu = nullptr;
    QAction *m_pImport = nullptr;
    QAction *m_pExport = nullptr;
    QAction *m_pExportAll = nullptr;
    QAction *m_pActivate = nullptr;
    QAction *m_pDeactivate = nullptr;
    QAction *m_pDesign = nullptr;
    QAction *m_pTest = nullptr;
    QAction *m_pRun = nullptr;
    QAction *m_pMessages = nullptr;
    QAction *m_pStatistics = nullptr;
    QAction *m_pUsers = nullptr;
    QAction *m_pCanvas = nullptr;
    QAction *m_pResetView = nullptr;
    QAction *m_pScaleToFit = nullptr;
    QAction *m_pShowFullSize = nullptr;
    QMenu *m_pTilesMenu = nullptr;
    QAction *m_pRefreshStatistics = nullptr;
    QAction *m_pResetStatistics = nullptr;
    QAction *m_pHelpCustom = nullptr;
    QAction *m_pHelpIndex = nullptr;
    QAction *m_pGettingStarted = nullptr;
    QAction *m_pReleaseNotes = nullptr;
    QAction *m_pLicenseAgreement = nullptr;
    QAction *m_pHomePage = nullptr;
    QAction *m_pAutomatingApplications = nullptr;
    QAction *m_pFlowLibrary = nullptr;
    QAction *m_pScriptLibrary = nullptr;
    QAction *m_pKnowledgeBase = nullptr;
    QAction *m_pReportProblem = nullptr;
    QAction *m_pAbout = nullptr;
    QActionGroup *m_pViewGroup = nullptr;
    QActionGroup *m_pTilesGroup = nullptr;

public slots:
    void updateActions();
    void updateRetryAction();
    void updateActionsFromClipboard();
    void syncToolsetsToWorkspace();

    void filePrintClick();
    void filePageSetupClick();
    void fileCleanupNowClick();
    void fileManageLogsClick();
    void editUndoClick();
    void editRedoClick();
    void editCopyClick();
    void editPasteClick();
    void editDeleteClick();
    void editAlignHorizontallyClick();
    void editAlignVerticallyClick();
    void editHoldReleaseClick();
    void editRetryClick();
    void editPreferencesClick();
    void flowImportClick();
    void flowExportClick();
    void flowExportAllClick();
    void viewChangeClick();
    void viewScaleClick();
    void viewRefreshStatisticsClick();
    void viewResetStatisticsClick();
    void helpHelpCustomClick();
    void helpHelpIndexClick();
    void helpGettingStartedClick();
    void helpReadMeClick();
    void helpLicenseAgreementClick();
    void helpTamselSoftwareHomepageClick();
    void helpAutomatingApplicationClick();
    void helpFlowLibraryClick();
    void helpScriptLibraryClick();
    void helpKnowledgeBaseClick();
    void helpReportProblemClick();
    void helpAboutClick();

private:
    QAction *makeAction(const char *text, const char *shortcut, const char *icon, int iconExtras,
                        const char *toolTip, void (WorkspaceActions::*handler)());
    QToolBar *makeToolBar(const char *title, const char *objectName, const QList<QAction *> &actions);
    bool retryFromDashboard() const;
    bool retryFromCanvas() const;
    // Whether the dashboard holds the focus for Retry: it has it, or the
    // keyboard lent it to the menu bar or a menu (the way to Edit > Retry)
    // right after the dashboard had it.
    bool dashboardHoldsFocus(const QWidget *dashboard) const;
    // The last widget outside the menu bar and the menus that had the focus.
    QPointer<QWidget> m_lastFocus;
    void openDocumentation(const QString &fileName);
    void openHelpDocument(const QFileInfo &file);
    void openCustomOrDocumentation(const QString &entry, const QString &fileName);
    void openWebPage(const QString &page, const QString &query = QString());
    std::unique_ptr<ServerRunningChecker> m_pChecker;
};

} // namespace Omvika
