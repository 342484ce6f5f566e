#pragma once
// Socket helpers shared by the RIP client's requests, its per-server lookups
// and test servers: the request frame (a 4-byte little-endian length and the
// payload), bounded reply reading, connecting with retries, closing with a
// drain. Any thread may call them on sockets it owns.
#include "proofing/ripclient/streams.h"

#include <cstdint>
#include <string>

namespace RipTransport {

constexpr std::uint16_t kRequestPort = 5438;
constexpr std::uint16_t kDiscoveryPort = 5437;
// A reply announcing more than this is refused unread: a broken or hostile
// server cannot make the client allocate at will.
constexpr std::uint32_t kMaxReplyLength = 1024u * 1024u * 1024u;

// Failures raised by requests: no connection could be made, or an exchange
// on an open connection broke.
constexpr std::int32_t kNoConnection = 0x45534F43;  // 'ESOC'
constexpr std::int32_t kBrokenExchange = 0x43524153; // 'CRAS'

// 1/60 s ticks of a monotonic clock; tests may set a source of their own
// (null restores the clock).
std::uint32_t Ticks();
void SetTickSource(std::uint32_t (*source)());

// A TCP socket with address reuse on, or -1.
int NewSocket();
// Connects to address:port with up to 4 attempts, retrying only after
// "refused", "timed out" or "address in use".
bool Connect(int socket, const std::string &address, std::uint16_t port);
bool IsIPv4(const std::string &address);

// Sends all bytes (no SIGPIPE); false when a send makes no progress.
bool SendAll(int socket, const void *bytes, std::size_t count);
bool SendUInt32(int socket, std::uint32_t value);
// Sends the frame: the payload's length, then the payload.
bool SendFrame(int socket, const CMemoryStream &payload);

enum class Reply { Ok, NoReply, Broken };
// Reads a reply length (Reply::NoReply when fewer than 4 bytes come).
Reply ReadLength(int socket, std::uint32_t &length);
// Empties `stream`, appends exactly `length` bytes and rewinds it. False when
// the length is over the cap or the peer stops before the announced count.
bool RecvInStream(int socket, CStream &stream, std::uint32_t length);
// ReadLength followed by RecvInStream.
Reply ReadReply(int socket, CStream &stream);

// Shuts down the receiving side, drains, closes.
void CloseDrained(int socket);

} // namespace RipTransport
