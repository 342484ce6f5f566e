#pragma once
#include <QDockWidget>
#include <QList>
#include <QMainWindow>
#include <QVariantMap>
#include <functional>
#include <memory>

class QDialog;
class QMessageBox;
class QScrollArea;
class QTimer;

namespace GuiLib {
class DashboardPane;
class PropertiesExplorer;
}

namespace Omvika {

class ElementsPane;
class FilesPane;
class FlowDesignArea;
class FlowManagerPoints;
class FlowPane;
class FoldersExplorer;
class MessagePane;
class ProgressPane;
class StatisticsPane;
class UsersPane;

// One dock of the main window. Its show and hide events bring the tool bars
// and actions in line (unless callbacks are blocked: during a view change
// and after a confirmed close), and its visibility starts or stops the
// refreshing of the pane it holds.
class WorkspaceDockWidget : public QDockWidget
{
    Q_OBJECT
public:
    WorkspaceDockWidget(const QString &title, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    static bool m_BlockCallbacks;

public slots:
    void visibilityChangedHandler(bool visible);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
};

// Silences the properties pane while it exists (not counted: the first
// destructor of nested blockers ends it).
class PropertiesExplorerBlocker
{
public:
    PropertiesExplorerBlocker();
    ~PropertiesExplorerBlocker();
    PropertiesExplorerBlocker(const PropertiesExplorerBlocker &) = delete;
    PropertiesExplorerBlocker &operator=(const PropertiesExplorerBlocker &) = delete;
};

// The designer's main window: the flow canvas in the middle and fourteen
// docks around it, shown in six views (Design, Test, Run, Messages,
// Statistics, Users) that each keep their own arrangement and canvas
// choice. It keeps its title and the properties pane in step with the
// current flow and decides on close what becomes of the server. GUI thread
// only.
class WorkspaceWindow : public QMainWindow
{
    Q_OBJECT
public:
    WorkspaceWindow();
    ~WorkspaceWindow() override;

    void initializeBarsAndActions();
    void initializeBasicPanes();
    void restoreWindowLayout();
    void initializeDBPanes();

    // view 0: the stored view. A stored view outside 1 to 6 counts as 1.
    void goToWorkspaceView(int view, bool resetLayout, bool keepDocks, bool firstShow);
    // Lays the view's panes out as they come first; their sizes.
    QVariantMap goToFactoryView(int view);
    void alignDialogToWindow(QDialog *dialog);
    QMenu *createPopupMenu() override;

    // Closes the window without a question, as SIGTERM, SIGINT and the
    // unattended quit of the start-up do: every popup and modal dialog is
    // cancelled first (one each 100 ms, so each ends its own event loop),
    // then the window closes. With flows running the server is left running
    // them, as the answer "keep processing" would; without, it is shut down
    // as on every close. A question already open counts as answered so.
    // Calling it again while it runs only goes on cancelling dialogs. Once
    // the window has closed (by this or before), a popup or dialog that the
    // work still under way opens before the program's end is cancelled too.
    void closeUnattended();
    bool isClosingUnattended() const { return m_unattended; }
    // True once a close of the window went ahead.
    bool hasClosed() const { return m_closed; }

signals:
    // A close of the window went ahead: the program ends, whatever other
    // window is still up.
    void closed();

public:
    QList<MessagePane *> messagePanes() const;
    QList<StatisticsPane *> statisticsPanes() const;
    // The error text of the first message pane whose log database failed to
    // open; empty when none failed.
    QString logDatabaseError() const;
    // The stored view, 1 to 6.
    static int storedView();
    // Whether the canvas is shown in `view` (stored, else views 1 to 3).
    static bool storedViewCanvas(int view);

    // ---- the close decision's outside steps (tests replace them)
    // Asks the close question; answers QMessageBox::Yes, No or Cancel (or
    // 0) and whether "Don't ask me again" was ticked.
    using CloseQuestion = std::function<int(const QString &title, const QString &text, bool &dontAsk)>;
    static CloseQuestion s_closeQuestion;
    // Whether the server reports running; default the application
    // controller's status request.
    static std::function<bool()> s_serverRunning;
    // Starts the server service; default the application controller's.
    static std::function<bool()> s_startService;

    FlowDesignArea *m_pCanvas = nullptr;
    ElementsPane *m_pElementsPane = nullptr;
    WorkspaceDockWidget *m_pElementsDock = nullptr;
    FilesPane *m_pFilesPane = nullptr;
    WorkspaceDockWidget *m_pFilesDock = nullptr;
    FoldersExplorer *m_pFoldersPane = nullptr;
    WorkspaceDockWidget *m_pFoldersDock = nullptr;
    GuiLib::PropertiesExplorer *m_pPropertiesPane = nullptr;
    WorkspaceDockWidget *m_pPropertiesDock = nullptr;
    FlowPane *m_pFlowsPane = nullptr;
    WorkspaceDockWidget *m_pFlowsDock = nullptr;
    ProgressPane *m_pProgressPane = nullptr;
    WorkspaceDockWidget *m_pProgressDock = nullptr;
    UsersPane *m_pUsersPane = nullptr;
    WorkspaceDockWidget *m_pUsersDock = nullptr;
    MessagePane *m_pMessagePane1 = nullptr;
    MessagePane *m_pMessagePane2 = nullptr;
    MessagePane *m_pMessagePane3 = nullptr;
    WorkspaceDockWidget *m_pMessagesDock1 = nullptr;
    WorkspaceDockWidget *m_pMessagesDock2 = nullptr;
    WorkspaceDockWidget *m_pMessagesDock3 = nullptr;
    StatisticsPane *m_pStatisticsPane1 = nullptr;
    StatisticsPane *m_pStatisticsPane2 = nullptr;
    StatisticsPane *m_pStatisticsPane3 = nullptr;
    WorkspaceDockWidget *m_pStatisticsDock1 = nullptr;
    WorkspaceDockWidget *m_pStatisticsDock2 = nullptr;
    WorkspaceDockWidget *m_pStatisticsDock3 = nullptr;
    GuiLib::DashboardPane *m_pDashboardPane = nullptr;
    WorkspaceDockWidget *m_pDashboardDock = nullptr;
    QList<WorkspaceDockWidget *> m_Docks;

public slots:
    void updateWorkspace();
    // The server went away (false) or came back (true), as the actions'
    // server-running checker tells it: the user is told, and once it is
    // back the connection follows its port and the flows show their states
    // on the server again.
    void serverAvailabilityChanged(bool running);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void initializeWindowDocks();
    WorkspaceDockWidget *addDock(const char *title);
    void replaceCanvas();
    // The view's layout and pane sizes, kept for its next showing.
    void storeLayout(int view, const QVariantMap &sizes);
    QVariantMap dockSizes() const;
    void applyDockSizes(const QVariantMap &sizes);
    void resizeDocksInOrder(const QList<QDockWidget *> &docks, const QList<int> &sizes,
                            Qt::Orientation orientation);
    bool shownDocked(const QDockWidget *dock) const;
    // The panes below the canvas give up height until the canvas has a
    // third of the window.
    void keepCanvasShare();
    // Panes shown in one area that leave each other no room share it as
    // tabs: the one shown last goes behind the largest one's tab.
    void fitShownDocks();
    QList<WorkspaceDockWidget *> m_lastShown;
    // One step of closeUnattended.
    void unattendedCloseStep();
    std::unique_ptr<FlowManagerPoints> m_points;
    QTimer *m_unattendedTimer = nullptr;
    QMessageBox *m_serverNotice = nullptr; // child; made on the first loss
    bool m_serverLost = false;
    QWidget *m_lastCancelled = nullptr; // compared only, never dereferenced
    bool m_unattended = false;
    bool m_inCloseEvent = false;
    bool m_closed = false;
};

} // namespace Omvika
