#pragma once
#include "designer/filesystem/dirmodel.h"
#include <QPoint>
#include <QString>
#include <QTreeView>
#include <functional>

class QAction;
class QDrag;
class QMenu;
class QTimer;

namespace Omvika {

class FilesPane;

// The folders model: the directory model showing the name column only.
class FoldersModel : public DirModel
{
    Q_OBJECT
public:
    explicit FoldersModel(QObject *parent = nullptr);
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
};

// The folders pane of the designer's workspace: the local folders as a
// tree below "/", the last folder shown kept in
// "General/LastFolderBrowserPath", re-read on an adaptive timer while
// visible (the current folder's parent with the folders read below it, and
// the folder selected in the tree), a folder read again when it is opened;
// commands to open a folder in the desktop's file manager or in
// the files pane, copy, paste, delete and create folders; folders dragged
// out as file URLs. It reaches the workspace through WorkspaceLink and asks
// the user through Prompts. GUI thread only.
class FoldersExplorer : public QTreeView
{
    Q_OBJECT
public:
    enum FolderOperation {
        OpenSystem = 1,
        OpenLocal = 2,
        Copy = 3,
        Paste = 4,
        Delete = 5,
        Refresh = 6,
        NewFolder = 7,
    };

    // The parent is the workspace's main window unless one is given.
    explicit FoldersExplorer(QWidget *parent = nullptr);
    ~FoldersExplorer() override;

    void showPath(const QString &path, bool refresh);
    void restoreLastFolderPath();
    void performOperation(FolderOperation operation);

    // The next timer interval after a refresh that took `ms` milliseconds.
    static int refreshInterval(qint64 ms);

    FoldersModel *foldersModel() const { return m_model; }
    QString currentPath() const { return m_currentPath; }
    QString contextPath() const { return m_contextPath; }
    void setContextPath(const QString &path) { m_contextPath = path; }
    QMenu *contextMenu() const { return m_menu; }
    QAction *copyAction() const { return m_copy; }
    QAction *pasteAction() const { return m_paste; }
    QAction *deleteAction() const { return m_delete; }
    QTimer *refreshTimer() const { return m_timer; }
    // The files pane "Show in files pane" uses; the workspace's when unset.
    void setFilesPane(FilesPane *pane) { m_filesPane = pane; }

    using MenuRunner = std::function<void(QMenu *menu, const QPoint &globalPos)>;
    using DragRunner = std::function<void(QDrag *drag)>;
    void setMenuRunner(MenuRunner runner) { m_menuRunner = std::move(runner); }
    void setDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }

protected slots:
    void actionActivated();
    void resizeColumnToContents();
    void refreshOnTimer();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;

private:
    // The folder the tree's current row shows, known by its file system
    // identity as well as its path: a folder renamed elsewhere leaves its
    // row, and its new row is found by what it is, not by where it was.
    struct FolderIdentity
    {
        QString path;
        quint64 device = 0;
        quint64 inode = 0;
        bool known = false;
    };
    static FolderIdentity identityOf(const QString &path);
    void noteCurrent(const QModelIndex &current);
    // After a re-read: when the folder that was current went from its path,
    // its row under the new name becomes current and selected again (and
    // the current path follows it).
    void keepCurrent(const FolderIdentity &before);

    QString firstSelectedPath() const;
    QWidget *dialogParent() const;
    FolderIdentity m_current;

    QString m_currentPath;
    QPoint m_pressPosition;
    QMenu *m_menu;
    FoldersModel *m_model;
    QFileIconProvider *m_icons;
    QAction *m_copy = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_paste = nullptr;
    QString m_contextPath;
    QTimer *m_timer;
    FilesPane *m_filesPane = nullptr;
    MenuRunner m_menuRunner;
    DragRunner m_dragRunner;
};

} // namespace Omvika
