#pragma once
#include <QString>
#include <QStringList>
#include <QList>
#include <QUrl>
#include <functional>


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
    // The property set the properties pane shows (null: none or unset).
    std::function<GuiLib::IProperty *()> shownProperties;

    static CanvasServices &instance();
};

} // namespace Omvika
