#pragma once
#include "core/jobs/filespanerecords.h"
#include <QHeaderView>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QPalette>
#include <QPen>
#include <QPointer>
#include <QStringList>
#include <QTreeView>
#include <functional>

class QAction;
class QDrag;
class QMenu;
class QTimer;

namespace Omvika {

class FilesPane;
class FilesPaneItem;
class FilesPaneModel;
class FilesPaneProxyModel;
class PaneConnectionLink;
class SingleRootProxyModel;

// The header of the files pane: its menu (refresh, custom column header
// and value, shown columns, column order) for the section clicked last.
class FilesPaneHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit FilesPaneHeader(FilesPane *pane);
    QMenu *menu() const { return m_menu; }
    int clickedSection() const { return m_clickedSection; }
    void setClickedSection(int section) { m_clickedSection = section; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    FilesPane *m_pane;
    QMenu *m_menu;
    int m_clickedSection = 0;
};

// The files pane of the designer's workspace. The job view shows the
// backing folders of the flow elements selected on the canvas as group
// rows with the files and jobs on disk below them and the server's job
// information per job; the folder view shows one plain folder. It re-reads
// the shown folders on its adaptive timer while visible, asks the server
// for the information of new jobs at most every 4 s (at once after an
// answer), and offers the file commands, custom columns, clipboard copies
// and drag and drop. It reaches the workspace through WorkspaceLink and
// FilesPaneHost and asks the user through Prompts. GUI thread only.
class FilesPane : public QTreeView
{
    Q_OBJECT
public:
    // The context menu's actions, in creation order.
    enum Action {
        OpenAction,
        OpenInExplorerAction,
        SelectInFoldersPaneAction,
        RetryAction,
        CopyPathAction,
        CopyTextAction,
        CopyThisFieldAction,
        CopyAction,
        PasteAction,
        DeleteAction,
        NewFolderAction,
        SelectAllAction,
        RefreshAction,
        SetColumnHeaderAction,
        ResetColumnOrderAction,
        DefineTextWithVariablesAction,
        DefineConditionWithVariablesAction,
        DefineTextWithScriptAction,
        DefineConditionWithScriptAction,
        ActionCount
    };

    // `connection` (not owned) carries the job-information requests; none
    // asks nothing. Its signal source's jobsInfoArrived and jobInfoArrived
    // feed the model.
    explicit FilesPane(PaneConnectionLink *connection, QWidget *parent = nullptr);
    ~FilesPane() override;

    void showPath(const QString &path);
    void showJob(const QString &jobPath);
    void refreshPath(const QString &path);
    void refresh(const QMultiMap<QString, QString> &backingFolders);
    void updateAllJobInfos();
    QString getLastExpandedPath() const;
    void restoreHeaders();
    void finalise();
    bool isProxyModelUsed() const;

    // The text painted on a backing-folder row: the element name and, in
    // parentheses, its path or "Backing folder not created".
    static QString backingFolderText(const FilesPaneItem *item);
    // The next timer interval after a refresh that took `ms` milliseconds.
    static int refreshInterval(qint64 ms);

    FilesPaneModel *model() const { return m_model; }
    FilesPaneProxyModel *jobProxy() const { return m_jobProxy; }
    SingleRootProxyModel *folderProxy() const { return m_folderProxy; }
    FilesPaneHeader *filesHeader() const { return m_header; }
    // Started and stopped by the dock that holds the pane.
    QTimer *refreshTimer() const { return m_timer; }
    QAction *action(Action which) const { return m_actions.value(which); }
    QList<QAction *> columnActions() const { return m_columnActions; }
    QMenu *contextMenu() const { return m_contextMenu; }
    QList<DVCore::MCustomColumn> customColumns() const { return m_customColumns; }
    QString shownFlow() const { return m_shownFlow; }
    QStringList shownElements() const { return m_shownElements; }
    QStringList operationFiles() const { return m_operationFiles; }
    QString operationFolder() const { return m_operationFolder; }
    bool rubberBandActive() const { return m_rubberBandActive; }
    QRect rubberBand() const { return m_rubberBand; }

    // Fills the operation files and folders from the selection; true when
    // one of them is a file-system root.
    bool generateOperationFilesList(bool &containsFolder, bool skipBackingFolders);
    bool hasSomethingSelected() const;
    // The model's rebuilds disconnect the expand handler meanwhile.
    void setExpandHandlerConnected(bool connected);

    // How menus and drags are run (defaults QMenu::exec, QDrag::exec) and
    // the monotonic clock in milliseconds; for tests.
    using MenuRunner = std::function<void(QMenu *menu, const QPoint &globalPos)>;
    using DragRunner = std::function<void(QDrag *drag)>;
    using Clock = std::function<qint64()>;
    void setMenuRunner(MenuRunner runner) { m_menuRunner = std::move(runner); }
    void setDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }
    void setClock(Clock clock);
    void runMenu(QMenu *menu, const QPoint &globalPos);

public slots:
    void refreshHandler(const QString &flowId, const QMultiMap<QString, QString> &bfMap);
    void refreshBackingPaths();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;

protected slots:
    void copyClick();
    void setColValueClick();
    void showColumnClick();
    void resetColOrderClick();
    void refreshOnTimer();
    void expandRefreshHandler(const QModelIndex &index);
    void collapseRefreshHandler(const QModelIndex &index);
    void contextActionClicked();

private slots:
    void jobsInfoReceived(const QList<DVCore::MFilesPaneJobInfo> &infos);
    void jobInfoReceived(const DVCore::MFilesPaneJobInfo &info);

private:
    friend class FilesPaneHeader;
    void createActions();
    void createMenus();
    void setJobRoot();
    QString columnId(int column) const;
    QString pathOf(const QModelIndex &viewIndex) const;
    QModelIndex toSource(const QModelIndex &viewIndex) const;
    QModelIndexList selectedSourceIndexes() const;
    QString retryFolder(const QModelIndex &viewIndex) const;
    QWidget *dialogParent() const;
    void startDrag(const QPoint &pressPoint);
    void moveRubberBand(const QPoint &pos);
    static QString scriptBody(const QString &editor, const QString &expression);

    FilesPaneModel *m_model;
    FilesPaneProxyModel *m_jobProxy;
    SingleRootProxyModel *m_folderProxy;
    FilesPaneHeader *m_header;
    PaneConnectionLink *m_connection;
    QList<DVCore::MCustomColumn> m_customColumns;
    QTimer *m_timer;
    qint64 m_jobInfoClock = 0;
    QPoint m_pressPoint;
    QRect m_rubberBand;
    bool m_rubberBandActive = false;
    QMap<int, QAction *> m_actions;
    QMenu *m_setValueMenu = nullptr;
    QMenu *m_showColumnsMenu = nullptr;
    QMenu *m_contextMenu = nullptr;
    QAction *m_retrySeparator = nullptr;
    QList<QAction *> m_columnActions;
    QStringList m_operationFiles;
    QString m_operationFolder;
    QString m_operationParentFolder;
    QPalette m_rubberBandPalette;
    QPen m_rubberBandPen;
    QString m_shownFlow;
    QStringList m_shownElements;
    QMetaObject::Connection m_expandConnection;
    MenuRunner m_menuRunner;
    DragRunner m_dragRunner;
    Clock m_clock;
};

} // namespace Omvika
