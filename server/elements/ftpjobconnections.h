#pragma once
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

class FlowProcessor;

namespace DVCore {
class CommonRetryThread;
class FtpManager;
class IJT;
class ILogInterface;
} // namespace DVCore

// The FTP connections of the running jobs of one transfer element (FTP
// receive, FTP send), per flow id. Each job makes its own connection with
// add() before its first FTP step and gives it back with remove() on every
// way out; stop() (flow stop) and abortJob() (the watchdog) only raise the
// abort of a connection, and the job thread finds it when its FTP call
// returns. Any thread may call it.
//
// m_Mutex guards m_FtpManagers. It is held while a connection is entered,
// taken out, or aborted: abort() only sets the connection's flag and wakes
// its transfer (the transfer layer's wake mutex, a leaf, is the one lock
// taken under it), and holding m_Mutex there keeps the job from deleting
// the connection meanwhile. No FTP traffic runs under it: a connection is
// deleted (which logs off) only after it has left the map. A flow stop
// calls stop() with the flow processor's lock held; nothing here calls
// back into the flow processor.
class FtpJobConnections
{
public:
    FtpJobConnections() = default;
    ~FtpJobConnections(); // the connections belong to their jobs
    FtpJobConnections(const FtpJobConnections &) = delete;
    FtpJobConnections &operator=(const FtpJobConnections &) = delete;

    // A new connection named `text` (the key abortJob looks for) that logs
    // through `log`, entered under the flow.
    DVCore::FtpManager *add(const QString &flowId, const QString &text, DVCore::ILogInterface *log);
    // Takes the connection out of the flow's list (the list stays, maybe
    // empty) and deletes it.
    void remove(DVCore::FtpManager *connection, const QString &flowId);
    // Takes the flow's list out and aborts every connection in it.
    void stop(const QString &flowId);
    // Aborts the first connection, over all flows in flow-id order, whose
    // text is `text`; with `markTimedOut` its timed-out flag is set first.
    // False when none matches.
    bool abortJob(const QString &text, bool markTimedOut);
    // The texts of the flow's connections (for tests and diagnostics).
    QStringList texts(const QString &flowId) const;

private:
    mutable QMutex m_Mutex;
    QMap<QString, QList<DVCore::FtpManager *>> m_FtpManagers; // flow id -> connections
};

// The jobs of a transfer element that failed on their own (the site was
// reached and refused or cut that one job): each stays in its folder and is
// handed to the flow again once the retry interval has passed since its
// failure, while the element goes on with its other jobs. A retry thread
// runs while jobs wait; it lets the watch folders see each due job again.
// The interval is read at every add: "ErrorHandling/RetryFTPTransfers"
// minutes (of CommonRetryThread::minuteLength()); below 1 no job is
// retried by time.
//
// Any thread may call it. m_mutex guards m_jobs and is never held while
// calling out (the retry thread, the watch folders); m_setupMutex
// serialises the thread's set-up and demand (it is taken before the
// thread's own demand lock, never inside it).
class FtpJobRetries
{
public:
    FtpJobRetries();
    ~FtpJobRetries(); // stops the thread
    FtpJobRetries(const FtpJobRetries &) = delete;
    FtpJobRetries &operator=(const FtpJobRetries &) = delete;

    // The job at `path` of the flow waits for its retry (again, when it
    // waited already).
    void add(const QString &flowId, const QString &path);
    // The flow's jobs wait no more (a flow stop).
    void forgetFlow(const QString &flowId);
    // The paths of the flow's waiting jobs (for tests and diagnostics).
    QStringList waiting(const QString &flowId) const;
    // Hands on the jobs whose interval has passed; the thread's look.
    void retryDue();

private:
    struct Job
    {
        QString flowId;
        QString path;
        QDateTime failed;
    };
    bool hasWork() const;

    mutable QMutex m_mutex; // guards m_jobs
    QList<Job> m_jobs;
    QMutex m_setupMutex; // the thread's set-up and demand
    std::unique_ptr<DVCore::CommonRetryThread> m_thread;
};

// Removes the connection from its registry on every way out of a job.
class FtpJobConnectionGuard
{
public:
    FtpJobConnectionGuard(FtpJobConnections &registry, DVCore::FtpManager *connection,
                          const QString &flowId)
        : m_registry(registry), m_connection(connection), m_flowId(flowId)
    {
    }
    ~FtpJobConnectionGuard() { m_registry.remove(m_connection, m_flowId); }
    FtpJobConnectionGuard(const FtpJobConnectionGuard &) = delete;
    FtpJobConnectionGuard &operator=(const FtpJobConnectionGuard &) = delete;

private:
    FtpJobConnections &m_registry;
    DVCore::FtpManager *const m_connection;
    const QString m_flowId;
};

// The element's "FTPServer" resolved against the ticket, read from the
// server's loaded flow; empty when the server, the flow or the element is
// unknown.
QString ftpServerOfElement(FlowProcessor *processor, const QString &flowId,
                           const QString &elementId, const DVCore::IJT *ticket);

// The connection slot of the element's FTP server for one job (the dispatch
// loop) and its release (the job thread). An empty server is asserted with
// the element's context ("FTPReceive::acquirePlugin", ...) and, for the
// acquisition, granted.
bool acquireFtpServerSlot(FlowProcessor *processor, const QString &flowId,
                          const QString &elementId, const DVCore::IJT *ticket,
                          const QString &context);
void releaseFtpServerSlot(FlowProcessor *processor, const QString &flowId,
                          const QString &elementId, const DVCore::IJT *ticket,
                          const QString &context);

// A URL text with any password taken out; other texts unchanged.
QString ftpTextWithoutPassword(const QString &text);

// Whether a connection's last error is the server's reply (a three-digit
// code first). The log-on makes the connection, so a failed log-on without
// a reply is a failure to connect.
bool isFtpServerReply(const QString &error);
