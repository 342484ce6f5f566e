#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/deliverybatch.h"
#include "core/transfer/folderchanges.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/transfer/timewindow.h"
#include "core/transfer/watchfolder.h"
#include "core/transfer/watchfolder_p.h"
#include "core/transfer/watchhooks.h"
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <utility>

namespace DVCore {

namespace {

QMutex s_registryAccess; // guards s_problemRegistry
std::shared_ptr<IProblemObjectRegistry> s_problemRegistry;

// The local watch folder's item this thread reports to the observers right
// now (see deliveringFile); null when none.
thread_local const FolderItem *t_delivering = nullptr;
// The new items of that report after the one reported now (see
// newItemsStillToCome).
thread_local size_t t_newItemsToCome = 0;

} // namespace

// ---------------------------------------------------------------------------
// FolderItem

FolderItem::~FolderItem() = default;

FolderItem *FolderItem::clone() const
{
    return new FolderItem(*this);
}

void FolderItem::setLastRunLength(qint64 size)
{
    if (size != m_LastRunLength)
        setLastRunLength(size, Clock::now().toUTC());
}

void FolderItem::setLastRunLength(qint64 size, const QDateTime &now)
{
    if (size == m_LastRunLength)
        return;
    m_LastRunLength = size;
    m_LastRunLengthTime = now;
}

void FolderItem::copyFileAttributes(const FolderItem &other)
{
    m_Modified = other.m_Modified;
    m_IsFile = other.m_IsFile;
    m_IsDir = other.m_IsDir;
    m_Size = other.m_Size;
    m_Content = other.m_Content;
}

quint64 FolderItem::contentStamp(qint64 size, qint64 count, qint64 latestMs)
{
    // Never 0, the stamp of no content.
    return quint64(qHashMulti(0, size, count, latestMs)) | 1;
}

// ---------------------------------------------------------------------------
// BasicFolderMirror

BasicFolderMirror::BasicFolderMirror(BasicWatchFolder *folder)
    : m_pFolder(folder)
{
}

BasicFolderMirror::~BasicFolderMirror()
{
    qDeleteAll(m_Items);
}

bool BasicFolderMirror::checkBackingFolder()
{
    return true;
}

void BasicFolderMirror::prepareScan()
{
}

void BasicFolderMirror::updateAllFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &removed,
                                       QVector<FolderItem *> &changed)
{
    // The slow part without the update and folder mutexes: renames into the
    // folder and the per-file requests go on meanwhile.
    const bool present = checkBackingFolder();
    if (present)
        prepareScan();
    QVector<QString> marked;
    {
        QMutexLocker locker(&m_RemovalMutex);
        marked.swap(m_ItemsToRemove);
    }
    QMutexLocker updateLocker(&m_pFolder->m_UpdateMutex);
    // No rename in the folder while the listing is compared.
    QWriteLocker renames(&m_pFolder->m_RenameLock);
    QMutexLocker folderLocker(&m_pFolder->m_FolderMutex);
    // One reading of the clock for the whole comparison, taken after the
    // place was read: every stamp of this scan is the time of its reading.
    m_CompareTime = Clock::now().toUTC();
    for (const QString &path : std::as_const(marked))
        removeFile(path);
    clearAllMarks();
    if (present && findAddedFiles(added, changed))
        findRemovedFiles(removed);
    m_CompareTime = QDateTime();
}

void BasicFolderMirror::requestFollowUp(qint64 milliseconds)
{
    requestFollowUpAt(Clock::now().toMSecsSinceEpoch() + std::max<qint64>(milliseconds, 0));
}

void BasicFolderMirror::requestFollowUpAt(qint64 at)
{
    qint64 current = m_pFolder->m_FollowUpAt.load();
    while ((current < 0 || at < current) && !m_pFolder->m_FollowUpAt.compare_exchange_weak(current, at)) {
    }
}

QDateTime BasicFolderMirror::scanTime() const
{
    return m_CompareTime.isValid() ? m_CompareTime : Clock::now().toUTC();
}

void BasicFolderMirror::deferError(const QString &message, const QString &context)
{
    QMutexLocker locker(&m_RemovalMutex);
    m_DeferredErrors.append({message, context});
}

void BasicFolderMirror::deferCall(std::function<void()> call)
{
    QMutexLocker locker(&m_RemovalMutex);
    m_DeferredCalls.append(std::move(call));
}

void BasicFolderMirror::flushDeferred()
{
    QList<QPair<QString, QString>> errors;
    QList<std::function<void()>> calls;
    {
        QMutexLocker locker(&m_RemovalMutex);
        errors.swap(m_DeferredErrors);
        calls.swap(m_DeferredCalls);
    }
    for (const auto &error : std::as_const(errors))
        log_error(error.first, error.second);
    for (const auto &call : std::as_const(calls))
        call();
}

void BasicFolderMirror::findRemovedFiles(QVector<FolderItem *> &removed)
{
    QMutexLocker locker(&m_pFolder->m_FolderMutex);
    std::shared_ptr<ILeaveOriginalsList> list =
        m_pFolder->m_LeaveOriginals ? m_pFolder->m_pLeaveOriginalsList : nullptr;
    QStringList gone;
    const qsizetype first = removed.size();
    // Every entry seen by the comparison: none to look for.
    const bool allSeen = m_SeenCount == m_Items.size();
    for (auto it = m_Items.begin(); !allSeen && it != m_Items.end();) {
        if (isSeen(it.value())) {
            ++it;
            continue;
        }
        FolderItem *item = it.value();
        it = m_Items.erase(it);
        // Observers hear of the removal only of what they heard of as
        // added; an item that went while pending, or an original passed
        // over, only leaves the snapshot (and the leave-originals list).
        if (item->m_Announced) {
            removed.append(item);
        } else {
            gone.append(item->m_Path);
            delete item;
        }
    }
    // Reported in the order of their paths, whatever the snapshot's order.
    if (removed.size() - first > 1)
        std::sort(removed.begin() + first, removed.end(),
                  [](const FolderItem *a, const FolderItem *b) { return a->m_Path < b->m_Path; });
    for (qsizetype i = first; i < removed.size(); ++i)
        gone.append(removed.at(i)->m_Path);
    if (!list)
        return;
    // The first complete scan drops what the saved list holds beyond the
    // snapshot; isSynchronized() only reads the list under its own lock.
    QSet<QString> present;
    const bool synchronize = !list->isSynchronized();
    if (synchronize) {
        for (auto it = m_Items.cbegin(); it != m_Items.cend(); ++it)
            present.insert(leaveOriginalsKey(it.key()));
    }
    if (gone.isEmpty() && !synchronize)
        return;
    // The list logs and may save: it is told once the snapshot's locks are
    // released. The call holds its own share of it.
    deferCall([list, gone, synchronize, present] {
        for (const QString &path : gone)
            list->removeFile(path);
        if (!synchronize)
            return;
        const QStringList stored = list->getStoredFilesPath();
        for (const QString &path : stored) {
            if (!present.contains(path))
                list->removeFile(path);
        }
        list->setSynchronized();
    });
}

bool BasicFolderMirror::isProcessedOriginal(const FolderItem &item) const
{
    if (!m_pFolder->m_LeaveOriginals || !m_pFolder->m_pLeaveOriginalsList)
        return false;
    LeaveOriginalInfo info;
    if (!m_pFolder->m_pLeaveOriginalsList->hasFile(item.m_Path, info))
        return false;
    // The list records times to the second; compared as moments, so that a
    // list read back in local time matches an item's UTC time.
    return info.modified.isValid() == item.m_Modified.isValid()
        && info.modified.toSecsSinceEpoch() == item.m_Modified.toSecsSinceEpoch()
        && info.size == item.m_Size;
}

FolderItem *BasicFolderMirror::addWatchFolderItem(FolderItem *item, QVector<FolderItem *> &added)
{
    FolderItem *entry = item->clone();
    if (!item->m_IsFile && !item->m_IsDir) {
        entry->m_PendingSince = scanTime();
    } else if (isWatchFolderItemReady(item)) {
        if (isProcessedOriginal(*item)) {
            entry->m_PendingSince = scanTime();
        } else {
            entry->m_Reported = true;
            entry->m_Announced = true;
            entry->m_RecordedModified = item->m_Modified;
            added.append(item->clone());
        }
    }
    entry->m_SeenScan = 0;
    QMutexLocker locker(&m_pFolder->m_FolderMutex);
    markSeen(entry);
    FolderItem *&slot = m_Items[entry->m_Path];
    if (slot) {
        if (isSeen(slot))
            --m_SeenCount;
        delete slot; // an entry of the same path is replaced
        ++m_EntriesDeleted;
    }
    slot = entry;
    return entry;
}

void BasicFolderMirror::updateWatchFolderItem(FolderItem *entry, FolderItem *item,
                                              QVector<FolderItem *> &added,
                                              QVector<FolderItem *> &changed)
{
    markSeen(entry);
    entry->copyFileAttributes(*item);
    item->m_LastRunLength = entry->m_LastRunLength;
    item->m_LastRunLengthTime = entry->m_LastRunLengthTime;

    const bool modified = entry->m_RecordedModified < item->m_Modified;
    // A job folder's content changes without its own entry when a file
    // below it is written anew.
    const bool contentChanged =
        entry->m_IsDir && entry->m_RecordedContent != 0 && entry->m_RecordedContent != item->m_Content;
    if (entry->m_Reported) {
        if (entry->m_IsDir && (modified || contentChanged)) {
            changed.append(item->clone());
            entry->m_RecordedContent = item->m_Content;
            if (modified)
                entry->m_RecordedModified = item->m_Modified;
            return;
        }
        if (modified) {
            if (entry->m_IsDir) {
                changed.append(item->clone());
            } else if (entry->m_IsFile && isWatchFolderItemReady(entry)) {
                changed.append(item->clone());
                // This report covers a change still pending from an earlier
                // scan too; left set, it would be reported a second time.
                entry->m_PendingSince = QDateTime();
            } else {
                entry->m_PendingSince = scanTime();
                entry->setLastRunLength(item->m_Size, entry->m_PendingSince);
            }
            entry->m_RecordedModified = item->m_Modified;
        } else if (entry->m_IsFile && entry->m_PendingSince.isValid()) {
            if (isWatchFolderItemReady(entry)) {
                changed.append(item->clone());
                entry->m_PendingSince = QDateTime();
            } else {
                entry->setLastRunLength(item->m_Size, scanTime());
            }
        }
        return;
    }
    if (modified) {
        entry->m_PendingSince = scanTime();
        entry->m_RecordedModified = item->m_Modified;
    } else if (isWatchFolderItemReady(item)) {
        const bool original = isProcessedOriginal(*item);
        entry->m_Reported = true;
        entry->m_RecordedContent = item->m_Content;
        entry->m_PendingSince = QDateTime();
        if (!original) {
            entry->m_Announced = true;
            added.append(item->clone());
        }
    } else {
        entry->setLastRunLength(item->m_Size, scanTime());
    }
}

bool BasicFolderMirror::asksReadiness(const FolderItem &entry, const FolderItem &item)
{
    // The branches of updateWatchFolderItem() that call isWatchFolderItemReady().
    // The entry takes the item's kind before the test.
    const bool modified = entry.m_RecordedModified < item.m_Modified;
    if (entry.m_Reported)
        return item.m_IsFile && (modified || entry.m_PendingSince.isValid());
    return !modified;
}

FolderItem *BasicFolderMirror::findWatchFolderItem(const FolderItem *item)
{
    QMutexLocker locker(&m_pFolder->m_FolderMutex);
    return m_Items.value(item->m_Path, nullptr);
}

bool BasicFolderMirror::removeFile(const QString &path)
{
    QMutexLocker locker(&m_pFolder->m_FolderMutex);
    FolderItem *item = m_Items.take(path);
    if (item) {
        ++m_EntriesDeleted;
        if (isSeen(item))
            --m_SeenCount;
    }
    delete item;
    return item != nullptr;
}

void BasicFolderMirror::markForRemoval(const QString &path)
{
    QMutexLocker locker(&m_RemovalMutex);
    m_ItemsToRemove.append(path);
}

void BasicFolderMirror::clearAllMarks()
{
    // A new number: every entry's mark is an earlier one.
    QMutexLocker locker(&m_pFolder->m_FolderMutex);
    ++m_Scan;
    m_SeenCount = 0;
}

void BasicFolderMirror::markSeen(FolderItem *entry)
{
    if (entry->m_SeenScan == m_Scan)
        return;
    entry->m_SeenScan = m_Scan;
    ++m_SeenCount;
}

int BasicFolderMirror::getNumberOfItems()
{
    QMutexLocker locker(&m_pFolder->m_FolderMutex);
    return int(m_Items.size());
}

bool BasicFolderMirror::validateRange(int level, const QString &range)
{
    if (range.isEmpty())
        return true;
    const auto number = [](const QString &text) {
        bool ok = false;
        const int value = text.toInt(&ok);
        return ok ? value : 0;
    };
    const int comma = range.indexOf(QLatin1Char(','));
    if (comma >= 0)
        return level == number(range.left(comma)) || level == number(range.mid(comma + 1));
    const int dash = range.indexOf(QLatin1Char('-'));
    if (dash >= 0)
        return number(range.left(dash)) <= level && level <= number(range.mid(dash + 1));
    return level == number(range);
}

// ---------------------------------------------------------------------------
// BasicWatchThread

BasicWatchThread::BasicWatchThread(BasicWatchFolder *folder)
    : QThread(nullptr)
    , m_pFolder(folder)
{
}

BasicWatchThread::~BasicWatchThread() = default;

namespace {

// Milliseconds of a steady clock, for the scan thread's waits.
qint64 steadyMs()
{
    return QDeadlineTimer::current().deadline();
}

} // namespace

void BasicWatchThread::run()
{
    // The first scan at once, then one after each wait.
    for (bool first = true; m_Running.load(); first = false) {
        if (!first) {
            waitFolder();
            if (!m_Running.load())
                break;
        }
        // Watched before the listing: what arrives from here on is heard.
        followChanges();
        const qint64 begun = steadyMs();
        m_pFolder->checkFolder();
        m_LastScanEnd = steadyMs();
        m_LastScanLength = m_LastScanEnd - begun;
        // A folder the scan met first (a new subfolder of a tree) is watched
        // only now: what came into it since it was listed is looked for soon.
        if (followChanges())
            noteChange();
    }
    for (const quint64 handle : std::as_const(m_ChangeWatches))
        FolderChanges::unwatch(handle);
    m_ChangeWatches.clear();
}

bool BasicWatchThread::followChanges()
{
    if (!m_pFolder->followsArrivals())
        return false;
    QStringList folders = m_pFolder->arrivalFolders();
    if (folders.size() > kMostFollowedFolders)
        folders.resize(kMostFollowedFolders);
    // A folder that went since (its watch ended with it) or that the
    // watcher no longer names is let go; a folder that can't be watched is
    // scanned at its interval, and tried again at each scan.
    const QSet<QString> named(folders.cbegin(), folders.cend());
    for (auto it = m_ChangeWatches.begin(); it != m_ChangeWatches.end();) {
        if (named.contains(it.key()) && FolderChanges::alive(it.value())) {
            ++it;
            continue;
        }
        FolderChanges::unwatch(it.value());
        it = m_ChangeWatches.erase(it);
    }
    bool added = false;
    for (const QString &folder : std::as_const(folders)) {
        if (m_ChangeWatches.contains(folder))
            continue;
        QString prefix = PathNames::cleanAbsolute(folder);
        if (!prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        const quint64 handle = FolderChanges::watch(folder, [this, prefix](const QString &name) {
            // Hidden names are the file handler's and other programs'
            // temporaries, which the scan passes over anyway. No name: the
            // kernel lost events.
            if (name.startsWith(QLatin1Char('.')))
                return;
            noteArrival(name.isEmpty() ? QString() : prefix + name);
        });
        if (handle == 0)
            continue;
        m_ChangeWatches.insert(folder, handle);
        added = true;
    }
    return added;
}

bool BasicWatchThread::waitFolder()
{
    QMutexLocker locker(&m_WaitMutex);
    // Checked under the wait mutex: halt(), wake() and noteChange() set
    // their flags under it, so none can be missed.
    if (!m_Running.load())
        return false;
    // A wake that came during the scan brings the next one at once.
    if (!m_WakePending) {
        const qint64 interval = steadyMs() + qint64(m_pFolder->takeNextWait());
        for (;;) {
            qint64 due = interval;
            if (m_ChangePending) {
                // Soon after the first arrival, but a scan never takes more
                // than half of the thread's time.
                const qint64 soon =
                    std::max(m_ChangeAt + kSettleMs, m_LastScanEnd + m_LastScanLength);
                due = std::min(due, soon);
            }
            if (!m_Running.load() || m_WakePending)
                break;
            const qint64 left = due - steadyMs();
            if (left <= 0) {
                // The items the server renamed into the folder itself are in
                // the snapshot already: they need no scan.
                if (due < interval && arrivalsAnnounced(locker))
                    continue;
                break;
            }
            m_WaitCondition.wait(&m_WaitMutex, QDeadlineTimer(left));
        }
    }
    // The coming scan sees whatever arrived until now.
    m_WakePending = false;
    m_ChangePending = false;
    m_UnnamedChange = false;
    m_Arrivals.clear();
    return false;
}

bool BasicWatchThread::arrivalsAnnounced(QMutexLocker<QMutex> &locker)
{
    if (m_UnnamedChange || m_Arrivals.isEmpty())
        return false;
    const QStringList arrivals = std::exchange(m_Arrivals, QStringList());
    // The watcher's own lock is not taken under the wait mutex.
    locker.unlock();
    bool announced = true;
    for (const QString &path : arrivals) {
        if (!m_pFolder->arrivalAnnounced(path)) {
            announced = false;
            break;
        }
    }
    locker.relock();
    if (!announced)
        return false;
    // What arrived during the look waits its own settling time.
    m_ChangePending = m_UnnamedChange || !m_Arrivals.isEmpty();
    if (m_ChangePending)
        m_ChangeAt = steadyMs();
    return true;
}

void BasicWatchThread::halt()
{
    QMutexLocker locker(&m_WaitMutex);
    m_Running.store(false);
    m_WaitCondition.wakeAll();
}

void BasicWatchThread::wake()
{
    QMutexLocker locker(&m_WaitMutex);
    m_WakePending = true;
    m_WaitCondition.wakeAll();
}

void BasicWatchThread::noteChange()
{
    noteArrival(QString());
}

void BasicWatchThread::noteArrival(const QString &path)
{
    QMutexLocker locker(&m_WaitMutex);
    if (path.isEmpty() || m_Arrivals.size() >= kMostNamedArrivals) {
        m_UnnamedChange = true;
        m_Arrivals.clear();
    } else if (!m_UnnamedChange) {
        m_Arrivals.append(path);
    }
    // Only the first arrival since the last scan wakes the thread (to set
    // its new time); a drop of thousands of files costs one wake.
    if (m_ChangePending)
        return;
    m_ChangePending = true;
    m_ChangeAt = steadyMs();
    m_WaitCondition.wakeAll();
}

// ---------------------------------------------------------------------------
// BasicWatchFolder

BasicWatchFolder::BasicWatchFolder(const QString &path)
    : m_Path(path)
{
    // The file manager re-sends held-back events through the registry.
    WatchRegistryLink::attach();
}

BasicWatchFolder::~BasicWatchFolder()
{
    endThread();
    retireSubject();
    delete m_pMirror;
    delete m_pTimeWindow;
}

void BasicWatchFolder::setMirror(BasicFolderMirror *mirror)
{
    QMutexLocker locker(&m_UpdateMutex);
    delete m_pMirror;
    m_pMirror = mirror;
}

void BasicWatchFolder::start()
{
    QMutexLocker locker(&m_ThreadMutex);
    if (m_pThread)
        return;
    m_pThread = new BasicWatchThread(this);
    m_pThread->start(QThread::LowPriority);
}

BasicWatchFolder::ThreadEnd BasicWatchFolder::endThread()
{
    BasicWatchThread *thread;
    {
        QMutexLocker locker(&m_ThreadMutex);
        thread = m_pThread;
        if (!thread)
            return NoThread;
        if (thread != QThread::currentThread())
            m_pThread = nullptr;
    }
    // A thread can't wait for its own end.
    if (thread == QThread::currentThread()) {
        log_assert(QStringLiteral("Watch folder can not be stopped from its own thread: ") + m_Path,
                   QStringLiteral("BasicWatchFolder::stop"));
        return Refused;
    }
    thread->halt();
    thread->quit();
    while (!thread->wait(1000))
        thread->halt();
    delete thread;
    return Ended;
}

void BasicWatchFolder::stop()
{
    switch (endThread()) {
    case Refused:
        return;
    case Ended:
        notifyObservers(EventStopped, nullptr);
        break;
    case NoThread:
        break;
    }
    std::shared_ptr<ILeaveOriginalsList> list;
    TimeWindow *window;
    {
        QMutexLocker checkLocker(&m_CheckMutex);
        QMutexLocker updateLocker(&m_UpdateMutex);
        QMutexLocker listLocker(&m_ListMutex);
        list = std::exchange(m_pLeaveOriginalsList, nullptr);
        window = std::exchange(m_pTimeWindow, nullptr);
    }
    // Deleting the list saves it: a file operation, so no lock is held. A
    // job still recording a taken original holds a share: the list goes
    // (and is saved with that record) when the job lets go of it.
    list.reset();
    delete window;
}

void BasicWatchFolder::checkFolder()
{
    {
        QMutexLocker checkLocker(&m_CheckMutex);
        if (accordWithTime() && m_pMirror) {
            QVector<FolderItem *> added;
            QVector<FolderItem *> removed;
            QVector<FolderItem *> changed;
            // Takes the update and folder mutexes only to compare.
            QElapsedTimer look;
            look.start();
            m_pMirror->updateAllFiles(added, removed, changed);
            m_LastLookMs.store(look.elapsed());
            m_pMirror->flushDeferred();
            notify(added, removed, changed);
            cleanupList(added);
            cleanupList(removed);
            cleanupList(changed);
        }
    }
    m_CompletedScans.fetch_add(1);
}

int BasicWatchFolder::getType() const
{
    return RunnableBasicWatcher;
}

void BasicWatchFolder::cleanupList(QVector<FolderItem *> &items)
{
    qDeleteAll(items);
    items.clear();
}

void BasicWatchFolder::notify(const QVector<FolderItem *> &added,
                              const QVector<FolderItem *> &removed,
                              const QVector<FolderItem *> &changed)
{
    if ((added.isEmpty() && removed.isEmpty() && changed.isEmpty()) || countObservers() == 0)
        return;
    // The observers are given the item's own path: the items are the
    // caller's copies, deleted after the delivery.
    // A local folder's item is described by the scan that reports it; a
    // remote folder's is not the local path an observer may look at.
    const bool local = dynamic_cast<const WatchFolder *>(this) != nullptr;
    const auto deliver = [this, local](const QVector<FolderItem *> &items, int kind) {
        // An observer's own report of an item (a renamed one) nests in this.
        const auto restore = qScopeGuard([outer = t_delivering, toCome = t_newItemsToCome] {
            t_delivering = outer;
            t_newItemsToCome = toCome;
        });
        for (qsizetype i = 0; i < items.size(); ++i) {
            FolderItem *item = items.at(i);
            t_delivering = local ? item : nullptr;
            t_newItemsToCome = kind == EventItemAdded ? size_t(items.size() - 1 - i) : 0;
            notifyObservers(kind, &item->m_Path);
        }
    };
    {
        // The new items of one scan are one batch for the observers (see
        // DeliveryBatch): what they put off is done before the removals
        // and changes are reported.
        DeliveryBatch batch;
        deliver(added, EventItemAdded);
    }
    deliver(removed, EventItemRemoved);
    deliver(changed, EventItemChanged);
}

size_t BasicWatchFolder::newItemsStillToCome()
{
    return t_newItemsToCome;
}

bool BasicWatchFolder::deliveringFile(const QString &path)
{
    const FolderItem *item = t_delivering;
    return item && item->m_IsFile && item->m_Path == path;
}

void BasicWatchFolder::lockFolderMutex(bool exclusive)
{
    if (exclusive ? m_RenameLock.tryLockForWrite() : m_RenameLock.tryLockForRead())
        return;
    m_FolderLockWaits.fetch_add(1);
    if (exclusive)
        m_RenameLock.lockForWrite();
    else
        m_RenameLock.lockForRead();
}

void BasicWatchFolder::forceUpdate()
{
    QMutexLocker locker(&m_ThreadMutex);
    if (m_pThread)
        m_pThread->wake();
}

bool BasicWatchFolder::accordWithTime() const
{
    return !m_pTimeWindow || m_pTimeWindow->accordWithTime();
}

int BasicWatchFolder::getNumberOfItems()
{
    QMutexLocker locker(&m_UpdateMutex);
    return m_pMirror ? m_pMirror->getNumberOfItems() : 0;
}

unsigned BasicWatchFolder::mCheckSizeThenMovePeriod = 0;
QMutex BasicWatchFolder::mSettingsAccess;

void BasicWatchFolder::setCheckSizeThenMovePeriod(unsigned seconds)
{
    QMutexLocker locker(&mSettingsAccess);
    mCheckSizeThenMovePeriod = seconds;
}

unsigned BasicWatchFolder::getCheckSizeThenMovePeriod()
{
    QMutexLocker locker(&mSettingsAccess);
    return mCheckSizeThenMovePeriod;
}

void BasicWatchFolder::setProblemObjectRegistry(std::shared_ptr<IProblemObjectRegistry> registry)
{
    QMutexLocker locker(&s_registryAccess);
    s_problemRegistry = std::move(registry);
}

std::shared_ptr<IProblemObjectRegistry> BasicWatchFolder::problemObjectRegistry()
{
    QMutexLocker locker(&s_registryAccess);
    return s_problemRegistry;
}

void BasicWatchFolder::setFlow(Flow *flow, const QString &elementId)
{
    m_pFlow = flow;
    m_ElementId = elementId;
}

void BasicWatchFolder::setLeaveOriginals(bool leaveOriginals, ILeaveOriginalsList *list)
{
    std::shared_ptr<ILeaveOriginalsList> old;
    {
        QMutexLocker checkLocker(&m_CheckMutex);
        QMutexLocker updateLocker(&m_UpdateMutex);
        QMutexLocker listLocker(&m_ListMutex);
        m_LeaveOriginals = leaveOriginals;
        if (m_pLeaveOriginalsList.get() != list) {
            old = std::move(m_pLeaveOriginalsList);
            m_pLeaveOriginalsList.reset(list);
        }
    }
    old.reset(); // saves it, unless a job still holds it
}

std::shared_ptr<ILeaveOriginalsList> BasicWatchFolder::leaveOriginalsList() const
{
    QMutexLocker locker(&m_ListMutex);
    return m_pLeaveOriginalsList;
}

void BasicWatchFolder::setTimeWindow(TimeWindow *window)
{
    TimeWindow *old;
    {
        QMutexLocker locker(&m_CheckMutex);
        old = std::exchange(m_pTimeWindow, window);
    }
    if (old != window)
        delete old;
}

unsigned long BasicWatchFolder::takeNextWait()
{
    const auto interval = static_cast<unsigned long>(std::max(0, m_ScanInterval.load()));
    int quick = m_QuickUpdates.load();
    while (quick >= 0 && !m_QuickUpdates.compare_exchange_weak(quick, quick - 1)) {
    }
    unsigned long wait = interval;
    if (quick >= 0)
        wait = std::min(wait, getCheckSizeThenMovePeriod() * 1000ul + 1000ul);
    const qint64 followUpAt = m_FollowUpAt.exchange(-1);
    if (followUpAt >= 0) {
        const qint64 left = std::max(followUpAt - Clock::now().toMSecsSinceEpoch(), m_LastLookMs.load());
        wait = std::min(wait, static_cast<unsigned long>(std::max<qint64>(left, 0)));
    }
    return wait;
}

} // namespace DVCore
