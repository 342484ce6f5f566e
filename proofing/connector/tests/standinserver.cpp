// A stand-in proofing server for the connector's tests, generated from the
// connector's own service declaration under a prefix of its own. It serves
// one request at a time on 127.0.0.1, keeps its tickets in a local container
// seeded from the ticket files of a folder, and appends one line per request
// it served to a record file, which the tests read.
//
// Usage: PelvarStandinServer <port or 0> <ticket folder> <record file>
//        [<the port clients reach it by, when another relays to it>]
// Prints "PORT <n>" once it listens; runs until it is ended by its pid.
//
// Before it ends a client's two-step container connection it pushes its
// workflow and printer tickets to the client's callback server (the one
// named by the last registration) as create-clear and "setmultipar-bs".
// Files that arrive (putfile, sendjob) are stored in "<ticket
// folder>/received/" under their names with separators replaced; a file
// "refuse-sendjob" in the ticket folder makes it refuse every sendjob; a
// file "idle-connections" holding a count makes it open that many
// connections to the client's callback server (from its own address) that
// send nothing and stay open while it pushes; a file "no-push" makes it
// push nothing.
#include "PelvarStandinH.h"

#include "proofing/connector/commandrecord.h"
#include "proofing/tickets/binstream.h"
#include "proofing/tickets/mticket.h"
#include "proofing/tickets/multipar.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace PelvarStandin;

namespace {

// Everything the request handlers share sits in these globals. main fills the container, record
// file, folder and own endpoint before it accepts the first connection, so handlers use them
// without a null check. No lock guards them, because one thread both accepts and serves.
const MTICKET_ACCESS *g_container = nullptr;
FILE *g_record = nullptr;
// Set to 1 by clientconnect2a and raised by each clientconnect2b poll that is not test-only; from
// 3 on the poll answers connected.
int g_connectProgress = 0; // the state of a two-step client connection
std::string g_folder;      // the ticket folder, with a slash
// Empty until a register call with flag 1 and an address arrives. While it is empty, PushTickets
// returns at once and OpenIdleConnections opens nothing.
std::string g_callback;    // the client's callback endpoint from its registration
// Sent as the remote endpoint in each push. It carries the relay's port when one is given to main,
// otherwise the bound port.
std::string g_ownEndpoint; // how the client names this server

// The attribute has the compiler check the arguments against the format, as it does for printf.
void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(g_record, format, args);
    va_end(args);
    std::fputc('\n', g_record);
    // The server is ended from outside and never closes this file, so a line left in the buffer
    // would be lost, and a reader would not see it in time.
    std::fflush(g_record);
}

// Makes a null string printable, since "%s" with a null pointer is undefined. The callers' c_str()
// on the returned temporary stays valid until the Record call ends.
std::string Text(const char *s)
{
    return s ? s : "(null)";
}

// Tells a missing array from an empty one: a null pointer gives "(absent)", zero elements give an
// empty text, and the two elements "A" and null give "A,(null)".
std::string Keys(const SOAP_STRING_ARRAY &keys)
{
    if (!keys.__ptr)
        return "(absent)";
    std::string out;
    for (int i = 0; i < keys.__size; ++i)
        out += (i ? "," : "") + Text(keys.__ptr[i]);
    return out;
}

// Keeps a stored file directly inside the received folder: "jobs/a.pdf" becomes "jobs_a.pdf". A
// null name gives an empty one, and Store then fails because its path names the folder itself.
std::string StoredName(const char *name)
{
    std::string out = name ? name : "";
    for (char &ch : out)
        if (ch == '/' || ch == '\\')
            ch = '_';
    return out;
}

// Stores (mode 0 and 10: creates; 11 and 12: appends) the bytes of a file
// that arrived.
bool Store(const char *name, int mode, const xsd__base64Binary &data)
{
    const std::string folder = g_folder + "received/";
    // The result is ignored on purpose of the second file, when the folder already exists. If it
    // could not be created at all, the fopen below fails and reports that.
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + StoredName(name);
    // A file sent in modes 10, 11 and 12 is truncated by the first part and grows with the others,
    // so the parts must arrive in order. Any mode besides 0 and 10 appends.
    FILE *file = std::fopen(path.c_str(), (mode == 0 || mode == 10) ? "wb" : "ab");
    if (!file)
        return false;
    bool ok = true;
    // Without bytes the file is still created or left as it is, and this counts as success.
    if (data.__ptr && data.__size > 0)
        ok = std::fwrite(data.__ptr, 1, static_cast<size_t>(data.__size), file) == static_cast<size_t>(data.__size);
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result matters too, because buffered bytes may fail to reach the disk only here.
    return std::fclose(file) == 0 && ok;
}

// Reads a DIME option: two bytes of type and two of length, high byte first, then the text. The
// bytes 00 04 00 0C followed by "Set_MultiPar" give "4:Set_MultiPar". strnlen ends the text at a
// zero byte if one comes before the stated length.
std::string OptionText(const char *options)
{
    if (!options)
        return "(none)";
    // Plain char may be signed, and a length byte of 0x80 or more would then turn negative in the
    // shift.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(options);
    const size_t length = (static_cast<size_t>(b[2]) << 8) | b[3];
    return std::to_string((b[0] << 8) | b[1]) + ":" + std::string(options + 4, strnlen(options + 4, length));
}

// One ticket copied out of the container, so that the slow calls to the client run after the walk
// has ended. An empty stream means that just the create-clear is pushed.
struct PushTicket
{
    int type;
    int id;
    std::string stream;
};

// The callback of WalkTickets in PushTickets; context is the vector that the entries are appended
// to. A ticket passed as null still gets an entry, with its type and id.
bool CollectForPush(void *context, int type, int id, const STICKET_ACCESS *ticket)
{
    PushTicket entry{type, id, std::string()};
    if (ticket)
        STICKET_BINSTREAM::Write(entry.stream, ticket, 0);
    static_cast<std::vector<PushTicket> *>(context)->push_back(entry);
    return true;
}

// Pushes the workflow and printer tickets to the client's callback server.
void PushTickets()
{
    if (g_callback.empty())
        return;
    std::vector<PushTicket> tickets;
    // 2 and 7 are the positions of WFL and PRN, counted from 0, in the list that main hands to
    // CreateL.
    for (int type : {2, 7})
        g_container->WalkTickets(g_container->handle, &CollectForPush, &tickets, type);
    for (const PushTicket &t : tickets) {
        // Each ticket gets a client context of its own, so the context that is serving the current
        // request stays untouched.
        struct soap *call = soap_new1(SOAP_IO_DEFAULT);
        soap_set_namespaces(call, namespaces);
        // The timeouts are in seconds. Since pushing runs inside a request handler, a callback
        // server that stays silent would otherwise hold up this server for good.
        call->connect_timeout = 5;
        call->recv_timeout = 10;
        call->send_timeout = 10;
        SOAP_STRING_ARRAY none;
        none.__ptr = nullptr;
        none.__size = 0;
        int result = 0;
        // The ticket has to exist at the client before its values arrive, so create-clear goes
        // first. The values follow if this call got through; the client's result number is
        // recorded but does not decide.
        int status = soap_call_nspalendi__m_op_create_clear(call, g_callback.c_str(), "",
                                                            const_cast<char *>(g_ownEndpoint.c_str()), t.type, t.id,
                                                            none, result);
        Record("push create-clear %d %d status=%d result=%d", t.type, t.id, status, result);
        // Releases what the first call allocated before the context is used again. soap_destroy
        // goes before soap_end, as gSOAP requires for C++ objects.
        soap_destroy(call);
        soap_end(call);
        if (status == SOAP_OK && !t.stream.empty()) {
            xsd__base64Binary data;
            // Points into the entry's own string without a copy, so the tickets vector must
            // outlive the call.
            data.__ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(t.stream.data()));
            data.__size = static_cast<int>(t.stream.size());
            data.id = nullptr;
            data.type = const_cast<char *>("application/octet-stream");
            // The option is allocated in the context's memory. It must therefore be made after the
            // soap_end above, which would free it.
            data.options = soap_dime_option(call, 4, "Set_MultiPar");
            // Switched on after create-clear, so that the binary value travels as a DIME
            // attachment while the first call went out as plain XML.
            soap_set_omode(call, SOAP_ENC_DIME);
            status = soap_call_nspalendi__setmultipar_bs(call, g_callback.c_str(), "",
                                                         const_cast<char *>(g_ownEndpoint.c_str()), t.type, t.id,
                                                         &data, result);
            Record("push setmultipar-bs %d %d status=%d result=%d", t.type, t.id, status, result);
        }
        // Also runs when the second call was skipped; repeating the clean-up does no harm.
        // soap_free comes last because it releases the context itself.
        soap_destroy(call);
        soap_end(call);
        soap_free(call);
    }
}

// Presence alone counts, so an empty file will do. The folder is looked at on each call, which
// lets a test switch a behaviour while the server runs.
bool FolderFileExists(const char *name)
{
    struct stat info;
    return ::stat((g_folder + name).c_str(), &info) == 0;
}

// The count a file of the ticket folder holds (0 without one), at most 1000.
int FolderCount(const char *name)
{
    FILE *file = std::fopen((g_folder + name).c_str(), "r");
    if (!file)
        return 0;
    int count = 0;
    // A file that does not begin with a number counts as 0.
    if (std::fscanf(file, "%d", &count) != 1)
        count = 0;
    std::fclose(file);
    // A file holding -3 gives 0 and one holding 5000 gives 1000.
    return std::max(0, std::min(count, 1000));
}

// Connections to the client's callback server that send nothing.
std::vector<int> OpenIdleConnections(int count)
{
    // The caller owns the returned sockets and must close them. The list is shorter than asked for
    // when a connection fails, and empty when the callback cannot be parsed.
    std::vector<int> sockets;
    const std::string prefix = "http://";
    if (count <= 0 || g_callback.compare(0, prefix.size(), prefix) != 0)
        return sockets;
    const std::string hostPort = g_callback.substr(prefix.size());
    // The last colon separates host and port, so "host:8099" splits into "host" and 8099.
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos)
        return sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(hostPort.c_str() + colon + 1)));
    // Accepts a dotted IPv4 address; a host name is not looked up and leaves the list empty.
    if (inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &address.sin_addr) != 1)
        return sockets;
    for (int i = 0; i < count; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            break;
        // The socket that failed is closed here. Those already connected stay open and are
        // returned.
        if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(s);
            break;
        }
        sockets.push_back(s);
    }
    return sockets;
}

} // namespace

namespace PelvarStandin {

// The last call with flag 1 and an address decides where pushes go. Any other call is recorded and
// leaves the earlier endpoint in place.
int nspalendi__register(struct soap *, char *cpName, char *cpIpAddress, int iPort, int iFlag, int &result)
{
    Record("register name=%s address=%s port=%d flag=%d", Text(cpName).c_str(), Text(cpIpAddress).c_str(), iPort,
           iFlag);
    if (iFlag == 1 && cpIpAddress)
        g_callback = "http://" + std::string(cpIpAddress) + ":" + std::to_string(iPort);
    result = 0;
    return SOAP_OK;
}

int nspalendi__isalive(struct soap *, int &result)
{
    Record("isalive");
    result = 1;
    return SOAP_OK;
}

// Accepts the user name "operator" and answers with fixed values: user 42, access level 2. Any
// other name, or none, gets a SOAP fault instead of a result.
int nspalendi__login(struct soap *soap, char *cRemoteEndpoint, xsd__sLogin Login, xsd__sLogin &result)
{
    Record("login endpoint=%s user=%s", Text(cRemoteEndpoint).c_str(), Text(Login.cUserName).c_str());
    if (!Login.cUserName || std::strcmp(Login.cUserName, "operator") != 0)
        return soap_sender_fault(soap, "unknown user", nullptr);
    // Shares the request's string. It lives in the context's memory, which main releases after the
    // answer has been sent.
    result.cUserName = Login.cUserName;
    result.iUserID = 42;
    result.iAccessLevel = 2;
    return SOAP_OK;
}

int nspalendi__logout(struct soap *, char *, int iUserid, int &result)
{
    Record("logout user=%d", iUserid);
    result = 1;
    return SOAP_OK;
}

// Applies a batch to the container and then reads each entry back, so the record shows what was
// stored and not merely what was sent. The SOAP call succeeds in every case; result stays 0 when
// there is no data, no readable batch or no table.
int nspalendi__setmultipar_bs(struct soap *, char *, int iTicketType, int iTicketId, xsd__base64Binary *data,
                              int &result)
{
    result = 0;
    if (!data || !data->__ptr)
        return SOAP_OK;
    SETMULTIPAR_LIST list;
    if (!STICKET_BINSTREAM::Read(list, data->__ptr, static_cast<unsigned long>(data->__size), true))
        return SOAP_OK;
    SETMULTIPAR *batch = list.Table(false);
    if (!batch)
        return SOAP_OK;
    g_container->SetMultiParameter(g_container->handle, iTicketType, iTicketId, batch);
    // The table has no count; an entry with a null key ends it.
    for (const SETMULTIPAR *p = batch; p->key; ++p) {
        // Stays empty for types other than string and int, so their line ends after the equals
        // sign. Longer strings are cut to 255 bytes in the record.
        char stored[256] = {};
        if (p->type == PARAM_STRING) {
            const char *value = nullptr;
            g_container->GetParameter(g_container->handle, iTicketType, iTicketId, p->key, PARAM_STRING, &value,
                                      p->index);
            std::snprintf(stored, sizeof stored, "%s", value ? value : "(none)");
        } else if (p->type == PARAM_INT) {
            int value = 0;
            g_container->GetParameter(g_container->handle, iTicketType, iTicketId, p->key, PARAM_INT, &value,
                                      p->index);
            std::snprintf(stored, sizeof stored, "%d", value);
        }
        Record("setmultipar-bs %d %d %s=%s", iTicketType, iTicketId, p->key, stored);
    }
    result = 1;
    return SOAP_OK;
}

// Records the call and changes nothing in the container, as do the partial, notification, delete
// and create-clear handlers below.
int nspalendi__s_op_clear(struct soap *, char *, int iTicketType, int iTicketId, int &result)
{
    Record("s-op-clear %d %d", iTicketType, iTicketId);
    result = 1;
    return SOAP_OK;
}

int nspalendi__s_op_set_partial(struct soap *, char *, int iTicketType, int iTicketId, SOAP_STRING_ARRAY keys,
                                int &result)
{
    Record("s-op-set-partial %d %d %s", iTicketType, iTicketId, Keys(keys).c_str());
    result = 1;
    return SOAP_OK;
}

// Answering hop + 1, so 0 gives 1, lets the caller see that its hop number arrived.
int nspalendi__s_op_del_notif(struct soap *, char *, int iTicketType, int iTicketId, int hop, int &result)
{
    Record("s-op-del-notif %d %d %d", iTicketType, iTicketId, hop);
    result = hop + 1;
    return SOAP_OK;
}

int nspalendi__m_op_create_notif(struct soap *, char *, int iTicketType, int iTicketId, int hop, int &result)
{
    Record("m-op-create-notif %d %d %d", iTicketType, iTicketId, hop);
    result = hop + 1;
    return SOAP_OK;
}

// Unlike create-clear below, this really adds a ticket to the container, and later locks and
// parameters can refer to it. The result is 1 on success and 0 on failure.
int nspalendi__m_op_create(struct soap *, char *, int iTicketType, int iTicketId, SOAP_STRING_ARRAY keys,
                           int &result)
{
    Record("m-op-create %d %d %s", iTicketType, iTicketId, Keys(keys).c_str());
    result = g_container->CreateTicket(g_container->handle, iTicketType, iTicketId, nullptr) ? 1 : 0;
    return SOAP_OK;
}

int nspalendi__m_op_createnext(struct soap *, char *, int iTicketType, int iTicketId, int &result)
{
    int id = -1;
    result = g_container->CreateNextTicket(g_container->handle, iTicketType, &id) ? id : -1;
    // Recorded after the creation, because the line carries the new id, or -1 on failure. The id
    // in the request is recorded but not used.
    Record("m-op-createnext %d %d -> %d", iTicketType, iTicketId, result);
    return SOAP_OK;
}

// The ticket stays in the container, so later requests still find it.
int nspalendi__m_op_delete(struct soap *, char *, int iTicketType, int iTicketId, bool force, int &result)
{
    Record("m-op-delete %d %d force=%d", iTicketType, iTicketId, force ? 1 : 0);
    result = 1;
    return SOAP_OK;
}

int nspalendi__m_op_create_clear(struct soap *, char *, int iTicketType, int iTicketId, SOAP_STRING_ARRAY keys,
                                 int &result)
{
    Record("m-op-create-clear %d %d %s", iTicketType, iTicketId, Keys(keys).c_str());
    result = 1;
    return SOAP_OK;
}

int nspalendi__lock(struct soap *, char *, int iTicketType, int iTicketId, int iLockId, int iOwner, bool bLock,
                    xsd__sLockResult &result)
{
    // A copy, because Lock gets its address and can change it. The record shows the owner who
    // asked, the answer the owner after the call.
    int owner = iOwner;
    const bool ok = g_container->Lock(g_container->handle, iTicketType, iTicketId, iLockId, &owner, bLock);
    Record("lock %d %d id=%d owner=%d lock=%d granted=%d", iTicketType, iTicketId, iLockId, iOwner, bLock ? 1 : 0,
           ok ? 1 : 0);
    result.bSuccess = ok;
    result.iOwner = owner;
    return SOAP_OK;
}

// Answers connected at once. Notification id -3 is exchanged for 7; any other id comes back
// unchanged. An absent type array is recorded as -1, an empty one as 0.
int nspalendi__clientconnect2(struct soap *, char *, int iNotificationID, bool bContainerSpecified,
                              SOAP_INT_ARRAY types, SOAP_STRING_ARRAY keys, xsd__sConnectResult &result)
{
    Record("clientconnect2 nid=%d container=%d types=%d keys=%s", iNotificationID, bContainerSpecified ? 1 : 0,
           types.__ptr ? types.__size : -1, Keys(keys).c_str());
    result.bSuccess = true;
    result.iNotificationID = iNotificationID == -3 ? 7 : iNotificationID;
    return SOAP_OK;
}

// Does the first step of the two-step connection. Polls that arrive meanwhile wait in the listen
// queue, so the client sees progress only after all pushes are done.
int nspalendi__clientconnect2a(struct soap *soap, char *, int iNotificationID, bool bContainerSpecified,
                               SOAP_INT_ARRAY types, SOAP_STRING_ARRAY keys)
{
    Record("clientconnect2a nid=%d container=%d types=%d keys=%s", iNotificationID, bContainerSpecified ? 1 : 0,
           types.__ptr ? types.__size : -1, Keys(keys).c_str());
    g_connectProgress = 1;
    // The operation has no result, so the request's connection is closed before the pushes, which
    // can take long.
    soap_closesock(soap);
    // Opened before the pushes and closed after them, so the client's callback server has to take
    // the pushes while these connections are held open.
    std::vector<int> idle = OpenIdleConnections(FolderCount("idle-connections"));
    Record("idle connections %zu", idle.size());
    if (!FolderFileExists("no-push"))
        PushTickets();
    for (int s : idle)
        ::close(s);
    return SOAP_OK;
}

// After clientconnect2a the counter is 1: the polls at 1 and 2 answer progress 1, the poll at 3
// answers 4 with notification id 9, and so do later ones. A test-only poll answers 0 and does not
// advance the counter.
int nspalendi__clientconnect2b(struct soap *, char *, bool bTestOnly, xsd__sConnectResultB &result)
{
    Record("clientconnect2b test=%d", bTestOnly ? 1 : 0);
    if (bTestOnly) {
        result.iProgress = 0;
    } else {
        // Two polls in progress, then connected.
        result.iProgress = g_connectProgress >= 3 ? 4 : 1;
        ++g_connectProgress;
    }
    result.iNotificationID = result.iProgress == 4 ? 9 : 0;
    return SOAP_OK;
}

int nspalendi__clientopenclose(struct soap *, char *, int iTicketType, int iTicketId, int iNotificationID,
                               bool bEnable, SOAP_STRING_ARRAY keys, int &result)
{
    Record("clientopenclose %d %d nid=%d enable=%d %s", iTicketType, iTicketId, iNotificationID, bEnable ? 1 : 0,
           Keys(keys).c_str());
    result = 1;
    return SOAP_OK;
}

// Returns a code other than SOAP_OK, so the call ends in an error, and writes no record line.
int nspalendi__getfile(struct soap *, char *, int, char *, nspalendi__getfileResponse &) { return -1; }

int nspalendi__putfile(struct soap *soap, char *, int iFiletype, char *cFilename, xsd__base64Binary data,
                       int &result)
{
    // Recorded before storing, so a file that could not be stored still leaves its line.
    Record("putfile mode=%d name=%s bytes=%d option=%s", iFiletype, Text(cFilename).c_str(),
           data.__ptr ? data.__size : 0, OptionText(data.options).c_str());
    result = 0;
    if (!Store(cFilename, iFiletype, data))
        return soap_receiver_fault(soap, "Cannot store", nullptr);
    return SOAP_OK;
}

int nspalendi__sendjob(struct soap *soap, char *, xsd__sJobIdentification sJobIdent, int iFiletype,
                       char *cFilename, xsd__base64Binary data, int &result)
{
    Record("sendjob mode=%d name=%s bytes=%d workflow=%d magic=%d option=%s job=%s ticket=%d", iFiletype,
           Text(cFilename).c_str(), data.__ptr ? data.__size : 0, sJobIdent.iWorkflowID, sJobIdent.iMultiFileMagic,
           OptionText(data.options).c_str(), Text(sJobIdent.cWorkflowName).c_str(), sJobIdent.iTicketID);
    result = 0;
    // Checked on every job, after the record line, so a refused job shows in the record but is not
    // stored.
    FILE *refuse = std::fopen((g_folder + "refuse-sendjob").c_str(), "r");
    if (refuse) {
        std::fclose(refuse);
        return soap_receiver_fault(soap, "Job refused", nullptr);
    }
    if (!Store(cFilename, iFiletype, data))
        return soap_receiver_fault(soap, "Cannot store", nullptr);
    // An empty job therefore succeeds with result 0.
    result = data.__ptr ? data.__size : 0; // the bytes taken
    return SOAP_OK;
}

int nspalendi__sendcommand(struct soap *soap, char *, char *cCommand, xsd__base64Binary data,
                           nspalendi__sendcommandResponse &response)
{
    Record("sendcommand %s bytes=%d", Text(cCommand).c_str(), data.__ptr ? data.__size : -1);
    // Needs at least one byte of path behind the fixed part of the record.
    if (data.__ptr && data.__size >= COMMAND_OFFSET_PATH + 1) {
        const char *path = reinterpret_cast<const char *>(data.__ptr + COMMAND_OFFSET_PATH);
        // strnlen keeps the path inside the received bytes when no zero byte ends it.
        Record("sendcommand record marker=%02x%02x%02x%02x path=%s", data.__ptr[0], data.__ptr[1], data.__ptr[2],
               data.__ptr[3],
               std::string(path, strnlen(path, static_cast<size_t>(data.__size - COMMAND_OFFSET_PATH))).c_str());
    }
    // The answer: the record back with value 17 and its check word.
    const int size = data.__ptr ? data.__size : 0;
    // Allocated from the context, so it lasts until main cleans up after the answer. The extra
    // byte keeps the request above zero when the record is empty.
    response.result.__ptr = static_cast<unsigned char *>(soap_malloc(soap, static_cast<size_t>(size) + 1));
    response.result.__size = size;
    if (size)
        std::memcpy(response.result.__ptr, data.__ptr, static_cast<size_t>(size));
    // A record too short to hold the value goes back unchanged.
    if (size >= COMMAND_OFFSET_VALUE + 4) {
        const uint32_t value = 17;
        // XOR with the mask can be undone: the receiver gets 17 back by applying the mask to the
        // check word.
        const uint32_t check = value ^ COMMAND_CHECK_MASK;
        std::memcpy(response.result.__ptr + COMMAND_OFFSET_CHECK, &check, 4);
        std::memcpy(response.result.__ptr + COMMAND_OFFSET_VALUE, &value, 4);
    }
    return SOAP_OK;
}

// Answers with the peer's IPv4 address as gSOAP noted it on accept. As an int, an address with its
// top bit set comes out negative.
int nspalendi__echo(struct soap *soap, int &result)
{
    Record("echo");
    result = static_cast<int>(soap->ip);
    return SOAP_OK;
}

int nspalendi__command(struct soap *, char *cCommand, xsd__base64Binary data, int &result)
{
    Record("command %s bytes=%d", Text(cCommand).c_str(), data.__ptr ? data.__size : -1);
    result = 5;
    return SOAP_OK;
}

} // namespace PelvarStandin

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <port> <ticket folder> <record file> [<reached port>]\n", argv[0]);
        return 2;
    }
    // Appending keeps the lines of an earlier run.
    g_record = std::fopen(argv[3], "a");
    if (!g_record)
        return 2;
    std::string folder = argv[2];
    // The other functions join folder and file name directly, so the slash must be there.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    g_folder = folder;
    // The position in the list is the ticket type: WFL is 2, JOB is 3 and, after three empty
    // places, PRN is 7.
    g_container = MTicketInstance.CreateL(folder.c_str(), "SYS,USR,WFL,JOB,,,,PRN");
    if (!g_container)
        return 2;

    struct soap *soap = soap_new1(SOAP_IO_DEFAULT);
    soap_set_namespaces(soap, namespaces);
    // Allows binding a fixed port again while connections of an earlier run are still in
    // TIME_WAIT.
    soap->bind_flags = SO_REUSEADDR;
    if (!soap_valid_socket(soap_bind(soap, "127.0.0.1", std::atoi(argv[1]), 10))) {
        soap_print_fault(soap, stderr);
        return 1;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // With port 0 the system picks the port, so the real one has to be read from the listening
    // socket.
    getsockname(soap->master, reinterpret_cast<sockaddr *>(&bound), &length);
    std::printf("PORT %d\n", ntohs(bound.sin_port));
    g_ownEndpoint = "http://127.0.0.1:" + (argc == 5 ? std::string(argv[4]) : std::to_string(ntohs(bound.sin_port)));
    // Into a pipe stdout is fully buffered, and the loop below never ends, so a reader waiting for
    // the port would get nothing without this.
    std::fflush(stdout);
    // A client that connects and sends nothing is given up after 10 seconds; until then no other
    // client is served.
    soap->recv_timeout = 10;
    soap->send_timeout = 10;
    for (;;) {
        if (!soap_valid_socket(soap_accept(soap)))
            continue;
        // The result is not looked at, so a request that fails does not end the server.
        PelvarStandin_serve(soap);
        // Frees what the request and its handler put in the context. It must follow the serve
        // call, as the answer may point into that memory.
        soap_destroy(soap);
        soap_end(soap);
    }
}
