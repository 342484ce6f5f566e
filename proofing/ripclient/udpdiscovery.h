#pragma once
// Discovery of RIP servers: a UDP query ("ED601") to each target on port
// 5437, replies beginning with "RIP601", a server table of CRipInfo records
// that per-server lookups fill with queues, and ageing of servers that stop
// answering.
//
// Threads: the discovery thread runs the loop (query, replies, updates,
// ageing); one lookup thread per CIndividualClient hands its record over;
// callers of the client read the table and mark servers gone. The table lock
// guards the table, the lookups list and the counters' updates; lookups are
// started while it is held and take it again only for the hand-over. The
// discoverer's list mutex may be taken inside it, never the other way round.
//
// Bounds against hosts that answer at will: at most kMaxServers servers are
// listed, each server has at most one lookup running (a newer reply text
// waits for it, replacing an older waiting one), and at most kMaxLookups run
// at once; finished lookups are joined by the discovery thread as soon as
// they end.
#include "proofing/ripclient/framework.h"
#include "proofing/ripclient/riprecords.h"
#include "proofing/ripclient/ripsemaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/select.h>
#include <thread>
#include <vector>

class CAbstractRIP;
class CIndividualClient;
class CUDPDiscoveryThread;

// One server: its queues with their records, and when it last answered.
class CRipInfo
{
public:
    CRipInfo() = default;
    CRipInfo(const CRipInfo &) = delete;
    CRipInfo &operator=(const CRipInfo &) = delete;
    // Same address, reply text and last seen; no queues.
    std::unique_ptr<CRipInfo> Clone() const;
    int QueueCount() const { return static_cast<int>(mQueueNames.size()); }

    String mAddress;
    std::vector<std::unique_ptr<String>> mQueueNames;
    std::vector<std::unique_ptr<QueueInfo>> mQueueInfos;
    std::vector<std::unique_ptr<TMedia>> mMedia; // null: the server reported none
    std::vector<std::unique_ptr<TTray>> mTrays;
    String mReplyText;
    std::uint32_t mLastSeen = 0;
};

// The socket, the query and the replies. Used by the discovery thread only.
class CUDPDiscoverer
{
public:
    // Targets of the query: a list of IPv4 addresses separated by commas or
    // blanks replaces the interfaces' broadcast addresses (read by
    // ProofTargets, which bounds it and names what it leaves out); only its
    // addresses are asked. The program refuses a list with a word that is
    // no address.
    static constexpr const char *kTargetsVariable = "LOMVARD_RIP_DISCOVERY_TARGETS";
    // Datagrams read from the socket in one wait at most.
    static constexpr int kMaxRepliesPerWait = 1024;

    explicit CUDPDiscoverer(CUDPDiscoveryThread *thread);
    ~CUDPDiscoverer();
    CUDPDiscoverer(const CUDPDiscoverer &) = delete;
    CUDPDiscoverer &operator=(const CUDPDiscoverer &) = delete;

    void Init();
    void SetQueryIds(const char *query, const char *replyPrefix);
    void SetListenTimeOut(int milliseconds);
    // A pipe end whose readability ends a wait for replies early (-1: none).
    void SetWakeDescriptor(int fd) { m_wakeFd = fd; }
    int GetInterfacesList();
    int SendDiscoveryQuery(int port);
    // The number of new servers; -1 when only the wake descriptor ended the
    // wait. Replies from new addresses beyond kMaxServers are left out,
    // each named once on standard error.
    int ListenForReplies();
    void RemoveServer(const char *address);
    int GetNrServers() const;
    std::vector<std::string> Targets() const;

private:
    void CloseSockets();

    bool m_needsSetUp = true;
    long m_listenSeconds = 2;
    long m_listenMicroseconds = 0;
    int m_socket = -1; // one for every target
    std::vector<sockaddr_in> m_targets;
    CUDPDiscoveryThread *m_thread;
    int m_port = 5437;
    // The discovery thread fills them; ageing, which any thread may run,
    // removes from them. Taken inside the table lock, never around it.
    mutable std::mutex m_listMutex; // guards m_addresses and m_replyTexts
    std::vector<std::string> m_addresses;
    std::vector<std::string> m_replyTexts;
    std::vector<std::string> m_leftOut; // answering servers past kMaxServers, said once (bounded)
    std::string m_query;
    std::string m_replyPrefix;
    int m_wakeFd = -1;
};

class CUDPDiscoveryThread
{
public:
    static constexpr std::uint32_t kAgeLimit = 120000; // ticks: 2000 s
    static constexpr std::uint32_t kGoneAge = 200000;
    static constexpr std::size_t kMaxServers = 64;
    static constexpr std::size_t kMaxLookups = 4;

    explicit CUDPDiscoveryThread(CAbstractRIP *owner);
    ~CUDPDiscoveryThread();
    CUDPDiscoveryThread(const CUDPDiscoveryThread &) = delete;
    CUDPDiscoveryThread &operator=(const CUDPDiscoveryThread &) = delete;

    // 0 started, 11 already running, 12 the thread could not be made. A port
    // of 0 or less means 5437, a negative time-out 2 seconds.
    int Start(int port, int listenMilliseconds);
    // Ends the loop (it checks between waits, which the stop cuts short),
    // joins it, then cancels and joins the running lookups.
    int Stop();
    static CUDPDiscoveryThread *Get();

    // Pause after a round without new servers (1000 ms unless set).
    void SetRoundPause(int milliseconds) { m_pauseMs = milliseconds; }

    void UpdateServer(const char *address, const char *replyText);
    void AddRipInfo(std::unique_ptr<CRipInfo> record);
    // From a lookup thread that has ended: the loop joins it soon.
    void LookupFinished();
    // Lookups whose threads exist (running or ended, not yet joined).
    int LookupThreads();
    void RemoveServer(const char *address);
    // Under the table lock.
    CRipInfo *FindServer(const char *address) const;
    static int FindQueue(const CRipInfo *record, const char *name);

    bool GetQueueName(int index, std::string &fullName);
    std::unique_ptr<QueueInfo> GetQueueInfo(const char *server, const char *queue);
    bool GetQueueCurrentMedia(const char *server, const char *queue, bool flag, TMedia &media, TTray &tray);
    int QueueTotal() const { return m_queueTotal.load(); }
    int Busy() const { return m_busy.load(); }
    bool IsRunning() const { return m_running.load(); }
    int ServerCount();
    // A snapshot of the table: each server's address and reply text.
    std::vector<std::pair<std::string, std::string>> Servers();
    // Runs one ageing round now (the loop runs one after each quiet round).
    void Age();

private:
    void Run();
    // Under the table lock: starts a lookup now or keeps it waiting.
    void RequestLookup(std::unique_ptr<CRipInfo> record);
    bool LookupRunningFor(const std::string &address) const;
    void StartLookup(std::unique_ptr<CRipInfo> record);
    // Joins the ended lookups (all: cancels and joins every one, and drops
    // the waiting ones), then starts waiting ones that may run.
    void ReapLookups(bool all);
    void DrainWake();

    static std::atomic<CUDPDiscoveryThread *> sInstance;

    std::thread m_thread;
    std::vector<std::unique_ptr<CRipInfo>> m_servers; // guarded by m_tableLock
    CAbstractRIP *m_owner;
    std::atomic<int> m_queueTotal{0};
    int m_port = 5437;
    std::atomic<bool> m_alive{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_busy{0};
    std::atomic<int> m_pauseMs{1000};
    CUDPDiscoverer m_discoverer;
    CSemaphore m_tableLock{1, 1};
    std::vector<std::unique_ptr<CIndividualClient>> m_lookups; // guarded by m_tableLock
    std::vector<std::unique_ptr<CRipInfo>> m_waiting;         // guarded by m_tableLock; one per address
    int m_wake[2] = {-1, -1};
};
