/*
 * Carries length-prefixed requests and replies over non-blocking TCP sockets, with a time bound on
 * each wait. A caller takes one socket through NewSocket, Connect, SendFrame and ReadReply with
 * the same Deadline, and closes it in the end, since a failed step leaves it open. Connecting,
 * sending and receiving wait in waitFor, which stops at the step's limit, at the Deadline or on
 * cancelling. Limits, cancel state and tick source are shared by the whole process; the last
 * failure is kept per thread. SendFailure reads errno, so it has to be called before anything else
 * changes it.
 */
#include "proofing/ripclient/riptransport.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace RipTransport {

namespace {
// Counts 60 ticks a second on a clock that setting the system time does not move. Multiplying
// before dividing keeps the fraction: 50 ms give 3 ticks, 16 ms give 0. The value wraps at 32 bits
// after about 828 days, so intervals need unsigned subtraction.
std::uint32_t monotonicTicks()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms * 60 / 1000);
}

std::atomic<std::uint32_t (*)()> g_tickSource{&monotonicTicks};

// --- bounds ---

long fromEnvironment(const char *name, long fallback, long lowest, long highest)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // The whole text has to be a number inside the range; nothing is clamped. For a range of 1 to
    // 3600000, "250" gives 250, while "250ms", "0" and "9999999" give the fallback.
    if (end == value || *end != '\0' || n < lowest || n > highest)
        return fallback;
    return n;
}

// Each default of Limits is the fallback for its own variable, so one unusable value leaves the
// other limits alone.
Limits environmentLimits()
{
    Limits l;
    l.connectMs = static_cast<int>(fromEnvironment("LOMVARD_RIP_CONNECT_TIMEOUT_MS", l.connectMs, 1, 3600000));
    l.ioMs = static_cast<int>(fromEnvironment("LOMVARD_RIP_IO_TIMEOUT_MS", l.ioMs, 1, 3600000));
    l.requestMs = static_cast<int>(fromEnvironment("LOMVARD_RIP_REQUEST_TIMEOUT_MS", l.requestMs, 1, 86400000));
    l.maxReply = static_cast<std::uint32_t>(
        fromEnvironment("LOMVARD_RIP_MAX_REPLY_BYTES", static_cast<long>(l.maxReply), 1, kMaxReplyLength));
    return l;
}

std::mutex g_limitsMutex; // guards g_limits and g_limitsRead
Limits g_limits;
bool g_limitsRead = false;

// --- cancelling ---

// A pipe whose read end becomes readable once CancelAll has run; made before
// main, so that a signal handler only writes to it.
struct CancelPipe {
    int fds[2] = {-1, -1};
    CancelPipe()
    {
        // Non-blocking, so a write to a full pipe returns at once. If no pipe can be made, poll
        // passes over the -1 and a running wait sees the flag only when its poll returns.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            fds[0] = fds[1] = -1;
    }
};
CancelPipe g_cancelPipe;
std::atomic<bool> g_cancelled{false};

// Waits until the socket is ready for `events`, the time is up or all is
// cancelled: 1 ready, 0 not.
int waitFor(int socket, short events, int ms, const Deadline &deadline)
{
    if (g_cancelled.load())
        return 0;
    pollfd fds[3] = {{socket, events, 0}, {g_cancelPipe.fds[0], POLLIN, 0}, {deadline.CancelDescriptor(), POLLIN, 0}};
    const nfds_t count = 3; // poll passes over negative descriptors
    // Fixed once, so a poll restarted after a signal waits for the rest and not for the full time
    // again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // With 0 poll still looks once, so a socket that is ready already counts as ready when no
        // time is left.
        const int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        const int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        // Cancelling wins when the socket is ready at the same moment.
        if (ready <= 0 || g_cancelled.load() || (fds[1].revents & POLLIN) || (fds[2].revents & POLLIN))
            return 0;
        return 1; // readiness, an error or a hang-up: the call that follows tells
    }
}

// Receives up to count bytes within the step's time: the count, 0 when the
// peer closed, -1 on an error, -2 when the time ran out.
ssize_t receive(int socket, void *buffer, std::size_t count, const Deadline &deadline)
{
    // Reads before it waits, so bytes that have arrived are delivered even when the deadline has
    // passed.
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, count, MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // Each wait starts with a fresh ioMs, so a peer that sends a byte now and then is stopped
        // by the Deadline and not by this limit. Cancelling comes back as -2 too.
        if (!waitFor(socket, POLLIN, deadline.StepMs(CurrentLimits().ioMs), deadline))
            return -2;
    }
}
} // namespace

// The environment is read once, on the first call, unless SetLimits came earlier; later changes to
// it have no effect. The result is a copy, so a caller holds one consistent set.
Limits CurrentLimits()
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    if (!g_limitsRead) {
        g_limits = environmentLimits();
        g_limitsRead = true;
    }
    return g_limits;
}

// Only maxReply is clipped; the times are taken as given.
void SetLimits(const Limits &limits)
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
    if (g_limits.maxReply > kMaxReplyLength)
        g_limits.maxReply = kMaxReplyLength;
    g_limitsRead = true;
}

Deadline::Deadline() : Deadline(CurrentLimits().requestMs)
{
}

Deadline::Deadline(int totalMs) : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs))
{
}

// With 3000 ms left, a step of 5000 gets 3000 and a step of 1000 gets 1000. The rest is cut to
// whole milliseconds, so under 1 ms left gives 0 while Expired still answers false.
int Deadline::StepMs(int stepMs) const
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return 0;
    return left < stepMs ? static_cast<int>(left) : stepMs;
}

bool Deadline::Expired() const
{
    return std::chrono::steady_clock::now() >= m_end;
}

void CancelAll()
{
    // The flag is set before the byte is written, so a wait woken by the pipe finds it set.
    // Nothing here resets the flag, so later calls of waitFor fail at once.
    g_cancelled.store(true);
    if (g_cancelPipe.fds[1] >= 0) {
        const char byte = 1;
        (void)!::write(g_cancelPipe.fds[1], &byte, 1);
    }
}

bool Cancelled()
{
    return g_cancelled.load();
}

int CancelDescriptor()
{
    return g_cancelPipe.fds[0];
}

std::uint32_t Ticks()
{
    return g_tickSource.load()();
}

void SetTickSource(std::uint32_t (*source)())
{
    // Null brings the monotonic clock back, which keeps the stored pointer callable for Ticks.
    g_tickSource.store(source ? source : &monotonicTicks);
}

int NewSocket()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return -1;
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return s;
}

// Accepts four decimal parts and nothing else; a shortened form or a host name fails, and no
// lookup is made.
bool IsIPv4(const std::string &address)
{
    in_addr a;
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1;
}

// Makes up to four attempts, all within the one Deadline. The socket is left non-blocking and open
// whatever the result.
bool Connect(int socket, const std::string &address, std::uint16_t port, const Deadline &deadline)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return false;
    // connect() on a blocking socket would wait as long as the system likes.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Cancelling sets the time-out errno as well; SendFailure tells the two apart by asking
        // Cancelled first.
        if (Cancelled() || deadline.Expired()) {
            errno = ETIMEDOUT;
            return false;
        }
        int error = 0;
        if (::connect(socket, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            return true;
        error = errno;
        // An interrupted connect goes on in the background like one in progress, so both wait
        // until the socket is writable.
        if (error == EINPROGRESS || error == EINTR) {
            if (!waitFor(socket, POLLOUT, deadline.StepMs(CurrentLimits().connectMs), deadline)) {
                errno = ETIMEDOUT; // its time is up: no further attempt
                return false;
            }
            // Writable only says that the attempt has ended; SO_ERROR says how, with 0 for a
            // connection.
            socklen_t size = sizeof error;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                return false;
            if (error == 0)
                return true;
        }
        // Only a refusal or an address in use leads to another attempt; other errors go back to
        // the caller at once.
        if (error != ECONNREFUSED && error != EADDRINUSE) {
            errno = error;
            return false;
        }
        ::sched_yield();
    }
    errno = ECONNREFUSED;
    return false;
}

// On false a part of the bytes may have gone out already, so the connection cannot carry another
// frame. A count of 0 succeeds without touching the socket.
bool SendAll(int socket, const void *bytes, std::size_t count, const Deadline &deadline)
{
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    while (count > 0) {
        // MSG_NOSIGNAL turns writing to a closed peer into an error; the SIGPIPE raised otherwise
        // ends the process by default.
        const ssize_t n = ::send(socket, p, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(socket, POLLOUT, deadline.StepMs(CurrentLimits().ioMs), deadline)) {
                errno = ETIMEDOUT;
                return false;
            }
            continue;
        }
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Lowest byte first, whatever the host's own order: 300 goes out as 44, 1, 0, 0, and ReadLength
// puts it together again.
bool SendUInt32(int socket, std::uint32_t value, const Deadline &deadline)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return SendAll(socket, bytes, sizeof bytes, deadline);
}

bool SendFrame(int socket, const CMemoryStream &payload, const Deadline &deadline)
{
    const auto length = static_cast<std::uint32_t>(payload.GetLength());
    return SendUInt32(socket, length, deadline) && SendAll(socket, payload.Data(), length, deadline);
}

// `length` is set only with Ok. NoReply means that the connection ended or failed before the first
// byte; running out of time is TimedOut, however many bytes had come.
Reply ReadLength(int socket, std::uint32_t &length, const Deadline &deadline)
{
    std::uint8_t bytes[4];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = receive(socket, bytes + got, sizeof bytes - got, deadline);
        if (n == -2)
            return Reply::TimedOut;
        // A length cut inside its four bytes is a broken answer, not none.
        if (n <= 0)
            return got > 0 ? Reply::Broken : Reply::NoReply;
        got += static_cast<std::size_t>(n);
    }
    length = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16)
        | (std::uint32_t(bytes[3]) << 24);
    return Reply::Ok;
}

Reply RecvInStream(int socket, CStream &stream, std::uint32_t length, const Deadline &deadline,
                   std::uint32_t maxLength)
{
    // Emptied before the length is judged, so a refused reply does not leave old contents behind.
    stream.SetLength(0);
    stream.SetMarker(0, kFromStart);
    const std::uint32_t bound = CurrentLimits().maxReply;
    // maxLength can only lower the general bound, and 0 sets none of its own: with a bound of
    // 1000, both 0 and 5000 allow 1000, while 400 allows 400. A refused body stays unread, so the
    // connection cannot serve another reply.
    if (length > (maxLength == 0 || maxLength > bound ? bound : maxLength))
        return Reply::Refused;
    // Grows with what arrives rather than trusting the announced size.
    std::vector<std::uint8_t> buffer(length < 65536 ? length : 65536);
    std::uint32_t left = length;
    while (left > 0) {
        // Asks for no more than the announced rest, so bytes behind the reply stay in the socket,
        // where BytesFollow can find them.
        const std::size_t want = left < buffer.size() ? left : buffer.size();
        const ssize_t n = receive(socket, buffer.data(), want, deadline);
        if (n <= 0) {
            // The part that came stays in the stream; only the result tells that it is incomplete.
            stream.SetMarker(0, kFromStart);
            return n == -2 ? Reply::TimedOut : Reply::Broken;
        }
        try {
            stream.WriteBlock(buffer.data(), static_cast<std::size_t>(n));
        } catch (const CStreamError &) {
            return Reply::Refused; // the target could not take the bytes
        }
        left -= static_cast<std::uint32_t>(n);
    }
    stream.SetMarker(0, kFromStart);
    return Reply::Ok;
}

bool BytesFollow(int socket, const Deadline &deadline)
{
    pollfd p[2] = {{socket, POLLIN, 0}, {deadline.CancelDescriptor(), POLLIN, 0}};
    const int count = deadline.CancelDescriptor() >= 0 ? 2 : 1;
    int ready;
    do {
        ready = ::poll(p, static_cast<nfds_t>(count), deadline.StepMs(kTrailWaitMs));
    } while (ready < 0 && errno == EINTR);
    // A hang-up passes here as well, but the peek below then returns 0 and the answer is false.
    if (ready <= 0 || !(p[0].revents & (POLLIN | POLLHUP)))
        return false;
    char byte;
    ssize_t n;
    do {
        // Peeks, so the byte that is found can still be read.
        n = ::recv(socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

// A reply of length 0 is Ok with an empty stream, which is different from NoReply.
Reply ReadReply(int socket, CStream &stream, const Deadline &deadline, std::uint32_t maxLength)
{
    std::uint32_t length = 0;
    const Reply r = ReadLength(socket, length, deadline);
    if (r != Reply::Ok)
        return r;
    return RecvInStream(socket, stream, length, deadline, maxLength);
}

namespace {
// One for each thread, so LastFailure has to be asked on the thread that noted the failure.
thread_local Failure t_lastFailure = Failure::None;
} // namespace

void NoteFailure(Failure why)
{
    t_lastFailure = why;
}

Failure LastFailure()
{
    return t_lastFailure;
}

// Each break becomes one blank, so the length stays the same and a CR LF pair leaves two blanks.
std::string OneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

const char *FailureText(Failure why)
{
    switch (why) {
    case Failure::None: return "";
    case Failure::NoConnection: return "No connection";
    case Failure::TimedOut: return "Time-out";
    case Failure::Cut: return "Connection cut";
    case Failure::Refused: return "Refused answer";
    case Failure::Cancelled: return "Cancelled";
    }
    return "";
}

Failure SendFailure()
{
    if (Cancelled())
        return Failure::Cancelled;
    return errno == ETIMEDOUT ? Failure::TimedOut : Failure::Cut;
}

Failure ReplyFailure(Reply reply)
{
    switch (reply) {
    case Reply::Ok: return Failure::None;
    // receive reports cancelling and lack of time alike, so the flag decides between them.
    case Reply::TimedOut: return Cancelled() ? Failure::Cancelled : Failure::TimedOut;
    case Reply::Refused: return Failure::Refused;
    case Reply::NoReply:
    case Reply::Broken: return Failure::Cut;
    }
    return Failure::Cut;
}

// Unread bytes count as open even when the peer has closed behind them; the close shows once they
// are read.
bool PeerClosed(int socket)
{
    char byte;
    const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Ending only the sending side lets the peer read up to the end of the data while its own close
// can still arrive here. True means that this close was seen.
bool AwaitPeerClose(int socket, const Deadline &deadline)
{
    ::shutdown(socket, SHUT_WR);
    char bytes[4096];
    std::size_t extra = 0;
    for (;;) {
        const ssize_t n = receive(socket, bytes, sizeof bytes, deadline);
        if (n == 0)
            return true;
        if (n == -2) {
            errno = ETIMEDOUT;
            return false;
        }
        if (n < 0)
            return false;
        // A peer that talks instead of closing is no drained receiver.
        extra += static_cast<std::size_t>(n);
        // Up to 65536 bytes are read and dropped; one more ends the wait with EPROTO.
        if (extra > 65536) {
            errno = EPROTO;
            return false;
        }
    }
}

// Closing a TCP socket with unread bytes can send a reset, which may cost the peer data it has not
// read yet, so the receive buffer is emptied first.
void CloseDrained(int socket)
{
    if (socket < 0)
        return;
    ::shutdown(socket, SHUT_RD);
    // After the shutdown only what has arrived already can be read, and the
    // end follows at once; a bound stays for what is buffered.
    char drain[4096];
    std::size_t drained = 0;
    // The bound is 1048576 bytes, which is 256 full reads of the 4096-byte buffer.
    while (drained < (1u << 20)) {
        const ssize_t n = ::recv(socket, drain, sizeof drain, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
    ::close(socket);
}

} // namespace RipTransport
