#pragma once
#include <QString>
#include <QtGlobal>

namespace TestSupport {

// The two ports of a server a test starts: its designer service and its
// client service.
struct ServerPorts
{
    quint16 designer = 0;
    quint16 client = 0;
    bool isValid() const { return designer && client && designer != client; }
};

// Two distinct ports free on 127.0.0.1 at the moment of the call (both
// probes open at once).
ServerPorts freeServerPorts();

// Makes a server on the data root `dataRoot` (a program started with it as
// LOMVARD_DATA_ROOT, or one in this process under a TempRoot) listen on
// `ports`: the server takes the designer's records of its two ports over
// its preferences when it loads them. Before the server loads its
// preferences.
bool setServerPorts(const QString &dataRoot, const ServerPorts &ports);

// Both at once: free ports recorded for `dataRoot`; invalid when either
// step failed.
ServerPorts giveServerFreePorts(const QString &dataRoot);

} // namespace TestSupport
