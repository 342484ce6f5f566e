/*
 * Holds one process-wide pointer to the server connection and asks that connection for the
 * server's status on demand.
 */
#include "guilib/shell/applicationcontroller.h"
#include "guilib/connection/sarocconnection.h"
#include "core/flow/xmlvalues.h"

namespace Omvika {

std::atomic<SarocConnection *> ApplicationController::s_connection{nullptr};

void ApplicationController::setSarocConnection(SarocConnection *connection)
{
    s_connection.store(connection);
}

SarocConnection *ApplicationController::sarocConnection()
{
    return s_connection.load();
}

bool ApplicationController::sarocServiceIsRunning()
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // stores a different one in between.
    SarocConnection *connection = s_connection.load();
    return connection && connection->getServerStatus() == DVCore::XMLValues::SERVERRUNNING;
}

} // namespace Omvika
