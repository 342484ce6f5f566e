// The connector's callback server: the accept loop, one request thread per
// accepted connection and the bodies of the job-ticket service operations as
// this side answers them. A body that changes or stores anything first checks
// its caller: the socket peer must be the server host of a registered
// connection of this session, and the request must name that connection.
#include "proofing/connector/clsoap.h"

#include "proofing/connector/commandrecord.h"
#include "proofing/connector/connectorlog.h"
#include "proofing/connector/notifications.h"
#include "proofing/connector/soapcontext_p.h"
#include "proofing/connector/transfer_p.h"
#include "proofing/tickets/binstream.h"
#include "proofing/tickets/charsets.h"
#include "proofing/tickets/multipar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

using namespace PelvarSoap;

namespace {

// Counts running request threads for the log lines of ServeRequest only. The limits on concurrent
// requests rest on m_requests and m_strangerRequests, which are kept per session and under
// m_requestMutex.
std::atomic<int> g_threadCount{0}; // request threads of every callback server

// Requests from a peer that is no server of the session get this many bytes.
constexpr unsigned long long kStrangerBytes = 65536;
// "remote.get.file" answers files up to this size (the answer is in memory).
constexpr long long kMaxFileAnswer = 8 * 1024 * 1024;

clContextSlot *Slot(struct soap *soap)
{
    return ContextSlot(soap);
}

// Gives null when the context carries no slot, so a caller that can run without one tests the
// result, as nspalendi__isalive does.
clSOAP *SessionOf(struct soap *soap)
{
    clContextSlot *slot = Slot(soap);
    return slot ? slot->session : nullptr;
}

// The log gets the operation's own text, while the peer learns just "No connection". Returns the
// runtime's fault code, so a body can return this call directly.
int Refuse(struct soap *soap, const char *logText)
{
    Log(0, "%s", logText);
    return soap_sender_fault(soap, "No connection", nullptr);
}

// A partial key table (null-terminated) from a string array; absent or
// empty gives a null table.
class KeyTable
{
public:
    // Stores the pointers, not the strings: the request's array must outlive the table. Null
    // entries are dropped, so {"A", null, "B"} becomes {"A", "B", null}. An array with nothing but
    // null entries still gives a table, one that holds just the terminator, which differs from the
    // null table of an absent array.
    explicit KeyTable(const SOAP_STRING_ARRAY &array)
    {
        if (!array.__ptr || array.__size <= 0)
            return;
        for (int i = 0; i < array.__size; ++i)
            if (array.__ptr[i])
                m_keys.push_back(array.__ptr[i]);
        m_keys.push_back(nullptr);
    }
    const char *const *get() const { return m_keys.empty() ? nullptr : m_keys.data(); }
    // The container's Operation takes its option as a plain void pointer, so the constness has to
    // be cast away here; get() serves the call that accepts a const table.
    char **mutableTable() { return m_keys.empty() ? nullptr : const_cast<char **>(m_keys.data()); }

private:
    std::vector<const char *> m_keys;
};

// Runs a ticket operation on the connection's container interface.
bool ContainerOperation(const ConnectEntry &c, int type, int id, TICKET_OP op, void *option, bool &applied)
{
    // `applied` says whether the container offers an Operation function at all, the return value
    // whether that function was called and succeeded. A missing interface therefore gives false
    // for both and no fault.
    const MTICKET_NOTIFICATION *n = c.pContainerNotification;
    applied = n && n->Operation;
    return applied && n->Operation(n->context, type, id, op, option);
}

// The bytes of a request's data, or null when it has none (a streamed
// attachment's handle is no data).
unsigned char *DataBytes(struct soap *soap, const xsd__base64Binary &data, int &size)
{
    // Size is cleared first, so a null return always comes with size 0. The pointer still belongs
    // to the request, and the bytes can be changed in place, which nspalendi__sendcommand does.
    size = 0;
    if (!data.__ptr || data.__size <= 0)
        return nullptr;
    // For a streamed attachment __ptr holds a handle and not memory, so reading __size bytes from
    // it would be wrong. The slot's list of handles is what tells the two apart.
    if (clContextSlot *slot = Slot(soap))
        if (std::find(slot->streamed.begin(), slot->streamed.end(), static_cast<void *>(data.__ptr))
            != slot->streamed.end())
            return nullptr;
    size = data.__size;
    return data.__ptr;
}

// Copies the four bytes because a word in a request need not be aligned. The value comes out in
// the host's byte order, and the caller must have checked that offset + 4 does not pass the end of
// the data.
uint32_t Word(const unsigned char *bytes, int offset)
{
    uint32_t w;
    std::memcpy(&w, bytes + offset, 4);
    return w;
}

// Builds the head of an answer in memory that the runtime owns and frees with the request, so no
// caller frees it. `size` is the whole allocation and must cover the record head; `length` is just
// the number written into the length field. Returns null when the allocation fails.
unsigned char *AnswerRecord(struct soap *soap, size_t size, int value, uint32_t length)
{
    unsigned char *record = static_cast<unsigned char *>(soap_malloc(soap, size));
    if (!record)
        return nullptr;
    // Clearing the whole block means that fields not set below, and any room for content behind
    // the head, go out as zeros rather than as stale memory.
    std::memset(record, 0, size);
    const uint32_t marker = COMMAND_MARKER_LITTLE;
    std::memcpy(record + COMMAND_OFFSET_MARKER, &marker, 4);
    std::memcpy(record + COMMAND_OFFSET_LENGTH, &length, 4);
    std::memcpy(record + COMMAND_OFFSET_VALUE, &value, 4);
    return record;
}

std::string RecordPath(const unsigned char *bytes, int size)
{
    // Data that ends before the first byte of the path gives an empty string.
    if (size < COMMAND_OFFSET_PATH + 1)
        return std::string();
    // The text may fill its field or run to the end of the data without a terminator, so the scan
    // is bounded by whichever limit comes first.
    const size_t room = std::min<size_t>(COMMAND_TEXT_SIZE, static_cast<size_t>(size - COMMAND_OFFSET_PATH));
    const char *text = reinterpret_cast<const char *>(bytes + COMMAND_OFFSET_PATH);
    return std::string(text, strnlen(text, room));
}

// The body of the two chunk modes and the creation of a chunked target.
int WriteChunk(struct soap *soap, const char *label, const std::string &path, int filetype,
               const xsd__base64Binary &data)
{
    // Type 10 creates the target or cuts an existing one to nothing, and ignores any data sent
    // along. Types 11 and 12 append to it. Other types write nothing here and return SOAP_OK.
    if (filetype == 10) {
        FILE *file = std::fopen(path.c_str(), "wb");
        if (!file) {
            Log(0, "%s(%s), cannot create file", label, path.c_str());
            return soap_receiver_fault(soap, "Cannot create file", nullptr);
        }
        std::fclose(file);
    } else if (filetype == 11 || filetype == 12) {
        int size = 0;
        const unsigned char *bytes = DataBytes(soap, data, size);
        // DataBytes returned null although the request names data, which means a streamed
        // attachment. A chunk has to arrive in memory, so this is the sender's fault, whereas a
        // chunk with no data at all goes on and appends nothing.
        if (!bytes && data.__ptr && data.__size > 0)
            return soap_sender_fault(soap, "Chunk expected", nullptr);
        // Mode "rb+" does not create a file, so a chunk whose target was not created first by type
        // 10 fails here instead of starting a file with its head missing. An empty chunk is held
        // to the same test.
        FILE *file = std::fopen(path.c_str(), "rb+");
        bool ok = file && std::fseek(file, 0, SEEK_END) == 0;
        if (ok && size > 0)
            ok = std::fwrite(bytes, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
        // The close comes first in the expression so that it runs even after a failed write. Its
        // result counts because buffered bytes may reach the disk only now, and a full disk would
        // show up here and not in fwrite.
        if (file)
            ok = std::fclose(file) == 0 && ok;
        if (!ok) {
            Log(0, "%s(%s), cannot append to file", label, path.c_str());
            return soap_receiver_fault(soap, "Cannot append to file", nullptr);
        }
    }
    return SOAP_OK;
}

// Body of the listener thread. An exception that left a thread function would end the whole
// process, so it is caught and logged, and m_listening is cleared however the loop ended.
void ListeningThread(clSOAP *session, clSessionOwner *owner)
{
    try {
        session->waitForConnection(owner);
    } catch (...) {
        Log(0, "SOAP - soapListeningThread() exception");
    }
    session->m_listening = 0;
}

// Thread entry for one request; the context passes to ServeRequest, which releases it.
void ProcessRequest(clSOAP *session, struct soap *request, int number, bool stranger)
{
    session->ServeRequest(request, number, stranger);
}

} // namespace

// ---------------------------------------------------------------------------
// Listening and request threads

void clSOAP::SetStrangerLimits(int concurrent, std::chrono::milliseconds deadline)
{
    // ServeConnection reads both values under this mutex, so a new pair is seen as a whole. It
    // applies to connections served from then on; a stranger's request already running keeps its
    // deadline.
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_strangerConcurrency = concurrent;
    m_strangerDeadline = deadline;
}

void clSOAP::SetRequestLimits(int silentSeconds, unsigned long long bytes, int concurrent)
{
    m_requestSilence = silentSeconds;
    m_requestBytes = bytes;
    m_requestConcurrency = concurrent;
    // The timeouts are set on the server context because soap_copy hands them on to each request
    // context made later. Requests already running keep the values they were copied with.
    m_server->recv_timeout = silentSeconds;
    m_server->send_timeout = silentSeconds;
}

bool clSOAP::StartListening(clSessionOwner *owner)
{
    // A listener thread that has ended still counts as joinable until StopListening joins it, so a
    // restart needs that call first, and then a newly bound master socket, since the accept loop
    // closes the old one.
    if (m_listener.joinable() || !soap_valid_socket(m_server->master))
        return false;
    // Both flags are set before the thread exists. Set afterwards, m_stop could wipe out a stop
    // already asked for, and m_listening could overwrite the 0 of a thread that had ended at once.
    m_stop = 0;
    m_listening = 1;
    try {
        m_listener = std::thread(&ListeningThread, this, owner);
    } catch (...) {
        m_listening = 0;
        return false;
    }
    return true;
}

// Stops in a fixed order: flag, wake, join, then cut the running requests and wait for them. Must
// not be called from the listener thread, which it joins, nor from a request thread, whose own
// count it would wait for. Without a listener it still cuts and awaits requests.
void clSOAP::StopListening()
{
    if (m_listener.joinable()) {
        m_stop = 1;
        // Wake the accept at once: a connection to our own port.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        // The connection is only a shortcut. If no socket can be had or the connect fails, the
        // loop sees m_stop when its poll times out, and the join below just takes longer.
        if (s >= 0) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(m_boundPort));
            // With no bind address, or one that is not a numeric IPv4 address, the loopback
            // address is used.
            if (m_bindAddress.empty() || inet_pton(AF_INET, m_bindAddress.c_str(), &address.sin_addr) != 1)
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
            ::close(s);
        }
        // After the join no new request can be added, so the set of sockets walked below is
        // complete.
        m_listener.join();
    }
    // The requests still served lose their peer; they end promptly.
    std::unique_lock<std::mutex> lock(m_requestMutex);
    // The sockets are shut down but not closed: a shutdown makes a blocked read or write return,
    // while the descriptor stays with the request thread that will release it.
    for (int socket : m_requestSockets)
        ::shutdown(socket, SHUT_RDWR);
    // The wait gives up the mutex while it sleeps, which the request threads need to count
    // themselves out. Those threads are detached and use this session, so returning earlier would
    // let the session go away under them.
    m_requestsEnded.wait(lock, [this] { return m_requests == 0; });
}

namespace {

// An accepted connection whose peer has sent nothing yet: it takes no place
// and no thread until its first bytes arrive, and is closed at `until`.
struct IdleConnection
{
    // Owned by the list until it is closed or passed to ServeConnection.
    int socket;
    unsigned long ip;
    int port;
    std::chrono::steady_clock::time_point until;
};

// Connections held idle at once; beyond this the oldest is closed.
constexpr size_t kMaxIdleConnections = 256;

} // namespace

// The accept loop, run on the listener thread. Each round polls the master socket and the idle
// connections together, serves those that have spoken, closes those whose time is up, then accepts
// at most one new connection into the idle list. A request is thus never read on this thread, and
// a silent peer cannot hold it up. Ends on m_stop or a poll error, closes what it still holds and
// returns 0.
int clSOAP::waitForConnection(clSessionOwner *owner)
{
    using Clock = std::chrono::steady_clock;
    // Kept in order of arrival: new connections go to the back and the rebuilding below keeps the
    // order, so front() is the oldest.
    std::vector<IdleConnection> idle;
    std::vector<pollfd> watched;
    int number = 1;
    const int master = static_cast<int>(m_server->master);
    // A connection may go between the poll and the accept: the accept must
    // not wait for the next one.
    const int flags = ::fcntl(master, F_GETFL);
    if (flags >= 0)
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    while (!m_stop) {
        watched.clear();
        // The master always takes place 0, so idle[i] belongs to watched[i + 1]. The loop over the
        // results depends on this, and `idle` must not change between here and there.
        watched.push_back(pollfd{master, POLLIN, 0});
        // The poll sleeps until the accept timeout or the earliest idle deadline, whichever is
        // sooner: with a timeout of 5 seconds and a connection due in 2, it wakes after 2. A
        // timeout of zero or less counts as 5 seconds.
        Clock::time_point wake = Clock::now() + std::chrono::seconds(m_acceptTimeout > 0 ? m_acceptTimeout : 5);
        for (const IdleConnection &c : idle) {
            watched.push_back(pollfd{c.socket, POLLIN, 0});
            wake = std::min(wake, c.until);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        // The cast to milliseconds cuts off fractions, so 0.4 ms left would give 0 and the loop
        // would spin until the deadline passed. The added 1 makes the poll end just after it; the
        // max keeps a deadline already past from giving a negative value, which poll takes as
        // waiting without end.
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(wait, 0) + 1));
        if (m_stop)
            break;
        // An interrupted poll leaves revents at the zeros set above, so the round goes on, closes
        // what is overdue and accepts nothing.
        if (ready < 0 && errno != EINTR) {
            Log(0, "waitForConnection poll failed: %s", std::strerror(errno));
            break;
        }
        // Idle connections that spoke are served; those past their time go.
        const Clock::time_point now = Clock::now();
        std::vector<IdleConnection> still;
        for (size_t i = 0; i < idle.size(); ++i) {
            const IdleConnection &c = idle[i];
            // Any event counts, not just POLLIN: a hang-up or an error is passed on as well, and
            // the request thread meets it when it reads. Tested before the deadline, so a peer
            // that spoke at the last moment is still served. The socket belongs to ServeConnection
            // from here on.
            if (watched[i + 1].revents) {
                ServeConnection(owner, c.socket, c.ip, c.port, number++);
            } else if (now >= c.until) {
                Log(1000, "SOAP connection from %lu.%lu.%lu.%lu sent nothing in time; closed", (c.ip >> 24) & 0xFF,
                    (c.ip >> 16) & 0xFF, (c.ip >> 8) & 0xFF, c.ip & 0xFF);
                ::close(c.socket);
            } else {
                still.push_back(c);
            }
        }
        idle.swap(still);
        // One connection is accepted per round. Others waiting in the backlog keep the master
        // readable, so the next poll returns at once for them.
        if (!(watched[0].revents & POLLIN))
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int socket = ::accept4(master, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
        if (socket < 0) {
            // These errors mean that the connection was gone before the accept or that a signal
            // came in. They are part of normal running and are not logged.
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                Log(0, "waitForConnection accept failed: %s", std::strerror(errno));
            continue;
        }
        // The stop may have been set since the poll, and the connection may be the one
        // StopListening made to wake the loop, so it is closed without being served.
        if (m_stop) {
            ::close(socket);
            break;
        }
        if (idle.size() >= kMaxIdleConnections) {
            Log(1000, "SOAP too many idle connections; the oldest is closed");
            ::close(idle.front().socket);
            idle.erase(idle.begin());
        }
        // The deadline runs from the `now` of this round. Data that came with the connection is
        // noticed by the next poll, which returns at once for it.
        idle.push_back(IdleConnection{socket, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port), now + std::chrono::milliseconds(m_idleLimitMs.load())});
    }
    for (const IdleConnection &c : idle)
        ::close(c.socket);
    Log(4000, "shutdown request");
    // The socket is marked invalid after the close, so StartListening refuses until a new one is
    // bound and nothing closes the same descriptor number again.
    if (soap_valid_socket(m_server->master)) {
        ::close(m_server->master);
        m_server->master = SOAP_INVALID_SOCKET;
    }
    soap_destroy(m_server);
    soap_end(m_server);
    return 0;
}

// Takes over an accepted socket and either starts a detached thread for it or lets it go. Runs on
// the listener thread, so it makes the context, classes the peer and claims a place, but reads
// nothing of the request itself.
void clSOAP::ServeConnection(clSessionOwner *owner, int socket, unsigned long ip, int port, int number)
{
    Log(4000, "SOAP Thread %d accepts socket %d connection from IP %lu.%lu.%lu.%lu", number, socket, (ip >> 24) & 0xFF,
        (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    // Each request gets a context of its own, as a gSOAP context must not be used by two threads
    // at once. The copy takes over the settings of m_server, such as its timeouts.
    struct soap *request = soap_copy(m_server);
    bool serve = false;
    bool stranger = true;
    if (request) {
        request->socket = socket;
        request->ip = ip;
        request->port = port;
        // The operation bodies find the session and its owner through this slot (see SessionOf),
        // so it has to be in place before the request is served.
        AttachContextSlot(request, owner, this, true);
        // A peer that is no server of this session may ask little, in
        // places of its own and within a deadline for the whole request, so
        // it cannot keep the servers' places.
        stranger = !CallerIsServerOfSession(request, false);
        request->recv_maxlength = stranger ? kStrangerBytes : m_requestBytes;
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (stranger)
            LimitToDeadline(request, m_strangerDeadline);
        // Strangers and servers are counted apart: with m_requests at 5 and m_strangerRequests at
        // 2, a server's request is weighed as 3 served against m_requestConcurrency, a stranger's
        // as 2 against the smaller of the two limits. Full stranger places therefore never turn a
        // server away.
        const int served = stranger ? m_strangerRequests : m_requests - m_strangerRequests;
        const int places = stranger ? std::min(m_strangerConcurrency, m_requestConcurrency) : m_requestConcurrency;
        if (served < places) {
            // The place is claimed under the same lock as the test and before the thread starts.
            // Were the thread to count itself, StopListening could find a count of zero while a
            // thread was still on its way.
            ++m_requests;
            if (stranger)
                ++m_strangerRequests;
            m_requestSockets.insert(socket);
            serve = true;
        }
    }
    if (serve) {
        try {
            std::thread(&ProcessRequest, this, request, number, stranger).detach();
        } catch (...) {
            Log(0, "SOAP Thread %d cannot start", number);
            // Undoes the claim made above. RequestEnded takes m_requestMutex itself, and the mutex
            // is not recursive, so it has to run before the lock below is taken.
            RequestEnded(socket);
            ReleaseCallContext(request);
            std::lock_guard<std::mutex> lock(m_requestMutex);
            --m_requests;
            if (stranger)
                --m_strangerRequests;
            m_requestsEnded.notify_all();
        }
        return;
    }
    Log(0, "SOAP Thread %d refused: too many requests%s", number,
        stranger ? " from peers that are no server of the session" : "");
    // Without a context nothing else knows of the socket, so it is closed directly.
    if (request)
        ReleaseCallContext(request);
    else
        ::close(socket);
}

// Locks m_requestMutex itself; a caller that already holds it would deadlock.
void clSOAP::RequestEnded(int socket)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requestSockets.erase(socket);
}

// Runs one request on its own thread: the generated dispatcher reads it, calls the matching body
// below and writes the answer. The steps after it mirror the claim in ServeConnection and run
// after an exception too.
void clSOAP::ServeRequest(struct soap *request, int number, bool stranger)
{
    // Read before serving, since the runtime resets the context's socket field when it closes the
    // connection, and RequestEnded needs the number that ServeConnection put in the set.
    const int socket = static_cast<int>(request->socket);
    const int count = ++g_threadCount;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Log(3000, "SOAP Thread %d started, thread count = %d", number, count);
    try {
        PelvarSoap::PelvarSoap_serve(request);
    } catch (...) {
        Log(0, "SOAP - process_request() exception");
    }
    // Forgotten before its socket closes, so a stop never cuts a reused one;
    // counted out in every case, so a stop never waits for ever.
    RequestEnded(socket);
    ReleaseCallContext(request);
    const int left = --g_threadCount;
    Log(3000, "SOAP Thread %d ended, thread count = %d", number, left);
    std::lock_guard<std::mutex> lock(m_requestMutex);
    // The last use of the session by this thread. Once the count is 0 and the lock is released,
    // StopListening may return and the session may be destroyed, so nothing that touches a member
    // may follow. Notifying with the lock still held keeps that call inside the same limit.
    --m_requests;
    if (stranger)
        --m_strangerRequests;
    m_requestsEnded.notify_all();
}

// ---------------------------------------------------------------------------
// Operation bodies

namespace PelvarSoap {

// Turns a peer server into a registered connection: adds it to the owner, asks it under which
// address it sees this side, then installs the ticket interfaces in the list entry. `result` stays
// 0 on every path, refusals included, so the peer cannot tell from the answer whether it was
// registered.
int nspalendi__register(struct soap *soap, char *, char *, int iPort, int iFlag, int &result)
{
    Log(4000, "nspalendi__register(%d)", iFlag);
    result = 0;
    clContextSlot *slot = Slot(soap);
    if (iFlag != 1 || !slot || !slot->owner)
        return SOAP_OK;
    // Only a server this session already talks to may register.
    if (!CallerIsServerOfSession(soap, false)) {
        Log(0, "nspalendi__register(), unknown peer");
        return SOAP_OK;
    }
    const std::string peer = PeerAddress(soap);
    const int id = slot->owner->AddPeerConnection(peer.c_str(), iPort);
    if (!id)
        return SOAP_OK;
    clSOAP *session = slot->session;
    char endpoint[64];
    SetEndpoint(peer.c_str(), iPort, endpoint, sizeof endpoint);
    // A call back to the peer while its own request is still open. It runs with no lock held,
    // because the answer may take as long as the peer likes.
    const long echoed = session->Echo(endpoint, 0);
    // What the registration installs is made before the list is locked.
    const MTICKET_ACCESS *local = session->LocalContainer();
    const MTICKET_NOTIFICATION *bridge = local ? session->AddBridgeRecord(id) : nullptr;
    const MTICKET_NOTIFICATION *interface =
        local && local->GetNotificationInterface ? local->GetNotificationInterface(local->handle) : nullptr;
    // A copy of the bridge record that differs only in `remote`. It belongs to this function until
    // the entry takes it over, hence the delete when the entry is gone.
    MTICKET_NOTIFICATION *flagged = nullptr;
    if (bridge) {
        flagged = new MTICKET_NOTIFICATION(*bridge);
        flagged->remote = true;
    }
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
    // Looked up by id again because the entry may have been removed while the peer was asked and
    // no lock was held.
    ConnectEntry *c = list->get(id);
    if (!c) {
        delete flagged;
        return SOAP_OK;
    }
    const unsigned long a = static_cast<unsigned long>(echoed);
    std::snprintf(c->cRemoteEndpoint, sizeof c->cRemoteEndpoint, "http://%d.%d.%d.%d:%d",
                  static_cast<int>((a >> 24) & 0xFF), static_cast<int>((a >> 16) & 0xFF),
                  static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF), session->LocalPort());
    // Without a local container there is no bridge: the entry then gets its endpoint text but is
    // not marked as registered. The old pTicketIF is owned by the entry and is freed before it is
    // replaced, all under the list's lock.
    if (flagged) {
        delete c->pTicketIF;
        c->pTicketIF = flagged;
        c->pContainerNotification = interface;
        c->bRegistered = 1;
    }
    return SOAP_OK;
}

// Asks for no registered caller, as it changes nothing and tells just the server type, or 0
// without a session.
int nspalendi__isalive(struct soap *soap, int &result)
{
    Log(4000, "nspalendi__isalive()");
    clSOAP *session = SessionOf(soap);
    result = session ? session->ServerType() : 0;
    return SOAP_OK;
}

int nspalendi__login(struct soap *, char *, xsd__sLogin, xsd__sLogin &result)
{
    // No built-in user: the callback service grants nothing by name.
    result.cUserName = nullptr;
    result.cUserPassword = nullptr;
    result.iUserID = 0;
    result.iAccessLevel = 0;
    return SOAP_OK;
}

int nspalendi__logout(struct soap *, char *, int, int &result)
{
    result = 0;
    return SOAP_OK;
}

// Takes a batch of changes as one binary stream in either of two forms. A single-ticket stream
// applies to the type and id of the call; a multi-ticket stream names a type and id for each
// operation, and those of the call are not used to apply it. `result` is 1 when at least one
// change succeeded, so it does not say that all did.
int nspalendi__setmultipar_bs(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId,
                              xsd__base64Binary *data, int &result)
{
    result = 0;
    ConnectEntry c;
    ConnectionUse use;
    if (!CallerConnection(soap, cRemoteEndpoint, c, &use))
        return Refuse(soap, "nspalendi__setmultipar_bs(), no connection");
    int size = 0;
    const unsigned char *bytes = data ? DataBytes(soap, *data, size) : nullptr;
    if (!bytes) {
        Log(1000, "nspalendi__setmultipar_bs(), no data, done");
        return SOAP_OK;
    }
    const MTICKET_NOTIFICATION *n = c.pContainerNotification;
    const int kind = MTICKET_BINSTREAM::Detect(bytes, static_cast<unsigned long>(size));
    if (kind == MTICKET_BINSTREAM::eDetectSTicket) {
        SETMULTIPAR_LIST list;
        if (!STICKET_BINSTREAM::Read(list, bytes, static_cast<unsigned long>(size), true)) {
            Log(0, "nspalendi__setmultipar_bs(), STICKET_BINSTREAM::Read fail");
            return soap_sender_fault(soap, "Bad stream", nullptr);
        }
        Log(4000, "nspalendi__setmultipar_bs(%d %d)", iTicketType, iTicketId);
        SETMULTIPAR *batch = list.Table(false);
        if (n && n->SetMultiParameter && batch)
            result = n->SetMultiParameter(n->context, iTicketType, iTicketId, batch) ? 1 : 0;
        Log(4000, "nspalendi__setmultipar_bs(%d %d)=%d done", iTicketType, iTicketId, result);
        return SOAP_OK;
    }
    if (kind != MTICKET_BINSTREAM::eDetectMTicket) {
        Log(0, "nspalendi__setmultipar_bs(), MTICKET_BINSTREAM::eDetectNone");
        return soap_sender_fault(soap, "Bad stream", nullptr);
    }
    // Operations are applied as they are read. A stream that turns out bad halfway gives a fault,
    // but what was applied before that point stays applied.
    MTICKET_BINSTREAM::Read reader(bytes, static_cast<unsigned long>(size), true);
    for (;;) {
        int type = -1;
        int id = -1;
        TICKET_OP op = TICKET_OP_NONE;
        const MTICKET_BINSTREAM::eGetTicketResult got = reader.ParseOperation(type, id, op);
        if (got == MTICKET_BINSTREAM::eGetTicketEOF)
            break;
        if (got != MTICKET_BINSTREAM::eGetTicketOK) {
            Log(0, "nspalendi__setmultipar_bs(), MTICKET_BINSTREAM::eGetTicketEOF != getResult");
            return soap_sender_fault(soap, "Bad stream", nullptr);
        }
        bool outcome = false;
        bool called = false;
        if (op == TICKET_OP_SET_MULTIPAR) {
            SETMULTIPAR_LIST list;
            if (reader.GetSetMultipar(list) != MTICKET_BINSTREAM::eGetTicketOK)
                continue;
            Log(4000, "nspalendi__setmultipar_bs(%d %d)", type, id);
            SETMULTIPAR *batch = list.Table(false);
            outcome = n && n->SetMultiParameter && batch && n->SetMultiParameter(n->context, type, id, batch);
            Log(4000, "nspalendi__setmultipar_bs(%d %d)=%d done", type, id, outcome ? 1 : 0);
        } else if (op == STICKET_OP_SET_PARTIAL || op == MTICKET_OP_CREATE_CLEAR) {
            const char *const *keys = nullptr;
            if (reader.GetPartialTable(keys) != MTICKET_BINSTREAM::eGetTicketOK)
                continue;
            outcome = ContainerOperation(c, type, id, op, const_cast<char **>(keys), called);
            called = true;
        } else if (op == STICKET_OP_CLEAR || op == STICKET_OP_DEL_NOTIF || op == MTICKET_OP_DELETE
                   || op == MTICKET_OP_CREATE_NOTIF) {
            outcome = ContainerOperation(c, type, id, op, nullptr, called);
            called = true;
        } else {
            // An operation that is not listed here is passed over without a fault, and `result`
            // stays as it was.
            continue;
        }
        if (outcome)
            result = 1;
        if (called)
            Log(4000, "nspalendi__setmultipar_bs Operation_%d(%d %d)=%d done", op, iTicketType, iTicketId, result);
    }
    return SOAP_OK;
}

// A checked container operation: the caller check (its "no connection"
// text is the name followed by ", no connection"), the entry text, then the
// operation on the connection's container interface. SOAP_OK or the fault.
int CheckedOperation(struct soap *soap, const char *remote, const char *name, const char *entryText, int type, int id,
                     TICKET_OP op, void *option, bool &outcome)
{
    // Set before the check, because the callers turn the outcome into their result even when the
    // call is refused. An accepted call on a container without Operation also leaves it false and
    // returns SOAP_OK, so the peer sees a failed operation and no fault.
    outcome = false;
    ConnectEntry c;
    ConnectionUse use;
    if (!CallerConnection(soap, remote, c, &use)) {
        Log(0, "%s, no connection", name);
        return soap_sender_fault(soap, "No connection", nullptr);
    }
    Log(4000, "%s", entryText);
    bool applied;
    outcome = ContainerOperation(c, type, id, op, option, applied);
    return SOAP_OK;
}

// Declares `c` and `use` in the body that uses it, so both last until that body returns, and
// leaves the body itself on refusal. The body must have parameters named soap and cRemoteEndpoint
// and must set its result before this line. The label has to be a string literal, as it is joined
// to the text that follows.
#define PELVAR_CHECKED(label)                                                                                     \
    ConnectEntry c;                                                                                               \
    ConnectionUse use;                                                                                            \
    if (!CallerConnection(soap, cRemoteEndpoint, c, &use))                                                       \
        return Refuse(soap, label ", no connection");

// The pattern of the operations below: CheckedOperation does the work, the outcome becomes 1 or 0,
// and the closing log line is written only when the caller was accepted.
int nspalendi__s_op_clear(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId, int &result)
{
    bool ok;
    const int status = CheckedOperation(soap, cRemoteEndpoint, "nspalendi__s_op_clear()", "nspalendi__s_op_clear()",
                                        iTicketType, iTicketId, STICKET_OP_CLEAR, nullptr, ok);
    result = ok ? 1 : 0;
    if (status == SOAP_OK)
        Log(4000, "nspalendi__s_op_clear()=%d done.", result);
    return status;
}

int nspalendi__s_op_set_partial(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId,
                                SOAP_STRING_ARRAY ssaPartialTable, int &result)
{
    // The table points into the request's strings and must live until CheckedOperation has
    // returned. Without keys the operation gets a null option.
    KeyTable keys(ssaPartialTable);
    bool ok;
    const int status = CheckedOperation(soap, cRemoteEndpoint, "nspalendi__s_op_set_partial()",
                                        "nspalendi__s_op_set_partial()", iTicketType, iTicketId,
                                        STICKET_OP_SET_PARTIAL, keys.mutableTable(), ok);
    result = ok ? 1 : 0;
    if (status == SOAP_OK)
        Log(4000, "nspalendi__s_op_set_partial()=%d done.", result);
    return status;
}

// The two operations that carry a hop counter, which the operation may change.
int HopOperation(struct soap *soap, const char *remote, const char *name, int type, int id, TICKET_OP op, int hop,
                 int &result)
{
    // The operation works on this copy through a pointer. The answer is the counter as the
    // operation left it, not a success flag: if 3 goes in and the operation sets 2, the peer gets
    // 2; if the call is refused, it gets its 3 back.
    int counter = hop;
    bool ok;
    const int status = CheckedOperation(soap, remote, name, name, type, id, op, &counter, ok);
    result = counter;
    if (status == SOAP_OK)
        Log(4000, "%s,hop=%d done.", name, result);
    return status;
}

int nspalendi__s_op_del_notif(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId, int hop,
                              int &result)
{
    return HopOperation(soap, cRemoteEndpoint, "nspalendi__s_op_del_notif()", iTicketType, iTicketId,
                        STICKET_OP_DEL_NOTIF, hop, result);
}

int nspalendi__m_op_create_notif(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId, int hop,
                                 int &result)
{
    return HopOperation(soap, cRemoteEndpoint, "nspalendi__m_op_create_notif()", iTicketType, iTicketId,
                        MTICKET_OP_CREATE_NOTIF, hop, result);
}

int nspalendi__m_op_create(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId,
                           SOAP_STRING_ARRAY ssaPartialTable, int &result)
{
    KeyTable keys(ssaPartialTable);
    bool ok;
    const int status = CheckedOperation(soap, cRemoteEndpoint, "nspalendi__m_op_create()", "nspalendi__m_op_create()",
                                        iTicketType, iTicketId, MTICKET_OP_CREATE, keys.mutableTable(), ok);
    result = ok ? 1 : 0;
    if (status == SOAP_OK)
        Log(4000, "nspalendi__m_op_create()=%d done", result);
    return status;
}

int nspalendi__m_op_createnext(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId, int &result)
{
    char entry[64];
    std::snprintf(entry, sizeof entry, "nspalendi__m_op_createnext(%d %d)", iTicketType, iTicketId);
    // The operation writes the new ticket's id here. The peer gets it only when the operation
    // reports success, otherwise -1, even if something was written.
    int newId = -1;
    bool ok;
    const int status = CheckedOperation(soap, cRemoteEndpoint, "nspalendi__m_op_create_next()", entry, iTicketType,
                                        iTicketId, MTICKET_OP_CREATE_NEXT, &newId, ok);
    result = ok ? newId : -1;
    if (status == SOAP_OK)
        Log(4000, "%s,NewTicketID=%d done", entry, result);
    return status;
}

int nspalendi__m_op_delete(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId, bool force,
                           int &result)
{
    // The option is a pointer to this flag, so the local must outlive the call.
    bool flag = force;
    bool ok;
    const int status = CheckedOperation(soap, cRemoteEndpoint, "nspalendi__m_op_delete()", "nspalendi__m_op_delete()",
                                        iTicketType, iTicketId, MTICKET_OP_DELETE, &flag, ok);
    result = ok ? 1 : 0;
    if (status == SOAP_OK)
        Log(4000, "nspalendi__m_op_delete()=%d done", result);
    return status;
}

int nspalendi__m_op_create_clear(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId,
                                 SOAP_STRING_ARRAY ssaPartialTable, int &result)
{
    char entry[64];
    std::snprintf(entry, sizeof entry, "nspalendi__m_op_create_clear(%d %d)", iTicketType, iTicketId);
    KeyTable keys(ssaPartialTable);
    bool ok;
    const int status = CheckedOperation(soap, cRemoteEndpoint, "nspalendi__m_op_create_clear()", entry, iTicketType,
                                        iTicketId, MTICKET_OP_CREATE_CLEAR, keys.mutableTable(), ok);
    result = ok ? 1 : 0;
    if (status == SOAP_OK)
        Log(4000, "%s=%d done", entry, result);
    return status;
}

int nspalendi__lock(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId, int iLockId,
                    int iOwner, bool bLock, xsd__sLockResult &result)
{
    // Filled in before the check, so a refused call carries "not locked" and the owner it asked
    // for.
    result.bSuccess = false;
    result.iOwner = iOwner;
    PELVAR_CHECKED("nspalendi__lock()")
    const MTICKET_NOTIFICATION *n = c.pContainerNotification;
    if (!n || !n->Lock) {
        Log(0, "nspalendi__lock(), no pfnMLock");
        return soap_receiver_fault(soap, "No lock", nullptr);
    }
    Log(4000, "nspalendi__lock()");
    // Lock gets the owner by pointer and may change it; the answer holds whatever it left there,
    // whether or not the lock was granted.
    int owner = iOwner;
    result.bSuccess = n->Lock(n->context, iTicketType, iTicketId, iLockId, &owner, bLock);
    result.iOwner = owner;
    Log(4000, "nspalendi__lock()=%d done.", result.bSuccess ? 1 : 0);
    return SOAP_OK;
}

int nspalendi__clientconnect2(struct soap *, char *, int, bool, SOAP_INT_ARRAY, SOAP_STRING_ARRAY,
                              xsd__sConnectResult &)
{
    // The non-zero value is an error to the runtime, so the untouched result reference is not sent
    // as an answer.
    return -1; // a proofing server never asks this of a connector
}

int nspalendi__clientconnect2a(struct soap *, char *, int, bool, SOAP_INT_ARRAY, SOAP_STRING_ARRAY)
{
    // Turned down in the same way as nspalendi__clientconnect2.
    return -1;
}

int nspalendi__clientconnect2b(struct soap *, char *, bool, xsd__sConnectResultB &)
{
    // Turned down in the same way as nspalendi__clientconnect2.
    return -1;
}

// Switches one notification of a ticket on or off in the container. A container without
// EnDisNotification gives 0 and no fault, and a missing key table reaches it as null.
int nspalendi__clientopenclose(struct soap *soap, char *cRemoteEndpoint, int iTicketType, int iTicketId,
                               int iNotificationID, bool bEnable, SOAP_STRING_ARRAY ssaPartialTable, int &result)
{
    result = 0;
    PELVAR_CHECKED("nspalendi__clientopenclose()")
    Log(4000, "nspalendi__clientopenclose()");
    KeyTable keys(ssaPartialTable);
    const MTICKET_NOTIFICATION *n = c.pContainerNotification;
    if (n && n->EnDisNotification)
        result = n->EnDisNotification(n->context, iTicketType, iTicketId, iNotificationID, bEnable, keys.get()) ? 1
                                                                                                                 : 0;
    Log(4000, "nspalendi__clientopenclose()=%d done", result);
    return SOAP_OK;
}

// Sends a file back either as a streamed attachment or, for instance when it is empty, as bytes in
// memory. The name is converted and must pass MapIncomingFileName before anything is opened; a
// name that is refused and a file that cannot be opened give the peer the same fault.
int nspalendi__getfile(struct soap *soap, char *cRemoteEndpoint, int, char *cFilename,
                       nspalendi__getfileResponse &response)
{
    response.data = PelvarSoapContext::EmptyBinary();
    PELVAR_CHECKED("nspalendi__getfile()")
    if (!cFilename || !*cFilename) {
        Log(0, "nspalendi__getfile(), no filename");
        return soap_receiver_fault(soap, "Name required", nullptr);
    }
    const std::string name = CharSets::Utf82Win(cFilename);
    Log(4000, "nspalendi__getfile(%s)", name.c_str());
    std::string path;
    FILE *file = MapIncomingFileName(soap, -1, 0, name, &c, path) ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!file) {
        Log(0, "nspalendi__getfile(%s), cannot open file", name.c_str());
        return soap_receiver_fault(soap, "Cannot open file", nullptr);
    }
    long long size = -1;
    if (fseeko(file, 0, SEEK_END) == 0) {
        size = ftello(file);
        // Measuring moved the position to the end, so it has to go back, or the answer would start
        // there. If that fails the size counts as unknown.
        if (fseeko(file, 0, SEEK_SET) != 0)
            size = -1;
    }
    if (size <= 0 || size > INT32_MAX) {
        const size_t room = 262144;
        unsigned char *bytes = static_cast<unsigned char *>(soap_malloc(soap, room));
        const size_t n = bytes ? std::fread(bytes, 1, room, file) : 0;
        std::fclose(file);
        response.data.__ptr = bytes;
        response.data.__size = static_cast<int>(n);
    } else {
        // Here __ptr carries the open FILE handle and not bytes. __size is a plain int, which is
        // why the size must fit INT32_MAX.
        response.data.__ptr = reinterpret_cast<unsigned char *>(file);
        response.data.__size = static_cast<int>(size);
        response.data.type = const_cast<char *>("application/octet-stream");
        response.data.options = soap_dime_option(soap, 1, cFilename);
        // The file must stay open after this body returns, as the runtime reads it while it writes
        // the answer. It is entered in the slot's `reads`, so there is no fclose here.
        Slot(soap)->reads.push_back(file);
        soap_set_omode(soap, SOAP_ENC_DIME);
    }
    Log(4000, "nspalendi__getfile(%s) done.", name.c_str());
    return SOAP_OK;
}

// `result` is 0 on every path; success or failure shows only in the fault. The name goes through
// the same mapping as in nspalendi__getfile, and nothing is written unless it is accepted.
int nspalendi__putfile(struct soap *soap, char *cRemoteEndpoint, int iFiletype, char *cFilename,
                       xsd__base64Binary data, int &result)
{
    result = 0;
    PELVAR_CHECKED("nspalendi__putfile()")
    if (!cFilename) {
        Log(0, "nspalendi__putfile(), no filename");
        return soap_receiver_fault(soap, "Name required", nullptr);
    }
    const std::string name = CharSets::Utf82Win(cFilename);
    std::string path;
    if (!MapIncomingFileName(soap, -1, 0, name, &c, path))
        return soap_sender_fault(soap, "Path not allowed", nullptr);
    Log(4000, "nspalendi__putfile(%s)", path.c_str());
    const int status = WriteChunk(soap, "nspalendi__putfile", path, iFiletype, data);
    if (status != SOAP_OK)
        return status;
    Log(4000, "nspalendi__putfile(%s) done.", path.c_str());
    return SOAP_OK;
}

int nspalendi__sendjob(struct soap *soap, char *cRemoteEndpoint, xsd__sJobIdentification sJobIdent, int iFiletype,
                       char *cFilename, xsd__base64Binary data, int &result)
{
    result = 0;
    PELVAR_CHECKED("nspalendi__sendjob()")
    if (data.options && ((static_cast<unsigned char>(data.options[0]) << 8) | static_cast<unsigned char>(data.options[1])) == 5)
        return SOAP_OK;
    if (!cFilename)
        return soap_receiver_fault(soap, "Name required", nullptr);
    const std::string name = CharSets::Utf82Win(cFilename);
    Log(4000, "nspalendi__sendjob(%s)", name.c_str());
    std::string path;
    // Workflow id and multi-file number take part in the mapping here, whereas nspalendi__putfile
    // passes the fixed values -1 and 0.
    if (!MapIncomingFileName(soap, sJobIdent.iWorkflowID, sJobIdent.iMultiFileMagic, name, &c, path))
        return soap_sender_fault(soap, "Path not allowed", nullptr);
    const int status = WriteChunk(soap, "nspalendi__sendjob", path, iFiletype, data);
    if (status != SOAP_OK)
        return status;
    // A notice is due only once the file is complete: with type 0, or with 12, the chunk type that
    // ends a series. Types 10 and 11 return without one, so the receiver is not pointed at a
    // half-written file.
    if (iFiletype == 0 || iFiletype == 12) {
        const std::string workflow = sJobIdent.cWorkflowName ? sJobIdent.cWorkflowName : "";
        int code = 0;
        const char *label = nullptr;
        // Each kind is accepted in either spelling. Other workflow names leave `code` at 0 and the
        // file is stored without a notice.
        if (workflow == "$Preview$" || workflow == "$(PREVIEW)") {
            code = GUINOTIFICATION_GETPREVIEW;
            label = "GUINOTIFICATION_GETPREVIEW";
        } else if (workflow == "$Thumbnail$" || workflow == "$(THUMBNAIL)") {
            code = GUINOTIFICATION_GETTHUMBNAIL;
            label = "GUINOTIFICATION_GETTHUMBNAIL";
        } else if (workflow == "$(JDF)") {
            code = GUINOTIFICATION_GETJDF;
            label = "GUINOTIFICATION_GETJDF";
        }
        // The notice carries the mapped local path, not the name the peer sent.
        if (code) {
            Log(4000, "nspalendi__sendjob(%s) %s", name.c_str(), label);
            GiveNotice(c, code, sJobIdent.iTicketID, 3, PARAM_STRING, path.c_str(), "Filename");
        }
    }
    return SOAP_OK;
}

// Runs a command given by name with a block of binary data. Only the two file queries put
// something in the answer; the other commands, unknown ones included, return the empty binary set
// at the top. Preview, thumbnail and JDF files are not part of the answer: they are sent to the
// caller's connection by the Send functions.
int nspalendi__sendcommand(struct soap *soap, char *cRemoteEndpoint, char *cCommand, xsd__base64Binary data,
                           nspalendi__sendcommandResponse &response)
{
    response.result = PelvarSoapContext::EmptyBinary();
    ConnectEntry c;
    ConnectionUse use;
    if (!CallerConnection(soap, cRemoteEndpoint, c, &use)) {
        Log(0, "nspalendi__sendcommand() no connection %s", cRemoteEndpoint ? cRemoteEndpoint : "");
        return soap_sender_fault(soap, "No connection", nullptr);
    }
    const std::string command = cCommand ? cCommand : "";
    Log(4000, "nspalendi__sendcommand(%s)", command.c_str());
    clSOAP *session = SessionOf(soap);
    // Only sets the flag, so this request still gets its answer. The accept loop notices at its
    // next wake; waiting for it here would make the request wait for its own end. Handled before
    // the data test, as a shutdown needs no data.
    if (command == "shutdown" || command == "remote.shutdown") {
        session->m_stop = 1;
        return SOAP_OK;
    }
    int size = 0;
    unsigned char *bytes = DataBytes(soap, data, size);
    if (!bytes)
        return SOAP_OK;
    if (size >= 4 && Word(bytes, 0) != COMMAND_MARKER_LITTLE) {
        for (int offset = 4; offset <= 20 && offset + 4 <= size; offset += 4) {
            uint32_t w = Word(bytes, offset);
            w = __builtin_bswap32(w);
            std::memcpy(bytes + offset, &w, 4);
        }
    }
    const MTICKET_ACCESS *local = session->LocalContainer();
    if (command == "remote.set.jobstatus") {
        if (!local)
            return SOAP_OK;
        int id = 0;
        int status = 0;
        if (size >= COMMAND_OFFSET_VALUE + 4 && Word(bytes, 0) == COMMAND_MARKER_LITTLE) {
            id = static_cast<int>(Word(bytes, COMMAND_OFFSET_TICKET));
            status = static_cast<int>(Word(bytes, COMMAND_OFFSET_VALUE));
        } else if (size >= 8) {
            id = static_cast<int>(Word(bytes, 0));
            status = static_cast<int>(Word(bytes, 4));
        } else {
            return SOAP_OK;
        }
        local->SetParameter(local->handle, 3, id, "Job/Identification/Status", PARAM_INT, &status, -1);
    } else if (command == "remote.get.file.size" || command == "remote.get.file") {
        // Both commands answer with a record whose value is the file's length, or -1 when it
        // cannot be had; "remote.get.file" puts the content behind the record.
        const bool content = command == "remote.get.file";
        std::string path;
        FILE *file = nullptr;
        if (MapIncomingFileName(soap, -1, 0, RecordPath(bytes, size), &c, path))
            file = std::fopen(path.c_str(), "rb");
        long long length = -1;
        if (file && fseeko(file, 0, SEEK_END) == 0) {
            length = ftello(file);
            if (fseeko(file, 0, SEEK_SET) != 0)
                length = -1;
        }
        // The limit holds for content alone, so the size of a larger file can still be asked. With
        // -1 the record goes out without content.
        if (content && length > kMaxFileAnswer) {
            Log(0, "nspalendi__sendcommand(%s) file too large for an answer", command.c_str());
            length = -1;
        }
        // For a file of 1000 bytes the content answer takes COMMAND_RECORD_SIZE + 1000 bytes, the
        // size answer just COMMAND_RECORD_SIZE. A length of 0 or -1 adds nothing in either case.
        const size_t total = COMMAND_RECORD_SIZE + (content && length > 0 ? static_cast<size_t>(length) : 0);
        unsigned char *record =
            AnswerRecord(soap, total, static_cast<int>(length), content ? static_cast<uint32_t>(total) : static_cast<uint32_t>(COMMAND_RECORD_SIZE));
        // A positive length implies an open file, so fread does not meet a null one. When fewer
        // bytes arrive than were measured, the value becomes -1 to tell the peer not to use the
        // content, although the answer keeps its full size.
        if (record && content && length > 0
            && std::fread(record + COMMAND_RECORD_SIZE, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
            const int failed = -1;
            std::memcpy(record + COMMAND_OFFSET_VALUE, &failed, 4);
        }
        if (file)
            std::fclose(file);
        // If the record could not be allocated, the answer is empty rather than a fault.
        response.result.__ptr = record;
        response.result.__size = record ? static_cast<int>(total) : 0;
    } else if (command == "remote.get.previewfile" || command == "remote.get.thumbnailfile") {
        if (!local)
            return SOAP_OK;
        // The ticket id comes either in a marked record or as a bare number in the first four
        // bytes. Shorter data names no ticket, and the command ends without effect.
        const bool record = size >= COMMAND_OFFSET_VALUE + 4 && Word(bytes, 0) == COMMAND_MARKER_LITTLE;
        if (!record && size < 4)
            return SOAP_OK;
        const int id = static_cast<int>(Word(bytes, record ? COMMAND_OFFSET_TICKET : 0));
        if (command == "remote.get.thumbnailfile") {
            SendThumbnailFile(local, id, c.iConnectionID);
        } else {
            // The page is taken from the record only when its check word equals the value combined
            // with COMMAND_CHECK_MASK by exclusive or. Otherwise, and with a bare id, page 0 is
            // sent.
            int page = 0;
            if (record) {
                const uint32_t value = Word(bytes, COMMAND_OFFSET_VALUE);
                if (Word(bytes, COMMAND_OFFSET_CHECK) == (value ^ COMMAND_CHECK_MASK))
                    page = static_cast<int>(value);
            }
            SendPreview(local, id, c.iConnectionID, page);
        }
    } else if (command == "remote.get.jdffile") {
        if (local && size >= COMMAND_OFFSET_TICKET + 4)
            SendJdfFile(local, static_cast<int>(Word(bytes, COMMAND_OFFSET_TICKET)), c.iConnectionID);
    }
    return SOAP_OK;
}

// Tells a caller the IPv4 address it is seen under, which is what nspalendi__register asks of its
// peer. Open to any caller, as it changes nothing. The number is signed, so higher addresses come
// out negative.
int nspalendi__echo(struct soap *soap, int &result)
{
    result = static_cast<int>(soap->ip);
    return SOAP_OK;
}

// A command that names no connection endpoint, so the caller is checked by its peer address alone.
// `result` is that address for an accepted caller, whether or not the command was known or had an
// effect.
int nspalendi__command(struct soap *soap, char *cCommand, xsd__base64Binary data, int &result)
{
    result = 0;
    if (!CallerIsServerOfSession(soap, true))
        return Refuse(soap, "nspalendi__command(), no connection");
    int size = 0;
    const unsigned char *bytes = DataBytes(soap, data, size);
    if (cCommand && std::strcmp(cCommand, "remote.control.server.restart") == 0 && bytes && size >= 4) {
        const int id = static_cast<int>(Word(bytes, 0));
        clContextSlot *slot = Slot(soap);
        ConnectEntry entry;
        bool found = false;
        {
            clConnectList *list = clConnectList::Instance();
            SysLib::MUTEX_LOCK lock(list->Mutex());
            const ConnectEntry *e = list->get(id);
            // The id comes from the request, so it is not enough that the entry exists: it must
            // belong to this session's owner and point to the very host that is calling. A server
            // can thus cause a notice only for its own connection.
            if (e && e->pCom == static_cast<void *>(slot->owner) && EndpointHost(e->cEndpoint) == PeerAddress(soap)) {
                entry = *e;
                found = true;
            }
        }
        // The notice is given from the copy after the list's lock is released, so whoever receives
        // it can use the list without waiting for this thread.
        if (found)
            GiveNotice(entry, GUINOTIFICATION_COMMAND, -1, 0, PARAM_NONE, "", nullptr);
    }
    result = static_cast<int>(soap->ip);
    return SOAP_OK;
}

} // namespace PelvarSoap
