// The server program: a single background service per user and data root.
#include "server/service/sarocservice.h"
#include "core/environment/clock.h"
#include "core/environment/envmanager.h"

int main(int argc, char **argv)
{
    DVCore::Clock::keepSystemTimeZone();
    DVCore::EnvManager::initialize(QStringLiteral("ServiceCustomization.xml"), QStringLiteral("Lomvard"),
                                   QStringLiteral("Lomvard"), argv);
    int status = 0;
    {
        SarocService service(argc, argv);
        status = service.exec();
    }
    DVCore::EnvManager::finalize();
    return status;
}
