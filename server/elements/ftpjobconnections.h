#pragma once
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

class FlowProcessor;

namespace DVCore {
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
// Whether such a reply refuses the request for good: a permanent negative
// reply (5xx) the site will give again. "552" (storage exceeded) is not: the
// site's room may come back.
bool isFtpRefusalForGood(const QString &error);
