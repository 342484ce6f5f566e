#include "server/bindings/miraboframe.h"
#include "server/bindings/soapcontextrecord.h"
#include "miraboH.h"
#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern SOAP_NMAC struct Namespace mirabo_namespaces[];

namespace mirabo {
namespace {

constexpr unsigned kMaxNesting = 64;

// The handles the receive-open callback gave for the message being read, with
// their DIME types. One per context: a connection's copy gets an empty one of
// its own, and a new message empties it, so a handle of an earlier message
// (freed by then) never passes for one of this message.
struct ReceivedAttachments
{
    static constexpr char kPluginId[] = "lomvard-mirabo-received";

    // A connection's copy keeps the wrapped callbacks and no handle.
    ReceivedAttachments forCopy() const
    {
        ReceivedAttachments copy;
        copy.open = open;
        copy.readOpen = readOpen;
        copy.initRecv = initRecv;
        return copy;
    }

    struct Handle
    {
        void *handle;
        std::string type;
    };
    void *(*open)(struct soap *, const char *, const char *, const char *) = nullptr; // wrapped
    void *(*readOpen)(struct soap *, void *, const char *, const char *, const char *) = nullptr; // wrapped
    int (*initRecv)(struct soap *) = nullptr; // wrapped
    std::vector<Handle> handles;
};

ReceivedAttachments *recordOf(struct soap *soap)
{
    return SoapContextRecord::of<ReceivedAttachments>(soap);
}

void *recordingOpen(struct soap *soap, const char *id, const char *type, const char *options)
{
    ReceivedAttachments *record = recordOf(soap);
    if (!record || !record->open)
        return nullptr;
    void *handle = record->open(soap, id, type, options);
    if (handle)
        record->handles.push_back({handle, type ? type : ""});
    return handle;
}

// A send-open callback that makes no handle (the file can't be opened) and
// sets no error would make the runtime send the object that __ptr points at
// as the attachment's bytes; the answer ends with the end-of-input error
// instead.
void *guardedReadOpen(struct soap *soap, void *ptr, const char *id, const char *type,
                      const char *options)
{
    ReceivedAttachments *record = recordOf(soap);
    void *handle = record && record->readOpen ? record->readOpen(soap, ptr, id, type, options)
                                              : nullptr;
    if (!handle && soap->error == SOAP_OK)
        soap->error = SOAP_EOF;
    return handle;
}

// Puts the two wrappers in front of the DIME callbacks the context has now,
// once each. Without a send-open callback no attachment goes out at all:
// this service sends none from memory.
void wrapCallbacks(struct soap *soap, ReceivedAttachments *record)
{
    if (soap->fdimewriteopen != recordingOpen) {
        record->open = soap->fdimewriteopen;
        soap->fdimewriteopen = record->open ? recordingOpen : nullptr;
    }
    if (soap->fdimereadopen != guardedReadOpen) {
        record->readOpen = soap->fdimereadopen;
        soap->fdimereadopen = guardedReadOpen;
    }
}

// Runs as each message begins to arrive: forgets the handles of an earlier
// message and wraps callbacks installed after the context was prepared.
int forgetOnNewMessage(struct soap *soap)
{
    ReceivedAttachments *record = recordOf(soap);
    if (!record)
        return SOAP_OK;
    record->handles.clear();
    wrapCallbacks(soap, record);
    return record->initRecv ? record->initRecv(soap) : SOAP_OK;
}

// "Validation constraint violation: <reason><detail> in element <name>", the
// name being the element read last (left out when none was read).
const char *validationFault(struct soap *soap, const char *reason, const char *detail)
{
    std::string text = "Validation constraint violation: ";
    text += reason;
    text += detail ? detail : "";
    if (*soap->tag) {
        text += " in element <";
        text += soap->tag;
        text += '>';
    }
    return soap_strdup(soap, text.c_str());
}

// The fault strings clients of this service know, where the runtime's own
// differ; everything else keeps the runtime's code and string.
void setFaultText(struct soap *soap, const char **code, const char **text)
{
    switch (soap->error) {
    case SOAP_PROHIBITED:
        *text = validationFault(soap, "prohibited attribute present", nullptr);
        break;
    case SOAP_NULL:
        *text = validationFault(soap, "nil not allowed", nullptr);
        break;
    case SOAP_TAG_MISMATCH:
        *text = validationFault(soap, "tag name or namespace mismatch", nullptr);
        break;
    case SOAP_TYPE:
        *text = validationFault(soap, "data type mismatch ", soap->type);
        break;
    case SOAP_MUSTUNDERSTAND:
        if (soap->version == 2)
            break; // the runtime's SOAP 1.2 form
        *code = "SOAP-ENV:MustUnderstand";
        *text = soap_strdup(soap, ("The data in element '" + std::string(soap->tag)
                                   + "' must be understood but cannot be handled").c_str());
        break;
    case 405:
        *text = "HTTP Error: 405 Method Not Allowed";
        break;
    default:
        break;
    }
}

// A GET is a client fault like any other (HTTP status 500, not 405).
int refuseGet(struct soap *soap)
{
    soap->version = 1; // no envelope was read: answer in SOAP 1.1
    return soap_sender_fault(soap, "HTTP GET method not implemented", nullptr);
}

// Methods other than POST and GET: HTTP status 405.
int refuseMethod(struct soap *soap)
{
    soap->version = 1;
    return soap->error = 405;
}

} // namespace

bool prepareServiceContext(struct soap *soap)
{
    soap_set_namespaces(soap, mirabo_namespaces);
    soap_clr_imode(soap, SOAP_IO_KEEPALIVE | SOAP_XML_STRICT);
    soap_clr_omode(soap, SOAP_IO_KEEPALIVE | SOAP_IO_CHUNK | SOAP_ENC_ZLIB | SOAP_XML_INDENT
                             | SOAP_XML_NIL | SOAP_C_NILSTRING);
    soap_set_omode(soap, SOAP_C_UTFSTRING);
    // No message of this service nests deeper than a dozen elements; the
    // bytes of a message are held to their limit by the listener's gate.
    soap->maxlevel = kMaxNesting;
    soap->fseterror = setFaultText;
    soap->fget = refuseGet;
    soap->fput = soap->fpatch = soap->fdel = soap->fopt = soap->fhead = refuseMethod;
    ReceivedAttachments *record = SoapContextRecord::install<ReceivedAttachments>(soap);
    if (!record)
        return false;
    wrapCallbacks(soap, record);
    if (soap->fprepareinitrecv != forgetOnNewMessage) {
        record->initRecv = soap->fprepareinitrecv;
        soap->fprepareinitrecv = forgetOnNewMessage;
    }
    return true;
}

void *receivedAttachment(struct soap *soap, const xsd__base64Binary &content, const char *type)
{
    if (!content.__ptr || !content.type || !type || std::strcmp(content.type, type) != 0)
        return nullptr;
    const ReceivedAttachments *record = recordOf(soap);
    if (!record)
        return nullptr;
    for (const ReceivedAttachments::Handle &h : record->handles) {
        if (h.handle == content.__ptr && h.type == type)
            return h.handle;
    }
    return nullptr;
}

int endOfInputFault(struct soap *soap)
{
    return soap_sender_fault(soap, "End of file or no input: Operation interrupted or timed out",
                             nullptr);
}

bool setDownloadAttachment(struct soap *soap, xsd__base64Binary &content, void *handle,
                           long long size, const char *type)
{
    if (!handle || size < 0 || size > INT_MAX || !type)
        return false;
    content.__ptr = static_cast<unsigned char *>(handle);
    content.__size = static_cast<int>(size);
    content.id = nullptr; // the runtime makes "cid:id" plus a number
    content.type = soap_strdup(soap, type);
    content.options = soap_dime_option(soap, 0, "My Submit");
    // A literal answer carries attachments only in this mode; without it the
    // runtime would write the handle's own bytes inline.
    soap_set_omode(soap, SOAP_ENC_DIME);
    return true;
}

} // namespace mirabo
