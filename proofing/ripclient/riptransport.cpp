#include "proofing/ripclient/riptransport.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace RipTransport {

namespace {
std::uint32_t monotonicTicks()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms * 60 / 1000);
}

std::atomic<std::uint32_t (*)()> g_tickSource{&monotonicTicks};
} // namespace

std::uint32_t Ticks()
{
    return g_tickSource.load()();
}

void SetTickSource(std::uint32_t (*source)())
{
    g_tickSource.store(source ? source : &monotonicTicks);
}

int NewSocket()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return s;
}

bool IsIPv4(const std::string &address)
{
    in_addr a;
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1;
}

bool Connect(int socket, const std::string &address, std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::connect(socket, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            return true;
        if (errno != ECONNREFUSED && errno != ETIMEDOUT && errno != EADDRINUSE)
            return false;
        ::sched_yield();
    }
    return false;
}

bool SendAll(int socket, const void *bytes, std::size_t count)
{
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    while (count > 0) {
        const ssize_t n = ::send(socket, p, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SendUInt32(int socket, std::uint32_t value)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return SendAll(socket, bytes, sizeof bytes);
}

bool SendFrame(int socket, const CMemoryStream &payload)
{
    const auto length = static_cast<std::uint32_t>(payload.GetLength());
    return SendUInt32(socket, length) && SendAll(socket, payload.Data(), length);
}

namespace {
// Receives up to count bytes, retrying after signals; 0 when the peer closed.
ssize_t receive(int socket, void *buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}
} // namespace

Reply ReadLength(int socket, std::uint32_t &length)
{
    std::uint8_t bytes[4];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = receive(socket, bytes + got, sizeof bytes - got);
        if (n <= 0)
            return Reply::NoReply;
        got += static_cast<std::size_t>(n);
    }
    length = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16)
        | (std::uint32_t(bytes[3]) << 24);
    return Reply::Ok;
}

bool RecvInStream(int socket, CStream &stream, std::uint32_t length)
{
    stream.SetLength(0);
    stream.SetMarker(0, kFromStart);
    if (length > kMaxReplyLength)
        return false;
    // Grows with what arrives rather than trusting the announced size.
    std::vector<std::uint8_t> buffer(length < 65536 ? length : 65536);
    std::uint32_t left = length;
    while (left > 0) {
        const std::size_t want = left < buffer.size() ? left : buffer.size();
        const ssize_t n = receive(socket, buffer.data(), want);
        if (n <= 0) {
            stream.SetMarker(0, kFromStart);
            return false;
        }
        try {
            stream.WriteBlock(buffer.data(), static_cast<std::size_t>(n));
        } catch (const CStreamError &) {
            return false; // the target could not take the bytes
        }
        left -= static_cast<std::uint32_t>(n);
    }
    stream.SetMarker(0, kFromStart);
    return true;
}

Reply ReadReply(int socket, CStream &stream)
{
    std::uint32_t length = 0;
    if (ReadLength(socket, length) != Reply::Ok)
        return Reply::NoReply;
    return RecvInStream(socket, stream, length) ? Reply::Ok : Reply::Broken;
}

void CloseDrained(int socket)
{
    if (socket < 0)
        return;
    ::shutdown(socket, SHUT_RD);
    char drain[256];
    while (receive(socket, drain, sizeof drain) > 0) {
    }
    ::close(socket);
}

} // namespace RipTransport
