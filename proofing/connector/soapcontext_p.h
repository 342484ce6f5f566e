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
} // namespace PelvarSoapContext
