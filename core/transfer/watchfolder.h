#pragma once
#include "core/karnel_export.h"
#include "core/environment/lifegate.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/standins.h"
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <memory>
#include <vector>

namespace DVCore {

class WatchFolder;

// One local item: a file or a job folder directly inside a watched folder.
class KARNEL_EXPORT WatchFolderItem : public FolderItem
{
public:
    // Reads the item from the file system: absolute path, name, kind,
    // hidden flag, modification time (UTC), and the size (a folder: the
    // sizes of all files below it). A symbolic link is described by what it
    // points to.
    explicit WatchFolderItem(const QString &path);
    // The same from a look at the path the caller has just taken (its
    // lstat): only a link's target or a folder's contents are read.
    WatchFolderItem(const QString &path, const struct stat &lstatOfPath);
    FolderItem *clone() const override;

    // The sum of the sizes of all files below the folder and, in `count`,
    // the number of files and folders below it, in `latestMs` the latest
    // modification time among them (UTC ms). Hidden entries are skipped;
    // symbolic links count as entries of their own size and are never
    // followed, so the walk stays inside the folder and ends on link loops.
    static qint64 calculateDirSize(const QString &path, qint64 *count = nullptr,
                                   qint64 *latestMs = nullptr);
    // Fills in a folder item's size and content stamp (FolderItem::
    // contentStamp, recorded as accepted) from one walk; the number of
    // entries below it.
    static qint64 describeContent(FolderItem &item);

protected:
    // An item with no data, for the listing to fill in.
    WatchFolderItem() = default;
    friend class WatchFolderMirror;
};

// The snapshot of a local watched folder and its readiness rule: an item is
// ready when its size equals the size recorded at an earlier scan and has
// not changed for the stability period, an empty item has also waited for
// the whole folder to be quiet for that period, and it can be read.
//
// The scan reads the folder (listing, sizes, the folder's activity and the
// read tests of the items the comparison will test) in prepareScan(), with
// none of the watcher's locks held but the scan mutex; findAddedFiles()
// then compares under the update and folder mutexes. Items announced or
// forgotten by other threads meanwhile are read again under the locks, so
// the comparison sees them as if the scan had begun after the change.
class KARNEL_EXPORT WatchFolderMirror : public BasicFolderMirror
{
public:
    explicit WatchFolderMirror(BasicWatchFolder *folder);

    void prepareScan() override;
    bool findAddedFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &changed) override;
    bool isWatchFolderItemReady(FolderItem *item) override;
    // False (and registered as a problem object of the element) while the
    // folder is missing; a problem object is reset once it is back. The
    // going is logged as a warning and the coming back as an info, once
    // each, naming the folder. Called without the update and folder mutexes
    // (see updateAllFiles).
    bool checkBackingFolder() override;
    // False for hidden items and names beginning with ".".
    virtual bool acceptFile(const WatchFolderItem &item) const;

    // True while the item at `path` (clean and absolute) is an announced
    // one of the snapshot. Any thread may call it; takes only the lock of
    // the announced items.
    bool isAnnounced(const QString &path);
    // Announces a file: it is ready at its next readiness test. A file new
    // to the snapshot is entered at once and goes to `added` (unless it is
    // an original already taken); a file already there goes, as a copy of
    // its entry, to `existing`. The caller holds the watcher's update mutex;
    // the second form takes the item read before that.
    void addReadyFile(const QString &path, QVector<FolderItem *> &added,
                      QVector<FolderItem *> &existing);
    void addReadyFile(const WatchFolderItem &item, QVector<FolderItem *> &added,
                      QVector<FolderItem *> &existing);
    // Forgets the item when the file is gone or `force` is set; true when an
    // entry was forgotten. The caller holds the watcher's update mutex.
    bool fileWasRemoved(const QString &path, bool force);
    // Forgets the entry of the clean absolute path; `gone`: the file has left
    // the folder, and its announcement goes with it. The caller holds the
    // watcher's update mutex. True when an entry went.
    bool forgetItem(const QString &path, bool gone);

    // How many entries the scan's lists and the snapshot's table have room
    // for, together: after a big drop has left the folder this comes back
    // down within a scan or two (see releaseSpareRoom). Only while no scan
    // runs: the scan's lists are its own, read without a lock.
    qsizetype keptRoom();

    // For a job folder that holds names that are not valid UTF-8 (hidden
    // ones too) and keeps them (an original left in place): a tree of hard
    // links to its files in a hidden folder of its own beside it (".~#~text"
    // and six letters or digits), every name below mended
    // (FileHandler::renameToUtf8NamesBelow, each said with `message`'s flow
    // and element), for the job's copy to be made from; the caller removes
    // it (removeTextTree). Where no hard link can be made (another mount, a
    // file system without them) the tree holds copies of those files. Empty
    // when the folder holds no such name, or when the tree could not be
    // made (the cause logged). Any thread may call these.
    static QString textTreeFor(const QString &folder, const LogMessage &message);
    static void removeTextTree(const QString &tree);
    // The path an item is known by in its folder: for a stand-in of an
    // original left in place (see mendNamesNotUtf8), or an item below a
    // stand-in folder a hierarchy enters, the path without the hidden folder
    // of stand-ins (the UTF-8 names in the original's place); any other path
    // as it is. Absolute or relative.
    static QString originalPlace(const QString &path);

    // True when the file's data can be opened for reading now.
    static bool checkReadAccess(const QString &path);
    // True when every file below the folder can be opened for reading (an
    // empty folder too); false when a folder below it can't be listed.
    static bool checkReadAccessForDir(const QString &path);

protected:
    // The names in the folder, without "." and "..", hidden names and the
    // file handler's temporaries; false when the folder can't be listed.
    virtual bool listFolder(QStringList &names);
    // The read test of the readiness rule.
    virtual bool isReadable(const FolderItem &item);
    // Whether an announced item is ready at its next readiness test; a
    // mirror that answers false applies the rest of the rule to it.
    virtual bool readyWhenAnnounced() const { return true; }

    // An entry `name` (bytes that are not valid UTF-8) of the open folder
    // `folderFd`, whose path is `folderPath` (its bytes): no path of text
    // names it, so it takes a valid UTF-8 name made from its own, but only
    // once it is as ready as an item taken in: its size and time (a
    // folder's: of everything below it) unchanged for the stability period
    // since an earlier listing, and readable. Until then it is left as it
    // is, under its writer, and the scan comes back when it can be ready.
    // The scan's own; the listing calls it with the folder open.
    bool settledNotUtf8(int folderFd, const QByteArray &folderPath, const QByteArray &name);
    // Renames such an entry of the folder `folder` (FileHandler::
    // renameToUtf8Name, with the element's flow and name), the new name or
    // empty; a failure is said once, and tried again at later scans.
    QString giveUtf8Name(int folderFd, const QString &folder, const QByteArray &name);
    // What a listing does with the entries of a folder of items whose names
    // are not valid UTF-8 (`names`, as listed in the open folder `folderFd`,
    // the folder `folder`, `folderBytes` its path's bytes): each that has
    // settled (settledNotUtf8) takes a UTF-8 name (giveUtf8Name), which goes
    // to `renamed` when given. Where the folder leaves its originals none is
    // renamed: each is offered as a stand-in (StandIns::offer) in the hidden
    // folder of stand-ins of its own folder, and counts as met by this
    // listing (see dropStandIns); at the first listing the stand-ins an
    // earlier run left there are taken up, or removed when they are no
    // original's. With `levels` the folders among them are levels the
    // listing enters (a submit hierarchy's): their stand-ins are taken up as
    // StandIns::adopt says for levels. Called once for each folder the
    // listing reads, whether or not it holds such names. The scan's own.
    void mendNamesNotUtf8(int folderFd, const QString &folder, const QByteArray &folderBytes,
                          const std::vector<QByteArray> &names, QStringList *renamed,
                          bool levels = false);
    // Removes the stand-ins whose originals the listing did not meet (all of
    // them where the folder does not leave its originals), and their hidden
    // folders once empty. Called once a listing has read every folder.
    void dropStandIns();
    // The stand-ins of this watcher (see mendNamesNotUtf8); a submit
    // hierarchy walks those of folders as levels. The scan's own.
    StandIns &standIns() { return m_StandIns; }
    // A message in the element's flow and name (empty without a flow).
    LogMessage elementMessage() const;
    // True during the watcher's first listing of its folder. The scan's own.
    bool firstListing() const { return m_Listing == 1; }
    // Removes the hidden folders of text trees (see textTreeFor) that a run
    // ended in the middle of a copy left in the folder (its path's bytes),
    // by their exact names, and none a copy of this process still uses; and
    // the file handler's hidden temporary copies and items being removed
    // (".~#~" and 16 hexadecimal digits and "_", ".~#~_del_") left there,
    // none this process touched. Called at the first listing, for each
    // folder a tree can be made in.
    static void dropLeftTextTrees(const QByteArray &folderBytes);

private:
    // Gives back the room of lists grown for many more entries than the
    // last listing found (`listed`), so that a drop of tens of thousands of
    // files does not keep its memory once the folder has emptied. The
    // caller holds the folder mutex.
    void releaseSpareRoom(qsizetype listed);

    // The items the last comparison left waiting to be ready, as they were
    // then, by name: the next scan runs their read tests ahead. The scan's
    // own.
    struct Waiting
    {
        QDateTime recordedModified;
        QDateTime lastRunLengthTime;
        qint64 lastRunLength = -1;
        bool reported = false;
        bool pending = false; // a change of a reported item waits
        // The item's size did not change at that comparison: the next
        // listing that comes after its stability period opens it (its read
        // test) and reads its data from the open file, one look-up of the
        // name for both.
        bool openFirst = false;
    };
    // What a scan read from the folder for its comparison.
    struct Reading
    {
        bool valid = false;  // prepared for the coming comparison
        bool listed = false; // the listing succeeded
        QVector<WatchFolderItem> items; // the accepted items
        // The read tests done ahead, by the index of the item: -1 none, 0
        // failed, 1 passed.
        QVector<signed char> readTests;
        QDateTime folderChanged;        // the folder's activity after this reading
    };
    // What the listing learnt of one name (its lstat, or the fstat of the
    // file it opened), so that describing the item needs no second look at
    // the file system.
    struct ListedEntry
    {
        QString name;
        QString path; // when known already: the listing met a waiting item
        quint32 mode = 0;
        qint64 size = 0;
        qint64 modifiedMs = 0; // UTC milliseconds since the epoch
        // The listing's open for reading: -1 not tried, 0 refused, 1 done.
        signed char opened = -1;
        bool openFirst = false; // the look at it is the open of its read test
        bool gone = false;      // gone between the listing and the look
        const Waiting *waiting = nullptr; // its entry in m_Waiting, if any
        size_t nameAt = 0; // where its listed bytes begin in m_ListedNames
    };
    struct WaitingItem
    {
        QString name;
        QString path;
        Waiting state;
    };
    // The one look at a listed entry (`name`: its bytes as listed, in the
    // open folder `folderFd`) that fills in its data; sets `gone` when the
    // entry has left meanwhile. Touches nothing but `entry`: the entries of
    // a listing are looked at from several threads at once.
    static void lookAt(int folderFd, const char *name, ListedEntry &entry);
    // The waiting state of the item `name`, or null; the scan's own. The
    // listing meets the names in the order the last comparison left them,
    // so a name is first compared with the one expected next.
    const Waiting *findWaiting(const QString &name);
    // Describes the entry `name` of the watched folder (`prefix`: the
    // folder's clean absolute path and "/") from its lstat data; adds it to
    // the folder's activity counts. Takes the entry's name and path over.
    WatchFolderItem describe(const QString &prefix, ListedEntry &entry, qint64 *total,
                             qint64 *count) const;
    // The wait until the first pending item of the snapshot can be ready:
    // the scan thread comes back then rather than after its interval.
    void planFollowUp(const QVector<FolderItem *> &pending);
    // Lists the folder into `reading` (one look at each entry); with
    // `readAhead` also runs the read tests the comparison will ask for, as
    // guessed from m_Waiting, with no lock held.
    void readFolder(Reading &reading, bool readAhead);
    // The readiness rule without the announcement and the read test.
    bool isStable(const FolderItem &item, const QDateTime &now,
                  const QDateTime &folderChanged, qint64 period) const;
    // Reads again the listed items that other threads announced or forgot
    // since the reading began. Folder mutex held.
    void refreshTouched(Reading &reading);

    // Serialises the entering of new items and the handling of announced
    // files; taken inside the watcher's folder mutex.
    QMutex m_MirrorMutex;
    QMutex m_KnownMutex;       // guards m_KnownFiles and m_Touched; a leaf
    QSet<QString> m_KnownFiles; // announced items, ready at their next test, once
    // The size of m_KnownFiles, set under m_KnownMutex: the readiness test
    // of an item takes that mutex only when there are announced items.
    std::atomic<qsizetype> m_KnownCount{0};
    QSet<QString> m_Touched;    // announced or forgotten since the scan's reading began
    // What the default listFolder() saw, in its order; the scan's own.
    // (A standard vector: it moves its entries when it grows.)
    std::vector<ListedEntry> m_Listed;
    std::vector<char> m_ListedNames; // their names as listed, each ended by a zero
    // Such names that could not be renamed so far (their failure said once
    // each), at most kMostNotRenamed of them.
    QSet<QByteArray> m_NotRenamed;
    static constexpr qsizetype kMostNotRenamed = 1024;
    // The last look at each entry whose name is not valid UTF-8, by the
    // bytes of its path (see settledNotUtf8), and the listing that made it:
    // an entry the last listing did not meet is forgotten. The scan's own.
    using NotUtf8Look = StandIns::Look;
    QHash<QByteArray, NotUtf8Look> m_NotUtf8;
    quint64 m_Listing = 0;

    // A folder that leaves its originals in place never renames one: its
    // settled originals whose names are not UTF-8 are offered from
    // stand-ins (see StandIns), ready at once. The scan's own.
    StandIns m_StandIns;
    QStringList m_Names; // the listing's names; the scan's own
    // The waiting items in the order of the listing that found them, the
    // next one a listing expects, and (made when a listing meets them in
    // another order) their indexes by name. The scan's own.
    QVector<WaitingItem> m_Waiting;
    int m_WaitingNext = 0;
    QHash<QString, int> m_WaitingIndex;
    // The entries the last comparison met, in the order of its listing, and
    // m_EntriesDeleted then: while no entry was deleted since, the next
    // comparison finds an item's entry here rather than by its path.
    // Guarded by the folder mutex.
    std::vector<FolderItem *> m_Order;
    quint64 m_OrderDeleted = 0;
    // The stability period of the comparison in progress (seconds), read
    // once per comparison; -1 outside one. Guarded by the watcher's update
    // mutex.
    qint64 m_ComparePeriod = -1;
    // The folder's last activity; written by the comparison, read by the
    // readiness tests; guarded by the watcher's update mutex.
    QDateTime m_FolderChanged;
    // The listed item the comparison in progress is at, its entry and the
    // read test done ahead for it (-1: none); guarded by the watcher's
    // update mutex.
    const FolderItem *m_CompareItem = nullptr;
    const FolderItem *m_CompareEntry = nullptr;
    signed char m_CompareReadTest = -1;
    // The scan's own (guarded by the watcher's scan mutex): the reading for
    // the coming comparison, the folder-activity values, the failure marks.
    Reading m_Reading;
    qint64 m_TotalSize = -1;
    qint64 m_EntryCount = -1;
    bool m_ListingFailed = false;  // logged once until a listing succeeds
    bool m_BackingMissing = false; // said once until it is back
    // Named pipes, sockets and devices of the last listing: never items, each
    // logged once while it stays. The scan's own.
    QSet<QString> m_SkippedSpecials;
};

// A local watch folder: the backing folder of a flow element or a further
// folder the server watches. Reports files and job folders directly inside
// the folder once they are ready.
class KARNEL_EXPORT WatchFolder : public BasicWatchFolder
{
    Q_OBJECT
public:
    // `scanInterval` in seconds.
    WatchFolder(const QString &path, unsigned scanInterval);
    // Ends a thread still running and leaves the registry when it is still
    // registered there.
    ~WatchFolder() override;

    // One scan at once; the next after at most the stability period + 1 s.
    void forceQuickUpdate();
    // Takes a file the caller deals with itself into the snapshot, without
    // notifying; true when it was new to the snapshot and is not an
    // original already taken.
    bool setKnownFile(const QString &path);
    // setKnownFile with the item described from a look the caller has just
    // taken at the path (FileHandler::renameAddPrefix hands one out); without
    // one (`look.found` false) the item is read as above.
    bool setKnownFile(const QString &path, const FileHandler::ItemLook &look);
    // Reports a file now (kind 2, on the calling thread) when it is new to
    // the snapshot; nothing for a file already in it.
    void forceUpdateForFile(const QString &path);
    // Forgets the item when the file is gone; true when an entry went.
    bool fileWasRemoved(const QString &path);
    // Forgets the item even when it still exists: the next scan sees it as
    // new. True when an entry went.
    bool resetKnownFile(const QString &path);
    int getType() const override;
    // An item announced through setKnownFile() and still in the folder.
    bool arrivalAnnounced(const QString &path) override;

    WatchFolderMirror *watchMirror() const;
};

// The process-wide registry of local watch folders, keyed by folder path,
// through which the file handler, the file manager and the server reach the
// watcher of a folder or a file. It does not own the watchers; one that is
// deleted leaves it. Any thread may call any operation; the registry mutex
// is held only for look-ups (a leaf: no watcher's lock is taken under it),
// and a watcher being used through the registry stays registered (and alive)
// until that use ends. finalize() waits for the calls inside and the folder
// locks held; calls that come meanwhile are refused (null, false, nothing).
class KARNEL_EXPORT WatchFolderManager
{
public:
    // The registry, made on first use; it then connects itself to the file
    // handler (folder mutex, forgotten paths) and the file manager.
    static WatchFolderManager *instance();
    // Deletes the registry at shut down, once no call is inside and no folder
    // lock is held; a later instance() makes a new one.
    static void finalize();
    // The registry if it exists; never makes one.
    static WatchFolderManager *existing();
    // The path without one trailing "/" (unless it is "/").
    static QString normalizedPath(const QString &path);

    // Enters the watcher under its folder path, replacing an earlier one.
    void registerWatchFolder(WatchFolder *folder);
    // Removes the entry under the watcher's folder path (whatever watcher
    // it holds); waits while the watcher is in use through the registry.
    void uregisterWatchFolder(WatchFolder *folder);

    // The watcher of the folder that directly contains the file, or null.
    WatchFolder *getWatchFolderForFile(const QString &filePath);
    // The watcher of the nearest folder at or above the path: the longest
    // registered folder path that equals the path or is one of its ancestor
    // folders. Null when none.
    WatchFolder *getWatchFolderForPath(const QString &path);
    // The watcher registered for the folder itself, or null.
    WatchFolder *getWatchFolderForFolder(const QString &folderPath);

    void forceQuickUpdate(const QString &folderPath);
    void forceUpdateForFile(const QString &filePath);
    bool resetKnownFile(const QString &filePath);
    bool removeFileFromWatchFolder(const QString &filePath);

    // A held lock on the rename lock of the watcher of the nearest folder
    // at or above `path` (the file handler's folder locker, shared; with
    // `exclusive` for a listing that must see no rename half done); null
    // when no watcher covers it. The watcher stays registered, and the
    // registry alive, while the lock lives; it is dropped on the thread
    // that took it.
    std::shared_ptr<void> lockFolderFor(const QString &path, bool exclusive = false);

    WatchFolderManager(const WatchFolderManager &) = delete;
    WatchFolderManager &operator=(const WatchFolderManager &) = delete;

private:
    WatchFolderManager();
    ~WatchFolderManager();

    friend class WatchFolder;
    friend class SingletonSlot<WatchFolderManager>;

    // The one registry and its life gate.
    static SingletonSlot<WatchFolderManager> &slot();
    // True when `use` was granted and this is the registry in the slot.
    bool admitted(const LifeGate::Use &use) const;

    // Removes the entry under the watcher's path (with `onlyItself`: only
    // when it holds this watcher) and waits while the watcher is in use.
    void uregisterWatchFolder(WatchFolder *folder, bool onlyItself);

    static QString key(const QString &path);
    WatchFolder *getWatchFolder(const QString &path) const; // m_Mutex held
    WatchFolder *nearestWatchFolder(const QString &path) const; // m_Mutex held
    // Marks a watcher in use (m_Mutex held) and releases it.
    void acquire(WatchFolder *folder);
    void release(WatchFolder *folder);
    // Looks up with `find` under the mutex and calls `action` on the watcher
    // with the mutex released; false when none was found.
    template <typename Find, typename Action>
    bool withFolder(Find find, Action action);

    mutable QMutex m_Mutex; // guards m_WatchFolders and m_InUse
    QWaitCondition m_Released;
    QMap<QString, WatchFolder *> m_WatchFolders;
    QHash<WatchFolder *, int> m_InUse;
};

} // namespace DVCore
