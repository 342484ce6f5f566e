#include "tests/support/serverports.h"
#include <QDir>
#include <QFile>
#include <QSettings>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The first port of the system's range for ports it picks itself (bind to
// port 0, outgoing connections); 0 when it can't be read.
int firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
    return bounds.isEmpty() ? 0 : bounds.first().toInt();
}

// A port for a server under test, free now, other than `other`, and held
// for this test process until it ends (0: none could be had). It comes
// from below the system's own range, so that no program that lets the
// system pick a port (a peer, a probe, a connection) is ever handed it,
// also while the server is down between a kill and its next start; a lock
// file of each port keeps the other test processes of the machine off it.
quint16 reservedPort(quint16 other)
{
    constexpr int kLowest = 20000;
    const int end = firstEphemeralPort();
    if (end - kLowest < 1000)
        return 0;
    static std::mutex taking;
    static std::vector<int> held; // the lock files, open for the process's life
    const std::lock_guard<std::mutex> locker(taking);
    const QByteArray folder = "/tmp/lomvard-test-ports";
    ::mkdir(folder.constData(), 01777);
    quint32 seed = quint32(::getpid()) * 2654435761u + quint32(held.size()) * 40503u;
    for (int attempt = 0; attempt < 200; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        const quint16 port = quint16(kLowest + int((seed >> 8) % quint32(end - kLowest)));
        if (port == other)
            continue;
        const QByteArray lock = folder + "/" + QByteArray::number(port);
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return 0;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !portFree(port)) {
            ::close(fd);
            continue;
        }
        held.push_back(fd);
        return port;
    }
    return 0;
}

} // namespace

bool serverPortsStillFree(const ServerPorts &ports)
{
    return ports.isValid() && portFree(ports.designer) && portFree(ports.client);
}

ServerPorts freeServerPorts()
{
    ServerPorts ports;
    ports.designer = reservedPort(0);
    ports.client = reservedPort(ports.designer);
    if (ports.designer && ports.client)
        return ports;
    // No range of its own on this machine: ports the system picks.
    const int designer = boundProbe(&ports.designer);
    const int client = boundProbe(&ports.client);
    if (designer >= 0)
        ::close(designer);
    if (client >= 0)
        ::close(client);
    return designer >= 0 && client >= 0 ? ports : ServerPorts();
}

quint16 freePeerPort()
{
    quint16 port = reservedPort(0);
    if (port)
        return port;
    const int probe = boundProbe(&port);
    if (probe < 0)
        return 0;
    ::close(probe);
    return port;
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
