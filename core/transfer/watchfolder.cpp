#include "core/transfer/watchfolder.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/transfer/watchfolder_p.h"
#include "core/transfer/watchhooks.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace DVCore {

namespace {

// The visible names of a folder: no "." and "..", no names beginning with
// "." (hidden entries, the file handler's ".~#~" temporaries among them).
// False when the folder can't be opened or read to its end.
bool listNames(const QString &folder, QStringList &names)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return ok;
}

// Walks the folder breadth first and calls `visit` with the path and the
// lstat data of every visible entry below it. Symbolic links are reported
// and never followed. False as soon as `visit` answers false or, with
// `needAll`, a folder can't be listed.
bool walk(const QString &root, bool needAll,
          const std::function<bool(const QString &, const struct stat &)> &visit)
{
    QStringList queue{root};
    while (!queue.isEmpty()) {
        const QString folder = queue.takeFirst();
        QStringList names;
        if (!listNames(folder, names) && needAll)
            return false;
        for (const QString &name : std::as_const(names)) {
            const QString path = folder + QLatin1Char('/') + name;
            struct stat st;
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                queue.append(path);
            if (!visit(path, st))
                return false;
        }
    }
    return true;
}

QString absolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// ---------------------------------------------------------------------------
// WatchFolderItem

WatchFolderItem::WatchFolderItem(const QString &path)
{
    const QFileInfo info(path);
    m_Path = absolute(path);
    m_Modified = info.lastModified();
    m_RecordedModified = m_Modified;
    m_IsFile = info.isFile();
    m_IsDir = info.isDir();
    m_IsHidden = info.isHidden();
    m_Size = m_IsFile ? info.size() : calculateDirSize(m_Path);
    m_Name = info.fileName();
    m_LastRunLength = -1;
}

FolderItem *WatchFolderItem::clone() const
{
    return new WatchFolderItem(*this);
}

qint64 WatchFolderItem::calculateDirSize(const QString &path, qint64 *count)
{
    qint64 total = 0;
    qint64 entries = 0;
    walk(path, false, [&](const QString &, const struct stat &st) {
        ++entries;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            total += st.st_size;
        return true;
    });
    if (count)
        *count = entries;
    return total;
}

// ---------------------------------------------------------------------------
// WatchFolderMirror

WatchFolderMirror::WatchFolderMirror(BasicWatchFolder *folder)
    : BasicFolderMirror(folder)
{
}

bool WatchFolderMirror::listFolder(QStringList &names)
{
    return listNames(m_pFolder->path(), names);
}

bool WatchFolderMirror::isReadable(const FolderItem &item)
{
    return item.m_IsDir ? checkReadAccessForDir(item.m_Path) : checkReadAccess(item.m_Path);
}

bool WatchFolderMirror::findAddedFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &changed)
{
    checkSizeChanges();
    QStringList names;
    if (!listFolder(names)) {
        // Not "every item removed": the snapshot stays until the folder can
        // be listed again.
        if (!m_ListingFailed)
            deferError(QStringLiteral("Can not list watched folder: ") + m_pFolder->path(),
                       QStringLiteral("WatchFolderMirror::findAddedFiles"));
        m_ListingFailed = true;
        return false;
    }
    m_ListingFailed = false;
    const QString folder = m_pFolder->path();
    QSet<QString> listed;
    for (const QString &name : std::as_const(names)) {
        if (name.startsWith(QLatin1String(".~#~")))
            continue;
        WatchFolderItem item(folder + QLatin1Char('/') + name);
        if (!acceptFile(item))
            continue;
        listed.insert(item.m_Path);
        FolderItem *entry = findWatchFolderItem(&item);
        if (!entry) {
            QMutexLocker locker(&m_MirrorMutex);
            addWatchFolderItem(&item, added);
            entry = findWatchFolderItem(&item);
        }
        if (entry)
            updateWatchFolderItem(entry, &item, added, changed);
    }
    // An announcement names the file that was there when it was made: once
    // that file has left the folder, a later file of the same name must pass
    // the readiness rule like any other instead of being ready at first sight.
    QMutexLocker knownLocker(&m_KnownMutex);
    for (auto it = m_KnownFiles.begin(); it != m_KnownFiles.end();) {
        if (listed.contains(*it))
            ++it;
        else
            it = m_KnownFiles.erase(it);
    }
    return true;
}

bool WatchFolderMirror::isWatchFolderItemReady(FolderItem *item)
{
    {
        QMutexLocker locker(&m_KnownMutex);
        if (m_KnownFiles.remove(item->m_Path))
            return true;
    }
    if (item->m_Size != item->m_LastRunLength || !item->m_LastRunLengthTime.isValid())
        return false;
    const qint64 period = BasicWatchFolder::getCheckSizeThenMovePeriod();
    const QDateTime now = Clock::now();
    if (now < item->m_LastRunLengthTime.addSecs(period))
        return false;
    if (item->m_Size == 0 && (!m_FolderChanged.isValid() || now < m_FolderChanged.addSecs(period)))
        return false;
    return isReadable(*item);
}

bool WatchFolderMirror::checkBackingFolder()
{
    Flow *flow = m_pFolder->flow();
    if (!flow)
        return true;
    const QString flowId = flow->getId();
    const QString elementId = m_pFolder->elementId();
    const std::shared_ptr<IProblemObjectRegistry> registry
        = BasicWatchFolder::problemObjectRegistry();
    if (QFileInfo(m_pFolder->path()).isDir()) {
        m_BackingMissing = false;
        if (registry && registry->isProblemObject(flowId, elementId))
            registry->resetProblemObject(flowId, elementId);
        return true;
    }
    if (registry) {
        if (!registry->isProblemObject(flowId, elementId))
            registry->addProblemObject(flow, elementId, QStringLiteral("Control"), QString(),
                                       QStringLiteral("Can not access backing folder"), nullptr);
    } else if (!m_BackingMissing) {
        deferError(QStringLiteral("Can not access backing folder: ") + m_pFolder->path(),
                   QStringLiteral("WatchFolderMirror::checkBackingFolder"));
    }
    m_BackingMissing = true;
    return false;
}

bool WatchFolderMirror::acceptFile(const WatchFolderItem &item) const
{
    return !item.m_IsHidden && !item.m_Name.startsWith(QLatin1Char('.'));
}

void WatchFolderMirror::addReadyFile(const QString &path, QVector<FolderItem *> &added,
                                     QVector<FolderItem *> &existing)
{
    WatchFolderItem item(path);
    if (!acceptFile(item))
        return;
    {
        QMutexLocker locker(&m_KnownMutex);
        m_KnownFiles.insert(item.m_Path);
    }
    // The scan's order: the folder mutex, then the mirror mutex.
    QMutexLocker folderLocker(&m_pFolder->folderMutex());
    QMutexLocker mirrorLocker(&m_MirrorMutex);
    if (FolderItem *entry = findWatchFolderItem(&item)) {
        existing.append(entry->clone());
        return;
    }
    FolderItem *entry = addWatchFolderItem(&item, added);
    QVector<FolderItem *> scratch;
    updateWatchFolderItem(entry, &item, scratch, scratch);
    qDeleteAll(scratch);
}

bool WatchFolderMirror::fileWasRemoved(const QString &path, bool force)
{
    const QString key = absolute(path);
    struct stat st;
    const bool exists = ::lstat(QFile::encodeName(key).constData(), &st) == 0;
    if (exists && !force)
        return false;
    if (!exists) {
        // The announcement went with the file (see findAddedFiles).
        QMutexLocker locker(&m_KnownMutex);
        m_KnownFiles.remove(key);
    }
    return removeFile(key);
}

void WatchFolderMirror::checkSizeChanges()
{
    qint64 count = 0;
    const qint64 total = WatchFolderItem::calculateDirSize(m_pFolder->path(), &count);
    if (total != m_TotalSize || count != m_EntryCount) {
        m_FolderChanged = Clock::now();
        m_TotalSize = total;
        m_EntryCount = count;
    }
}

bool WatchFolderMirror::checkReadAccess(const QString &path)
{
    // Non-blocking, so that a named pipe can't hold the scan.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool WatchFolderMirror::checkReadAccessForDir(const QString &path)
{
    return walk(path, true, [](const QString &entry, const struct stat &st) {
        return !S_ISREG(st.st_mode) || checkReadAccess(entry);
    });
}

// ---------------------------------------------------------------------------
// WatchFolder

WatchFolder::WatchFolder(const QString &path, unsigned scanInterval)
    : BasicWatchFolder(path)
{
    setScanInterval(int(qMin<qint64>(qint64(scanInterval) * 1000, INT_MAX)));
    setMirror(new WatchFolderMirror(this));
}

WatchFolder::~WatchFolder()
{
    endThread();
    if (WatchFolderManager *manager = WatchFolderManager::existing())
        manager->uregisterWatchFolder(this, true);
}

WatchFolderMirror *WatchFolder::watchMirror() const
{
    return static_cast<WatchFolderMirror *>(mirror());
}

void WatchFolder::forceQuickUpdate()
{
    setQuickUpdates(0);
    forceUpdate();
}

bool WatchFolder::setKnownFile(const QString &path)
{
    QVector<FolderItem *> added;
    QVector<FolderItem *> existing;
    {
        QMutexLocker locker(&m_UpdateMutex);
        watchMirror()->addReadyFile(path, added, existing);
    }
    const bool result = !added.isEmpty();
    cleanupList(added);
    cleanupList(existing);
    return result;
}

void WatchFolder::forceUpdateForFile(const QString &path)
{
    QVector<FolderItem *> added;
    QVector<FolderItem *> existing;
    {
        QMutexLocker locker(&m_UpdateMutex);
        watchMirror()->addReadyFile(path, added, existing);
    }
    if (!added.isEmpty())
        notify(added, {}, {});
    cleanupList(added);
    cleanupList(existing);
}

bool WatchFolder::fileWasRemoved(const QString &path)
{
    QMutexLocker locker(&m_UpdateMutex);
    return watchMirror()->fileWasRemoved(path, false);
}

bool WatchFolder::resetKnownFile(const QString &path)
{
    QMutexLocker locker(&m_UpdateMutex);
    return watchMirror()->fileWasRemoved(path, true);
}

int WatchFolder::getType() const
{
    return RunnableLocalWatcher;
}

// ---------------------------------------------------------------------------
// WatchRegistryLink

namespace {

class FileManagerLink : public IWatchFolderRegistry
{
public:
    void resendEvent(Subject *subject, int kind, const QString &path) override
    {
        Subject::resendEvent(subject, kind, path);
    }
    void forceUpdateForFile(const QString &path) override
    {
        // Without a registry no local watcher is registered to ask.
        if (WatchFolderManager *manager = WatchFolderManager::existing())
            manager->forceUpdateForFile(path);
    }
};

std::once_flag s_fileHandlerHooks;

} // namespace

void WatchRegistryLink::attach()
{
    std::call_once(s_fileHandlerHooks, [] {
        FileHandler::addPathListener([](const QString &path, FileHandler::PathEvent event) {
            if (event != FileHandler::PathForgotten)
                return;
            if (WatchFolderManager *manager = WatchFolderManager::existing())
                manager->removeFileFromWatchFolder(path);
        });
        FileHandler::setFolderLocker([](const QString &path) {
            WatchFolderManager *manager = WatchFolderManager::existing();
            return manager ? manager->lockFolderFor(path) : FileHandler::FolderLock();
        });
    });
    FileManager::instance()->setWatchFolderRegistry(std::make_shared<FileManagerLink>());
}

// ---------------------------------------------------------------------------
// WatchFolderManager

std::atomic<WatchFolderManager *> WatchFolderManager::m_pInstance{nullptr};

namespace {
QMutex s_instanceMutex; // serialises making and deleting the registry
}

WatchFolderManager::WatchFolderManager() = default;
WatchFolderManager::~WatchFolderManager() = default;

WatchFolderManager *WatchFolderManager::instance()
{
    if (WatchFolderManager *manager = m_pInstance.load())
        return manager;
    WatchFolderManager *made = nullptr;
    {
        QMutexLocker locker(&s_instanceMutex);
        if (!m_pInstance.load()) {
            made = new WatchFolderManager;
            m_pInstance.store(made);
        }
    }
    if (made)
        WatchRegistryLink::attach();
    return m_pInstance.load();
}

WatchFolderManager *WatchFolderManager::existing()
{
    return m_pInstance.load();
}

void WatchFolderManager::finalize()
{
    QMutexLocker locker(&s_instanceMutex);
    delete m_pInstance.exchange(nullptr);
}

QString WatchFolderManager::normalizedPath(const QString &path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.left(path.size() - 1);
    return path;
}

QString WatchFolderManager::key(const QString &path)
{
    return normalizedPath(absolute(path));
}

WatchFolder *WatchFolderManager::getWatchFolder(const QString &path) const
{
    return m_WatchFolders.value(key(path), nullptr);
}

WatchFolder *WatchFolderManager::nearestWatchFolder(const QString &path) const
{
    QString candidate = key(path);
    for (;;) {
        if (WatchFolder *folder = m_WatchFolders.value(candidate, nullptr))
            return folder;
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate || parent.isEmpty() || parent == QLatin1String("."))
            return nullptr;
        candidate = parent;
    }
}

void WatchFolderManager::registerWatchFolder(WatchFolder *folder)
{
    if (!folder)
        return;
    QMutexLocker locker(&m_Mutex);
    m_WatchFolders.insert(key(folder->path()), folder);
}

void WatchFolderManager::uregisterWatchFolder(WatchFolder *folder)
{
    uregisterWatchFolder(folder, false);
}

void WatchFolderManager::uregisterWatchFolder(WatchFolder *folder, bool onlyItself)
{
    if (!folder)
        return;
    QMutexLocker locker(&m_Mutex);
    const QString folderKey = key(folder->path());
    WatchFolder *removed = m_WatchFolders.value(folderKey, nullptr);
    if (removed && (!onlyItself || removed == folder))
        m_WatchFolders.remove(folderKey);
    else
        removed = nullptr;
    while (m_InUse.contains(folder) || (removed && m_InUse.contains(removed)))
        m_Released.wait(&m_Mutex);
}

void WatchFolderManager::acquire(WatchFolder *folder)
{
    ++m_InUse[folder];
}

void WatchFolderManager::release(WatchFolder *folder)
{
    QMutexLocker locker(&m_Mutex);
    auto it = m_InUse.find(folder);
    if (it != m_InUse.end() && --it.value() <= 0)
        m_InUse.erase(it);
    m_Released.wakeAll();
}

template <typename Find, typename Use>
bool WatchFolderManager::withFolder(Find find, Use use)
{
    WatchFolder *folder;
    {
        QMutexLocker locker(&m_Mutex);
        folder = find();
        if (!folder)
            return false;
        acquire(folder);
    }
    use(folder);
    release(folder);
    return true;
}

WatchFolder *WatchFolderManager::getWatchFolderForFile(const QString &filePath)
{
    QMutexLocker locker(&m_Mutex);
    return getWatchFolder(QFileInfo(absolute(filePath)).path());
}

WatchFolder *WatchFolderManager::getWatchFolderForPath(const QString &path)
{
    QMutexLocker locker(&m_Mutex);
    return nearestWatchFolder(path);
}

WatchFolder *WatchFolderManager::getWatchFolderForFolder(const QString &folderPath)
{
    QMutexLocker locker(&m_Mutex);
    return getWatchFolder(folderPath);
}

void WatchFolderManager::forceQuickUpdate(const QString &folderPath)
{
    withFolder([&] { return getWatchFolder(folderPath); },
               [](WatchFolder *folder) { folder->forceQuickUpdate(); });
}

void WatchFolderManager::forceUpdateForFile(const QString &filePath)
{
    const QString file = absolute(filePath);
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { folder->forceUpdateForFile(file); });
}

bool WatchFolderManager::resetKnownFile(const QString &filePath)
{
    const QString file = absolute(filePath);
    bool result = false;
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { result = folder->resetKnownFile(file); });
    return result;
}

bool WatchFolderManager::removeFileFromWatchFolder(const QString &filePath)
{
    const QString file = absolute(filePath);
    bool result = false;
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { result = folder->fileWasRemoved(file); });
    return result;
}

std::shared_ptr<void> WatchFolderManager::lockFolderFor(const QString &path)
{
    WatchFolder *folder;
    {
        QMutexLocker locker(&m_Mutex);
        folder = nearestWatchFolder(path);
        if (!folder)
            return {};
        acquire(folder);
    }
    folder->folderMutex().lock();
    return std::shared_ptr<void>(folder, [this](void *pointer) {
        auto *locked = static_cast<WatchFolder *>(pointer);
        locked->folderMutex().unlock();
        release(locked);
    });
}

} // namespace DVCore
