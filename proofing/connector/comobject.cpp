#include "proofing/connector/comobject.h"

#include "proofing/connector/connectorlog.h"
#include "proofing/connector/soapcontext_p.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/localticket.h"
#include "proofing/tickets/mticket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum : int {
    KIND_WITHOUT_USER_A = 0x120D1316,
    KIND_WITHOUT_USER_B = 0x120D1325,
};

std::string ProgramBaseFolder()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::string();
    self[n] = '\0';
    std::string path = self;
    for (int i = 0; i < 2; ++i) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return std::string();
        path.erase(slash);
    }
    return path.size() < 256 ? path : std::string();
}

// The local IPv4 address through which the host reaches `server`; the
// host's address when the server does not resolve.
std::string LocalAddressTowards(const std::string &server)
{
    char *resolved = server.empty() ? nullptr : GetIpAddress(server.c_str());
    std::string local;
    if (resolved) {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(9);
        if (s >= 0 && inet_pton(AF_INET, resolved, &address.sin_addr) == 1
            && ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            sockaddr_in mine{};
            socklen_t length = sizeof mine;
            char text[INET_ADDRSTRLEN];
            if (::getsockname(s, reinterpret_cast<sockaddr *>(&mine), &length) == 0
                && inet_ntop(AF_INET, &mine.sin_addr, text, sizeof text))
                local = text;
        }
        if (s >= 0)
            ::close(s);
        std::free(resolved);
    }
    if (local.empty()) {
        if (char *own = GetLocalIpAddress()) {
            local = own;
            std::free(own);
        }
    }
    return local;
}

void CopyText(char *target, size_t room, const std::string &text)
{
    std::snprintf(target, room, "%s", text.c_str());
}

} // namespace

// ---------------------------------------------------------------------------
// clCOMBase

clCOMBase::clCOMBase() : m_baseFolder(ProgramBaseFolder()) {}

int clCOMBase::SetRemoteAddress(const char *address, int port)
{
    ConnectEntry entry;
    SetEndpoint(address, port, entry.cEndpoint, sizeof entry.cEndpoint);
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
    if (list->find(entry.cEndpoint))
        list->erase(entry.cEndpoint);
    entry.bRegistered = 0;
    entry.iConnectionID = entry.iCallbackID = list->highest_id() + 1;
    entry.pCom = static_cast<clSessionOwner *>(this);
    entry.iNotificationID = -1;
    list->push_back(entry);
    return entry.iConnectionID;
}

std::string clCOMBase::GetFileName(const std::string &path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string clCOMBase::GetPath(const std::string &path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(0, cut);
}

long long clCOMBase::GetFileSize(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    long long size = 0;
    if (fseeko(file, 0, SEEK_END) == 0)
        size = ftello(file);
    std::fclose(file);
    return size;
}

// The records are those the local ticket API fills, at the sizes of this
// build (a caller's buffer is never smaller than what is written into it).
int clCOMBase::GetSizeofStruct(int ticketType)
{
    switch (ticketType) {
    case 1: return static_cast<int>(sizeof(TUserParameter));
    case 2:
    case 8: return static_cast<int>(sizeof(TWorkflowParameter));
    case 3: return static_cast<int>(sizeof(TJobParameter));
    case 7: return static_cast<int>(sizeof(TPrinterConfigParameter));
    default: return -1;
    }
}

// ---------------------------------------------------------------------------
// clCOMSOAP

clCOMSOAP::clCOMSOAP(const MTICKET_ACCESS *localContainer, bool probeOnly)
    : m_session(new clSOAP(localContainer, probeOnly)), m_folderVariables(CreateFolderVariables(localContainer))
{
    if (m_folderVariables) {
        m_folderVariables->SetFolderVariable("PreviewFolder", (m_baseFolder + "/ClientPreview").c_str());
        m_folderVariables->SetFolderVariable("ThumbnailFolder", (m_baseFolder + "/ClientPreview/Thumbnail").c_str());
        m_folderVariables->SetFolderVariable("JDFFolder", (m_baseFolder + "/JDF").c_str());
    }
}

clCOMSOAP::~clCOMSOAP()
{
    // The callback server ends before the session goes; its request
    // threads are cut off from their peers, never waited on.
    m_session->StopListening();
    delete m_session;
    delete m_folderVariables;
}

ConnectEntry *clCOMSOAP::Entry(int handle)
{
    if (handle <= 0)
        return nullptr;
    ConnectEntry *e = clConnectList::Instance()->get(handle);
    return e && e->pCom == static_cast<void *>(static_cast<clSessionOwner *>(this)) ? e : nullptr;
}

long clCOMSOAP::isAlive(const char *address, int port)
{
    char *resolved = GetIpAddress(address);
    if (!resolved)
        return COM_NO_SERVER;
    char endpoint[160];
    SetEndpoint(resolved, port, endpoint, sizeof endpoint);
    std::free(resolved);
    const long answer = m_session->IsAlive(endpoint, clSOAP::kConnectSeconds);
    return answer ? answer : static_cast<long>(COM_NO_SERVER);
}

long clCOMSOAP::Echo(const char *address, int port)
{
    char endpoint[160];
    SetEndpoint(address, port, endpoint, sizeof endpoint);
    return m_session->Echo(endpoint, 0);
}

int clCOMSOAP::StartServerThread(int serverType, int port, const char *)
{
    const std::string local = LocalAddressTowards(m_serverAddress);
    m_session->SetBindAddress(local);
    const int bound = m_session->BindLocalServerPort(port);
    if (bound <= 0)
        return bound;
    m_localPort = bound;
    m_session->setLocalAddress(local.c_str(), bound);
    m_serverType = serverType;
    m_session->SetServerType(serverType);
    if (!m_session->StartListening(this))
        return COM_NO_CALLBACK_SERVER;
    return 0;
}

int clCOMSOAP::Login(TLogin *login)
{
    char server[sizeof login->cServerAddress + 1] = {};
    std::memcpy(server, login->cServerAddress, sizeof login->cServerAddress);
    char *resolved = GetIpAddress(server);
    if (!resolved)
        return COM_NO_SERVER;
    const int id = SetRemoteAddress(resolved, login->iServerPort);
    std::free(resolved);

    clConnectList *list = clConnectList::Instance();
    ConnectEntry *c = Entry(id);
    if (!c)
        return COM_NO_SERVER;
    const long echoed = m_session->Echo(c->cEndpoint, 0);
    const unsigned long a = static_cast<unsigned long>(echoed);
    {
        SysLib::MUTEX_LOCK lock(list->Mutex());
        std::snprintf(c->cRemoteEndpoint, sizeof c->cRemoteEndpoint, "http://%d.%d.%d.%d:%d",
                      static_cast<int>((a >> 24) & 0xFF), static_cast<int>((a >> 16) & 0xFF),
                      static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF), m_localPort);
    }

    char user[sizeof login->cUserName + 1] = {};
    std::memcpy(user, login->cUserName, sizeof login->cUserName);
    char password[sizeof login->cUserPassword + 1] = {};
    std::memcpy(password, login->cUserPassword, sizeof login->cUserPassword);
    const int kind = login->iUserID;
    const bool anonymousKind = kind == KIND_WITHOUT_USER_A || kind == KIND_WITHOUT_USER_B;
    PelvarSoap::xsd__sLogin request;
    request.cUserName = user;
    request.cUserPassword = password;
    request.iUserID = anonymousKind ? 0 : kind;
    request.iAccessLevel = 0;
    bool delivered = false;
    const int result = m_session->Login(c, request, 10, &delivered);
    std::memset(password, 0, sizeof password);
    if (result < 0 || !delivered) {
        // Nothing of a failed login stays in the list.
        list->erase(id);
        return result < 0 ? result : COM_NO_SERVER;
    }
    login->iUserID = request.iUserID;
    login->iAccessLevel = anonymousKind ? 1 : request.iAccessLevel;
    {
        SysLib::MUTEX_LOCK lock(list->Mutex());
        c->iUserID = request.iUserID;
        CopyText(login->cLocalEndpoint, sizeof login->cLocalEndpoint, c->cRemoteEndpoint);
        CopyText(c->cPreviewFolder, sizeof c->cPreviewFolder, m_baseFolder + "/ClientPreview");
        CopyText(c->cThumbnailFolder, sizeof c->cThumbnailFolder, m_baseFolder + "/ClientPreview/Thumbnail");
        CopyText(c->cJDFFolder, sizeof c->cJDFFolder, m_baseFolder + "/JDF");
    }
    m_session->Register(c, "", m_session->LocalAddress().c_str(), m_localPort, true);
    login->hConnection = id;
    return result;
}

int clCOMSOAP::Logout(int handle)
{
    ConnectEntry *c = Entry(handle);
    if (!c || !c->pClientContainer)
        return COM_NO_CONNECTION;
    const MTICKET_ACCESS *container = c->pClientContainer;
    {
        SysLib::MUTEX_LOCK lock(clConnectList::Instance()->Mutex());
        c->bRegistered = 0; // the callback service stops applying changes
        c->pClientContainer = nullptr;
        c->pContainerNotification = nullptr;
    }
    // Requests of the callback service that already work on this
    // connection's container finish first.
    clConnectList::Instance()->waitUntilUnused(handle);
    MTicketInstance.Destroy(container);
    delete c->pTicketIF;
    c->pTicketIF = nullptr;
    m_session->Logout(c);
    clConnectList::Instance()->erase(handle);
    return 0;
}

int clCOMSOAP::GetParameter(int handle, int type, int operation, int id, int *size, void *data)
{
    ConnectEntry *c = Entry(handle);
    if (!c || !c->pClientContainer)
        return COM_NO_CONNECTION;
    const MTICKET_ACCESS *container = c->pClientContainer;
    switch (operation) {
    case 0:
        if (!size || *size != 4 || !data)
            return COM_SIZE_MISMATCH;
        *static_cast<int32_t *>(data) = localTicketGetCount(container, type);
        return 0;
    case 1: {
        if (!size || !data || *size < 0)
            return COM_SIZE_MISMATCH;
        int count = *size / 4;
        if (localTicketGetIds(container, type, &count, static_cast<int *>(data)) != 0)
            return COM_IDS_UNREADABLE;
        *size = count * 4;
        return 0;
    }
    case 3: {
        const int expected = GetSizeofStruct(type);
        if (!size || expected < 0 || *size != expected || !data)
            return COM_SIZE_MISMATCH;
        int r = 0;
        switch (type) {
        case 1: r = localTicketGetUserInfo(container, id, static_cast<TUserParameter *>(data)); break;
        case 2:
        case 8: r = localTicketGetWorkflowInfo(container, type, id, static_cast<TWorkflowParameter *>(data)); break;
        case 3: r = localTicketGetJobInfo(container, id, static_cast<TJobParameter *>(data)); break;
        case 7: r = localTicketGetPrinterConfigInfo(container, id, static_cast<TPrinterConfigParameter *>(data)); break;
        default: r = -1; break;
        }
        return r == 0 ? 0 : COM_RECORD_UNREADABLE;
    }
    default:
        return COM_UNKNOWN_OPERATION;
    }
}

int clCOMSOAP::SetParameter(int handle, int type, int operation, int id, int *size, void *data)
{
    ConnectEntry *c = Entry(handle);
    if (!c || !c->pClientContainer)
        return COM_NO_CONNECTION;
    if (type != 1 && type != 2 && type != 3 && type != 7 && type != 8)
        return COM_BAD_TICKET_TYPE;
    const MTICKET_ACCESS *container = c->pClientContainer;
    if (operation < 10 || operation > 12)
        return COM_UNKNOWN_OPERATION;
    if (operation == 12) {
        int ticket = id;
        return localTicketDeleteTicket(container, type, ticket) == 0 ? 0 : COM_NOT_DELETED;
    }
    if (!size || *size != GetSizeofStruct(type) || !data)
        return COM_SIZE_MISMATCH;
    int ticket = id;
    if (operation == 10 && localTicketCreateTicket(container, type, ticket) != 0)
        return COM_NOT_CREATED;
    // The record goes to the ticket it names by its own id field; the
    // created id is used for the write.
    return localTicketSetParameter(container, type, ticket, data) == 0 ? 0 : COM_RECORD_UNWRITABLE;
}

int clCOMSOAP::PutFile(int handle, const std::string &local, const std::string &remote)
{
    ConnectEntry *c = Entry(handle);
    return c ? m_session->PutFile(c, local.c_str(), remote.c_str(), false) : COM_NO_CONNECTION;
}

int clCOMSOAP::PutFileSync(int handle, const std::string &local, const std::string &remote)
{
    ConnectEntry *c = Entry(handle);
    return c ? m_session->PutFile(c, local.c_str(), remote.c_str(), true) : COM_NO_CONNECTION;
}

int clCOMSOAP::GetFile(int handle, const std::string &local, const std::string &remote)
{
    ConnectEntry *c = Entry(handle);
    return c ? m_session->GetFile(c, local.c_str(), remote.c_str(), false) : COM_NO_CONNECTION;
}

int clCOMSOAP::GetFileSync(int handle, const std::string &local, const std::string &remote)
{
    ConnectEntry *c = Entry(handle);
    return c ? m_session->GetFile(c, local.c_str(), remote.c_str(), true) : COM_NO_CONNECTION;
}

int clCOMSOAP::SendJob(int handle, const TJobIdentification *record, const std::string &path, const std::string &name)
{
    ConnectEntry *c = Entry(handle);
    if (!c)
        return COM_NO_CONNECTION;
    JobIdentification job;
    if (record) {
        job.cUserPassword.assign(record->cUserPassword, strnlen(record->cUserPassword, sizeof record->cUserPassword));
        job.iUserID = record->iUserID;
        job.iWorkflowID = record->iWorkflowID;
        job.iTicketID = record->iTicketID;
        job.iMultiFileMagic = record->iMultiFileMagic;
    }
    return m_session->SendJob(c, job, path.c_str(), name.c_str());
}

int clCOMSOAP::SendCommand(int handle, const char *command, int length, void *data)
{
    const std::string text = command ? command : "";
    if (text.find("local.connect") != std::string::npos) {
        const int id = SetRemoteAddress("127.0.0.1", m_localPort);
        if (data && length >= 4)
            std::memcpy(data, &id, 4);
        return 0;
    }
    ConnectEntry *c = Entry(handle);
    if (!c)
        return COM_NO_CONNECTION;
    if (text.find("local.") == std::string::npos) {
        if (text.find("remote.control.") != std::string::npos)
            return m_session->Command(c, command, length, data);
        return m_session->SendCommand(c, command, length, data);
    }
    const auto folder = [&](char *field, size_t room, const char *variable) {
        if (!data)
            return;
        const char *path = static_cast<const char *>(data);
        const std::string value(path, strnlen(path, length > 0 ? static_cast<size_t>(length) : room));
        CopyText(field, room, value);
        if (m_folderVariables)
            m_folderVariables->SetFolderVariable(variable, value.c_str());
    };
    if (text.find("set.previewfolder") != std::string::npos) {
        folder(c->cPreviewFolder, sizeof c->cPreviewFolder, "PreviewFolder");
    } else if (text.find("set.thumbnailfolder") != std::string::npos) {
        folder(c->cThumbnailFolder, sizeof c->cThumbnailFolder, "ThumbnailFolder");
    } else if (text.find("set.jdffolder") != std::string::npos) {
        folder(c->cJDFFolder, sizeof c->cJDFFolder, "JDFFolder");
    } else if (text.find("set.callback") != std::string::npos) {
        const STICKET_ACCESS *ticket = static_cast<const STICKET_ACCESS *>(data);
        if (!ticket || !ticket->GetParameter)
            return -1;
        void *pointer = nullptr;
        if (ticket->GetParameter(ticket->handle, "pGUINotification", PARAM_POINTER, &pointer, -1) && pointer) {
            c->pGUINotification = reinterpret_cast<GUINOTIFICATION>(pointer);
        } else if (ticket->GetParameter(ticket->handle, "pGUI2Notification", PARAM_POINTER, &pointer, -1)
                   && pointer) {
            c->pGUI2Notification = reinterpret_cast<GUI2NOTIFICATION>(pointer);
        } else {
            return -1;
        }
        void *user = nullptr;
        if (!ticket->GetParameter(ticket->handle, "pUser", PARAM_POINTER, &user, -1))
            user = nullptr;
        c->pUser = user;
        const int notification = c->iNotificationID;
        if (ticket->SetParameter)
            ticket->SetParameter(ticket->handle, "iGUINotificationID", PARAM_INT, &notification, -1);
    }
    return 0;
}

bool clCOMSOAP::ConnectToTicketContainer(int handle, const int *types, const char *const *keys)
{
    ConnectEntry *c = Entry(handle);
    if (!c || !c->pClientContainer)
        return false;
    return m_session->Ticket_Connect2(c, types, keys);
}

int clCOMSOAP::SetCallback(int handle, void *user, GUINOTIFICATION callback)
{
    ConnectEntry *c = Entry(handle);
    if (!c)
        return COM_NO_CONNECTION;
    SysLib::MUTEX_LOCK lock(clConnectList::Instance()->Mutex());
    c->pGUINotification = callback;
    c->pUser = user;
    return 0;
}

int clCOMSOAP::SetCallback2(int handle, void *user, GUI2NOTIFICATION callback, int *notificationId)
{
    ConnectEntry *c = Entry(handle);
    if (!c)
        return COM_NO_CONNECTION;
    SysLib::MUTEX_LOCK lock(clConnectList::Instance()->Mutex());
    c->pGUI2Notification = callback;
    c->pUser = user;
    if (notificationId)
        *notificationId = c->iNotificationID;
    return 0;
}
