#pragma once
#include "core/karnel_export.h"
#include "core/transfer/watchhooks.h"
#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <memory>
#include <vector>

namespace DVCore {

// The originals already taken from one folder that leaves its originals in
// place (the backing folder): path, modification time and size of each, kept
// in an XML file of its own ("LeaveOriginals"). Paths are compared exactly,
// a stand-in's as leaveOriginalsKey gives it,
// as the watcher reports them.
//
// An original is taken for good once recordTaken() has put it in the list's
// journal ("<list file>.journal", one line per original, flushed to disk):
// open() reads the journal over the list file, so a run that ended without
// saving the list (a kill) hands no original out again. The job of such an
// original is copied under a hidden name of its own first and given its
// name once recorded; open() finishes a move that a run ended before.
// takeStaged() is that step, for every element that leaves its originals
// in place; isStagedJob() tells the clean-ups of hidden temporaries which
// of them such a job is.
//
// The journal's flushes are shared: a line is written at once (a kill
// after it loses nothing, the kernel holds it), and the records written
// while one flush runs, from any thread, share the next. Originals taken
// in one delivery batch of a scan (DeliveryBatch) are written one after
// another and flushed once, at the batch's end or every
// kOriginalsPerFlush; only then do their jobs take their names.
//
// Times are written in UTC; a list an older server wrote (local time
// without an offset) is read in local time.
//
// An original whose record can't be written is refused: the list says so
// once, and hasFile() knows it (as it was then) until it changes or the
// server starts again, so that it is not taken again and again meanwhile.
// A refusal is never saved.
//
// Any thread may call it; every operation takes the list's mutex. Whoever
// gets a list from create() or open() owns it; deleting it saves it.
class KARNEL_EXPORT LeaveOriginalsList : public ILeaveOriginalsList
{
public:
    // A new empty, synchronized list; null for an empty list file path.
    // The empty list is written at once (a failure is logged) and a
    // journal an earlier list left beside it is dropped.
    static LeaveOriginalsList *create(const QString &listFilePath, const QString &backingFolderPath);
    // The list saved in the file with its journal read over it, not
    // synchronized; null (logged) when the file is missing, unreadable,
    // malformed or no such list. The moves of jobs recorded but not yet
    // given their names are finished (see recordTaken).
    static LeaveOriginalsList *open(const QString &listFilePath);
    // The journal beside a list file.
    static QString journalPathFor(const QString &listFilePath);
    // A hidden name of its own beside `job` for an original's job to be
    // copied to before recordTaken (the file handler's temporary names).
    static QString stagedPathFor(const QString &job);
    // The one rule by which a clean-up of hidden temporaries (".~#~" and a
    // random number, see stagedPathFor) knows a staged job from what a
    // copy cut short left: true when a list of this process records the
    // item at `path` as the staged job of an original taken, still to take
    // its name (a rename that failed at open(), or one under way). Such an
    // item must be left alone; anything else of that form that is older
    // than the process is garbage once the lists of its folder's element
    // are open (which every start does before a watcher lists the folder).
    // Any thread.
    static bool isStagedJob(const QString &path);
    // True when the folder of `job` holds an item of stagedPathFor's form
    // for it: the job may lie there under its hidden name, recorded, until
    // the next start names it, so whoever looks for the job (the clean-up
    // of tickets whose jobs are gone) must not take it for lost. Reads the
    // folder; any thread.
    static bool hasStagedJob(const QString &job);

    // Saves the list.
    ~LeaveOriginalsList() override;
    LeaveOriginalsList(const LeaveOriginalsList &) = delete;
    LeaveOriginalsList &operator=(const LeaveOriginalsList &) = delete;

    // Writes the list file through a temporary file beside it, then drops
    // the journal; false (asserted) when that fails, the list in memory and
    // the journal stay as they are.
    bool save();

    // Records a file, replacing an entry of the same path. Always true.
    // Nothing is on the disk before the next save().
    bool addFile(const QString &path, const QDateTime &modified, qint64 size);
    // Records the original `path` as taken, replacing an entry of the same
    // path, and puts the record on the disk (its journal line flushed)
    // before it returns. With `staged`, the original's job lies complete
    // under that hidden name and is to be moved to `job` (the caller does
    // it next and calls settled()); a run that ends before that has the
    // move finished by open(). False, with nothing recorded, when the
    // record can't be written: the error names the file and the cause.
    bool recordTaken(const QString &path, const QDateTime &modified, qint64 size,
                     const QString &staged = QString(), const QString &job = QString());
    // The job of a recorded original has its name now.
    void settled(const QString &path);

    // How takeStaged went.
    enum class Taking {
        Taken,       // recorded on the disk, and the job has its name
        NotRecorded, // nothing recorded (said once); the staged job is removed
        NotNamed,    // recorded, but the rename failed (logged): the next
                     // start names the job
    };
    // The step every element that leaves its originals in place takes an
    // original with: its job lies complete (and on the disk) under the
    // hidden name `staged` (stagedPathFor(job)), its ticket names `job`.
    // Records the original as taken (recordTaken), then renames the job
    // to `job`. On NotRecorded the original is refused (see above) and
    // the caller undoes what it made for the job (ticket, number).
    // Called while a delivery batch is open on the thread, the record is
    // written and the call answers Taken at once; the record is flushed
    // with the others of the batch, and the job takes its name after that
    // flush, when the batch ends (or its group is full). Should that flush
    // fail (logged), the jobs keep their hidden names until the next start.
    Taking takeStaged(const QString &path, const QDateTime &modified, qint64 size,
                      const QString &staged, const QString &job);
    // Replaces the entry of a recorded path; a path not recorded is logged
    // at debug level and nothing changes.
    void updateFile(const QString &path, const QDateTime &modified, qint64 size);
    // Whether the path is recorded; its entry is copied to `info` when given.
    bool hasFile(const QString &path, LeaveOriginalInfo *info = nullptr);
    bool hasFile(const QString &path, LeaveOriginalInfo &info) override;
    // Removes a recorded path; false (logged at debug level) when it was not.
    bool removeFile(const QString &path) override;
    // The recorded paths in path order.
    QStringList getStoredFilesPath() override;
    QString getBackingFolderPath();
    // True for a created list; false for an opened one until setSynchronized.
    bool isSynchronized() override;
    void setSynchronized() override;

    QString getListFilePath() const { return m_ListFilePath; }

    // True for a list an earlier release wrote, and for a list made anew
    // where none was: such a release kept its list in memory and wrote it
    // only when its watcher let go of it, so a run of it that was killed
    // left the originals it took since out of the list (or left no list at
    // all). The tickets of their jobs name them (takeUpNamed). A list this
    // release saves says which release wrote it.
    bool fromEarlierRelease() const { return m_EarlierRelease; }
    // The originals the tickets of the element's jobs name, each with the
    // time its job was made (see takeUpNamed). Replaces what was given.
    void setNamedByJobs(const QMap<QString, QDateTime> &named);
    // For an original `path` that is not recorded: true when a ticket of
    // the element's jobs names it (setNamedByJobs) and it has not changed
    // since that job was made (its time not after it). It is then recorded
    // as taken (recordTaken, on the disk) and no longer named. False, with
    // nothing done, otherwise or when the record can't be written.
    bool takeUpNamed(const QString &path, const QDateTime &modified, qint64 size);

    // The originals of one batch flushed together at most (see above).
    static constexpr int kOriginalsPerFlush = 64;
    // For tests: the flushes of journals made so far in this process;
    // counted only in a build with the tests (LOMVARD_TEST_HOOKS), else 0.
    static quint64 journalFlushesForTests();

private:
    LeaveOriginalsList(const QString &listFilePath, const QString &backingFolderPath, bool synchronized);

    // A recorded job still under its hidden name, and the name it is to get.
    struct Staging
    {
        QString staged;
        QString job;
    };
    // Moves the staged jobs of the entries to their names (see open());
    // those that can't be moved stay in `staging` (and are registered for
    // isStagedJob), to be tried again at the next start.
    static void finishStaged(QMap<QString, Staging> &staging);
    // Reads the journal's lines into the entries; true when it held any.
    static bool readJournal(const QString &journalPath, QMap<QString, LeaveOriginalInfo> &entries,
                            QMap<QString, Staging> &staging);

    // The originals of one delivery batch whose jobs take their names once
    // the batch's records are flushed.
    struct BatchTakes;
    // Writes the record's journal line (not flushed) and records the
    // original in memory; `line` gets the line's number, for flushedUpTo.
    // False, with the original refused and the cause logged, when the line
    // can't be written.
    bool writeRecord(const QString &path, const QDateTime &modified, qint64 size, const QString &staged,
                     const QString &job, quint64 &line);
    // Returns once the journal is on the disk up to `line`: flushes it, or
    // waits for the flush another thread runs and then, when that one did
    // not reach so far, flushes it. False with the cause when the flush
    // failed.
    bool flushedUpTo(quint64 line, QString *cause);
    // The original is refused as it is now (see above), the cause logged.
    void refuse(const QString &path, const QDateTime &modified, qint64 size, const QString &cause);
    // A record written but not flushed: forgotten and refused (logged),
    // and its staged job no longer held.
    void unrecord(const QString &path, const QDateTime &modified, qint64 size, const QString &staged,
                  const QString &cause);
    // Gives a recorded job its name (logged when it can't: the next start
    // names it).
    bool nameJob(const QString &path, const QString &staged, const QString &job);
    // Adds a recorded original to the batch's takes (opened and put off to
    // the batch's end when there are none), finishing them when full.
    void putOffNaming(const QString &path, const QString &staged, const QString &job, quint64 line);
    // Flushes the batch's records and names their jobs, once (also when the
    // list goes first).
    static void finishBatch(const std::shared_ptr<BatchTakes> &takes);

    const QString m_ListFilePath;            // set at construction only
    QMap<QString, LeaveOriginalInfo> m_Files; // guarded by m_Mutex; key = path
    QMap<QString, Staging> m_Staging;          // guarded by m_Mutex; key = path
    QMap<QString, LeaveOriginalInfo> m_Refused; // guarded by m_Mutex; never saved
    QMap<QString, QDateTime> m_NamedByJobs;     // guarded by m_Mutex; never saved
    bool m_EarlierRelease = false;              // set before the list is handed out
    bool m_Synchronized;                      // guarded by m_Mutex
    const QString m_BackingFolderPath;        // set at construction only
    QMutex m_Mutex;
    // Serialises writes of the list file and its journal, so that a later
    // save is never overwritten by an earlier one and no journal line is
    // dropped by a save that did not write it into the list; taken before
    // m_Mutex, which is not held while a file is written.
    QMutex m_SaveMutex;
    // Guards the journal's descriptor and flush state below and the open
    // batches; taken after m_SaveMutex (never with m_Mutex), and held
    // while no file is written or flushed.
    QMutex m_FlushMutex;
    QWaitCondition m_FlushDone; // with m_FlushMutex: a flush ended
    QWaitCondition m_WriterIn;  // with m_FlushMutex: no record waits for m_SaveMutex
    int m_WritersWaiting = 0;   // records waiting for m_SaveMutex; saves let them in first
    int m_JournalFd = -1;      // open for appending; -1 before the first line after a save
    quint64 m_Written = 0;     // lines written so far
    quint64 m_Flushed = 0;     // lines on the disk (flushed, or folded into the list)
    quint64 m_FailedUpTo = 0;  // lines whose flush failed (m_FlushError says why)
    QString m_FlushError;
    bool m_Flushing = false;   // a thread flushes the journal now
    bool m_FolderDue = false;  // the journal was made: its folder is flushed with it
    std::vector<std::shared_ptr<BatchTakes>> m_OpenBatches;
};

} // namespace DVCore
