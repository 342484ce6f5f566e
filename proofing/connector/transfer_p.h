#pragma once
// Inside the connector only: the per-context state of file transfers and the
// helpers that the callback service and the transfers share.
#include "proofing/connector/connectlist.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct soap;
class clSOAP;
class clSessionOwner;

// What one SOAP context of the connector carries in its user slot. Each
// context has a slot of its own (a copy of a context gets a new one from
// NewCallContext or the callback server), so the file-name slot, the random
// name counter and the open attachment files are per transfer or request.
// Only the thread that uses the context touches it.
struct clContextSlot
{
    struct soap *context = nullptr; // the context this slot belongs to
    clSessionOwner *owner = nullptr; // the communication object (server contexts)
    clSOAP *session = nullptr;
    std::string fileName;     // target of an arriving attachment with option type 1
    int randomCounter = 0;    // for incoming names holding "?"
    bool server = false;      // a callback-server request context
    // A request with a whole deadline: the runtime's own receive and send
    // functions, called with what is left of it (see LimitToDeadline).
    bool deadlined = false;
    std::chrono::steady_clock::time_point deadline;
    int silence = 0; // the receive and send time-out in seconds before the deadline was set
    // An outgoing call's answer limit (see LimitAnswers): the deadline is set
    // anew when the first byte of an answer is awaited after a request went
    // out. 0: the deadline is fixed (LimitToDeadline).
    std::chrono::milliseconds answerLimit{0};
    bool awaitingAnswer = false; // the deadline of the current answer is set
    bool timedOut = false;       // a read or write ended because the deadline passed
    // Of the current answer: bytes read, whether the peer ended it, and the
    // endpoint the request went to.
    unsigned long long received = 0;
    bool sawEnd = false;
    std::string peer;
    unsigned long long announced = 0; // an announced length over the bound; 0: none
    int (*runtimeParseHeader)(struct soap *, const char *, const char *) = nullptr;
    size_t (*runtimeRecv)(struct soap *, char *, size_t) = nullptr;
    int (*runtimeSend)(struct soap *, const char *, size_t) = nullptr;
    // Attachment files opened by the write handlers and not yet closed: the
    // stream handle, its temporary name and its final name.
    struct OpenWrite
    {
        FILE *file;
        std::string temporary;
        std::string target;
    };
    std::vector<OpenWrite> writes;
    std::vector<void *> streamed; // handles of attachments written to disk this request
    std::vector<FILE *> reads;    // files the read handlers have not closed yet
};

// The slot of a context, or null when it has none.
clContextSlot *ContextSlot(struct soap *context);
// Gives a context a slot of its own (replacing whatever a copy inherited).
clContextSlot *AttachContextSlot(struct soap *context, clSessionOwner *owner, clSOAP *session, bool server);
// Every later read and write of the context ends by `limit` from now: each
// waits at most what is left, and none starts after it. The context must
// have its slot.
void LimitToDeadline(struct soap *context, std::chrono::milliseconds limit);
// Every answer the context receives must arrive whole within `limit` from
// the moment it is awaited (the first read after a request went out),
// however the peer trickles its bytes; a request's own sending waits at most
// the context's send time-out per step. The context must have its slot.
void LimitAnswers(struct soap *context, std::chrono::milliseconds limit);
// Closes what the attachment handlers left open (temporary files removed)
// and frees the slot; the context keeps no slot.
void DetachContextSlot(struct soap *context);
// The attachment stream handlers, installed in every context.
void InstallAttachmentHandlers(struct soap *context);

// The text of a DIME options field as the runtime hands it on (type, length,
// text, a NUL after the field): false for a type outside 1 to 3 or a text
// that does not end exactly at its announced length.
bool DimeOptionText(const char *options, std::string &text);

// The escaped form of a remote job name (see SendJob).
std::string send_job_helper(const std::string &name);
// A folder text with its separator at the end (empty stays empty).
std::string FixPath(const std::string &path);
bool file_Is_Written(const std::string &path);
bool IsRemoteEndpointLocal(const std::string &own, const std::string &server);

// Maps an incoming file name to a local path. Names that leave the folders
// this side serves (".." components, absolute paths outside the folder
// variables' folders, the workflow hot folder and the connection folders)
// give false and an empty path.
bool MapIncomingFileName(struct soap *context, int workflowId, int magic, const std::string &name,
                         const ConnectEntry *connection, std::string &path);

// The peer of a request context as "a.b.c.d".
std::string PeerAddress(struct soap *context);
// The host part of "http://host:port".
std::string EndpointHost(const std::string &endpoint);
// A copy of the connection that `remoteEndpoint` names, when the request's
// socket peer is the host of that connection's server endpoint, the
// connection belongs to the session the request arrived at and it is
// registered. Nothing else of the request is read or stored before this.
bool CallerConnection(struct soap *context, const char *remoteEndpoint, ConnectEntry &entry,
                      class ConnectionUse *use = nullptr);

// A request's use of its connection's container and notification interface
// (see clConnectList::acquireUse): held from a successful CallerConnection
// given it until the object goes, so a logout meanwhile waits before it
// destroys what the copied entry points to.
class ConnectionUse
{
public:
    ConnectionUse() = default;
    ~ConnectionUse();
    ConnectionUse(const ConnectionUse &) = delete;
    ConnectionUse &operator=(const ConnectionUse &) = delete;
    void hold(int connectionId); // with the list's lock held
private:
    int m_connectionId = 0;
    bool m_held = false;
};
// True when the request's peer is the server host of one of the session's
// connections (registered or not when `registeredOnly` is false).
bool CallerIsServerOfSession(struct soap *context, bool registeredOnly);

// Uploads the server asks for with commands, from the session's local
// container: the preview pages, the thumbnail and the JDF file of a job
// ticket, each sent as a job through the connection's session. SendPreview:
// 0 done, -1 no connection, -2 the job's status excludes previews, -3 a
// preview upload of the connection runs already. SendPreviewFiles and
// SendThumbnailFile: 0 done, 254 status excludes previews, 255 no
// connection. Page 0 sends every page. A status that cannot be read
// excludes previews.
int SendPreview(const MTICKET_ACCESS *container, int jobId, int connectionId, int page);
int SendPreviewFiles(const MTICKET_ACCESS *container, int jobId, int connectionId, int page);
int SendThumbnailFile(const MTICKET_ACCESS *container, int jobId, int connectionId);
int SendJdfFile(const MTICKET_ACCESS *container, int jobId, int connectionId);

// Memory jobs: a job whose local path is "$(MEMAPI)" sends the block whose
// token is the job's iWorkflowID, iMultiFileMagic bytes long (never more
// than were registered). Any thread may call these.
int RegisterMemoryBlock(const void *block, size_t length); // the token, 0 for a null block
void ReleaseMemoryBlock(int token);
bool MemoryBlock(int token, int length, const unsigned char *&block);

// The next token from `counter` (1 to INT_MAX, wrapping) that `table` does
// not hold yet; the caller holds the table's lock.
template <typename TABLE>
int NextFreeToken(const TABLE &table, int &counter)
{
    do {
        counter = counter >= 0x7FFFFFFF ? 1 : counter + 1;
    } while (table.count(counter));
    return counter;
}
