#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include "server/service/servicegate.h"

struct soap;
struct Namespace;

namespace mirabo {

// Serves one accepted client-service connection (the connection manager
// gives mirabo::serveClientRequest); gives 0 or the runtime's error code.
using ServeFunction = int (*)(struct soap *);

// Serves one client connection at the lowest priority, then releases the
// connection's context. Made and owned by the client listener.
class MiraboInnerThread : public QThread
{
public:
    MiraboInnerThread() = default;
    ~MiraboInnerThread() override;
    // Hands over the connection's context (owned from now on), the serve
    // function, the connection's entry in the listener's table and whether
    // the TLS handshake is to be made here first; before start.
    void setContext(struct soap *context, ServeFunction serve,
                    ServiceGate::ConnectionTable *table,
                    const ServiceGate::ConnectionHandle &connection, bool secure);
    // The peer address of the connection (set before start).
    quint32 peer() const { return m_connection ? m_connection->ip : 0; }

protected:
    void run() override;

private:
    struct soap *m_pSoap = nullptr; // owned; released by run
    ServeFunction m_serve = nullptr;
    ServiceGate::ConnectionTable *m_table = nullptr;
    ServiceGate::ConnectionHandle m_connection;
    bool m_secure = false;
};

// The client-service listener: binds the client port, speaks SSL when
// secure communication is on (the server's certificate and key
// "ssl_server/server.pem", clients certified by "ssl_server/cacert.pem"),
// and hands every accepted connection to a connection thread of its own,
// which makes the TLS handshake and serves the request. The caller is
// checked once the HTTP headers are read (ServiceGate): until it is found
// known a connection is held to a small request, a deadline from its accept
// and a number per address (the oldest is ended for a newer one), and at
// the cap of connection threads the oldest such connection is ended for a
// new one; known callers' connections wait for a free thread instead. One
// user name from one address is served on half the threads at most, one
// address on three quarters whatever its user names: further requests wait
// parked (counted only towards twice the cap), so that others are served
// meanwhile. One address holds three quarters of that hard cap of threads
// at most: its further connections are accepted and held back without a
// thread, first come first served, until one of its threads ends (up to
// kHeldBackShare times the cap of an address, twice that of all; past it a
// new connection is closed unread), so that a burst from one address is
// answered in turn while other addresses are served. A known caller's
// request must arrive at a least average rate once a grace has passed,
// measured from the start of its body (ServiceGate::Policy).
// Served connections get receive, send and total transfer time-outs. Its
// accept waits 3 seconds at most, so a stop is noticed without terminating
// it; a stop ends every open connection.
//
// stopListening, getNextFileName and the temp folder any thread may call;
// the configuration setters are for the owner before start.
class MiraboGSoapThread : public QThread
{
    Q_OBJECT
public:
    explicit MiraboGSoapThread(QObject *parent);
    ~MiraboGSoapThread() override;

    void setPort(unsigned port) { m_iPort = port; }
    unsigned port() const { return m_iPort; }
    // The port bound (the system's choice for port 0); 0 when not bound.
    unsigned boundPort() const { return m_boundPort.load(); }
    // The serve function and namespace table of the client binding (set by
    // the connection manager); without them every request is answered with
    // the unknown-method fault. `openOperations` (null-terminated; may be
    // null): what the binding answers to callers who are not logged in
    // (ServiceGate::Policy).
    void setServeFunction(ServeFunction serve, struct Namespace *namespaces,
                          const char *const *openOperations = nullptr);
    // Secure communication: 1 on, 0 off, -1 the preferences (default).
    void setSecureCommunication(int mode) { m_secureMode = mode; }
    // The folder of "ssl_server" (the program's folder when empty).
    void setSslFolder(const QString &folder) { m_sslFolder = folder; }
    // The password of the server's key (never logged); when none is set
    // here, the record "InternalCommunication/SSLKeyPassword".
    void setKeyPassword(const QByteArray &password) { m_keyPassword = password; }
    // Accept (3), receive/send (60) and total transfer (3600) time-outs in
    // seconds, and the most connection threads at once (64).
    void setLimits(int acceptSeconds, int ioSeconds, int transferSeconds, int maxConnections);
    // Connections whose caller is not known: at most `perAddress` from one
    // address, ended `deadlineMs` after their accept; a known caller's
    // message outside attachments is held to `requestBytes`. Negative (the
    // default): the preferences.
    void setRequestLimits(int perAddress, qint64 deadlineMs, qint64 requestBytes);

    // Stops accepting, ends every open connection and returns once every
    // connection thread has ended.
    void stopListening();
    // Releases the context (closes the listening socket); the thread has
    // ended.
    void cleanup();
    // Starts a connection thread for an accepted connection's context
    // (taken over) and its entry in the table; released at once when not
    // listening or at the cap.
    void startThread(struct soap *context, const ServiceGate::ConnectionHandle &connection,
                     bool secure);
    // Connection threads started and not yet collected.
    int connectionThreadCount() const;
    // No thread may be started now: the cap of threads serving requests is
    // reached, or the hard cap with those parked (kParkedShare times it).
    bool atCap() const;
    static constexpr int kParkedShare = 2;
    // Connections held back at most from one address, as a multiple of the
    // cap of threads (twice that of all addresses).
    static constexpr int kHeldBackShare = 4;

    // "DownloadingFile_<n>.dwl.tmp", n from 0 and never the same twice.
    static QString getNextFileName();
    static void setTempFilesFolder(const QString &folder);
    static QString tempFilesFolder();

protected:
    // Deletes the connection threads that have ended.
    void threadFinished();
    void run() override;

private:
    // An accepted connection without a thread yet.
    struct HeldBack
    {
        struct soap *context = nullptr; // owned
        ServiceGate::ConnectionHandle connection;
    };

    // Ends the connections not known that are past their deadline.
    void endExpiredConnections();
    // Threads of one address that have not ended.
    int threadsOf(quint32 ip) const;
    // The most threads one address may hold.
    int addressShare() const;
    // Starts a thread for the accepted connection, or holds it back while
    // its address holds its share (closed when too many are held back).
    void serveOrHoldBack(struct soap *context, const ServiceGate::ConnectionHandle &connection,
                         bool secure);
    // Starts threads for held-back connections whose address has room,
    // oldest first; releases those the table ended meanwhile.
    void startHeldBack(bool secure);
    void releaseHeldBack();

    std::atomic<bool> m_bListening{false};
    // Set by stopListening and never cleared: a stop that comes before run
    // has begun still ends the thread (a listener runs once).
    std::atomic<bool> m_stopRequested{false};
    unsigned m_iPort = 0;
    std::atomic<unsigned> m_boundPort{0};
    struct soap *m_soap; // owned
    ServeFunction m_serve = nullptr;
    struct Namespace *m_namespaces = nullptr;
    const char *const *m_openOperations = nullptr;
    int m_secureMode = -1;
    QString m_sslFolder;
    QByteArray m_keyPassword;
    int m_acceptTimeout = 3;
    int m_ioTimeout = 60;
    int m_transferTimeout = 3600;
    int m_maxConnections = 64;
    int m_perAddress = -1;
    qint64 m_deadlineMs = -1;
    qint64 m_requestBytes = -1;
    ServiceGate::ConnectionTable m_connections;
    mutable QMutex mThreadsCollection; // guards m_threads and the start of threads; a leaf
    QList<MiraboInnerThread *> m_threads;
    QList<HeldBack> m_heldBack; // the listener's own (run), as the two below
    int m_closedUnread = 0;         // connections closed unread since the last report
    QElapsedTimer m_closedUnreadReport;
};

} // namespace mirabo
