/*
 * Plays the server side of the RIP protocol for tests, with answers set beforehand and faults on
 * demand. start opens the sockets and a wake pipe and runs one thread for TCP and, if wanted, one
 * for UDP queries. Each accepted connection gets its own thread in serve, which reads one
 * length-prefixed request, logs it and answers according to its first word. reply sends the answer
 * and, depending on the mode, spoils it. m_mutex guards the prepared answers, the mode and the
 * logs, which tests may use while the threads run.
 */
#include "fakeripserver.h"

#include "proofing/ripclient/riptransport.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using namespace RipTransport;

namespace {
// Loops because recv may deliver only part of what was asked for. It returns false when the peer
// closes or an error occurs before count bytes are there; a count of 0 succeeds without touching
// the socket.
bool recvAll(int socket, void *buffer, std::size_t count)
{
    auto *p = static_cast<std::uint8_t *>(buffer);
    while (count > 0) {
        const ssize_t n = ::recv(socket, p, count, 0);
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool recvUInt32(int socket, std::uint32_t &value)
{
    std::uint8_t b[4];
    if (!recvAll(socket, b, 4))
        return false;
    // The lowest byte comes first on the wire, whatever the machine's own order: 10 27 00 00 (hex)
    // is 0x2710, which is 10000.
    value = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16)
        | (std::uint32_t(b[3]) << 24);
    return true;
}

sockaddr_in addressOf(const std::string &address, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}
} // namespace

// Only stores the settings. No socket exists until start is called.
FakeRipServer::FakeRipServer(std::string address, std::uint16_t tcpPort, std::uint16_t udpPort)
    : m_address(std::move(address)), m_tcpPort(tcpPort), m_udpPort(udpPort)
{
}

FakeRipServer::~FakeRipServer()
{
    // The threads use this object's members, and destroying a std::thread that is still joinable
    // would end the program, so they are joined first.
    stop();
}

bool FakeRipServer::start(std::string *error)
{
    // The message is built before stop runs, because the calls in there can change errno. After a
    // failure everything opened so far is closed again.
    auto fail = [&](const char *what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        stop();
        return false;
    };
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return fail("pipe");
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a test bind the same port again right away while connections of an earlier server are
    // still in TIME_WAIT.
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in tcp = addressOf(m_address, m_tcpPort);
    // Also catches a socket that could not be created: bind then fails on the descriptor -1. Once
    // listen has succeeded, clients can connect even before the accept thread runs.
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&tcp), sizeof tcp) != 0 || ::listen(m_listen, 16) != 0)
        return fail("tcp bind");
    // Port 0 means no discovery service: m_udp stays negative and no UDP thread is started.
    if (m_udpPort) {
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in udp = addressOf(m_address, m_udpPort);
        if (::bind(m_udp, reinterpret_cast<sockaddr *>(&udp), sizeof udp) != 0)
            return fail("udp bind");
    }
    // Set before the threads start, since their loops test it first and would end at once.
    m_running = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    if (m_udp >= 0)
        m_udpThread = std::thread([this] { udpLoop(); });
    return true;
}

// May be called more than once, and after a failed start: descriptors of -1 and threads that can't
// be joined are skipped.
void FakeRipServer::stop()
{
    // The flag must fall before the pipe is written, so that a thread woken by the byte finds it
    // false and leaves its loop. Nobody reads that byte, so the pipe stays readable and wakes
    // every thread that polls it, not just the first.
    m_running = false;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_udpThread.joinable())
        m_udpThread.join();
    // The accept thread has been joined by now, so no connection can be added any more. The list
    // is swapped out and joined without the lock, because serve needs m_mutex to finish. A
    // connection thread waiting in recv is not woken by the pipe; it ends when its client closes.
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto &t : connections)
        t.join();
    // Closed last, as the threads joined above were still polling these descriptors.
    for (int *fd : {&m_listen, &m_udp, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void FakeRipServer::setQueues(const std::vector<std::string> &names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queues = names;
}

void FakeRipServer::setReplyText(const std::string &text)
{
    // The text is what follows "RIP601" in the discovery answer; udpLoop copies it anew for each
    // query, so a change counts from the next one.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyText = text;
}

void FakeRipServer::setJobInfo(const std::string &jobId, const std::string &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces an earlier text for the same ID. For an ID never set here, a query gets no reply at
    // all and the connection just closes.
    m_jobInfo[jobId] = text;
}

void FakeRipServer::setExport(const std::string &jobId, const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exports[jobId] = bytes;
}

void FakeRipServer::setColorInfo(const QueueColorInfo *info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasColorInfo = info != nullptr;
    if (info) {
        CMemoryStream plain;
        *info >> plain;
        // zlib needs room for the worst case in advance. compress then puts the true length into
        // size, and the string is cut to it so that no padding gets into the reply.
        uLongf size = compressBound(static_cast<uLong>(plain.GetLength()));
        std::string packed(size, '\0');
        compress(reinterpret_cast<Bytef *>(&packed[0]), &size, plain.Data(), static_cast<uLong>(plain.GetLength()));
        packed.resize(size);
        m_colorInfoBytes = packed;
    }
}

std::vector<FakeRipServer::Job> FakeRipServer::jobs() const
{
    // Hands out a copy made under the lock, so the caller can look through it while connection
    // threads add further jobs.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs;
}

std::vector<FakeRipServer::Request> FakeRipServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> FakeRipServer::profileUploads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profiles;
}

bool FakeRipServer::waitForJobs(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts all ended jobs in the log, not just those that end during the wait, so jobs already
    // there satisfy it at once. A job whose endMarker is 1 does not count. The result is false
    // when the time runs out first.
    return m_jobEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t ended = 0;
        for (const Job &j : m_jobs)
            ended += j.endMarker != 1 ? 1 : 0;
        return ended >= count;
    });
}

void FakeRipServer::acceptLoop()
{
    while (m_running) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // On a wake-up this goes back to the loop's test of m_running, which stop has already
        // cleared.
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            continue;
        const int s = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            continue;
        // The lock covers the list of threads, which stop swaps out. Finished threads stay in the
        // list until then.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back([this, s] { serve(s); });
    }
}

void FakeRipServer::udpLoop()
{
    while (m_running) {
        pollfd fds[2] = {{m_udp, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            continue;
        char datagram[512];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(m_udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr *>(&from), &size);
        // A query is exactly six bytes: the five characters "ED601" and their terminating zero,
        // which memcmp compares too. Other datagrams are neither answered nor counted.
        if (n != 6 || std::memcmp(datagram, "ED601", 6) != 0)
            continue;
        ++m_queries;
        std::string answer;
        {
            // Held only to copy the text, not while sending. The datagram includes the terminating
            // zero: a reply text of "abc" makes "RIP601abc" and a zero, ten bytes.
            std::lock_guard<std::mutex> lock(m_mutex);
            answer = "RIP601" + m_replyText;
        }
        ::sendto(m_udp, answer.c_str(), answer.size() + 1, 0, reinterpret_cast<sockaddr *>(&from), size);
    }
}

void FakeRipServer::setMode(Mode mode, const std::string &onlyFor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
    // An empty word applies the mode to every request.
    m_modeWord = onlyFor;
}

FakeRipServer::Mode FakeRipServer::modeFor(const std::string &word) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With the mode Silent set for "QueueList", only that request hangs, while a "JobSend" in the
    // same test is served normally.
    return m_modeWord.empty() || m_modeWord == word ? m_mode : Mode::Normal;
}

// Keeps a connection open without answering, until stop is called or, with readToNotice, until the
// client closes its side.
void FakeRipServer::hold(int socket, bool readToNotice)
{
    // Without readToNotice no events are asked for on the socket, so the client's data is left
    // unread and can fill up the buffers between the two ends.
    pollfd fds[2] = {{socket, short(readToNotice ? POLLIN : 0), 0}, {m_wake[0], POLLIN, 0}};
    while (m_running) {
        if (::poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN))
            break;
        if (readToNotice && (fds[0].revents & (POLLIN | POLLHUP))) {
            char byte;
            // Only a return of 0 means that the client has closed. A byte that did arrive is
            // thrown away, and the call never blocks.
            if (::recv(socket, &byte, 1, MSG_DONTWAIT) == 0)
                break; // the client gave up
        }
    }
}

void FakeRipServer::reply(int socket, const CMemoryStream &body, Mode mode)
{
    const auto length = static_cast<std::uint32_t>(body.GetLength());
    const Deadline deadline;
    switch (mode) {
    case Mode::TruncatedReply:
        // Promises more than it sends: a body of 10 bytes is announced as 12, and 5 of them
        // arrive.
        SendUInt32(socket, length + 2, deadline);
        SendAll(socket, body.Data(), length / 2, deadline);
        return;
    case Mode::OversizeLength: {
        // Announces one byte more than the client's limit and then offers up to kOversizeBody. The
        // loop ends early once the client stops taking data, and m_oversizeSent tells a test how
        // many bytes went out in whole blocks.
        SendUInt32(socket, CurrentLimits().maxReply + 1, deadline);
        const std::vector<std::uint8_t> block(65536, 'o');
        std::size_t sent = 0;
        while (sent < kOversizeBody && SendAll(socket, block.data(), block.size(), deadline))
            sent += block.size();
        m_oversizeSent = sent;
        return;
    }
    case Mode::Dribble: {
        // Each byte comes well within a receive's time, the whole never.
        SendUInt32(socket, 100000, deadline);
        for (int i = 0; i < 100000 && m_running; ++i) {
            // Polling the wake pipe for 50 ms is both the pause between two bytes and the way stop
            // gets out. The full 100000 bytes would take over 80 minutes.
            pollfd p{m_wake[0], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 || !SendAll(socket, "d", 1, deadline))
                break;
        }
        return;
    }
    case Mode::CutLength:
        // Sends two of the four length bytes. The count is given explicitly because the second
        // byte is a zero.
        SendAll(socket, "\x10\x00", 2, deadline);
        return;
    case Mode::LongerThanAnnounced:
        // The opposite of a truncated reply: a body of 10 bytes is announced as 5 but sent whole,
        // so 5 bytes are left over.
        SendUInt32(socket, length / 2, deadline);
        SendAll(socket, body.Data(), length, deadline);
        return;
    case Mode::Garbage: {
        // A fixed seed gives the same bytes on every run, so a failing test can be repeated. The
        // byte is taken from bit 16 upwards, as the low bits of such a generator repeat quickly.
        // The announced length is correct; only the content is nonsense.
        std::uint32_t seed = 12345;
        std::vector<std::uint8_t> bytes(length > 64 ? length : 64);
        for (std::uint8_t &byte : bytes) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(seed >> 16);
        }
        SendUInt32(socket, static_cast<std::uint32_t>(bytes.size()), deadline);
        SendAll(socket, bytes.data(), bytes.size(), deadline);
        return;
    }
    case Mode::Silent: {
        hold(socket, true);
        return;
    }
    // Also serves the modes that serve deals with itself before a reply is due.
    default:
        SendUInt32(socket, length, deadline);
        SendAll(socket, body.Data(), length, deadline);
    }
}

void FakeRipServer::serve(int socket)
{
    std::uint32_t length = 0;
    CMemoryStream payload;
    // Requests of 16 MiB (1 << 24 bytes) or more are not read. In that case, and when the request
    // is cut off, payload stays empty.
    if (recvUInt32(socket, length) && length < (1u << 24)) {
        std::vector<std::uint8_t> bytes(length);
        if (recvAll(socket, bytes.data(), length)) {
            payload.WriteBlock(bytes.data(), length);
            payload.Rewind();
        }
    }
    // Counted between the request and the reply: a client that waits for
    // its reply before it connects again is never counted twice.
    const int now = ++m_concurrent;
    // Raises the maximum without a lock. If another thread changes it in between, the exchange
    // fails and puts the new value into seen: with now at 3 and a maximum just raised from 1 to 2,
    // the next round compares 3 with 2 and stores 3. It stops once the stored value is at least
    // now.
    int seen = m_maxConcurrent.load();
    while (now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now)) {
    }
    // The delay lies inside the counted span, so a test can stretch requests until they overlap
    // and show up in m_maxConcurrent.
    if (m_delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
    --m_concurrent;
    try {
        String word;
        payload.ReadCString(word);
        Request request;
        request.word = word.str();
        // The texts that follow, for the log (binary fields end the list).
        {
            // The log reads from a second stream set to the same position, so the branches below
            // still find payload right behind the request word.
            CMemoryStream copy;
            copy.WriteBlock(payload.Data(), static_cast<std::size_t>(payload.GetLength()));
            copy.SetMarker(payload.GetMarker(), kFromStart);
            try {
                // Takes three texts at most. If reading fails on a binary field, the texts
                // gathered so far are kept.
                for (int i = 0; i < 3 && copy.BytesLeft() > 0; ++i) {
                    String t;
                    copy.ReadCString(t);
                    request.texts.push_back(t.str());
                }
            } catch (const CStreamError &) {
            }
        }
        {
            // Logged before the mode takes effect, so a request that is cut off or left hanging
            // still appears in requests().
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        const std::string w = request.word;
        const Mode mode = modeFor(request.word);
        const bool closeNow = mode == Mode::CloseAfterRequest;
        if (mode == Mode::CloseAtOnce) {
            ::close(socket);
            return;
        }
        CMemoryStream body;
        if (w == "JobSend") {
            Job job;
            String t;
            payload.ReadCString(t);
            job.queue = t.str();
            payload.ReadCString(t);
            job.extension = t.str();
            payload.ReadCString(t);
            job.name = t.str();
            const std::int32_t infoLength = payload.ReadInt32();
            // The length comes from the client and is checked against what is left before memory
            // is taken for it. One that doesn't fit leaves job.info empty.
            if (infoLength > 0 && infoLength <= payload.BytesLeft()) {
                job.info.resize(static_cast<std::size_t>(infoLength));
                payload.ReadBlock(job.info.data(), job.info.size());
            }
            if (mode == Mode::Silent) {
                hold(socket, false); // the job is never read
                ::close(socket);
                return;
            }
            if (!closeNow) {
                std::uint32_t count = 0;
                // The job's data follows the request as chunks, each behind its own length. The
                // lengths 0 and 0xFFFFFFFF are end markers and are stored, so a test can tell how
                // the client ended the job.
                while (recvUInt32(socket, count)) {
                    if (count == 0xFFFFFFFFu || count == 0) {
                        job.endMarker = count;
                        break;
                    }
                    // Noted before the chunk is read, so a chunk that breaks off appears in
                    // chunkSizes but adds nothing to data.
                    job.chunkSizes.push_back(count);
                    std::vector<std::uint8_t> chunk(count);
                    if (count > (1u << 24) || !recvAll(socket, chunk.data(), count))
                        break;
                    job.data.insert(job.data.end(), chunk.begin(), chunk.end());
                }
            }
            {
                // The job is logged even if its transfer broke off or was never read. The lock is
                // released before the notification, so a thread in waitForJobs can take it at
                // once.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_jobs.push_back(job);
            }
            m_jobEnded.notify_all();
        } else if (closeNow) {
            // no reply
        } else if (w == "QueueList") {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const std::string &q : m_queues)
                body.WriteCString(q.c_str());
            reply(socket, body, mode);
        } else if (w == "QueueInfo") {
            String queue;
            payload.ReadCString(queue);
            QueueInfo info;
            // The requested queue name is put into the answer, which shows a test that the
            // argument arrived intact.
            CopyBounded(info.queueName, sizeof info.queueName, queue);
            info.code1 = 0x1234;
            info.longText = "queue " + queue.str();
            info >> body;
            reply(socket, body, mode);
        } else if (w == "CurrentMedia") {
            String queue;
            payload.ReadCString(queue);
            TMedia media;
            CopyBounded(media.name, sizeof media.name, ("media of " + queue.str()).c_str());
            media.reals[0] = 595.0f;
            TTray tray;
            CopyBounded(tray.name, sizeof tray.name, "Tray 1");
            body.WriteByte(1);
            media.WriteReplyForm(body);
            tray.WriteReplyForm(body);
            reply(socket, body, mode);
        } else if (w == "JobGetInfo") {
            String queue, id;
            payload.ReadCString(queue);
            // The ID may be missing from the request. It is then empty and is looked up like any
            // other.
            if (payload.BytesLeft() > 0)
                payload.ReadCString(id);
            std::string text;
            bool known;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_jobInfo.find(id.str());
                known = it != m_jobInfo.end();
                if (known)
                    text = it->second;
            }
            // An unknown ID gets no reply, not even a length of 0; the client just sees the
            // connection end.
            if (known) {
                body.WriteString(text.c_str());
                reply(socket, body, mode);
            }
        } else if (w == "JobExport") {
            String queue, id, format;
            payload.ReadCString(queue);
            payload.ReadCString(id);
            payload.ReadCString(format);
            std::string bytes;
            bool known;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_exports.find(id.str());
                known = it != m_exports.end();
                if (known)
                    bytes = it->second;
            }
            // A known export with no bytes still gets a reply, with the length 0, which differs
            // from the silence for an unknown ID. The explicit size keeps zero bytes inside the
            // export.
            if (known) {
                body.WriteBlock(bytes.data(), bytes.size());
                reply(socket, body, mode);
            }
        } else if (w == "JobSetInfo" || w == "PrinterQuery") {
            // Echoes what follows the texts.
            String t;
            // "PrinterQuery" has one text before its data and "JobSetInfo" has two; whatever
            // follows them is sent back unchanged.
            payload.ReadCString(t);
            if (w == "JobSetInfo")
                payload.ReadCString(t);
            std::vector<std::uint8_t> rest(static_cast<std::size_t>(payload.BytesLeft()));
            payload.ReadBlock(rest.data(), rest.size());
            body.WriteBlock(rest.data(), rest.size());
            reply(socket, body, mode);
        } else if (w == "QueueGetProfile") {
            String queue, kind;
            payload.ReadCString(queue);
            payload.ReadCString(kind);
            body.WriteString(("profile " + kind.str()).c_str());
            reply(socket, body, mode);
        } else if (w == "QueueEmptyProfile") {
            body.WriteString("empty profile");
            reply(socket, body, mode);
        } else if (w == "QueueSetProfile") {
            String queue, kind;
            payload.ReadCString(queue);
            payload.ReadCString(kind);
            bool flag = false;
            payload >> flag;
            std::string received;
            std::uint32_t count = 0;
            // The end marker needs no test of its own here: 0xFFFFFFFF is above the 16 MiB limit
            // and so ends the loop, as does a closed connection. A length of 0 adds nothing, and
            // reading goes on.
            while (recvUInt32(socket, count) && count <= (1u << 24)) {
                std::string chunk(count, '\0');
                if (!recvAll(socket, &chunk[0], count))
                    break;
                received += chunk;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            // Kind, flag and data become one string: kind "k" with the flag set and the chunks
            // "ab" and "c" is stored as "k:1:abc". The client gets no reply to an upload.
            m_profiles.push_back(kind.str() + (flag ? ":1:" : ":0:") + received);
        } else if (w == "QueueDriver") {
            body.WriteCString("Fake Driver");
            DriverInfo info;
            CopyBounded(info.name1, sizeof info.name1, "driver one");
            // Only the second colour gets a name; the first keeps its initial values.
            info.colors.resize(2);
            CopyBounded(info.colors[1].name, sizeof info.colors[1].name, "Cyan");
            info.entryReals1 = {0.5f, 1.5f};
            info.code4 = 0x10203;
            TMedia m;
            CopyBounded(m.name, sizeof m.name, "A4");
            info.media.push_back(m);
            info >> body;
            reply(socket, body, mode);
        } else if (w == "QueueColorSettings") {
            std::string bytes;
            {
                // The bytes are copied so that the lock is free again before reply, which some
                // modes make slow.
                std::lock_guard<std::mutex> lock(m_mutex);
                bytes = m_colorInfoBytes;
            }
            body.WriteBlock(bytes.data(), bytes.size());
            reply(socket, body, mode);
        }
    } catch (const CStreamError &) {
        // a malformed request gets no reply
    }
    ::shutdown(socket, SHUT_WR);
    // The sending side is already shut down, so the client sees the end of the reply. What it
    // still sends is read and dropped until it closes, because closing a socket with unread input
    // can make TCP reset the connection and lose a reply still on its way.
    char drain[256];
    while (::recv(socket, drain, sizeof drain, 0) > 0) {
    }
    ::close(socket);
}
