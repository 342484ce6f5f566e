#pragma once
#include "proofing/connector/connectlist.h"
#include "proofing/connector/sendjobqueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct soap;
namespace PelvarSoap {
class xsd__sLogin;
}
class clSOAP;
class clFOLDER_VARIABLES;

// What the session needs of the object that made a connection
// (ConnectEntry::pCom points to this interface): the session serving it,
// the folder variables that decode incoming names, the server type the
// callback service reports and the making of a connection for a peer.
class clSessionOwner
{
public:
    virtual ~clSessionOwner() = default;
    virtual clSOAP *Session() = 0;
    virtual clFOLDER_VARIABLES *FolderVariables() { return nullptr; }
    virtual int ServerType() const { return 0; }
    // A new, unregistered connection to "http://address:port"; its id, or 0.
    virtual int AddPeerConnection(const char *address, int port)
    {
        (void)address;
        (void)port;
        return 0;
    }
};

enum {
    SOAP_NO_LOCAL_PORT = -2034, // no local port among the 20 tried
    SOAP_PORT_RANGE = 20,
    SOAP_FIRST_LOCAL_PORT = 50006,
};

// The SOAP session with the proofing server: one method per operation of
// the job-ticket service, the server context the callback server listens
// on, the bridge hooks through which a client ticket container sends its
// changes, and the send-job queue. Every outgoing call runs on a fresh copy
// of the template client context, so any thread may call the methods at
// once; the session itself has no lock. Connection lookups take the
// connection list's lock, never across a call.
//
// For the callback server and the transfers built on top of it:
// - BindLocalServerPort binds ServerContext(); StartListening runs the
//   callback server's accept loop on it (callbackserver.cpp), which serves
//   each connection on a request thread with a context of its own.
// - Attachment handlers (DIME read/write) go into both contexts in the
//   constructor; NewCallContext() copies the client template with them.
// - SendJobProcess is the send-job workers' job function: it owns the job,
//   checks stop.Stopping() between chunks and while standard input is
//   silent, stops at the first request that fails and reports every job
//   that was not sent with
//   clSEND_JOB_QUEUE::JobNotSent (never as sent).
// - ConnectEntry::pCom points to the clSessionOwner (the communication
//   object) whose session serves the connection.
class clSOAP
{
public:
    clSOAP(const MTICKET_ACCESS *localContainer, bool probeOnly);
    ~clSOAP();
    clSOAP(const clSOAP &) = delete;
    clSOAP &operator=(const clSOAP &) = delete;

    // Binds the server context to the first of 20 ports from firstPort that
    // accepts; the port, or SOAP_NO_LOCAL_PORT.
    int BindLocalServerPort(int firstPort);
    void setLocalAddress(const char *address, int port);

    long IsAlive(const char *endpoint, int connectTimeout);
    long Echo(const char *endpoint, int unused);

    // The answered user id; *delivered (when given) says whether the call
    // was answered without a fault.
    int Login(ConnectEntry *c, PelvarSoap::xsd__sLogin &login, int connectTimeout, bool *delivered = nullptr);
    int Logout(ConnectEntry *c);
    int Register(ConnectEntry *c, const char *name, const char *address, int port, bool enable);
    int UnRegister(ConnectEntry *c, int flag);

    bool Ticket_SOP_Clear(ConnectEntry *c, int type, int id);
    bool Ticket_SOP_SetPartial(ConnectEntry *c, int type, int id, const char *const *keys);
    bool Ticket_SOP_DelNotif(ConnectEntry *c, int type, int id, int *hop);
    bool Ticket_MOP_Create(ConnectEntry *c, int type, int id, const char *const *keys);
    bool Ticket_MOP_CreateClear(ConnectEntry *c, int type, int id, const char *const *keys);
    bool Ticket_MOP_CreateNext(ConnectEntry *c, int type, int &id);
    bool Ticket_MOP_CreateNotif(ConnectEntry *c, int type, int id, int *hop);
    bool Ticket_MOP_Delete(ConnectEntry *c, int type, int id, bool force);
    bool Ticket_Lock(ConnectEntry *c, int type, int id, int lockId, int &owner, bool lock);
    bool Ticket_ClientOpenClose(ConnectEntry *c, int type, int id, int notificationId, bool enable,
                                const char *const *keys);
    bool Ticket_SetMultiparameter(ConnectEntry *c, int type, int id, const void *data, int length);
    bool Ticket_ClientConnect2(ConnectEntry *c, const int *types, const char *const *keys, int &notificationId,
                               bool connect);
    bool Ticket_Connect2(ConnectEntry *c, const int *types, const char *const *keys);
    bool Ticket_Connect(ConnectEntry *c, bool enableAll, const char *const *keys);

    int SendCommand(ConnectEntry *c, const char *command, int length, void *record);
    int Command(ConnectEntry *c, const char *command, int length, void *record);

    // Bridge hooks: the client container calls them through the bridge
    // record with the connection's iConnectionID as context.
    static bool TicketIF_setParameter(void *conn, int type, int id, const char *key, PARAM_TYPE pt,
                                      const void *value, int index);
    static bool TicketIF_setMultipar(void *conn, int type, int id, SETMULTIPAR *batch);
    static bool TicketIF_OPERATION(void *conn, int type, int id, TICKET_OP op, void *option);
    static bool TicketIF_Lock(void *conn, int type, int id, int lockId, int *owner, bool lock);
    static bool TicketIF_clientConnect(void *conn, int &notificationId, const MTICKET_NOTIFICATION *n,
                                       bool enableAll, const char *const *keys);
    static bool TicketIF_clientOpenClose(void *conn, int type, int id, int notificationId, bool enable,
                                         const char *const *keys);
    static bool TicketIF_clientConnect2(void *conn, int &notificationId, const MTICKET_NOTIFICATION *n,
                                        const int *types, const char *const *keys);

    // File transfers (the first path is the local one). PutFile: 0 when
    // started or done, -1 for an empty or unopenable local path. GetFile: 0.
    // SendJob: 0 when queued, -1 for an empty or unopenable local path. A
    // local path beginning with "&" reads standard input.
    int PutFile(ConnectEntry *c, const char *localPath, const char *remoteName, bool synchronous);
    int GetFile(ConnectEntry *c, const char *localPath, const char *remoteName, bool synchronous);
    int SendJob(ConnectEntry *c, const JobIdentification &job, const char *localPath, const char *remoteName);
    // The transfers themselves; each owns and deletes its parameters.
    static void PutFileFunction(sFileOpParams *params);
    static void GetFileFunction(sFileOpParams *params);
    // The job transfer run by the send-job workers.
    static void SendJobProcess(sFileOpParams *job, const clSEND_JOB_QUEUE::POOL::StopSignal &stop);
    // One job transfer; true when every request of it was answered without
    // a fault. `stopping` (may be null) is read between chunks.
    static bool SendJobRequests(sFileOpParams *job, const std::function<bool()> &stopping);

    // The callback server: the accept loop on a thread of its own and one
    // request thread per accepted connection. StopListening asks the loop to
    // end, wakes it, cuts the connections still being served (a slow peer
    // holds nothing) and waits until the loop and the request threads ended.
    bool StartListening(clSessionOwner *owner);
    void StopListening();
    // For the accept loop (callbackserver.cpp).
    int waitForConnection(clSessionOwner *owner);
    void ServeRequest(struct soap *request, int number, bool stranger);
    // Gives a connection that has spoken its place and request thread, or
    // refuses it when the places of its kind are taken.
    void ServeConnection(clSessionOwner *owner, int socket, unsigned long ip, int port, int number);
    // Limits of one request: seconds a peer may stay silent, bytes it may
    // send (streamed files included) and requests served at once.
    void SetRequestLimits(int silentSeconds, unsigned long long bytes, int concurrent);
    // A peer that is no server of a connection of this session when it
    // connects (a stranger) is served in places of its own, at most
    // `concurrent` at once (and never more than the limit above), and each
    // of its requests has `deadline` in all, however it trickles its bytes;
    // so strangers never take the places of the session's servers. Default
    // 4 places and 10 s; set before the callback server starts.
    void SetStrangerLimits(int concurrent, std::chrono::milliseconds deadline);
    void SetAcceptTimeout(int seconds) { m_acceptTimeout = seconds; }
    // An accepted connection takes a place and a request thread only once
    // its first bytes arrive; one that sends nothing within this limit is
    // closed, whoever holds it (default 10 s), and at most 256 are held idle
    // (the oldest goes first). Counts for connections accepted after it.
    void SetIdleLimit(std::chrono::milliseconds limit) { m_idleLimitMs = limit.count(); }
    int ServerType() const { return m_serverType; }
    void SetServerType(int type) { m_serverType = type; }
    // The local address the callback server binds (set before binding;
    // empty: every address).
    void SetBindAddress(const std::string &address) { m_bindAddress = address; }

    // For the callback server and the transfers: a fresh copy of the client
    // template (release it with ReleaseCallContext) and the server context.
    struct soap *NewCallContext() const;
    static void ReleaseCallContext(struct soap *context);
    struct soap *ServerContext() const { return m_server; }
    clSEND_JOB_QUEUE *SendJobQueue() const { return m_sendJobQueue; }
    const MTICKET_ACCESS *LocalContainer() const { return m_localContainer; }
    // The bridge record made by the last registration, or the one of a
    // given connection (null when it has none).
    const MTICKET_NOTIFICATION *BridgeRecord() const;
    const MTICKET_NOTIFICATION *BridgeRecord(int connectionId) const;
    // Installs a bridge record for a connection (the registration, or a
    // peer's registration with the callback service); the session keeps
    // every record it made until it ends, because containers hold on to them.
    const MTICKET_NOTIFICATION *AddBridgeRecord(int connectionId);
    const char *LocalEndpoint() const { return m_localEndpoint; }
    const std::string &LocalAddress() const { return m_localAddress; }
    int LocalPort() const { return m_localPort; }

    // The callback server's loop flags: the loop ends once the stop flag is
    // set (by StopListening or a "shutdown" command) and clears the
    // listening flag when it has ended.
    std::atomic<int> m_stop{0};
    std::atomic<int> m_listening{0};

    // The overall limit of the connection poll of Ticket_ClientConnect2
    // (default 60 s; tests set a short one).
    void SetClientConnectLimit(std::chrono::milliseconds limit) { m_clientConnectLimit = limit; }
    // How long an outgoing call waits for the peer to take or give data
    // before it fails (default 120 s), so a hung server cannot hold a caller
    // or a send-job worker for ever. Set before other threads call.
    void SetCallTimeout(int seconds);
    // The time an answer may take from the moment it is awaited until its
    // last byte, however the peer trickles it (default 30 s, or
    // LOMVARD_PELVAR_EXCHANGE_MS). Set before other threads call.
    void SetAnswerLimit(std::chrono::milliseconds limit);
    std::chrono::milliseconds AnswerLimit() const { return m_answerLimit; }
    // A connection attempt of an outgoing call ends after this many seconds
    // unless the call sets less; an answer may hold this many bytes.
    static constexpr int kConnectSeconds = 10;
    static constexpr unsigned long long kMaxAnswerBytes = 64ULL << 20;

private:
    static clSOAP *SessionOf(ConnectEntry *c);
    MTICKET_NOTIFICATION MakeBridgeRecord(int connectionId, bool flag) const;

    void RequestEnded(int socket);

    clSEND_JOB_QUEUE *m_sendJobQueue = nullptr; // owned
    std::thread m_listener;                     // the accept loop; joined by StopListening
    std::mutex m_requestMutex;                  // guards m_requestSockets, m_requests, m_strangerRequests
    std::condition_variable m_requestsEnded;
    std::set<int> m_requestSockets;             // sockets of the requests being served
    int m_requests = 0;                         // request threads running
    int m_strangerRequests = 0;                 // of them, those of strangers
    int m_strangerConcurrency = 4;
    std::chrono::milliseconds m_strangerDeadline{10000};
    int m_acceptTimeout = 5;
    std::atomic<long long> m_idleLimitMs{10000};
    int m_requestSilence = 60;
    unsigned long long m_requestBytes = 4ULL << 30;
    int m_requestConcurrency = 32;
    int m_boundPort = 0; // the callback server's port, set by BindLocalServerPort
    int m_serverType = 0;
    std::string m_bindAddress;
    mutable std::mutex m_bridgeMutex;           // guards m_bridges
    std::list<MTICKET_NOTIFICATION> m_bridges;  // the last one is the current record
    const MTICKET_ACCESS *m_localContainer;
    std::string m_localAddress;
    int m_localPort = 0;
    char m_localEndpoint[256] = {};
    struct soap *m_server = nullptr; // owned
    struct soap *m_client = nullptr; // owned; a template, only read while copying
    std::chrono::milliseconds m_clientConnectLimit{60000};
    std::chrono::milliseconds m_answerLimit;
};

// The reason of the last failed outgoing call of the calling thread, in
// words for a user: every call notes its outcome (a success clears the
// text), and steps that fail without a failed call note their own reason.
std::string CallFailureText(struct soap *context);
void NoteCallOutcome(struct soap *context);
void NoteCallFailure(const std::string &text);
const std::string &LastCallFailure();

// Support functions of the connector.
char *GetIpAddress(const char *host); // malloc'ed, freed by the caller; null when it does not resolve
char *GetLocalIpAddress();
char *SetEndpoint(const char *host, int port, char *buffer, size_t size);
void LogSoapFault(struct soap *context, const char *label);
// The first port from firstPort on 127.0.0.1 on which nothing answers
// "nspalendi:isalive", or SOAP_NO_LOCAL_PORT.
int FindLocalServerPort(int firstPort);
