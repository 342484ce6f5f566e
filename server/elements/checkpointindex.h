#pragma once
#include "server/elements/checkpointrecords.h"
#include "core/jobs/ijt.h"
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// The jobs waiting in the checkpoints' backing folders, kept between the
// clients' polls: each folder's entries, each job's ticket state and what a
// row of a job list shows of it. The server's checkpoints list their jobs
// from here instead of reading the folder and the tickets at every poll.
//
// A folder's entries are trusted while the folder's own identity and times
// (modification and status change) are those seen when they were read:
// every entry moved in or out, renamed, made or deleted there, by the
// server or by hand, changes them, and the next listing reads the folder
// again. A listing read while the folder's times were too recent to tell a
// later change apart is used once and read again next time. A job's kept
// state and row are dropped by any save of its ticket in this process (the
// ticket's saved listener); neither is kept for a job whose entry changed.
// What the server's own sets leave out of a listing (ignored files, jobs
// taken by a checkpoint) is looked up at each listing. Any thread may call
// it.
class CheckpointIndex
{
public:
    // What a row of a job list shows of one job, read from its ticket and
    // its item; the checkpoint's own settings and the submitting user's
    // full name are added by the caller at each call.
    struct Row
    {
        JobInfo info;       // without the checkpoint's flags, connections, full user name, report
        QString submitUser; // the submitting user's name in the ticket
        QString reportPath; // the report dataset's file; empty without one
        DVCore::IJTState state = DVCore::IJTStateUnknown;
    };
    using RowPointer = std::shared_ptr<const Row>;
    // Reads the row of one job; null when the job can't be described (its
    // ticket is missing, or its item is not in the folder).
    using Describe = std::function<RowPointer(const QString &jobId)>;

    // The one index of the server process.
    static CheckpointIndex &instance();

    // The ids of the jobs waiting in `folder` (absolute), in the order of
    // the folder's listing: entries with a job's prefix, not hidden, not
    // ignored, not taken by a checkpoint and (unless `all`) not routed by
    // their ticket. An entry without a prefix, and (unless `all`) a job
    // without a ticket, are left out with a warning naming the flow and the
    // checkpoint. Empty for a folder that can't be read.
    QStringList waitingJobs(const QString &folder, const QString &flowName,
                            const QString &checkpointName, bool all);
    // Some entry of `folder` carries the job's prefix.
    bool holds(const QString &folder, const QString &jobId);
    // The row of each job of `jobIds` waiting in `folder` (null where
    // `describe` gave none): a kept one where it was read with the same
    // `key` (what the checkpoint's description depends on) and the job's
    // ticket was not saved since, otherwise read with `describe` (outside
    // the index's lock) and kept.
    QList<RowPointer> rows(const QString &folder, const QStringList &jobIds, const QString &key,
                           const Describe &describe);

    // The ticket file at `ticketPath` got a new text: what was kept of its
    // job is read again when next asked for.
    void ticketSaved(const QString &ticketPath);
    // Everything kept is dropped: the next listing reads each folder anew.
    void clear();

    // How many times the entries of a folder were read since the start
    // (for tests).
    quint64 folderReads() const;

    // Bounds: folders kept (the least recently listed goes first) and rows
    // kept per folder (rows beyond are read at each call).
    static constexpr int kMostFolders = 256;
    static constexpr int kMostRowsPerFolder = 20000;

private:
    CheckpointIndex();

    // What tells whether a folder's entries changed.
    struct FolderMark
    {
        bool valid = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 modified = 0; // nanoseconds since the epoch
        qint64 changed = 0;  // the status change, likewise
        bool operator==(const FolderMark &o) const
        {
            return valid == o.valid && device == o.device && inode == o.inode
                && modified == o.modified && changed == o.changed;
        }
        bool operator!=(const FolderMark &o) const { return !(*this == o); }
    };
    struct Entry
    {
        QString name;
        QString path;       // clean and absolute
        QString jobId;      // empty without a prefix
        QString ticketName; // "<job id>.ijt"-style file name; empty without a prefix
        quint64 inode = 0;
        bool stateKnown = false;
        bool ticketMissing = false;
        DVCore::IJTState state = DVCore::IJTStateUnknown;
        quint64 stateRead = 0; // the save count when the state's read began
        RowPointer row;
        QString rowKey;
        quint64 rowRead = 0;
    };
    struct Folder
    {
        FolderMark mark;
        bool trusted = false;
        std::vector<Entry> entries;
        QHash<QString, qsizetype> byJob;    // job id -> index in entries
        QHash<QString, qsizetype> byTicket; // ticket file name -> index in entries
        QStringList unprefixed;             // the names without a job's prefix
        QStringList unprefixedPaths;        // their clean absolute paths
        quint64 lastUse = 0;
        quint64 generation = 0; // this reading's, unique
        quint64 readStart = 0;  // when the reading began, in m_readStarts
        int rowsKept = 0;
        // The kept states and rows are those of the tickets' texts as of
        // this save count (the saves up to it were applied).
        quint64 checkedAt = 0;
        // The lists waitingJobs gave (not all, all) while nothing was left
        // out by the file manager's sets; dropped by any change.
        QStringList lists[2];
        bool listsValid[2] = {false, false};
    };

    static FolderMark markOf(const QString &folder);
    static qint64 nowNanoseconds();
    // The folder's entries read now (outside the lock), with what `old`
    // kept of the entries still there unchanged.
    void readFolder(const QString &folder, const FolderMark &before, qint64 lookedAt);
    // The folder's entries, read again when they can't be trusted; false
    // when the folder can't be looked at. Under no lock.
    bool freshFolder(const QString &folder);
    // True when a state or row read when the save count was `readAt` is
    // still the ticket's. Under m_savesMutex.
    bool unsavedSinceHeld(const QString &ticketName, quint64 readAt) const;
    // Drops what the folder keeps of the tickets saved since its
    // checkedAt, and brings that up to the save count; true when it dropped
    // anything. Under both locks.
    bool catchUpHeld(Folder &folder);
    quint64 saveCount() const;

    // Lock order: m_mutex before m_savesMutex; ticketSaved takes only the
    // second, so that a save never waits for a listing.
    mutable QMutex m_mutex; // guards m_folders, m_uses, m_folderReads, m_readStarts
    QHash<QString, Folder> m_folders;
    quint64 m_readStarts = 0;
    quint64 m_uses = 0;
    quint64 m_folderReads = 0;

    // The ticket names of the entries kept (in how many folders each is):
    // only their saves are recorded.
    void trackHeld(const std::vector<Entry> &entries, int by);

    mutable QMutex m_savesMutex; // guards m_tracked, m_saved, m_recent, m_saves, m_savesFloor
    QHash<QString, int> m_tracked;
    // The last saves, the one of count c at c % kRecentSaves: a folder
    // whose checkedAt is that recent applies only them.
    static constexpr quint64 kRecentSaves = 4096;
    std::vector<QString> m_recent = std::vector<QString>(kRecentSaves);
    QHash<QString, quint64> m_saved; // tracked ticket file name -> the count of its last save
    quint64 m_saves = 0;
    // Reads that began before this count are not trusted: the saves before
    // it were forgotten (m_saved is bounded).
    quint64 m_savesFloor = 0;
    static constexpr int kMostSavesKept = 100000;
};
