#pragma once
#include "fakeflowmanager.h"
#include "fakepaneconnection.h"
#include "designer/panelinks/workspacelink.h"
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QStringList>
#include <memory>

// The workspace core of the pane tests: a real main window, a fake flow
// manager and connection, two plain widgets standing for the files and
// folders panes (with a record of the refreshes asked of them), and the
// please-wait requests answered through the fake connection. Construction
// makes it the workspace instance; destruction clears that.
class FakeWorkspaceCore : public Omvika::WorkspaceLink
{
public:
    FakeWorkspaceCore();
    ~FakeWorkspaceCore() override;

    FakeFlowManager flows;
    FakePaneConnection server;
    bool hasFlowManager = true;
    bool connected = true;
    // What setApplicationPath answers, and its calls (id, path).
    bool applicationPathAccepted = true;
    QList<QPair<QString, QString>> applicationPathCalls;
    // Every searchForApplications call.
    QList<QStringList> searchCalls;
    // Refreshes asked of the panes: files pane paths, folders pane paths.
    QStringList filesPaneRefreshes;
    QStringList foldersPaneShows;

    QMainWindow &window() { return *m_window; }
    QWidget *filesPaneWidget() { return m_filesPane; }
    QWidget *foldersPaneWidget() { return m_foldersPane; }

    QWidget *mainWindow() override { return m_window.get(); }
    Omvika::FlowManagerLink *flowManager() override
    {
        return hasFlowManager ? &flows : nullptr;
    }
    Omvika::PaneConnectionLink *connection() override { return connected ? &server : nullptr; }
    QWidget *filesPane() override { return m_filesPane; }
    QWidget *foldersPane() override { return m_foldersPane; }
    void refreshFilesPanePath(const QString &path) override { filesPaneRefreshes.append(path); }
    void showFoldersPanePath(const QString &path, bool) override { foldersPaneShows.append(path); }
    // Sends one search per id through the fake connection, in order.
    void searchForApplications(const QStringList &ids) override;
    bool setApplicationPath(const QString &id, const QString &path) override;

private:
    std::unique_ptr<QMainWindow> m_window;
    QWidget *m_filesPane;
    QWidget *m_foldersPane;
};
