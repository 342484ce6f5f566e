#include "proofing/connector/soapcontext_p.h"

// The runtime library looks for a global table; the service's is the one.
struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"nspalendi", PELVAR_SERVICE_NAMESPACE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace PelvarSoapContext {

struct Namespace *const NamespacesTable = namespaces;

void Init(struct soap *context)
{
    soap_init1(context, SOAP_IO_DEFAULT);
    soap_set_namespaces(context, namespaces);
}

} // namespace PelvarSoapContext
