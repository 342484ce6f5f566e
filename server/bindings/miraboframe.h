#pragma once

// What the client service's frame needs of a runtime context beyond the
// generated binding. The listener calls prepareServiceContext once on its
// context after installing the DIME callbacks (every connection's copy
// inherits it); the operation bodies that take an upload call
// receivedAttachment. No gSOAP header is needed to include this one.

struct soap;

namespace mirabo {

class xsd__base64Binary;

// Sets up a context for the client service: its namespace table, the output
// mode of its answers (texts as UTF-8; no keep-alive, chunking, compression,
// indentation, nil output or strict reading: a body may still turn on
// chunking and compression for its own answer) and the record of received
// attachments; the fault strings where the runtime's differ from the
// service's, and a GET answered as a client fault. The DIME receive-open callback installed at this moment is
// wrapped so that every handle it gives is recorded; call it again after
// changing that callback. Gives false when the record can't be registered.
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
