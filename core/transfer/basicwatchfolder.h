#pragma once
#include "core/karnel_export.h"
#include "core/transfer/runnable.h"
#include "core/transfer/subject.h"
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QMutex>
#include <QReadWriteLock>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>
#include <QVector>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

namespace DVCore {

class BasicWatchFolder;
class Flow;
class ILeaveOriginalsList;
class IProblemObjectRegistry;
class TimeWindow;

// One watched item: a file or a job folder directly inside the watched
// place. A copyable value: the snapshot keeps copies of listed items, and
// the event lists hold copies that the watcher deletes after notifying.
class KARNEL_EXPORT FolderItem
{
public:
    FolderItem() = default;
    FolderItem(const FolderItem &) = default;
    FolderItem &operator=(const FolderItem &) = default;
    FolderItem(FolderItem &&) noexcept = default;
    FolderItem &operator=(FolderItem &&) noexcept = default;
    virtual ~FolderItem();

    // A copy of the same class (the snapshot keeps copies of listed items).
    virtual FolderItem *clone() const;

    // Stores the size and stamps m_LastRunLengthTime with the time (Clock::now()
    // as UTC, or `now`) when the size differs from m_LastRunLength; nothing
    // otherwise.
    void setLastRunLength(qint64 size);
    void setLastRunLength(qint64 size, const QDateTime &now);
    // Takes the other's m_Modified, m_IsFile, m_IsDir, m_Size and m_Content.
    void copyFileAttributes(const FolderItem &other);
    // The stamp of a folder's content: its size, the number of entries
    // below it and the latest modification time among them (UTC ms).
    static quint64 contentStamp(qint64 size, qint64 count, qint64 latestMs);

    bool m_IsFile = false;
    bool m_IsDir = false;        // a job folder
    // The comparison of the snapshot that saw the item last (see
    // BasicFolderMirror::isSeen()); 0 none.
    quint64 m_SeenScan = 0;
    bool m_Reported = false;     // reported as added, or passed over as an original
    bool m_Announced = false;    // reported as added to the observers
    bool m_IsHidden = false;
    // The watchers keep every time of an item in UTC: no time-zone work per
    // item, and a change of the system's zone doesn't move them.
    QDateTime m_PendingSince;    // a change still has to become stable; null when none
    QDateTime m_RecordedModified; // the modification time the snapshot accepted
    QDateTime m_Modified;         // the modification time of the latest listing
    qint64 m_Size = 0;            // a folder: the sizes of all files below it
    // A folder: the stamp of its content (contentStamp) at the latest
    // listing, and the one the snapshot accepted: a file changed below it
    // changes the content, not the folder's own entry. 0 for a file.
    quint64 m_Content = 0;
    quint64 m_RecordedContent = 0;
    qint64 m_LastRunLength = -1;  // the size recorded at an earlier scan
    QDateTime m_LastRunLengthTime; // when m_LastRunLength last changed
    QString m_Name;
    QString m_Path; // the full path; the key of the snapshot
};

// The snapshot of a watched place and the comparison that turns listings
// into events. Subclasses list the place and say when an item is ready.
// Used by its watcher's scan and, under the watcher's update mutex, by the
// per-file requests of other threads. The scan reads the place without the
// watcher's update and folder mutexes (checkBackingFolder, prepareScan) and
// takes them only to compare and publish.
class KARNEL_EXPORT BasicFolderMirror
{
public:
    explicit BasicFolderMirror(BasicWatchFolder *folder);
    virtual ~BasicFolderMirror(); // deletes every entry
    BasicFolderMirror(const BasicFolderMirror &) = delete;
    BasicFolderMirror &operator=(const BasicFolderMirror &) = delete;

    // One comparison of the place with the snapshot, for the scan (the
    // watcher's scan mutex held, none of its other locks): the backing folder
    // check and prepareScan() first, then, under the update and folder
    // mutexes, the items marked for removal go, and findAddedFiles() and
    // findRemovedFiles() compare. The lists receive new heap copies owned by
    // the caller. A failed listing or a missing backing folder reports
    // nothing removed. Errors and calls noted meanwhile wait for
    // flushDeferred().
    void updateAllFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &removed,
                        QVector<FolderItem *> &changed);
    // Compares each accepted item of the place (as listed by prepareScan(),
    // or listed now) with the snapshot; false when the listing failed. The
    // watcher's folder mutex is held.
    virtual bool findAddedFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &changed) = 0;
    virtual bool isWatchFolderItemReady(FolderItem *item) = 0;
    // True when the place exists (checked before every listing). Called by
    // the scan with none of the watcher's locks held but the scan mutex, so
    // it may call the problem-object registry.
    virtual bool checkBackingFolder();
    // Reads the place for the coming comparison, with none of the watcher's
    // locks held but the scan mutex. The default does nothing.
    virtual void prepareScan();
    // True when the comparison of `item` (as listed) with its entry asks
    // whether it is ready, i.e. when updateWatchFolderItem() would call
    // isWatchFolderItemReady(). A scan uses it to run the read tests ahead.
    static bool asksReadiness(const FolderItem &entry, const FolderItem &item);

    // Moves every entry not seen in this scan to `removed`; the leave-
    // originals list learns of them at flushDeferred().
    void findRemovedFiles(QVector<FolderItem *> &removed);
    // Enters an item that is not in the snapshot; returns the entry.
    FolderItem *addWatchFolderItem(FolderItem *item, QVector<FolderItem *> &added);
    // Compares a listed item with its entry.
    void updateWatchFolderItem(FolderItem *entry, FolderItem *item, QVector<FolderItem *> &added,
                               QVector<FolderItem *> &changed);
    FolderItem *findWatchFolderItem(const FolderItem *item);
    // Deletes the entry of the path; true when there was one.
    bool removeFile(const QString &path);
    // The next scan forgets the item first, so that it is reported again.
    void markForRemoval(const QString &path);
    // Starts a comparison: no entry counts as seen in it.
    void clearAllMarks();
    int getNumberOfItems();

    // The subfolder-level range test: an empty text accepts every level;
    // "a,b" the levels a and b (everything after the first "," is one
    // number); "a-b" the levels a to b; "a" the level a. A text that is not
    // a number reads as 0.
    static bool validateRange(int level, const QString &range);

    // Writes the errors and makes the calls noted during the last
    // comparison; called by the scan with only the scan mutex held.
    void flushDeferred();

protected:
    // Notes an error to log after the comparison (no lock is held while
    // logging).
    void deferError(const QString &message, const QString &context);
    // Notes a call to make after the comparison, e.g. to the leave-originals
    // list, which must not be called with the snapshot's locks held.
    void deferCall(std::function<void()> call);
    // True when the item counts as an original the watcher has taken
    // already (leave-originals folders only).
    bool isProcessedOriginal(const FolderItem &item) const;
    // Asks the scan thread to come back `milliseconds` from now (once; at
    // the latest: an earlier request stands) instead of its full interval:
    // an item the comparison left pending can be ready then. The time runs
    // while the scan hands its items on.
    void requestFollowUp(qint64 milliseconds);
    // The same at a moment of the watch clock (Clock::now's milliseconds
    // since the epoch).
    void requestFollowUpAt(qint64 at);
    // The time (UTC) the comparison in progress stamps items with and judges
    // readiness by, read once when it began; outside a comparison the
    // clock's current time. The watcher's update mutex is held.
    QDateTime scanTime() const;
    // True when the comparison in progress (or the last one) saw the entry;
    // the folder mutex is held.
    bool isSeen(const FolderItem *entry) const { return entry->m_SeenScan == m_Scan; }
    // Marks the entry seen by the comparison in progress; folder mutex held.
    void markSeen(FolderItem *entry);

    BasicWatchFolder *m_pFolder; // not owned
    // The snapshot, keyed by full path; guarded by the watcher's folder mutex.
    // A hash: a scan looks up every listed item, and a folder of many
    // thousand items must not pay an ordered tree's string comparisons.
    QHash<QString, FolderItem *> m_Items;
    // Counts the entries deleted outside a comparison's removal of unseen
    // items (removeFile(), a replaced entry); guarded by the folder mutex. A
    // mirror that keeps pointers to entries between comparisons knows by it
    // whether they all still live.
    quint64 m_EntriesDeleted = 0;
    // The number of the comparison in progress (or the last one), and how
    // many entries of the snapshot it has seen: when it saw them all, none
    // is looked for to report removed. Guarded by the folder mutex.
    quint64 m_Scan = 1;
    qsizetype m_SeenCount = 0;
    // Guards m_ItemsToRemove, m_DeferredErrors and m_DeferredCalls; a leaf.
    QMutex m_RemovalMutex;
    QVector<QString> m_ItemsToRemove;
    QList<QPair<QString, QString>> m_DeferredErrors; // message, context
    QList<std::function<void()>> m_DeferredCalls;

private:
    // Set while updateAllFiles() compares; guarded by the watcher's update
    // mutex.
    QDateTime m_CompareTime;
};

class KARNEL_EXPORT BasicWatchThread : public QThread
{
    Q_OBJECT
public:
    // The thread of `folder`, which owns it. The watcher is held by pointer
    // rather than as the parent object, so start() may come from any thread.
    explicit BasicWatchThread(BasicWatchFolder *folder);
    ~BasicWatchThread() override;

    // Waits until the next scan is due or the thread is woken; always false.
    virtual bool waitFolder();
    // Ends the loop after the scan in progress; wakes a wait.
    void halt();
    // Makes the next scan happen at once. A wake during a scan is kept for
    // the next wait.
    void wake();
    // Something arrived in the folder: the next scan comes soon (kSettleMs
    // after the first such note, and never closer to the end of the last
    // scan than that scan took), rather than after the whole interval.
    void noteChange();
    // The item at `path` (clean and absolute; empty: not known) arrived: as
    // noteChange(), but when the scan comes due and every item so noted is
    // one the watcher took in itself by then (see
    // BasicWatchFolder::arrivalAnnounced), the scan is not needed and the
    // thread waits on.
    void noteArrival(const QString &path);

    // How long a scan waits after the first arrival it was told of, so
    // that a drop of many files is seen in few scans.
    static constexpr qint64 kSettleMs = 100;
    // The most folders of one watcher whose arrivals are followed; those
    // beyond them (a tree of thousands) are seen at the scan interval.
    static constexpr int kMostFollowedFolders = 1000;
    // The most arrivals kept by name for that look; beyond them the scan
    // comes as for an arrival not named.
    static constexpr int kMostNamedArrivals = 256;

protected:
    void run() override;

private:
    // Follows the arrivals of the watcher's folders when it asks for it;
    // watches a folder again after it went and came back, and lets go of
    // the folders it no longer names. True when a folder is followed that
    // was not before.
    bool followChanges();
    // Called with `locker` (of m_WaitMutex) held when a scan brought on by
    // arrivals comes due: true when each of them is one the watcher took in
    // itself, and those arrivals are cleared. Lets go of the lock meanwhile.
    bool arrivalsAnnounced(QMutexLocker<QMutex> &locker);

    BasicWatchFolder *const m_pFolder; // not owned
    QWaitCondition m_WaitCondition;
    QMutex m_WaitMutex; // guards the pending flags and times; pairs with m_WaitCondition
    std::atomic<bool> m_Running{true};
    bool m_WakePending = false;
    bool m_ChangePending = false;
    qint64 m_ChangeAt = 0;       // steady ms of the first arrival noted since the last scan began
    QStringList m_Arrivals;      // the paths of the pending arrivals, while all are named
    bool m_UnnamedChange = false; // a pending change not named, or more than kMostNamedArrivals
    qint64 m_LastScanEnd = 0;    // steady ms; the scan thread's own
    qint64 m_LastScanLength = 0; // ms; the scan thread's own
    QHash<QString, quint64> m_ChangeWatches; // arrival watches by folder; the scan thread's own
};

// A watched place with a scan thread of its own: lists the place at an
// interval, compares the listing with its snapshot and tells its observers
// which items were added (kind 2), removed (3) and changed (4); kind 1 when
// it stops. The owner configures it (flow, element, leave-originals list,
// time window) before start(), and calls stop() before deleting it.
//
// Locks, outermost first (a thread holding one takes only those below it):
//   m_CheckMutex   one scan at a time, from its start to the end of its
//                  delivery. The scan calls the problem-object registry, the
//                  log, the leave-originals list and the observers with only
//                  this one held. Nothing they can reach waits for it: the
//                  per-file requests, the folder locks and re-sent events take
//                  only the locks below; stop() and the configuration setters,
//                  which take it, are for the owner, and stop() waits for the
//                  scan thread's end anyway.
//   m_UpdateMutex  a change of the snapshot (the scan's comparison, the
//                  per-file requests of other threads).
//   m_RenameLock   held shared by the file handler around a rename in the
//                  watched folder, exclusively by a scan's comparison: the
//                  renames of several threads go on side by side and wait
//                  only for a comparison, never for a scan's reading.
//   m_FolderMutex  the snapshot's items.
//   the mirror's own mutexes (mirror, then known-files or removal mutex),
//   then the leave-originals list's own lock (its look-ups only).
// m_ThreadMutex (then the thread's wait mutex) and the Subject's mutex are
// leaves. With m_UpdateMutex or m_FolderMutex held nothing is called out:
// no observer, registry, log or leave-list change; the file system is read
// there only for items another thread announced or forgot during the scan's
// reading, and for a read test the reading did not foresee.
class KARNEL_EXPORT BasicWatchFolder : public QObject, public Subject, public Runnable
{
    Q_OBJECT
public:
    explicit BasicWatchFolder(const QString &path);
    // Deletes the mirror, the leave-originals list and the time window. A
    // watcher that was not stopped has its thread ended first (without the
    // kind 1 notification).
    ~BasicWatchFolder() override;

    // Makes the scan thread once and starts it at low priority; the first
    // scan runs at once.
    void start() override;
    // Ends the thread after the scan in progress and reports kind 1 once;
    // then deletes the leave-originals list (which saves it) and the time
    // window. Must not be called from the scan thread.
    void stop() override;
    // One scan: nothing outside the time window.
    virtual void checkFolder();
    // The number of checkFolder() calls that have returned (their events
    // delivered); lets a caller wait for the next complete scan.
    quint64 completedScans() const { return m_CompletedScans.load(); }
    int getType() const override;
    QString getElementId() const override { return elementId(); }
    // Deletes every item of the list and empties it.
    virtual void cleanupList(QVector<FolderItem *> &items);

    // Reports added (kind 2), then removed (3), then changed (4).
    void notify(const QVector<FolderItem *> &added, const QVector<FolderItem *> &removed,
                const QVector<FolderItem *> &changed);
    // True when the calling thread is reporting the item at `path` of a
    // local watch folder right now (an observer's update() runs inside that
    // report) and the scan that reports it found a file there, or a link to
    // one: the observer needs no look of its own to know that it is no job
    // folder. False otherwise (the observer looks itself).
    static bool deliveringFile(const QString &path);
    // How many new items of the scan the calling thread reports right now
    // come after the one being reported (an observer's update() runs inside
    // that report): what is still to come of a large scan. 0 outside such a
    // report.
    static size_t newItemsStillToCome();
    // Wakes the thread, when there is one: the next scan runs at once.
    void forceUpdate();
    bool accordWithTime() const;
    int getNumberOfItems();

    // The process-wide stability period of the readiness rules, in seconds
    // (0 until the server sets it from "Processing/ProcessFileOnlyAfterSeconds").
    static void setCheckSizeThenMovePeriod(unsigned seconds);
    static unsigned getCheckSizeThenMovePeriod();

    // Where watchers register missing backing folders; null (the default)
    // means none: the watcher then only logs the missing folder.
    static void setProblemObjectRegistry(std::shared_ptr<IProblemObjectRegistry> registry);
    static std::shared_ptr<IProblemObjectRegistry> problemObjectRegistry();

    // --- Configuration, set before start() -------------------------------
    void setFlow(Flow *flow, const QString &elementId); // not owned
    // Takes ownership of the list (may be null); waits for a scan in
    // progress, and lets go of the list held before with no lock held (it
    // is deleted, and so saved, once no job records into it any more).
    void setLeaveOriginals(bool leaveOriginals, ILeaveOriginalsList *list);
    void setTimeWindow(TimeWindow *window); // takes ownership; null means always
    // The pause between two scans, in milliseconds.
    void setScanInterval(int milliseconds) { m_ScanInterval.store(milliseconds); }
    int scanInterval() const { return m_ScanInterval.load(); }

    QString path() const { return m_Path; }
    bool followsArrivals() const { return m_FollowsArrivals; }
    Flow *flow() const { return m_pFlow; }
    QString elementId() const { return m_ElementId; }
    bool leaveOriginals() const { return m_LeaveOriginals; }
    // Shared with the caller: a job that records a taken original keeps
    // the list alive while stop() lets go of it. Any thread may call it.
    std::shared_ptr<ILeaveOriginalsList> leaveOriginalsList() const;
    BasicFolderMirror *mirror() const { return m_pMirror; }
    // Guards the snapshot's items.
    QRecursiveMutex &folderMutex() { return m_FolderMutex; }
    // Held shared around a rename into or out of the watched folder (the
    // file handler's folder lock), exclusively by a scan's comparison and by
    // whoever must see the folder with no rename half done.
    QReadWriteLock &renameLock() { return m_RenameLock; }
    // Takes renameLock() for the file handler (shared, or with `exclusive`
    // for a listing), counting the times it had to wait because another
    // thread held it (a scan's comparison, a listing).
    void lockFolderMutex(bool exclusive = false);
    quint64 folderLockWaits() const { return m_FolderLockWaits.load(); }

    // The folders whose arrivals the scan thread follows (when
    // followsArrivals()): the watched folder itself; a watcher that walks a
    // tree adds the folders its last walk entered. Any thread may call it.
    virtual QStringList arrivalFolders() const { return {m_Path}; }
    // True when the item at `path` (clean and absolute) that just arrived
    // is one a caller took into the snapshot itself (the server's own
    // renames): its arrival brings no scan. Any thread may call it; quick.
    virtual bool arrivalAnnounced(const QString &/*path*/) { return false; }

    // The wait before the next scan: the scan interval, or after a quick
    // update the smaller of it and the stability period + 1 s (once), or
    // less when the last scan asked to come back sooner for a pending item.
    // That time is counted from when the scan asked for it (its comparison's
    // time, for the items it left pending), not from the scan's end: a scan
    // that took long handing its items on (a big drop) has waited part of
    // it already. It is never shorter than the last scan's own
    // look at the folder, so that looking takes at most half the thread's
    // time.
    unsigned long takeNextWait();

protected:
    // Takes ownership; deletes the mirror held before. For subclasses'
    // constructors.
    void setMirror(BasicFolderMirror *mirror);
    // Sets the quick-rescan counter (0: one shortened wait).
    void setQuickUpdates(int count) { m_QuickUpdates.store(count); }
    // A local folder: the scan thread also hears of arrivals from the
    // system and scans soon after one. Set before start().
    void setFollowsArrivals(bool follows) { m_FollowsArrivals = follows; }
    enum ThreadEnd { NoThread, Ended, Refused };
    // Ends the scan thread after the scan in progress; refused (and logged)
    // on the scan thread itself. Subclass destructors call it first.
    ThreadEnd endThread();

    QRecursiveMutex m_FolderMutex;
    // Recursive: a thread that holds it shared may take it again (nested
    // renames of the file handler).
    QReadWriteLock m_RenameLock{QReadWriteLock::Recursive};
    const QString m_Path;
    std::atomic<int> m_ScanInterval{1000};
    QMutex m_ThreadMutex; // guards m_pThread
    BasicWatchThread *m_pThread = nullptr; // owned
    QMutex m_UpdateMutex; // held while the snapshot is changed
    Flow *m_pFlow = nullptr; // not owned
    QString m_ElementId;
    bool m_LeaveOriginals = false;
    bool m_FollowsArrivals = false;
    // Shared with the jobs that record into it; changed under m_CheckMutex,
    // m_UpdateMutex and m_ListMutex (a leaf, for readers outside the scan).
    std::shared_ptr<ILeaveOriginalsList> m_pLeaveOriginalsList;
    mutable QMutex m_ListMutex;
    TimeWindow *m_pTimeWindow = nullptr; // owned
    QRecursiveMutex m_CheckMutex; // held for a whole scan
    std::atomic<int> m_QuickUpdates{-1};
    std::atomic<quint64> m_CompletedScans{0};
    std::atomic<quint64> m_FolderLockWaits{0};
    // When the next scan is asked for: the watch clock's milliseconds since
    // the epoch (Clock::now); -1: none asked.
    std::atomic<qint64> m_FollowUpAt{-1};
    std::atomic<qint64> m_LastLookMs{0}; // the last scan's listing and comparison
    BasicFolderMirror *m_pMirror = nullptr; // owned

    friend class BasicFolderMirror;

private:
    static unsigned mCheckSizeThenMovePeriod; // seconds; guarded by mSettingsAccess
    static QMutex mSettingsAccess;
};

} // namespace DVCore
