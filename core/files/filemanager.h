#pragma once
#include "core/karnel_export.h"
#include "core/jobs/savedurability.h"
#include <QMap>
#include <QMutex>
#include <QWaitCondition>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>

namespace DVCore {

class CountManager;
class Flow;
class IJT;
class JobDBManager;
class Subject;

// What the file manager asks of the folder watchers when a block ends
// (FileManager::unblock). The watch-folder registry implements it and
// registers itself with FileManager::setWatchFolderRegistry at start-up.
// Both calls come on the thread that calls unblock, with no lock of the file
// manager held, so an implementation may call the file manager again.
class IWatchFolderRegistry
{
public:
    virtual ~IWatchFolderRegistry() = default;

    // Re-sends the event that was held back while `path` was blocked:
    // delivers `kind` (2 item added, 3 item removed, 4 item changed) with the
    // absolute `path` straight to the observers of `subject`, without asking
    // the file manager whether the path is blocked. `subject` is the pointer
    // the watcher passed to FileManager::isBlocked; the file manager never
    // dereferences it. A watcher that goes away calls
    // FileManager::forgetSubject first, so the pointer names a live subject.
    virtual void resendEvent(Subject *subject, int kind, const QString &path) = 0;

    // Asks the watch folder that contains `path` to report the item now
    // instead of at its next scan (no event was held back for it).
    virtual void forceUpdateForFile(const QString &path) = 0;
};

// The process-wide keeper of job identity on disk: unique name prefixes
// ("_" + five base-36 digits + "_"), the link from a file to its job
// ticket, the ignored files, the blocked files whose folder events are held
// back, and the jobs held by checkpoints.
//
// Any thread may call any operation. Locks: every mutex of the file manager
// is a leaf, held only to read or change what it guards and never while
// anything else is called (the counter store, the job database, tickets,
// the file handler, the log, the watch-folder registry). The main mutex
// guards the two store pointers and the count of calls using them; the
// block mutex guards the blocked files; the sets mutex the ignored files
// and held jobs; the registry mutex the registry pointer. No two of them
// are ever held together.
class KARNEL_EXPORT FileManager
{
public:
    // --- Operations without an instance (no lock) ---------------------------

    // The five job-id characters of a name carrying a unique name prefix
    // (longer than seven characters, "_", five base-36 characters of a value
    // other than 0, "_"); the case is kept. Empty otherwise.
    static QString getPrefix(const QString &name);
    static bool canStripPrefix(const QString &name);
    // True when `jobId` is five base-36 characters (either case) whose value
    // is not 0: the only ids a ticket path is ever built from.
    static bool isJobId(const QString &jobId);
    // The name without its first seven characters when the whole text
    // carries a prefix; otherwise unchanged (so a path is returned as is).
    static QString fileNameWithoutPrefix(const QString &name);
    // The target's absolute folder + "/_" + the source's job id + "_" + the
    // target's file name. When the source's file name carries no prefix,
    // logs the assertion "Can't add prefix to file name: " + source and
    // returns the target unchanged.
    static QString addPrefixToFileName(const QString &source, const QString &target);
    // Replaces by "_" every backslash, "/", ":", "*", "?", double quote,
    // "<", ">", "." (unless `allowDots`), "|" (unless `allowBars`) and every
    // control character (U+0000-U+001F, U+007F). The result is one safe path
    // component in Unicode form NFC: "." and ".." become "_" and "_.".
    static QString fixupUnallowedSymbols(QString name, bool allowDots, bool allowBars);
    // The path's file name; for a path ending in "/" the name of the folder
    // it denotes; empty for a root.
    static QString getFileDirOrDriveName(const QString &path);
    // True when the ticket's active file exists and its file name carries a
    // prefix. False for a null ticket.
    static bool fileIsAccessible(const IJT *ticket);
    // True when the job's file lies in a folder-like element of the flow
    // from where the flow still moves it on (an outgoing connection, or a
    // recycle bin or archive hierarchy). False for a null ticket or flow.
    static bool fileIsMobile(const IJT *ticket, const Flow *flow);
    // Makes `ticket` name its job at `path`, where the job was found under
    // its prefix while the ticket names another place where nothing is: a
    // crash lost the save that followed the job's move (or the move came
    // after the ticket named its new place, and the crash came in between).
    // The job is there as moved, and has not left the flow; or, found where
    // the move out of the flow that its ticket records began, it is there
    // with that move still to make. Only the ticket object changes; the
    // caller saves it.
    static void takeJobAt(IJT &ticket, const QString &path);

    // The singleton, created on first use; finalize() deletes it at shut
    // down, when no other thread uses the file manager or the file handler
    // any more (the next instance() would make a new, empty one).
    static FileManager *instance();
    static void finalize();

    // --- Operations on the instance ----------------------------------------

    // The absolute, cleaned form of a path (relative to the current folder;
    // links are not resolved, case is kept): the key of every path set.
    QString checkPath(const QString &path) const;

    // The counter store new prefixes come from (not owned). Must be set
    // before the first generateFileName. Returns once no other thread uses
    // the store set before, so its owner may delete it then.
    void setCountManager(CountManager *counter);
    // The counter store set by setCountManager; null before. New tickets
    // draw their arrival stamps from it.
    CountManager *countManager() const;
    // The job database that records who submitted a job (not owned; may
    // stay null). Returns once no other thread uses the one set before.
    void setJobDBManager(JobDBManager *database);

    // "_" + the next prefix of the counter store + "_" + `name` (a file
    // name, not a path). With `strip` a prefix `name` already carries is
    // dropped first; a name without one is kept and, unless `quiet`, logged
    // as the assertion "Can't strip prefix: " + name. Empty (with the
    // assertion "No counter store to draw a prefix from") when no counter
    // store is set: a name without a fresh prefix would not be unique.
    // With `byCreator` the counter store skips no id whose ticket exists
    // (CountManager::getNextFilePrefix): the caller saves the new ticket
    // with TicketPlacement::New, which fails on such an id, and then draws
    // again without it.
    QString generateFileName(const QString &name, bool strip, bool quiet,
                             bool byCreator = false);
    // Gives the prefix of `name`, drawn by generateFileName for a ticket
    // that was not written, back to the counter store, so that the next
    // job gets it (CountManager::giveBackFilePrefix).
    void giveBackFileName(const QString &name);
    // The absolute path with the prefix taken off its file name; unchanged
    // (absolute) and, unless `quiet`, the assertion "Can't strip prefix: "
    // + path when the file name carries none.
    QString filePathWithoutPrefix(const QString &path, bool quiet);

    // Whether a ticket save may replace the ticket file of its job id.
    enum class TicketPlacement {
        Replace, // the job's ticket, saved anew (or for the first time)
        New,     // a new job's first ticket: never over an existing file
                 // (the id is then taken; see generateFileName)
    };
    // Links the file at `path` to `ticket`: sets the ticket's active file,
    // records the submitting user in the job database, shows the job to
    // client users and saves the ticket (durably unless the caller says why
    // a crash may lose it; see SaveDurability). False (with the assertion
    // "Can't save file IJT: " + path) when the ticket could not be saved;
    // the link then exists in memory only.
    bool setFileIJT(const QString &path, IJT *ticket,
                    SaveDurability durability = SaveDurability::Durable,
                    TicketPlacement placement = TicketPlacement::Replace);
    // True when the ticket file of the job id that the file name at
    // `path` carries exists (a save of TicketPlacement::New found its id
    // taken). False for a name without a prefix.
    static bool ticketExists(const QString &path);
    // The ticket of the file at `path` (owned by the caller); null when its
    // name carries no prefix or the ticket can't be opened (then with the
    // debug message "IJT could not be opened: " + path).
    IJT *getFileIJT(const QString &path, bool deferLoad = false);
    // The ticket of a job id (owned by the caller); null without a message
    // when the id is not a job id, null with the debug message "IJT could
    // not be opened: " + ticket name when it can't be opened.
    IJT *getFileIJTByPrefix(const QString &jobId);
    // As getFileIJTByPrefix, but only when the stored text holds `text`
    // (IJT::openHolding): null, without a message or a parse, otherwise.
    IJT *getFileIJTByPrefixHolding(const QString &jobId, const QString &text);
    // The ticket file name of a job id (for IJT::open without `absolute`);
    // empty when it is none.
    static QString ticketNameOfJob(const QString &jobId);

    // Ignored files: paths the server is about to create in a watched
    // folder and that the watchers must not take as new jobs (one-shot).
    void addIgnoredFile(const QString &path);
    // True when the path is ignored; with `remove` a hit is taken out.
    bool isIgnoredFile(const QString &path, bool remove);
    // isIgnoredFile(path, false) of each path, looked up together.
    QList<bool> areIgnoredFiles(const QStringList &paths);

    // Jobs sent on by a checkpoint and not yet seen again by a watcher.
    void acquireJobByCheckpoint(const QString &jobId);
    void releaseJobByCheckpoint(const QString &jobId);
    bool jobIsAcquiredByCheckpoint(const QString &jobId) const;
    // jobIsAcquiredByCheckpoint() of each job, looked up together.
    QList<bool> jobsAreAcquiredByCheckpoint(const QStringList &jobIds) const;
    // For a listing of waiting jobs: true at `i` when `cleanPaths[i]` (a
    // path as PathNames::cleanAbsolute gives it) is ignored or `jobIds[i]`
    // is acquired by a checkpoint (an empty id is none), both looked up
    // under one hold of the lock (the lists are of one length).
    QList<bool> leftOutOfListing(const QStringList &cleanPaths, const QStringList &jobIds) const;
    // False while no file is ignored and no job acquired by a checkpoint:
    // leftOutOfListing() then leaves nothing out.
    bool leavesOutOfListings() const;

    // --- Block protocol ------------------------------------------------------
    // A writer puts a job into a watched folder with
    //   block(target); copy or move; setFileIJT(target, ticket); unblock(target)
    // and on failure removeBlocked(target) instead of the last two steps.
    // While a path is blocked its watcher holds back the events for it.

    // Starts holding back events for the path. A path already blocked logs
    // the debug message "File is already blocked: " + path and loses the
    // event it held.
    void block(const QString &path);
    // Called by a watcher for each item event (kind 2 added, 3 removed,
    // 4 changed) before it is delivered. True when the path is blocked; the
    // watcher then holds the event back. The first event is recorded; a
    // later event of kind 4 keeps it, one of another kind replaces it (with
    // the debug message "Blocked file already has an event: " + path).
    bool isBlocked(const QString &path, Subject *subject, int kind);
    // Ends the block. When the item exists, the recorded event is re-sent
    // through the watch-folder registry (debug message "File is unblocked.
    // File event is resend again: " + path) or, with no event recorded, the
    // registry is asked to report the item now. A path that was not blocked
    // logs "Trying to unblock non-blocked file: " + path and is reported.
    // `placedAt`: where the writer's item ended up, when that is not `path`
    // (a name the strip rule or a name clash chose). With no event recorded
    // nothing of the writer's is at `path` to report then, and the path is
    // not looked at: an item that came there from elsewhere is reported by
    // its watcher's own scan, as any other.
    void unblock(const QString &path, const QString &placedAt = QString());
    // Deletes what was written at a blocked path (the path is forgotten by
    // every registry) and ends the block; a path whose item is gone just
    // ends it. When the item can't be deleted the block stays ("Blocked
    // file can not be deleted: " + path). The block mutex is not held
    // while the item is deleted.
    void removeBlocked(const QString &path);
    // True when the path is blocked.
    bool shouldSkip(const QString &path) const;
    // Drops the subject from every recorded event, so that unblock asks the
    // registry to report those paths instead. A watcher calls it before it
    // is destroyed.
    void forgetSubject(Subject *subject);

    // The registry unblock talks to; null (the default) unregisters it.
    void setWatchFolderRegistry(std::shared_ptr<IWatchFolderRegistry> registry);

    FileManager(const FileManager &) = delete;
    FileManager &operator=(const FileManager &) = delete;

private:
    FileManager();
    ~FileManager();

    std::shared_ptr<IWatchFolderRegistry> registry() const;

    class StoreUse;
    friend class StoreUse;

    // The event held back for a blocked path; `generation` tells a block
    // from a later block of the same path.
    struct BlockedEvent
    {
        Subject *subject = nullptr; // not owned; null while no event arrived
        int kind = -1;              // -1 while no event arrived
        quint64 generation = 0;
    };

    static std::atomic<FileManager *> m_pInstance;

    mutable QMutex m_mainMutex; // guards m_pCountManager, m_pJobDBManager, m_storeUsers
    QWaitCondition m_storesIdle; // signalled when m_storeUsers drops to 0
    int m_storeUsers = 0;        // calls into a store running now
    QMap<QString, BlockedEvent> m_blockedFiles; // guarded by m_blockMutex
    quint64 m_nextGeneration = 1;               // guarded by m_blockMutex
    mutable QMutex m_blockMutex;
    QSet<QString> m_ignoredFiles;          // guarded by m_setsMutex
    QSet<QString> m_jobsHeldByCheckpoints; // guarded by m_setsMutex
    mutable QMutex m_setsMutex;
    JobDBManager *m_pJobDBManager = nullptr;
    CountManager *m_pCountManager = nullptr;
    std::shared_ptr<IWatchFolderRegistry> m_registry; // guarded by m_registryMutex
    mutable QMutex m_registryMutex;
    int m_pathListenerId = 0;
};

} // namespace DVCore
