#pragma once
// What every client-service operation body shares: the caller check and the
// server core. For the bodies only.
#include "server/service/connectionmanager.h"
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

} // namespace MiraboBodies

// Opens every checked body: a caller whose user name and password the user
// database refuses gets the prohibited-attribute fault before anything else
// is done. Declares `caller` and `core`.
#define MIRABO_FRAME(soap)                                                                        \
    const ClientConnectionInfo caller = ConnectionManager::getConnectionInfo(soap);               \
    if (!ConnectionManager::isValidClient(caller))                                                \
        return SOAP_PROHIBITED;                                                                   \
    SarocServer *const core = MiraboBodies::server();                                              \
    if (!core)                                                                                    \
        return MiraboBodies::serverMissing(soap);
