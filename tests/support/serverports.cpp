#include "tests/support/serverports.h"
#include <QDir>
#include <QSettings>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {
namespace {

// A socket bound to a port the system chose on 127.0.0.1; -1 on failure.
int boundProbe(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Whether a listening socket could be bound to 127.0.0.1:`port` now (as a
// server binds: a port some old connection of its own still lingers on
// counts as free).
bool portFree(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
        && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

} // namespace

bool serverPortsStillFree(const ServerPorts &ports)
{
    return ports.isValid() && portFree(ports.designer) && portFree(ports.client);
}

ServerPorts freeServerPorts()
{
    ServerPorts ports;
    const int designer = boundProbe(&ports.designer);
    const int client = boundProbe(&ports.client);
    if (designer >= 0)
        ::close(designer);
    if (client >= 0)
        ::close(client);
    return designer >= 0 && client >= 0 ? ports : ServerPorts();
}

bool setServerPorts(const QString &dataRoot, const ServerPorts &ports)
{
    if (!ports.isValid())
        return false;
    // The designer's store of records, as the server opens it below its
    // data root (the native format is INI here).
    const QString folder = dataRoot + QStringLiteral("/settings/user/Tamsel Software");
    if (!QDir().mkpath(folder))
        return false;
    QSettings store(folder + QStringLiteral("/Lomvard Designer.conf"), QSettings::IniFormat);
    store.setValue(QStringLiteral("InternalCommunication/PortForListeningToOmvika"), ports.designer);
    store.setValue(QStringLiteral("InternalCommunication/PortForListeningToMirabo"), ports.client);
    store.sync();
    return store.status() == QSettings::NoError;
}

ServerPorts giveServerFreePorts(const QString &dataRoot)
{
    const ServerPorts ports = freeServerPorts();
    return setServerPorts(dataRoot, ports) ? ports : ServerPorts();
}

} // namespace TestSupport
