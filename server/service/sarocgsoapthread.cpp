#include "server/service/sarocgsoapthread.h"
#include "server/service/bodyfaults_p.h"
#include "server/service/listenstatus.h"
#include "server/service/connectionmanager.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QDeadlineTimer>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <vector>
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include "sarocserviceH.h"

extern struct Namespace sarocservice_namespaces[];

namespace {

const QString kRunContext = QStringLiteral("SarocGSoapThread::run");

// One designer request on its connection thread: its attachment files
// (removed with it) and the operations' turn it holds.
struct DesignerRequestFiles
{
    QString folder;
    QList<QTemporaryFile *> files;
    QMutex *operations = nullptr;
    bool holdsTurn = false;
    ~DesignerRequestFiles() { qDeleteAll(files); }
};

void *designerDimeWriteOpen(struct soap *soap, const char *, const char *, const char *)
{
    auto *request = static_cast<DesignerRequestFiles *>(soap->user);
    if (!ServiceGate::admitAttachment(soap)) {
        BodyFaults::credentialsRefused(soap); // what the operation would answer the caller
        return nullptr;
    }
    if (!request || request->folder.isEmpty())
        return nullptr;
    auto file = std::make_unique<QTemporaryFile>(QDir(request->folder).filePath(
        QStringLiteral("dimeXXXXXX")));
    if (!file->open())
        return nullptr;
    request->files.append(file.get());
    return file.release();
}

int designerDimeWrite(struct soap *, void *handle, const char *buffer, size_t length)
{
    auto *file = static_cast<QTemporaryFile *>(handle);
    if (!file)
        return SOAP_DIME_ERROR;
    return file->write(buffer, static_cast<qint64>(length)) == static_cast<qint64>(length)
        ? SOAP_OK
        : SOAP_DIME_ERROR;
}

void designerDimeWriteClose(struct soap *, void *handle)
{
    if (auto *file = static_cast<QTemporaryFile *>(handle))
        file->close();
}

// Runs once the request is wholly received: its operation waits for the
// turn, which it keeps until its answer is sent.
int takeOperationsTurn(struct soap *soap)
{
    auto *request = static_cast<DesignerRequestFiles *>(soap->user);
    if (request && request->operations && !request->holdsTurn) {
        request->operations->lock();
        request->holdsTurn = true;
    }
    return SOAP_OK;
}

} // namespace

SarocGSoapThread::SarocGSoapThread(ConnectionManager *manager)
    : QThread(manager)
    , m_pManager(manager)
    , m_soap(soap_new())
{
}

SarocGSoapThread::~SarocGSoapThread()
{
    stopListening();
    wait(); // ends within the accept time-out and a served request's time-outs
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_free(m_soap); // also done: closes the socket
}

void SarocGSoapThread::stopListening()
{
    m_stopRequested.store(true);
    m_bListening.store(false);
    m_connections.endAll();
}

void SarocGSoapThread::setConnectionLimits(qint64 deadlineMs, int maxConnections)
{
    m_deadlineMs = deadlineMs;
    m_maxConnections = std::max(1, maxConnections);
}

void SarocGSoapThread::setHeadLimits(qint64 headDeadlineMs, int mostWaiting)
{
    m_headDeadlineMs = std::max<qint64>(1, headDeadlineMs);
    m_mostWaiting = std::max(1, mostWaiting);
}

int SarocGSoapThread::connectionThreadCount() const
{
    QMutexLocker locker(&m_threadsMutex);
    return m_threads.size();
}

void SarocGSoapThread::collectThreads()
{
    ServiceGate::deleteEndedThreads(m_threadsMutex, m_threads);
}

void SarocGSoapThread::serveConnection(struct soap *copy,
                                       const ServiceGate::ConnectionHandle &connection,
                                       const QString &folder)
{
    DesignerRequestFiles files;
    files.folder = folder;
    files.operations = &m_operationMutex;
    copy->user = &files;
    copy->fpreparefinalrecv = takeOperationsTurn;
    m_connections.markReading(connection);
    const int result = sarocservice::sarocservice_serve(copy);
    if (files.holdsTurn)
        m_operationMutex.unlock();
    // A connection that ends before its caller is known (a silent peer, one
    // ended by the table) is no fault of the service.
    if (result != SOAP_OK
        && (result != SOAP_EOF || ServiceGate::callerOf(copy) == ServiceGate::Caller::Known))
        handleError(copy);
    m_connections.remove(connection); // before the socket is closed
    soap_destroy(copy);
    soap_end(copy);
    soap_free(copy);
}

// One accepted connection waiting for its request's head: its socket and
// what the accept found of the peer, which its context gets once a thread
// serves it (a context of its own for each waiting connection would cost
// far more than the connection).
struct SarocGSoapThread::WaitingConnection
{
    SOAP_SOCKET socket = SOAP_INVALID_SOCKET;
    qint64 acceptedMs = 0;
    decltype(soap::peer) peer{};
    size_t peerlen = 0;
    unsigned int ip = 0;
    unsigned int ip6[4] = {0, 0, 0, 0};
    int port = 0;
    int keepAlive = 0;
    QByteArray host;

    void takeFrom(const struct soap *context)
    {
        socket = context->socket;
        std::memcpy(&peer, &context->peer, sizeof(peer));
        peerlen = context->peerlen;
        ip = context->ip;
        std::memcpy(ip6, context->ip6, sizeof(ip6));
        port = context->port;
        keepAlive = context->keep_alive;
        host = QByteArray(context->host);
    }
    void giveTo(struct soap *context) const
    {
        context->socket = socket;
        std::memcpy(&context->peer, &peer, sizeof(peer));
        context->peerlen = peerlen;
        context->ip = ip;
        std::memcpy(context->ip6, ip6, sizeof(ip6));
        context->port = port;
        context->keep_alive = keepAlive;
        qstrncpy(context->host, host.constData(), sizeof(context->host));
    }
};

namespace {

qint64 steadyMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

// Whether a request's head carries the designer's credentials; a look for
// the order of the connections only, the gate makes the check that counts.
bool headOfDesigner(const QByteArray &head, quint32 ip)
{
    QByteArray user;
    QByteArray password;
    if (!ServiceGate::basicCredentials(head, &user, &password))
        return false;
    user.append('\0');
    password.append('\0');
    return ConnectionManager::isDesigner(
        ConnectionManager::makeConnectionInfo(user.constData(), password.constData(), ip));
}

// Failed accepts that a pause (and fewer open connections) mend.
bool passingAcceptFault(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM
        || error == ECONNABORTED || error == EINTR || error == EPROTO || error == EPERM;
}

} // namespace

bool SarocGSoapThread::acceptConnections(const QString &folder)
{
    // The accepts and the connections waiting for their heads share one
    // epoll set: the listening socket level-triggered, the waiting ones
    // edge-triggered (a peer that trickles in its head wakes the loop once
    // for each piece, never again for what was looked at).
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        log_assert(QStringLiteral("The designer service can't wait for connections: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno))),
                   kRunContext);
        return false;
    }
    struct epoll_event listening {};
    listening.events = EPOLLIN;
    listening.data.fd = m_soap->master;
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, m_soap->master, &listening) != 0) {
        ::close(poller);
        log_assert(QStringLiteral("The designer service can't wait for connections: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno))),
                   kRunContext);
        return false;
    }
    std::list<WaitingConnection> waiting; // oldest first
    QHash<int, std::list<WaitingConnection>::iterator> bySocket;
    const auto drop = [&](std::list<WaitingConnection>::iterator it, bool handedOver) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, it->socket, nullptr);
        if (!handedOver) {
            ::shutdown(it->socket, SHUT_RDWR);
            ::close(it->socket);
        }
        bySocket.remove(it->socket);
        waiting.erase(it);
    };
    const int acceptMs = std::max(1, m_acceptTimeout) * 1000;
    const qint64 headMs = std::max<qint64>(1, m_headDeadlineMs);
    bool failed = false;
    std::vector<struct epoll_event> events(64);
    while (true) {
        int timeout = acceptMs;
        if (!waiting.empty())
            timeout = int(std::clamp<qint64>(waiting.front().acceptedMs + headMs - steadyMs() + 1, 1,
                                             acceptMs));
        const int count = ::epoll_wait(poller, events.data(), int(events.size()), timeout);
        collectThreads();
        m_connections.endExpired();
        if (!m_bListening.load() || m_stopRequested.load())
            break;
        if (count < 0 && errno != EINTR) {
            log_assert(QStringLiteral("The designer service can't wait for connections: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))),
                       kRunContext);
            failed = true;
            break;
        }
        bool canAccept = false;
        for (int i = 0; i < count; ++i) {
            const int socket = events[size_t(i)].data.fd;
            if (socket == m_soap->master) {
                canAccept = true;
                continue;
            }
            const auto found = bySocket.constFind(socket);
            if (found == bySocket.constEnd())
                continue;
            const auto it = found.value();
            QByteArray head;
            switch (ServiceGate::peekHead(socket, &head)) {
            case ServiceGate::Head::Partial:
                break;
            case ServiceGate::Head::Complete: {
                const WaitingConnection connection = *it;
                drop(it, true);
                serveWaiting(connection, headOfDesigner(head, connection.ip), folder);
                break;
            }
            case ServiceGate::Head::Closed:
            case ServiceGate::Head::TooLarge:
                drop(it, false);
                break;
            }
            if (m_stopRequested.load())
                break;
        }
        // Connections that have not shown their heads in time are ended;
        // they are the oldest.
        const qint64 now = steadyMs();
        while (!waiting.empty() && now - waiting.front().acceptedMs >= headMs)
            drop(waiting.begin(), false);
        if (!canAccept || m_stopRequested.load())
            continue;
        const SOAP_SOCKET socket = soap_accept(m_soap);
        if (!soap_valid_socket(socket)) {
            if (m_soap->errnum == 0)
                continue; // gone before the accept
            if (passingAcceptFault(m_soap->errnum)) {
                // Out of descriptors, say: the oldest waiting connection
                // makes room.
                if (!waiting.empty())
                    drop(waiting.begin(), false);
                QThread::msleep(10);
                continue;
            }
            failed = true;
            break;
        }
        m_soap->socket = SOAP_INVALID_SOCKET; // the waiting list holds the connection now
        if (int(waiting.size()) >= m_mostWaiting)
            drop(waiting.begin(), false);
        WaitingConnection connection;
        connection.takeFrom(m_soap);
        connection.socket = socket;
        connection.acceptedMs = steadyMs();
        struct epoll_event event {};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.fd = socket;
        if (::epoll_ctl(poller, EPOLL_CTL_ADD, socket, &event) != 0) {
            ::close(socket);
            continue;
        }
        waiting.push_back(connection);
        bySocket.insert(socket, std::prev(waiting.end()));
    }
    while (!waiting.empty())
        drop(waiting.begin(), false);
    ::close(poller);
    return !failed;
}

void SarocGSoapThread::serveWaiting(const WaitingConnection &waiting, bool designer,
                                    const QString &folder)
{
    struct soap *copy = soap_copy(m_soap);
    if (!copy) {
        ::close(waiting.socket);
        return;
    }
    waiting.giveTo(copy);
    const ServiceGate::ConnectionHandle connection =
        m_connections.add(copy->socket, ConnectionManager::peerAddress(copy));
    // The designer's request is never the one the cap ends.
    if (designer)
        m_connections.markKnown(connection);
    ServiceGate::attachConnection(copy, &m_connections, connection);
    // At the cap the oldest connection of a caller not known is ended for
    // this one; otherwise this one waits for a thread, at most the total
    // transfer time-out (within which each ends).
    QElapsedTimer waited;
    waited.start();
    bool endedOne = false;
    while (connectionThreadCount() >= m_maxConnections && !m_stopRequested.load()
           && waited.elapsed() < qint64(m_transferTimeout) * 1000) {
        if (!endedOne)
            endedOne = m_connections.endOldestIdle();
        QThread::msleep(2);
        collectThreads();
        m_connections.endExpired();
    }
    if (connectionThreadCount() >= m_maxConnections || m_stopRequested.load()) {
        m_connections.remove(connection);
        soap_destroy(copy);
        soap_end(copy);
        soap_free(copy);
        return;
    }
    QThread *thread = QThread::create([this, copy, connection, folder] {
        serveConnection(copy, connection, folder);
    });
    {
        QMutexLocker locker(&m_threadsMutex);
        m_threads.append(thread);
    }
    thread->start();
}

void SarocGSoapThread::cleanup()
{
    soap_destroy(m_soap);
    soap_end(m_soap);
    soap_done(m_soap);
    m_boundPort.store(0);
}

void SarocGSoapThread::setTimeouts(int acceptSeconds, int ioSeconds, int transferSeconds)
{
    m_acceptTimeout = acceptSeconds;
    m_ioTimeout = ioSeconds;
    m_transferTimeout = transferSeconds;
}

QString SarocGSoapThread::attachmentFolderFallback()
{
    const QString folder = SarocServer::mServerSettings.getTempFolder();
    return folder.isEmpty() ? DVCore::AppPaths::tempFolder() : folder;
}

void SarocGSoapThread::run()
{
    soap_done(m_soap);
    soap_init(m_soap);
    soap_set_namespaces(m_soap, sarocservice_namespaces);
    m_soap->maxlevel = 64; // no designer message nests deeper than a dozen elements
    m_bListening.store(true);
    const unsigned port = m_port >= 0 ? static_cast<unsigned>(m_port)
                                      : SarocServer::mServerSettings.getOmvikaPort();
    m_soap->bind_flags = SO_REUSEADDR;
    m_soap->accept_timeout = m_acceptTimeout;
    m_soap->recv_timeout = m_ioTimeout;
    m_soap->send_timeout = m_ioTimeout;
    m_soap->transfer_timeout = m_transferTimeout;
    const bool bound = soap_valid_socket(soap_bind(m_soap, "127.0.0.1", static_cast<int>(port), 100));
    if (bound && !ServiceGate::closeOnExec(m_soap))
        log_assert(QStringLiteral("The designer service's port can't be kept from started programs"),
                   kRunContext);
    m_soap->fdimewriteopen = designerDimeWriteOpen;
    m_soap->fdimewrite = designerDimeWrite;
    m_soap->fdimewriteclose = designerDimeWriteClose;
    if (!bound)
        ListenStatus::failed(QStringLiteral("designer service"), port,
                             ListenStatus::reasonOf(m_soap->errnum));
    ServiceGate::Policy policy;
    policy.check = ConnectionManager::checkDesignerCaller;
    policy.service = "designer service";
    // What a caller who is not logged in may call (the bodies answer it).
    static const char *const open[] = {"GetServerStatus", nullptr};
    policy.openOperations = open;
    policy.knownRequestBytes = SarocServer::mServerSettings.getMaxRequestBytes();
    if (!ServiceGate::install(m_soap, policy)) {
        log_assert(QStringLiteral("The designer service's gate can't be set up"), kRunContext);
        m_boundPort.store(0);
        return;
    }
    // All designer connections come from this machine: the cap alone
    // bounds what one address holds.
    m_connections.setLimits(m_maxConnections,
                            m_deadlineMs >= 0
                                ? m_deadlineMs
                                : qint64(SarocServer::mServerSettings.getRequestDeadlineSeconds())
                                    * 1000);
    bool failed = false;
    if (bound) {
        ListenStatus::listening(QStringLiteral("designer service"));
        m_boundPort.store(port);
        if (!port) {
            // Port 0 (tests): read the port the system chose.
            struct sockaddr_in address {};
            socklen_t length = sizeof(address);
            if (::getsockname(m_soap->master, reinterpret_cast<struct sockaddr *>(&address),
                              &length) == 0)
                m_boundPort.store(ntohs(address.sin_port));
        }
        log_debug(QStringLiteral("Started listening port %1 for Designer requests")
                      .arg(m_boundPort.load()),
                  kRunContext);
        const QString folder = m_attachmentFolder.isEmpty() ? attachmentFolderFallback()
                                                            : m_attachmentFolder;
        failed = !acceptConnections(folder);
        // Every open connection is ended; their threads end at once.
        m_connections.endAll();
        while (connectionThreadCount() > 0) {
            QThread::msleep(10);
            m_connections.endAll();
            collectThreads();
        }
        if (!failed) {
            m_boundPort.store(0);
            return;
        }
    }
    handleError(m_soap);
    m_boundPort.store(0);
}

QString SarocGSoapThread::describeError(struct soap *soap)
{
    if (soap_check_state(soap))
        return QStringLiteral("Error: soap struct not initialized\n");
    if (!soap->error)
        return QString();
    const char **code = soap_faultcode(soap);
    if (!*code) {
        soap_set_fault(soap);
        code = soap_faultcode(soap);
    }
    const char *subcode = "no subcode";
    if (soap->version == 2) {
        const char **sub = soap_faultsubcode(soap);
        subcode = sub && *sub ? *sub : "";
    }
    const char **reason = soap_faultstring(soap);
    const char **details = soap_faultdetail(soap);
    const QString head = soap->version ? QStringLiteral("SOAP 1.%1").arg(soap->version)
                                       : QStringLiteral("Error %1").arg(soap->error);
    return QStringLiteral("%1 fault: %2 [%3] - '%4' - Details: %5\n")
        .arg(head, QString::fromUtf8(*code ? *code : ""), QString::fromUtf8(subcode),
             QString::fromUtf8(reason && *reason ? *reason : "[no reason]"),
             QString::fromUtf8(details && *details ? *details : "[no details]"));
}

void SarocGSoapThread::handleError(void *context)
{
    log_assert(describeError(static_cast<struct soap *>(context)), kRunContext);
}
