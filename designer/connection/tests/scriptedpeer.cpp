/*
 * Plays the service's server for tests: it listens on a loopback port, reads one HTTP request per
 * connection, records it and answers as scripted for the operation named in the SOAP body. start()
 * opens the port and a thread that accepts connections, and each connection gets a thread of its
 * own running serve(). Scripts, recorded requests, open sockets and the in-flight count are shared
 * between these threads and the test under m_mutex, while m_stop is atomic so that loops can poll
 * it without the lock. stop() wakes and joins all of them, and the destructor calls it.
 */
#include "scriptedpeer.h"
#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The sarocservice prefix bound here is the one response() writes and serve() looks for in
// requests, so the three must agree.
const QByteArray kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:sarocservice=\"urn:lomvard:sarocservice\"><SOAP-ENV:Body>";
const QByteArray kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// send() may take only part of the data, so it is repeated from the first unsent byte.
// MSG_NOSIGNAL turns a client that has already closed into a false return; without it SIGPIPE
// would end the test process.
bool sendAll(int socket, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(socket, data.constData() + sent, size_t(data.size() - sent),
                                 MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Content-Length counts the bytes of the content, and Connection: close tells the client that the
// connection serves one request only.
QByteArray httpAnswer(int status, const QByteArray &content)
{
    const QByteArray reason = status == 200 ? "OK" : "Error";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(content.size()) + "\r\nConnection: close\r\n\r\n" + content;
}

} // namespace

// Gives the value of the first header with this name, ignoring case, or an empty array. Lines are
// split at the line feed; trimming removes the carriage return left at their end.
QByteArray ScriptedPeer::headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

ScriptedPeer::ScriptedPeer()
{
    // An operation nobody scripted is answered with a SOAP fault.
    m_fallback.kind = Kind::Fault;
}

// The threads use this object, and destroying a std::thread that is still joinable would terminate
// the process.
ScriptedPeer::~ScriptedPeer()
{
    stop();
}

// Returns false at the first failing step; a socket already opened is then closed by stop().
bool ScriptedPeer::start()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen < 0)
        return false;
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so peers running side by side do not collide.
    // getsockname() below reads back which one it was.
    address.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_listen, 16) != 0)
        return false;
    socklen_t length = sizeof(address);
    if (::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    // Started last, when the port is known and the socket is listening.
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

// The order matters: raise the flag, wake whoever waits, end the accept thread, then join the
// connection threads.
void ScriptedPeer::stop()
{
    m_stop.store(true);
    {
        // Taking the mutex between setting m_stop and notifying closes a gap: a thread that has
        // just tested its condition is already waiting when the notification comes, so it cannot
        // miss it.
        std::lock_guard<std::mutex> locker(m_mutex);
        m_released = true;
        // Only shut down here, to wake threads polling these sockets; serve() closes its own
        // socket.
        for (int socket : m_openSockets)
            ::shutdown(socket, SHUT_RDWR);
    }
    m_changed.notify_all();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // No connection is added once the accept thread has ended. The list is moved out so that the
    // joins run without the mutex, which serve() needs for its last steps.
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        connections.swap(m_connections);
    }
    for (std::thread &t : connections)
        t.join();
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

// Sets the lasting answer of an operation. It is used while the operation has no sequence or an
// empty one.
void ScriptedPeer::script(const QByteArray &operation, const Answer &answer)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_answers.insert(operation, answer);
}

// The answers are used one per request and the last one stays: with A and B scripted, three
// requests get A, B and B. A sequence goes before an answer set by script().
void ScriptedPeer::scriptSequence(const QByteArray &operation, const QList<Answer> &answers)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_sequences.insert(operation, answers);
}

void ScriptedPeer::setFallback(const Answer &answer)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_fallback = answer;
}

// Lets the Held requests go. The flag stays set, so a Held request that arrives later is answered
// at once.
void ScriptedPeer::release()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

QList<ScriptedPeer::Request> ScriptedPeer::requests() const
{
    // Copies of their own, made under the lock: no data is shared with the
    // list the serving threads append to.
    const auto own = [](const QByteArray &bytes) { return QByteArray(bytes.constData(), bytes.size()); };
    std::lock_guard<std::mutex> locker(m_mutex);
    QList<Request> copy;
    copy.reserve(m_requests.size());
    for (const Request &request : std::as_const(m_requests))
        copy.append(Request{own(request.head), own(request.body), own(request.operation)});
    return copy;
}

QStringList ScriptedPeer::operations() const
{
    QStringList names;
    std::lock_guard<std::mutex> locker(m_mutex);
    for (const Request &request : std::as_const(m_requests))
        names.append(QString::fromLatin1(request.operation));
    return names;
}

// Counts requests that were read completely; a connection that broke off earlier is not in the
// list.
int ScriptedPeer::requestCount() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return int(m_requests.size());
}

void ScriptedPeer::clearRequests()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_requests.clear();
}

// Builds only the element inside the SOAP body, for GetUniqueId one named
// sarocservice:GetUniqueIdResponse around the fields. serve() adds the envelope when it replies.
QByteArray ScriptedPeer::response(const QByteArray &operation, const QByteArray &fields)
{
    return "<sarocservice:" + operation + "Response>" + fields + "</sarocservice:" + operation
        + "Response>";
}

ScriptedPeer::Answer ScriptedPeer::normal(const QByteArray &body, int delayMs)
{
    Answer answer;
    answer.body = body;
    answer.delayMs = delayMs;
    return answer;
}

ScriptedPeer::Answer ScriptedPeer::ofKind(Kind kind)
{
    Answer answer;
    answer.kind = kind;
    return answer;
}

// The 50 ms limit on poll() bounds how long stop() waits for this thread, as accept() alone would
// block until a client came.
void ScriptedPeer::acceptLoop()
{
    while (!m_stop.load()) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1)
            continue;
        const int socket = ::accept(m_listen, nullptr, nullptr);
        if (socket < 0)
            continue;
        // Socket and thread are added under one lock. The new thread needs the same lock to remove
        // its socket, so it cannot finish before both are listed.
        std::lock_guard<std::mutex> locker(m_mutex);
        m_openSockets.push_back(socket);
        m_connections.emplace_back([this, socket] { serve(socket); });
    }
}

// Waits up to `ms` (or until release/stop); true when the peer is stopping.
bool ScriptedPeer::waitOrStop(int ms)
{
    // The condition is m_stop alone, so the notification of release() does not shorten a delay.
    // With 0 ms this returns the flag at once.
    std::unique_lock<std::mutex> locker(m_mutex);
    m_changed.wait_for(locker, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
    return m_stop.load();
}

// Handles one connection from first byte to close: collect the request, choose the answer, act it
// out, clean up.
void ScriptedPeer::serve(int socket)
{
    QByteArray data;
    QByteArray head;
    QByteArray body;
    bool complete = false;
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    // Gives up on a request that is not complete after 30 seconds. It is then neither recorded nor
    // answered.
    while (!m_stop.load() && timer.elapsed() < 30000) {
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1)
            continue;
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        data.append(buffer, n);
        const int end = data.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        // The request is parsed again from the start of the collected data after every read, so it
        // does not matter how the client's bytes are split over reads.
        head = data.left(end);
        const QByteArray rest = data.mid(end + 4);
        if (headerValue(head, "Transfer-Encoding").toLower() == "chunked") {
            // Chunks until the empty one.
            QByteArray decoded;
            int at = 0;
            bool done = false;
            while (true) {
                const int line = rest.indexOf("\r\n", at);
                if (line < 0)
                    break;
                // Chunk sizes are hexadecimal. For 5, CRLF, hello, CRLF, 0, CRLF: line is 1, five
                // bytes are taken from offset 3, and at becomes 1 + 2 + 5 + 2 = 10, where the size
                // 0 ends the body.
                const int size = rest.mid(at, line - at).trimmed().toInt(nullptr, 16);
                if (size == 0) {
                    done = true;
                    break;
                }
                // The chunk or its closing CRLF has not fully arrived, so leave done false and
                // read more.
                if (rest.size() < line + 2 + size + 2)
                    break;
                decoded += rest.mid(line + 2, size);
                at = line + 2 + size + 2;
            }
            if (done) {
                body = decoded;
                complete = true;
                break;
            }
        } else {
            // Without the header the length is 0, and the request is complete with an empty body
            // as soon as its head is.
            const int length = headerValue(head, "Content-Length").toInt();
            if (rest.size() >= length) {
                body = rest.left(length);
                complete = true;
                break;
            }
        }
    }
    Answer answer;
    if (complete) {
        QByteArray operation;
        // The search starts after the Body tag so that an element of the service in the SOAP
        // header is not taken for the operation. Without a Body tag it starts at 0.
        const int bodyAt = body.indexOf("Body>");
        const int start = body.indexOf("<sarocservice:", bodyAt < 0 ? 0 : bodyAt);
        if (start >= 0) {
            // 14 is the length of the opening bracket, the prefix and the colon, so the name
            // begins right after them and ends at a closing bracket, space or slash.
            int end = start + 14;
            while (end < body.size() && body.at(end) != '>' && body.at(end) != ' '
                   && body.at(end) != '/')
                ++end;
            operation = body.mid(start + 14, end - start - 14);
        }
        // Recording, choosing and counting happen under one lock, before any answer goes out, so a
        // client that has its answer finds its request in requests().
        std::lock_guard<std::mutex> locker(m_mutex);
        m_requests.append(Request{head, body, operation});
        QList<Answer> &sequence = m_sequences[operation];
        if (sequence.isEmpty())
            answer = m_answers.value(operation, m_fallback);
        else
            answer = sequence.size() > 1 ? sequence.takeFirst() : sequence.first();
        ++m_inFlight;
        if (m_inFlight > m_maxInFlight.load())
            m_maxInFlight.store(m_inFlight);
    }
    // The call leaves the peer's hands just before its answer goes out: the
    // client may start its next call as soon as it has read it.
    bool counted = complete;
    // Lowers the count once at most: reply() calls it before sending, and the call at the end of
    // serve() covers requests that got no reply.
    auto answered = [&] {
        if (!counted)
            return;
        counted = false;
        std::lock_guard<std::mutex> locker(m_mutex);
        --m_inFlight;
    };
    auto reply = [&](const QByteArray &bytes) {
        answered();
        sendAll(socket, bytes);
    };
    if (complete) {
        switch (answer.kind) {
        case Kind::Normal:
        case Kind::Status:
            if (!waitOrStop(answer.delayMs))
                reply(httpAnswer(answer.kind == Kind::Status ? answer.status : 200,
                                 kEnvelopeStart + answer.body + kEnvelopeEnd));
            break;
        case Kind::Fault:
            if (!waitOrStop(answer.delayMs))
                reply(httpAnswer(500, kEnvelopeStart
                                            + "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</"
                                              "faultcode><faultstring>The user name or password "
                                              "is not accepted</faultstring></SOAP-ENV:Fault>"
                                            + kEnvelopeEnd));
            break;
        // The head announces the full length but only half of the content follows: of 400 bytes
        // the client gets 200 and then the close.
        case Kind::Truncated: {
            const QByteArray whole = httpAnswer(200, kEnvelopeStart + answer.body + kEnvelopeEnd);
            const int headEnd = whole.indexOf("\r\n\r\n") + 4;
            reply(whole.left(headEnd + (whole.size() - headEnd) / 2));
            break;
        }
        case Kind::Closed:
            break;
        case Kind::Silent: {
            // Until the client closes its side or the peer stops.
            while (!m_stop.load()) {
                pollfd p{socket, POLLIN, 0};
                // Anything the client still sends is read and dropped; a result of 0 or less means
                // that it has closed or the connection failed.
                if (::poll(&p, 1, 50) == 1 && ::recv(socket, buffer, sizeof(buffer), 0) <= 0)
                    break;
            }
            break;
        }
        case Kind::Held: {
            {
                std::unique_lock<std::mutex> locker(m_mutex);
                m_changed.wait(locker, [this] { return m_released || m_stop.load(); });
            }
            // stop() also sets m_released, so the flag has to be tested again to keep a stopping
            // peer from answering.
            if (!m_stop.load())
                reply(httpAnswer(200, kEnvelopeStart + answer.body + kEnvelopeEnd));
            break;
        }
        }
    }
    answered();
    // Held to the end of the function, so the socket leaves the list and is closed in one step.
    // Otherwise stop() could shut down a descriptor number that is already closed and in use for
    // something else.
    std::lock_guard<std::mutex> locker(m_mutex);
    m_openSockets.erase(std::remove(m_openSockets.begin(), m_openSockets.end(), socket),
                        m_openSockets.end());
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}
