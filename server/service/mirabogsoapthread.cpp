#include "server/service/mirabogsoapthread.h"
#include "server/service/listenstatus.h"
#include "server/service/connectionmanager.h"
#include "server/service/servicetesthooks_p.h"
#include "server/service/soapstreamhandler.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/logging.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QMutexLocker>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include "stdsoap2.h"

namespace mirabo {
namespace {

const QString kRunContext = QStringLiteral("MiraboGSoapThread::run");
// How often held-back connections are looked at, in microseconds.
constexpr int kHeldBackLookUs = 20000;

QMutex g_accessMutex; // guards g_fileNum and g_tempFilesFolder; a leaf
int g_fileNum = 0;
QString g_tempFilesFolder;

// A logged-in caller's request body must arrive at 4 KiB a second on
// average once 20 seconds have passed (32 kbit/s: far below any line a shop
// uploads over), so that a trickle can't hold a connection for ever. In a
// build with the tests (LOMVARD_TEST_HOOKS) tests of the server program may
// set other values through the environment ("<bytes a second>/<grace in
// ms>"); the program a shop runs has no such switch.
constexpr quint64 kMinUploadBytesPerSecond = 4096;
constexpr qint64 kUploadRateGraceMs = 20000;
// Room for the heads of a DIME message's records (each at most 12 bytes and
// three 16-bit fields, padded) beside what they carry.
constexpr quint64 kDimeHeadsBytes = 1 << 20;

void setMinimumUploadRate(ServiceGate::Policy &policy)
{
    policy.minBodyBytesPerSecond = kMinUploadBytesPerSecond;
    policy.rateGraceMs = kUploadRateGraceMs;
#ifdef LOMVARD_TEST_HOOKS
    const QList<qint64> test = ServiceTestHooks::numbers("LOMVARD_TEST_MIN_UPLOAD_RATE", 2);
    if (!test.isEmpty()) {
        policy.minBodyBytesPerSecond = quint64(test.at(0));
        policy.rateGraceMs = test.at(1);
    }
#endif
}

// The standard rows only: for a listener given no namespace table.
struct Namespace g_plainNamespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope",
     nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding",
     nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

// For a listener given no serve function: every request gets the
// unknown-method fault.
int serveUnavailable(struct soap *soap)
{
    if (soap_begin_serve(soap) == SOAP_OK) {
        soap_peek_element(soap); // names the operation element in the fault
        soap->error = SOAP_NO_METHOD;
    }
    return soap_send_fault(soap);
}

// The runtime's shutdown before it closes a connection, made a lingering
// one: the answer is flushed with the end of output, and what the client
// still sends (the rest of a refused upload) is read and dropped for a
// moment, so that the close never resets the connection under an answer the
// client has not read yet.
int lingeringShutdown(struct soap *, SOAP_SOCKET socket, int how)
{
    if (how != SOAP_SHUT_RDWR)
        return ::shutdown(socket, how);
    ::shutdown(socket, SHUT_WR);
    constexpr qint64 kLingerMs = 2000;
    constexpr qint64 kLingerBytes = qint64(64) << 20;
    QElapsedTimer lingered;
    lingered.start();
    qint64 dropped = 0;
    char scratch[65536];
    while (lingered.elapsed() < kLingerMs && dropped < kLingerBytes) {
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, int(kLingerMs - lingered.elapsed())) <= 0)
            break;
        const ssize_t got = ::recv(socket, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR)))
            break; // the client closed too, or the connection failed
        dropped += got > 0 ? got : 0;
    }
    return ::shutdown(socket, SHUT_RD);
}

void releaseContext(struct soap *soap)
{
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

} // namespace

// --- connection thread ----------------------------------------------------------------------

MiraboInnerThread::~MiraboInnerThread()
{
    if (m_pSoap) // never started
        releaseContext(m_pSoap);
}

void MiraboInnerThread::setContext(struct soap *context, ServeFunction serve,
                                   ServiceGate::ConnectionTable *table,
                                   const ServiceGate::ConnectionHandle &connection, bool secure)
{
    m_pSoap = context;
    m_serve = serve;
    m_table = table;
    m_connection = connection;
    m_secure = secure;
}

void MiraboInnerThread::run()
{
    setPriority(QThread::LowestPriority);
    if (!m_pSoap)
        return;
    m_pSoap->fshutdownsocket = lingeringShutdown;
    if (m_table)
        m_table->markReading(m_connection);
    // The handshake is made here, never on the accept loop: a peer that
    // stays silent holds only its own connection, until the table ends it.
    if (!m_secure || soap_ssl_accept(m_pSoap) == SOAP_OK)
        m_serve(m_pSoap);
    if (m_table)
        m_table->remove(m_connection); // before the socket is closed
    releaseContext(m_pSoap);
    m_pSoap = nullptr;
}

// --- listener -------------------------------------------------------------------------------

MiraboGSoapThread::MiraboGSoapThread(QObject *parent)
    : QThread(parent)
    , m_soap(soap_new())
{
}

MiraboGSoapThread::~MiraboGSoapThread()
{
    stopListening();
    wait(); // ends within the accept time-out
    releaseContext(m_soap);
}

void MiraboGSoapThread::setServeFunction(ServeFunction serve, struct Namespace *namespaces,
                                         const char *const *openOperations)
{
    m_serve = serve;
    m_namespaces = namespaces;
    m_openOperations = openOperations;
}

void MiraboGSoapThread::setLimits(int acceptSeconds, int ioSeconds, int transferSeconds,
                                  int maxConnections)
{
    m_acceptTimeout = acceptSeconds;
    m_ioTimeout = ioSeconds;
    m_transferTimeout = transferSeconds;
    m_maxConnections = maxConnections;
}

void MiraboGSoapThread::setRequestLimits(int perAddress, qint64 deadlineMs, qint64 requestBytes)
{
    m_perAddress = perAddress;
    m_deadlineMs = deadlineMs;
    m_requestBytes = requestBytes;
}

void MiraboGSoapThread::run()
{
    m_bListening.store(true);
    const bool secure = m_secureMode < 0 ? SarocServer::mServerSettings.getSecureCommunication()
                                         : m_secureMode == 1;
    if (secure)
        soap_ssl_init(); // once per process: the runtime guards it
    soap_done(m_soap);
    soap_init(m_soap);
    soap_set_namespaces(m_soap, m_namespaces ? m_namespaces : g_plainNamespaces);
    if (secure) {
        const QDir folder(m_sslFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                : m_sslFolder);
        const QByteArray keyFile = QFile::encodeName(folder.filePath(QStringLiteral("ssl_server/server.pem")));
        const QByteArray caFile = QFile::encodeName(folder.filePath(QStringLiteral("ssl_server/cacert.pem")));
        // Never null: without a password callback OpenSSL would ask for an
        // encrypted key's pass phrase on the terminal and hold the listener.
        const QByteArray password =
            m_keyPassword.isEmpty() ? SarocSettings::getSSLKeyPassword().toUtf8() : m_keyPassword;
        if (soap_ssl_server_context(m_soap,
                                    SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK,
                                    keyFile.constData(),
                                    password.constData(),
                                    caFile.constData(), nullptr, nullptr, nullptr, "sslserver")) {
            log_assert(QStringLiteral("Failed to initialize SSL"), kRunContext);
        } else {
            log_debug(QStringLiteral("SSL was initialized"), kRunContext);
        }
    }
    ServiceGate::Policy policy;
    policy.check = ConnectionManager::checkClientCaller;
    policy.service = "client service";
    policy.openOperations = m_openOperations;
    // Half the threads at most for one user name, at one address or over
    // many, three quarters for one address whatever the user names: a
    // quarter is always left to other addresses, half to other users.
    policy.knownPerCaller = std::max(1, m_maxConnections / 2);
    policy.knownPerAddress = std::max(1, m_maxConnections * 3 / 4);
    policy.knownPerUser = std::max(1, m_maxConnections / 2);
    policy.knownRequestBytes = quint64(m_requestBytes >= 0
                                           ? m_requestBytes
                                           : SarocServer::mServerSettings.getMaxRequestBytes());
    setMinimumUploadRate(policy);
    // The runtime's own bound on a whole message (2^31 - 1 bytes unless
    // set) would cut an upload at the limit, or just below it once the
    // envelope is counted, without an answer. Each part of a request is
    // bounded where it is read (the headers and the envelope by the gate,
    // an attachment by its handler, which answers with the limit), so the
    // whole may hold the largest of each.
    m_soap->recv_maxlength = ServiceGate::kMostHeadBytes + policy.knownRequestBytes
        + SoapStreamHandler::kMostUploadBytes + kDimeHeadsBytes;
    if (!ServiceGate::install(m_soap, policy)) {
        log_assert(QStringLiteral("The client service's gate can't be set up"), kRunContext);
        return;
    }
    m_connections.setLimits(m_perAddress >= 0
                                ? m_perAddress
                                : int(SarocServer::mServerSettings.getConnectionsPerAddress()),
                            m_deadlineMs >= 0
                                ? m_deadlineMs
                                : qint64(SarocServer::mServerSettings.getRequestDeadlineSeconds())
                                    * 1000);
    m_soap->bind_flags = SO_REUSEADDR;
    m_soap->accept_timeout = m_acceptTimeout;
    m_soap->recv_timeout = m_ioTimeout;
    m_soap->send_timeout = m_ioTimeout;
    m_soap->transfer_timeout = m_transferTimeout;
    if (!soap_valid_socket(soap_bind(m_soap, "0.0.0.0", static_cast<int>(m_iPort), 100))) {
        ListenStatus::failed(QStringLiteral("client service"), m_iPort,
                             ListenStatus::reasonOf(m_soap->errnum));
        return;
    }
    if (!ServiceGate::closeOnExec(m_soap))
        log_assert(QStringLiteral("The client service's port can't be kept from started programs"),
                   kRunContext);
    ListenStatus::listening(QStringLiteral("client service"));
    unsigned bound = m_iPort;
    if (!bound) {
        struct sockaddr_storage address {};
        socklen_t length = sizeof(address);
        if (::getsockname(m_soap->master, reinterpret_cast<struct sockaddr *>(&address), &length) == 0)
            bound = address.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&address)->sin6_port)
                : ntohs(reinterpret_cast<struct sockaddr_in *>(&address)->sin_port);
    }
    m_boundPort.store(bound);
    log_debug(QStringLiteral("Started listening port %1 for a client requests").arg(bound),
              kRunContext);
    while (true) {
        // Connections held back are looked at every few milliseconds, so
        // that one starts soon after a thread of its address ends (a
        // negative time-out is in microseconds).
        m_soap->accept_timeout = m_heldBack.isEmpty() ? m_acceptTimeout : -kHeldBackLookUs;
        const SOAP_SOCKET socket = soap_accept(m_soap);
        // Connection threads that ended are reaped here, between accepts
        // (each accept waits at most the accept time-out).
        threadFinished();
        endExpiredConnections();
        if (m_bListening.load() && !m_stopRequested.load())
            startHeldBack(secure);
        if (!m_bListening.load() || m_stopRequested.load()) {
            if (soap_valid_socket(socket))
                soap_force_closesock(m_soap);
            break;
        }
        if (!soap_valid_socket(socket))
            continue; // a time-out or a failed accept: accept again
        const QString address = ConnectionManager::getClientIP(m_soap);
        log_debug(QStringLiteral("Connection attempt from a client (ip: %1)").arg(address),
                  kRunContext);
        struct soap *copy = soap_copy(m_soap);
        if (!copy) {
            soap_force_closesock(m_soap);
            continue;
        }
        m_soap->socket = SOAP_INVALID_SOCKET; // the copy holds the connection now
        int ended = 0;
        const ServiceGate::ConnectionHandle connection =
            m_connections.add(copy->socket, ConnectionManager::peerAddress(copy), &ended, secure);
        if (ended)
            DVCore::Logging::instance()->log(
                DVCore::SevInfo,
                QStringLiteral("%1 client connections from %2 that had sent no request, or "
                               "whose login was refused, were closed for a newer one: the "
                               "address holds the most such connections")
                    .arg(ended)
                    .arg(address),
                kRunContext, DVCore::LogMessage(), false);
        ServiceGate::attachConnection(copy, &m_connections, connection);
        serveOrHoldBack(copy, connection, secure);
    }
    releaseHeldBack();
    m_boundPort.store(0);
}

int MiraboGSoapThread::threadsOf(quint32 ip) const
{
    QMutexLocker locker(&mThreadsCollection);
    int count = 0;
    for (const MiraboInnerThread *thread : m_threads)
        count += thread->peer() == ip && !thread->isFinished() ? 1 : 0;
    return count;
}

int MiraboGSoapThread::addressShare() const
{
    return std::max(1, kParkedShare * m_maxConnections * 3 / 4);
}

void MiraboGSoapThread::serveOrHoldBack(struct soap *context,
                                        const ServiceGate::ConnectionHandle &connection,
                                        bool secure)
{
    const quint32 ip = connection->ip;
    int heldOfAddress = 0;
    for (const HeldBack &held : std::as_const(m_heldBack))
        heldOfAddress += held.connection->ip == ip ? 1 : 0;
    // Behind those of its address held back already, first come first
    // served.
    if (heldOfAddress == 0 && threadsOf(ip) < addressShare()) {
        startThread(context, connection, secure);
        return;
    }
    const int most = kHeldBackShare * m_maxConnections;
    if (heldOfAddress >= most || m_heldBack.size() >= 2 * most) {
        // Never read, nor checked: its caller reads only that the service
        // is busy. Logged once a minute at most.
        ++m_closedUnread;
        if (!m_closedUnreadReport.isValid() || m_closedUnreadReport.elapsed() >= 60000) {
            DVCore::Logging::instance()->log(
                DVCore::SevWarning,
                QStringLiteral("%1 client connections were closed unread, the last from %2: the "
                               "address holds its share of %3 connections and %4 more wait for one")
                    .arg(m_closedUnread)
                    .arg(ConnectionManager::formatIPv4(ip))
                    .arg(addressShare())
                    .arg(heldOfAddress),
                kRunContext, DVCore::LogMessage(), false);
            m_closedUnread = 0;
            m_closedUnreadReport.start();
        }
        m_connections.refuseBusy(connection);
        m_connections.remove(connection);
        releaseContext(context);
        return;
    }
    m_connections.setHeldBack(connection, true);
    m_heldBack.append({context, connection});
}

void MiraboGSoapThread::startHeldBack(bool secure)
{
    QHash<quint32, int> threads; // of the addresses looked at
    QSet<quint32> full;          // addresses at their share: their later ones wait too
    for (auto it = m_heldBack.begin(); it != m_heldBack.end();) {
        const quint32 ip = it->connection->ip;
        if (m_connections.isEnded(it->connection)) {
            m_connections.remove(it->connection);
            releaseContext(it->context);
            it = m_heldBack.erase(it);
            continue;
        }
        if (full.contains(ip)) {
            ++it;
            continue;
        }
        if (!threads.contains(ip))
            threads.insert(ip, threadsOf(ip));
        if (threads.value(ip) >= addressShare()) {
            // As at the service's cap: an idle connection of the address
            // (no request's head, or a refused caller) is ended for those
            // waiting, one a turn.
            if (m_connections.endOldestIdleOf(ip))
                log_debug(QStringLiteral("A client connection from %1 that had sent no request, or "
                                         "whose login was refused, was closed for one held back")
                              .arg(ConnectionManager::formatIPv4(ip)),
                          kRunContext);
            full.insert(ip);
            ++it;
            continue;
        }
        if (atCap()) {
            // None after it starts either; an idle connection of any address
            // is ended for it, as for a new one at the cap.
            if (m_connections.endOldestIdle())
                log_debug(QStringLiteral("The client service is at its cap: a connection that had "
                                         "sent no request, or whose login was refused, was closed "
                                         "for one held back"),
                          kRunContext);
            break;
        }
        const HeldBack held = *it;
        it = m_heldBack.erase(it);
        m_connections.setHeldBack(held.connection, false);
        startThread(held.context, held.connection, secure);
        threads[ip] += 1;
    }
}

void MiraboGSoapThread::releaseHeldBack()
{
    for (const HeldBack &held : std::as_const(m_heldBack)) {
        m_connections.remove(held.connection);
        releaseContext(held.context);
    }
    m_heldBack.clear();
}

void MiraboGSoapThread::endExpiredConnections()
{
    const int idle = m_connections.endIdleOverLimit();
    if (idle)
        log_debug(QStringLiteral("%1 client connections that had sent no request were closed: "
                                 "their address holds the most such connections")
                      .arg(idle),
                  kRunContext);
    const int expired = m_connections.endExpired();
    if (expired)
        log_debug(QStringLiteral("%1 client connections that had not logged in in time were "
                                 "closed")
                      .arg(expired),
                  kRunContext);
}

void MiraboGSoapThread::startThread(struct soap *context,
                                    const ServiceGate::ConnectionHandle &connection, bool secure)
{
    // At the cap, the oldest idle connection (still without its request's
    // head, or of a refused caller) is ended for the new one; when every thread has a request to
    // answer, the accept loop waits for a free thread, so that a burst of
    // clients waits in the listen backlog instead of being cut off
    // unanswered. Connections that ended are reaped here. Bounded by the
    // total transfer time-out, within which every connection ends; a stop
    // ends the wait at once.
    QElapsedTimer waited;
    waited.start();
    bool endedOne = false;
    while (atCap() && !m_stopRequested.load()
           && waited.elapsed() < qint64(m_transferTimeout) * 1000) {
        threadFinished();
        if (!atCap())
            break;
        if (!endedOne && (endedOne = m_connections.endOldestIdle()))
            DVCore::Logging::instance()->log(
                DVCore::SevInfo,
                QStringLiteral("The client service is at its cap of %1 connections: a connection "
                               "that had sent no request, or whose login was refused, was "
                               "closed for a newer one")
                    .arg(m_maxConnections),
                kRunContext, DVCore::LogMessage(), false);
        endExpiredConnections();
        QThread::msleep(2);
    }
    QMutexLocker locker(&mThreadsCollection);
    if (!m_bListening.load() || m_stopRequested.load()
        || m_threads.size() >= kParkedShare * m_maxConnections) {
        locker.unlock();
        if (!m_stopRequested.load())
            log_error(QStringLiteral("Too many client connections; a connection was closed"),
                      kRunContext);
        m_connections.remove(connection);
        releaseContext(context);
        return;
    }
    auto *thread = new MiraboInnerThread;
    m_threads.append(thread);
    thread->setContext(context, m_serve ? m_serve : serveUnavailable, &m_connections, connection,
                       secure);
    thread->start(QThread::InheritPriority);
}

void MiraboGSoapThread::threadFinished()
{
    ServiceGate::deleteEndedThreads(mThreadsCollection, m_threads);
}

bool MiraboGSoapThread::atCap() const
{
    // Threads parked by the per-caller cap wait for a turn and hold no
    // other caller's: they count only towards the hard cap.
    const int threads = connectionThreadCount();
    return threads - m_connections.parkedCount() >= m_maxConnections
        || threads >= kParkedShare * m_maxConnections;
}

int MiraboGSoapThread::connectionThreadCount() const
{
    QMutexLocker locker(&mThreadsCollection);
    return m_threads.size();
}

void MiraboGSoapThread::stopListening()
{
    {
        QMutexLocker locker(&mThreadsCollection);
        m_stopRequested.store(true);
        m_bListening.store(false);
    }
    // Open connections are ended (their threads see the end of input at
    // once), but those whose operation body runs: its work (a job taken
    // in, a job routed) is answered before the stop goes on, so that no
    // caller retries what was done. The pauses are bounded by the time a
    // body in progress takes to return.
    const int answering = m_connections.endAll();
    if (answering > 0)
        DVCore::Logging::instance()->log(
            DVCore::SevInfo,
            QStringLiteral("The client service stops once the %1 requests it is carrying out are "
                           "answered")
                .arg(answering),
            QStringLiteral("MiraboGSoapThread::stopListening"), DVCore::LogMessage(), false);
    while (connectionThreadCount() > 0) {
        m_connections.endAll(); // also those started while the stop began
        QThread::msleep(100);
        threadFinished();
    }
}

void MiraboGSoapThread::cleanup()
{
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_done(m_soap);
}

QString MiraboGSoapThread::getNextFileName()
{
    QMutexLocker locker(&g_accessMutex);
    return QStringLiteral("DownloadingFile_%1.dwl.tmp").arg(g_fileNum++);
}

void MiraboGSoapThread::setTempFilesFolder(const QString &folder)
{
    QMutexLocker locker(&g_accessMutex);
    g_tempFilesFolder = folder;
}

QString MiraboGSoapThread::tempFilesFolder()
{
    QMutexLocker locker(&g_accessMutex);
    return g_tempFilesFolder;
}

} // namespace mirabo
