#include "proofing/connector/clsoap.h"

#include "proofing/connector/commandrecord.h"
#include "proofing/connector/connectorlog.h"
#include "proofing/connector/guinotification.h"
#include "proofing/connector/notifications.h"
#include "proofing/connector/soapcontext_p.h"
#include "proofing/connector/transfer_p.h"
#include "proofing/tickets/binstream.h"
#include "proofing/tickets/localticket.h"
#include "proofing/tickets/mticket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <thread>
#include <vector>

using namespace PelvarSoap;

namespace {

// One outgoing call's context: a copy of the session's template, released
// (its objects deleted, the context ended and freed) when the call is over.
class CallContext
{
public:
    explicit CallContext(const clSOAP &session) : m_context(session.NewCallContext()) {}
    ~CallContext()
    {
        NoteCallOutcome(m_context);
        clSOAP::ReleaseCallContext(m_context);
    }
    CallContext(const CallContext &) = delete;
    CallContext &operator=(const CallContext &) = delete;
    struct soap *get() const { return m_context; }

private:
    struct soap *m_context;
};

// The keys of a partial key table up to its null, as a string array that
// points into the table; absent (null items) for a null or empty table.
SOAP_STRING_ARRAY KeyArray(const char *const *keys, const char *label)
{
    SOAP_STRING_ARRAY array;
    array.__ptr = nullptr;
    array.__size = 0;
    if (!keys || !keys[0])
        return array;
    int count = 0;
    while (keys[count])
        ++count;
    array.__ptr = const_cast<char **>(keys);
    array.__size = count;
    Log(3000, "%s: partialTable %d elements", label, count);
    return array;
}

// The leading entries of a type list that are -3 or 0..49; the first other
// value ends it. Absent when empty.
SOAP_INT_ARRAY TypeArray(const int *types, std::vector<int> &store)
{
    SOAP_INT_ARRAY array;
    array.__ptr = nullptr;
    array.__size = 0;
    store.clear();
    for (const int *t = types; t && (*t == TICKET_ALL || (*t >= 0 && *t < TICKET_TYPE_COUNT)); ++t)
        store.push_back(*t);
    if (!store.empty()) {
        array.__ptr = store.data();
        array.__size = static_cast<int>(store.size());
    }
    return array;
}

char *Remote(ConnectEntry *c)
{
    return c->cRemoteEndpoint;
}

uint32_t WordAt(const unsigned char *bytes, int offset)
{
    uint32_t word;
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

// The registered connection of a bridge hook's context, or null; `state`
// then says why for the hook's "pConnect" text: "0" when the connection is
// not in the list, "invalid" when it is not registered.
ConnectEntry *HookConnection(void *conn, int &connectionId, const char *&state)
{
    connectionId = static_cast<int>(reinterpret_cast<intptr_t>(conn));
    ConnectEntry *c = clConnectList::Instance()->get(connectionId);
    if (c && c->bRegistered && c->pCom)
        return c;
    state = c ? "invalid" : "0";
    return nullptr;
}

clSOAP *HookSession(ConnectEntry *c)
{
    return static_cast<clSessionOwner *>(c->pCom)->Session();
}

} // namespace

// ---------------------------------------------------------------------------
// Construction, contexts, local port

namespace {

// The answer limit of outgoing calls: LOMVARD_PELVAR_EXCHANGE_MS when it
// holds a usable count of milliseconds, else 30 s.
std::chrono::milliseconds AnswerLimitFromEnvironment()
{
    if (const char *text = std::getenv("LOMVARD_PELVAR_EXCHANGE_MS")) {
        char *end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (end != text && !*end && ms > 0 && ms <= 3600000)
            return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(30000);
}

thread_local std::string t_lastFailure;

} // namespace

std::string CallFailureText(struct soap *context)
{
    if (!context)
        return "no memory for the call";
    const clContextSlot *slot = ContextSlot(context);
    const std::string peer = slot && !slot->peer.empty() ? slot->peer
                             : *context->endpoint        ? std::string(context->endpoint)
                                                         : std::string("the server");
    const int error = context->error;
    char text[640];
    if (slot && slot->timedOut && slot->answerLimit.count() > 0) {
        std::snprintf(text, sizeof text, "no complete answer from %s within %.3g s", peer.c_str(),
                      static_cast<double>(slot->answerLimit.count()) / 1000.0);
        return text;
    }
    if (slot && slot->announced) {
        std::snprintf(text, sizeof text, "the answer of %s announces %llu bytes, more than the %llu an answer may hold",
                      peer.c_str(), slot->announced, static_cast<unsigned long long>(context->recv_maxlength));
        return text;
    }
    // A body that cannot be read after "200 OK" is reported by the runtime
    // as that status; what the answer's reads saw tells the cause.
    if (error == SOAP_EOF || error == 200) {
        if (slot && context->status == 0 && slot->received == 0 && slot->sawEnd) {
            std::snprintf(text, sizeof text, "%s closed the connection without an answer", peer.c_str());
            return text;
        }
        if (slot && context->status == 0 && slot->received > 0) {
            std::snprintf(text, sizeof text, "the answer of %s is no HTTP answer", peer.c_str());
            return text;
        }
        if (slot && slot->sawEnd) {
            std::snprintf(text, sizeof text, "%s cut the connection before its answer was complete", peer.c_str());
            return text;
        }
        if (error == 200) {
            std::snprintf(text, sizeof text, "the answer of %s is no message of the service", peer.c_str());
            return text;
        }
    }
    const char **fault = nullptr;
    switch (error) {
    case SOAP_TCP_ERROR:
        std::snprintf(text, sizeof text, "cannot connect to %s: %s", peer.c_str(),
                      context->errnum ? std::strerror(context->errnum) : "no connection");
        return text;
    case SOAP_EOF:
        if (context->errnum == 0)
            std::snprintf(text, sizeof text, "%s cut the connection before its answer was complete", peer.c_str());
        else if (context->errnum == ETIMEDOUT || context->errnum == EAGAIN || context->errnum == EWOULDBLOCK)
            std::snprintf(text, sizeof text, "%s stayed silent for longer than %d s", peer.c_str(),
                          context->recv_timeout > 0 ? context->recv_timeout : 0);
        else
            std::snprintf(text, sizeof text, "the exchange with %s failed: %s", peer.c_str(),
                          std::strerror(context->errnum));
        return text;
    case SOAP_LENGTH:
        std::snprintf(text, sizeof text, "the answer of %s is larger than %llu bytes", peer.c_str(),
                      static_cast<unsigned long long>(context->recv_maxlength));
        return text;
    case SOAP_LEVEL:
        std::snprintf(text, sizeof text, "the answer of %s is nested more than %u levels deep", peer.c_str(),
                      context->maxlevel);
        return text;
    case SOAP_CLI_FAULT:
    case SOAP_SVR_FAULT:
    case SOAP_FAULT:
        fault = soap_faultstring(context);
        std::snprintf(text, sizeof text, "%s refused the request: %s", peer.c_str(),
                      fault && *fault ? *fault : "(no reason given)");
        return text;
    default:
        break;
    }
    if (error >= 100 && error < 600) {
        std::snprintf(text, sizeof text, "%s answered with HTTP status %d", peer.c_str(), error);
        return text;
    }
    soap_set_fault(context);
    fault = soap_faultstring(context);
    std::snprintf(text, sizeof text, "the answer of %s is no message of the service (%s)", peer.c_str(),
                  fault && *fault ? *fault : "unreadable");
    return text;
}

void NoteCallOutcome(struct soap *context)
{
    if (!context)
        t_lastFailure = "no memory for the call";
    else if (context->error == SOAP_OK)
        t_lastFailure.clear();
    else if (context->error != SOAP_NO_DATA || t_lastFailure.empty())
        t_lastFailure = CallFailureText(context); // SOAP_NO_DATA: the call noted its own reason
}

void NoteCallFailure(const std::string &text)
{
    t_lastFailure = text;
}

const std::string &LastCallFailure()
{
    return t_lastFailure;
}

clSOAP::clSOAP(const MTICKET_ACCESS *localContainer, bool probeOnly)
    : m_localContainer(localContainer), m_answerLimit(AnswerLimitFromEnvironment())
{
    m_server = soap_new();
    m_client = soap_new();
    PelvarSoapContext::Init(m_server);
    PelvarSoapContext::Init(m_client);
    InstallAttachmentHandlers(m_server);
    // The fixed callback ports are bound again right after a previous run.
    m_server->bind_flags = SO_REUSEADDR;
    InstallAttachmentHandlers(m_client);
    // A connection attempt that is neither taken nor refused ends after
    // this; calls that need less set their own.
    m_client->connect_timeout = kConnectSeconds;
    // Answers are read into memory (files go to disk through the
    // attachment handlers of downloads, which set their own bound).
    m_client->recv_maxlength = kMaxAnswerBytes;
    SetCallTimeout(120);
    SetRequestLimits(m_requestSilence, m_requestBytes, m_requestConcurrency);
    if (!probeOnly)
        m_sendJobQueue = new clSEND_JOB_QUEUE(&clSOAP::SendJobProcess);
}

clSOAP::~clSOAP()
{
    // The callback server and the queue first: they use the session.
    StopListening();
    delete m_sendJobQueue;
    for (struct soap *context : {m_server, m_client}) {
        soap_destroy(context);
        soap_end(context);
        soap_free(context);
    }
}

struct soap *clSOAP::NewCallContext() const
{
    struct soap *context = soap_copy(m_client);
    if (context) {
        AttachContextSlot(context, nullptr, const_cast<clSOAP *>(this), false);
        LimitAnswers(context, m_answerLimit);
    }
    return context;
}

void clSOAP::ReleaseCallContext(struct soap *context)
{
    if (!context)
        return;
    DetachContextSlot(context);
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
}

int clSOAP::BindLocalServerPort(int firstPort)
{
    for (int port = firstPort; port < firstPort + SOAP_PORT_RANGE; ++port) {
        const SOAP_SOCKET socket =
            soap_bind(m_server, m_bindAddress.empty() ? nullptr : m_bindAddress.c_str(), port, 100);
        if (soap_valid_socket(socket)) {
            m_boundPort = port;
            Log(4000, "Socket connection successful: %d", static_cast<int>(socket));
            return port;
        }
    }
    return SOAP_NO_LOCAL_PORT;
}

void clSOAP::SetCallTimeout(int seconds)
{
    m_client->send_timeout = seconds;
    m_client->recv_timeout = seconds;
}

void clSOAP::SetAnswerLimit(std::chrono::milliseconds limit)
{
    if (limit.count() > 0)
        m_answerLimit = limit;
}

void clSOAP::setLocalAddress(const char *address, int port)
{
    m_localPort = port;
    m_localAddress = address ? address : "";
    SetEndpoint(m_localAddress.c_str(), port, m_localEndpoint, sizeof m_localEndpoint);
}

// ---------------------------------------------------------------------------
// Calls without a connection

long clSOAP::IsAlive(const char *endpoint, int connectTimeout)
{
    CallContext call(*this);
    call.get()->connect_timeout = connectTimeout;
    int result = 0;
    const int status = soap_call_nspalendi__isalive(call.get(), endpoint, "", result);
    Log(4000, "clSOAP::IsAlive() done");
    if (status != SOAP_OK)
        return 0;
    if (result == 0) {
        call.get()->error = SOAP_NO_DATA; // noted as a failure when the call ends
        NoteCallFailure(std::string(endpoint ? endpoint : "the server") + " answered without a server type");
    }
    return result;
}

long clSOAP::Echo(const char *endpoint, int)
{
    Log(4000, "clSOAP::Echo()");
    CallContext call(*this);
    int result = 0;
    const int status = soap_call_nspalendi__echo(call.get(), endpoint, "", result);
    return status == SOAP_OK ? result : 0;
}

// ---------------------------------------------------------------------------
// Session calls

int clSOAP::Login(ConnectEntry *c, xsd__sLogin &login, int connectTimeout, bool *delivered)
{
    if (delivered)
        *delivered = false;
    if (!c)
        return 0;
    CallContext call(*this);
    call.get()->connect_timeout = connectTimeout;
    xsd__sLogin request;
    request.cUserName = login.cUserName;
    request.cUserPassword = login.cUserPassword;
    request.iUserID = login.iUserID;
    request.iAccessLevel = login.iAccessLevel;
    xsd__sLogin answer;
    const int status = soap_call_nspalendi__login(call.get(), c->cEndpoint, "", Remote(c), request, answer);
    if (status != SOAP_OK) {
        Log(0, "clSOAP::Login() done");
        return 0;
    }
    if (delivered)
        *delivered = true;
    login.iAccessLevel = answer.iAccessLevel;
    login.iUserID = answer.iUserID;
    Log(3000, "clSOAP::Login() done");
    return login.iUserID;
}

int clSOAP::Logout(ConnectEntry *c)
{
    if (!c)
        return -1;
    CallContext call(*this);
    int result = 0;
    const int status = soap_call_nspalendi__logout(call.get(), c->cEndpoint, "", Remote(c), c->iUserID, result);
    if (status != SOAP_OK) {
        // Not delivered: the server still holds the session.
        Log(0, "clSOAP::Logout() done");
        return -1;
    }
    Log(3000, "clSOAP::Logout() done");
    return result;
}

MTICKET_NOTIFICATION clSOAP::MakeBridgeRecord(int connectionId, bool flag) const
{
    MTICKET_NOTIFICATION record{};
    record.size = MTICKET_NOTIFICATION_SIZE;
    record.version = TICKET_TABLE_VERSION;
    record.context = reinterpret_cast<void *>(static_cast<intptr_t>(connectionId));
    record.remote = flag;
    record.SetParameter = &clSOAP::TicketIF_setParameter;
    record.SetMultiParameter = &clSOAP::TicketIF_setMultipar;
    record.Operation = &clSOAP::TicketIF_OPERATION;
    record.Lock = &clSOAP::TicketIF_Lock;
    record.ClientConnect = &clSOAP::TicketIF_clientConnect;
    record.EnDisNotification = &clSOAP::TicketIF_clientOpenClose;
    record.ClientConnect2 = &clSOAP::TicketIF_clientConnect2;
    return record;
}

const MTICKET_NOTIFICATION *clSOAP::AddBridgeRecord(int connectionId)
{
    std::lock_guard<std::mutex> lock(m_bridgeMutex);
    m_bridges.push_back(MakeBridgeRecord(connectionId, false));
    return &m_bridges.back();
}

const MTICKET_NOTIFICATION *clSOAP::BridgeRecord() const
{
    std::lock_guard<std::mutex> lock(m_bridgeMutex);
    return m_bridges.empty() ? nullptr : &m_bridges.back();
}

const MTICKET_NOTIFICATION *clSOAP::BridgeRecord(int connectionId) const
{
    std::lock_guard<std::mutex> lock(m_bridgeMutex);
    for (auto it = m_bridges.rbegin(); it != m_bridges.rend(); ++it)
        if (it->context == reinterpret_cast<void *>(static_cast<intptr_t>(connectionId)))
            return &*it;
    return nullptr;
}

int clSOAP::Register(ConnectEntry *c, const char *name, const char *address, int port, bool enable)
{
    if (!c)
        return -1;
    int result = 0;
    {
        CallContext call(*this);
        const int status = soap_call_nspalendi__register(call.get(), c->cEndpoint, "", const_cast<char *>(name),
                                                         const_cast<char *>(address), port, enable ? 1 : 0, result);
        if (status != SOAP_OK) {
            // Not delivered: the connection stays unregistered.
            Log(0, "clSOAP::Register() failed %d", status);
            return -1;
        }
    }
    if (result != 0) {
        c->bRegistered = 1;
        return result;
    }
    const MTICKET_ACCESS *container = MTicketInstance.CreateC ? MTicketInstance.CreateC() : nullptr;
    if (!container) {
        Log(0, "clSOAP::Register() no client container");
        return -1;
    }
    c->pClientContainer = container;
    AddBridgeRecord(c->iConnectionID);
    delete c->pTicketIF;
    c->pTicketIF = new MTICKET_NOTIFICATION(MakeBridgeRecord(c->iConnectionID, true));
    c->pContainerNotification =
        container->GetNotificationInterface ? container->GetNotificationInterface(container->handle) : nullptr;

    c->iNotificationID = -3;
    MTICKET_NOTIFICATION application{};
    application.size = MTICKET_NOTIFICATION_SIZE;
    application.version = TICKET_TABLE_VERSION;
    application.context = reinterpret_cast<void *>(static_cast<intptr_t>(c->iConnectionID));
    application.SetParameter = &GUINotification_setParameter;
    application.SetMultiParameter = &GUINotification_setMultipar;
    application.Operation = &GUINotification_OPERATION;
    localTicketSetNotification(container, c->iNotificationID, &application);

    c->bRegistered = 1;
    Log(3000, "clSOAP::Register() done");
    return 0;
}

int clSOAP::UnRegister(ConnectEntry *c, int flag)
{
    if (!c)
        return -1;
    CallContext call(*this);
    int result = 0;
    const int status =
        soap_call_nspalendi__register(call.get(), c->cEndpoint, "", const_cast<char *>(""), const_cast<char *>(""), 0,
                                      flag, result);
    if (status != SOAP_OK) {
        Log(0, "clSOAP::Unregister()=%d done", status);
        return -1;
    }
    Log(3000, "clSOAP::Unregister()=%d done", result);
    return result;
}

// ---------------------------------------------------------------------------
// Ticket calls

bool clSOAP::Ticket_SOP_Clear(ConnectEntry *c, int type, int id)
{
    Log(4000, "clSOAP::Ticket_SOP_Clear()");
    if (!c)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status = soap_call_nspalendi__s_op_clear(call.get(), c->cEndpoint, "", Remote(c), type, id, result);
    const bool ok = status == SOAP_OK && result != 0;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_SOP_Clear(%d, %d) done %d, %ld", type, id, status, static_cast<long>(result));
    return ok;
}

bool clSOAP::Ticket_SOP_SetPartial(ConnectEntry *c, int type, int id, const char *const *keys)
{
    Log(4000, "clSOAP::Ticket_SOP_SetPartial()");
    if (!c)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status = soap_call_nspalendi__s_op_set_partial(call.get(), c->cEndpoint, "", Remote(c), type, id,
                                                             KeyArray(keys, "clSOAP::Ticket_SOP_SetPartial()"), result);
    const bool ok = status == SOAP_OK && result != 0;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_SOP_SetPartial(%d, %d) done %d, %ld", type, id, status,
        static_cast<long>(result));
    return ok;
}

bool clSOAP::Ticket_SOP_DelNotif(ConnectEntry *c, int type, int id, int *hop)
{
    Log(4000, "clSOAP::Ticket_SOP_DelNotif()");
    if (!c || !hop)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status =
        soap_call_nspalendi__s_op_del_notif(call.get(), c->cEndpoint, "", Remote(c), type, id, *hop, result);
    const bool ok = status == SOAP_OK;
    if (ok)
        *hop = result;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_SOP_DelNotif(%d, %d) done %d, %ld, Hop=%d", type, id, status,
        static_cast<long>(result), *hop);
    return ok;
}

bool clSOAP::Ticket_MOP_Create(ConnectEntry *c, int type, int id, const char *const *keys)
{
    Log(4000, "clSOAP::Ticket_MOP_Create()");
    if (!c)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status = soap_call_nspalendi__m_op_create(call.get(), c->cEndpoint, "", Remote(c), type, id,
                                                        KeyArray(keys, "clSOAP::Ticket_MOP_Create()"), result);
    const bool ok = status == SOAP_OK && result != 0;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_MOP_Create(%d, %d) done %d, %ld", type, id, status, static_cast<long>(result));
    return ok;
}

bool clSOAP::Ticket_MOP_CreateClear(ConnectEntry *c, int type, int id, const char *const *keys)
{
    Log(4000, "clSOAP::Ticket_MOP_CreateClear()");
    if (!c)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status = soap_call_nspalendi__m_op_create_clear(
        call.get(), c->cEndpoint, "", Remote(c), type, id, KeyArray(keys, "clSOAP::Ticket_MOP_CreateClear()"), result);
    LogSoapFault(call.get(), "clSOAP::Ticket_MOP_CreateClear()");
    const bool ok = status == SOAP_OK && result != 0;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_MOP_CreateClear(%d, %d) done %d, %ld", type, id, status,
        static_cast<long>(result));
    return ok;
}

bool clSOAP::Ticket_MOP_CreateNext(ConnectEntry *c, int type, int &id)
{
    Log(4000, "clSOAP::Ticket_MOP_CreateNext()");
    id = -1;
    if (!c)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status =
        soap_call_nspalendi__m_op_createnext(call.get(), c->cEndpoint, "", Remote(c), type, -1, result);
    const bool ok = status == SOAP_OK && result >= 0 && result <= TICKET_ID_MAX;
    if (ok)
        id = result;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_MOP_CreateNext(%d, %d) done %d, ID=%d", type, id, status, id);
    return ok;
}

bool clSOAP::Ticket_MOP_CreateNotif(ConnectEntry *c, int type, int id, int *hop)
{
    Log(4000, "clSOAP::Ticket_MOP_CreateNotif()");
    if (!c || !hop)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status =
        soap_call_nspalendi__m_op_create_notif(call.get(), c->cEndpoint, "", Remote(c), type, id, *hop, result);
    const bool ok = status == SOAP_OK;
    if (ok)
        *hop = result;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_MOP_CreateNotif(%d, %d) done %d, %ld, Hop=%d", type, id, status,
        static_cast<long>(result), *hop);
    return ok;
}

bool clSOAP::Ticket_MOP_Delete(ConnectEntry *c, int type, int id, bool force)
{
    Log(4000, "clSOAP::Ticket_MOP_Delete()");
    if (!c)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status =
        soap_call_nspalendi__m_op_delete(call.get(), c->cEndpoint, "", Remote(c), type, id, force, result);
    const bool ok = status == SOAP_OK && result != 0;
    Log(ok ? 4000 : (status == SOAP_OK ? 3000 : 0), "clSOAP::Ticket_MOP_Delete(%d, %d) done %d, %ld", type, id, status,
        static_cast<long>(result));
    return ok;
}

bool clSOAP::Ticket_Lock(ConnectEntry *c, int type, int id, int lockId, int &owner, bool lock)
{
    Log(4000, "clSOAP::Ticket_Lock()");
    if (!c)
        return false;
    CallContext call(*this);
    xsd__sLockResult answer;
    const int status =
        soap_call_nspalendi__lock(call.get(), c->cEndpoint, "", Remote(c), type, id, lockId, owner, lock, answer);
    if (status == SOAP_OK)
        owner = answer.iOwner;
    const bool ok = status == SOAP_OK && answer.bSuccess;
    Log(ok ? 4000 : (status == SOAP_OK ? 1000 : 0), "clSOAP::Ticket_Lock(%d, %d) done %d, %d, %d", type, id, status,
        static_cast<int>(answer.bSuccess), owner);
    return ok;
}

bool clSOAP::Ticket_ClientOpenClose(ConnectEntry *c, int type, int id, int notificationId, bool enable,
                                    const char *const *keys)
{
    Log(4000, "clSOAP::Ticket_ClientOpenClose() %s", enable ? "open" : "close");
    if (!c)
        return false;
    CallContext call(*this);
    int result = 0;
    const int status =
        soap_call_nspalendi__clientopenclose(call.get(), c->cEndpoint, "", Remote(c), type, id, notificationId, enable,
                                             KeyArray(keys, "clSOAP::Ticket_ClientOpenClose()"), result);
    const bool ok = status == SOAP_OK && result != 0;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_ClientOpenClose() done %d, %ld", status, static_cast<long>(result));
    return ok;
}

bool clSOAP::Ticket_SetMultiparameter(ConnectEntry *c, int type, int id, const void *data, int length)
{
    Log(4000, "clSOAP::Ticket_SetMultiparameter(%d, %d) entered", type, id);
    if (!c || !data || length <= 0)
        return false;
    Log(4000, "clSOAP::Ticket_SetMultiparameter()");
    CallContext call(*this);
    xsd__base64Binary binary;
    binary.__ptr = static_cast<unsigned char *>(soap_malloc(call.get(), static_cast<size_t>(length)));
    if (!binary.__ptr)
        return false;
    std::memcpy(binary.__ptr, data, static_cast<size_t>(length));
    binary.__size = length;
    binary.id = nullptr;
    binary.type = const_cast<char *>("application/octet-stream");
    binary.options = soap_dime_option(call.get(), 4, "Set_MultiPar");
    // The typed bytes go as a DIME attachment, referred to from the element.
    soap_set_omode(call.get(), SOAP_ENC_DIME);
    int result = 0;
    const int status =
        soap_call_nspalendi__setmultipar_bs(call.get(), c->cEndpoint, "", Remote(c), type, id, &binary, result);
    LogSoapFault(call.get(), "clSOAP::Ticket_SetMultiparameter()");
    const bool ok = status == SOAP_OK && result != 0;
    Log(ok ? 4000 : 0, "clSOAP::Ticket_SetMultiparameter(%d, %d) done %d, %ld", type, id, status,
        static_cast<long>(result));
    return ok;
}

bool clSOAP::Ticket_ClientConnect2(ConnectEntry *c, const int *types, const char *const *keys, int &notificationId,
                                   bool connect)
{
    if (!c)
        return false;
    const char *action = !connect ? "disconnect" : (notificationId == -3 ? "connect" : "change");
    Log(3000, "clSOAP::Ticket_ClientConnect2() %s nID=%d", action, notificationId);
    if (!connect)
        c->bRegistered = 0;
    std::vector<int> typeStore;
    const SOAP_INT_ARRAY typeArray = TypeArray(types, typeStore);
    const SOAP_STRING_ARRAY keyArray = KeyArray(keys, "clSOAP::Ticket_ClientConnect2()");

    int status = SOAP_OK;
    bool success = false;
    int newId = notificationId;
    bool oneStep = !connect;
    if (connect) {
        CallContext test(*this);
        xsd__sConnectResultB probe;
        // A server without the two-step form answers the probe with a fault.
        oneStep = soap_call_nspalendi__clientconnect2b(test.get(), c->cEndpoint, "", Remote(c), true, probe) != SOAP_OK;
    }
    if (oneStep) {
        CallContext call(*this);
        xsd__sConnectResult answer;
        status = soap_call_nspalendi__clientconnect2(call.get(), c->cEndpoint, "", Remote(c), notificationId, connect,
                                                     typeArray, keyArray, answer);
        success = status == SOAP_OK && answer.bSuccess;
        if (success)
            newId = answer.iNotificationID;
    } else {
        {
            CallContext send(*this);
            status = soap_send_nspalendi__clientconnect2a(send.get(), c->cEndpoint, "", Remote(c), notificationId, true,
                                                          typeArray, keyArray);
        }
        const auto deadline = std::chrono::steady_clock::now() + m_clientConnectLimit;
        int delay = 10;
        int progress = 3;
        while (status == SOAP_OK) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                Log(0, "clSOAP::Ticket_ClientConnect2() no answer within the limit");
                char text[128];
                std::snprintf(text, sizeof text, "the server did not complete the ticket connection within %.3g s",
                              static_cast<double>(m_clientConnectLimit.count()) / 1000.0);
                NoteCallFailure(text);
                status = SOAP_EOF;
                break;
            }
            const auto wait = std::chrono::milliseconds(delay);
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wait, deadline - now));
            delay = std::min(delay * 6 / 5, 500);
            CallContext poll(*this);
            xsd__sConnectResultB answer;
            status = soap_call_nspalendi__clientconnect2b(poll.get(), c->cEndpoint, "", Remote(c), false, answer);
            if (status != SOAP_OK)
                break;
            progress = answer.iProgress;
            if (progress == 4) {
                success = true;
                newId = answer.iNotificationID;
                break;
            }
            if (progress == 3 || (delay >= 500 && progress <= 0))
                break;
        }
    }
    const bool ok = status == SOAP_OK && success;
    if (ok)
        notificationId = newId;
    else if (status == SOAP_OK)
        NoteCallFailure("the server refused the ticket connection");
    Log(ok ? 3000 : 0, "clSOAP::Ticket_ClientConnect2() done %d, %d, nID=%d", status, static_cast<int>(success),
        notificationId);
    return ok;
}

bool clSOAP::Ticket_Connect2(ConnectEntry *c, const int *types, const char *const *keys)
{
    if (!c || !c->pClientContainer)
        return false;
    const MTICKET_ACCESS *container = c->pClientContainer;
    const MTICKET_NOTIFICATION *bridge = BridgeRecord(c->iConnectionID);
    bool ok = false;
    if (container->remote && container->Connect2 && bridge)
        ok = container->Connect2(container->handle, bridge, types, keys);
    Log(3000, "clSOAP::Ticket_Connect2() done.");
    return ok;
}

bool clSOAP::Ticket_Connect(ConnectEntry *c, bool enableAll, const char *const *keys)
{
    if (!c || !c->pClientContainer)
        return false;
    const MTICKET_ACCESS *container = c->pClientContainer;
    const MTICKET_NOTIFICATION *bridge = BridgeRecord(c->iConnectionID);
    bool ok = false;
    if (container->remote && container->Connect && bridge)
        ok = container->Connect(container->handle, bridge, enableAll, keys);
    Log(3000, "clSOAP::Ticket_Connect() done.");
    return ok;
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// The data block of a command: the given length, or for a record that
// carries a marker the smaller of its length word and the given length.
xsd__base64Binary CommandData(struct soap *context, int length, const void *record)
{
    xsd__base64Binary data = PelvarSoapContext::EmptyBinary();
    if (!record || length <= 0) {
        data.__ptr = static_cast<unsigned char *>(soap_malloc(context, 1));
        return data;
    }
    int size = length;
    const unsigned char *bytes = static_cast<const unsigned char *>(record);
    if (length >= 8) {
        const uint32_t marker = WordAt(bytes, COMMAND_OFFSET_MARKER);
        if (marker == COMMAND_MARKER_LITTLE || marker == COMMAND_MARKER_BIG) {
            const uint32_t declared = WordAt(bytes, COMMAND_OFFSET_LENGTH);
            if (declared < static_cast<uint32_t>(size))
                size = static_cast<int>(declared);
        }
    }
    data.__ptr = static_cast<unsigned char *>(soap_malloc(context, static_cast<size_t>(size) + 1));
    if (data.__ptr) {
        std::memcpy(data.__ptr, record, static_cast<size_t>(size));
        data.__size = size;
    }
    return data;
}

} // namespace

int clSOAP::SendCommand(ConnectEntry *c, const char *command, int length, void *record)
{
    Log(4000, "clSOAP::SendCommand(%s)", command ? command : "");
    if (!c)
        return -1;
    CallContext call(*this);
    nspalendi__sendcommandResponse response;
    const int status = soap_call_nspalendi__sendcommand(call.get(), c->cEndpoint, "", Remote(c),
                                                        const_cast<char *>(command),
                                                        CommandData(call.get(), length, record), response);
    int result = status;
    const int n = response.result.__size;
    if (status == SOAP_OK && response.result.__ptr && n > 0 && n <= length) {
        // The value word counts only with its check word; both are read
        // only when the answer holds them.
        if (n >= COMMAND_OFFSET_VALUE + 4) {
            const uint32_t check = WordAt(response.result.__ptr, COMMAND_OFFSET_CHECK);
            const uint32_t value = WordAt(response.result.__ptr, COMMAND_OFFSET_VALUE);
            if (check == (value ^ COMMAND_CHECK_MASK))
                result = static_cast<int>(value);
        }
        if (record)
            std::memcpy(record, response.result.__ptr, static_cast<size_t>(n));
    }
    Log(4000, "clSOAP::SendCommand(%s) done", command ? command : "");
    return result;
}

int clSOAP::Command(ConnectEntry *c, const char *command, int length, void *record)
{
    Log(4000, "clSOAP::Command()");
    if (!c)
        return -1;
    CallContext call(*this);
    int result = 0;
    const int status = soap_call_nspalendi__command(call.get(), c->cEndpoint, "", const_cast<char *>(command),
                                                    CommandData(call.get(), length, record), result);
    if (record && length > 3)
        std::memcpy(record, &result, sizeof result);
    return status;
}

// ---------------------------------------------------------------------------
// Bridge hooks

bool clSOAP::TicketIF_setParameter(void *conn, int type, int id, const char *key, PARAM_TYPE pt, const void *value,
                                   int index)
{
    Log(4000, "clSOAP::TicketIF_setParameter() calls..");
    SingleSetting single(key, pt, value, index);
    return TicketIF_setMultipar(conn, type, id, single.entries);
}

bool clSOAP::TicketIF_setMultipar(void *conn, int type, int id, SETMULTIPAR *batch)
{
    int connectionId = 0;
    const char *state = nullptr;
    ConnectEntry *c = HookConnection(conn, connectionId, state);
    if (!c) {
        Log(0, "clSOAP::TicketIF_setMultipar(%d %d) pConnect(%d) = %s", type, id, connectionId, state);
        return false;
    }
    if (!batch)
        return false;
    std::string bytes;
    STICKET_BINSTREAM::Write(bytes, batch, 65536);
    if (bytes.empty())
        return true;
    return HookSession(c)->Ticket_SetMultiparameter(c, type, id, bytes.data(), static_cast<int>(bytes.size()));
}

bool clSOAP::TicketIF_OPERATION(void *conn, int type, int id, TICKET_OP op, void *option)
{
    Log(4000, "clSOAP::TicketIF_OPERATION(%d)", op);
    int connectionId = 0;
    const char *state = nullptr;
    ConnectEntry *c = HookConnection(conn, connectionId, state);
    if (!c) {
        Log(0, "clSOAP::TicketIF_OPERATION(%d %d %d) pConnect(%d) = %s", type, id, op, connectionId, state);
        return false;
    }
    clSOAP *session = HookSession(c);
    bool result = false;
    const auto missing = [op]() {
        Log(0, "clSOAP::TicketIF_OPERATION(%d) option=NULL", op);
        return false;
    };
    switch (op) {
    case STICKET_OP_CLEAR:
        result = session->Ticket_SOP_Clear(c, type, id);
        break;
    case STICKET_OP_SET_PARTIAL:
        result = session->Ticket_SOP_SetPartial(c, type, id, static_cast<const char *const *>(option));
        break;
    case STICKET_OP_DEL_NOTIF:
        result = option ? session->Ticket_SOP_DelNotif(c, type, id, static_cast<int *>(option)) : missing();
        break;
    case MTICKET_OP_CREATE:
        result = session->Ticket_MOP_Create(c, type, id, static_cast<const char *const *>(option));
        break;
    case MTICKET_OP_CREATE_NEXT:
        result = option ? session->Ticket_MOP_CreateNext(c, type, *static_cast<int *>(option)) : missing();
        break;
    case MTICKET_OP_CREATE_CLEAR:
        result = session->Ticket_MOP_CreateClear(c, type, id, static_cast<const char *const *>(option));
        break;
    case MTICKET_OP_DELETE:
        result = session->Ticket_MOP_Delete(c, type, id, option ? *static_cast<bool *>(option) : false);
        break;
    case MTICKET_OP_CREATE_NOTIF:
        result = option ? session->Ticket_MOP_CreateNotif(c, type, id, static_cast<int *>(option)) : missing();
        break;
    default:
        break;
    }
    Log(4000, "clSOAP::TicketIF_OPERATION(%d)=%d done", op, static_cast<int>(result));
    return result;
}

bool clSOAP::TicketIF_Lock(void *conn, int type, int id, int lockId, int *owner, bool lock)
{
    Log(4000, "clSOAP::TicketIF_Lock()");
    int connectionId = 0;
    const char *state = nullptr;
    ConnectEntry *c = HookConnection(conn, connectionId, state);
    if (!c) {
        Log(0, "clSOAP::TicketIF_Lock(%d %d, %d) pConnect(%d) = %s", type, id, lockId, connectionId, state);
        return false;
    }
    if (!owner) {
        Log(0, "clSOAP::TicketIF_Lock !owner");
        return false;
    }
    return HookSession(c)->Ticket_Lock(c, type, id, lockId, *owner, lock);
}

bool clSOAP::TicketIF_clientConnect(void *conn, int &notificationId, const MTICKET_NOTIFICATION *n, bool enableAll,
                                    const char *const *keys)
{
    static const int all[] = {TICKET_ALL, -1};
    static const int none[] = {-1};
    return TicketIF_clientConnect2(conn, notificationId, n, enableAll ? all : none, keys);
}

bool clSOAP::TicketIF_clientOpenClose(void *conn, int type, int id, int notificationId, bool enable,
                                      const char *const *keys)
{
    Log(4000, "clSOAP::TicketIF_clientOpenClose()");
    int connectionId = 0;
    const char *state = nullptr;
    ConnectEntry *c = HookConnection(conn, connectionId, state);
    if (!c)
        return false;
    return HookSession(c)->Ticket_ClientOpenClose(c, type, id, notificationId, enable, keys);
}

bool clSOAP::TicketIF_clientConnect2(void *conn, int &notificationId, const MTICKET_NOTIFICATION *n,
                                     const int *types, const char *const *keys)
{
    Log(4000, "clSOAP::TicketIF_clientConnect2()");
    int connectionId = 0;
    const char *state = nullptr;
    ConnectEntry *c = HookConnection(conn, connectionId, state);
    if (!c) {
        Log(0, "clSOAP::TicketIF_clientConnect2 pConnect(%d) = %s", connectionId, state);
        return false;
    }
    return HookSession(c)->Ticket_ClientConnect2(c, types, keys, notificationId, n != nullptr);
}

// ---------------------------------------------------------------------------
// Support functions

char *GetIpAddress(const char *host)
{
    Log(3000, "GetIpAddress(%s)", host ? host : "");
    if (!host || std::strlen(host) > 95)
        return nullptr;
    in_addr address{};
    if (inet_pton(AF_INET, host, &address) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo *found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
            return nullptr;
        address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    char *text = static_cast<char *>(std::malloc(20));
    if (!text)
        return nullptr;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&address.s_addr);
    std::snprintf(text, 20, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

char *GetLocalIpAddress()
{
    return GetIpAddress("localhost");
}

char *SetEndpoint(const char *host, int port, char *buffer, size_t size)
{
    if (buffer && size)
        std::snprintf(buffer, size, "http://%s:%d", host ? host : "", port);
    return buffer;
}

void LogSoapFault(struct soap *context, const char *label)
{
    if (!context || !context->error)
        return;
    const char **code = soap_faultcode(context);
    const char **text = soap_faultstring(context);
    const char **detail = soap_faultdetail(context);
    Log(0, "%s SOAP FAULT: %s(%s) -- \"%s\"", label, code && *code ? *code : "", context->endpoint,
        text && *text ? *text : "");
    if (detail && *detail)
        Log(0, "%s SOAP Detail: %s", label, *detail);
}

int FindLocalServerPort(int firstPort)
{
    clSOAP probe(nullptr, true);
    for (int port = firstPort; port < firstPort + SOAP_PORT_RANGE; ++port) {
        char endpoint[64];
        SetEndpoint("127.0.0.1", port, endpoint, sizeof endpoint);
        if (probe.IsAlive(endpoint, clSOAP::kConnectSeconds) == 0)
            return port;
    }
    return SOAP_NO_LOCAL_PORT;
}
