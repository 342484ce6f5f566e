#include "proofing/ripclient/ripclient.h"

#include "proofing/ripclient/riptransport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace RipTransport;

namespace {
struct JobHandle {
    int socket = -1;
    std::string server;
    Deadline deadline; // from JobStart to the end marker
};

CMemoryStream payloadOf(const char *word, const std::string &queue)
{
    CMemoryStream payload;
    payload.WriteCString(word);
    payload.WriteCString(queue.c_str());
    return payload;
}
} // namespace

// --- CRIPClient ----------------------------------------------------------------

CRIPClient::CRIPClient(int discoveryPort, int listenMilliseconds)
    : m_discovery(new CUDPDiscoveryThread(this))
{
    m_discovery->Start(discoveryPort, listenMilliseconds);
}

CRIPClient::~CRIPClient()
{
    m_discovery->Stop();
    m_discovery.reset();
}

bool CRIPClient::SplitQueueName(const char *fullName, std::string &queue, std::string &server)
{
    if (!fullName)
        return false;
    const std::string name = fullName;
    const std::size_t at = name.rfind('@');
    if (at == std::string::npos)
        return false;
    queue = name.substr(0, at);
    server = name.substr(at + 1);
    return IsIPv4(server);
}

void CRIPClient::MarkGone(const std::string &server)
{
    m_discovery->RemoveServer(server.c_str());
}

bool CRIPClient::OpenSocket(const std::string &address, int &socket, Deadline &deadline)
{
    socket = NewSocket();
    if (socket < 0)
        return false;
    m_connectionLock.Lock();
    // The request's time starts once it has the connection.
    deadline = Deadline();
    if (Connect(socket, address, kRequestPort, deadline))
        return true;
    NoteFailure(Cancelled() ? Failure::Cancelled : Failure::NoConnection);
    ::close(socket);
    socket = -1;
    m_connectionLock.Unlock();
    MarkGone(address);
    throw kNoConnection;
}

bool CRIPClient::CloseSocket(int &socket)
{
    if (socket == -1) {
        m_connectionLock.Unlock();
        return false;
    }
    CloseDrained(socket);
    m_connectionLock.Unlock();
    socket = -1;
    return true;
}

void CRIPClient::Broken(int &socket, const std::string &server, Failure why)
{
    NoteFailure(why);
    CloseSocket(socket);
    MarkGone(server);
    throw kBrokenExchange;
}

void CRIPClient::SendRequest(const std::string &server, const CMemoryStream &payload, int &socket, Deadline &deadline)
{
    if (!OpenSocket(server, socket, deadline))
        throw kNoConnection;
    if (!SendFrame(socket, payload, deadline))
        Broken(socket, server, SendFailure());
}

bool CRIPClient::Request(const std::string &server, const CMemoryStream &payload, CStream &reply)
{
    int socket = -1;
    Deadline deadline;
    SendRequest(server, payload, socket, deadline);
    const Reply result = ReadReply(socket, reply, deadline);
    if (result == Reply::Broken || result == Reply::Refused || result == Reply::TimedOut)
        Broken(socket, server, ReplyFailure(result)); // cut short, over the cap or silent: never a success
    CloseSocket(socket);
    return result == Reply::Ok;
}

bool CRIPClient::LookupBusy()
{
    return m_discovery->Busy() != 0;
}

int CRIPClient::NumberOfQueues()
{
    return m_discovery->QueueTotal();
}

void CRIPClient::GetQueueName(int index, std::string &fullName)
{
    m_discovery->GetQueueName(index, fullName);
}

std::unique_ptr<QueueInfo> CRIPClient::GetQueueInfo(const char *queue)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return nullptr;
    return m_discovery->GetQueueInfo(server.c_str(), name.c_str());
}

bool CRIPClient::GetQueueCurrentMedia(const char *queue, bool ask, TMedia &media, TTray &tray)
{
    std::string name, server;
    if (!ask || !SplitQueueName(queue, name, server))
        return false;
    CMemoryStream payload = payloadOf("CurrentMedia", name);
    payload << true;
    int socket = -1;
    Deadline deadline;
    bool opened = false;
    try {
        opened = OpenSocket(server, socket, deadline);
    } catch (std::int32_t) {
        opened = false;
    }
    if (!opened)
        return m_discovery->GetQueueCurrentMedia(server.c_str(), name.c_str(), ask, media, tray);
    CMemoryStream reply;
    bool answered = false;
    bool broken = !SendFrame(socket, payload, deadline);
    if (!broken) {
        const Reply r = ReadReply(socket, reply, deadline);
        broken = r == Reply::Broken || r == Reply::Refused || r == Reply::TimedOut;
        if (r == Reply::Ok) {
            try {
                if (reply.ReadByte() != 0) {
                    TMedia m;
                    TTray t;
                    m.ReadReplyForm(reply);
                    t.ReadReplyForm(reply);
                    media = m;
                    tray = t;
                    answered = true;
                }
            } catch (const CStreamError &) {
                broken = true;
            }
        }
    }
    CloseSocket(socket);
    if (broken)
        MarkGone(server);
    return answered;
}

bool CRIPClient::PrinterQuery(const char *queue, CStream &query, CMemoryStream &reply)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return false;
    CMemoryStream payload = payloadOf("PrinterQuery", name);
    query.SetMarker(0, kFromStart);
    CopyRest(query, payload, 51200);
    int socket = -1;
    Deadline deadline;
    SendRequest(server, payload, socket, deadline);
    std::uint32_t length = 0;
    Reply r = ReadLength(socket, length, deadline);
    if (r == Reply::Ok)
        r = RecvInStream(socket, reply, length, deadline);
    if (r != Reply::Ok)
        reply.Clear();
    if (r == Reply::TimedOut)
        Broken(socket, server, ReplyFailure(r));
    CloseSocket(socket);
    return r == Reply::Ok;
}

void CRIPClient::GetQueueDriverInfo(const char *queue, String &driverName, DriverInfo &info)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return;
    CMemoryStream reply;
    if (!Request(server, payloadOf("QueueDriver", name), reply))
        return;
    try {
        String driver;
        reply.ReadCString(driver);
        info << reply;
        driverName = driver;
    } catch (const CStreamError &) {
        NoteFailure(Failure::Refused);
        MarkGone(server);
        throw kBrokenExchange;
    }
}

void CRIPClient::GetQueueEmptyPrinterProfile(const char *queue, CMemoryStream &profile)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return;
    Request(server, payloadOf("QueueEmptyProfile", name), profile);
}

bool CRIPClient::GetQueueProfile(const char *queue, const char *kind, CMemoryStream &profile)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return false;
    CMemoryStream payload = payloadOf("QueueGetProfile", name);
    payload.WriteCString(kind);
    return Request(server, payload, profile);
}

void CRIPClient::SetQueueProfile(const char *queue, const char *kind, bool flag, CStream &profile)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return;
    CMemoryStream payload = payloadOf("QueueSetProfile", name);
    payload.WriteCString(kind);
    payload << flag;
    int socket = -1;
    Deadline deadline;
    SendRequest(server, payload, socket, deadline);
    profile.SetMarker(0, kFromStart);
    std::vector<char> block(51200);
    for (;;) {
        std::int32_t n = static_cast<std::int32_t>(block.size());
        const int rc = profile.GetBytes(block.data(), n);
        if (n > 0 && !(SendUInt32(socket, static_cast<std::uint32_t>(n), deadline)
                       && SendAll(socket, block.data(), static_cast<std::size_t>(n), deadline)))
            Broken(socket, server, SendFailure());
        if (rc != kStreamNoErr || n == 0)
            break;
    }
    CloseSocket(socket);
}

bool CRIPClient::GetQueuePrinterProfile(const char *queue, CMemoryStream &profile)
{
    return GetQueueProfile(queue, "Printer", profile);
}

void CRIPClient::SetQueuePrinterProfile(const char *queue, bool flag, CStream &profile)
{
    SetQueueProfile(queue, "Printer", flag, profile);
}

bool CRIPClient::GetQueueReferenceProfile(const char *queue, CMemoryStream &profile)
{
    return GetQueueProfile(queue, "Reference", profile);
}

void CRIPClient::SetQueueReferenceProfile(const char *queue, bool flag, CStream &profile)
{
    SetQueueProfile(queue, "Reference", flag, profile);
}

bool CRIPClient::GetQueueDeviceLinkProfile(const char *queue, CMemoryStream &profile)
{
    return GetQueueProfile(queue, "DeviceLink", profile);
}

void CRIPClient::SetQueueDeviceLinkProfile(const char *queue, bool flag, CStream &profile)
{
    SetQueueProfile(queue, "DeviceLink", flag, profile);
}

bool CRIPClient::GetQueueColorSettings(const char *queue, QueueColorInfo &info)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return false;
    CMemoryStream reply;
    if (!Request(server, payloadOf("QueueColorSettings", name), reply))
        return false;
    try {
        CFlateFileStream flate(reply, 1, 0);
        CMemoryStream inflated;
        std::vector<char> block(102400);
        for (;;) {
            std::int32_t n = static_cast<std::int32_t>(block.size());
            const int rc = flate.GetBytes(block.data(), n);
            if (rc != kStreamNoErr && rc != kStreamEOFErr)
                throw CStreamError("colour settings cannot be decoded");
            if (n > 0)
                inflated.WriteBlock(block.data(), static_cast<std::size_t>(n));
            if (n < static_cast<std::int32_t>(block.size()))
                break;
        }
        inflated.Rewind();
        info << inflated;
    } catch (const CStreamError &) {
        NoteFailure(Failure::Refused);
        MarkGone(server);
        throw kBrokenExchange;
    }
    return true;
}

bool CRIPClient::GetJobInfo(const char *queue, const char *jobId, CMemoryStream &info)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return false;
    CMemoryStream payload = payloadOf("JobGetInfo", name);
    if (jobId)
        payload.WriteCString(jobId);
    return Request(server, payload, info);
}

bool CRIPClient::SetJobInfo(const char *queue, const char *jobId, CMemoryStream &info)
{
    std::string name, server;
    if (!SplitQueueName(queue, name, server))
        return false;
    CMemoryStream payload = payloadOf("JobSetInfo", name);
    payload.WriteCString(jobId ? jobId : "");
    CopyRest(info, payload, 5120);
    return Request(server, payload, info);
}

bool CRIPClient::SplitJobQueue(const char *queue, std::string &name, std::string &server)
{
    if (!SplitQueueName(queue, name, server))
        return false;
    std::lock_guard<std::mutex> lock(m_jobServerMutex);
    m_jobServer = server;
    return true;
}

bool CRIPClient::JobExport(const char *queue, const char *jobId, const char *format, CStream &out,
                           std::string *problem)
{
    std::string name, server;
    if (!SplitJobQueue(queue, name, server))
        return false;
    CMemoryStream payload = payloadOf("JobExport", name);
    payload.WriteCString(jobId ? jobId : "");
    payload.WriteCString(format ? format : "");
    const auto refused = [problem](const std::string &why) {
        NoteFailure(Failure::Refused);
        if (problem)
            *problem = why;
        return false;
    };
    // Straight into the caller's stream: an export may be large. An empty
    // one is no result, and bytes after its announced end mean the length
    // was not the export's: both are refused as a cut one is.
    int socket = -1;
    Deadline deadline;
    SendRequest(server, payload, socket, deadline);
    std::uint32_t length = 0;
    Reply result = ReadLength(socket, length, deadline);
    if (result == Reply::Ok && length == 0) {
        CloseSocket(socket);
        return refused("the RIP sent an empty export");
    }
    if (result == Reply::Ok)
        result = RecvInStream(socket, out, length, deadline);
    if (result == Reply::Broken || result == Reply::Refused || result == Reply::TimedOut)
        Broken(socket, server, ReplyFailure(result));
    if (result == Reply::Ok && BytesFollow(socket, deadline)) {
        CloseSocket(socket);
        return refused("the RIP sent more than the " + std::to_string(length) + " bytes it announced for the export");
    }
    CloseSocket(socket);
    return result == Reply::Ok;
}

void *CRIPClient::JobStart(const char *queue, const char *extension, const char *jobName, CStream *info)
{
    std::string name, server;
    if (!SplitJobQueue(queue, name, server))
        return nullptr;
    CMemoryStream payload = payloadOf("JobSend", name);
    payload.WriteCString(extension ? extension : "");
    payload.WriteCString(jobName ? jobName : "");
    CMemoryStream block;
    if (info)
        CopyRest(*info, block, 65536);
    payload.WriteInt32(static_cast<std::int32_t>(block.GetLength()));
    payload.WriteBlock(block.Data(), static_cast<std::size_t>(block.GetLength()));
    int socket = -1;
    Deadline deadline;
    if (!OpenSocket(server, socket, deadline)) {
        CloseSocket(socket);
        MarkGone(server);
        return nullptr;
    }
    if (!SendFrame(socket, payload, deadline))
        Broken(socket, server, SendFailure());
    auto *job = new JobHandle;
    job->socket = socket;
    job->server = server;
    job->deadline = deadline;
    return job;
}

void CRIPClient::JobData(void *handle, const void *bytes, std::int32_t count)
{
    auto *job = static_cast<JobHandle *>(handle);
    if (!job || count < 0)
        return;
    if (SendUInt32(job->socket, static_cast<std::uint32_t>(count), job->deadline)
        && SendAll(job->socket, bytes, static_cast<std::size_t>(count), job->deadline))
        return;
    const Failure why = SendFailure();
    int socket = job->socket;
    const std::string server = job->server;
    delete job;
    Broken(socket, server, why);
}

void CRIPClient::JobEnd(void *handle, bool complete)
{
    auto *job = static_cast<JobHandle *>(handle);
    if (!job) {
        m_connectionLock.Unlock();
        return;
    }
    int socket = job->socket;
    const std::string server = job->server;
    const Deadline deadline = job->deadline;
    delete job;
    // A RIP that closed before the end marker did not take the job.
    if (complete && PeerClosed(socket))
        Broken(socket, server, Failure::Cut);
    if (!SendUInt32(socket, complete ? 0xFFFFFFFFu : 0u, deadline))
        Broken(socket, server, SendFailure());
    // Done only once the RIP has read the whole job: it closes its side
    // after the end marker. A reset or a RIP that never closes is a job that
    // did not arrive.
    if (complete && !AwaitPeerClose(socket, deadline))
        Broken(socket, server, SendFailure());
    CloseSocket(socket);
}

// --- CIndividualClient -------------------------------------------------------

CIndividualClient::CIndividualClient(CUDPDiscoveryThread *discovery, std::unique_ptr<CRipInfo> record)
    : m_discovery(discovery), m_record(std::move(record)), m_address(m_record->mAddress.str())
{
    // Ends the lookup's waits on Cancel, a connection attempt's included.
    if (::pipe2(m_cancelPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_cancelPipe[0] = m_cancelPipe[1] = -1;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        for (int fd : m_cancelPipe)
            if (fd >= 0)
                ::close(fd);
        throw;
    }
}

CIndividualClient::~CIndividualClient()
{
    Cancel();
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_cancelPipe)
        if (fd >= 0)
            ::close(fd);
}

void CIndividualClient::Cancel()
{
    m_cancel = true;
    if (m_cancelPipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_cancelPipe[1], &byte, 1);
    }
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

int CIndividualClient::ConnectOwn(const Deadline &deadline)
{
    int socket;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (m_cancel)
            return -1;
        socket = NewSocket();
        m_socket = socket;
    }
    if (socket < 0)
        return -1;
    if (!m_cancel && Connect(socket, m_address, kRequestPort, deadline))
        return socket;
    if (errno == ETIMEDOUT)
        m_stalled = true;
    CloseOwn(socket);
    return -1;
}

void CIndividualClient::CloseOwn(int &socket)
{
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_socket = -1;
    }
    CloseDrained(socket);
    socket = -1;
}

bool CIndividualClient::Ask(const CMemoryStream &payload, CMemoryStream &reply, const Deadline &deadline)
{
    m_why = Failure::None;
    if (m_bytesLeft == 0)
        return false;
    int socket = ConnectOwn(deadline);
    if (socket < 0) {
        m_why = m_stalled ? Failure::TimedOut : Failure::NoConnection;
        return false;
    }
    Reply r = Reply::Broken;
    if (SendFrame(socket, payload, deadline)) {
        r = ReadReply(socket, reply, deadline, m_bytesLeft);
        m_why = ReplyFailure(r);
    } else {
        m_stalled = true;
        m_why = SendFailure();
    }
    CloseOwn(socket);
    if (r == Reply::TimedOut || r == Reply::Broken || r == Reply::Refused)
        m_stalled = true; // silent, cut short or over what is left
    if (r != Reply::Ok)
        return false;
    m_bytesLeft -= static_cast<std::uint32_t>(reply.GetLength());
    if (m_bytesLeft == 0)
        m_stalled = true;
    return true;
}

CIndividualClient::QueueList CIndividualClient::QueueNames(const CMemoryStream &reply)
{
    // Read in place: the reply may be long, and every name costs two
    // requests, so only the first kMaxQueues distinct names of a usable
    // length count.
    QueueList list;
    std::vector<std::string> &names = list.names;
    const auto *p = reinterpret_cast<const char *>(reply.Data());
    const std::size_t size = static_cast<std::size_t>(reply.GetLength());
    std::size_t start = 0;
    std::size_t i = 0;
    for (; i < size && names.size() < kMaxQueues; ++i) {
        if (p[i] != '\0')
            continue;
        const std::size_t length = i - start;
        if (length > 0 && length <= kMaxQueueName) {
            std::string name(p + start, length);
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        }
        start = i + 1;
    }
    if (names.size() >= kMaxQueues)
        list.more = std::find(p + i, p + size, '\0') != p + size;
    else
        list.cutName = start < size; // a name without its terminator ends the list
    return list;
}

void CIndividualClient::Run()
{
    // One bound for the whole lookup; an exchange that runs out of time ends
    // it, so a silent server costs one step's time and not one per queue.
    Deadline deadline;
    deadline.SetCancelDescriptor(m_cancelPipe[0]);
    std::vector<std::string> names;
    {
        CMemoryStream payload;
        payload.WriteCString("QueueList");
        CMemoryStream reply;
        if (Ask(payload, reply, deadline)) {
            const QueueList list = QueueNames(reply);
            names = list.names;
            if (list.more)
                std::fprintf(stderr, "RipQueueClient: the RIP at %s lists more than %zu queues: only the first %zu are used\n",
                             m_address.c_str(), kMaxQueues, kMaxQueues);
            if (list.cutName)
                std::fprintf(stderr, "RipQueueClient: the queue list of the RIP at %s ends inside a name: that entry is "
                             "left out\n", m_address.c_str());
        } else if (!m_cancel && m_why != Failure::None && m_why != Failure::Cancelled)
            // A server that answered discovery is not left out without a word.
            std::fprintf(stderr, "RipQueueClient: the RIP at %s answered discovery, but its queue list could not be read: %s\n",
                         m_address.c_str(), FailureText(m_why));
    }
    std::size_t asked = 0;
    for (const std::string &name : names) {
        if (m_cancel || m_stalled || deadline.Expired())
            break;
        ++asked;
        std::unique_ptr<QueueInfo> info;
        std::unique_ptr<TMedia> media;
        std::unique_ptr<TTray> tray;
        CMemoryStream reply;
        const char *why = nullptr;
        if (Ask(payloadOf("QueueInfo", name), reply, deadline)) {
            try {
                info.reset(new QueueInfo);
                *info << reply;
            } catch (const CStreamError &) {
                info.reset();
                why = FailureText(Failure::Refused);
            }
        } else {
            why = FailureText(m_why == Failure::None ? Failure::Refused : m_why);
        }
        // A queue the RIP lists is not left out without a word.
        if (!info && !m_cancel)
            std::fprintf(stderr, "RipQueueClient: the queue '%s' of the RIP at %s is left out: its description could "
                         "not be read: %s\n", RipTransport::OneLine(name).c_str(), m_address.c_str(), why);
        if (m_cancel || m_stalled)
            break;
        CMemoryStream mediaPayload = payloadOf("CurrentMedia", name);
        mediaPayload << false;
        if (Ask(mediaPayload, reply, deadline)) {
            try {
                if (reply.ReadByte() != 0) {
                    auto m = std::make_unique<TMedia>();
                    auto t = std::make_unique<TTray>();
                    m->ReadReplyForm(reply);
                    t->ReadReplyForm(reply);
                    media = std::move(m);
                    tray = std::move(t);
                }
            } catch (const CStreamError &) {
            }
        }
        if (info) {
            m_record->mQueueNames.push_back(std::make_unique<String>(name));
            m_record->mQueueInfos.push_back(std::move(info));
            m_record->mTrays.push_back(std::move(tray));
            m_record->mMedia.push_back(std::move(media));
        }
    }
    if (!m_cancel && asked < names.size())
        std::fprintf(stderr, "RipQueueClient: the lookup of the RIP at %s ended early (%s): %zu of its queues are "
                     "left out\n", m_address.c_str(), FailureText(m_why == Failure::None ? Failure::TimedOut : m_why),
                     names.size() - asked);
    if (!m_cancel)
        m_discovery->AddRipInfo(std::move(m_record));
    m_finished = true;
    m_discovery->LookupFinished();
}
