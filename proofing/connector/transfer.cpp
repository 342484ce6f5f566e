// File transfers between the connector and the proofing server: uploads,
// downloads and jobs, the attachment stream handlers that read a file
// straight from disk or write an arriving attachment straight to disk, and
// the mapping of incoming names to local paths.
#include "proofing/connector/transfer_p.h"

#include "proofing/connector/clsoap.h"
#include "proofing/connector/comobject.h"
#include "proofing/connector/connectorlog.h"
#include "proofing/connector/notifications.h"
#include "proofing/connector/soapcontext_p.h"
#include "proofing/tickets/charsets.h"
#include "proofing/tickets/foldervariables.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <strings.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace PelvarSoap;

namespace {

constexpr size_t kChunkSize = 262144;
constexpr size_t kStdinPiece = 32768;
constexpr int kStdinPollMs = 100; // a stop is seen within this while standard input is silent
constexpr size_t kNoticePathLength = 257;
// A download's answer carries the file: its own bounds.
constexpr std::chrono::milliseconds kDownloadLimit{3600000};
constexpr unsigned long long kDownloadBytes = 4ULL << 30;
const char kOctetStream[] = "application/octet-stream";

int OptionType(const char *options)
{
    if (!options)
        return -1;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(options);
    return (b[0] << 8) | b[1];
}

} // namespace

// The runtime reads an options field into a block of its own (at least
// eight bytes) and ends it with a NUL, but does not hand on the field's
// size; a well-formed field holds exactly type, length and that many non-NUL
// bytes. The text is read byte by byte, at most its announced length and
// never past the first NUL, and must end exactly where the field's NUL
// stands.
bool DimeOptionText(const char *options, std::string &text)
{
    text.clear();
    const int type = OptionType(options);
    if (type < 1 || type > 3)
        return false; // the second byte is then not the field's end either
    const unsigned char *b = reinterpret_cast<const unsigned char *>(options);
    const size_t length = (static_cast<size_t>(b[2]) << 8) | b[3];
    size_t n = 0;
    while (n < length && options[4 + n] != '\0')
        ++n;
    if (n != length || options[4 + n] != '\0')
        return false;
    text.assign(options + 4, n);
    return true;
}

namespace {

bool HasParentComponent(const std::string &path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

std::string RealFolder(const std::string &folder)
{
    char resolved[PATH_MAX];
    if (folder.empty() || !realpath(folder.c_str(), resolved))
        return std::string();
    return resolved;
}

bool Inside(const std::string &path, const std::string &root)
{
    if (root.empty())
        return false;
    if (root == "/")
        return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0
                            && path[root.size()] == '/');
}

// True when the path, resolved through the links of its existing part,
// lies inside one of the roots.
bool ConfinedToRoots(const std::string &path, const std::vector<std::string> &roots)
{
    if (path.empty() || path[0] != '/' || HasParentComponent(path))
        return false;
    const size_t slash = path.find_last_of('/');
    const std::string parent = RealFolder(slash == 0 ? std::string("/") : path.substr(0, slash));
    if (parent.empty())
        return false;
    std::string resolved = parent + (parent == "/" ? "" : "/") + path.substr(slash + 1);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        if (!realpath(path.c_str(), target))
            return false;
        resolved = target;
    }
    for (const std::string &root : roots) {
        const std::string real = RealFolder(root);
        if (!real.empty() && Inside(resolved, real) && resolved != real)
            return true;
    }
    return false;
}

// The notice of a transfer to the connection of its server endpoint; the
// callbacks run without any lock held.
void NoticeToServerConnection(const std::string &serverEndpoint, int code, const std::string &path)
{
    ConnectEntry entry;
    bool found = false;
    {
        clConnectList *list = clConnectList::Instance();
        SysLib::MUTEX_LOCK lock(list->Mutex());
        if (const ConnectEntry *e = list->find(serverEndpoint.c_str())) {
            entry = *e;
            found = true;
        }
    }
    if (found)
        GiveNotice(entry, code, -1, 3, PARAM_STRING, path.substr(0, kNoticePathLength).c_str(), "Filename");
}

long long SizeOf(FILE *file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t size = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

bool CanOpen(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// Closes the source files that the read handlers did not close (a request
// that failed before its attachment went out).
void CloseLeftReads(struct soap *context)
{
    clContextSlot *slot = ContextSlot(context);
    if (!slot)
        return;
    for (FILE *file : slot->reads)
        std::fclose(file);
    slot->reads.clear();
}

// One request of a transfer: (iFiletype, data) -> SOAP status.
typedef std::function<int(int, xsd__base64Binary &)> REQUEST;

// The whole file in one request, streamed by the read handlers.
bool SendWhole(struct soap *context, FILE *source, long long size, int optionType, const std::string &optionText,
               const REQUEST &request)
{
    xsd__base64Binary data = PelvarSoapContext::EmptyBinary();
    data.__ptr = reinterpret_cast<unsigned char *>(source);
    data.__size = static_cast<int>(size);
    data.type = const_cast<char *>(kOctetStream);
    data.options = soap_dime_option(context, static_cast<unsigned short>(optionType), optionText.c_str());
    soap_set_omode(context, SOAP_ENC_DIME);
    if (clContextSlot *slot = ContextSlot(context))
        slot->reads.push_back(source);
    const int status = request(0, data);
    CloseLeftReads(context);
    soap_clr_omode(context, SOAP_ENC_DIME);
    return status == SOAP_OK;
}

// Up to `length` bytes of standard input, read as they come. The wait for
// them is cut in short steps, so a stop is seen however long the input stays
// silent: the count read, 0 at the end of the input, -1 on an error or when
// asked to stop. Standard input is read through its descriptor (nothing of
// it is buffered in the stream before a job reads it).
long ReadStandardInput(unsigned char *buffer, size_t length, const std::function<bool()> &stopping)
{
    const int fd = ::fileno(stdin);
    for (;;) {
        if (stopping && stopping())
            return -1;
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, kStdinPollMs);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, length);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

// Mode 10 without data, then chunks of at most kChunkSize bytes, mode 12
// for the one after which the source is at its end, 11 before. Stops at the
// first request that fails or when asked to stop.
bool SendChunks(struct soap *context, FILE *source, bool fromStdin, bool typed, const REQUEST &request,
                const std::function<bool()> &stopping)
{
    std::vector<unsigned char> buffer(kChunkSize);
    const auto chunkData = [&](size_t length) {
        xsd__base64Binary data = PelvarSoapContext::EmptyBinary();
        data.__ptr = buffer.data();
        data.__size = static_cast<int>(length);
        if (typed) {
            data.type = const_cast<char *>(kOctetStream);
            data.options = soap_dime_option(context, 0, "PutFile(Buffer)");
        }
        return data;
    };
    if (typed)
        soap_set_omode(context, SOAP_ENC_DIME);
    xsd__base64Binary start = chunkData(0);
    bool ok = request(10, start) == SOAP_OK;
    bool atEnd = false;
    while (ok && !atEnd) {
        if (stopping && stopping()) {
            NoteCallFailure("the transfer was stopped before it was complete");
            ok = false;
            break;
        }
        size_t filled = 0;
        if (fromStdin) {
            bool failed = false;
            while (filled < kChunkSize) {
                const long n =
                    ReadStandardInput(buffer.data() + filled, std::min(kStdinPiece, kChunkSize - filled), stopping);
                if (n < 0)
                    failed = true;
                else if (n == 0)
                    atEnd = true;
                else
                    filled += static_cast<size_t>(n);
                if (n <= 0)
                    break;
            }
            if (failed) {
                NoteCallFailure("standard input could not be read, or the transfer was stopped");
                ok = false;
                break;
            }
        } else {
            filled = std::fread(buffer.data(), 1, kChunkSize, source);
            if (std::ferror(source)) {
                NoteCallFailure(std::string("the job file could not be read: ") + std::strerror(errno));
                ok = false;
                break;
            }
            atEnd = std::feof(source) != 0;
        }
        soap_destroy(context);
        soap_end(context);
        xsd__base64Binary chunk = chunkData(filled);
        ok = request(atEnd ? 12 : 11, chunk) == SOAP_OK;
    }
    if (typed)
        soap_clr_omode(context, SOAP_ENC_DIME);
    return ok;
}

// --------------------------------------------------------------------------
// Attachment stream handlers

void *DimeReadOpen(struct soap *, void *handle, const char *, const char *, const char *options)
{
    const int type = OptionType(options);
    return (type >= 1 && type <= 3) ? handle : nullptr;
}

size_t DimeRead(struct soap *, void *handle, char *buffer, size_t length)
{
    return std::fread(buffer, 1, length, static_cast<FILE *>(handle));
}

void DimeReadClose(struct soap *context, void *handle)
{
    FILE *file = static_cast<FILE *>(handle);
    if (clContextSlot *slot = ContextSlot(context)) {
        auto it = std::find(slot->reads.begin(), slot->reads.end(), file);
        if (it == slot->reads.end())
            return; // not one of ours
        slot->reads.erase(it);
    }
    std::fclose(file);
}

void *RefuseAttachment(struct soap *context, const char *why)
{
    Log(0, "DimeWriteOpen() refused: %s", why);
    soap_sender_fault(context, why, nullptr);
    return nullptr;
}

void *DimeWriteOpen(struct soap *context, const char *id, const char *type, const char *options)
{
    const int kind = OptionType(options);
    clContextSlot *slot = ContextSlot(context);
    if (kind < 1 || kind > 3 || !slot)
        return nullptr; // stays in memory, within the runtime's limit
    std::string target;
    if (kind == 1) {
        // Only the answer to our own download names its target: ours.
        if (slot->server || slot->fileName.empty())
            return RefuseAttachment(context, "Unexpected file");
        target = slot->fileName;
    } else {
        if (!slot->server)
            return RefuseAttachment(context, "Unexpected file");
        // The peer must be a server of this session before its option is read.
        if (!CallerIsServerOfSession(context, false))
            return RefuseAttachment(context, "No connection");
        std::string text;
        if (!DimeOptionText(options, text))
            return RefuseAttachment(context, "Bad option");
        const size_t c1 = text.find(',');
        const size_t c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
        const size_t c3 = c2 == std::string::npos ? c2 : text.find(',', c2 + 1);
        if (c2 == std::string::npos)
            return RefuseAttachment(context, "Name required");
        const std::string endpoint = text.substr(0, c1);
        ConnectEntry connection;
        if (!CallerConnection(context, endpoint.c_str(), connection))
            return RefuseAttachment(context, "No connection");
        const long first = std::strtol(text.c_str() + c1 + 1, nullptr, 10);
        const long second = std::strtol(text.c_str() + c2 + 1, nullptr, 10);
        const std::string name =
            CharSets::Utf82Win(c3 == std::string::npos ? text.substr(c2 + 1) : text.substr(c3 + 1));
        bool mapped;
        if (kind == 3) {
            slot->randomCounter = 0;
            mapped = MapIncomingFileName(context, static_cast<int>(first), static_cast<int>(second), name, &connection,
                                         target);
        } else {
            mapped = MapIncomingFileName(context, -1, 0, name, &connection, target);
        }
        if (!mapped)
            return RefuseAttachment(context, "Path not allowed");
    }
    // Written under a private name beside the target, renamed when complete.
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
        }
        context->error = SOAP_EOF;
        context->errnum = errno;
        return nullptr;
    }
    slot->writes.push_back(clContextSlot::OpenWrite{file, temporary, target});
    slot->streamed.push_back(file);
    Log(4000, "Streaming data id=%s type=%s into file %s", id ? id : "", type ? type : "",
                 target.c_str());
    return file;
}

int DimeWrite(struct soap *context, void *handle, const char *buffer, size_t length)
{
    FILE *file = static_cast<FILE *>(handle);
    while (length) {
        const size_t n = std::fwrite(buffer, 1, length, file);
        if (n == 0) {
            context->errnum = errno;
            return SOAP_EOF;
        }
        buffer += n;
        length -= n;
    }
    return SOAP_OK;
}

void DimeWriteClose(struct soap *context, void *handle)
{
    clContextSlot *slot = ContextSlot(context);
    if (!slot)
        return;
    FILE *file = static_cast<FILE *>(handle);
    for (auto it = slot->writes.begin(); it != slot->writes.end(); ++it) {
        if (it->file != file)
            continue;
        bool ok = context->error == SOAP_OK && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
        ok = std::fclose(file) == 0 && ok;
        if (ok)
            ok = std::rename(it->temporary.c_str(), it->target.c_str()) == 0;
        if (!ok)
            ::unlink(it->temporary.c_str());
        slot->writes.erase(it);
        return;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Context slots and handlers

clContextSlot *ContextSlot(struct soap *context)
{
    if (!context)
        return nullptr;
    clContextSlot *slot = static_cast<clContextSlot *>(context->user);
    return slot && slot->context == context ? slot : nullptr;
}

clContextSlot *AttachContextSlot(struct soap *context, clSessionOwner *owner, clSOAP *session, bool server)
{
    clContextSlot *slot = new clContextSlot;
    slot->context = context;
    slot->owner = owner;
    slot->session = session;
    slot->server = server;
    context->user = slot;
    return slot;
}

namespace {

// What is left of a context's deadline as a time-out of the runtime (a
// negative count of microseconds), never longer than its own time-out;
// 0 when nothing is left.
int TimeLeft(const clContextSlot &slot)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(slot.deadline
                                                                             - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    long long us = left.count();
    if (slot.silence > 0)
        us = std::min(us, static_cast<long long>(slot.silence) * 1000000LL);
    us = std::min(us, 2000000000LL);
    return -static_cast<int>(std::max(us, 1LL));
}

size_t RecvBeforeDeadline(struct soap *context, char *buffer, size_t length)
{
    clContextSlot *slot = ContextSlot(context);
    if (!slot || !slot->runtimeRecv)
        return 0;
    if (slot->answerLimit.count() > 0 && !slot->awaitingAnswer) {
        slot->deadline = std::chrono::steady_clock::now() + slot->answerLimit;
        slot->awaitingAnswer = true;
    }
    const int left = TimeLeft(*slot);
    if (!left) {
        slot->timedOut = true;
        context->errnum = ETIMEDOUT;
        return 0; // the end of the request
    }
    context->recv_timeout = left;
    errno = 0;
    const size_t n = slot->runtimeRecv(context, buffer, length);
    slot->received += n;
    if (n == 0 && std::chrono::steady_clock::now() >= slot->deadline)
        slot->timedOut = true;
    else if (n == 0 && context->errnum == 0)
        slot->sawEnd = true; // the peer closed its side
    return n;
}

int SendBeforeDeadline(struct soap *context, const char *data, size_t length)
{
    clContextSlot *slot = ContextSlot(context);
    if (!slot || !slot->runtimeSend)
        return SOAP_EOF;
    if (slot->answerLimit.count() > 0) {
        // A request goes out: its answer is awaited afresh, and sending
        // has the context's own time-out per step.
        if (slot->awaitingAnswer || slot->peer.empty()) {
            slot->received = 0;
            slot->sawEnd = false;
            slot->timedOut = false;
            slot->announced = 0;
            slot->peer = context->endpoint;
        }
        slot->awaitingAnswer = false;
        context->send_timeout = slot->silence;
        return slot->runtimeSend(context, data, length);
    }
    const int left = TimeLeft(*slot);
    if (!left) {
        slot->timedOut = true;
        context->errnum = ETIMEDOUT;
        return SOAP_EOF;
    }
    context->send_timeout = left;
    return slot->runtimeSend(context, data, length);
}

// An answer that announces more than the context may receive is refused
// before its body is read.
int ParseHeaderBounded(struct soap *context, const char *key, const char *value)
{
    clContextSlot *slot = ContextSlot(context);
    if (slot && key && value && context->recv_maxlength && strcasecmp(key, "Content-Length") == 0) {
        char *end = nullptr;
        const unsigned long long length = std::strtoull(value, &end, 10);
        if (end != value && length > context->recv_maxlength) {
            slot->announced = length;
            return context->error = SOAP_LENGTH;
        }
    }
    if (slot && slot->runtimeParseHeader)
        return slot->runtimeParseHeader(context, key, value);
    return SOAP_OK;
}

} // namespace

void LimitToDeadline(struct soap *context, std::chrono::milliseconds limit)
{
    clContextSlot *slot = ContextSlot(context);
    if (!slot)
        return;
    slot->deadline = std::chrono::steady_clock::now() + limit;
    slot->answerLimit = std::chrono::milliseconds(0);
    if (slot->deadlined)
        return; // the runtime's own functions are kept already
    slot->deadlined = true;
    slot->silence = context->recv_timeout > 0 ? context->recv_timeout : 0;
    slot->runtimeRecv = context->frecv;
    slot->runtimeSend = context->fsend;
    context->frecv = &RecvBeforeDeadline;
    context->fsend = &SendBeforeDeadline;
}

void LimitAnswers(struct soap *context, std::chrono::milliseconds limit)
{
    LimitToDeadline(context, limit);
    if (clContextSlot *slot = ContextSlot(context)) {
        slot->answerLimit = limit;
        slot->awaitingAnswer = false;
        if (!slot->runtimeParseHeader) {
            slot->runtimeParseHeader = context->fparsehdr;
            context->fparsehdr = &ParseHeaderBounded;
        }
    }
}

void DetachContextSlot(struct soap *context)
{
    clContextSlot *slot = ContextSlot(context);
    if (!slot)
        return;
    if (slot->deadlined) {
        context->frecv = slot->runtimeRecv;
        context->fsend = slot->runtimeSend;
    }
    if (slot->runtimeParseHeader)
        context->fparsehdr = slot->runtimeParseHeader;
    for (const clContextSlot::OpenWrite &w : slot->writes) {
        std::fclose(w.file);
        ::unlink(w.temporary.c_str());
    }
    for (FILE *file : slot->reads)
        std::fclose(file);
    context->user = nullptr;
    delete slot;
}

void InstallAttachmentHandlers(struct soap *context)
{
    context->fdimereadopen = &DimeReadOpen;
    context->fdimeread = &DimeRead;
    context->fdimereadclose = &DimeReadClose;
    context->fdimewriteopen = &DimeWriteOpen;
    context->fdimewrite = &DimeWrite;
    context->fdimewriteclose = &DimeWriteClose;
}

// ---------------------------------------------------------------------------
// Support functions

std::string send_job_helper(const std::string &name)
{
    std::string out;
    out.reserve(name.size() + 8);
    for (char ch : name) {
        switch (ch) {
        case '/': out += "&sl"; break;
        case '\\': out += "&bs"; break;
        case ':': out += "&pe"; break;
        case '<': out += "&ls"; break;
        case '>': out += "&gt"; break;
        case '|': out += "&pi"; break;
        case '?': out += "&qm"; break;
        case '*': out += "&st"; break;
        case '&': out += "&&"; break;
        default: out += ch; break;
        }
    }
    return out;
}

std::string FixPath(const std::string &path)
{
    if (path.empty())
        return path;
    const int last = CharSets::DBCS::LastAsciiPos(path);
    if (last >= 0 && (path[static_cast<size_t>(last)] == '\\' || path[static_cast<size_t>(last)] == '/'))
        return path;
    return path + (path.find('\\') != std::string::npos ? "\\" : "/");
}

bool file_Is_Written(const std::string &path)
{
    if (path.empty())
        return false;
    FILE *file = std::fopen(path.c_str(), "r+");
    if (file) {
        std::fclose(file);
        return true;
    }
    Log(0, "[SOAP] tried to access file %s which is still being written or does no longer exist",
                 path.c_str());
    return false;
}

bool IsRemoteEndpointLocal(const std::string &own, const std::string &server)
{
    const auto cut = [](const std::string &e) {
        const size_t colon = e.rfind(':');
        return colon == std::string::npos ? e : e.substr(0, colon);
    };
    const std::string a = cut(own);
    const std::string b = cut(server);
    return a == b || strcasecmp(b.c_str(), "http://localhost") == 0 || b == "http://127.0.0.1";
}

bool MapIncomingFileName(struct soap *context, int workflowId, int magic, const std::string &name,
                         const ConnectEntry *connection, std::string &path)
{
    path.clear();
    clContextSlot *slot = ContextSlot(context);
    if (!slot || name.empty() || HasParentComponent(name))
        return false;
    clSOAP *session = slot->session;
    const MTICKET_ACCESS *local = session ? session->LocalContainer() : nullptr;
    clFOLDER_VARIABLES *variables = slot->owner ? slot->owner->FolderVariables() : nullptr;
    std::vector<std::string> roots;
    std::string result;
    static const char kWorkflowFolder[] = "$(WorkflowFolder)";
    if (local && name.compare(0, sizeof kWorkflowFolder - 1, kWorkflowFolder) == 0) {
        const char *hot = nullptr;
        local->GetParameter(local->handle, 2, workflowId, "Workflow/HotFolder", PARAM_STRING, &hot, -1);
        const std::string folder = hot ? hot : "";
        result = folder + (name.size() > 18 ? name.substr(18) : std::string());
        roots.push_back(folder);
    } else {
        result = variables ? variables->Decode(name, false) : name;
    }
    if (local && magic != 0) {
        const size_t cut = result.find_last_of("\\/");
        const std::string folder = cut == std::string::npos ? result : result.substr(0, cut);
        const std::string file = cut == std::string::npos ? result : result.substr(cut + 1);
        const std::string sub = "/" + std::to_string(magic);
        const size_t question = file.find('?');
        if (question == std::string::npos) {
            result = folder + sub + "/" + file;
        } else {
            if (slot->randomCounter == 0)
                slot->randomCounter = std::rand() + 1;
            const size_t dot = file.find('.');
            result = folder + sub + "/" + std::to_string(slot->randomCounter)
                + (dot == std::string::npos ? std::string() : file.substr(dot));
        }
    }
    if (auto *table = dynamic_cast<clFOLDER_VARIABLES_IMP *>(variables))
        for (const FOLDER_MAPPING &m : table->Mappings())
            roots.push_back(m.folder);
    if (connection) {
        roots.emplace_back(connection->cPreviewFolder);
        roots.emplace_back(connection->cThumbnailFolder);
        roots.emplace_back(connection->cJDFFolder);
    }
    if (!ConfinedToRoots(result, roots)) {
        Log(0, "MapIncomingFileName(%s) outside the served folders", name.c_str());
        return false;
    }
    path = result;
    return true;
}

std::string PeerAddress(struct soap *context)
{
    const unsigned long ip = context->ip;
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>((ip >> 24) & 0xFF),
                  static_cast<int>((ip >> 16) & 0xFF), static_cast<int>((ip >> 8) & 0xFF),
                  static_cast<int>(ip & 0xFF));
    return text;
}

std::string EndpointHost(const std::string &endpoint)
{
    std::string host = endpoint;
    const std::string scheme = "http://";
    if (host.compare(0, scheme.size(), scheme) == 0)
        host.erase(0, scheme.size());
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos)
        host.erase(colon);
    return host;
}

ConnectionUse::~ConnectionUse()
{
    if (m_held)
        clConnectList::Instance()->releaseUse(m_connectionId);
}

void ConnectionUse::hold(int connectionId)
{
    if (m_held)
        return;
    clConnectList::Instance()->acquireUse(connectionId);
    m_connectionId = connectionId;
    m_held = true;
}

bool CallerConnection(struct soap *context, const char *remoteEndpoint, ConnectEntry &entry, ConnectionUse *use)
{
    clContextSlot *slot = ContextSlot(context);
    if (!slot || !slot->owner || !remoteEndpoint || !*remoteEndpoint)
        return false;
    const std::string peer = PeerAddress(context);
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
    const ConnectEntry *e = list->find(remoteEndpoint);
    if (!e || e->pCom != static_cast<void *>(slot->owner) || !e->bRegistered || EndpointHost(e->cEndpoint) != peer)
        return false;
    entry = *e;
    if (use)
        use->hold(e->iConnectionID);
    return true;
}

bool CallerIsServerOfSession(struct soap *context, bool registeredOnly)
{
    clContextSlot *slot = ContextSlot(context);
    if (!slot || !slot->owner)
        return false;
    const std::string peer = PeerAddress(context);
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
    for (int id = list->highest_id(); id > 0; --id) {
        const ConnectEntry *e = list->get(id);
        if (e && e->pCom == static_cast<void *>(slot->owner) && (!registeredOnly || e->bRegistered)
            && EndpointHost(e->cEndpoint) == peer)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Memory blocks of memory jobs

namespace {

struct MemoryEntry
{
    const unsigned char *block;
    size_t length;
};
std::mutex g_memoryMutex; // guards g_memory, g_nextMemoryToken
std::map<int, MemoryEntry> g_memory;
int g_nextMemoryToken = 0;

} // namespace

int RegisterMemoryBlock(const void *block, size_t length)
{
    if (!block)
        return 0;
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    const int token = NextFreeToken(g_memory, g_nextMemoryToken);
    g_memory[token] = MemoryEntry{static_cast<const unsigned char *>(block), length};
    return token;
}

void ReleaseMemoryBlock(int token)
{
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    g_memory.erase(token);
}

bool MemoryBlock(int token, int length, const unsigned char *&block)
{
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    const auto it = g_memory.find(token);
    if (it == g_memory.end() || length < 0 || static_cast<size_t>(length) > it->second.length)
        return false;
    block = it->second.block;
    return true;
}

// ---------------------------------------------------------------------------
// Client side

namespace {

sFileOpParams *MakeParams(clSOAP *session, const ConnectEntry *c, const std::string &local, const std::string &remote)
{
    auto *p = new sFileOpParams;
    p->context = session->NewCallContext();
    p->serverEndpoint = c->cEndpoint;
    p->callbackEndpoint = c->cRemoteEndpoint;
    p->localPath = local;
    p->remoteName = CharSets::Win2Utf8(remote);
    return p;
}

// Runs a transfer now or on a detached thread of its own; the transfer owns
// its parameters either way.
void RunTransfer(void (*transfer)(sFileOpParams *), sFileOpParams *p, bool synchronous)
{
    if (synchronous) {
        transfer(p);
        return;
    }
    try {
        std::thread(transfer, p).detach();
    } catch (...) {
        Log(0, "clSOAP: no thread for a transfer");
        delete p;
    }
}

} // namespace

int clSOAP::PutFile(ConnectEntry *c, const char *localPath, const char *remoteName, bool synchronous)
{
    Log(4000, "clSOAP::PutFile()");
    const std::string local = localPath ? localPath : "";
    const std::string remote = remoteName ? remoteName : "";
    if (!c || local.empty() || (local[0] != '&' && !CanOpen(local)))
        return -1;
    if (IsRemoteEndpointLocal(c->cRemoteEndpoint, c->cEndpoint) && c->pCom) {
        clFOLDER_VARIABLES *variables = static_cast<clSessionOwner *>(c->pCom)->FolderVariables();
        const std::string decoded = variables ? variables->Decode(remote, false) : remote;
        if (strcasecmp(decoded.c_str(), local.c_str()) == 0) {
            Log(2000, "clSOAP::PutFile() nothing to do");
            return 0;
        }
    }
    RunTransfer(&clSOAP::PutFileFunction, MakeParams(this, c, local, remote), synchronous);
    return 0;
}

void clSOAP::PutFileFunction(sFileOpParams *p)
{
    if (!p)
        return;
    Log(4000, "clSOAP::PutFileThread() started");
    const bool fromStdin = !p->localPath.empty() && p->localPath[0] == '&';
    FILE *source = fromStdin ? stdin : std::fopen(p->localPath.c_str(), "rb");
    if (!source) {
        soap_sender_fault(p->context, "Cannot open file", nullptr);
        delete p;
        return;
    }
    if (fromStdin)
        std::clearerr(stdin);
    if (clContextSlot *slot = ContextSlot(p->context))
        slot->fileName = p->localPath;
    const REQUEST request = [p](int filetype, xsd__base64Binary &data) {
        int result = 0;
        const int status = soap_call_nspalendi__putfile(p->context, p->serverEndpoint.c_str(), "",
                                                        const_cast<char *>(p->callbackEndpoint.c_str()), filetype,
                                                        const_cast<char *>(p->remoteName.c_str()), data, result);
        if (status != SOAP_OK)
            LogSoapFault(p->context, "clSOAP::PutFileThread()");
        NoteCallOutcome(p->context);
        return status;
    };
    const long long size = fromStdin ? -1 : SizeOf(source);
    if (size <= 0 || size > INT_MAX) {
        SendChunks(p->context, source, fromStdin, true, request, nullptr);
        if (!fromStdin)
            std::fclose(source);
    } else {
        char number[32];
        std::snprintf(number, sizeof number, "%ld", -1L);
        SendWhole(p->context, source, size, 2, p->callbackEndpoint + "," + number + "," + p->remoteName, request);
    }
    delete p;
    Log(4000, "clSOAP::PutFileThread() ended");
}

int clSOAP::GetFile(ConnectEntry *c, const char *localPath, const char *remoteName, bool synchronous)
{
    Log(4000, "clSOAP::GetFile()");
    if (!c)
        return 0;
    RunTransfer(&clSOAP::GetFileFunction, MakeParams(this, c, localPath ? localPath : "", remoteName ? remoteName : ""),
                synchronous);
    return 0;
}

void clSOAP::GetFileFunction(sFileOpParams *p)
{
    if (!p)
        return;
    Log(4000, "clSOAP::GetFileThread() started");
    if (clContextSlot *slot = ContextSlot(p->context)) {
        slot->fileName = p->localPath;
        // The file itself streams to disk: it may take long and be large.
        LimitAnswers(p->context, kDownloadLimit);
    }
    p->context->recv_maxlength = kDownloadBytes;
    nspalendi__getfileResponse response;
    const int status = soap_call_nspalendi__getfile(p->context, p->serverEndpoint.c_str(), "",
                                                    const_cast<char *>(p->callbackEndpoint.c_str()), 0,
                                                    const_cast<char *>(p->remoteName.c_str()), response);
    if (status != SOAP_OK)
        LogSoapFault(p->context, "clSOAP::GetFileThread()");
    NoteCallOutcome(p->context);
    NoticeToServerConnection(p->serverEndpoint, GUINOTIFICATION_GETFILE, p->localPath);
    delete p;
    Log(4000, "clSOAP::GetFileThread() ended");
}

int clSOAP::SendJob(ConnectEntry *c, const JobIdentification &job, const char *localPath, const char *remoteName)
{
    Log(4000, "clSOAP::SendJob()");
    const std::string local = localPath ? localPath : "";
    std::string remote = remoteName ? remoteName : "";
    if (!c || local.empty())
        return -1;
    const bool memory = local == "$(MEMAPI)";
    if (!memory && local[0] != '&' && !CanOpen(local))
        return -1;
    if (remote.compare(0, 2, "$(") != 0)
        remote = "$(JOB)/" + send_job_helper(remote);
    sFileOpParams *p = MakeParams(this, c, local, remote);
    p->session = this;
    p->job = job;
    if (memory) {
        // Sent now; the server's answer comes back in iTicketID.
        const bool sent = SendJobRequests(p, nullptr);
        const int result = sent ? p->job.iTicketID : -1;
        delete p;
        return result;
    }
    if (!m_sendJobQueue) {
        delete p;
        return 0;
    }
    return m_sendJobQueue->Queue(p) ? 0 : -1;
}

bool clSOAP::SendJobRequests(sFileOpParams *p, const std::function<bool()> &stopping)
{
    Log(4000, "clSOAP::SendJobThread() started");
    const bool fromStdin = !p->localPath.empty() && p->localPath[0] == '&';
    const bool memory = p->localPath == "$(MEMAPI)";
    const unsigned char *block = nullptr;
    if (memory && !MemoryBlock(p->job.iWorkflowID, p->job.iMultiFileMagic, block)) {
        Log(0, "SendJobThread() no memory block %d of %d bytes", p->job.iWorkflowID, p->job.iMultiFileMagic);
        NoteCallFailure("the memory block of the job is not registered");
        return false;
    }
    FILE *source = memory ? nullptr : fromStdin ? stdin : std::fopen(p->localPath.c_str(), "rb");
    if (!source && !memory) {
        Log(0, "SendJobThread() Cannot open file (%s)", p->localPath.c_str());
        NoteCallFailure("cannot open " + p->localPath + ": " + std::strerror(errno));
        soap_sender_fault(p->context, "Cannot open file", nullptr);
        return false;
    }
    if (fromStdin)
        std::clearerr(stdin);
    if (clContextSlot *slot = ContextSlot(p->context))
        slot->fileName = p->localPath;
    JobIdentification &job = p->job;
    int answer = 0;
    const REQUEST request = [p, &job, &answer](int filetype, xsd__base64Binary &data) {
        xsd__sJobIdentification ident;
        ident.cUserName = job.cUserName.empty() ? nullptr : const_cast<char *>(job.cUserName.c_str());
        ident.cUserPassword = const_cast<char *>(job.cUserPassword.c_str());
        ident.cWorkflowName = job.cWorkflowName.empty() ? nullptr : const_cast<char *>(job.cWorkflowName.c_str());
        ident.iUserID = job.iUserID;
        ident.iWorkflowID = job.iWorkflowID;
        ident.iMultiFileMagic = job.iMultiFileMagic;
        ident.iTicketID = job.iTicketID;
        int result = 0;
        const int status = soap_call_nspalendi__sendjob(p->context, p->serverEndpoint.c_str(), "",
                                                        const_cast<char *>(p->callbackEndpoint.c_str()), ident,
                                                        filetype, const_cast<char *>(p->remoteName.c_str()), data,
                                                        result);
        if (status != SOAP_OK)
            LogSoapFault(p->context, "clSOAP::SendJobThread()");
        NoteCallOutcome(p->context);
        answer = result;
        return status;
    };
    bool ok;
    const long long size = memory ? job.iMultiFileMagic : fromStdin ? -1 : SizeOf(source);
    if (memory) {
        xsd__base64Binary data = PelvarSoapContext::EmptyBinary();
        data.__ptr = const_cast<unsigned char *>(block);
        data.__size = job.iMultiFileMagic;
        data.type = const_cast<char *>(kOctetStream);
        data.options = soap_dime_option(p->context, 5, (p->callbackEndpoint + "," + p->remoteName).c_str());
        soap_set_omode(p->context, SOAP_ENC_DIME);
        ok = request(0, data) == SOAP_OK;
        soap_clr_omode(p->context, SOAP_ENC_DIME);
        job.iTicketID = answer;
    } else if (size <= 0 || size > INT_MAX) {
        ok = SendChunks(p->context, source, fromStdin, false, request, stopping);
        if (!fromStdin)
            std::fclose(source);
    } else {
        char numbers[40];
        std::snprintf(numbers, sizeof numbers, "%ld,%ld", static_cast<long>(job.iWorkflowID),
                      static_cast<long>(job.iMultiFileMagic));
        ok = SendWhole(p->context, source, size, 3, p->callbackEndpoint + "," + numbers + "," + p->remoteName,
                       request);
    }
    Log(4000, "clSOAP::SebdJobThread() ended");
    return ok;
}

void clSOAP::SendJobProcess(sFileOpParams *job, const clSEND_JOB_QUEUE::POOL::StopSignal &stop)
{
    if (!job)
        return;
    if (!job->session) {
        Log(4000, "clSOAP::SebdJobThread() ended catch %d", 1);
        clSEND_JOB_QUEUE::JobNotSent(job);
        return;
    }
    if (!SendJobRequests(job, [&stop] { return stop.Stopping(); })) {
        // Not (completely) delivered: reported as failed, never as sent.
        clSEND_JOB_QUEUE::JobNotSent(job);
        return;
    }
    NoticeToServerConnection(job->serverEndpoint, GUINOTIFICATION_JOBSENT, job->localPath);
    delete job;
}

// ---------------------------------------------------------------------------
// Preview, thumbnail and JDF uploads

namespace {

std::string JobText(const MTICKET_ACCESS *c, int id, const char *key)
{
    const char *value = nullptr;
    if (!c->GetParameter(c->handle, 3, id, key, PARAM_STRING, &value, -1) || !value)
        return std::string();
    return value;
}

int JobInt(const MTICKET_ACCESS *c, int id, const char *key, int fallback)
{
    int value = fallback;
    if (!c->GetParameter(c->handle, 3, id, key, PARAM_INT, &value, -1))
        return fallback;
    return value;
}

bool StatusExcludesPreview(const MTICKET_ACCESS *c, int jobId, int &status)
{
    status = JobInt(c, jobId, "Job/Identification/Status", -1);
    for (int excluded : {-1, 0, 1, 16, 64, 176, 177, 192})
        if (status == excluded)
            return true;
    return false;
}

// Sends one file of a job as a job of the connection; false when the
// connection is gone.
bool SendAsJob(int connectionId, const JobIdentification &job, const std::string &path, const std::string &remote)
{
    ConnectEntry copy;
    {
        clConnectList *list = clConnectList::Instance();
        SysLib::MUTEX_LOCK lock(list->Mutex());
        const ConnectEntry *c = list->get(connectionId);
        if (!c || !c->pCom)
            return false;
        copy = *c;
    }
    clSOAP *session = static_cast<clSessionOwner *>(copy.pCom)->Session();
    return session && session->SendJob(&copy, job, path.c_str(), remote.c_str()) == 0;
}

bool ConnectionUser(int connectionId, int &user)
{
    clConnectList *list = clConnectList::Instance();
    SysLib::MUTEX_LOCK lock(list->Mutex());
    const ConnectEntry *c = list->get(connectionId);
    if (!c)
        return false;
    user = c->iUserID;
    return true;
}

int SendPageFiles(const MTICKET_ACCESS *container, int jobId, int connectionId, int page, bool thumbnail)
{
    const char *label = thumbnail ? "SOAP-SendThumbnailFile" : "SOAP-SendPreviewFiles";
    int user = 0;
    if (!container || !ConnectionUser(connectionId, user)) {
        Log(0, "%s(%d) no connection", label, jobId);
        return 255;
    }
    int status = 0;
    if (StatusExcludesPreview(container, jobId, status)) {
        Log(3000, "%s(%d) can't send preview, iJobStatus=%d", label, jobId, status);
        return 254;
    }
    Log(4000, "%s(%d)", label, jobId);
    std::string folder = FixPath(JobText(container, jobId, "System/Folders/Preview"));
    if (thumbnail) {
        const std::string own = FixPath(JobText(container, jobId, "System/Folders/Thumbnail"));
        if (!own.empty())
            folder = own;
    }
    const std::string fileName = JobText(container, jobId, "Output/Preview/Filename");
    const int pageCount = JobInt(container, jobId, "Output/Preview/PageCount", 0);
    JobIdentification job;
    job.iUserID = user;
    job.cWorkflowName = thumbnail ? "$Thumbnail$" : "$Preview$";
    job.iWorkflowID = JobInt(container, jobId, "Job/Identification/WorkflowID", 0);
    job.iTicketID = jobId;
    const int first = thumbnail ? 1 : (page != 0 ? page : 1);
    const int last = thumbnail ? 1 : (page != 0 ? page : pageCount);
    for (int p = first; p <= last; ++p) {
        std::string path = folder + fileName;
        if (path.size() > kNoticePathLength)
            continue;
        const size_t placeholder = path.find("%04d");
        if (placeholder != std::string::npos) {
            char number[16];
            std::snprintf(number, sizeof number, "%04d", p);
            path.replace(placeholder, 4, number);
        }
        if (file_Is_Written(path))
            SendAsJob(connectionId, job,
                      path, std::string(thumbnail ? "$(ThumbnailFolder)/" : "$(PreviewFolder)/") + clCOMBase::GetFileName(path));
    }
    Log(4000, "%s(%d) done", label, jobId);
    return 0;
}

} // namespace

int SendPreviewFiles(const MTICKET_ACCESS *container, int jobId, int connectionId, int page)
{
    return SendPageFiles(container, jobId, connectionId, page, false);
}

int SendThumbnailFile(const MTICKET_ACCESS *container, int jobId, int connectionId)
{
    return SendPageFiles(container, jobId, connectionId, 1, true);
}

int SendPreview(const MTICKET_ACCESS *container, int jobId, int connectionId, int page)
{
    clConnectList *list = clConnectList::Instance();
    {
        SysLib::MUTEX_LOCK lock(list->Mutex());
        ConnectEntry *c = list->get(connectionId);
        if (!c) {
            Log(0, "SOAP-SendPreview(%d) no connection", jobId);
            return -1;
        }
        if (c->bSendPreviewActive) {
            Log(0, "SOAP-SendPreview(%d) can't send preview, iSendPreviewActive!", jobId);
            return -3;
        }
        int status = 0;
        if (!container || StatusExcludesPreview(container, jobId, status)) {
            Log(3000, "SOAP-SendPreview(%d) can't send preview, iJobStatus=%d", jobId, status);
            return -2;
        }
        c->bSendPreviewActive = 1; // tested and set under the list's lock
    }
    const int result = SendPreviewFiles(container, jobId, connectionId, page);
    {
        SysLib::MUTEX_LOCK lock(list->Mutex());
        if (ConnectEntry *c = list->get(connectionId))
            c->bSendPreviewActive = 0;
    }
    Log(4000, "SOAP-SendPreview(%d) done", jobId);
    return result;
}

int SendJdfFile(const MTICKET_ACCESS *container, int jobId, int connectionId)
{
    int user = 0;
    if (!container || !ConnectionUser(connectionId, user))
        return 255;
    std::string folder = JobText(container, jobId, "Workflow/RemoteOutFolder");
    const int last = CharSets::DBCS::LastAsciiPos(folder);
    if (last < 0 || (folder[static_cast<size_t>(last)] != '\\' && folder[static_cast<size_t>(last)] != '/'))
        folder += "\\";
    const std::string path = folder + JobText(container, jobId, "Output/Jdf/FileName");
    JobIdentification job;
    job.iUserID = user;
    job.cWorkflowName = "$(JDF)";
    job.iWorkflowID = JobInt(container, jobId, "Job/Identification/WorkflowID", 0);
    job.iTicketID = jobId;
    SendAsJob(connectionId, job, path, "$(JDFFolder)\\" + clCOMBase::GetFileName(path));
    return 0;
}
