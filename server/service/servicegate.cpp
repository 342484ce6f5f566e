#include "server/service/servicegate.h"
#include <QSet>
#include "server/bindings/soapcontextrecord.h"
#include "core/environment/logging.h"
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QMutexLocker>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "stdsoap2.h"

namespace ServiceGate {
namespace {

// What a plain HTTP caller whose connection the table ends before its
// request's head arrived reads: busy (for a newer caller, or the service
// stops), or too slow to send it.
constexpr char kBusyStatus[] = "503 Service Unavailable";
constexpr char kTimeoutStatus[] = "408 Request Timeout";

// One context's gate: the policy, the runtime's own callbacks it wraps,
// what it found of the caller and the bytes received so far.
struct GateRecord
{
    static constexpr char kPluginId[] = "lomvard-service-gate";

    // A connection's copy keeps the policy and the wrapped callbacks and
    // starts with no caller, count or connection of its own.
    GateRecord forCopy() const
    {
        GateRecord copy;
        copy.policy = policy;
        copy.parse = parse;
        copy.recv = recv;
        copy.parseHeader = parseHeader;
        copy.close = close;
        return copy;
    }

    Policy policy;
    int (*parse)(struct soap *) = nullptr;                 // wrapped
    size_t (*recv)(struct soap *, char *, size_t) = nullptr; // wrapped
    int (*parseHeader)(struct soap *, const char *, const char *) = nullptr; // wrapped
    // The request's "Content-Encoding" other than "identity" (bounded).
    QByteArray encoding;
    int (*close)(struct soap *, SOAP_SOCKET) = nullptr;      // wrapped once attached
    Caller caller = Caller::Unchecked;
    quint64 limit = kRefusedRequestBytes; // 0: none
    quint64 received = 0;
    bool limitReported = false;
    QByteArray headTail; // the last bytes received while the head was incomplete
    // A refused caller's body, read ahead to look at it, handed to the
    // runtime before any further byte (from `replayAt` on).
    QByteArray replay;
    qsizetype replayAt = 0;
    // A known caller's body as it arrives: plain XML, or the envelope of
    // a DIME message.
    bool scanDecided = false;
    bool dime = false;
    TagScanner scanner;
    DimeEnvelopeScanner dimeScanner;
    // A known caller's body as it arrives: since when, and the count of
    // received bytes before its first byte. Not started: no minimum rate.
    QElapsedTimer bodyTimer;
    quint64 bodyBase = 0;
    // A known caller's body of an announced length (not chunked): the count
    // of received bytes at its end, and the length the runtime read; 0
    // when unknown. A request whose body is in and whose XML the runtime
    // still reads is cut short: it is answered at once, never waited for.
    quint64 bodyEnd = 0;
    quint64 bodyLength = 0;
    ConnectionTable *table = nullptr;
    ConnectionHandle connection;
};

GateRecord *recordOf(struct soap *soap)
{
    return SoapContextRecord::of<GateRecord>(soap);
}

void reportLimit(struct soap *soap, GateRecord &record);
void reportAttributes(struct soap *soap, GateRecord &record);
size_t limitedRecv(struct soap *soap, char *buffer, size_t length);
// limitedRecv without what was read ahead.
size_t gatedRecv(struct soap *soap, GateRecord *record, char *buffer, size_t length);

// The body bytes the runtime read with the head and holds in its buffer.
QByteArray bufferedBody(const struct soap *soap)
{
    if (soap->bufidx >= soap->buflen)
        return QByteArray();
    return QByteArray(soap->buf + soap->bufidx, qsizetype(soap->buflen - soap->bufidx));
}

bool isOpen(const Policy &policy, const QByteArray &operation)
{
    for (const char *const *open = policy.openOperations; open && *open; ++open)
        if (operation == *open)
            return true;
    return false;
}

// A refused caller's request: its body is read ahead (within the refused
// callers' limit) and looked at; only a plain XML request of an operation
// open to such callers goes on to the runtime's parser, which is handed the
// bytes read ahead. Any other gets the credentials fault, its body read and
// never parsed.
int screenRefused(struct soap *soap, GateRecord &record)
{
    const bool chunked = (soap->imode & SOAP_IO) == SOAP_IO_CHUNK;
    const quint64 length = chunked ? 0 : quint64(soap->length);
    const QByteArray body = bufferedBody(soap);
    // Held to the limit of refused callers: past it the connection ends
    // unanswered, as before the look.
    char chunk[16384];
    while (quint64(body.size()) + quint64(record.replay.size()) < length) {
        const size_t got = gatedRecv(soap, &record, chunk, sizeof(chunk));
        if (got == 0)
            return SOAP_EOF;
        record.replay.append(chunk, qsizetype(got));
    }
    TagScanner scanner;
    scanner.feed(body.constData(), body.size());
    scanner.feed(record.replay.constData(), record.replay.size());
    const bool whole = length > 0 && quint64(body.size() + record.replay.size()) >= length;
    if (whole && !scanner.tooManyAttributes() && isOpen(record.policy, scanner.operation()))
        return SOAP_OK;
    record.replay.clear();
    // Nothing more of this request is read: its answer closes the
    // connection. The envelope is not read either: the fault goes out in
    // SOAP 1.1, as to a client that says nothing of its version.
    soap->keep_alive = 0;
    if (!soap->version)
        soap->version = 1;
    return soap_sender_fault(soap, "The user name or password is not accepted", nullptr);
}

// Looks at the next bytes of a known caller's body: the envelope, a plain
// XML body or the SOAP envelope in a DIME message (whose attachments are no
// XML and are not looked at), is held to kMostAttributes attributes per
// element. False (reported) past it.
bool scanKnown(struct soap *soap, GateRecord &record, const char *bytes, qsizetype length)
{
    if (record.caller != Caller::Known || length <= 0)
        return true;
    if (!record.scanDecided) {
        record.scanDecided = true;
        // What the runtime reads as DIME: so announced and so begun (a DIME
        // record's first byte). Anything else is looked at as XML whole.
        record.dime = ((soap->imode | soap->mode) & SOAP_ENC_DIME)
            && (quint8(bytes[0]) & 0xF8) == 0x08;
    }
    const TagScanner *tags = &record.scanner;
    if (record.dime) {
        if (record.dimeScanner.done() && !record.dimeScanner.tags().tooManyAttributes())
            return true;
        record.dimeScanner.feed(bytes, length);
        tags = &record.dimeScanner.tags();
    } else {
        record.scanner.feed(bytes, length);
    }
    if (!tags->tooManyAttributes())
        return true;
    reportAttributes(soap, record);
    return false;
}

// A known caller's request waits while its user name holds the most
// requests served from its address, or its address the most of all its
// users, so that no one user or address holds every thread of the service. The busy fault when it waited too long, the
// end of input when the connection was ended meanwhile.
int admitKnown(struct soap *soap, GateRecord &record)
{
    if ((record.policy.knownPerCaller <= 0 && record.policy.knownPerAddress <= 0
         && record.policy.knownPerUser <= 0)
        || !record.table || !record.connection)
        return SOAP_OK;
    const QString user = QString::fromUtf8(soap->userid).left(256);
    const qint64 boundMs = qint64(soap->recv_timeout > 0 ? soap->recv_timeout : 60) * 1000;
    QElapsedTimer waited;
    waited.start();
    bool ended = false;
    while (!record.table->admit(record.connection, user, record.policy.knownPerCaller,
                                record.policy.knownPerAddress, &ended,
                                record.policy.knownPerUser)) {
        if (ended)
            return SOAP_EOF;
        if (waited.elapsed() >= boundMs) {
            soap->keep_alive = 0;
            if (!soap->version)
                soap->version = 1;
            return soap_receiver_fault(soap,
                                       "The server is busy with other requests of this user or "
                                       "from this address; try again later",
                                       nullptr);
        }
        QThread::msleep(10);
    }
    return SOAP_OK;
}

QString peerText(const struct soap *soap, const GateRecord &record);

// Notes a content encoding before the runtime sees the header: the runtime
// would inflate such a body behind this gate's size limit and attribute
// scan, which count the bytes as they arrive.
int noteHeader(struct soap *soap, const char *key, const char *value)
{
    GateRecord *record = recordOf(soap);
    if (record && key && value && !soap_tag_cmp(key, "Content-Encoding")
        && soap_tag_cmp(value, "identity"))
        record->encoding = QByteArray(value).left(64);
    return record && record->parseHeader ? record->parseHeader(soap, key, value) : SOAP_OK;
}

// A known caller's compressed request is refused before its body is read:
// no client of the service compresses what it sends.
int refuseCompressed(struct soap *soap, GateRecord &record)
{
    const QString encoding = record.encoding.isEmpty()
        ? QStringLiteral("a compressed stream")
        : QStringLiteral("Content-Encoding: ") + QString::fromLatin1(record.encoding);
    DVCore::LogMessage message;
    if (soap->userid)
        message.user = QString::fromUtf8(soap->userid).left(256);
    DVCore::Logging::instance()->log(
        DVCore::SevWarning,
        QStringLiteral("A compressed request (%1) from %2 to the %3 was refused; requests are "
                       "accepted uncompressed only")
            .arg(encoding, peerText(soap, record), QString::fromLatin1(record.policy.service)),
        QStringLiteral("ServiceGate::parseThenCheck"), message, false);
    soap->keep_alive = 0;
    if (!soap->version)
        soap->version = 1;
    return soap_sender_fault(soap, "Compressed requests are not accepted; send the request "
                                   "uncompressed",
                             nullptr);
}

// Reads the HTTP request line and headers with the runtime's parser, then
// checks the caller before a byte of the body is read.
int parseThenCheck(struct soap *soap)
{
    GateRecord *record = recordOf(soap);
    if (!record || !record->parse)
        return SOAP_EOF;
    const int result = record->parse(soap);
    if (result != SOAP_OK)
        return result;
    const bool known = record->policy.check && record->policy.check(soap);
    record->caller = known ? Caller::Known : Caller::Refused;
    if (known)
        record->limit = record->policy.knownRequestBytes;
    if (record->table && record->connection) {
        if (known)
            record->table->markKnown(record->connection);
        else
            record->table->markRefused(record->connection);
    }
    if (!known && record->policy.openOperations)
        return screenRefused(soap, *record);
    if (known && (!record->encoding.isEmpty() || (soap->mode & SOAP_ENC_ZLIB)
#ifdef WITH_ZLIB
                  || soap->zlib_in != SOAP_ZLIB_NONE
#endif
                  ))
        return refuseCompressed(soap, *record);
    if (known) {
        const int admitted = admitKnown(soap, *record);
        if (admitted != SOAP_OK)
            return admitted;
    }
    // What the runtime read with the head is the body's start.
    const QByteArray start = known ? bufferedBody(soap) : QByteArray();
    if (known && record->policy.minBodyBytesPerSecond > 0) {
        record->bodyTimer.start();
        record->bodyBase = record->received - quint64(start.size());
    }
    record->bodyEnd = 0;
    record->bodyLength = 0;
    if (known && (soap->imode & SOAP_IO) != SOAP_IO_CHUNK && soap->length > 0) {
        record->bodyLength = quint64(soap->length);
        record->bodyEnd = record->received - quint64(start.size()) + record->bodyLength;
    }
    return scanKnown(soap, *record, start.constData(), start.size()) ? SOAP_OK : SOAP_EOF;
}

QString peerText(const struct soap *soap, const GateRecord &record)
{
    quint32 ip = record.connection ? record.connection->ip : soap->ip;
#ifdef WITH_IPV6
    if (!ip && soap->ip6[0] == 0 && soap->ip6[1] == 0 && soap->ip6[2] == 0xFFFF)
        ip = soap->ip6[3];
#endif
    return QStringLiteral("%1.%2.%3.%4")
        .arg((ip >> 24) & 0xFF)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

// The request on `soap` ends unanswered for `reason`: the admin reads it
// here, once per connection (the caller only sees it closed).
void reportEnd(struct soap *soap, GateRecord &record, DVCore::Severity severity,
               const QString &reason)
{
    if (record.limitReported)
        return;
    record.limitReported = true;
    DVCore::LogMessage message;
    if (record.caller == Caller::Known && soap->userid)
        message.user = QString::fromUtf8(soap->userid).left(256);
    DVCore::Logging::instance()->log(severity, reason, QStringLiteral("ServiceGate::limitedRecv"),
                                     message, false);
}

// The request on `soap` passed its limit.
void reportLimit(struct soap *soap, GateRecord &record)
{
    const bool known = record.caller == Caller::Known;
    const QString text =
        known ? QStringLiteral("A request from %1 passed the %2's size limit of %3 bytes "
                               "(\"Largest request (MB)\"); the connection was closed without "
                               "an answer")
              : QStringLiteral("A request from %1 whose caller had not logged in passed the %2's "
                               "limit of %3 bytes for such requests; the connection was closed "
                               "without an answer");
    reportEnd(soap, record, known ? DVCore::SevWarning : DVCore::SevInfo,
              text.arg(peerText(soap, record), QLatin1String(record.policy.service)).arg(record.limit));
}

// Looks for the end of the request's head in what was just received (the
// last bytes before it kept for an end cut in two).
void noteHeadEnd(GateRecord &record, const char *buffer, size_t length)
{
    if (record.connection->headArrived.load())
        return;
    const QByteArray look = record.headTail + QByteArray::fromRawData(buffer, qsizetype(length));
    if (headState(look) == Head::Complete) {
        record.connection->headArrived.store(true);
        record.headTail.clear();
        return;
    }
    record.headTail = look.right(3);
}

// A known caller's request has an element with too many attributes.
void reportAttributes(struct soap *soap, GateRecord &record)
{
    reportEnd(soap, record, DVCore::SevWarning,
              QStringLiteral("A request from %1 to the %2 has an element with more than %3 "
                             "attributes; the connection was closed without an answer")
                  .arg(peerText(soap, record), QLatin1String(record.policy.service))
                  .arg(kMostAttributes));
}

// A known caller's body arrives slower than the policy's least rate (on
// average since its admission, once the grace has passed): false (reported)
// when it does.
bool fastEnough(struct soap *soap, GateRecord &record)
{
    if (!record.bodyTimer.isValid())
        return true;
    const qint64 elapsed = record.bodyTimer.elapsed();
    if (elapsed <= record.policy.rateGraceMs || elapsed <= 0)
        return true;
    const quint64 body = record.received - record.bodyBase;
    const quint64 least = record.policy.minBodyBytesPerSecond;
    if (body * 1000 >= least * quint64(elapsed))
        return true;
    reportEnd(soap, record, DVCore::SevWarning,
              QStringLiteral("A request from %1 to the %2 arrived at %3 bytes a second on "
                             "average over %4 s, below the least of %5; the connection was "
                             "closed without an answer")
                  .arg(peerText(soap, record), QLatin1String(record.policy.service))
                  .arg(body * 1000 / quint64(elapsed))
                  .arg(elapsed / 1000)
                  .arg(least));
    return false;
}

// How long the known caller's body may go on without a further byte before
// it falls below the policy's least rate (on average since its admission,
// once the grace has passed), in ms; -1 when no rate is required.
qint64 rateWaitMs(const GateRecord &record)
{
    if (!record.bodyTimer.isValid() || record.policy.minBodyBytesPerSecond == 0)
        return -1;
    const quint64 body = record.received - record.bodyBase;
    const quint64 bound = std::max<quint64>(quint64(std::max<qint64>(0, record.policy.rateGraceMs)),
                                            body * 1000 / record.policy.minBodyBytesPerSecond);
    // A moment past the bound, so that the check after the wait finds it
    // passed.
    const qint64 until = qint64(std::min<quint64>(bound, quint64(1) << 40)) + 5;
    return std::max<qint64>(0, until - record.bodyTimer.elapsed());
}

// The wrapped receive, its wait held to the time the body may still take
// at the least rate, so that a caller who sends nothing more is ended as
// one who sends too slowly (without the rule, or when the context's own
// receive time-out comes first, it waits as the runtime waits).
size_t rateBoundRecv(struct soap *soap, GateRecord &record, char *buffer, size_t length)
{
    for (int tries = 0;; ++tries) {
        const qint64 waitMs = rateWaitMs(record);
        const int saved = soap->recv_timeout;
        // The context's time-out in µs (positive: seconds, negative: µs,
        // 0: none).
        const qint64 savedUs = saved > 0 ? qint64(saved) * 1000000 : saved < 0 ? -qint64(saved) : -1;
        const qint64 waitUs = waitMs < 0 ? -1 : std::max<qint64>(1000, waitMs * 1000);
        const bool bound = waitUs >= 0 && (savedUs < 0 || waitUs < savedUs);
        if (bound)
            soap->recv_timeout = -int(std::min<qint64>(waitUs, std::numeric_limits<int>::max()));
        const size_t got = record.recv(soap, buffer, length);
        soap->recv_timeout = saved;
        if (got > 0 || !bound || tries >= 3)
            return got;
        // Nothing arrived: the end of input or a failure (long before the
        // bound), or the wait's end, which the caller's check then finds
        // too slow; a wait woken a moment early waits the rest.
        const qint64 left = rateWaitMs(record);
        if (left == 0 || left > 50)
            return 0;
    }
}

// The runtime's receive, held to the gate's limit: past it the message
// ends as if the peer had closed. What was read ahead comes first.
size_t limitedRecv(struct soap *soap, char *buffer, size_t length)
{
    GateRecord *record = recordOf(soap);
    if (!record || !record->recv)
        return 0;
    if (record->replayAt < record->replay.size()) {
        const size_t n =
            std::min<size_t>(length, size_t(record->replay.size() - record->replayAt));
        std::memcpy(buffer, record->replay.constData() + record->replayAt, n);
        record->replayAt += qsizetype(n);
        if (record->replayAt == record->replay.size()) {
            record->replay.clear();
            record->replayAt = 0;
        }
        return n;
    }
    return gatedRecv(soap, record, buffer, length);
}

size_t gatedRecv(struct soap *soap, GateRecord *record, char *buffer, size_t length)
{
    if (record->limitReported)
        return 0;
    // The whole announced body is in, and the runtime reads on within the
    // same request: its XML ends early. Nothing more of it is waited for;
    // the runtime answers the syntax error at once.
    if (record->bodyEnd > 0 && record->received >= record->bodyEnd
        && quint64(soap->length) == record->bodyLength) {
        soap->error = SOAP_SYNTAX_ERROR;
        return 0;
    }
    if (record->limit) {
        if (record->received >= record->limit) {
            reportLimit(soap, *record);
            return 0;
        }
        length = static_cast<size_t>(std::min<quint64>(length, record->limit - record->received));
    }
    const size_t got = rateBoundRecv(soap, *record, buffer, length);
    record->received += got;
    if (record->connection && got > 0)
        ConnectionTable::markFirstBytes(*record->connection);
    if (record->caller == Caller::Unchecked && record->connection && got > 0)
        noteHeadEnd(*record, buffer, got);
    if (!fastEnough(soap, *record))
        return 0;
    return scanKnown(soap, *record, buffer, qsizetype(got)) ? got : 0;
}

} // namespace

bool install(struct soap *soap, const Policy &policy)
{
    GateRecord *record = SoapContextRecord::install<GateRecord>(soap);
    if (!record)
        return false;
    record->policy = policy;
    if (soap->fparse != parseThenCheck) {
        record->parse = soap->fparse;
        soap->fparse = parseThenCheck;
    }
    if (soap->frecv != limitedRecv) {
        record->recv = soap->frecv;
        soap->frecv = limitedRecv;
    }
    if (soap->fparsehdr != noteHeader) {
        record->parseHeader = soap->fparsehdr;
        soap->fparsehdr = noteHeader;
    }
    return true;
}

Caller callerOf(struct soap *soap)
{
    const GateRecord *record = soap ? recordOf(soap) : nullptr;
    return record ? record->caller : Caller::Unchecked;
}

bool admitAttachment(struct soap *soap)
{
    GateRecord *record = recordOf(soap);
    if (!record)
        return true; // a context without a gate (tests of the callbacks alone)
    if (record->caller != Caller::Known)
        return false;
    record->limit = 0;
    return true;
}

bool beginAnswer(struct soap *soap)
{
    GateRecord *record = soap ? recordOf(soap) : nullptr;
    if (!record || !record->table || !record->connection)
        return true;
    return record->table->beginAnswer(record->connection);
}

namespace {

// The runtime closes a served connection's socket itself: its entry leaves
// the table first, so that the table never peeks at or shuts down a socket
// number that may be another file's by then.
int closeRemoved(struct soap *soap, SOAP_SOCKET socket)
{
    GateRecord *record = recordOf(soap);
    if (record && record->table && record->connection && socket == record->connection->socket)
        record->table->remove(record->connection);
    return record && record->close ? record->close(soap, socket) : ::close(socket);
}

} // namespace

void attachConnection(struct soap *soap, ConnectionTable *table, const ConnectionHandle &connection)
{
    if (GateRecord *record = recordOf(soap)) {
        record->table = table;
        record->connection = connection;
        if (soap->fclosesocket != closeRemoved) {
            record->close = soap->fclosesocket;
            soap->fclosesocket = closeRemoved;
        }
    }
}

// --- connections ----------------------------------------------------------------------------

void ConnectionTable::setLimits(int perAddress, qint64 deadlineMs, qint64 headGraceMs,
                                qint64 silentGraceMs)
{
    QMutexLocker locker(&m_mutex);
    m_perAddress = std::max(1, perAddress);
    m_deadlineMs = std::max<qint64>(1, deadlineMs);
    m_headGraceMs = std::max<qint64>(0, headGraceMs);
    m_silentGraceMs = std::max<qint64>(0, silentGraceMs);
}

qint64 ConnectionTable::nowMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

void ConnectionTable::endLocked(Connection &connection, const char *status)
{
    if (connection.ended)
        return;
    connection.ended = true;
    if (status && !connection.tls && !connection.refused && !connection.headArrived.load()) {
        // A short answer fits any socket buffer: never waited for (a peer
        // that reads nothing only loses it).
        const QByteArray answer = QByteArray("HTTP/1.1 ") + status
            + "\r\nContent-Type: text/plain\r\nConnection: close\r\nRetry-After: 1\r\n"
              "Content-Length: 0\r\n\r\n";
        (void)::send(connection.socket, answer.constData(), size_t(answer.size()),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    // The owner still holds the socket open (it removes the entry before
    // closing it), so this never reaches another file; its thread sees
    // the end of input at once, whatever it waits for. What was written
    // above still goes out before the end.
    ::shutdown(connection.socket, SHUT_RDWR);
}

bool ConnectionTable::idleLocked(const Connection &connection, qint64 now) const
{
    if (connection.known || connection.ended)
        return false;
    if (connection.refused)
        return true;
    if (connection.headArrived.load())
        return false;
    // A caller is given its moment for the head from when its thread
    // begins to read it: one accepted while its address's other requests
    // are read, or waiting for a thread, is only waiting to be served; and
    // one whose first bytes are still on their way over a slow link is
    // given longer than one whose head stalls after its first bytes.
    const qint64 readSince = connection.readSinceMs.load();
    if (readSince == 0)
        return false;
    const qint64 firstBytes = connection.firstBytesMs.load();
    if (firstBytes == 0 ? now - readSince < m_silentGraceMs : now - firstBytes < m_headGraceMs)
        return false;
    // The head may wait on the socket for a thread to read it.
    return peekHead(connection.socket, nullptr) == Head::Partial;
}

ConnectionHandle ConnectionTable::add(int socket, quint32 ip, int *ended, bool tls)
{
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connection->ip = ip;
    connection->tls = tls;
    const qint64 now = nowMs();
    connection->acceptedMs = now;
    QMutexLocker locker(&m_mutex);
    const int count = endIdleOfLocked(ip, now, m_perAddress - 1);
    m_connections.append(connection);
    if (ended)
        *ended = count;
    return connection;
}

int ConnectionTable::endIdleOfLocked(quint32 ip, qint64 now, int keep)
{
    // The address's connections not logged in whose thread has not read a
    // head to check (what the limit counts).
    int waiting = 0;
    for (const ConnectionHandle &c : std::as_const(m_connections))
        waiting += (c->ip == ip && !c->known && !c->ended
                    && (c->refused || !c->headArrived.load()))
            ? 1
            : 0;
    // Oldest first: the table keeps the order of the accepts. Only idle
    // ones are ended; a connection whose head has arrived is answered.
    int count = 0;
    for (const ConnectionHandle &c : std::as_const(m_connections)) {
        if (waiting <= keep)
            break;
        if (c->ip == ip && idleLocked(*c, now)) {
            endLocked(*c, kBusyStatus);
            --waiting;
            ++count;
        }
    }
    return count;
}

int ConnectionTable::endIdleOverLimit()
{
    const qint64 now = nowMs();
    QMutexLocker locker(&m_mutex);
    QSet<quint32> addresses;
    for (const ConnectionHandle &c : std::as_const(m_connections))
        addresses.insert(c->ip);
    int count = 0;
    for (const quint32 ip : std::as_const(addresses))
        count += endIdleOfLocked(ip, now, m_perAddress);
    return count;
}

void ConnectionTable::markReading(const ConnectionHandle &connection)
{
    if (!connection)
        return;
    qint64 unread = 0;
    connection->readSinceMs.compare_exchange_strong(unread, std::max<qint64>(1, nowMs()));
}

void ConnectionTable::markFirstBytes(Connection &connection)
{
    if (connection.firstBytesMs.load() != 0)
        return;
    qint64 none = 0;
    connection.firstBytesMs.compare_exchange_strong(none, std::max<qint64>(1, nowMs()));
}

void ConnectionTable::refuseBusy(const ConnectionHandle &connection)
{
    if (!connection)
        return;
    QMutexLocker locker(&m_mutex);
    endLocked(*connection, kBusyStatus);
}

void ConnectionTable::markRefused(const ConnectionHandle &connection)
{
    QMutexLocker locker(&m_mutex);
    connection->refused = true;
}

void ConnectionTable::markKnown(const ConnectionHandle &connection)
{
    QMutexLocker locker(&m_mutex);
    connection->known = true;
}

bool ConnectionTable::admit(const ConnectionHandle &connection, const QString &user, int most,
                            int mostOfAddress, bool *ended, int mostOfUser)
{
    QMutexLocker locker(&m_mutex);
    *ended = connection->ended;
    if (connection->ended) {
        connection->parked = false;
        return false;
    }
    int ofUser = 0;         // at the address
    int ofAddress = 0;
    int ofUserAnywhere = 0; // at every address
    for (const ConnectionHandle &c : std::as_const(m_connections)) {
        if (!c->admitted || c->ended)
            continue;
        ofUserAnywhere += c->user == user ? 1 : 0;
        if (c->ip != connection->ip)
            continue;
        ++ofAddress;
        ofUser += c->user == user ? 1 : 0;
    }
    connection->user = user;
    // A user name with none served at the address may pass the address's
    // most by a few places (an eighth of it, one at least), so that it is
    // not kept waiting by its neighbours; what other addresses have left
    // shrinks by no more than that.
    const int newcomerPlaces = std::max(1, mostOfAddress / 8);
    connection->admitted = (most <= 0 || ofUser < most)
        && (mostOfAddress <= 0 || ofAddress < mostOfAddress
            || (ofUser == 0 && ofAddress < mostOfAddress + newcomerPlaces))
        && (mostOfUser <= 0 || ofUserAnywhere < mostOfUser);
    connection->parked = !connection->admitted;
    return connection->admitted;
}

int ConnectionTable::parkedCount() const
{
    QMutexLocker locker(&m_mutex);
    int parked = 0;
    for (const ConnectionHandle &c : std::as_const(m_connections))
        parked += c->parked && !c->ended ? 1 : 0;
    return parked;
}

void ConnectionTable::remove(const ConnectionHandle &connection)
{
    if (!connection)
        return;
    QMutexLocker locker(&m_mutex);
    connection->ended = true;
    m_connections.removeOne(connection);
}

bool ConnectionTable::endOldestIdle()
{
    QMutexLocker locker(&m_mutex);
    return endOldestIdleLocked(nullptr);
}

bool ConnectionTable::endOldestIdleOf(quint32 ip)
{
    QMutexLocker locker(&m_mutex);
    return endOldestIdleLocked(&ip);
}

bool ConnectionTable::endOldestIdleLocked(const quint32 *ip)
{
    const qint64 now = nowMs();
    for (const ConnectionHandle &c : std::as_const(m_connections)) {
        if ((!ip || c->ip == *ip) && idleLocked(*c, now)) {
            endLocked(*c, kBusyStatus);
            return true;
        }
    }
    return false;
}

int ConnectionTable::endExpired()
{
    const qint64 now = nowMs();
    int count = 0;
    QMutexLocker locker(&m_mutex);
    for (const ConnectionHandle &c : std::as_const(m_connections)) {
        if (!c->known && !c->ended && !c->heldBack && now - c->acceptedMs > m_deadlineMs) {
            endLocked(*c, kTimeoutStatus);
            ++count;
        }
    }
    return count;
}

void ConnectionTable::setHeldBack(const ConnectionHandle &connection, bool held)
{
    const qint64 now = nowMs();
    QMutexLocker locker(&m_mutex);
    connection->heldBack = held;
    if (!held)
        connection->acceptedMs = now;
}

bool ConnectionTable::isEnded(const ConnectionHandle &connection) const
{
    QMutexLocker locker(&m_mutex);
    return connection->ended;
}

bool ConnectionTable::beginAnswer(const ConnectionHandle &connection)
{
    QMutexLocker locker(&m_mutex);
    if (connection->ended)
        return false;
    connection->answering = true;
    return true;
}

int ConnectionTable::endAll()
{
    QMutexLocker locker(&m_mutex);
    int answering = 0;
    for (const ConnectionHandle &c : std::as_const(m_connections)) {
        if (c->answering && !c->ended)
            ++answering;
        else
            endLocked(*c, kBusyStatus);
    }
    return answering;
}

int ConnectionTable::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_connections.size();
}

// --- tags -------------------------------------------------------------------------------------

void TagScanner::feed(const char *bytes, qsizetype length)
{
    for (qsizetype i = 0; i < length && !m_tooMany; ++i) {
        const char c = bytes[i];
        switch (m_state) {
        case State::Text:
            if (c == '<') {
                m_state = State::Name;
                m_name.clear();
                m_closing = false;
                m_empty = false;
                m_attributes = 0;
            }
            break;
        case State::Name:
            if (m_name.isEmpty() && c == '/' && !m_closing) {
                m_closing = true;
            } else if (c == '>') {
                endTag();
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') {
                m_state = State::InTag;
                m_empty = c == '/';
            } else if (m_name.size() < 256) {
                m_name.append(c);
            }
            break;
        case State::InTag:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::Quoted;
            } else if (c == '=') {
                m_tooMany = ++m_attributes > kMostAttributes;
            } else if (c == '>') {
                endTag();
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                m_empty = c == '/';
            }
            break;
        case State::Quoted:
            if (c == m_quote)
                m_state = State::InTag;
            break;
        }
    }
}

void TagScanner::endTag()
{
    m_state = State::Text;
    if (m_name.isEmpty() || m_name.startsWith('?') || m_name.startsWith('!'))
        return;
    if (m_closing) {
        if (m_depth == 1)
            m_rootEnded = true;
        m_depth = std::max(0, m_depth - 1);
        return;
    }
    // The body is the envelope's child; the operation the body's first.
    const qsizetype colon = m_name.lastIndexOf(':');
    const QByteArray local = colon < 0 ? m_name : m_name.mid(colon + 1);
    if (m_inBody && m_operation.isEmpty() && m_depth == 2)
        m_operation = local;
    else if (local == "Body" && m_depth == 1)
        m_inBody = true;
    if (!m_empty)
        ++m_depth;
    else if (m_depth == 0)
        m_rootEnded = true;
}

// --- DIME -------------------------------------------------------------------------------------

void DimeEnvelopeScanner::feed(const char *bytes, qsizetype length)
{
    qsizetype i = 0;
    while (i < length && m_part != Part::Done) {
        switch (m_part) {
        case Part::Head: {
            const qsizetype n = std::min<qsizetype>(length - i, 12 - m_head.size());
            m_head.append(bytes + i, n);
            i += n;
            if (m_head.size() == 12)
                headRead();
            break;
        }
        case Part::Fields:
        case Part::Padding: {
            const qsizetype n = qsizetype(std::min<quint64>(quint64(length - i), m_left));
            i += n;
            m_left -= quint64(n);
            if (m_left == 0) {
                if (m_part == Part::Fields) {
                    m_part = Part::Data;
                    m_left = m_size;
                    if (m_left == 0)
                        afterData();
                } else {
                    m_part = m_chunked ? Part::Head : Part::Xml;
                }
            }
            break;
        }
        case Part::Data: {
            const qsizetype n = qsizetype(std::min<quint64>(quint64(length - i), m_left));
            m_tags.feed(bytes + i, n);
            i += n;
            m_left -= quint64(n);
            if (m_left == 0)
                afterData();
            break;
        }
        case Part::Xml:
            m_tags.feed(bytes + i, length - i);
            i = length;
            break;
        case Part::Done:
            break;
        }
        if (m_tags.rootEnded() || m_tags.tooManyAttributes())
            m_part = Part::Done;
    }
}

void DimeEnvelopeScanner::headRead()
{
    const auto byte = [this](int at) { return quint8(m_head.at(at)); };
    if ((byte(0) & 0xF8) != 0x08) { // not DIME version 1: the runtime refuses it
        m_part = Part::Done;
        return;
    }
    m_chunked = (byte(0) & 0x01) != 0;
    m_size = (quint32(byte(8)) << 24) | (quint32(byte(9)) << 16) | (quint32(byte(10)) << 8)
        | quint32(byte(11));
    // The first record's options, id and type follow its head, each padded
    // to 4 bytes; a continuing chunk's data follows its head at once.
    const auto padded = [](quint32 n) { return quint64((n + 3) & ~3u); };
    m_left = 0;
    if (m_first)
        m_left = padded((quint32(byte(2)) << 8) | byte(3)) + padded((quint32(byte(4)) << 8) | byte(5))
            + padded((quint32(byte(6)) << 8) | byte(7));
    m_first = false;
    m_head.clear();
    if (m_left > 0) {
        m_part = Part::Fields;
        return;
    }
    m_part = Part::Data;
    m_left = m_size;
    if (m_left == 0)
        afterData();
}

void DimeEnvelopeScanner::afterData()
{
    m_left = (4 - (m_size & 3)) & 3;
    if (m_left > 0)
        m_part = Part::Padding;
    else
        m_part = m_chunked ? Part::Head : Part::Xml;
}

// --- heads ------------------------------------------------------------------------------------

Head headState(const QByteArray &bytes)
{
    if (bytes.contains("\r\n\r\n") || bytes.contains("\n\n"))
        return Head::Complete;
    return bytes.size() >= kMostHeadBytes ? Head::TooLarge : Head::Partial;
}

Head peekHead(int socket, QByteArray *head)
{
    QByteArray bytes(kMostHeadBytes, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::recv(socket, bytes.data(), size_t(bytes.size()), MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        got = 0;
    else if (got <= 0)
        return Head::Closed;
    bytes.truncate(got);
    if (head)
        *head = bytes;
    return headState(bytes);
}

bool basicCredentials(const QByteArray &head, QByteArray *userId, QByteArray *password)
{
    qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0)
        end = head.indexOf("\n\n");
    const QList<QByteArray> lines = head.left(end < 0 ? head.size() : end).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the request line is no header
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "authorization")
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (value.size() < 6 || value.left(6).toLower() != "basic ")
            return false;
        const auto decoded = QByteArray::fromBase64Encoding(value.mid(6).trimmed(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return false;
        const qsizetype separator = decoded.decoded.indexOf(':');
        if (separator < 0)
            return false;
        if (userId)
            *userId = decoded.decoded.left(separator);
        if (password)
            *password = decoded.decoded.mid(separator + 1);
        return true;
    }
    return false;
}

namespace {

// The runtime's accept, made close-on-exec as it is made.
SOAP_SOCKET acceptCloseOnExec(struct soap *, SOAP_SOCKET master, struct sockaddr *address,
                              int *length)
{
    socklen_t size = length ? socklen_t(*length) : 0;
    const int socket = ::accept4(master, address, length ? &size : nullptr, SOCK_CLOEXEC);
    if (length)
        *length = int(size);
    return socket < 0 ? SOAP_INVALID_SOCKET : socket;
}

} // namespace

bool closeOnExec(struct soap *soap)
{
    if (!soap)
        return false;
    soap->faccept = acceptCloseOnExec;
    if (!soap_valid_socket(soap->master))
        return true;
    const int flags = ::fcntl(soap->master, F_GETFD);
    return flags >= 0 && ::fcntl(soap->master, F_SETFD, flags | FD_CLOEXEC) == 0;
}

} // namespace ServiceGate
