#pragma once
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include "server/service/servicegate.h"

class ConnectionManager;
struct soap;

// The designer-service listener: binds the designer port on 127.0.0.1 only
// and serves each accepted connection (one request) on a thread of its own,
// up to a few at once; the operations themselves run one at a time (from
// the end of a request's receipt to the end of its answer), so designer
// requests never overlap while a stalled connection holds no other.
//
// An accepted connection gets a thread only once its request line and
// headers have arrived: until then it waits on the accept loop, which ends
// it when they take longer than a short deadline, so that slow or idle
// peers hold no thread. The caller is checked once the HTTP headers are
// read (ServiceGate): a connection whose caller is not the designer is held
// to a small request and a deadline from its accept, and at the cap the
// oldest such connection is ended for a new one; a request whose headers
// carry the designer's credentials is never the one ended. The accept waits at most a short
// time, so a stop is noticed without the thread being terminated; a stop
// ends every open connection. Served connections get receive, send and
// total transfer time-outs.
//
// Designer attachments (no operation takes one) go to unique files in the
// server's owner-only temporary folder and are removed after the request;
// those of other callers are never received.
//
// stopListening any thread may call; the rest belongs to the owner.
class SarocGSoapThread : public QThread
{
public:
    explicit SarocGSoapThread(ConnectionManager *manager);
    ~SarocGSoapThread() override;

    // Clears the listening flag and ends every open connection; the thread
    // ends after its current accept, once its connection threads have ended.
    void stopListening();
    // Releases the context (closes the listening socket); the thread has
    // ended.
    void cleanup();
    // Logs the context's fault description as an assertion.
    static void handleError(void *context);
    // The text handleError logs.
    static QString describeError(struct soap *context);

    // The port to bind in place of the preferences (0: the system chooses
    // one); before start.
    void setPort(unsigned port) { m_port = static_cast<int>(port); }
    // The port actually bound, 0 before the bind or after a failure.
    unsigned boundPort() const { return m_boundPort.load(); }
    // Time-outs in seconds: accept (1), and receive/send/total transfer of a
    // served connection (30, 30, 120); before start.
    void setTimeouts(int acceptSeconds, int ioSeconds, int transferSeconds);
    // The folder of attachment files (the server's temporary folder when
    // empty); before start.
    void setAttachmentFolder(const QString &folder) { m_attachmentFolder = folder; }
    static QString attachmentFolderFallback();
    // Connections whose caller is not the designer end `deadlineMs` after
    // their accept (negative, the default: the preferences); at most
    // `maxConnections` connection threads (8).
    void setConnectionLimits(qint64 deadlineMs, int maxConnections);
    // Accepted connections wait for their request's head (request line and
    // headers) without a thread, at most `headDeadlineMs` (5 s) from the
    // accept and `mostWaiting` (512) at once (the oldest is ended for a new
    // one); before start.
    void setHeadLimits(qint64 headDeadlineMs, int mostWaiting);
    // Connection threads not yet collected.
    int connectionThreadCount() const;

protected:
    void run() override;

private:
    struct WaitingConnection;

    ConnectionManager *m_pManager;
    std::atomic<bool> m_bListening{false};
    // Set by stopListening and never cleared: a stop that comes before run
    // has begun still ends the thread (a listener runs once).
    std::atomic<bool> m_stopRequested{false};
    struct soap *m_soap; // owned; initialised in the constructor and by run
    int m_port = -1; // -1: the preferences
    std::atomic<unsigned> m_boundPort{0};
    int m_acceptTimeout = 1;
    int m_ioTimeout = 30;
    int m_transferTimeout = 120;
    QString m_attachmentFolder;
    qint64 m_deadlineMs = -1;
    int m_maxConnections = 8;
    qint64 m_headDeadlineMs = 5000;
    int m_mostWaiting = 512;
    ServiceGate::ConnectionTable m_connections;
    // The operations' turn: held from the end of a request's receipt until
    // its answer is sent, across the operation body (which takes other
    // locks and logs), so it is outermost; only connection threads take it,
    // holding nothing else.
    QMutex m_operationMutex;
    mutable QMutex m_threadsMutex; // guards m_threads; a leaf
    QList<QThread *> m_threads;

    // Deletes the connection threads that have ended.
    void collectThreads();
    void serveConnection(struct soap *copy, const ServiceGate::ConnectionHandle &connection,
                         const QString &folder);
    // The accept loop, until a stop; false when accepting failed.
    bool acceptConnections(const QString &folder);
    // Gives a connection whose head has arrived a thread (its context made
    // here); `designer`: the head carries the designer's credentials.
    void serveWaiting(const WaitingConnection &waiting, bool designer, const QString &folder);
};
