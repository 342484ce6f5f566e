// ProofServerBrowser: sends a UDP echo request to the proofing servers of the
// local network (port 20020), listens for their replies on port 20021 for
// about five seconds and prints each answering address once, in the order of
// the first replies.
//
// Echo messages are two 32-bit little-endian words: the length (8) and the
// kind. Receivers look only at the kind.
//
// The environment may name the servers to ask instead of the broadcast
// address (LOMVARD_PROOF_SERVER_TARGETS: IPv4 addresses separated by commas
// or blanks) and the listening time in milliseconds (LOMVARD_PROOF_BROWSE_MS),
// so that tests stay on loopback addresses and need not wait.
//
// Any host may send echo replies: only the first kMaxServers distinct
// senders are kept, each once, so a flood costs neither memory nor output.
// Each server is printed (and flushed) as it is found, so a reader that
// stops early or a SIGTERM or SIGINT (which end the listening at once, with
// status 0) loses none of those found.
#include "proofing/targets/targetlist.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::uint32_t kEchoRequest = 0x0056A561;
constexpr std::uint32_t kEchoReply = 0x0056A562;
constexpr std::uint16_t kRequestPort = 20020;
constexpr std::size_t kMaxServers = 1024;
// While requests are repeated (the first second), one receive waits at most
// this long before the next request goes out.
constexpr long long kRepeatPauseMs = 100;
// Any receive waits at most this long, so an ending signal is seen soon.
constexpr long long kLongestWaitMs = 200;

// Set by SIGTERM and SIGINT: the listening ends.
volatile std::sig_atomic_t g_ending = 0;

void onEndingSignal(int)
{
    g_ending = 1;
}

void handleEndingSignals()
{
    struct sigaction action {};
    action.sa_handler = &onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a waiting receive returns at once
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The responder loops while this is set; nothing in the program clears it.
std::atomic<bool> g_SlaveEchoThread{true};
std::thread g_pt_SlaveEchoThread;

void init_sockets()
{
    // The socket layer needs no start-up here.
}

// Milliseconds of a monotonic clock: the listening time is kept exactly,
// whatever the system clock does meanwhile.
long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds since `start`.
long long difftime(long long start)
{
    return nowMs() - start;
}

void message(std::uint32_t kind, unsigned char (&bytes)[8])
{
    const std::uint32_t words[2] = {8, kind};
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 4; ++b)
            bytes[w * 4 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
}

std::uint32_t secondWord(const unsigned char *bytes)
{
    return std::uint32_t(bytes[4]) | (std::uint32_t(bytes[5]) << 8) | (std::uint32_t(bytes[6]) << 16)
        | (std::uint32_t(bytes[7]) << 24);
}

// The error of the first answer line that could not be written; the
// listening then ends and the program fails.
int g_outputError = 0;

// Writes one line of the answer at once; false (and g_outputError set) when
// it could not be written.
bool printLine(const std::string &line)
{
    if (std::printf("%s\n", line.c_str()) >= 0 && std::fflush(stdout) == 0)
        return true;
    if (g_outputError == 0)
        g_outputError = errno != 0 ? errno : EIO;
    g_ending = 1;
    return false;
}

constexpr const char *kTargetsVariable = "LOMVARD_PROOF_SERVER_TARGETS";

// The addresses named by the environment (empty: none named).
std::vector<std::string> overrideTargets()
{
    return ProofTargets::readTargetList(kTargetsVariable).addresses;
}

int browseTimeOutMs()
{
    if (const char *value = std::getenv("LOMVARD_PROOF_BROWSE_MS")) {
        char *end = nullptr;
        const long ms = std::strtol(value, &end, 10);
        if (end != value && ms > 0 && ms <= 600000)
            return static_cast<int>(ms);
    }
    return 5000;
}

} // namespace

// 1 when all bytes went out, -1 otherwise (the socket is then closed and 0).
int SendUDPData(int &sock, const char *address, std::uint16_t port, const void *bytes, int count, bool broadcast)
{
    if (sock == 0) {
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            sock = 0;
            return -1;
        }
        int on = 1;
        if (broadcast && ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            ::close(sock);
            sock = 0;
            return -1;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address ? address : "255.255.255.255", &to.sin_addr) != 1) {
        ::close(sock);
        sock = 0;
        return -1;
    }
    const ssize_t n = ::sendto(sock, bytes, static_cast<std::size_t>(count), 0, reinterpret_cast<sockaddr *>(&to),
                               sizeof to);
    if (n == count)
        return 1;
    ::close(sock);
    sock = 0;
    return -1;
}

namespace {
// A receive time-out in microseconds; below 0: none.
bool SetReceiveTimeOut(int sock, long long timeoutMicroseconds)
{
    timeval tv{};
    if (timeoutMicroseconds >= 0) {
        tv.tv_sec = static_cast<time_t>(timeoutMicroseconds / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(timeoutMicroseconds % 1000000);
        if (tv.tv_sec == 0 && tv.tv_usec == 0)
            tv.tv_usec = 1; // zero would mean no time-out at all
    }
    return ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}
} // namespace

// Makes the receiving socket: a receive time-out in microseconds (below 0:
// none), bound to any local address at the port. False (and 0) on failure.
// An open socket only takes the new time-out.
bool OpenReceiveSocket(int &sock, long long timeoutMicroseconds, std::uint16_t port)
{
    if (sock != 0)
        return SetReceiveTimeOut(sock, timeoutMicroseconds);
    {
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            sock = 0;
            return false;
        }
        const bool ok = SetReceiveTimeOut(sock, timeoutMicroseconds);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!ok || ::bind(sock, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
            ::close(sock);
            sock = 0;
            return false;
        }
    }
    return true;
}

// The number of bytes received, or a negative value (time-out or failure).
// A receive time-out below 0 waits until a datagram arrives.
int RcvUDPData(int &sock, long long timeoutMicroseconds, std::uint16_t port, char *buffer, int size, char *sender,
               int &senderSize)
{
    if (!OpenReceiveSocket(sock, timeoutMicroseconds, port))
        return -1;
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(sock, buffer, static_cast<std::size_t>(size - 1), 0,
                                 reinterpret_cast<sockaddr *>(&from), &fromSize);
    if (n < 0)
        return -1;
    buffer[n] = '\0';
    if (sender && senderSize > 0) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        std::snprintf(sender, static_cast<std::size_t>(senderSize), "%s", text);
        senderSize = static_cast<int>(std::strlen(sender));
    }
    return static_cast<int>(n);
}

// 0 when the request went out to at least one target, else the error of
// the last send.
int SendEchoRequest(std::uint16_t port)
{
    unsigned char request[8];
    message(kEchoRequest, request);
    int sock = 0;
    int sent = 0;
    int failure = 0;
    const auto send = [&](const char *address, bool broadcast) {
        errno = 0;
        if (SendUDPData(sock, address, port, request, sizeof request, broadcast) > 0)
            ++sent;
        else
            failure = errno != 0 ? errno : EINVAL;
    };
    const std::vector<std::string> targets = overrideTargets();
    if (targets.empty()) {
        send(nullptr, true);
    } else {
        for (const std::string &target : targets)
            send(target.c_str(), false);
    }
    if (sock > 0)
        ::close(sock);
    return sent > 0 ? 0 : failure;
}

namespace {
// Receives echo replies on port + 1 until the time-out; `onReply` gets each
// valid sender. Empty when the search was made; else why it could not be
// (the reply port could not be opened, no request could be sent). Requests are repeated only during the first second, after
// each pause without a reply. The receiving socket is bound before the first
// request goes out, so that a server answering at once is not lost. A
// receive waits (in microseconds, as the socket takes it) no longer than the
// pause while requests are repeated and never past the listening time.
template <typename OnReply> std::string listen(std::uint16_t port, int timeoutMs, bool repeat, OnReply onReply)
{
    const long long start = nowMs();
    int sock = 0;
    if (!OpenReceiveSocket(sock, kRepeatPauseMs * 1000, static_cast<std::uint16_t>(port + 1)))
        return "the reply port " + std::to_string(port + 1) + " can't be opened: " + std::strerror(errno);
    if (const int failure = SendEchoRequest(port)) {
        ::close(sock);
        return "no search request could be sent: " + std::string(std::strerror(failure));
    }
    for (long long elapsed = difftime(start); elapsed < timeoutMs && !g_ending; elapsed = difftime(start)) {
        const bool repeating = repeat && elapsed < 1000;
        long long waitMs = timeoutMs - elapsed;
        if (repeating && waitMs > kRepeatPauseMs)
            waitMs = kRepeatPauseMs;
        if (waitMs > kLongestWaitMs)
            waitMs = kLongestWaitMs;
        char buffer[256];
        std::memset(buffer, 0, sizeof buffer);
        char sender[64] = {};
        int senderSize = sizeof sender;
        const int n = RcvUDPData(sock, waitMs * 1000, static_cast<std::uint16_t>(port + 1), buffer, sizeof buffer,
                                 sender, senderSize);
        if (n >= 0) {
            if (n >= 8 && secondWord(reinterpret_cast<const unsigned char *>(buffer)) == kEchoReply)
                onReply(std::string(sender));
        } else if (sock == 0) {
            // No receiving socket can be made: wait out the time.
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        } else if (g_ending) {
            break;
        } else if (repeating && difftime(start) < 1000 && errno != EINTR) {
            SendEchoRequest(port);
        }
    }
    if (sock > 0)
        ::close(sock);
    return std::string();
}
} // namespace

std::string BrowseForQVServerOnly(std::uint16_t port, int timeoutMs)
{
    // Each sender once, in the order of first replies, and a bounded number
    // of them, printed as they are found.
    std::unordered_set<std::string> seen;
    const std::string failure = listen(port, timeoutMs, true, [&](const std::string &sender) {
        if (seen.size() < kMaxServers && seen.insert(sender).second)
            printLine(sender);
    });
    if (std::fflush(stdout) != 0 && g_outputError == 0)
        g_outputError = errno != 0 ? errno : EIO;
    return failure;
}

std::string BrowseForQVServer(std::uint16_t port, int timeoutMs, const char *label)
{
    return listen(port, timeoutMs, false,
                  [&](const std::string &sender) { printLine(std::string(label) + " " + sender); });
}

int SlaveEchoListenThread(std::uint16_t port)
{
    int sock = 0;
    while (g_SlaveEchoThread) {
        char buffer[1024];
        char sender[64] = {};
        int senderSize = sizeof sender;
        const int n = RcvUDPData(sock, -1, port, buffer, sizeof buffer, sender, senderSize);
        if (n < 0) {
            if (sock == 0)
                break; // no socket can be made
            continue;
        }
        if (n >= 8 && secondWord(reinterpret_cast<const unsigned char *>(buffer)) == kEchoRequest) {
            unsigned char reply[8];
            message(kEchoReply, reply);
            int out = 0;
            SendUDPData(out, nullptr, static_cast<std::uint16_t>(port + 1), reply, sizeof reply, true);
            if (out > 0)
                ::close(out);
        }
    }
    if (sock > 0)
        ::close(sock);
    return 0;
}

int StartThreadServerEchoReply(std::uint16_t port)
{
    try {
        g_pt_SlaveEchoThread = std::thread([port] { SlaveEchoListenThread(port); });
    } catch (...) {
        return -1;
    }
    return 0;
}

int main()
{
    handleEndingSignals();
    // A reader that went away is no reason to die by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    init_sockets();
    // Named servers that are no addresses: said, and nothing is asked;
    // addresses past the bound are said and not asked.
    const ProofTargets::TargetList targets = ProofTargets::readTargetList(kTargetsVariable);
    ProofTargets::reportTargetList(targets, "ProofServerBrowser", kTargetsVariable);
    if (!targets.invalid.empty())
        return 1;
    // A search that could not be made is no "none found".
    const std::string failure = BrowseForQVServerOnly(kRequestPort, browseTimeOutMs());
    if (g_outputError != 0) {
        std::fprintf(stderr, "ProofServerBrowser: the servers found could not be written to standard output: %s\n",
                     std::strerror(g_outputError));
        return 1;
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "ProofServerBrowser: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
