// A host program of the client library, as an outside user writes one: it
// includes the client API's header and links libPelvarClient.so only (or,
// with "load", opens the library at run time and looks the functions up).
// It logs in to a proofing server, lists the number of workflows of the
// client container and logs out, printing one line per step.
//
// Usage: PelvarHostProbe link|load <library> <address> <port> <user> <password>
#include "proofing/connector/clientapi.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Api
{
    decltype(&ComIsAlive) isAlive = nullptr;
    decltype(&ComInit) init = nullptr;
    decltype(&ComLogin) login = nullptr;
    decltype(&ComGetParameter) getParameter = nullptr;
    decltype(&ComLogout) logout = nullptr;
    decltype(&ComFree) free = nullptr;
};

template <typename F>
bool Find(void *library, const char *name, F &function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 7)
        return 2;
    Api api;
    if (std::strcmp(argv[1], "load") == 0) {
        void *library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::printf("dlopen: %s\n", dlerror());
            return 3;
        }
        if (!Find(library, "ComIsAlive", api.isAlive) || !Find(library, "ComInit", api.init)
            || !Find(library, "ComLogin", api.login) || !Find(library, "ComGetParameter", api.getParameter)
            || !Find(library, "ComLogout", api.logout) || !Find(library, "ComFree", api.free)) {
            std::printf("dlsym: %s\n", dlerror());
            return 3;
        }
    } else {
        api = Api{&ComIsAlive, &ComInit, &ComLogin, &ComGetParameter, &ComLogout, &ComFree};
    }
    const int port = std::atoi(argv[4]);
    std::printf("alive %d\n", api.isAlive(nullptr, argv[3], port));
    TLogin login{};
    login.iSize = sizeof login;
    std::snprintf(login.cServerAddress, sizeof login.cServerAddress, "%s", argv[3]);
    login.iServerPort = port;
    std::snprintf(login.cUserName, sizeof login.cUserName, "host");
    std::printf("init %d\n", api.init(nullptr, &login));
    std::snprintf(login.cUserName, sizeof login.cUserName, "%s", argv[5]);
    std::snprintf(login.cUserPassword, sizeof login.cUserPassword, "%s", argv[6]);
    login.iUserID = 0x1F17181B;
    const int loggedIn = api.login(nullptr, &login);
    std::printf("login %d\n", loggedIn);
    if (loggedIn == 0) {
        int32_t count = -1;
        int size = 4;
        const int got = api.getParameter(nullptr, login.hConnection, 2, 0, 0, &size, &count);
        std::printf("workflows %d %d\n", got, count);
        std::printf("logout %d\n", api.logout(nullptr, login.hConnection));
    }
    std::printf("free %d\n", api.free(nullptr, &login));
    return 0;
}
