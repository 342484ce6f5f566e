#pragma once

// What the client service's frame needs of a runtime context beyond the
// generated binding. The listener calls prepareServiceContext once on its
// context after soap_init (every connection's copy inherits it). The bodies
// that take an upload call receivedAttachment and answer one they can't take
// with endOfInputFault; the download bodies fill their answer with
// setDownloadAttachment. No gSOAP header is needed to include this one.

struct soap;

namespace mirabo {

class xsd__base64Binary;

// Sets up a context for the client service: its namespace table, the output
// mode of its answers (texts as UTF-8; no keep-alive, chunking, compression,
// indentation, nil output or strict reading: a body may still turn on
// chunking and compression for its own answer), a nesting depth of 64
// elements at most for what it reads, and the record of received
// attachments; the fault strings where the runtime's differ from the
// service's, a GET answered as a client fault and other methods than POST
// with HTTP status 405. The DIME callbacks the context holds when a message
// begins to arrive are wrapped (so they may be installed before or after
// this call): every handle the receive-open callback gives is recorded, and
// when the send-open callback makes no handle (a file that can't be opened)
// the answer ends with the end-of-input error, never with the bytes of the
// object __ptr points at. Gives false when the record can't be registered.
bool prepareServiceContext(struct soap *soap);

// The handle that the receive-open callback made for the attachment bound to
// `content` in the request being served, when it was made for a record of
// DIME type `type`; null for inline content, for another type, for an
// attachment the callback made no handle for (the runtime then keeps it in
// memory) and for no content at all. A body answers a null with a fault and
// never takes content->__ptr as a handle.
void *receivedAttachment(struct soap *soap, const xsd__base64Binary &content, const char *type);

// The answer of an upload the body can't take (incomplete or not stored):
// the client fault "End of file or no input: ...". A body returns this
// instead of SOAP_EOF, which the runtime answers with no fault at all on a
// context with receive or send time-outs (the listener sets them).
int endOfInputFault(struct soap *soap);

// Makes `content` the download attachment of the answer: `handle` is what the
// send callbacks read `size` bytes from, `type` the DIME type ("data/bin" or
// "streamer"); the record gets no id (the runtime makes one) and the option
// "My Submit". Also turns on the DIME output that a literal answer needs to
// carry an attachment at all (without it the runtime would write the
// handle's own bytes inline). False, and nothing set, for a null handle or
// type and for a size outside 0 to 2^31 - 1, which one record can't announce;
// the body then refuses the download.
bool setDownloadAttachment(struct soap *soap, xsd__base64Binary &content, void *handle,
                           long long size, const char *type);

} // namespace mirabo
