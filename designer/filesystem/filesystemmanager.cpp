/*
 * Prepares the per-user data folder and runs copies, moves and deletions of path lists behind
 * progress dialogs. Each copy or move ends in transfer(), which destroys the previous copier and
 * dialog, builds a new pair and queues one request per path. The requests run on the copier's
 * worker while the GUI thread carries on, and refreshExplorer() updates the starting pane when the
 * copier signals the end. Deletion instead loops on the calling thread. The copier, dialog,
 * destination and sender are static, so a new transfer replaces the one before.
 */
#include "designer/filesystem/filesystemmanager.h"
#include <QDrag>
#include <QBitmap>
#include "designer/resourcesmgr/resourcesmanager.h"
#include "designer/filesystem/copydialog.h"
#include "designer/panelinks/prompts.h"
#include "designer/panelinks/workspacelink.h"
#include "guilib/system/system.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"
#include "core/files/filehandler.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QSet>
#include <QStandardPaths>

namespace Omvika {

FileSystemManager *FileSystemManager::m_Instance = nullptr;
QString FileSystemManager::m_CopyPath;
FileCopier *FileSystemManager::m_FileCopier = nullptr;
CopyDialog *FileSystemManager::m_CopyDialog = nullptr;
// Becomes null by itself when the pane is destroyed during a transfer; refreshExplorer() relies on
// that.
QPointer<QObject> FileSystemManager::m_SenderWidget;

namespace {

// Empty means that transfer() falls back to askUser().
FileCopier::ConflictPolicy s_policy;       // GUI thread only
FileSystemManager::DeleteStepHook s_hook;  // GUI thread only
constexpr int kDeleteMinimumDuration = 1500;

QWidget *mainWindow()
{
    WorkspaceLink *workspace = WorkspaceLink::instance();
    return workspace ? workspace->mainWindow() : nullptr;
}

// Enters (making it first when needed) the folder `name` of `dir`; false
// when it can be neither made nor entered.
bool enter(QDir &dir, const QString &name)
{
    // The result of mkdir is not needed: cd decides, and it also succeeds when another process
    // made the folder in the meantime.
    if (!dir.exists(name))
        dir.mkdir(name);
    return dir.cd(name);
}

// `seen` holds canonical paths and is shared by the whole recursion, which is what ends a loop of
// links: with a link "a/up" pointing to "a", the canonical path of "a/up" is that of "a", already
// in the set, so the walk turns back.
void walk(QStringList &folders, QStringList &files, const QDir &dir, QSet<QString> &seen)
{
    // Empty for a folder that does not exist, which then adds nothing to either list.
    const QString canonical = dir.canonicalPath();
    if (canonical.isEmpty() || seen.contains(canonical))
        return;
    seen.insert(canonical);
    // The path as reached, not the canonical one, so items below a link keep the link's name in
    // their paths.
    folders.append(dir.absolutePath());
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries)
        files.append(entry.absoluteFilePath());
    const QFileInfoList subFolders = dir.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : subFolders)
        walk(folders, files, QDir(entry.absoluteFilePath()), seen);
}

QStringList localPaths(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls)
        paths.append(url.toLocalFile());
    return paths;
}

} // namespace

FileSystemManager::FileSystemManager()
{
    m_Instance = this;
}

// Clears the pointer only if it still names this object, so destroying an older instance does not
// unregister a newer one.
FileSystemManager::~FileSystemManager()
{
    if (m_Instance == this)
        m_Instance = nullptr;
}

// Works down from the user's data folder to the company folder and then the designer folder,
// making what is missing. A folder that cannot be entered does not give an error: the path of the
// last one reached is returned.
QString FileSystemManager::getApplicationDataPath()
{
    QString base = Tamsel::System::GetAppDataPath();
    if (base.isEmpty()) {
        // A fresh account may not have its data folder yet.
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QDir().mkpath(base);
    }
    QDir dir(base);
    if (!enter(dir, DVCore::EnvManager::company(DVCore::CompanyCustomInternal)))
        return dir.absolutePath();

    const QString designer = DVCore::EnvManager::appDesignerName(DVCore::ProductCustomInternal);
    const bool customised = DVCore::EnvManager::isCustomizedProductName();
    // The missing folder is the sign of a first run. Once it exists, the older data is not copied
    // again.
    if (!dir.exists(designer)) {
        dir.mkdir(designer);
        const QString common = Tamsel::System::GetCommonAppDataPath();
        const QString old = common + QLatin1Char('/')
            + DVCore::EnvManager::company(DVCore::CompanyFormer) + QLatin1Char('/') + designer;
        // With an empty `common`, `old` would start at the root of the file system, so that case
        // is ruled out.
        if (!customised && !common.isEmpty() && QFileInfo(old).isDir())
            DVCore::FileHandler::copy(old, dir.filePath(designer));
    }

    if (!customised) {
        const QString former = DVCore::EnvManager::company(DVCore::CompanyFormer);
        QString changed;
        {
            auto store = DVCore::SettingsStores::open(
                QSettings::UserScope, former,
                DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
            // A missing key reads as NO, so the layout is left alone unless the store says
            // otherwise.
            changed = store->value(DVCore::XMLKey::VERSIONCHANGED, DVCore::XMLValues::NO).toString();
        }
        if (changed == DVCore::XMLValues::YES) {
            const QString tail = QLatin1Char('/') + former + QLatin1Char('/')
                + DVCore::EnvManager::appDesignerName(DVCore::ProductMixedCase)
                + QStringLiteral("/flowsPaneLayout.xml");
            const QString common = Tamsel::System::GetCommonAppDataPath();
            const QFileInfo oldLayout(common + tail);
            const QFileInfo newLayout(base + tail);
            // Both paths share `tail` and differ only in their base folder. The common layout is
            // copied only when it is strictly newer: 12:00 against 11:00 copies, equal times do
            // not.
            if (!common.isEmpty() && oldLayout.isFile() && newLayout.isFile()
                && newLayout.lastModified() < oldLayout.lastModified())
                DVCore::FileHandler::copy(oldLayout.absoluteFilePath(), newLayout.absoluteFilePath());
        }
    }

    // On failure `dir` stays at the company folder, and that path is returned.
    dir.cd(designer);
    return dir.absolutePath();
}

QString FileSystemManager::getMyDocumentsPath()
{
    return Tamsel::System::GetMyDocumentsPath();
}

QString FileSystemManager::getApplicationsPath()
{
    return DVCore::AppPaths::applicationsFolder();
}

void FileSystemManager::setFolderDragLook(QDrag *drag, bool asPixmap)
{
    QPixmap pixmap = ResourcesManager::getElementPixmap(DVCore::XMLValues::FOLDER, false);
    if (pixmap.isNull())
        return;
    // The heuristic mask works inward from the edges, making the icon's background transparent.
    pixmap.setMask(pixmap.createHeuristicMask());
    if (asPixmap)
        drag->setPixmap(pixmap);
    // QDrag keeps a separate cursor for each action, so one call would not cover the others.
    for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
        drag->setDragCursor(pixmap, action);
}

void FileSystemManager::exploreFolder(const QString &path, QWidget *)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists())
        return;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return;
    // An absolute path never reads as an option of the opener.
    QProcess::startDetached(opener, {info.absoluteFilePath()});
}

// The set lives for one call and the lists are not cleared, so a second call for the same folder
// appends its entries again.
void FileSystemManager::generateEntriesList(QStringList &folders, QStringList &files,
                                            const QDir &dir)
{
    QSet<QString> seen;
    walk(folders, files, dir, seen);
}

void FileSystemManager::copyFiles(const QStringList &paths, const QString &destination)
{
    transfer(paths, destination, false);
}

void FileSystemManager::copyFiles(const QList<QUrl> &urls, const QString &destination)
{
    copyFiles(localPaths(urls), destination);
}

void FileSystemManager::moveFiles(const QStringList &paths, const QString &destination)
{
    transfer(paths, destination, true);
}

void FileSystemManager::moveFiles(const QList<QUrl> &urls, const QString &destination)
{
    moveFiles(localPaths(urls), destination);
}

// Returns once the requests are queued, not when they are done. The order matters: the policy, the
// dialog and the connections are in place before the first request can ask or signal anything.
void FileSystemManager::transfer(const QStringList &paths, const QString &destination, bool move)
{
    m_CopyPath = destination;
    // Destroying a copier that is still busy cancels it and waits for its worker, so this line can
    // block for a moment.
    destroyCopiers();
    QWidget *window = mainWindow();
    m_FileCopier = new FileCopier(window);
    m_FileCopier->setConflictPolicy(s_policy ? s_policy : &FileSystemManager::askUser);
    m_CopyDialog = new CopyDialog(window);
    m_CopyDialog->setFileCopier(m_FileCopier);
    m_CopyDialog->setAutoClose(true);
    // Without an instance the transfer still runs, but no pane is refreshed at its end.
    if (m_Instance) {
        connect(m_FileCopier, &FileCopier::canceled, m_Instance, &FileSystemManager::refreshExplorer);
        connect(m_FileCopier, &FileCopier::done, m_Instance, &FileSystemManager::refreshExplorer);
    }
    for (const QString &path : paths) {
        // isDir follows symbolic links, so a link to a folder is queued as a folder. A path that
        // does not exist takes the file branch.
        if (QFileInfo(path).isDir()) {
            if (move)
                m_FileCopier->moveDirectory(path, destination);
            else
                m_FileCopier->copyDirectory(path, destination);
        } else if (move) {
            m_FileCopier->move(path, destination);
        } else {
            m_FileCopier->copy(path, destination);
        }
    }
}

// The default conflict policy, run on the GUI thread while the worker waits for the answer. For
// "/a/b/c.pdf" the box names "c.pdf" in "/a/b". No is the default button, so pressing Enter keeps
// the existing item.
FileCopier::Conflict FileSystemManager::askUser(const QString &source, const QString &destination)
{
    const QMessageBox::StandardButton answer = Prompts::current().message(
        QMessageBox::Question, m_CopyDialog ? static_cast<QWidget *>(m_CopyDialog) : mainWindow(),
        tr("Item exists"),
        tr("\"%1\" already exists in \"%2\".\nDo you want to replace it with the one you are copying?")
            .arg(QFileInfo(destination).fileName(),
                 QDir::toNativeSeparators(QFileInfo(destination).absolutePath())),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    Q_UNUSED(source);
    switch (answer) {
    case QMessageBox::Yes:
        return FileCopier::Conflict::Overwrite;
    case QMessageBox::No:
        return FileCopier::Conflict::Skip;
    // Anything but Yes or No stops the running request and the queued ones.
    default:
        return FileCopier::Conflict::Cancel;
    }
}

// Runs after both canceled() and done(). The sender is compared by address with the two panes, so
// a transfer started elsewhere refreshes neither.
void FileSystemManager::refreshExplorer()
{
    WorkspaceLink *workspace = WorkspaceLink::instance();
    QObject *sender = m_SenderWidget;
    if (!workspace || !sender)
        return;
    if (workspace->filesPane() && workspace->filesPane() == sender)
        workspace->refreshFilesPanePath(m_CopyPath);
    if (workspace->foldersPane() && workspace->foldersPane() == sender)
        workspace->showFoldersPanePath(m_CopyPath, true);
}

void FileSystemManager::deleteFiles(const QStringList &paths)
{
    QProgressDialog dialog(mainWindow());
    dialog.setCancelButtonText(tr("&Cancel"));
    dialog.setRange(0, int(paths.size()));
    dialog.setWindowTitle(tr("Deleting files"));
    dialog.setMinimumDuration(kDeleteMinimumDuration);
    for (int i = 0; i < paths.size(); ++i) {
        dialog.setValue(i);
        // Lets a click on Cancel arrive before it is tested; the dialog is not modal, so setValue
        // does not process events itself. With three paths and a click during the second, the
        // second is still handled and the third stays.
        QCoreApplication::processEvents();
        if (dialog.wasCanceled())
            break;
        DVCore::FileHandler::moveToRecycleBin(paths.at(i));
        if (s_hook)
            s_hook(&dialog, i);
    }
}

void FileSystemManager::destroyCopiers()
{
    // The dialog first: it listens to the copier.
    delete m_CopyDialog;
    // Cleared so that a repeated call deletes null, which does nothing, and askUser() falls back
    // to the main window.
    m_CopyDialog = nullptr;
    delete m_FileCopier;
    m_FileCopier = nullptr;
}

// Read when a transfer starts, so one already running keeps the policy it was given.
void FileSystemManager::setConflictPolicy(FileCopier::ConflictPolicy policy)
{
    s_policy = std::move(policy);
}

void FileSystemManager::setDeleteStepHook(DeleteStepHook hook)
{
    s_hook = std::move(hook);
}

// Equal lengths give false both ways, as std::sort requires. A nested path is longer than its
// folder, so "/a/b" (4) comes before "/a" (2).
bool lessThanByLength(const QString &a, const QString &b)
{
    return a.length() > b.length();
}

} // namespace Omvika
