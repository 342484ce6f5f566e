#pragma once
// Inside the connector only: the generated bindings and the context set-up
// every SOAP context of the connector shares.
#include "PelvarSoapH.h"

namespace PelvarSoapContext {
// The namespace table of the job-ticket service (the service URI is
// PELVAR_SERVICE_NAMESPACE).
extern struct Namespace *const NamespacesTable;
// SOAP 1.1, no keep-alive, no chunking, the service's namespace table (the
// message element's default namespace comes from the bindings themselves).
void Init(struct soap *context);
// A binary value without bytes, type or options.
inline PelvarSoap::xsd__base64Binary EmptyBinary()
{
    PelvarSoap::xsd__base64Binary data;
    data.__ptr = nullptr;
    data.__size = 0;
    data.id = nullptr;
    data.type = nullptr;
    data.options = nullptr;
    return data;
}
} // namespace PelvarSoapContext
