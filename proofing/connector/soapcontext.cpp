#include "proofing/connector/soapcontext_p.h"

#include <cstdio>

// The runtime library looks for a global table; the service's is the one.
struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"nspalendi", PELVAR_SERVICE_NAMESPACE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The fault text of an operation the service does not know is the
// protocol's own, without the runtime's explanation after it.
void SetFaultText(struct soap *context, const char **, const char **text)
{
    if (context->error != SOAP_NO_METHOD || !text || *text)
        return;
    std::snprintf(context->msgbuf, sizeof context->msgbuf, "Method '%s' not implemented", context->tag);
    *text = context->msgbuf;
}

} // namespace

namespace PelvarSoapContext {

struct Namespace *const NamespacesTable = namespaces;

void Init(struct soap *context)
{
    soap_init1(context, SOAP_IO_DEFAULT);
    soap_set_namespaces(context, namespaces);
    context->fseterror = &SetFaultText;
}

} // namespace PelvarSoapContext
