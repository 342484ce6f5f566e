// RipQueueClient: drives RIP server queues through line commands on standard
// input and output.
#include "proofing/ripclient/filespec.h"
#include "proofing/ripclient/framework.h"
#include "proofing/ripclient/guidgenerator.h"
#include "proofing/ripclient/ripclient.h"
#include "proofing/ripclient/tamsel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
// Time given to discovery before the first reply; the environment may set it
// (in milliseconds) so that tests need not wait.
int startupWaitMs()
{
    if (const char *value = std::getenv("LOMVARD_RIP_STARTUP_WAIT_MS")) {
        char *end = nullptr;
        const long ms = std::strtol(value, &end, 10);
        if (end != value && ms >= 0 && ms <= 60000)
            return static_cast<int>(ms);
    }
    return 3000;
}
} // namespace

int main()
{
    CGUIDGenerator::Initialize();
    CFileSpec::TempFileUID("Tamsel_");
    GInstance::Startup();
    {
        Tamsel tamsel(std::make_unique<CRIPClient>(), stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(startupWaitMs()));
        tamsel.HandleLine("IsAvailable");
        tamsel.Run(stdin);
    }
    GInstance::Terminate();
    CGUIDGenerator::Terminate();
    return 0;
}
