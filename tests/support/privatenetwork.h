#pragma once
// Runs a test program in a network namespace of its own, where the machine
// allows user namespaces (`unshare -rn`): only a loopback interface exists
// there, so fixed ports are free and nothing a test sends can leave the
// machine. Call enterPrivateNetwork() first thing in main(), before any
// thread starts; where namespaces are not allowed the program goes on in the
// shared network and tests stay on loopback addresses.
//
// Header-only, so that test programs that link no Qt network code can use it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace TestSupport {

inline bool inPrivateNetwork()
{
    const char *state = std::getenv("LOMVARD_PRIVATE_NETWORK");
    return state && std::strcmp(state, "1") == 0;
}

namespace PrivateNetworkDetail {

inline bool bringLoopbackUp()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP;
        ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(s);
    return ok;
}

// The environment without LD_PRELOAD: the sanitizer shims a test program
// preloads do not belong in the helper programs that set up the namespace.
inline std::vector<std::string> environmentWithoutPreload(std::string &preload)
{
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0)
            preload = *e + 11;
        else
            out.emplace_back(*e);
    }
    return out;
}

inline std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> out;
    for (std::string &t : texts)
        out.push_back(&t[0]);
    out.push_back(nullptr);
    return out;
}

} // namespace PrivateNetworkDetail

inline void enterPrivateNetwork(int argc, char **argv)
{
    using namespace PrivateNetworkDetail;
    if (const char *state = std::getenv("LOMVARD_PRIVATE_NETWORK")) {
        if (std::strcmp(state, "1") == 0 && !bringLoopbackUp())
            std::fprintf(stderr, "private network: the loopback interface cannot be brought up\n");
        return;
    }
    std::string preload;
    std::vector<std::string> env = environmentWithoutPreload(preload);
    env.push_back("LOMVARD_PRIVATE_NETWORK=1");
    std::vector<char *> envp = pointers(env);

    std::vector<std::string> probe = {"unshare", "-rn", "true"};
    std::vector<char *> probeArgs = pointers(probe);
    pid_t pid = 0;
    int status = 0;
    const bool usable = ::posix_spawnp(&pid, "unshare", nullptr, nullptr, probeArgs.data(), envp.data()) == 0
        && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (usable) {
        std::vector<std::string> args = {"unshare", "-rn", "env"};
        if (!preload.empty())
            args.push_back("LD_PRELOAD=" + preload);
        args.push_back("/proc/self/exe");
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            args.back() = self;
        }
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        std::vector<char *> execArgs = pointers(args);
        ::execvpe("unshare", execArgs.data(), envp.data());
    }
    ::setenv("LOMVARD_PRIVATE_NETWORK", "0", 1);
    std::fprintf(stderr, "private network: not available, tests stay on loopback addresses\n");
}

} // namespace TestSupport

// In a Qt test function: when `ready` is false (a peer of the test could not
// bind its address or port), fails inside the private network, where
// everything is free, and skips in the shared one, where another program may
// hold the port.
#define LOMVARD_REQUIRE_LOCAL_PEER(ready, why)                                                        \
    do {                                                                                              \
        if (!(ready)) {                                                                               \
            if (TestSupport::inPrivateNetwork())                                                      \
                QFAIL(why);                                                                           \
            QSKIP(why);                                                                               \
        }                                                                                             \
    } while (0)
