// The server program: a single background service per user and data root.
#include "server/service/sarocservice.h"
#include "core/environment/clock.h"
#include "core/environment/envmanager.h"

#ifdef LOMVARD_JEMALLOC
// jemalloc's settings, read at its start (MALLOC_CONF in the environment
// still overrides them). Freed pages go back to the system within about a
// second of going unused, on one thread of the allocator's own (it serves
// every arena; by default it would start one per few arenas); each thread
// caches at most 32 blocks of a small size (200 by default: the caches of
// threads that went idle keep their blocks, and the pages under them, until
// they allocate again). A drained server so comes back near its idle size.
extern "C" {
const char *malloc_conf =
    "background_thread:true,max_background_threads:1,dirty_decay_ms:1000,muzzy_decay_ms:0,"
    "tcache_nslots_small_max:32";
}
#endif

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
