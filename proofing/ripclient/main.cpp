// RipQueueClient: drives RIP server queues through line commands on standard
// input and output.
#include "proofing/ripclient/filespec.h"
#include "proofing/ripclient/framework.h"
#include "proofing/ripclient/guidgenerator.h"
#include "proofing/ripclient/ripclient.h"
#include "proofing/ripclient/riptransport.h"
#include "proofing/ripclient/tamsel.h"
#include "proofing/ripclient/udpdiscovery.h"
#include "proofing/targets/targetlist.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// SIGTERM and SIGINT end every wait on a server and the reading of input, so
// the command at work answers its failure and the program ends in order.
void onTermination(int)
{
    RipTransport::CancelAll();
}

void handleTermination()
{
    struct sigaction action {};
    action.sa_handler = &onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The start-up wait, cut short by a termination signal.
void waitForDiscovery(int ms)
{
    pollfd p{RipTransport::CancelDescriptor(), POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || RipTransport::Cancelled())
            return;
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0)
            return;
    }
}
} // namespace

int main()
{
    // Named RIPs that are no addresses: said, and nothing is asked (never a
    // reason to ask another address); addresses past the bound are said.
    const ProofTargets::TargetList targets = ProofTargets::readTargetList(CUDPDiscoverer::kTargetsVariable);
    ProofTargets::reportTargetList(targets, "RipQueueClient", CUDPDiscoverer::kTargetsVariable);
    if (!targets.invalid.empty())
        return 1;
    handleTermination();
    CGUIDGenerator::Initialize();
    CFileSpec::TempFileUID("Tamsel_");
    GInstance::Startup();
    int outputError = 0;
    {
        Tamsel tamsel(std::make_unique<CRIPClient>(), stdout);
        waitForDiscovery(startupWaitMs());
        if (!RipTransport::Cancelled()) {
            tamsel.HandleLine("IsAvailable");
            if (tamsel.Running())
                tamsel.Run(stdin);
        }
        outputError = tamsel.OutputError();
    }
    GInstance::Terminate();
    CGUIDGenerator::Terminate();
    if (outputError != 0) {
        std::fprintf(stderr, "RipQueueClient: the answers could not be written to standard output: %s\n",
                     std::strerror(outputError));
        return 1;
    }
    return 0;
}
