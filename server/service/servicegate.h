#pragma once
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>
#include <atomic>
#include <memory>

struct soap;

// What both network services put between a connection and its operation
// bodies, so that a caller who is not known can cost the server little:
// the caller is checked once the HTTP headers are read, before any of the
// body; a request whose caller is not known is held to a few hundred
// kilobytes, is parsed only when it calls one of the few operations open to
// such callers (otherwise it gets the credentials fault unparsed) and never
// has an attachment received; a known caller's message is held to the
// configured size, its attachments excepted, and may be held to a least
// average rate. No element may carry more than kMostAttributes attributes.
// The connections
// table ends connections whose caller is not known when they take too long,
// when one address holds too many, when the service is at its cap, and
// every connection when the service stops.
namespace ServiceGate {

// What the gate found of a request's caller.
enum class Caller {
    Unchecked, // the headers are not read yet (or the context has no gate)
    Known,     // the check accepted the credentials
    Refused,   // no credentials, or the check refused them
};

// Checks the caller of the request on `soap` once its HTTP headers are read
// (user id, password and peer address are set); true: the caller is known.
using CallerCheck = bool (*)(struct soap *soap);

// The most bytes of a request whose caller is not known (headers
// included): the small operations that need no login fit in it easily.
// A request that passes its limit has its connection closed without an
// answer, which is logged once per connection with the peer's address: a
// warning for a known caller, information for any other.
constexpr quint64 kRefusedRequestBytes = 256 * 1024;

class ConnectionTable;

// The most attributes one element of a request may carry: past it the
// request is not parsed further (the runtime's look-up of an element's
// attributes grows with the square of their number).
constexpr int kMostAttributes = 256;

struct Policy
{
    CallerCheck check = nullptr;
    // The most requests of one user name from one address served at once;
    // a further one waits (its thread parked) until one of them ends, at
    // most its receive time-out, then gets a fault that the server is busy.
    // 0: no cap.
    int knownPerCaller = 0;
    // The most requests served at once from one address, whatever their
    // user names (less than the service's connections, so that other
    // addresses are served meanwhile); a further one waits as above, but
    // for one of a user name that has none served at the address, which
    // may take one of a few places more (an eighth of the most, one at
    // least): a user behind the same router as busy ones is served
    // meanwhile. 0: no cap.
    int knownPerAddress = 0;
    // The most requests of one user name served at once whatever their
    // addresses, so that one user from many addresses can't hold every
    // connection; a further one waits as above. 0: no cap.
    int knownPerUser = 0;
    // The operations a caller who is not known may call (local names of
    // the body's first element, a null-terminated list): a refused caller's
    // request for any other, or one not plainly of that form, is answered
    // with the credentials fault once its body is read, without being
    // parsed. Null: every request is parsed.
    const char *const *openOperations = nullptr;
    // The most bytes of a known caller's message outside its attachments
    // (headers included); 0: no limit.
    quint64 knownRequestBytes = 0;
    // A known caller's body, attachments included, must arrive at
    // `minBodyBytesPerSecond` on average, measured from its admission, once
    // `rateGraceMs` have passed: a slower one has its connection closed
    // without an answer (logged), so that a trickle can't hold a connection
    // for ever. 0: no minimum.
    quint64 minBodyBytesPerSecond = 0;
    qint64 rateGraceMs = 0;
    // Names the service in the log ("client service"); a literal.
    const char *service = "service";
};

// Puts the gate on a listener's context after soap_init: every connection's
// copy (soap_copy) has a gate of its own with the same policy. False when
// the gate can't be registered.
bool install(struct soap *soap, const Policy &policy);
// The caller of the request on `soap` as the gate found it.
Caller callerOf(struct soap *soap);
// Called by a receive-open callback before an attachment is received: true
// for a known caller (whose attachment is then no longer held to the size
// limit), false for any other, whose attachment must not be received.
bool admitAttachment(struct soap *soap);
// Called by an operation body before it does anything (its request has
// arrived whole): from now on the connection is not ended when the service
// stops, so that the answer of a request whose work is done reaches its
// caller; the stop waits for it. False when the connection was ended
// already (the service stops): the body then takes nothing and ends
// unanswered. True for a context without a gate.
bool beginAnswer(struct soap *soap);

// One accepted connection in a table. Only the table reads or changes it,
// but for `headArrived`, which the gate of its serving thread sets.
struct Connection
{
    int socket = -1;
    quint32 ip = 0;
    qint64 acceptedMs = 0; // on the table's clock
    // When its serving thread began to read it (a TLS handshake included)
    // and when the first bytes of its request came, on the table's clock;
    // 0 before. Until its thread reads it the caller only waits to be
    // served; until its first bytes come, a slow link may hold them.
    std::atomic<qint64> readSinceMs{0};
    std::atomic<qint64> firstBytesMs{0};
    // The connection carries TLS: the table writes no plain answer on it.
    bool tls = false;
    bool known = false;
    bool refused = false; // the gate refused the caller
    // A known caller's request is served (admitted), or waits for one of
    // the same user name and address to end (parked).
    bool admitted = false;
    bool parked = false;
    // Accepted, and waiting without a thread while its address holds its
    // share of the threads: not ended for its deadline meanwhile.
    bool heldBack = false;
    QString user;
    bool ended = false;   // shut down by the table, or removed
    // Its operation body runs (beginAnswer): endAll leaves it to answer.
    bool answering = false;
    // The serving thread has received the end of the request's head.
    std::atomic<bool> headArrived{false};
};
using ConnectionHandle = std::shared_ptr<Connection>;

// The open connections of one service. Any thread may call it.
class ConnectionTable
{
public:
    // Limits of connections whose caller is not known: at most
    // `perAddress` idle ones from one address (see endOldestIdle; the
    // oldest is ended for a newer one) and `deadlineMs` from the accept to
    // the end of the request; `headGraceMs` after its accept a connection
    // without its head counts as idle (see idleLocked for both graces).
    void setLimits(int perAddress, qint64 deadlineMs, qint64 headGraceMs = kHeadGraceMs,
                   qint64 silentGraceMs = kSilentGraceMs);
    // Adds an accepted connection (its socket stays owned by the caller);
    // ends the oldest idle connection of that address (see endOldestIdle)
    // when the address is at its limit. Gives the number of connections so
    // ended. `tls`: the connection carries TLS (see endLocked).
    ConnectionHandle add(int socket, quint32 ip, int *ended = nullptr, bool tls = false);
    // The connection's serving thread begins to read it (a TLS handshake
    // included), and the first bytes of its request came: its time for the
    // head counts from these. Any thread; a later mark keeps the first.
    void markReading(const ConnectionHandle &connection);
    static void markFirstBytes(Connection &connection);
    // Ends the connection (never read or checked) with a plain "503" for
    // its caller where it can read one. Any thread.
    void refuseBusy(const ConnectionHandle &connection);
    // The gate refused the caller: the connection may be ended for another.
    void markRefused(const ConnectionHandle &connection);
    // The caller was found known: the connection is kept from now on.
    void markKnown(const ConnectionHandle &connection);
    // Admits the known caller's request when fewer than `most` of the same
    // user name and address are admitted, fewer than `mostOfAddress` of the
    // address whatever the user (a few more for a user name with none
    // admitted there, see Policy::knownPerAddress) and fewer than
    // `mostOfUser` of the user name whatever the
    // address (0: no cap, each); otherwise marks it parked (not counted by
    // parkedCount once admitted). False also once it was ended.
    bool admit(const ConnectionHandle &connection, const QString &user, int most,
               int mostOfAddress, bool *ended, int mostOfUser = 0);
    // Connections parked by admit.
    int parkedCount() const;
    // Before its owner closes the socket: the table never touches it again.
    void remove(const ConnectionHandle &connection);
    // Ends the oldest idle connection: one whose caller was refused, or
    // whose request's head has not arrived (neither read by its thread nor
    // waiting on its socket) a moment after its first bytes came, or that
    // sent nothing for a longer while since its thread began to read it. A
    // connection not read yet waits to be served and is not idle, nor is
    // one whose head has arrived: it is checked and answered, however many
    // wait. False when there is none.
    bool endOldestIdle();
    // The same among the connections of one address.
    bool endOldestIdleOf(quint32 ip);
    // Ends the oldest idle connections of each address that holds more
    // than its limit of connections not known (they became idle since the
    // newer ones came); how many.
    int endIdleOverLimit();
    // Ends connections not known that are past their deadline (none held
    // back); how many. One whose head had not arrived is told so ("408").
    int endExpired();
    // The connection waits for a thread of its own (held back) or has one
    // from now on, its deadline counted from now.
    void setHeldBack(const ConnectionHandle &connection, bool held);
    // It was ended (or removed).
    bool isEnded(const ConnectionHandle &connection) const;
    // The body of the connection's request begins (see beginAnswer); false
    // once the connection was ended.
    bool beginAnswer(const ConnectionHandle &connection);
    // Ends every connection (the service stops) but those whose operation
    // body runs: they end once answered (the service's contexts keep no
    // connection alive). How many were left to answer.
    int endAll();
    int size() const;

    // How long after its first bytes a connection without its whole head
    // counts as idle: a client sends its head in one go. And how long one
    // that sent nothing does, from when its thread began to read it: a
    // slow link's round trip is well within it.
    static constexpr qint64 kHeadGraceMs = 100;
    static constexpr qint64 kSilentGraceMs = 500;

private:
    // Ends the connection. `status` ("503 …", "408 …"): what a plain HTTP
    // caller whose request's head had not arrived reads before the end of
    // input, so that no request ends in silence; none on TLS, for a caller
    // the gate refused (answered by it) or once a head arrived (its thread
    // may be answering).
    static void endLocked(Connection &connection, const char *status = nullptr);
    bool endOldestIdleLocked(const quint32 *ip);
    // Ends the oldest idle connections of the address until at most `keep`
    // of its connections not known wait for their heads; how many.
    int endIdleOfLocked(quint32 ip, qint64 now, int keep);
    bool idleLocked(const Connection &connection, qint64 now) const;
    static qint64 nowMs();

    // Guards every member below; a leaf (nothing else is taken or called
    // under it but shutdown(2) and non-blocking peeks at sockets).
    mutable QMutex m_mutex;
    QList<ConnectionHandle> m_connections;
    int m_perAddress = 16;
    qint64 m_deadlineMs = 30000;
    qint64 m_headGraceMs = kHeadGraceMs;
    qint64 m_silentGraceMs = kSilentGraceMs;
};

// Hands the connection's table entry to the gate of its context, which
// marks it known when the check accepts the caller, and removes it from the
// table before the runtime closes the socket.
void attachConnection(struct soap *soap, ConnectionTable *table, const ConnectionHandle &connection);

// Reads XML as it arrives, as far as the gate needs: the most attributes
// of one element, and the first element inside the SOAP body (the
// operation). Text, comments and values are passed over; a plain value.
class TagScanner
{
public:
    void feed(const char *bytes, qsizetype length);
    // An element carried more than kMostAttributes attributes.
    bool tooManyAttributes() const { return m_tooMany; }
    // The local name of the body's first element; empty until it is read.
    QByteArray operation() const { return m_operation; }
    // The document's root element has ended: a parser reads no further.
    bool rootEnded() const { return m_rootEnded; }

private:
    void endTag();

    enum class State { Text, Name, InTag, Quoted };
    State m_state = State::Text;
    char m_quote = 0;
    int m_attributes = 0;
    int m_depth = 0; // elements open before the tag
    bool m_closing = false;
    bool m_empty = false; // the tag ends with "/>"
    bool m_inBody = false;
    bool m_tooMany = false;
    bool m_rootEnded = false;
    QByteArray m_name;
    QByteArray m_operation;
};

// Reads a DIME message as it arrives and hands the SOAP envelope in it to
// a TagScanner, as the runtime reads it: the data of the first record (and
// of the chunks that continue it; the runtime reads only the flags and the
// length of a continuing chunk's 12-byte head), then, when the envelope has
// not ended with them, the bytes after them as XML, until the envelope's
// root element ends. The attachments after the envelope are no XML and are
// passed over. A plain value.
class DimeEnvelopeScanner
{
public:
    void feed(const char *bytes, qsizetype length);
    const TagScanner &tags() const { return m_tags; }
    // Nothing more of the message is looked at: the envelope has ended, or
    // the message is no DIME the runtime would read.
    bool done() const { return m_part == Part::Done; }

private:
    enum class Part { Head, Fields, Data, Padding, Xml, Done };
    void headRead();
    void afterData();

    Part m_part = Part::Head;
    bool m_first = true;   // the record whose head is read is the message's first
    bool m_chunked = false; // the record's data goes on in the next record
    quint32 m_size = 0;     // the data length of the record being read
    quint64 m_left = 0;     // bytes left of the record's fields, data or padding
    QByteArray m_head;
    TagScanner m_tags;
};

// --- a request's head before a thread serves it ---------------------------------------------

// The most bytes of a request line and headers a listener waits for; a
// longer head is not a request of either service.
constexpr int kMostHeadBytes = 16 * 1024;

// What a peek at an accepted connection found (nothing is taken from it).
enum class Head {
    Partial,  // the request line and headers have not all arrived yet
    Complete, // they have: a thread can serve the request without waiting for its head
    Closed,   // the peer closed, or the connection failed
    TooLarge, // kMostHeadBytes arrived without the headers' end
};
// Looks at what `socket` has received so far without waiting or taking
// it; `head` (may be null) gets the bytes looked at.
Head peekHead(int socket, QByteArray *head);
// The state of the bytes at the start of a request.
Head headState(const QByteArray &bytes);
// The user id and password of the head's HTTP basic authentication
// ("Authorization: Basic ..."); false without one.
bool basicCredentials(const QByteArray &head, QByteArray *userId, QByteArray *password);

// Listening and accepted sockets of `soap` are closed on exec, so that
// no program the server starts holds the service's port: marks the
// listening socket (after soap_bind) and makes the accepts mark theirs
// as they are made.
bool closeOnExec(struct soap *soap);

// Takes the threads that have ended off a listener's list (guarded by
// `mutex`), then waits for and deletes them with the mutex released.
template<typename Thread>
void deleteEndedThreads(QMutex &mutex, QList<Thread *> &threads)
{
    QList<Thread *> ended;
    {
        QMutexLocker locker(&mutex);
        for (auto it = threads.begin(); it != threads.end();) {
            if ((*it)->isFinished()) {
                ended.append(*it);
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Thread *thread : ended) {
        thread->wait();
        delete thread;
    }
}

} // namespace ServiceGate
