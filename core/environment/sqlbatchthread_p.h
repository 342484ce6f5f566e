#pragma once
#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

// The writer thread of a SQLite database that commits in batches: any
// thread queues requests, the writer takes everything queued and runs it in
// one transaction. Shared by the log database and the databases of the
// client service. Internal to the library.
namespace DVCore {

// A copy of `text` with a buffer of its own; a null text stays null. A
// request nobody waits for keeps its texts in copies of their own: the
// writer's prepared statements hold them inside Qt after the request is
// gone, and with buffers of their own they are released by the writer
// alone, never through a reference count shared with the asker's thread
// inside Qt, where ThreadSanitizer cannot follow it.
inline QString ownCopy(const QString &text)
{
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

// One request to a batch writer. The writer's subclass tells the kinds
// apart; an asker that needs an answer keeps an answer slot that
// finished() fills.
class SqlBatchRequest
{
public:
    enum class Mode {
        Batched, // shares the transaction of the batched requests around it
        Alone,   // runs with no transaction open: opening, closing, settings, exports
    };
    SqlBatchRequest(int kind, Mode mode) : kind(kind), mode(mode) {}
    virtual ~SqlBatchRequest() = default;
    SqlBatchRequest(const SqlBatchRequest &) = delete;
    SqlBatchRequest &operator=(const SqlBatchRequest &) = delete;

    // Writer thread: the request is done for good (its batch is committed,
    // or it ran alone). Publishes the answer and wakes the asker; a request
    // nobody waits for does nothing.
    virtual void finished() {}
    // True when a caller waits for this request (or its answer): it ends
    // the writer's gathering at once. A request nobody waits for (a log
    // row) may wait a moment for others to share its transaction.
    virtual bool isAwaited() const { return true; }

    const int kind;
    const Mode mode;
};

// The writer thread. Requests run in the order they were queued, so a
// query sees every change queued before it. A batch is everything queued
// when the writer comes for it, cut by the requests that run alone.
//
// A batch whose statement fails is rolled back: the requests before the
// failing one are written again in one transaction, the failing one runs
// alone (its failure reported as if there were no batches), and the rest
// go on as a new batch, so one bad row loses no other. A batch whose
// commit fails is reported and its requests run again one by one. A
// request that runs alone, or again after a failed batch, runs each of its
// statements in a transaction of its own, as without batches.
//
// Gathering: a writer woken from sleep by a request nobody waits for holds
// it for at most the gather window (2 ms unless changed), so that the rows
// of jobs arriving together share one transaction and its locks and writes
// instead of paying them each. A request someone waits for, a request that
// runs alone, kGatherLimit queued requests or the stop end the window at
// once; a writer that comes back from a batch to queued work takes it
// without gathering (it gathered while it wrote). The writer sleeps rather
// than spins between batches: the time a request waits is bounded by the
// window, and what nobody waits for loses nothing by it.
//
// Idle: once the queue has stayed empty for the idle delay (250 ms unless
// changed) after a batch, the writer calls writerIdle() once, holding no
// lock, for upkeep that should not cost each batch (a checkpoint of the
// write-ahead log); a request that comes meanwhile waits for it to end.
//
// Memory: askers wait while kQueueLimit requests wait for the writer, so
// at most that many, plus one group posted at once, are queued besides the
// batch in progress; nothing is dropped.
//
// Locks: m_QueueMutex is a leaf. The writer runs the requests and reports
// holding no lock of its own, so an asker may queue while holding a lock
// of its owner, as long as the writer's work never takes that lock.
class SqlBatchThread : public QThread
{
public:
    static constexpr size_t kQueueLimit = 10000;
    static constexpr size_t kGatherLimit = 256;
    static constexpr std::chrono::microseconds kDefaultGatherWindow{2000};
    static constexpr std::chrono::milliseconds kDefaultIdleDelay{250};
    using Requests = std::vector<std::unique_ptr<SqlBatchRequest>>;

    SqlBatchThread();
    // The owner stops the writer first (stopWriter).
    ~SqlBatchThread() override;

    // Starts the writer and returns once it runs. When no thread can be
    // started every request is refused, so no asker waits for an answer
    // that never comes.
    void startWriter();
    // Any thread: queues `request` behind every earlier one, first waiting
    // while the queue is full. False, with the request deleted, once the
    // writer takes no more requests.
    bool post(std::unique_ptr<SqlBatchRequest> request);
    // Any thread: queues `requests` in their order behind every earlier one,
    // in one hand-over (one lock, at most one wake of the writer), first
    // waiting while the queue is full. False, with all of them deleted,
    // once the writer takes no more requests.
    bool post(Requests requests);
    // Any thread but the writer: the writer does every request queued so
    // far, then ends; later requests are refused. Returns once it ended.
    void stopWriter();
    // True once the writer takes no more requests (stopping or ended).
    bool isRefusing() const;
    // Any thread: the longest a request nobody waits for is held for
    // others to join its transaction; zero commits each as it comes.
    void setGatherWindow(std::chrono::microseconds window);
    // Any thread: how long the queue stays empty after a batch before
    // writerIdle() is called.
    void setIdleDelay(std::chrono::milliseconds delay);

protected:
    // Writer thread: before the first request, and after the last.
    virtual void writerStarted() {}
    virtual void writerEnding() {}
    // Writer thread: the queue has stayed empty for the idle delay after a
    // batch. Called once per such pause, holding no lock.
    virtual void writerIdle() {}
    // Writer thread: runs `request`. With `inBatch` a transaction is open
    // on batchConnection(): the request stops at its first failed statement
    // and returns false without reporting it (the batch is rolled back and
    // the request runs again alone). Without, it reports every failure; the
    // result is then not used.
    virtual bool execute(SqlBatchRequest &request, bool inBatch) = 0;
    // Writer thread: the connection batched requests share; a closed or
    // invalid one makes them run alone.
    virtual QSqlDatabase batchConnection() const = 0;
    // Writer thread: the commit of `requests` batched requests failed with
    // `error`; they are run again one by one after this report.
    virtual void reportCommitFailure(int requests, const QString &error) = 0;
    // Writer thread: a transaction of batched requests was committed.
    virtual void batchCommitted() {}

    // Writer thread: stop after the requests already queued (a request that
    // closes the database calls it); later posts are refused.
    void refuseFurtherRequests();

    // The write-ahead log of an SQLite file the writer keeps open. Puts `db`
    // in write-ahead-log mode; false where the file system cannot hold the
    // log (the file keeps its rollback journal).
    static bool enterWriteAheadLog(QSqlDatabase &db);
    // Copies what no reader still needs from the log into the file; waits
    // for nobody.
    static void checkpointWriteAheadLog(QSqlDatabase &db);
    // Back to the rollback journal before the file closes, so that a quiet
    // server leaves one complete file. A connection of another process
    // blocks the switch; this does not wait for it (its last connection to
    // close copies the log in, or the next open does).
    static void leaveWriteAheadLog(QSqlDatabase &db);
    // Gives back the pages `db` keeps cached in memory.
    static void releaseCacheMemory(QSqlDatabase &db);

private:
    using Batch = std::deque<std::unique_ptr<SqlBatchRequest>>;
    enum class Outcome { Committed, NoTransaction, CommitFailed, StatementFailed };

    void run() final;
    // Queues `request` and says whether the writer is to be woken;
    // m_QueueMutex held.
    bool enqueue(std::unique_ptr<SqlBatchRequest> request);
    // Waits while the queue is full; false once refusing. m_QueueMutex held.
    bool waitForRoom();
    // Holds the queue for the gather window, or until a request ends it;
    // m_QueueMutex held.
    void gather();
    void process(Batch &batch);
    // Writes batch[from, to), batched requests only.
    void writeGroup(Batch &batch, size_t from, size_t to);
    // One transaction over batch[from, to): on StatementFailed `failedAt`
    // is the failing request, on CommitFailed `error` the commit's error;
    // both leave nothing of the transaction behind.
    Outcome tryTransaction(Batch &batch, size_t from, size_t to, size_t &failedAt,
                           QString &error);
    void runAlone(Batch &batch, size_t from, size_t to);

    mutable QMutex m_QueueMutex; // guards the members below
    QWaitCondition m_WorkCondition; // the writer waits for requests
    QWaitCondition m_RoomCondition; // askers wait for room in the queue, or the start
    Batch m_Queue;
    bool m_Started = false;        // run() is past writerStarted()
    bool m_Refusing = false;       // no more requests are taken
    bool m_WriterWaiting = false;  // the writer sleeps on m_WorkCondition for work
    bool m_WriterGathering = false; // the writer holds the queue for its window
    bool m_UrgentQueued = false;   // a queued request ends the window
    size_t m_RoomWaiters = 0;      // askers waiting on m_RoomCondition
    std::chrono::microseconds m_GatherWindow = kDefaultGatherWindow;
    std::chrono::milliseconds m_IdleDelay = kDefaultIdleDelay;
};

} // namespace DVCore
