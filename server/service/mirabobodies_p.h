#pragma once
// What every client-service operation body shares: the caller check and the
// server core. For the bodies only.
#include "server/service/bodyfaults_p.h"
#include "server/service/connectionmanager.h"
#include "server/service/servicegate.h"
#include "stdsoap2.h"

class SarocServer;

namespace MiraboBodies {

// The server core, or null (a server fault is then the answer).
inline SarocServer *server()
{
    return ConnectionManager::m_pSarocServer;
}

inline int serverMissing(struct soap *soap)
{
    return soap_receiver_fault(soap, "The server is not available", nullptr);
}

// Said of a job that is unknown, routed already, or in a checkpoint the
// user's group may not use: the caller learns no more than that.
inline QString notWaiting(const QString &flowId, const QString &checkPointId,
                          const QString &jobId)
{
    return QStringLiteral("Job '%1' is not waiting in checkpoint '%2' of flow '%3' for this user")
        .arg(jobId, checkPointId, flowId);
}

} // namespace MiraboBodies

// Opens every checked body: a caller whose user name and password the user
// database refuses gets the client fault "The user name or password is not
// accepted" before anything else is done. A request whose connection the
// service's stop ended already does nothing and is not answered (its
// upload is removed with the request); any other is answered before the
// stop goes on. Declares `caller` and `core`.
#define MIRABO_FRAME(soap)                                                                        \
    if (!ServiceGate::beginAnswer(soap))                                                          \
        return SOAP_EOF;                                                                          \
    const ClientConnectionInfo caller = ConnectionManager::getConnectionInfo(soap);               \
    if (!ConnectionManager::isValidClient(caller))                                                \
        return BodyFaults::credentialsRefused(soap);                                              \
    SarocServer *const core = MiraboBodies::server();                                              \
    if (!core)                                                                                    \
        return MiraboBodies::serverMissing(soap);
