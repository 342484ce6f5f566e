/*
 * Carries requests to the server over gSOAP, one call at a time through one shared proxy, and
 * turns the answers into Qt values and signals. The busy flag m_busy keeps calls, proxy renewal
 * and the changes made by init and switchPort apart. Synchronous requests take the flag in
 * callBlocking and wait on the caller's thread. Asynchronous ones pass through request and issue
 * to a SoapCmdThread, or wait first in a queue that a timer drains, and are answered through
 * soapCmdComplete. Hooks on the proxy's socket functions cut waits short once the program is
 * ending.
 */
#include "designer/connection/sarocconnection.h"
#include "designer/connection/sarocproxy_p.h"
#include "designer/connection/soapcmddata_p.h"
#include "designer/connection/soapcmdthread.h"
#include "core/environment/designersecret.h"
#include "core/environment/logrecord.h"
#include "core/flow/xmlvalues.h"
#include "server/bindings/designerstatus.h"
#include "server/bindings/wirestrings.h"
#include "platform/instance/handover.h"
#include <QElapsedTimer>
#include <QSysInfo>
#include <QUuid>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

using WireStrings::logTime;
using WireStrings::toQt;
using WireStrings::toWire;
using sarocservice::Service;

namespace {

// The runtime's time-out form: seconds when whole, else negative
// microseconds; 0 (no limit) for no bound.
int soapTimeout(int ms)
{
    if (ms <= 0)
        return 0;
    if (ms % 1000 == 0)
        return ms / 1000;
    // The sign tells the runtime the unit: 2000 ms goes out as 2 (seconds), 2500 ms as -2500000
    // (microseconds).
    return -ms * 1000;
}

// The answers by which the server refuses the caller rather than failing:
// a SOAP fault of the client or without a known code, or an HTTP
// authentication status.
bool isRefusal(int code)
{
    return code == SOAP_CLI_FAULT || code == SOAP_FAULT || code == 401 || code == 403;
}

// The end of the program cuts every call to the server: from SIGTERM,
// SIGINT or SIGHUP on, no call waits for the server past kEndGraceMs, so
// that the close (with the shutdown it asks of the server) still has its
// moment and a server that answers nothing holds the designer no longer.
constexpr qint64 kEndGraceMs = 10000;
// Also the longest delay before a waiting call notices that the end has cut it, since the check
// runs once per step.
constexpr int kWaitStepMs = 200;
// A send goes in pieces no larger than a writable socket takes at once.
constexpr size_t kSendPiece = 4096;

// The runtime's own socket functions, which the hooks below call for the real work. They are null
// until waitBeforeEnd has stored them, and it does so before it installs a hook.
size_t (*s_runtimeRecv)(struct soap *, char *, size_t) = nullptr;
int (*s_runtimeSend)(struct soap *, const char *, size_t) = nullptr;
SOAP_SOCKET (*s_runtimeOpen)(struct soap *, const char *, const char *, int) = nullptr;

// Compares the time since the termination request with the grace: at 9999 ms calls still go on, at
// 10000 ms they are cut.
bool endCutsCalls()
{
    return InstanceHandOver::msSinceTerminationRequest() >= kEndGraceMs;
}

// The runtime's time-out form in ms; -1 for none.
qint64 timeoutMs(int soapTimeout)
{
    if (soapTimeout > 0)
        return qint64(soapTimeout) * 1000;
    // Rounds up, so a bound below one millisecond does not become 0: -1 gives 1 ms, and -2500000
    // gives 2500 ms.
    if (soapTimeout < 0)
        return (-qint64(soapTimeout) + 999) / 1000;
    return -1;
}

// Waits in short steps until the socket is ready for `events` (or has
// failed, which the runtime's own call then reports); false when the
// context's time-out passed first or the program's end cut the call.
bool readyBeforeEnd(struct soap *soap, short events, int soapTimeout)
{
#ifdef WITH_OPENSSL
    if (soap->ssl)
        return true; // the TLS layer may hold bytes the socket does not show
#endif
    // Without a socket there is nothing to poll; the runtime's function is left to report the
    // state.
    if (!soap_valid_socket(soap->socket))
        return true;
    // Either -1 or at least 1. With -1 the loop has no deadline and ends only by a ready or failed
    // socket or by the program's end.
    const qint64 bound = timeoutMs(soapTimeout);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Checked before each poll, so a call begun after the grace is cut at once, even when its
        // socket is ready.
        if (endCutsCalls())
            return false;
        qint64 step = kWaitStepMs;
        // The last step is shortened to what is left: a bound of 500 ms polls for about 200, 200
        // and 100. The floor of 0 matters because poll takes a negative time as a wait without
        // limit.
        if (bound >= 0)
            step = std::max<qint64>(0, std::min(step, bound - waited.elapsed()));
        struct pollfd ready = {soap->socket, events, 0};
        const int result = ::poll(&ready, 1, int(step));
        // A signal that interrupts poll (EINTR) is no result: the loop goes round again, and the
        // clock keeps the time already spent.
        if (result > 0 || (result < 0 && errno != EINTR))
            return true;
        if (bound >= 0 && waited.elapsed() >= bound)
            return false;
    }
}

// Stands in for the runtime's receive on each context that waitBeforeEnd prepared. It waits first,
// so the runtime's function is entered when the socket has something to report.
size_t recvBeforeEnd(struct soap *soap, char *buffer, size_t length)
{
    if (!readyBeforeEnd(soap, POLLIN, soap->recv_timeout)) {
        soap->errnum = 0; // read as a time-out
        return 0;
    }
    return s_runtimeRecv(soap, buffer, length);
}

// Sends in pieces with a wait before each one: 10000 bytes go as 4096, 4096 and 1808. The send
// time-out therefore bounds each piece, not the whole. When it stops early, the pieces before have
// already left.
int sendBeforeEnd(struct soap *soap, const char *data, size_t length)
{
    while (length > 0) {
        const size_t piece = std::min(length, kSendPiece);
        if (!readyBeforeEnd(soap, POLLOUT, soap->send_timeout)) {
            soap->errnum = 0;
            return SOAP_EOF;
        }
        const int code = s_runtimeSend(soap, data, piece);
        if (code != SOAP_OK)
            return code;
        data += piece;
        length -= piece;
    }
    return SOAP_OK;
}

// A connection's own wait is short (the connect bound); past the grace
// none is begun.
SOAP_SOCKET openBeforeEnd(struct soap *soap, const char *endpoint, const char *host, int port)
{
    if (endCutsCalls()) {
        soap->errnum = 0;
        soap->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    return s_runtimeOpen(soap, endpoint, host, port);
}

// Every wait of a context on its socket goes through the three above.
void waitBeforeEnd(struct soap *soap)
{
    if (!soap)
        return;
    // The originals are stored from the first context only. Taking them again from a context that
    // already has the hooks would make each hook call itself without end.
    static std::once_flag runtime;
    std::call_once(runtime, [soap] {
        s_runtimeRecv = soap->frecv;
        s_runtimeSend = soap->fsend;
        s_runtimeOpen = soap->fopen;
    });
    soap->frecv = recvBeforeEnd;
    soap->fsend = sendBeforeEnd;
    soap->fopen = openBeforeEnd;
}

// Serves both the single answer (SoapGetJobInfo) and the list (SoapGetJobsInfo), so a field added
// here reaches both signals.
MFilesPaneJobInfo toRecord(const sarocservice::FilesPaneJobInfo &wire)
{
    MFilesPaneJobInfo info;
    info.jobPath = toQt(wire.jobPath);
    info.jobPrefix = toQt(wire.jobPrefix);
    info.jobTicketIsValid = wire.jobTicketIsValid;
    info.waitingSince = toQt(wire.waitingSince);
    info.jobState = toQt(wire.jobState);
    info.enteredState = toQt(wire.enteredState);
    info.submitPoint = toQt(wire.submitPoint);
    info.submitted = toQt(wire.submitted);
    info.userName = toQt(wire.userName);
    info.custom1 = toQt(wire.custom1);
    info.custom2 = toQt(wire.custom2);
    info.custom3 = toQt(wire.custom3);
    info.custom4 = toQt(wire.custom4);
    info.custom5 = toQt(wire.custom5);
    return info;
}

// Keeps the order of the columns and gives one wire entry per column; an empty list gives an empty
// vector.
std::vector<sarocservice::CustomColumn> toWireColumns(const QList<MCustomColumn> &columns)
{
    std::vector<sarocservice::CustomColumn> out;
    out.reserve(static_cast<size_t>(columns.size()));
    for (const MCustomColumn &column : columns) {
        sarocservice::CustomColumn wire;
        wire.editorType = toWire(column.editorType);
        wire.expression = toWire(column.expression);
        out.push_back(wire);
    }
    return out;
}

} // namespace

const QString SarocConnection::kNetworkError = QStringLiteral("Network error");

// The order of the body matters: the endpoint bytes are built before the proxy that points at
// them, and the credentials are set on the finished proxy. m_sessionId is new for each connection
// object; setFlowEdited and flowEditors send it. The timer looks once a minute whether the proxy
// is worn.
SarocConnection::SarocConnection(const QString &applicationName, bool timeOut,
                                 const QString &user, const QString &password,
                                 const QString &hostName, int port)
    : m_timeOut(timeOut)
    , m_user(user)
    , m_password(password)
    , m_applicationName(applicationName)
    , m_hostName(hostName)
    , m_sessionId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_port(port)
    , m_serverName(tr("<not yet available>"))
    , m_statusString(tr("Never connected"))
{
    rebuildEndpoint();
    makeProxy();
    setConnectionInfo(applicationName, user, password);
    m_requestCount.store(0);
    m_renewTimer = startTimer(60000);
}

// Takes the busy flag before it frees the proxy, so no call is using it at that moment. Requests
// still in the queue are not sent, because their timer is already gone.
SarocConnection::~SarocConnection()
{
    if (m_renewTimer)
        killTimer(m_renewTimer);
    if (m_queueTimer)
        killTimer(m_queueTimer);
    waitBlocked(); // a running call ends within its bounds
    m_proxy.reset();
    unblock();
}

// Empty on purpose of the class's design: the work runs on the caller's thread or on a
// SoapCmdThread, so starting this thread does nothing.
void SarocConnection::run()
{
}

void SarocConnection::rebuildEndpoint()
{
    m_endpointBytes = (QStringLiteral("http://") + m_hostName + QLatin1Char(':')
                       + QString::number(m_port))
                          .toLocal8Bit();
    if (m_proxy)
        m_proxy->endpoint = m_endpointBytes.constData();
}

// Aims the proxy at the endpoint, user and password bytes this object owns. These are bare
// pointers, so it must run again after any of the three byte arrays is replaced.
void SarocConnection::pointProxy()
{
    if (!m_proxy)
        return;
    m_proxy->endpoint = m_endpointBytes.constData();
    if (m_proxy->soap) {
        m_proxy->soap->userid = m_userIdBytes.constData();
        m_proxy->soap->passwd = m_passwordBytes.constData();
    }
}

// Destroys the old proxy with its context and builds a new one. The hooks and the pointers belong
// to the context, so a new proxy needs both before its first call. Outside the constructor the
// caller must hold the busy flag.
void SarocConnection::makeProxy()
{
    m_proxy = std::make_unique<Service>();
    waitBeforeEnd(m_proxy->soap);
    pointProxy();
}

// Takes no busy flag itself: init holds it around this call. Called alone, it needs a moment
// without a running call, as setPortNumber does.
void SarocConnection::setHostName(const QString &host)
{
    m_hostName = host;
    rebuildEndpoint();
}

void SarocConnection::setPortNumber(int port)
{
    m_port = port;
    rebuildEndpoint();
}

// Changes the port between two calls and leaves host and credentials as they are. It waits until a
// running call has ended.
void SarocConnection::switchPort(int port)
{
    waitBlocked();
    setPortNumber(port);
    unblock();
}

// Replaces bytes that a running call reads, so the caller must hold the busy flag or know that no
// call runs.
void SarocConnection::setConnectionInfo(const QString &applicationName, const QString &user,
                                        const QString &password)
{
    m_applicationName = applicationName;
    m_user = user;
    m_password = password;
    applyCredentials();
}

// Builds the two strings the server gets: the user id is "user;application", and the password is
// the given one or, when that is empty, the designer's secret. Both callBlocking and issue run it
// before each call, so a renewed secret is used from the next call on. The caller holds the busy
// flag.
void SarocConnection::applyCredentials()
{
    m_userIdBytes = (m_user + QLatin1Char(';') + m_applicationName).toLocal8Bit();
    if (m_password.isEmpty()) {
        // The secret is kept between calls and read again only when marked stale or still empty;
        // an empty read is thus tried again at the next call.
        if (m_secretStale || m_secret.isEmpty()) {
            m_secret = DVCore::DesignerSecret::read();
            m_secretStale = false;
        }
        m_passwordBytes = m_secret;
    } else {
        m_passwordBytes = m_password.toLocal8Bit();
    }
    pointProxy();
}

void SarocConnection::init(const QString &host, int port, const QString &user,
                           const QString &password)
{
    // A call in flight reads the endpoint and the credentials: they change
    // only between calls.
    waitBlocked();
    setHostName(host);
    setConnectionInfo(m_applicationName, user, password);
    setPortNumber(port);
    unblock();
}

// callProxy reads the limits while it prepares a call, so new ones apply from the next call on.
void SarocConnection::setCallLimits(const SarocCallLimits &limits)
{
    m_limits = limits;
}

// --- busy flag ---------------------------------------------------------------------------------

void SarocConnection::waitBlocked()
{
    // Takes the busy flag, trying every 100 ms until it is free. The flag does not know its
    // holder: a thread that already holds it and calls this again waits forever, so nothing run
    // inside a call may start another blocking request.
    bool expected = false;
    while (!m_busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        // A failed exchange has written the current value, true, into expected. Without this reset
        // the next try would match true and "take" a flag that another holds.
        expected = false;
        QThread::msleep(100);
    }
}

bool SarocConnection::isBlocked() const
{
    return m_busy.load(std::memory_order_acquire);
}

void SarocConnection::unblock()
{
    // The release pairs with the acquire of the next taker, who then sees the changes made to the
    // proxy and the credentials. It may run on another thread than the one that took the flag.
    m_busy.store(false, std::memory_order_release);
}

// --- calls -------------------------------------------------------------------------------------

int SarocConnection::callProxy(CallKind kind, const ProxyCall &call)
{
    // Prepares the context and makes one call; the busy flag must be held and the credentials
    // applied. The count feeds renewProxyIfWorn.
    m_requestCount.fetch_add(1);
    if (struct soap *soap = m_proxy->soap) {
        int bound = m_limits.ordinaryMs;
        if (kind == CallKind::Status)
            bound = m_limits.statusMs;
        else if (kind == CallKind::Long)
            bound = m_limits.longMs;
        // The designer's own construction has no time-out flag; the flag
        // still narrows every send and receive to the Part's 60 seconds.
        const int io = m_timeOut ? std::min(bound, 60000) : bound;
        // Limits are set anew for each call, since its kind may differ from the last. With
        // m_timeOut and a bound of 120000 ms, a single send or receive gets 60 seconds while the
        // whole transfer gets 120.
        soap->connect_timeout = soapTimeout(m_limits.connectMs);
        soap->recv_timeout = soapTimeout(io);
        soap->send_timeout = soapTimeout(io);
        soap->transfer_timeout = soapTimeout(bound);
        soap->socket_flags = MSG_NOSIGNAL; // a peer that closed must not end the designer
        // The runtime forgets the credentials while it reads an answer.
        soap->userid = m_userIdBytes.constData();
        soap->passwd = m_passwordBytes.constData();
    }
    const int code = call(*m_proxy);
    // Only a refusal is noted. Other failures, such as a time-out, say nothing about the
    // credentials.
    if (isRefusal(code))
        noteRefusal();
    return code;
}

// The frame of the synchronous requests: take the flag, refresh the credentials, call, release. It
// returns the runtime's code, 0 for success, and emits nothing itself. The flag is free again
// before callers emit their signals, so a slot may make a new call.
int SarocConnection::callBlocking(CallKind kind, const ProxyCall &call)
{
    waitBlocked();
    applyCredentials();
    const int code = callProxy(kind, call);
    unblock();
    return code;
}

// Replaces the proxy once it has made more than kRequestsPerProxy calls. It runs from the minute
// timer, so some calls beyond that number are normal.
void SarocConnection::renewProxyIfWorn()
{
    if (!m_proxy || m_requestCount.load() <= kRequestsPerProxy)
        return;
    // A call under way: the next tick renews it, the caller never waits.
    bool expected = false;
    if (!m_busy.compare_exchange_strong(expected, true, std::memory_order_acquire))
        return;
    // The count starts again only once the flag is held; a renewal put off by a running call keeps
    // its count and is tried at the next tick.
    m_requestCount.store(0);
    makeProxy();
    m_proxyRenewals.fetch_add(1);
    unblock();
}

// Both timers belong to the connection's own thread. m_queueTimer is 0 while nothing waits, which
// no running timer has as its id.
void SarocConnection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_renewTimer)
        renewProxyIfWorn();
    else if (event->timerId() == m_queueTimer)
        issueQueued();
    else
        QThread::timerEvent(event);
}

// --- synchronous requests ----------------------------------------------------------------------

QString SarocConnection::getServerStatus()
{
    // Returns an empty string when the call fails and emits no tcpError, unlike most of the
    // requests below. A refusal that comes as a status text is noted too, and the text is still
    // returned.
    std::wstring status;
    const int code = callBlocking(CallKind::Status, [&](Service &proxy) {
        const int result = proxy.sarocservice__GetServerStatus(status);
        // Another server, or ours refusing a stale secret.
        if (result == 0
            && (toQt(status) == DVCore::XMLValues::INCORRECTSERVER
                || toQt(status) == DesignerStatus::secretRefused()))
            noteRefusal();
        return result;
    });
    return code == 0 ? toQt(status) : QString();
}

// False means either that the server answered so or that the call failed; only the failure also
// emits tcpError. cleanUpNow, isNoActivity and cleanLeaveOriginalsList follow the same pattern.
bool SarocConnection::shutdownServer()
{
    bool result = false;
    if (callBlocking(CallKind::Ordinary, [&](Service &proxy) {
            return proxy.sarocservice__ShutdownServer(result);
        })) {
        emit tcpError(kNetworkError);
        return false;
    }
    return result;
}

bool SarocConnection::cleanUpNow()
{
    bool result = false;
    if (callBlocking(CallKind::Ordinary,
                     [&](Service &proxy) { return proxy.sarocservice__CleanUpNow(result); })) {
        emit tcpError(kNetworkError);
        return false;
    }
    return result;
}

// A failed call gives false, so a server that cannot be reached does not count as idle.
bool SarocConnection::isNoActivity()
{
    bool result = false;
    if (callBlocking(CallKind::Ordinary,
                     [&](Service &proxy) { return proxy.sarocservice__IsNoActivity(result); })) {
        emit tcpError(kNetworkError);
        return false;
    }
    return result;
}

bool SarocConnection::cleanLeaveOriginalsList(const QString &flowId, const QString &elementId)
{
    bool result = false;
    if (callBlocking(CallKind::Ordinary, [&](Service &proxy) {
            return proxy.sarocservice__ClearLeaveOriginalsList(toWire(flowId), toWire(elementId),
                                                              result);
        })) {
        emit tcpError(kNetworkError);
        return false;
    }
    return result;
}

bool SarocConnection::setFlowEdited(const QString &flowId, bool edited)
{
    // The name others see: who runs this designer, and where.
    const QString name = QStringLiteral("%1 on %2")
                             .arg(qEnvironmentVariable("USER", QStringLiteral("a user")),
                                  QSysInfo::machineHostName());
    bool result = false;
    if (callBlocking(CallKind::Ordinary, [&](Service &proxy) {
            return proxy.sarocservice__SetFlowEdited(toWire(flowId), toWire(m_sessionId),
                                                    toWire(name), edited, result);
        }))
        return false; // only advice for other designers: no connection error for it
    return result;
}

// An empty list can mean nobody or a failed call; no signal tells the two apart.
QStringList SarocConnection::flowEditors(const QString &flowId)
{
    sarocservice::sarocservice__GetFlowEditorsResponse response;
    if (callBlocking(CallKind::Ordinary, [&](Service &proxy) {
            return proxy.sarocservice__GetFlowEditors(toWire(flowId), toWire(m_sessionId), response);
        }))
        return {}; // nobody known: the question goes without it

    QStringList names;
    for (const std::wstring &name : response.editors)
        names.append(toQt(name));
    return names;
}

// The blocking form of fetchFlowById. Both end in flowXmlArrived, so a listener cannot tell which
// one asked.
void SarocConnection::getFlowById(const QString &flowId)
{
    std::wstring flowXml;
    if (callBlocking(CallKind::Ordinary, [&](Service &proxy) {
            return proxy.sarocservice__GetFlowById(toWire(flowId), flowXml);
        })) {
        emit tcpError(kNetworkError);
        return;
    }
    emit flowXmlArrived(toQt(flowXml));
}

// An empty string stands for a failed call, and no signal is emitted here; getFlowStatus relies on
// that.
QString SarocConnection::flowState(const QString &flowId)
{
    std::wstring status;
    if (callBlocking(CallKind::Ordinary, [&](Service &proxy) {
            return proxy.sarocservice__GetFlowStatus(toWire(flowId), status);
        }))
        return QString();
    return toQt(status);
}

// Keeps a failure apart from an empty list: on false, ids is left as it was.
bool SarocConnection::flowIds(QStringList &ids)
{
    sarocservice::sarocservice__GetFlowListResponse response;
    if (callBlocking(CallKind::Ordinary,
                     [&](Service &proxy) { return proxy.sarocservice__GetFlowList(response); }))
        return false;
    ids = toQt(response.flowList);
    return true;
}

void SarocConnection::getFlowStatus(const QString &flowId)
{
    const QString status = flowState(flowId);
    // An empty status is taken as a failure, whether the call failed or the server sent an empty
    // text.
    if (status.isEmpty()) {
        emit tcpError(kNetworkError);
        return;
    }
    emit flowStatusArrived(flowId, status);
}

void SarocConnection::getFlowElements(const QString &flowId)
{
    sarocservice::sarocservice__GetFlowElementsResponse response;
    if (callBlocking(CallKind::Ordinary, [&](Service &proxy) {
            return proxy.sarocservice__GetFlowElements(toWire(flowId), response);
        })) {
        emit tcpError(kNetworkError);
        return;
    }
    FlowElementList elements;
    elements.reserve(static_cast<qsizetype>(response.elements.size()));
    for (const sarocservice::FlowElement &wire : response.elements)
        elements.append(KessikFlowElement{toQt(wire.elementName), toQt(wire.elementBackingPath),
                                          wire.elementInConnection});
    emit flowElementsArrived(flowId, elements);
}

// Reads page after page and emits each as it comes, so listeners get several signals. The busy
// flag is free between pages, and other calls may slip in. If a later page fails, the earlier ones
// have been delivered and newest holds the time of the last record received.
void SarocConnection::getKessikLogs(const QString &timeStamp, QDateTime &newest)
{
    // The server answers a page at a time; a full page means more follow
    // after its last record's time. Bounded: a page that does not move the
    // time on (a server that ignores it) ends the reading.
    constexpr int kMostPages = 100000;
    newest = logTime(timeStamp);
    QString after = timeStamp;
    for (int page = 0; page < kMostPages; ++page) {
        sarocservice::sarocservice__GetKessikLogsResponse response;
        const int code = callBlocking(CallKind::Ordinary, [&](Service &proxy) {
            return proxy.sarocservice__GetKessikLogs(toWire(after), response);
        });
        if (code) {
            emit tcpError(kNetworkError);
            return;
        }
        KessikLogRecordList records;
        records.reserve(static_cast<qsizetype>(response.kessikLogs.size()));
        for (const sarocservice::KessikLoggedRecord &wire : response.kessikLogs)
            records.append(KessikLogRecord{wire.recId, toQt(wire.timeStamp), toQt(wire.module),
                                           toQt(wire.flowName), toQt(wire.jobName),
                                           toQt(wire.message), toQt(wire.type)});
        // For an empty page last equals after, which also ends the reading.
        const QString last = records.isEmpty() ? after : records.constLast().timeStamp;
        if (!records.isEmpty())
            newest = logTime(last);
        // Asked after T0, a full page ending at T1 leads to a question after T1. A shorter page
        // ending at T2 is the last one, and newest is then T2.
        const bool more = records.size() >= LogRecord::kLogQueryPage && last != after;
        // The first argument is the time this page was asked for, which equals timeStamp only for
        // the first page.
        emit kessikLogsArrived(after, records);
        if (!more)
            return;
        after = last;
    }
}

// Unlike removeFlow it emits nothing: neither a failed call nor the server's answer is passed on.
void SarocConnection::removeFlowBlocking(const QString &flowId)
{
    bool removed = false;
    callBlocking(CallKind::Ordinary, [&](Service &proxy) {
        return proxy.sarocservice__RemoveFlow(toWire(flowId), removed);
    });
}

// --- asynchronous requests ---------------------------------------------------------------------

void SarocConnection::request(SoapRequest code, const QString &text, const FillRequest &fill)
{
    // Packs a request and either starts it or queues it. fill runs here, before the function
    // returns, so the callers' lambdas may capture their arguments by reference even when the
    // request is sent much later.
    QueuedRequest queued{0, code, text, std::make_shared<SoapCmdData>()};
    queued.data->text1 = text.toStdWString();
    if (fill)
        fill(*queued.data);
    // Another thread may wait, so it takes the flag and bypasses the queue, possibly overtaking
    // what waits there. It also stays away from m_queued, m_owners and m_nextSerial, which have no
    // lock and are used here by the connection's own thread alone. Its serial is 0, and no owner
    // is recorded.
    if (QThread::currentThread() != thread()) {
        waitBlocked();
        issue(queued);
        return;
    }
    queued.serial = m_nextSerial++;
    // Recorded before the request is queued or started, so abandonRequests can find it in both
    // states.
    if (m_nextOwner)
        m_owners.insert(queued.serial, m_nextOwner);
    // An owner counts for one request only; the next has none unless it is set again.
    m_nextOwner = nullptr;
    // The queue is tested first on purpose: while others wait, the flag is not even tried. Were it
    // taken and the request then queued, nobody would release it.
    bool expected = false;
    // Behind those queued before it, or when the flag is taken, it waits
    // in the queue; the window's thread does not wait here.
    if (!m_queued.isEmpty()
        || !m_busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        m_queued.append(std::move(queued));
        if (!m_queueTimer)
            m_queueTimer = startTimer(kQueueTickMs);
        return;
    }
    issue(queued);
}

// Must be entered with the busy flag held; the flag passes to the new thread. Serial and data are
// set before start, because the thread may read them at once. The data is moved out, so a queued
// request can be issued only once.
void SarocConnection::issue(QueuedRequest &queued)
{
    applyCredentials();
    auto *thread = new SoapCmdThread(this, queued.code, queued.text);
    thread->setSerial(queued.serial);
    thread->data() = std::move(*queued.data);
    thread->start(); // the thread clears the busy flag after its call
}

void SarocConnection::issueQueued()
{
    // The timer ends one tick after the last request has left. Setting it to 0 lets request start
    // a new one.
    if (m_queued.isEmpty()) {
        killTimer(m_queueTimer);
        m_queueTimer = 0;
        return;
    }
    bool expected = false;
    // A call is running: the queue stays as it is until the next tick. At most one request leaves
    // per tick, in the order of arrival.
    if (!m_busy.compare_exchange_strong(expected, true, std::memory_order_acquire))
        return;
    QueuedRequest queued = m_queued.takeFirst();
    issue(queued);
}

// Drops what an owner still waits for. Its pointer is only compared, never followed. With serial 7
// running and 8 queued, 8 is removed and never sent; 7 goes on at the server, but its answer is
// discarded.
void SarocConnection::abandonRequests(const void *owner)
{
    // Needed for the lookup below: a request without an owner yields null there, so a null owner
    // would match all of those.
    if (!owner)
        return;
    for (auto it = m_queued.begin(); it != m_queued.end();) {
        if (m_owners.value(it->serial) == owner) {
            m_owners.remove(it->serial);
            it = m_queued.erase(it);
        } else {
            ++it;
        }
    }
    // Only requests already issued are left now. Done before the queue loop, this would also mark
    // queued serials that never come back, and they would stay in m_abandoned.
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (it.value() == owner) {
            m_abandoned.insert(it.key());
            it = m_owners.erase(it);
        } else {
            ++it;
        }
    }
}

void SarocConnection::fetchFlowById(const QString &flowId)
{
    request(SoapGetFlowById, flowId);
}

void SarocConnection::getFlowList()
{
    request(SoapGetFlowList);
}

void SarocConnection::getUIXml()
{
    request(SoapGetUIXml);
}

void SarocConnection::startFlow(const QString &id)
{
    request(SoapStartFlow, id);
}

void SarocConnection::stopFlow(const QString &id)
{
    request(SoapStopFlow, id);
}

void SarocConnection::removeFlow(const QString &id)
{
    request(SoapRemoveFlow, id);
}

void SarocConnection::submitFlow(const QString &flowXml, bool validate)
{
    request(SoapSubmitFlow, flowXml, [validate](SoapCmdData &data) { data.flag = validate; });
}

void SarocConnection::getUniqueId()
{
    request(SoapGetUniqueId);
}

void SarocConnection::submitSettings(const QString &settingsXml)
{
    request(SoapSubmitSettings, settingsXml);
}

void SarocConnection::getServerSettings()
{
    request(SoapGetServerSettings);
}

void SarocConnection::setHoldProperty(const QString &holdXml)
{
    request(SoapSetHoldProperty, holdXml);
}

// The objType travels as text1, the rest in text2 to text5. The numbering is a contract with the
// code that makes the call, so slots may not be swapped on one side alone.
void SarocConnection::getPluginData(const QString &objType, const QString &flowXml,
                                    const QString &objectId, const QString &propName,
                                    const QString &objectInfo)
{
    request(SoapGetPluginData, objType, [&](SoapCmdData &data) {
        data.text2 = toWire(flowXml);
        data.text3 = toWire(objectId);
        data.text4 = toWire(propName);
        data.text5 = toWire(objectInfo);
    });
}

void SarocConnection::getDatabase()
{
    request(SoapGetDatabase);
}

void SarocConnection::getProgressInfo()
{
    request(SoapGetProgressInfo);
}

void SarocConnection::resetStatistics()
{
    request(SoapResetStatistics);
}

void SarocConnection::importFlow(const QString &filePath)
{
    request(SoapImportFlow, filePath);
}

void SarocConnection::exportFlow(const QString &id, const QString &filePath)
{
    request(SoapExportFlow, id, [&](SoapCmdData &data) { data.text2 = toWire(filePath); });
}

void SarocConnection::submitFlowName(const QString &flowXml)
{
    request(SoapSubmitFlowName, flowXml);
}

void SarocConnection::getUserDatabase()
{
    request(SoapGetUserDatabase);
}

void SarocConnection::setApplicationPath(const QString &pluginName,
                                         const QString &applicationPath)
{
    request(SoapSetApplicationPath, pluginName,
            [&](SoapCmdData &data) { data.text2 = toWire(applicationPath); });
}

void SarocConnection::clearLogs()
{
    request(SoapClearLogs);
}

void SarocConnection::retryJob(const QString &jobPath)
{
    request(SoapRetryJob, jobPath);
}

void SarocConnection::getDashboardData()
{
    request(SoapGetDashboardData);
}

// The path is set in fill, which runs after request has filled text1 from the empty text and so
// replaces it.
void SarocConnection::getJobInfo(const QString &jobPath, const QList<MCustomColumn> &columns)
{
    request(SoapGetJobInfo, QString(), [&](SoapCmdData &data) {
        data.text1 = toWire(jobPath);
        data.customColumns = toWireColumns(columns);
    });
}

void SarocConnection::getDatasets(const QString &jobId)
{
    request(SoapGetDatasets, jobId, [](SoapCmdData &data) { data.datasetsResult.clear(); });
}

void SarocConnection::getJobsInfo(const QStringList &jobPaths, const QList<MCustomColumn> &columns)
{
    request(SoapGetJobsInfo, QString(), [&](SoapCmdData &data) {
        data.list = toWire(jobPaths);
        data.customColumns = toWireColumns(columns);
    });
}

void SarocConnection::retryJobs(const QStringList &jobPaths)
{
    request(SoapRetryJobs, QString(), [&](SoapCmdData &data) { data.list = toWire(jobPaths); });
}

void SarocConnection::retryDashboardItems(const QStringList &itemIds)
{
    request(SoapRetryDashboardItems, QString(),
            [&](SoapCmdData &data) { data.list = toWire(itemIds); });
}

void SarocConnection::searchForApplication(const QString &pluginName)
{
    request(SoapSearchForApplication, pluginName);
}

void SarocConnection::isPropertyValid(const QString &flowXml, const QString &objectId,
                                      const QString &tag, const QString &value)
{
    request(SoapIsPropertyValid, flowXml, [&](SoapCmdData &data) {
        data.text2 = toWire(objectId);
        data.text3 = toWire(tag);
        data.text4 = toWire(value);
    });
}

void SarocConnection::getAllFlows()
{
    request(SoapGetAllFlows);
}

// Like getPluginData, but connId takes text4 and moves propName and objectInfo on to text5 and
// text6.
void SarocConnection::getConnectionData(const QString &objType, const QString &flowXml,
                                        const QString &objectId, const QString &connId,
                                        const QString &propName, const QString &objectInfo)
{
    request(SoapGetConnectionData, objType, [&](SoapCmdData &data) {
        data.text2 = toWire(flowXml);
        data.text3 = toWire(objectId);
        data.text4 = toWire(connId);
        data.text5 = toWire(propName);
        data.text6 = toWire(objectInfo);
    });
}

// Here too connId shifts the slots: tag and value are text4 and text5, where isPropertyValid has
// them in text3 and text4.
void SarocConnection::isConnectionPropertyValid(const QString &flowXml, const QString &objectId,
                                                const QString &connId, const QString &tag,
                                                const QString &value)
{
    request(SoapIsConnectionPropertyValid, flowXml, [&](SoapCmdData &data) {
        data.text2 = toWire(objectId);
        data.text3 = toWire(connId);
        data.text4 = toWire(tag);
        data.text5 = toWire(value);
    });
}

void SarocConnection::getVariableValue(const QStringList &variables, const QString &jobPrefix,
                                       const QString &flowId, const QString &propName,
                                       const QString &objectId, bool isCondition)
{
    request(SoapGetVariableValue, QString(), [&](SoapCmdData &data) {
        data.variableInfo.jobPrefix = toWire(jobPrefix);
        data.variableInfo.flowId = toWire(flowId);
        data.variableInfo.propName = toWire(propName);
        data.variableInfo.objectId = toWire(objectId);
        data.variableInfo.isCondition = isCondition;
        data.list = toWire(variables);
    });
}

void SarocConnection::scanFoldersNow(const QString &flowId)
{
    request(SoapScanFoldersNow, flowId);
}

void SarocConnection::scanNow(const QString &flowId, const QString &objectId)
{
    request(SoapScanNow, flowId, [&](SoapCmdData &data) { data.text2 = toWire(objectId); });
}

void SarocConnection::getServerStatusStr()
{
    request(SoapGetServerStatusStr);
}

// --- answers -----------------------------------------------------------------------------------

void SarocConnection::soapCmdComplete(SoapCmdThread *thread)
{
    // Turns a finished thread's result into the one signal for its request. The owner entry is
    // dropped in any case, so m_owners does not grow.
    if (!thread)
        return;
    m_owners.remove(thread->serial());
    // The removal is test and cleanup in one. It comes before the check of the result, so an
    // abandoned request that failed stays silent as well.
    if (m_abandoned.remove(thread->serial()))
        return;
    // The same signal serves every request and does not say which one failed.
    if (thread->resultCode() != 0) {
        emit tcpError(kNetworkError);
        return;
    }
    SoapCmdData &data = thread->data();
    const QString text1 = toQt(data.text1);
    // There is no default: a request code without a case emits nothing, so a new request needs its
    // own case here.
    switch (thread->request()) {
    case SoapGetFlowList:
        emit flowListArrived(toQt(data.listResult));
        break;
    case SoapGetUIXml:
        emit uiXmlArrived(toQt(data.textResult));
        break;
    // Carries only the id that was sent. Reaching this point means the call itself returned 0.
    case SoapStartFlow:
        emit flowStarted(text1);
        break;
    case SoapStopFlow:
        emit flowStopped(text1);
        break;
    case SoapRemoveFlow:
        emit flowRemoved(text1, data.flagResult);
        break;
    // The last argument is derived: it is true when resultXml is empty. SoapSubmitFlowName does
    // the same, while flowImported passes the two texts without such a flag.
    case SoapSubmitFlow:
        emit flowSubmitted(toQt(data.submitResult.outputFlowXml),
                           toQt(data.submitResult.resultXml),
                           data.submitResult.resultXml.empty());
        break;
    case SoapGetUniqueId:
        emit uniqueIdArrived(toQt(data.textResult));
        break;
    case SoapSubmitSettings:
        emit settingsSubmitted(data.flagResult);
        break;
    case SoapGetServerSettings:
        emit settingsXmlArrived(toQt(data.textResult));
        break;
    case SoapSetHoldProperty:
        emit holdPropertySet(data.flagResult);
        break;
    // Three requests share this signal, and the list alone does not show which of them it answers.
    case SoapGetPluginData:
    case SoapGetConnectionData:
    case SoapGetVariableValue:
        emit pluginDataReceived(toQt(data.listResult));
        break;
    case SoapGetDatabase:
        emit databaseInfoArrived(toQt(data.textResult));
        break;
    case SoapGetProgressInfo:
        emit progressInfoArrived(toQt(data.textResult));
        break;
    case SoapResetStatistics:
        emit statisticsReset(data.flagResult);
        break;
    case SoapImportFlow:
        emit flowImported(toQt(data.submitResult.outputFlowXml),
                          toQt(data.submitResult.resultXml));
        break;
    // As with a submitted flow, an empty result text makes the last argument true.
    case SoapExportFlow:
        emit flowExported(text1, toQt(data.textResult), data.textResult.empty());
        break;
    case SoapSubmitFlowName:
        emit flowNameSubmitted(toQt(data.submitResult.outputFlowXml),
                               toQt(data.submitResult.resultXml),
                               data.submitResult.resultXml.empty());
        break;
    case SoapGetUserDatabase:
        emit userDatabaseInfoArrived(toQt(data.textResult));
        break;
    case SoapSetApplicationPath:
        emit applicationPathSet(data.flagResult);
        break;
    case SoapClearLogs:
        emit logsCleared(data.flagResult);
        break;
    case SoapRetryJob:
        emit jobRetried(data.flagResult);
        break;
    case SoapGetDashboardData:
        emit dashboardDataReceived(toQt(data.textResult));
        break;
    case SoapGetJobInfo:
        emit jobInfoArrived(toRecord(data.jobInfoResult));
        break;
    case SoapGetDatasets: {
        QList<JobDataset> datasets;
        datasets.reserve(static_cast<qsizetype>(data.datasetsResult.size()));
        for (const sarocservice::DatasetInfo &wire : data.datasetsResult) {
            JobDataset dataset;
            dataset.name = toQt(wire.name);
            dataset.model = toQt(wire.model);
            // The body stays raw bytes and is copied with its length, so zero bytes inside it
            // survive; the other fields are converted as text.
            dataset.body = QByteArray(wire.body.data(), static_cast<qsizetype>(wire.body.size()));
            dataset.error = toQt(wire.error);
            datasets.append(dataset);
        }
        emit datasetsArrived(datasets);
        break;
    }
    case SoapGetJobsInfo: {
        QList<MFilesPaneJobInfo> infos;
        infos.reserve(static_cast<qsizetype>(data.jobsInfoResult.size()));
        for (const sarocservice::FilesPaneJobInfo &wire : data.jobsInfoResult)
            infos.append(toRecord(wire));
        emit jobsInfoArrived(infos);
        break;
    }
    case SoapRetryJobs:
        emit jobsRetried(data.flagResult);
        break;
    case SoapRetryDashboardItems:
        emit dashboardItemsRetried(data.flagResult);
        break;
    case SoapSearchForApplication:
        emit searchForApplicationResultArrived(text1, toQt(data.textResult));
        break;
    // Only the verdict is passed on, without the object or the tag, for both kinds of property.
    case SoapIsPropertyValid:
    case SoapIsConnectionPropertyValid:
        emit propertyIsValid(data.flagResult);
        break;
    case SoapGetFlowById:
        emit flowXmlArrived(toQt(data.textResult));
        break;
    case SoapGetAllFlows:
        emit allFlowsArrived(toQt(data.listResult));
        break;
    case SoapScanFoldersNow:
        emit flowScanStarted(data.flagResult);
        break;
    case SoapScanNow:
        emit folderScanStarted(data.flagResult);
        break;
    case SoapGetServerStatusStr:
        emit serverStatusArrived(toQt(data.textResult));
        break;
    }
}
