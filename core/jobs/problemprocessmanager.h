#pragma once
#include "core/environment/lifegate.h"
#include "core/environment/logmessage.h"
#include "core/karnel_export.h"
#include "core/transfer/timerthread.h"
#include "core/transfer/watchhooks.h"
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace DVCore {

class Flow;
class IFlowManager;
class IJTQueue;
class ProblemProcessManager;

// A flow element recorded as failing: an external process, a folder that
// can't be reached, or an FTP or mail send.
struct KARNEL_EXPORT ProblemProcessInfo
{
    // What failed, by the element's "Type".
    enum Kind {
        FolderKind = 0,          // a folder-like element: its folder can't be reached
        ExternalProcessKind = 1, // any element not named below
        FtpSendKind = 2,         // "FTPSend"
        MailSendKind = 3,        // "MailSend" and "CheckpointViaMail"
    };
    // The kind of an element of the type.
    static int kindForType(const QString &type);
    // The dashboard's item id: "Process_" (kinds 0 and 1) or "Transfer_"
    // (kinds 2 and 3) + flow id + "_" + element id.
    QString dashboardId() const;

    QString elementId;
    QDateTime time; // local time when the record was made
    QString module;
    QString job; // the job the element was handling; may be empty
    QString message;
    QString flowId;
    LogMessage logMessage; // empty when none was given
    int kind = ExternalProcessKind;
};

// The base of the retry threads of the problem managers: a timer thread
// that looks at its records twelve times per retry interval. It runs only
// while records of its kind wait: started by demand() when one is made (or
// by setup() when some wait), it ends after a look that leaves none, so an
// idle server holds no retry thread.
//
// Locks: m_DemandMutex, then (inside it, through `hasWork`) the manager's
// records lock; the manager calls demand() and setup() with its records
// lock released.
class KARNEL_EXPORT CommonRetryThread : public TimerThread
{
    Q_OBJECT
public:
    CommonRetryThread();
    // A thread whose every look calls `retry` (on the thread) and that ends
    // once `hasWork` (asked on any thread) is false after a look.
    CommonRetryThread(std::function<void()> retry, std::function<bool()> hasWork);

    // The age in milliseconds at which a record is retried.
    qint64 retryInterval() const { return m_RetryInterval.load(); }
    void setRetryInterval(qint64 milliseconds) { m_RetryInterval.store(milliseconds); }

    // Stops the thread for minutes below 1 (demand() then starts nothing).
    // Otherwise the thread waits minutes × (minute length / 12) between
    // looks, retries records that are minutes × minute length old, and is
    // started (with the priority of the calling thread) when records wait
    // and it does not run. Not for the thread itself; one caller at a time
    // (the manager's setup lock).
    void setup(int minutes);
    // A record of the thread's kind was made: starts the thread unless it
    // runs or no interval is set. Any thread may call it.
    void demand();
    // Stops the thread for good (until the next setup): for the owner.
    void shutDown();

    // The length of a minute of the retry settings: 60000 ms in production;
    // tests shorten it. Applies to later setup calls.
    static void setMinuteLength(qint64 milliseconds);
    static qint64 minuteLength();
    // A pause of the thread between its decision to end and its end (0 in
    // production): lets tests make a record come in just then.
    static void setEndPause(int milliseconds);

protected:
    // Calls the retry function, when there is one.
    void onTimer() override;
    // Ends the thread when no record is left.
    bool continueAfterTick() override;

private:
    // Starts the thread; m_DemandMutex held, m_Active false.
    void launch();

    std::atomic<qint64> m_RetryInterval{0};
    const std::function<void()> m_Retry;
    const std::function<bool()> m_HasWork;
    QMutex m_DemandMutex; // guards m_Enabled and m_Active
    bool m_Enabled = false; // an interval is set
    bool m_Active = false;  // started and not yet past its last look
};

class KARNEL_EXPORT RetryFoldersThread : public CommonRetryThread
{
    Q_OBJECT
public:
    explicit RetryFoldersThread(ProblemProcessManager *manager);
};

class KARNEL_EXPORT RetryExtProcessesThread : public CommonRetryThread
{
    Q_OBJECT
public:
    explicit RetryExtProcessesThread(ProblemProcessManager *manager);
};

class KARNEL_EXPORT RetryFTPSendThread : public CommonRetryThread
{
    Q_OBJECT
public:
    explicit RetryFTPSendThread(ProblemProcessManager *manager);
};

class KARNEL_EXPORT RetryMailSendThread : public CommonRetryThread
{
    Q_OBJECT
public:
    explicit RetryMailSendThread(ProblemProcessManager *manager);
};

// The process-wide record of failing flow elements: external processes,
// unreachable folders, FTP and mail sends. A recorded element is a problem
// object and accepts no files. A retry (timed, on demand or a reset) forgets
// the record, lets the watch folder see the job file again and releases
// the jobs the job queue holds for the element. Each failure of an external
// process queues an administrator alert when those are wanted. The watch
// folders reach it through the problem-object registry it installs
// (BasicWatchFolder::setProblemObjectRegistry), which forwards to it while
// it lives.
//
// Any thread may call it. Every public call holds a use of the manager's
// life gate, so finalize() waits until no call is inside; a call that comes
// once finalize() has begun does nothing and returns false or an empty
// result. Callers ask instance() for each call rather than keep the pointer.
//
// Locks, outermost first: m_SetupMutex (the threads' start and stop; a
// thread's pass never takes it), then a retry thread's demand lock (see
// CommonRetryThread), then m_Mutex (the records). Neither is
// held while calling out: the watch folders, the job queue, the flow
// manager, the alert manager and the log are called after m_Mutex is
// released, with a copy of what they need, so none of their locks is ever
// taken under it. The dashboard shows "Process_" + flow id + "_" + element id for kinds 0 and 1
// and "Transfer_" + flow id + "_" + element id for kinds 2 and 3.
class KARNEL_EXPORT ProblemProcessManager : public QObject
{
    Q_OBJECT
public:
    using ElementMap = QMap<QString, ProblemProcessInfo>; // element id → record

    // The manager, created on first use with its four threads (not started:
    // each runs while records of its kind wait);
    // the watch folders report missing backing folders to it (through the
    // registry it installs) from then on.
    static ProblemProcessManager *instance();
    // Waits until no call is inside the manager, stops its threads, deletes
    // it and forgets it; a later instance() makes a new one.
    static void finalize();

    // The server's job queue and flow manager (not owned; may stay null).
    void setJobQueue(IJTQueue *queue);
    IJTQueue *jobQueue() const;
    void setFlowManager(IFlowManager *flowManager);
    IFlowManager *flowManager() const;

    // Records a failing element of the flow (an element that fails again
    // keeps its first record). `job` may be empty, `logMessage` null.
    void addProblemObject(Flow *flow, const QString &elementId, const QString &module,
                          const QString &job, const QString &message,
                          const LogMessage *logMessage);
    bool isProblemObject(const QString &flowId, const QString &elementId);
    // Forgets the element's record with the release steps of a retry.
    void resetProblemObject(const QString &flowId, const QString &elementId);
    // Forgets every record of the flow, without release steps.
    void resetFlow(const QString &flowId);

    // Retries the record of a dashboard id ("Process_..." or "Transfer_...")
    // now; false when there is none.
    bool retryProcess(const QString &id);
    // Retry every due record of one kind (1, 0, 2, 3), by the retry
    // interval of that kind's thread.
    void retryProcesses();
    void retryFolders();
    void retryFtpSendTransfer();
    void retryMailSendTransfer();

    // Retry intervals in minutes; below 1 stops the thread.
    void setRetryIntervals(int folders, int processes, int ftpSend, int mailSend);
    static void setupTimer(CommonRetryThread *thread, int minutes);

    // A copy of the records, one map per flow in flow-id order.
    QList<ElementMap> getProblemObjects() const;

    // The thread of a kind (ProblemProcessInfo::Kind); it lives until
    // finalize().
    CommonRetryThread *retryThread(int kind) const;

    // Whether records of the kind wait. No use of the life gate: the retry
    // threads ask it up to their stop, before the manager goes.
    bool hasRecords(int kind) const;

    ~ProblemProcessManager() override;
    ProblemProcessManager(const ProblemProcessManager &) = delete;
    ProblemProcessManager &operator=(const ProblemProcessManager &) = delete;

private:
    ProblemProcessManager();
    class RegistryLink;

    // Erases one record (m_Mutex held) and notes it for release; returns
    // the next position.
    ElementMap::iterator removeIterator(ElementMap &map, ElementMap::iterator it,
                                        QList<ProblemProcessInfo> &released);
    // The release steps of the noted records; m_Mutex not held.
    void release(const QList<ProblemProcessInfo> &released);
    void retryKind(int kind);
    CommonRetryThread *threadOf(int kind) const;
    // Stops the four threads (for finalize and the destructor).
    void stopThreads();

    static SingletonSlot<ProblemProcessManager> s_Slot;
    // What the watch folders hold; guarded by s_Slot's making and
    // finalizing (only instance() and finalize() change it).
    static std::shared_ptr<RegistryLink> s_Link;

    std::atomic<IJTQueue *> m_pQueue{nullptr}; // not owned
    RetryFoldersThread *m_pFoldersThread = nullptr;           // owned
    RetryExtProcessesThread *m_pExtProcessesThread = nullptr; // owned
    RetryFTPSendThread *m_pFtpSendThread = nullptr;           // owned
    RetryMailSendThread *m_pMailSendThread = nullptr;         // owned
    QMutex m_SetupMutex;             // serialises starting and stopping the threads
    mutable QMutex m_Mutex;          // guards m_Records
    QMap<QString, ElementMap> m_Records; // flow id → records
    std::atomic<IFlowManager *> m_pFlowManager{nullptr}; // not owned
};

} // namespace DVCore
