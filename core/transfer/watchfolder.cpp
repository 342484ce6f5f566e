#include "core/transfer/watchfolder.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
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

// True when an item (a dangling link too) stands at the path.
bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// WatchFolderItem

WatchFolderItem::WatchFolderItem(const QString &path)
{
    const QFileInfo info(path);
    m_Path = PathNames::cleanAbsolute(path);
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

void WatchFolderMirror::readFolder(Reading &reading, bool readAhead)
{
    reading = Reading();
    reading.valid = true;
    const QString folder = m_pFolder->path();

    // The folder's activity, for the rule on empty items.
    qint64 count = 0;
    const qint64 total = WatchFolderItem::calculateDirSize(folder, &count);
    reading.folderChanged = m_FolderChanged; // only the scan writes it
    if (total != m_TotalSize || count != m_EntryCount) {
        reading.folderChanged = Clock::now();
        m_TotalSize = total;
        m_EntryCount = count;
    }

    QStringList names;
    reading.listed = listFolder(names);
    if (!reading.listed)
        return;
    for (const QString &name : std::as_const(names)) {
        if (name.startsWith(QLatin1String(".~#~")))
            continue;
        WatchFolderItem item(folder + QLatin1Char('/') + name);
        if (acceptFile(item))
            reading.items.append(item);
    }
    if (!readAhead)
        return;

    // The read tests the comparison will ask for, by the snapshot as it is
    // now. A guess that turns out wrong costs a test (done again under the
    // lock, or not used), never the rule.
    const QDateTime now = Clock::now();
    QVector<int> candidates;
    {
        QMutexLocker locker(&m_pFolder->folderMutex());
        for (int i = 0; i < reading.items.size(); ++i) {
            const WatchFolderItem &item = reading.items.at(i);
            const FolderItem *entry = m_Items.value(item.m_Path, nullptr);
            if (!entry || !asksReadiness(*entry, item))
                continue;
            FolderItem probe(item);
            probe.m_LastRunLength = entry->m_LastRunLength;
            probe.m_LastRunLengthTime = entry->m_LastRunLengthTime;
            if (isStable(probe, now, reading.folderChanged))
                candidates.append(i);
        }
    }
    for (int i : std::as_const(candidates)) {
        const WatchFolderItem &item = reading.items.at(i);
        reading.readable.insert(item.m_Path, isReadable(item));
    }
}

void WatchFolderMirror::prepareScan()
{
    {
        // From here on, other threads' announcements and removals are noted
        // for refreshTouched().
        QMutexLocker locker(&m_KnownMutex);
        m_Touched.clear();
    }
    readFolder(m_Reading, true);
}

void WatchFolderMirror::refreshTouched(Reading &reading)
{
    QSet<QString> touched;
    {
        QMutexLocker locker(&m_KnownMutex);
        touched.swap(m_Touched);
    }
    if (touched.isEmpty())
        return;
    const QString folder = PathNames::cleanAbsolute(m_pFolder->path());
    for (int i = int(reading.items.size()) - 1; i >= 0; --i) {
        if (touched.contains(reading.items.at(i).m_Path))
            reading.items.remove(i);
    }
    for (const QString &path : std::as_const(touched)) {
        reading.readable.remove(path);
        if (QFileInfo(path).path() != folder
            || QFileInfo(path).fileName().startsWith(QLatin1String(".~#~")) || !entryExists(path))
            continue;
        WatchFolderItem item(path);
        if (acceptFile(item))
            reading.items.append(item);
    }
}

bool WatchFolderMirror::findAddedFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &changed)
{
    QMutexLocker folderLocker(&m_pFolder->folderMutex());
    Reading reading;
    std::swap(reading, m_Reading);
    if (reading.valid)
        refreshTouched(reading);
    else
        readFolder(reading, false); // not prepared: read under the lock
    m_FolderChanged = reading.folderChanged;
    if (!reading.listed) {
        // Not "every item removed": the snapshot stays until the folder can
        // be listed again.
        if (!m_ListingFailed)
            deferError(QStringLiteral("Can not list watched folder: ") + m_pFolder->path(),
                       QStringLiteral("WatchFolderMirror::findAddedFiles"));
        m_ListingFailed = true;
        return false;
    }
    m_ListingFailed = false;
    m_ReadAhead.swap(reading.readable);
    QSet<QString> listed;
    for (WatchFolderItem &item : reading.items) {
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
    m_ReadAhead.clear();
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

bool WatchFolderMirror::isStable(const FolderItem &item, const QDateTime &now,
                                 const QDateTime &folderChanged) const
{
    if (item.m_Size != item.m_LastRunLength || !item.m_LastRunLengthTime.isValid())
        return false;
    const qint64 period = BasicWatchFolder::getCheckSizeThenMovePeriod();
    if (now < item.m_LastRunLengthTime.addSecs(period))
        return false;
    return item.m_Size != 0 || (folderChanged.isValid() && now >= folderChanged.addSecs(period));
}

bool WatchFolderMirror::isWatchFolderItemReady(FolderItem *item)
{
    if (readyWhenAnnounced()) {
        QMutexLocker locker(&m_KnownMutex);
        if (m_KnownFiles.remove(item->m_Path))
            return true;
    }
    if (!isStable(*item, Clock::now(), m_FolderChanged))
        return false;
    const auto ahead = m_ReadAhead.constFind(item->m_Path);
    return ahead != m_ReadAhead.cend() ? ahead.value() : isReadable(*item);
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
    // The registry is called with none of the watcher's locks but the scan
    // mutex held: a reset lets the watch folder see the element's job again,
    // which takes this watcher's update mutex.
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
    addReadyFile(WatchFolderItem(path), added, existing);
}

void WatchFolderMirror::addReadyFile(const WatchFolderItem &source, QVector<FolderItem *> &added,
                                     QVector<FolderItem *> &existing)
{
    if (!acceptFile(source))
        return;
    WatchFolderItem item(source);
    {
        QMutexLocker locker(&m_KnownMutex);
        m_KnownFiles.insert(item.m_Path);
        m_Touched.insert(item.m_Path);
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
    const QString key = PathNames::cleanAbsolute(path);
    const bool exists = entryExists(key);
    if (exists && !force)
        return false;
    return forgetItem(key, !exists);
}

bool WatchFolderMirror::forgetItem(const QString &path, bool gone)
{
    {
        QMutexLocker locker(&m_KnownMutex);
        // The announcement went with the file (see findAddedFiles).
        if (gone)
            m_KnownFiles.remove(path);
        m_Touched.insert(path);
    }
    return removeFile(path);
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
    const WatchFolderItem item(path); // read before any lock is taken
    QVector<FolderItem *> added;
    QVector<FolderItem *> existing;
    {
        QMutexLocker locker(&m_UpdateMutex);
        watchMirror()->addReadyFile(item, added, existing);
    }
    const bool result = !added.isEmpty();
    cleanupList(added);
    cleanupList(existing);
    return result;
}

void WatchFolder::forceUpdateForFile(const QString &path)
{
    const WatchFolderItem item(path);
    QVector<FolderItem *> added;
    QVector<FolderItem *> existing;
    {
        QMutexLocker locker(&m_UpdateMutex);
        watchMirror()->addReadyFile(item, added, existing);
    }
    if (!added.isEmpty())
        notify(added, {}, {});
    cleanupList(added);
    cleanupList(existing);
}

bool WatchFolder::fileWasRemoved(const QString &path)
{
    const QString key = PathNames::cleanAbsolute(path);
    if (entryExists(key))
        return false;
    QMutexLocker locker(&m_UpdateMutex);
    return watchMirror()->forgetItem(key, true);
}

bool WatchFolder::resetKnownFile(const QString &path)
{
    const QString key = PathNames::cleanAbsolute(path);
    const bool gone = !entryExists(key);
    QMutexLocker locker(&m_UpdateMutex);
    return watchMirror()->forgetItem(key, gone);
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

// Every public entry takes a use of the slot's gate and checks that it is
// called on the registry in the slot (admitted()): finalize() waits until no
// call is inside and no folder lock is held, and a stale pointer's calls are
// refused meanwhile. Refused calls answer as if no watcher were registered.

SingletonSlot<WatchFolderManager> &WatchFolderManager::slot()
{
    // Made once and never deleted, so that a late call at exit still finds it.
    static auto *const s_slot
        = new SingletonSlot<WatchFolderManager>([] { return new WatchFolderManager; });
    return *s_slot;
}

WatchFolderManager::WatchFolderManager() = default;
WatchFolderManager::~WatchFolderManager() = default;

bool WatchFolderManager::admitted(const LifeGate::Use &use) const
{
    return use && slot().existing() == this;
}

WatchFolderManager *WatchFolderManager::instance()
{
    if (WatchFolderManager *manager = slot().existing())
        return manager;
    WatchFolderManager *manager = slot().instance();
    // The hooks are cheap to install again when two threads made the first
    // call at once.
    WatchRegistryLink::attach();
    return manager;
}

WatchFolderManager *WatchFolderManager::existing()
{
    return slot().existing();
}

void WatchFolderManager::finalize()
{
    slot().finalize();
}

QString WatchFolderManager::normalizedPath(const QString &path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.left(path.size() - 1);
    return path;
}

QString WatchFolderManager::key(const QString &path)
{
    return normalizedPath(PathNames::cleanAbsolute(path));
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
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return;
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
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return;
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

template <typename Find, typename Action>
bool WatchFolderManager::withFolder(Find find, Action action)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return false;
    WatchFolder *folder;
    {
        QMutexLocker locker(&m_Mutex);
        folder = find();
        if (!folder)
            return false;
        acquire(folder);
    }
    action(folder);
    release(folder);
    return true;
}

WatchFolder *WatchFolderManager::getWatchFolderForFile(const QString &filePath)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return nullptr;
    const QString folder = QFileInfo(PathNames::cleanAbsolute(filePath)).path();
    QMutexLocker locker(&m_Mutex);
    return getWatchFolder(folder);
}

WatchFolder *WatchFolderManager::getWatchFolderForPath(const QString &path)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return nullptr;
    QMutexLocker locker(&m_Mutex);
    return nearestWatchFolder(path);
}

WatchFolder *WatchFolderManager::getWatchFolderForFolder(const QString &folderPath)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return nullptr;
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
    const QString file = PathNames::cleanAbsolute(filePath);
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { folder->forceUpdateForFile(file); });
}

bool WatchFolderManager::resetKnownFile(const QString &filePath)
{
    const QString file = PathNames::cleanAbsolute(filePath);
    bool result = false;
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { result = folder->resetKnownFile(file); });
    return result;
}

bool WatchFolderManager::removeFileFromWatchFolder(const QString &filePath)
{
    const QString file = PathNames::cleanAbsolute(filePath);
    bool result = false;
    withFolder([&] { return getWatchFolder(QFileInfo(file).path()); },
               [&](WatchFolder *folder) { result = folder->fileWasRemoved(file); });
    return result;
}

namespace {

// A held folder mutex, as the file handler keeps it: the watcher stays
// registered and the registry alive (its gate's use) until it goes.
class HeldWatchFolderLock
{
public:
    HeldWatchFolderLock(LifeGate::Use use, WatchFolder *folder,
                        std::function<void(WatchFolder *)> release)
        : m_Use(std::move(use))
        , m_pFolder(folder)
        , m_Release(std::move(release))
    {
    }
    ~HeldWatchFolderLock()
    {
        m_pFolder->folderMutex().unlock();
        m_Release(m_pFolder); // before m_Use ends: the registry is alive
    }
    HeldWatchFolderLock(const HeldWatchFolderLock &) = delete;
    HeldWatchFolderLock &operator=(const HeldWatchFolderLock &) = delete;

private:
    LifeGate::Use m_Use;
    WatchFolder *m_pFolder;
    std::function<void(WatchFolder *)> m_Release;
};

} // namespace

std::shared_ptr<void> WatchFolderManager::lockFolderFor(const QString &path)
{
    LifeGate::Use use(slot().gate());
    if (!admitted(use))
        return {};
    WatchFolder *folder;
    {
        QMutexLocker locker(&m_Mutex);
        folder = nearestWatchFolder(path);
        if (!folder)
            return {};
        acquire(folder);
    }
    folder->lockFolderMutex();
    return std::make_shared<HeldWatchFolderLock>(
        std::move(use), folder, [this](WatchFolder *locked) { release(locked); });
}

} // namespace DVCore
