#pragma once
// What every designer-service operation body shares: the caller check and
// the server core. For the bodies only.
#include "server/service/bodyfaults_p.h"
#include "server/service/connectionmanager.h"
#include "stdsoap2.h"

class SarocServer;

namespace DesignerFrame {

// The designer's flavour with the installation's secret as its password.
inline bool callerIsDesigner(struct soap *soap)
{
    return ConnectionManager::isDesigner(ConnectionManager::getConnectionInfo(soap));
}

// The server core, or null (a server fault is then the answer).
inline SarocServer *server()
{
    return ConnectionManager::m_pSarocServer;
}

// Wakes the problem job manager's retry thread so that queued retries run
// at once instead of at its next interval (RetryJob, RetryJobs,
// RetryDashboardItems).
void wakeRetryThread();

inline int serverMissing(struct soap *soap)
{
    return soap_receiver_fault(soap, "The server is not available", nullptr);
}

} // namespace DesignerFrame

// Opens every body but GetServerStatus: a caller that is not the designer
// gets the client fault "The user name or password is not accepted" before
// any field is read or the core is called.
#define DESIGNER_FRAME(soap)                                                                      \
    if (!DesignerFrame::callerIsDesigner(soap))                                                   \
        return BodyFaults::credentialsRefused(soap);                                              \
    SarocServer *const core = DesignerFrame::server();                                            \
    if (!core)                                                                                    \
        return DesignerFrame::serverMissing(soap);
