#pragma once
// Inside the connector only: the generated bindings and the context set-up
// every SOAP context of the connector shares.
#include "PelvarSoapH.h"

namespace PelvarSoapContext {
// The namespace table of the job-ticket service (the service URI is
// PELVAR_SERVICE_NAMESPACE).
extern struct Namespace *const NamespacesTable;
// SOAP 1.1, the request element with the service namespace as default
// namespace, no keep-alive, no chunking, the service's namespace table.
void Init(struct soap *context);
} // namespace PelvarSoapContext
