#pragma once
// The client side of a RIP server's requests on TCP port 5438. Queues are
// named "queue@server"; every request splits the name at its last '@'. One
// request is one connection, held under the client's connection lock from
// connecting to closing (a job from JobStart to JobEnd), so a client has at
// most one connection open at a time. Every request has the deadlines of
// RipTransport::CurrentLimits from the moment it holds the lock, so a silent
// server keeps the lock only that long. Requests raise
// RipTransport::kNoConnection when no connection can be made and
// RipTransport::kBrokenExchange when an exchange breaks or runs out of time;
// the server of a failed request is marked gone in the discovery table. Any
// thread may call.
#include "proofing/ripclient/riprecords.h"
#include "proofing/ripclient/ripsemaphore.h"
#include "proofing/ripclient/riptransport.h"
#include "proofing/ripclient/udpdiscovery.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CAbstractRIP
{
public:
    virtual ~CAbstractRIP() = default;
    virtual bool LookupBusy() = 0;
    virtual int NumberOfQueues() = 0;
    virtual void GetQueueName(int index, std::string &fullName) = 0;
    virtual std::unique_ptr<QueueInfo> GetQueueInfo(const char *queue) = 0;
    virtual bool GetQueueCurrentMedia(const char *queue, bool ask, TMedia &media, TTray &tray) = 0;
    virtual bool PrinterQuery(const char *queue, CStream &query, CMemoryStream &reply) = 0;
    virtual void GetQueueDriverInfo(const char *queue, String &driverName, DriverInfo &info) = 0;
    virtual void GetQueueEmptyPrinterProfile(const char *queue, CMemoryStream &profile) = 0;
    virtual bool GetQueuePrinterProfile(const char *queue, CMemoryStream &profile) = 0;
    virtual void SetQueuePrinterProfile(const char *queue, bool flag, CStream &profile) = 0;
    virtual bool GetQueueReferenceProfile(const char *queue, CMemoryStream &profile) = 0;
    virtual void SetQueueReferenceProfile(const char *queue, bool flag, CStream &profile) = 0;
    virtual bool GetQueueDeviceLinkProfile(const char *queue, CMemoryStream &profile) = 0;
    virtual void SetQueueDeviceLinkProfile(const char *queue, bool flag, CStream &profile) = 0;
    virtual bool GetQueueColorSettings(const char *queue, QueueColorInfo &info) = 0;
    virtual bool GetJobInfo(const char *queue, const char *jobId, CMemoryStream &info) = 0;
    virtual bool SetJobInfo(const char *queue, const char *jobId, CMemoryStream &info) = 0;
    // False when no export came; `problem`, when given, then says why where
    // the RIP sent one that is none (empty, or longer than announced).
    virtual bool JobExport(const char *queue, const char *jobId, const char *format, CStream &out,
                           std::string *problem = nullptr) = 0;
    virtual void *JobStart(const char *queue, const char *extension, const char *jobName, CStream *info) = 0;
    virtual void JobData(void *job, const void *bytes, std::int32_t count) = 0;
    virtual void JobEnd(void *job, bool complete) = 0;
};

class CRIPClient : public CAbstractRIP
{
public:
    // Starts discovery with port and listen time-out (-1: 5437 and 2 s).
    explicit CRIPClient(int discoveryPort = -1, int listenMilliseconds = -1);
    ~CRIPClient() override;
    CRIPClient(const CRIPClient &) = delete;
    CRIPClient &operator=(const CRIPClient &) = delete;

    bool LookupBusy() override;
    int NumberOfQueues() override;
    void GetQueueName(int index, std::string &fullName) override;
    std::unique_ptr<QueueInfo> GetQueueInfo(const char *queue) override;
    bool GetQueueCurrentMedia(const char *queue, bool ask, TMedia &media, TTray &tray) override;
    bool PrinterQuery(const char *queue, CStream &query, CMemoryStream &reply) override;
    void GetQueueDriverInfo(const char *queue, String &driverName, DriverInfo &info) override;
    void GetQueueEmptyPrinterProfile(const char *queue, CMemoryStream &profile) override;
    bool GetQueuePrinterProfile(const char *queue, CMemoryStream &profile) override;
    void SetQueuePrinterProfile(const char *queue, bool flag, CStream &profile) override;
    bool GetQueueReferenceProfile(const char *queue, CMemoryStream &profile) override;
    void SetQueueReferenceProfile(const char *queue, bool flag, CStream &profile) override;
    bool GetQueueDeviceLinkProfile(const char *queue, CMemoryStream &profile) override;
    void SetQueueDeviceLinkProfile(const char *queue, bool flag, CStream &profile) override;
    bool GetQueueColorSettings(const char *queue, QueueColorInfo &info) override;
    bool GetJobInfo(const char *queue, const char *jobId, CMemoryStream &info) override;
    bool SetJobInfo(const char *queue, const char *jobId, CMemoryStream &info) override;
    bool JobExport(const char *queue, const char *jobId, const char *format, CStream &out,
                   std::string *problem = nullptr) override;
    void *JobStart(const char *queue, const char *extension, const char *jobName, CStream *info) override;
    void JobData(void *job, const void *bytes, std::int32_t count) override;
    void JobEnd(void *job, bool complete) override;

    CUDPDiscoveryThread *Discovery() const { return m_discovery.get(); }
    // Splits "queue@server" at the last '@'; false without one or when the
    // server part is not a dotted IPv4 address.
    static bool SplitQueueName(const char *fullName, std::string &queue, std::string &server);

private:
    // Takes the lock, then connects; the request's deadline starts there.
    bool OpenSocket(const std::string &address, int &socket, RipTransport::Deadline &deadline);
    bool CloseSocket(int &socket);
    // Notes why (for the caller's reply), closes, marks the server gone and
    // raises kBrokenExchange.
    void Broken(int &socket, const std::string &server, RipTransport::Failure why);
    void MarkGone(const std::string &server);
    bool GetQueueProfile(const char *queue, const char *kind, CMemoryStream &profile);
    void SetQueueProfile(const char *queue, const char *kind, bool flag, CStream &profile);
    // Connects to the server (the deadline starts there) and sends the
    // request frame; raises when either fails.
    void SendRequest(const std::string &server, const CMemoryStream &payload, int &socket,
                     RipTransport::Deadline &deadline);
    // Sends `payload` to the queue's server and reads the reply into `reply`.
    // Answers false when no reply length arrived. Raises on failures.
    bool Request(const std::string &server, const CMemoryStream &payload, CStream &reply);
    // SplitQueueName, keeping the server as the job server.
    bool SplitJobQueue(const char *queue, std::string &name, std::string &server);

    CSemaphore m_connectionLock{1, 1};
    std::unique_ptr<CUDPDiscoveryThread> m_discovery;
    std::mutex m_jobServerMutex; // guards m_jobServer
    std::string m_jobServer;
};

// Asks one newly found server for its queues on a thread of its own and hands
// the filled record to discovery. Created and joined by discovery. The whole
// lookup has one request deadline and takes at most kMaxLookupBytes of
// replies (what it keeps is made from them); the first exchange that runs out
// of time or bytes ends it with the queues found so far.
class CIndividualClient
{
public:
    static constexpr std::size_t kMaxQueues = 256;   // names taken from one list
    static constexpr std::size_t kMaxQueueName = 199; // longer names are skipped
    static constexpr std::uint32_t kMaxLookupBytes = 8u * 1024u * 1024u;

    CIndividualClient(CUDPDiscoveryThread *discovery, std::unique_ptr<CRipInfo> record);
    ~CIndividualClient(); // joins the thread
    CIndividualClient(const CIndividualClient &) = delete;
    CIndividualClient &operator=(const CIndividualClient &) = delete;
    // Stops the lookup at its next step and unblocks a waiting receive.
    void Cancel();
    bool Finished() const { return m_finished.load(); }
    const std::string &Address() const { return m_address; }
    // What a "QueueList" reply holds, bounded as above.
    struct QueueList {
        std::vector<std::string> names;
        bool more = false;    // names past kMaxQueues were left out
        bool cutName = false; // it ended inside a name (no terminator)
    };
    static QueueList QueueNames(const CMemoryStream &reply);

private:
    void Run();
    int ConnectOwn(const RipTransport::Deadline &deadline);
    void CloseOwn(int &socket);
    // One request on a connection of its own; true when its reply came.
    bool Ask(const CMemoryStream &payload, CMemoryStream &reply, const RipTransport::Deadline &deadline);

    CUDPDiscoveryThread *m_discovery;
    std::unique_ptr<CRipInfo> m_record;
    const std::string m_address;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_stalled{false}; // lookup thread only
    std::uint32_t m_bytesLeft = kMaxLookupBytes; // lookup thread only
    RipTransport::Failure m_why = RipTransport::Failure::None; // the last Ask's failure; lookup thread only
    std::atomic<bool> m_finished{false};
    std::mutex m_socketMutex; // guards m_socket against Cancel
    int m_socket = -1;
    int m_cancelPipe[2] = {-1, -1};
    std::thread m_thread;
};
