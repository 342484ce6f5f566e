#pragma once
#include "core/environment/lifegate.h"
#include "core/environment/logmessage.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/karnel_export.h"
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

namespace DVCore {

class IFtpMailManager;
class ProblemTransferManager;

// One job hit by a failed receive.
struct KARNEL_EXPORT ProblemTransferJobInfo
{
    QString job;
    QString path;
    LogMessage logMessage; // empty when none was given
};

// A receive element whose transfers failed, with the jobs they hit.
struct KARNEL_EXPORT ProblemTransferInfo
{
    enum Kind {
        FtpReceiveKind = 0,  // "FTPReceive"
        MailReceiveKind = 1, // "MailReceive"
        OtherKind = 2,       // any other type
    };
    static int kindForType(const QString &type);
    // The beginning of the dashboard's ids of the record: "Transfer_" +
    // flow id + "_" + element id + "_".
    QString dashboardIdPrefix() const;

    // Appends one job entry.
    void addJob(const QString &job, const QString &path, const LogMessage &logMessage);

    QString elementId;
    QDateTime time; // the first failure
    QString module;
    QList<ProblemTransferJobInfo> jobs; // in the order of the failures
    QString flowId;
    int kind = OtherKind;
};

class KARNEL_EXPORT RetryFtpReceiveThread : public CommonRetryThread
{
    Q_OBJECT
public:
    explicit RetryFtpReceiveThread(ProblemTransferManager *manager);
};

class KARNEL_EXPORT RetryMailReceiveThread : public CommonRetryThread
{
    Q_OBJECT
public:
    explicit RetryMailReceiveThread(ProblemTransferManager *manager);
};

// The process-wide record of failed FTP and mail receives. A retry forces
// the element's FTP receive folder to poll again or wakes its mail
// receiver, through the server's IFtpMailManager. The dashboard identifies
// a record by an id that begins "Transfer_" + flow id + "_" + element id +
// "_".
//
// Any thread may call it. Every public call holds a use of the manager's
// life gate, so finalize() waits until no call is inside; a call that comes
// once finalize() has begun does nothing and returns false or an empty
// result. Callers ask instance() for each call rather than keep the pointer.
//
// Locks, outermost first: m_SetupMutex (the threads' start and stop; a
// thread's pass never takes it), then a retry thread's demand lock (see
// CommonRetryThread), then m_Mutex (the records). The FTP and
// mail manager and the watch folders are called with neither held.
class KARNEL_EXPORT ProblemTransferManager : public QObject
{
    Q_OBJECT
public:
    using ElementMap = QMap<QString, ProblemTransferInfo>; // element id → record

    // The manager, created on first use with its two threads (not started:
    // each runs while records of its kind wait).
    static ProblemTransferManager *instance();
    // Waits until no call is inside the manager, stops its threads, deletes
    // it and forgets it; a later instance() makes a new one.
    static void finalize();

    // The server's FTP and mail manager (not owned; may stay null).
    void setFtpMailManager(IFtpMailManager *manager);
    IFtpMailManager *ftpMailManager() const;

    // Records a failed receive of the element, or adds the job to the
    // element's record (which keeps its time and module). `logMessage` may
    // be null.
    void addProblemObject(const QString &flowId, const QString &type, const QString &elementId,
                          const QString &module, const QString &job, const QString &path,
                          const LogMessage *logMessage);
    // Retries the record of a dashboard id now; false when there is none,
    // for a record of another kind, or when the FTP retry failed.
    bool retryTransferOnDemand(const QString &id);
    // Each retries the first due record of its kind, by its thread's retry
    // interval. True when none is due.
    bool retryAllFtpReceiveTransfersOnTimer();
    bool retryAllMailReceiveTransfersOnTimer();
    // Makes the element's FTP receive folder poll now; false without one.
    bool retryFtpReceiveTransfer(const QString &flowId, const QString &elementId);
    // Wakes the element's mail receiver; true.
    bool retryMailReceiveTransfer(const QString &flowId, const QString &elementId);

    // Retry intervals in minutes; below 1 stops the thread.
    void setRetryIntervals(int ftpReceive, int mailReceive);
    static void setupTimer(CommonRetryThread *thread, int minutes);
    void resetFlow(const QString &flowId);
    // A copy of the records, one map per flow in flow-id order.
    QList<ElementMap> getProblemObjects() const;

    // The thread of a kind (FtpReceiveKind or MailReceiveKind); it lives
    // until finalize().
    CommonRetryThread *retryThread(int kind) const;

    // Whether records of the kind wait. No use of the life gate: the retry
    // threads ask it up to their stop, before the manager goes.
    bool hasRecords(int kind) const;

    ~ProblemTransferManager() override;
    ProblemTransferManager(const ProblemTransferManager &) = delete;
    ProblemTransferManager &operator=(const ProblemTransferManager &) = delete;

private:
    ProblemTransferManager();

    // Takes the first due record of the kind out of the map (m_Mutex not
    // held by the caller); false when none is due.
    bool takeDue(int kind, qint64 retryInterval, QString &flowId, QString &elementId);
    // The single retries without a use of their own.
    bool ftpReceiveRetry(const QString &flowId, const QString &elementId);
    bool mailReceiveRetry(const QString &flowId, const QString &elementId);
    // Adds the record or the job (m_Mutex held).
    void addRecord(const QString &flowId, const QString &type, const QString &elementId,
                   const QString &module, const QString &job, const QString &path,
                   const LogMessage &message);
    // Stops both threads (for finalize and the destructor).
    void stopThreads();

    static SingletonSlot<ProblemTransferManager> s_Slot;

    RetryFtpReceiveThread *m_pFtpReceiveThread = nullptr;   // owned
    RetryMailReceiveThread *m_pMailReceiveThread = nullptr; // owned
    QMutex m_SetupMutex;             // serialises starting and stopping the threads
    mutable QMutex m_Mutex;          // guards m_Records
    QMap<QString, ElementMap> m_Records; // flow id → records
    std::atomic<IFtpMailManager *> m_pFtpMailManager{nullptr}; // not owned
};

} // namespace DVCore
