#pragma once
#include "core/environment/lifegate.h"
#include "core/jobs/ijtrecords.h"
#include "core/karnel_export.h"
#include "core/transfer/timerthread.h"
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>
#include <atomic>

namespace DVCore {

class Flow;
class IFlowManager;
class IJT;
class ILogInterface;
class ProblemJobManager;

// Rescans the problem jobs folder once every interval (60 s in production).
class KARNEL_EXPORT PJTimerThread : public TimerThread
{
    Q_OBJECT
public:
    PJTimerThread(ProblemJobManager *manager, int interval);
    // True once the thread waits in its loop: a wake from then on is kept.
    bool loopRunning() const { return m_Running.load(); }

protected:
    void onTimer() override;

private:
    ProblemJobManager *const m_pManager; // the owner
};

// Retries the job ids queued with addRetryJob when it is woken (its interval
// is about 24.9 days, so in practice it runs only when woken). Ids queued
// during a pass are retried in the same pass; an id queued twice before a
// pass is retried once. It runs only while ids wait: the first id queued
// starts it, and it ends after a pass that leaves none (an id queued
// meanwhile starts it again), so an idle server holds no retry thread.
class KARNEL_EXPORT RetryTimerThread : public TimerThread
{
    Q_OBJECT
public:
    explicit RetryTimerThread(ProblemJobManager *manager,
                              unsigned long interval = 2147483647UL);

    // Adds the id to the retry set and starts the thread unless it runs;
    // does not wake it. Not after stop().
    void addRetryJob(const QString &id);
    // True once the thread waits in its loop: a wake from then on is kept.
    bool loopRunning() const { return m_Running.load(); }

protected:
    void onTimer() override;
    // Ends the thread when no id waits.
    bool continueAfterTick() override;

private:
    ProblemJobManager *const m_pManager; // the owner
    QMutex m_RetryMutex;                 // guards m_RetryIds and m_Active; never held during a retry
    QSet<QString> m_RetryIds;
    bool m_Active = false; // started and not yet past its last pass
};

// The process-wide keeper of the jobs in the problem jobs folder. For every
// job there (one sub-folder per flow) it holds a ProblemJobDetails record
// keyed by the job id, writes the details and a "Failed" history entry into
// the ticket of a job that arrives, rescans the folder to notice files added
// or removed by hand, hands the records to the dashboard and moves jobs back
// to where they came from on request.
//
// Any thread may call it. Every public call holds a use of the manager's
// life gate, so finalize() waits until no call is inside; a call that comes
// once finalize() has begun does nothing and returns an empty result.
// Callers ask instance() for each call rather than keep the pointer. The
// class has no virtual operation (it can't be derived from: its constructor
// is private), so a call that loses the race with finalize() reads nothing
// of the deleted object before its use is refused.
//
// Locks, outermost first (no other order is ever taken):
//   m_Mutex         the records, the folder path, the threads, the jobs
//                   being retried; never held while calling out (file
//                   handler, file manager, watch folders, tickets, flows,
//                   the log): what a call needs is copied under it first
//   m_DisplayMutex  the display list; taken only under m_Mutex by the
//                   guard's refresh, or alone by getDisplayData
//   RetryTimerThread::m_RetryMutex  a leaf, taken under m_Mutex by
//                   queueJobForRetry and alone by the retry pass
// The life gate is not a lock held across a wait on the caller's side:
// finalize() waits for the uses, and a use never waits for finalize().
class KARNEL_EXPORT ProblemJobManager
{
public:
    // What a folder listing does.
    enum ListActionType {
        FindPrefix = 0, // finds the file of one job id
        ListAll = 1,    // fills the map from the folder and the tickets
        ScanAdded = 2,  // brings the map up to date with the folder
    };

    // The manager, created on first use. It listens to the file handler's
    // forgotten paths (jobWasRemoved) from then on.
    static ProblemJobManager *instance();
    // Waits until no call is inside the manager, stops its threads, deletes
    // it and forgets it; a later instance() makes a new one.
    static void finalize();

    void setProblemJobFolderPath(const QString &path);
    QString problemJobFolderPath() const;
    // The server's flow manager (not owned; may stay null).
    void setFlowManager(IFlowManager *flowManager);
    IFlowManager *flowManager() const;
    // The rescan interval of the scan thread made by the next startScanning
    // (60000 ms by default).
    void setScanInterval(int milliseconds);

    // Once: a full listing, then the scan and retry threads start with the
    // priority of the calling thread. The listing gives a job found in the
    // folder without its problem record (a kill as it was moved in) a
    // record made from its ticket, and the retries recorded on the tickets
    // and not yet carried out are queued and the retry thread woken. A wake that follows is never lost
    // (a timer thread keeps a wake that comes before its loop runs).
    void startScanning();
    // Stops and deletes both threads.
    void stopScanning();
    // A ScanAdded listing.
    void scanAddedFiles();
    // The folder listing; the path of the job's entry for FindPrefix, empty
    // otherwise.
    QString listProblemDir(ListActionType kind, const QString &prefix);

    // Writes into the ticket of a job about to be moved into the problem
    // jobs folder at `problemPath` its details and a "Failed" history entry
    // (and forgets a retry asked for an earlier stay there), and saves it:
    // the record is on the disk before the job is, so a kill between the
    // two never leaves a parked job without it. False when the ticket could
    // not be saved (logged).
    bool recordProblemJob(const ProblemJobInfo *info, ILogInterface *log, const Flow *flow,
                          IJT *ticket, const QString &problemPath);
    // Registers a job just moved into the problem jobs folder at
    // `problemPath`: unless `ticketRecorded` (recordProblemJob wrote it
    // before the move), writes its details and a "Failed" history entry
    // into the ticket and saves it; an older file of the same job id in
    // the folder is removed.
    void addProblemJob(const ProblemJobInfo *info, ILogInterface *log, const Flow *flow, IJT *ticket,
                       const QString &problemPath, bool ticketRecorded = false);
    // A file or folder was removed or moved away (told by the file handler).
    void jobWasRemoved(const QString &path);
    // Queues the retry of a problem job (`id` as retryJob takes it): true
    // once the request is recorded on the job's ticket, on the disk, and
    // the id handed to the retry thread; the caller wakes the thread
    // (retryThread()->wakeUp()) after the last id of its request. A start
    // carries out the retries recorded so (startScanning). False, with the
    // reason logged, when the job can't be moved back (no such job in the
    // problem jobs folder, no ticket, no original folder to go to) or the
    // request could not be recorded.
    bool queueJobForRetry(const QString &id);
    // Moves one problem job back to where it came from: `id` is a job id,
    // "Job_" + a job id, or the absolute path of a file in the problem jobs
    // folder. The move runs without the manager's lock; a second retry of
    // the same job waits until the first has ended.
    void retryJob(const QString &id);
    // The job id a retry of `id` (as retryJob takes it) names; empty when
    // it names none (an empty id, a file without a job prefix, a name
    // that is no job id), with the warning a retry logs in `refusal`.
    static QString retryJobId(const QString &id, LogMessage *refusal);
    // A copy of the records in job-id order.
    QList<ProblemJobDetails> getDisplayData() const;
    // The dashboard's item id of a job: "Job_" + job id.
    static QString dashboardId(const QString &jobId);

    // Null before startScanning and after stopScanning. The thread lives
    // until stopScanning or finalize.
    RetryTimerThread *retryThread() const;
    PJTimerThread *scanThread() const;

    ~ProblemJobManager();
    ProblemJobManager(const ProblemJobManager &) = delete;
    ProblemJobManager &operator=(const ProblemJobManager &) = delete;

private:
    ProblemJobManager();

    // Locks m_Mutex; when it ends, refreshes the display list (under
    // m_DisplayMutex) before it unlocks.
    class PJMutexLocker
    {
    public:
        explicit PJMutexLocker(ProblemJobManager *manager);
        ~PJMutexLocker();
        PJMutexLocker(const PJMutexLocker &) = delete;
        PJMutexLocker &operator=(const PJMutexLocker &) = delete;

    private:
        ProblemJobManager *const m_pManager;
    };
    class RetrySlot;

    // The listing behind listProblemDir, without a use of its own;
    // `error` receives a failure to log. A ListAll listing gives the jobs
    // found without a record one from their tickets, and appends to
    // `retriesAsked` (when given) the ids whose tickets record a retry.
    // Called without m_Mutex.
    QString listing(ListActionType kind, const QString &prefix, QString &error,
                    QStringList *retriesAsked = nullptr);
    // The record addProblemJob and recordProblemJob write (m_Mutex not
    // held); an empty job id when the job has no prefix (logged).
    static ProblemJobDetails detailsOf(const ProblemJobInfo *info, ILogInterface *log,
                                       const Flow *flow, const QString &problemPath);
    // Stores or drops a record (m_Mutex held), noting the change for the
    // listings in flight.
    void storeRecord(const ProblemJobDetails &details);
    void dropRecord(const QString &jobId);
    // True when the record of the id changed since `stamp` (m_Mutex held).
    bool changedSince(const QString &jobId, quint64 stamp) const;
    // Where a retry takes a job from and to.
    struct RetryPlan
    {
        QString jobId;
        QString currentPath; // in the problem jobs folder
        QString target;      // outside it
    };
    // The plan of a retry of `id` (as retryJob takes it) as things are now;
    // false, with the warning to log in `failure`, when the job can't be
    // moved back (its record, if any, is marked as failed). Called without
    // m_Mutex.
    bool planRetry(const QString &id, RetryPlan &plan, LogMessage &failure);
    // The retry behind retryJob; the outcome to log.
    LogMessage retryOne(const QString &id);
    // Stops and deletes both threads (for stopScanning, finalize and the
    // destructor).
    void stopThreads();

    static void forgottenPath(const QString &path);

    static SingletonSlot<ProblemJobManager> s_Slot;

    mutable QMutex m_Mutex; // guards the members below up to m_DisplayMutex
    QMap<QString, ProblemJobDetails> m_Details;
    QString m_ProblemJobFolder;
    PJTimerThread *m_pScanThread = nullptr;    // owned
    RetryTimerThread *m_pRetryThread = nullptr; // owned
    IFlowManager *m_pFlowManager = nullptr;    // not owned
    int m_ScanInterval = 60000;
    QSet<QString> m_Retrying;   // job ids whose retry runs now
    QWaitCondition m_RetryDone; // woken when an id leaves m_Retrying
    // While a listing runs without m_Mutex, the records it must not undo:
    // job id -> m_ChangeCount when its record was last stored or dropped.
    // Kept only while m_ListingsInFlight > 0.
    QHash<QString, quint64> m_Changed;
    quint64 m_ChangeCount = 0;
    int m_ListingsInFlight = 0;

    mutable QMutex m_DisplayMutex; // guards m_DisplayList
    QList<ProblemJobDetails> m_DisplayList;
    int m_PathListenerId = 0;
};

} // namespace DVCore
