#include "server/service/servicegate.h"
#include "server/bindings/soapcontextrecord.h"
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <algorithm>
#include <sys/socket.h>
#include "stdsoap2.h"

namespace ServiceGate {
namespace {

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
        return copy;
    }

    Policy policy;
    int (*parse)(struct soap *) = nullptr;                 // wrapped
    size_t (*recv)(struct soap *, char *, size_t) = nullptr; // wrapped
    Caller caller = Caller::Unchecked;
    quint64 limit = kRefusedRequestBytes; // 0: none
    quint64 received = 0;
    ConnectionTable *table = nullptr;
    ConnectionHandle connection;
};

GateRecord *recordOf(struct soap *soap)
{
    return SoapContextRecord::of<GateRecord>(soap);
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
    if (known) {
        record->limit = record->policy.knownRequestBytes;
        if (record->table && record->connection)
            record->table->markKnown(record->connection);
    }
    return SOAP_OK;
}

// The runtime's receive, held to the gate's limit: past it the message
// ends as if the peer had closed.
size_t limitedRecv(struct soap *soap, char *buffer, size_t length)
{
    GateRecord *record = recordOf(soap);
    if (!record || !record->recv)
        return 0;
    if (record->limit) {
        if (record->received >= record->limit)
            return 0;
        length = static_cast<size_t>(std::min<quint64>(length, record->limit - record->received));
    }
    const size_t got = record->recv(soap, buffer, length);
    record->received += got;
    return got;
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

void attachConnection(struct soap *soap, ConnectionTable *table, const ConnectionHandle &connection)
{
    if (GateRecord *record = recordOf(soap)) {
        record->table = table;
        record->connection = connection;
    }
}

// --- connections ----------------------------------------------------------------------------

void ConnectionTable::setLimits(int perAddress, qint64 deadlineMs)
{
    QMutexLocker locker(&m_mutex);
    m_perAddress = std::max(1, perAddress);
    m_deadlineMs = std::max<qint64>(1, deadlineMs);
}

qint64 ConnectionTable::nowMs() const
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

void ConnectionTable::endLocked(Connection &connection)
{
    if (connection.ended)
        return;
    connection.ended = true;
    // The owner still holds the socket open (it removes the entry before
    // closing it), so this never reaches another file; its thread sees
    // the end of input at once, whatever it waits for.
    ::shutdown(connection.socket, SHUT_RDWR);
}

ConnectionHandle ConnectionTable::add(int socket, quint32 ip, int *ended)
{
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connection->ip = ip;
    connection->acceptedMs = nowMs();
    int count = 0;
    QMutexLocker locker(&m_mutex);
    int unknown = 0;
    for (const ConnectionHandle &c : std::as_const(m_connections))
        unknown += (c->ip == ip && !c->known && !c->ended) ? 1 : 0;
    // Oldest first: the table keeps the order of the accepts.
    for (const ConnectionHandle &c : std::as_const(m_connections)) {
        if (unknown < m_perAddress)
            break;
        if (c->ip == ip && !c->known && !c->ended) {
            endLocked(*c);
            --unknown;
            ++count;
        }
    }
    m_connections.append(connection);
    if (ended)
        *ended = count;
    return connection;
}

void ConnectionTable::markKnown(const ConnectionHandle &connection)
{
    QMutexLocker locker(&m_mutex);
    connection->known = true;
}

void ConnectionTable::remove(const ConnectionHandle &connection)
{
    if (!connection)
        return;
    QMutexLocker locker(&m_mutex);
    connection->ended = true;
    m_connections.removeOne(connection);
}

bool ConnectionTable::endOldestUnknown()
{
    QMutexLocker locker(&m_mutex);
    for (const ConnectionHandle &c : std::as_const(m_connections)) {
        if (!c->known && !c->ended) {
            endLocked(*c);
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
        if (!c->known && !c->ended && now - c->acceptedMs > m_deadlineMs) {
            endLocked(*c);
            ++count;
        }
    }
    return count;
}

void ConnectionTable::endAll()
{
    QMutexLocker locker(&m_mutex);
    for (const ConnectionHandle &c : std::as_const(m_connections))
        endLocked(*c);
}

int ConnectionTable::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_connections.size();
}

} // namespace ServiceGate
