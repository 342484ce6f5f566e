#pragma once
#include <QString>
#include <QStringList>
#include <QList>
#include <QUrl>
#include <QMessageBox>
#include <functional>

class QAction;
class QMenu;
class QPoint;
class QWidget;
namespace GuiLib {
class DashboardPane;
class IProperty;
}
class SarocConnection;

namespace Omvika {

class FlowView;

// What the canvas asks of the designer around it: the main window that its
// message boxes sit on, the server connection, and the flow manager's
// operations. The shell fills it in at start; tests fill in their own.
// Everything is optional: a missing service does nothing. GUI thread only.
struct CanvasServices
{
    QWidget *mainWindow = nullptr;
    SarocConnection *connection = nullptr;
    // The dashboard pane: the failed processes elements show and retry.
    GuiLib::DashboardPane *dashboard = nullptr;
    // Sends one retry request for the jobs; true when the server took it.
    std::function<bool(const QStringList &jobPaths)> retryJobs;
    // Makes the view the current flow shown at full size.
    std::function<void(FlowView *view, bool show)> activateFlow;

    // ---- editing
    // Sends one "HoldReleaseDescription" document to the running server;
    // true when the server applied it.
    std::function<bool(const QString &holdXml)> holdReleaseConnection;
    // Sends the flow (with its new name) to the server; true when the
    // server accepted it, `reply` then holds the flow as the server keeps
    // it (may be empty).
    std::function<bool(FlowView *view, QString *reply)> submitFlowName;
    // Sends the whole flow to the server (a value edited outside).
    std::function<void(FlowView *view)> submitFlow;
    // The open flows, for names that must be unique among them.
    std::function<QList<FlowView *>()> flowViews;
    // Asks for an existing folder; empty when cancelled. Unset: Qt's
    // directory dialog over the main window.
    std::function<QString(const QString &caption, const QString &start)> chooseFolder;
    // Asks the server to scan one folder element now.
    std::function<void(const QString &flowId, const QString &objectId)> scanNow;
    // Copies dropped or pasted files into a folder.
    std::function<void(const QList<QUrl> &urls, const QString &folder)> copyFiles;
    // Repaints the flows pane; the files pane re-reads its backing paths;
    // the properties pane re-reads its model, or loads a property set
    // (null clears it).
    std::function<void()> refreshFlowsPane;
    std::function<void()> refreshBackingPaths;
    std::function<void()> refreshPropertiesPane;
    std::function<void(GuiLib::IProperty *properties)> loadProperties;
    // The property set the properties pane shows now (null: none).
    std::function<GuiLib::IProperty *()> shownProperties;

    // ---- input and context menus
    // Shows a folder in the folders pane.
    std::function<void(const QString &path)> showFolderPath;
    // One of the shell's actions by its text ("&Copy", "&Delete",
    // "Select &all", "Align &horizontally", "Align &vertically",
    // "S&cale to fit"); null when the shell has none.
    std::function<QAction *(const QString &text)> workspaceAction;
    // The shell's submenu "Tiles in a row"; null when there is none.
    std::function<QMenu *()> tilesInARowMenu;
    // Fills the canvas menu's "Add" submenu with the elements pane's
    // groups and actions.
    std::function<void(QMenu *add)> fillAddMenu;
    // Lets the shell enable its actions for the new state.
    std::function<void()> updateActions;
    // Lets the shell enable its Retry action for the selection.
    std::function<void()> updateRetryAction;
    // The flows pane shows the properties of its own selection again.
    std::function<void()> syncFlowsPaneProperties;
    // Opens a context menu or popup at a screen position and runs the
    // chosen entry. Unset: QMenu::exec.
    std::function<void(QMenu *menu, const QPoint &screenPos)> openMenu;
    // Shows a message box over the main window and returns the button
    // chosen. Unset: a real QMessageBox.
    std::function<QMessageBox::StandardButton(QMessageBox::Icon icon, const QString &title,
                                              const QString &text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)>
        messageBox;
    // Asks for an existing file; empty when cancelled. Unset: Qt's
    // open-file dialog over the main window.
    std::function<QString(const QString &caption, const QString &start, const QString &filter)>
        chooseFile;
    // Has the server forget which originals of an element it left in
    // place, so they are processed again; true when the server took it.
    // Unset: the server connection.
    std::function<bool(const QString &flowId, const QString &objectId)> reprocessOriginals;
    // Reveals a folder in the desktop's file manager. Unset: a short-lived
    // ExploreThread.
    std::function<void(const QString &path)> exploreFolder;

    // The seams above with their defaults.
    static void showMenu(QMenu *menu, const QPoint &screenPos);
    static QMessageBox::StandardButton message(
        QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QString askFolder(const QString &caption, const QString &start);
    static QString askFile(const QString &caption, const QString &start, const QString &filter);
    static QAction *shellAction(const QString &text);
    // Copies files into a folder (with the shared progress dialog).
    static void copyInto(const QList<QUrl> &urls, const QString &folder);
    // Asks the server to scan one folder element now.
    static void scanFolder(const QString &flowId, const QString &objectId);

    static CanvasServices &instance();
};

} // namespace Omvika
