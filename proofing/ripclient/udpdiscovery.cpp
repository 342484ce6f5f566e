#include "proofing/ripclient/udpdiscovery.h"

#include "proofing/ripclient/ripclient.h"
#include "proofing/ripclient/riptransport.h"
#include "proofing/targets/targetlist.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

using RipTransport::Ticks;

// --- CRipInfo ------------------------------------------------------------------

std::unique_ptr<CRipInfo> CRipInfo::Clone() const
{
    auto copy = std::make_unique<CRipInfo>();
    copy->mAddress = mAddress;
    copy->mReplyText = mReplyText;
    copy->mLastSeen = mLastSeen;
    return copy;
}

// --- CUDPDiscoverer ------------------------------------------------------------

CUDPDiscoverer::CUDPDiscoverer(CUDPDiscoveryThread *thread) : m_thread(thread)
{
}

CUDPDiscoverer::~CUDPDiscoverer()
{
    CloseSockets();
}

void CUDPDiscoverer::CloseSockets()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

void CUDPDiscoverer::Init()
{
    CloseSockets();
    m_needsSetUp = true;
    m_targets.clear();
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_addresses.clear();
    m_replyTexts.clear();
}

void CUDPDiscoverer::SetQueryIds(const char *query, const char *replyPrefix)
{
    m_query = query ? query : "";
    m_replyPrefix = replyPrefix ? replyPrefix : "";
}

void CUDPDiscoverer::SetListenTimeOut(int milliseconds)
{
    if (milliseconds < 0) {
        m_listenSeconds = 2;
        m_listenMicroseconds = 0;
    } else {
        m_listenSeconds = milliseconds / 1000;
        m_listenMicroseconds = (milliseconds % 1000) * 1000L;
    }
}

int CUDPDiscoverer::GetInterfacesList()
{
    m_targets.clear();
    auto addTarget = [this](in_addr address) {
        if (m_targets.size() >= ProofTargets::kMaxTargets)
            return;
        sockaddr_in t{};
        t.sin_family = AF_INET;
        t.sin_addr = address;
        t.sin_port = htons(static_cast<std::uint16_t>(m_port));
        m_targets.push_back(t);
    };
    const ProofTargets::TargetList named = ProofTargets::readTargetList(kTargetsVariable);
    if (named.given) {
        // Only the addresses named, never another one in their place (the
        // program refuses a list with a word that is no address at its
        // start, saying so).
        for (const std::string &word : named.addresses) {
            in_addr a;
            if (::inet_pton(AF_INET, word.c_str(), &a) == 1)
                addTarget(a);
        }
        return 0;
    }
    // Every IPv4 interface that has a broadcast address, in the system's
    // order (Linux does not name its interfaces en0 to en19).
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return 1;
    for (ifaddrs *i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_BROADCAST)
            || !(i->ifa_flags & IFF_UP) || !i->ifa_broadaddr)
            continue;
        addTarget(reinterpret_cast<sockaddr_in *>(i->ifa_broadaddr)->sin_addr);
    }
    ::freeifaddrs(interfaces);
    // No interface with a broadcast address: the machine itself.
    if (m_targets.empty()) {
        in_addr local;
        local.s_addr = htonl(INADDR_LOOPBACK);
        addTarget(local);
    }
    return 0;
}

std::vector<std::string> CUDPDiscoverer::Targets() const
{
    std::vector<std::string> out;
    for (const sockaddr_in &target : m_targets) {
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &target.sin_addr, text, sizeof text);
        out.push_back(std::string(text) + ":" + std::to_string(ntohs(target.sin_port)));
    }
    return out;
}

int CUDPDiscoverer::SendDiscoveryQuery(int port)
{
    const std::size_t size = m_query.size() + 1; // with the terminating zero
    if (m_needsSetUp) {
        if (port > 0)
            m_port = port;
        const int rc = GetInterfacesList();
        if (rc != 0)
            return rc;
        m_needsSetUp = false;
        CloseSockets();
        if (m_targets.empty())
            return 0;
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return 1;
        m_socket = s;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        int on = 1;
        if (::bind(s, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0
            || ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            return 1;
    }
    if (m_socket < 0)
        return 0;
    // Every target is asked; one that can't be reached keeps none of the
    // others from it.
    int rc = 0;
    for (sockaddr_in &target : m_targets) {
        target.sin_port = htons(static_cast<std::uint16_t>(m_port));
        const ssize_t n =
            ::sendto(m_socket, m_query.c_str(), size, 0, reinterpret_cast<sockaddr *>(&target), sizeof target);
        if (n != static_cast<ssize_t>(size))
            rc = 2;
    }
    return rc;
}

int CUDPDiscoverer::ListenForReplies()
{
    if (m_needsSetUp)
        return 0;
    std::vector<pollfd> fds;
    if (m_socket >= 0)
        fds.push_back(pollfd{m_socket, POLLIN, 0});
    if (m_wakeFd >= 0)
        fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
    const int timeout = static_cast<int>(m_listenSeconds * 1000 + m_listenMicroseconds / 1000);
    int ready;
    do {
        ready = ::poll(fds.data(), fds.size(), timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return 0;
    int fresh = 0;
    bool woken = false;
    bool received = false;
    for (const pollfd &p : fds) {
        if (p.fd == m_wakeFd) {
            woken = woken || (p.revents & POLLIN);
            continue;
        }
        if (!(p.revents & POLLIN))
            continue;
        // All replies that have come, a bounded number of them.
        for (int read = 0; read < kMaxRepliesPerWait; ++read) {
            char datagram[301];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = ::recvfrom(p.fd, datagram, 300, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                                         &fromSize);
            if (n < 0)
                break;
            received = true;
            datagram[n] = '\0';
            if (std::strncmp(datagram, m_replyPrefix.c_str(), m_replyPrefix.size()) != 0)
                continue;
            char address[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            const char *text = datagram + m_replyPrefix.size();
            bool full = false;
            bool sayLeftOut = false;
            {
                std::lock_guard<std::mutex> lock(m_listMutex);
                if (m_addresses.size() >= CUDPDiscoveryThread::kMaxServers
                    && std::find(m_addresses.begin(), m_addresses.end(), address) == m_addresses.end()) {
                    full = true; // the list is full: a new address is not taken
                    if (m_leftOut.size() < 4 * CUDPDiscoveryThread::kMaxServers
                        && std::find(m_leftOut.begin(), m_leftOut.end(), address) == m_leftOut.end()) {
                        m_leftOut.push_back(address);
                        sayLeftOut = true;
                    }
                }
            }
            if (sayLeftOut) {
                std::fprintf(stderr, "RipQueueClient: more than %zu RIPs answer discovery: the RIP at %s is left out\n",
                             CUDPDiscoveryThread::kMaxServers, address);
                std::fflush(stderr);
            }
            if (full)
                continue;
            m_thread->UpdateServer(address, text);
            std::lock_guard<std::mutex> lock(m_listMutex);
            bool known = false;
            for (std::size_t i = 0; i < m_addresses.size(); ++i) {
                if (m_addresses[i] == address) {
                    m_replyTexts[i] = text;
                    known = true;
                    break;
                }
            }
            if (!known) {
                m_addresses.push_back(address);
                m_replyTexts.push_back(text);
                ++fresh;
            }
        }
    }
    return woken && !received ? -1 : fresh;
}

int CUDPDiscoverer::GetNrServers() const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    return static_cast<int>(m_addresses.size());
}

void CUDPDiscoverer::RemoveServer(const char *address)
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    for (std::size_t i = 0; i < m_addresses.size(); ++i) {
        if (m_addresses[i] == address) {
            m_addresses.erase(m_addresses.begin() + static_cast<std::ptrdiff_t>(i));
            m_replyTexts.erase(m_replyTexts.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// --- CUDPDiscoveryThread -------------------------------------------------------

std::atomic<CUDPDiscoveryThread *> CUDPDiscoveryThread::sInstance{nullptr};

CUDPDiscoveryThread::CUDPDiscoveryThread(CAbstractRIP *owner) : m_owner(owner), m_discoverer(this)
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_discoverer.SetWakeDescriptor(m_wake[0]);
    sInstance = this;
}

CUDPDiscoveryThread::~CUDPDiscoveryThread()
{
    Stop();
    CUDPDiscoveryThread *self = this;
    sInstance.compare_exchange_strong(self, nullptr);
    ReapLookups(true);
    m_servers.clear();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

CUDPDiscoveryThread *CUDPDiscoveryThread::Get()
{
    return sInstance.load();
}

int CUDPDiscoveryThread::Start(int port, int listenMilliseconds)
{
    if (m_thread.joinable())
        return 11;
    m_running = true;
    m_port = port <= 0 ? 5437 : port;
    m_discoverer.SetListenTimeOut(listenMilliseconds);
    m_discoverer.SetQueryIds("ED601", "RIP601");
    // A stop request left in the pipe by an earlier run is dropped.
    char drain[64];
    while (m_wake[0] >= 0 && ::read(m_wake[0], drain, sizeof drain) > 0) {
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        m_running = false;
        return 12;
    }
    return 0;
}

int CUDPDiscoveryThread::Stop()
{
    if (m_thread.joinable()) {
        m_running = false;
        if (m_wake[1] >= 0) {
            const char byte = 1;
            (void)!::write(m_wake[1], &byte, 1);
        }
        m_thread.join();
        m_alive = false;
    }
    ReapLookups(true);
    return 0;
}

void CUDPDiscoveryThread::Run()
{
    m_alive = true;
    m_busy = 0;
    m_queueTotal = 0;
    int quietRounds = 4;
    while (m_running) {
        DrainWake();
        ReapLookups(false);
        if (quietRounds == 4) {
            m_discoverer.SendDiscoveryQuery(m_port);
            quietRounds = 0;
        }
        const int fresh = m_discoverer.ListenForReplies();
        if (!m_running)
            break;
        if (fresh != 0)
            continue; // new servers, or a lookup ended: no pause
        ++quietRounds;
        if (m_owner)
            Age();
        pollfd p{m_wake[0], POLLIN, 0};
        ::poll(&p, m_wake[0] >= 0 ? 1 : 0, m_pauseMs.load());
    }
    m_alive = false;
}

void CUDPDiscoveryThread::DrainWake()
{
    char drain[64];
    while (m_wake[0] >= 0 && ::read(m_wake[0], drain, sizeof drain) > 0) {
    }
}

void CUDPDiscoveryThread::LookupFinished()
{
    if (m_wake[1] >= 0) {
        const char byte = 2;
        (void)!::write(m_wake[1], &byte, 1);
    }
}

int CUDPDiscoveryThread::LookupThreads()
{
    CSemaphoreHold hold(m_tableLock);
    return static_cast<int>(m_lookups.size());
}

void CUDPDiscoveryThread::Age()
{
    CSemaphoreHold hold(m_tableLock);
    const std::uint32_t now = Ticks();
    for (std::size_t i = 0; i < m_servers.size();) {
        const std::int64_t diff = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(m_servers[i]->mLastSeen);
        if (diff > kAgeLimit || diff < -static_cast<std::int64_t>(kAgeLimit)) {
            m_queueTotal -= m_servers[i]->QueueCount();
            m_discoverer.RemoveServer(m_servers[i]->mAddress);
            m_servers.erase(m_servers.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

bool CUDPDiscoveryThread::LookupRunningFor(const std::string &address) const
{
    for (const auto &lookup : m_lookups)
        if (!lookup->Finished() && lookup->Address() == address)
            return true;
    return false;
}

void CUDPDiscoveryThread::RequestLookup(std::unique_ptr<CRipInfo> record)
{
    // Ended lookups still count until they are joined, so that the threads
    // that exist stay within the bound.
    if (!m_running || LookupRunningFor(record->mAddress.str()) || m_lookups.size() >= kMaxLookups) {
        for (auto &waiting : m_waiting) {
            if (waiting->mAddress == record->mAddress) {
                waiting = std::move(record); // the newer reply text is asked
                return;
            }
        }
        ++m_busy;
        m_waiting.push_back(std::move(record));
        return;
    }
    ++m_busy;
    StartLookup(std::move(record));
}

void CUDPDiscoveryThread::StartLookup(std::unique_ptr<CRipInfo> record)
{
    try {
        m_lookups.push_back(std::make_unique<CIndividualClient>(this, std::move(record)));
    } catch (const std::system_error &) {
        --m_busy; // no thread to be had: the next reply text change asks again
    }
}

void CUDPDiscoveryThread::ReapLookups(bool all)
{
    std::vector<std::unique_ptr<CIndividualClient>> done;
    {
        CSemaphoreHold hold(m_tableLock);
        for (std::size_t i = 0; i < m_lookups.size();) {
            if (all || m_lookups[i]->Finished()) {
                done.push_back(std::move(m_lookups[i]));
                m_lookups.erase(m_lookups.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (all) {
            m_busy -= static_cast<int>(m_waiting.size());
            m_waiting.clear();
        }
    }
    // Outside the table lock: a lookup takes it for its hand-over.
    for (auto &lookup : done)
        lookup->Cancel();
    done.clear(); // joins
    if (all)
        return;
    CSemaphoreHold hold(m_tableLock);
    for (std::size_t i = 0; i < m_waiting.size() && m_lookups.size() < kMaxLookups && m_running;) {
        if (LookupRunningFor(m_waiting[i]->mAddress.str())) {
            ++i;
            continue;
        }
        std::unique_ptr<CRipInfo> record = std::move(m_waiting[i]);
        m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(i));
        StartLookup(std::move(record));
    }
}

void CUDPDiscoveryThread::UpdateServer(const char *address, const char *replyText)
{
    CSemaphoreHold hold(m_tableLock);
    const std::uint32_t now = Ticks();
    for (auto &server : m_servers) {
        if (server->mAddress == address) {
            server->mLastSeen = now;
            if (server->mReplyText == replyText)
                return;
            server->mReplyText = replyText;
            auto fresh = std::make_unique<CRipInfo>();
            fresh->mAddress = address;
            fresh->mReplyText = replyText;
            fresh->mLastSeen = now;
            RequestLookup(std::move(fresh));
            return;
        }
    }
    if (m_servers.size() >= kMaxServers)
        return;
    auto record = std::make_unique<CRipInfo>();
    record->mAddress = address;
    record->mReplyText = replyText;
    record->mLastSeen = now;
    auto clone = record->Clone();
    m_servers.push_back(std::move(record));
    RequestLookup(std::move(clone));
}

void CUDPDiscoveryThread::AddRipInfo(std::unique_ptr<CRipInfo> record)
{
    if (!record)
        return;
    CSemaphoreHold hold(m_tableLock);
    --m_busy;
    m_queueTotal += record->QueueCount();
    for (auto &server : m_servers) {
        if (server->mAddress == record->mAddress) {
            m_queueTotal -= server->QueueCount();
            server = std::move(record);
            return;
        }
    }
    m_servers.push_back(std::move(record));
}

void CUDPDiscoveryThread::RemoveServer(const char *address)
{
    CSemaphoreHold hold(m_tableLock);
    if (CRipInfo *server = FindServer(address))
        server->mLastSeen = Ticks() - kGoneAge;
}

CRipInfo *CUDPDiscoveryThread::FindServer(const char *address) const
{
    CRipInfo *found = nullptr;
    if (!address)
        return nullptr;
    for (const auto &server : m_servers)
        if (server->mAddress == address)
            found = server.get();
    return found;
}

int CUDPDiscoveryThread::FindQueue(const CRipInfo *record, const char *name)
{
    if (!record || !name)
        return -1;
    for (std::size_t i = 0; i < record->mQueueNames.size(); ++i)
        if (*record->mQueueNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

bool CUDPDiscoveryThread::GetQueueName(int index, std::string &fullName)
{
    CSemaphoreHold hold(m_tableLock);
    int before = 0;
    for (const auto &server : m_servers) {
        const int count = server->QueueCount();
        if (index >= before && index < before + count) {
            fullName = std::string(server->mQueueNames[static_cast<std::size_t>(index - before)]->c_str()) + "@"
                + server->mAddress.c_str();
            return true;
        }
        before += count;
    }
    return false;
}

std::unique_ptr<QueueInfo> CUDPDiscoveryThread::GetQueueInfo(const char *server, const char *queue)
{
    CSemaphoreHold hold(m_tableLock);
    const CRipInfo *record = FindServer(server);
    const int at = FindQueue(record, queue);
    if (at < 0 || !record->mQueueInfos[static_cast<std::size_t>(at)])
        return nullptr;
    CMemoryStream copy;
    *record->mQueueInfos[static_cast<std::size_t>(at)] >> copy;
    copy.Rewind();
    auto info = std::make_unique<QueueInfo>();
    try {
        *info << copy;
    } catch (const CStreamError &) {
        return nullptr;
    }
    return info;
}

bool CUDPDiscoveryThread::GetQueueCurrentMedia(const char *server, const char *queue, bool, TMedia &media,
                                               TTray &tray)
{
    CSemaphoreHold hold(m_tableLock);
    const CRipInfo *record = FindServer(server);
    const int at = FindQueue(record, queue);
    if (at < 0)
        return false;
    if (const TMedia *m = record->mMedia[static_cast<std::size_t>(at)].get())
        media = *m;
    if (const TTray *t = record->mTrays[static_cast<std::size_t>(at)].get())
        tray = *t;
    return true;
}

int CUDPDiscoveryThread::ServerCount()
{
    CSemaphoreHold hold(m_tableLock);
    return static_cast<int>(m_servers.size());
}

std::vector<std::pair<std::string, std::string>> CUDPDiscoveryThread::Servers()
{
    CSemaphoreHold hold(m_tableLock);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &server : m_servers)
        out.emplace_back(server->mAddress.str(), server->mReplyText.str());
    return out;
}
