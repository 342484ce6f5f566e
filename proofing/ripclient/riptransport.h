#pragma once
// Socket helpers shared by the RIP client's requests, its per-server lookups
// and test servers: the request frame (a 4-byte little-endian length and the
// payload), bounded reply reading, connecting with retries, closing with a
// drain. Every wait has a deadline: a step (connecting, each send, each
// receive) waits at most its own bound and never past the end of its
// request, and CancelAll ends every wait at once. Any thread may call them on
// sockets it owns.
#include "proofing/ripclient/streams.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace RipTransport {

constexpr std::uint16_t kRequestPort = 5438;
constexpr std::uint16_t kDiscoveryPort = 5437;
// No setting may raise the reply bound above this.
constexpr std::uint32_t kMaxReplyLength = 1024u * 1024u * 1024u;

// Failures raised by requests: no connection could be made, or an exchange
// on an open connection broke (a time-out included).
constexpr std::int32_t kNoConnection = 0x45534F43;  // 'ESOC'
constexpr std::int32_t kBrokenExchange = 0x43524153; // 'CRAS'

// The bounds of requests. Read once from the environment (milliseconds and
// bytes; a missing or unusable value keeps the default):
//   LOMVARD_RIP_CONNECT_TIMEOUT_MS  one connection attempt       (10 s)
//   LOMVARD_RIP_IO_TIMEOUT_MS       one send or receive          (60 s)
//   LOMVARD_RIP_REQUEST_TIMEOUT_MS  a whole request, a job's sending from
//                                   its start to its end marker  (1 h)
//   LOMVARD_RIP_MAX_REPLY_BYTES     one reply body               (256 MiB)
struct Limits {
    int connectMs = 10000;
    int ioMs = 60000;
    int requestMs = 3600000;
    std::uint32_t maxReply = 256u * 1024u * 1024u;
};
Limits CurrentLimits();
// For tests: replaces the bounds (those from the environment are lost).
void SetLimits(const Limits &limits);

// The end of one request, fixed when it starts.
class Deadline
{
public:
    Deadline(); // CurrentLimits().requestMs from now
    explicit Deadline(int totalMs);
    // How long a step bounded by stepMs may still wait (0 once expired).
    int StepMs(int stepMs) const;
    bool Expired() const;
    // A descriptor whose readability ends every wait of this request, as
    // CancelAll does for all (-1: none). Not owned.
    void SetCancelDescriptor(int fd) { m_cancelFd = fd; }
    int CancelDescriptor() const { return m_cancelFd; }

private:
    std::chrono::steady_clock::time_point m_end;
    int m_cancelFd = -1;
};

// Ends every wait of every request, now and later (the program is ending).
// Safe inside a signal handler.
void CancelAll();
bool Cancelled();
// Readable once CancelAll has run (-1 when it could not be made), for waits
// of the caller's own.
int CancelDescriptor();

// 1/60 s ticks of a monotonic clock; tests may set a source of their own
// (null restores the clock).
std::uint32_t Ticks();
void SetTickSource(std::uint32_t (*source)());

// A TCP socket with address reuse on, or -1.
int NewSocket();
// Connects to address:port with up to 4 attempts, retrying only after
// "refused" or "address in use"; an attempt that reaches its time-out ends
// the trying with errno ETIMEDOUT.
bool Connect(int socket, const std::string &address, std::uint16_t port, const Deadline &deadline);
bool IsIPv4(const std::string &address);

// Sends all bytes (no SIGPIPE); false when a send fails or its time is up.
bool SendAll(int socket, const void *bytes, std::size_t count, const Deadline &deadline);
bool SendUInt32(int socket, std::uint32_t value, const Deadline &deadline);
// Sends the frame: the payload's length, then the payload.
bool SendFrame(int socket, const CMemoryStream &payload, const Deadline &deadline);

// Ok; NoReply: the peer closed or failed before a whole length came;
// Broken: the body was cut short; Refused: its announced length is over the
// bound (nothing of it is read) or the target cannot take it; TimedOut: a
// wait ran out (or was cancelled).
enum class Reply { Ok, NoReply, Broken, Refused, TimedOut };

// Why the last request of the calling thread failed, as its reply tells the
// user. Requests note it where they fail; callers reset it to None before
// a request whose failure they report.
enum class Failure { None, NoConnection, TimedOut, Cut, Refused, Cancelled };
void NoteFailure(Failure why);
Failure LastFailure();
// "No connection", "Time-out", "Connection cut", "Refused answer",
// "Cancelled"; empty for None.
const char *FailureText(Failure why);
// A server's text made one line (its line ends blanks), for a reply line or
// a line on standard error.
std::string OneLine(std::string text);
// What a failed send (SendAll, SendUInt32, SendFrame) and a failed reply
// stand for; read right after the failure.
Failure SendFailure();
Failure ReplyFailure(Reply reply);
// Reads a reply length.
Reply ReadLength(int socket, std::uint32_t &length, const Deadline &deadline);
// Empties `stream`, appends exactly `length` bytes and rewinds it. Refuses
// unread a length over `maxLength`, or over CurrentLimits().maxReply when
// that is 0 or larger.
Reply RecvInStream(int socket, CStream &stream, std::uint32_t length, const Deadline &deadline,
                   std::uint32_t maxLength = 0);
// ReadLength followed by RecvInStream.
Reply ReadReply(int socket, CStream &stream, const Deadline &deadline, std::uint32_t maxLength = 0);

// True when the peer has closed or reset the connection already.
bool PeerClosed(int socket);
// After a whole reply: true when the peer sends more bytes before it closes
// its side (waiting for that at most kTrailWaitMs, within the deadline); a
// peer that keeps the connection open without a word sends none.
constexpr int kTrailWaitMs = 2000;
bool BytesFollow(int socket, const Deadline &deadline);
// After a job's end marker: shuts down the sending side and waits, within
// the step's bound, for the peer to close its side, the sign that it read
// everything. False when it reset the connection (errno from the read) or
// did not close in time (ETIMEDOUT).
bool AwaitPeerClose(int socket, const Deadline &deadline);
// Shuts down the receiving side, drains briefly (a bounded time and byte
// count), closes.
void CloseDrained(int socket);

} // namespace RipTransport
