/*
 * Shows the directories under "/" as a one-column tree and keeps it in step with the disk. Menu
 * picks and keys both end in performOperation, which acts on m_contextPath, so whoever calls it
 * must set that path first. Navigation goes through showPath, which records the path in
 * m_currentPath and in the settings before it touches the view. A timer and each expansion re-read
 * folders, and because a re-read can move the current row, the folder's device and inode are noted
 * beforehand and used to find it again under a new name.
 */
#include "designer/folderspane/foldersexplorer.h"
#include "designer/filespane/filespane.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/filesystem/macfileiconprovider.h"
#include "designer/filesystem/newfolder.h"
#include "designer/panelinks/prompts.h"
#include "designer/panelinks/workspacelink.h"
#include "guilib/shell/configurationmanager.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <sys/stat.h>

namespace Omvika {

namespace {

// Settings key written by showPath and keepCurrent and read back by restoreLastFolderPath.
const QString kLastPath = QStringLiteral("General/LastFolderBrowserPath");

// Used both to enable Paste in the menu and to let the paste key through, so the two agree. A
// clipboard without data counts as having no URLs.
bool clipboardHasUrls()
{
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->hasUrls();
}

// Null when there is no workspace link; the tree and its dialogs then have no parent window.
QWidget *mainWindowOrNone()
{
    WorkspaceLink *link = WorkspaceLink::instance();
    return link ? link->mainWindow() : nullptr;
}

} // namespace

FoldersModel::FoldersModel(QObject *parent)
    : DirModel(parent)
{
}

// One column whatever the base model offers, which is why sizing column 0 is enough for the whole
// tree.
int FoldersModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// The order matters: setModel creates the selection model that is connected further down, and the
// root index must come from the model already in place.
FoldersExplorer::FoldersExplorer(QWidget *parent)
    : QTreeView(parent ? parent : mainWindowOrNone())
{
    setMinimumSize(1, 1);
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Raised);
    setDragEnabled(true);

    // Neither the model nor the icon provider gets a parent here, so the destructor deletes both.
    m_model = new FoldersModel;
    m_model->setLazyChildCount(true);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_icons = new MacFileIconProvider;
    m_model->setIconProvider(m_icons);
    setModel(m_model);
    setRootIndex(m_model->index(QStringLiteral("/")));
    header()->hide();

    // The widget is still hidden here, so this records the path but leaves the view's current row
    // alone.
    restoreLastFolderPath();

    m_menu = new QMenu(this);
    // The text stored as data is what actionActivated decodes, so a new entry needs a matching
    // branch there; a text without one ends up as OpenSystem.
    auto add = [this](const QString &text, const char *data) {
        QAction *action = m_menu->addAction(text);
        action->setData(QString::fromLatin1(data));
        connect(action, &QAction::triggered, this, &FoldersExplorer::actionActivated);
        return action;
    };
    QAction *open = add(tr("Open in File Manager"), "CNT_OPENSYSTEM");
    QFont bold = open->font();
    bold.setWeight(QFont::Bold);
    open->setFont(bold);
    add(tr("Show in files pane"), "CNT_OPENLOCAL");
    m_menu->addSeparator();
    m_copy = add(tr("Copy"), "CNT_COPY");
    m_paste = add(tr("Paste"), "CNT_PASTE");
    m_delete = add(tr("Delete"), "CNT_DELETE");
    m_menu->addSeparator();
    add(tr("New folder"), "CNT_NEWFOLDER");
    m_menu->addSeparator();
    add(tr("Refresh"), "CNT_REFRESH");

    // A folder opened shows what is in it now, also when it was read
    // before and is outside the folders the timer reads again.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        // A copy, because the refresh can change the current row and so overwrite m_current
        // through noteCurrent.
        const FolderIdentity before = m_current;
        m_model->refresh(index, false);
        keepCurrent(before);
    });
    // Connected after the refresh above, and slots run in connection order, so the width is
    // measured with the new rows in place.
    connect(this, &QTreeView::expanded, this, &FoldersExplorer::resizeColumnToContents);
    connect(this, &QTreeView::collapsed, this, &FoldersExplorer::resizeColumnToContents);

    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { noteCurrent(current); });
    // The connection reports later changes only, so the starting state is noted by hand.
    noteCurrent(currentIndex());

    m_timer = new QTimer(this);
    m_timer->setInterval(2000);
    connect(m_timer, &QTimer::timeout, this, &FoldersExplorer::refreshOnTimer);
    m_timer->start();
}

// The view lets go of the model before it is deleted, and the model goes before the icon provider
// it points to.
FoldersExplorer::~FoldersExplorer()
{
    m_timer->stop();
    setModel(nullptr);
    delete m_model;
    delete m_icons;
}

QWidget *FoldersExplorer::dialogParent() const
{
    return mainWindowOrNone();
}

// Turns the time a re-read took into the pause before the next, so slow disks are read less often.
// 300 ms gives 2000, 800 ms gives 5000, and 4000 ms gives 10000. The steps meet at 2000 ms, where
// 2.5 times the time is also 5000.
int FoldersExplorer::refreshInterval(qint64 ms)
{
    if (ms >= 2000)
        return int(double(ms) * 2.5);
    if (ms <= 500)
        return 2000;
    return 5000;
}

// Takes no argument, so it can be connected to expanded and collapsed, which both pass an index.
void FoldersExplorer::resizeColumnToContents()
{
    QTreeView::resizeColumnToContents(0);
}

// Device and inode together stay the same when a folder is renamed on its volume, while the path
// does not. An empty path or a failed stat leaves known false, and keepCurrent then ignores the
// numbers.
FoldersExplorer::FolderIdentity FoldersExplorer::identityOf(const QString &path)
{
    FolderIdentity identity;
    identity.path = path;
    struct stat status;
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0) {
        identity.device = quint64(status.st_dev);
        identity.inode = quint64(status.st_ino);
        identity.known = true;
    }
    return identity;
}

// The identity is read when the row becomes current, while its path still leads to the folder;
// after a rename the old path could no longer be looked up.
void FoldersExplorer::noteCurrent(const QModelIndex &current)
{
    m_current = current.isValid() ? identityOf(m_model->filePath(current)) : FolderIdentity();
}

// Follows a renamed current folder. If /a/b became /a/c, the old path is gone, the rows of /a are
// searched for the same device and inode, and c is made current. A folder moved to another parent
// is not found, and the selection stays where the view put it. The argument must be a copy taken
// before the refresh.
void FoldersExplorer::keepCurrent(const FolderIdentity &before)
{
    if (!before.known || QFileInfo::exists(before.path))
        return;
    const QModelIndex parent = m_model->index(QFileInfo(before.path).absolutePath());
    if (!parent.isValid())
        return;
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        const QModelIndex child = m_model->index(row, 0, parent);
        const FolderIdentity identity = identityOf(m_model->filePath(child));
        if (!identity.known || identity.device != before.device || identity.inode != before.inode)
            continue;
        const bool wasCurrentPath = m_currentPath == before.path;
        setCurrentIndex(child);
        selectionModel()->select(child, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The saved path follows the rename only if it named this folder; the selected row may be
        // a different one.
        if (wasCurrentPath) {
            m_currentPath = identity.path;
            ConfigurationManager::setValue(kLastPath, identity.path);
        }
        return;
    }
}

// A path the model does not know changes nothing. For a hidden tree the path is still recorded,
// but the model is not refreshed and the view does not move.
void FoldersExplorer::showPath(const QString &path, bool refresh)
{
    const QModelIndex index = m_model->index(path);
    if (!index.isValid())
        return;
    m_currentPath = path;
    ConfigurationManager::setValue(kLastPath, path);
    if (!isVisible())
        return;
    if (refresh) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_model->refresh(index);
        QApplication::restoreOverrideCursor();
    }
    // Looked up again, since the refresh may have replaced the rows behind the first index.
    const QModelIndex current = m_model->index(path);
    setCurrentIndex(current);
    scrollTo(current, QAbstractItemView::PositionAtCenter);
    // Brings the grandparent's left edge to the left of the viewport, leaving two levels of
    // context. visualRect is relative to the viewport, so its left is added to the bar's value: a
    // bar at 40 and a left edge at 25 give 65.
    const QModelIndex grandparent = current.parent().parent();
    if (grandparent.isValid())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value()
                                        + visualRect(grandparent).left());
    else
        horizontalScrollBar()->setValue(0);
    resizeColumnToContents();
}

// Without a saved path the working directory is tried; a path that is empty or no longer a
// directory gives way to the documents folder.
void FoldersExplorer::restoreLastFolderPath()
{
    QString path = ConfigurationManager::getValue(kLastPath, QDir::currentPath()).toString();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        path = FileSystemManager::getMyDocumentsPath();
    showPath(path, false);
}

// Reads in three steps: the parent of m_currentPath if it is expanded, the selected folder, then
// the other open folders. A hidden tree reads nothing and keeps its interval.
void FoldersExplorer::refreshOnTimer()
{
    if (!isVisible())
        return;
    QElapsedTimer took;
    took.start();
    // Known before any row goes: a row that leaves moves the view's
    // current row elsewhere.
    const FolderIdentity before = m_current;
    // Runs on leaving the function, after all the refreshes below, so a renamed folder is searched
    // for among the final rows.
    const auto keep = qScopeGuard([&] { keepCurrent(before); });
    bool refreshed = false;
    const QModelIndex current = m_model->index(m_currentPath);
    const QModelIndex parent = current.isValid() ? current.parent() : QModelIndex();
    if (parent.isValid() && isExpanded(parent)) {
        m_model->refresh(parent);
        refreshed = true;
    }
    // The folder the user has selected in the tree (which need not be the
    // current path, set only by showPath), when the read above left it out.
    const QModelIndex selected = currentIndex();
    bool readAbove = false;
    // Climbs from the selected folder to see whether the parent just read is that folder or one
    // above it. With parent /a and selected /a/b/c the climb reaches /a, so the folder is not read
    // a second time.
    for (QModelIndex up = selected; refreshed && up.isValid() && !readAbove; up = up.parent())
        readAbove = up == parent;
    if (selected.isValid() && !readAbove) {
        m_model->refresh(selected, false);
        refreshed = true;
    }
    // Every other folder left open shows what was made in it meanwhile (a
    // flow's new folders); bounded, the nearest to the top first.
    constexpr int kMostOpenFolders = 200;
    // Paths are collected first and refreshed afterwards, because a refresh during the walk could
    // invalidate the indexes still queued.
    QStringList open;
    QList<QModelIndex> pending{rootIndex()};
    while (!pending.isEmpty() && open.size() < kMostOpenFolders) {
        // Taking from the front and appending at the back goes level by level: with /a, /b and
        // /a/x open, the order is /a, /b, /a/x. Closed folders are not queued, so nothing beneath
        // them is visited.
        const QModelIndex folder = pending.takeFirst();
        for (int row = 0; row < m_model->rowCount(folder) && open.size() < kMostOpenFolders; ++row) {
            const QModelIndex child = m_model->index(row, 0, folder);
            if (!isExpanded(child))
                continue;
            open.append(m_model->filePath(child));
            pending.append(child);
        }
    }
    for (const QString &path : std::as_const(open)) {
        // An earlier refresh may have removed this folder, and its index is then invalid and
        // skipped. The parent and the selected folder were dealt with above.
        const QModelIndex folder = m_model->index(path);
        if (folder.isValid() && folder != parent && folder != selected) {
            m_model->refresh(folder, false);
            refreshed = true;
        }
    }
    if (refreshed)
        m_timer->setInterval(refreshInterval(took.elapsed()));
}

// Empty when nothing is selected; the menu and the keys take that as nothing to act on.
QString FoldersExplorer::firstSelectedPath() const
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes()
                                                      : QModelIndexList();
    return selected.isEmpty() ? QString() : m_model->fileInfo(selected.first()).absoluteFilePath();
}

void FoldersExplorer::contextMenuEvent(QContextMenuEvent *event)
{
    if (!indexAt(event->pos()).isValid())
        return;
    // Fixed before the menu opens, so the chosen action works on the folder that was selected at
    // that moment.
    m_contextPath = firstSelectedPath();
    // A menu opened with nothing selected offers nothing to act on.
    if (m_contextPath.isEmpty())
        return;
    // The top folder can be neither copied nor deleted, here or by key.
    const bool root = m_contextPath == QStringLiteral("/");
    m_copy->setEnabled(!root);
    m_delete->setEnabled(!root);
    m_paste->setEnabled(clipboardHasUrls());
    // A runner, when set, takes the place of the blocking exec.
    if (m_menuRunner)
        m_menuRunner(m_menu, event->globalPos());
    else
        m_menu->exec(event->globalPos());
}

void FoldersExplorer::actionActivated()
{
    // The sender is known only during a signal; a direct call finds none and does nothing.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString data = action->data().toString();
    FolderOperation operation = OpenSystem;
    if (data == QStringLiteral("CNT_OPENLOCAL"))
        operation = OpenLocal;
    else if (data == QStringLiteral("CNT_COPY"))
        operation = Copy;
    else if (data == QStringLiteral("CNT_PASTE"))
        operation = Paste;
    else if (data == QStringLiteral("CNT_DELETE"))
        operation = Delete;
    else if (data == QStringLiteral("CNT_REFRESH"))
        operation = Refresh;
    else if (data == QStringLiteral("CNT_NEWFOLDER"))
        operation = NewFolder;
    performOperation(operation);
}

void FoldersExplorer::performOperation(FolderOperation operation)
{
    // A local copy, so the folder acted on stays the same even if the member changes while a
    // prompt is open.
    const QString p = m_contextPath;
    Prompts &prompts = Prompts::current();
    switch (operation) {
    case OpenSystem:
        FileSystemManager::exploreFolder(p, nullptr);
        break;
    case OpenLocal: {
        // The pane set on this tree comes first, then the workspace's; with neither, nothing
        // happens.
        FilesPane *pane = m_filesPane;
        if (!pane) {
            WorkspaceLink *link = WorkspaceLink::instance();
            pane = link ? qobject_cast<FilesPane *>(link->filesPane()) : nullptr;
        }
        if (pane)
            pane->showPath(p);
        break;
    }
    case Copy: {
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(p)});
        // The clipboard takes ownership of the data.
        QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        break;
    }
    case Paste: {
        // Read again, since the clipboard can change between the menu opening and the choice.
        const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasUrls() || p.isEmpty())
            break;
        FileSystemManager::m_SenderWidget = this;
        FileSystemManager::copyFiles(data->urls(), p);
        break;
    }
    case Delete: {
        const QString text = tr("Are you sure you want to delete the ") + QFileInfo(p).fileName()
                             + tr(" directory and all of its contents?");
        if (prompts.message(QMessageBox::Question, dialogParent(), tr("Confirm delete"), text,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            break;
        // Taken before the delete, while the current row and its parent are still in the model.
        const QString parentPath = m_model->fileInfo(currentIndex().parent()).absoluteFilePath();
        FileSystemManager::m_SenderWidget = this;
        FileSystemManager::deleteFiles({p});
        showPath(parentPath, true);
        break;
    }
    case Refresh:
        showPath(m_model->fileInfo(currentIndex()).absoluteFilePath(), true);
        break;
    case NewFolder:
        // The tree is re-read only when a folder was made, so a cancelled prompt costs nothing.
        if (askAndCreateFolder(dialogParent(), p))
            showPath(m_model->fileInfo(currentIndex()).absoluteFilePath(), true);
        break;
    }
}

// Qt sends ShortcutOverride before it matches shortcuts, so the tree acts on its keys here and
// accepts the event to keep a window shortcut from firing too.
bool FoldersExplorer::event(QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride)
        return QTreeView::event(event);
    auto *key = static_cast<QKeyEvent *>(event);
    m_contextPath = firstSelectedPath();
    const bool root = m_contextPath == QStringLiteral("/");
    const bool has = !m_contextPath.isEmpty();
    // Zero means no key matched, so the operations chosen below must have nonzero values.
    int operation = 0;
    if (key->key() == Qt::Key_F5 && has)
        operation = Refresh;
    else if (key->key() == Qt::Key_C && key->modifiers() == Qt::ControlModifier && has && !root)
        operation = Copy;
    else if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && !root && has)
        operation = Delete;
    else if (key->key() == Qt::Key_V && key->modifiers() == Qt::ControlModifier && has
             && clipboardHasUrls())
        operation = Paste;
    if (!operation)
        return QTreeView::event(event);
    performOperation(FolderOperation(operation));
    event->accept();
    return true;
}

void FoldersExplorer::mousePressEvent(QMouseEvent *event)
{
    // Kept as the point from which mouseMoveEvent measures the drag distance.
    m_pressPosition = event->position().toPoint();
    QTreeView::mousePressEvent(event);
}

// Moves are not passed to the base class, so its own dragging and drag selection do not start.
// With a start distance of 10, a move of 6 and 4 does nothing, while 6 and 5 begins a drag.
void FoldersExplorer::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() != Qt::LeftButton
        || (event->position().toPoint() - m_pressPosition).manhattanLength()
               <= QApplication::startDragDistance())
        return;
    QList<QUrl> urls;
    for (const QModelIndex &index : selectionModel()->selectedIndexes()) {
        const QUrl url = QUrl::fromLocalFile(m_model->fileInfo(index).absoluteFilePath());
        // Guards against listing a folder twice when several selected indexes give the same path.
        if (!urls.contains(url))
            urls.append(url);
    }
    if (urls.isEmpty())
        return;
    const QString first = urls.first().toLocalFile();
    // The top folder is not dragged, and neither is a selection when the press landed on empty
    // space.
    if (first == m_model->filePath(rootIndex()) || first == QStringLiteral("/")
        || !indexAt(m_pressPosition).isValid())
        return;
    auto *drag = new QDrag(this);
    auto *data = new QMimeData;
    data->setUrls(urls);
    // The drag takes ownership of the data.
    drag->setMimeData(data);
    WorkspaceLink *link = WorkspaceLink::instance();
    FlowManagerLink *flows = link ? link->flowManager() : nullptr;
    FlowCanvasLink *flow = flows ? flows->currentFlow() : nullptr;
    // The folder look is for a drag of exactly one directory while an editable flow is open; other
    // drags keep the default look.
    if (urls.size() == 1 && QFileInfo(first).isDir() && flow && flow->isEditable())
        FileSystemManager::setFolderDragLook(drag, true);
    if (m_dragRunner)
        m_dragRunner(drag);
    else
        drag->exec(Qt::CopyAction);
}

void FoldersExplorer::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Answered again for each move; a drag without URLs is refused.
void FoldersExplorer::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace Omvika
