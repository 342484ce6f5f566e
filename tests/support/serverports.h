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

// Two distinct ports free on 127.0.0.1 at the moment of the call, kept for
// this test process: they lie below the range the system picks ports from
// itself, and no other test process of the machine is given them while
// this one runs (where the machine has no room below that range, two that
// the system picked).
ServerPorts freeServerPorts();

// One port free on 127.0.0.1 at the moment of the call, kept for this test
// process as freeServerPorts keeps its two: for a peer that a test stops
// and starts again at the same port. 0 when none was found.
quint16 freePeerPort();

// Makes a server on the data root `dataRoot` (a program started with it as
// LOMVARD_DATA_ROOT, or one in this process under a TempRoot) listen on
// `ports`: the server takes the designer's records of its two ports over
// its preferences when it loads them. Before the server loads its
// preferences.
bool setServerPorts(const QString &dataRoot, const ServerPorts &ports);

// Both at once: free ports recorded for `dataRoot`; invalid when either
// step failed.
ServerPorts giveServerFreePorts(const QString &dataRoot);

// Whether nothing listens on either of `ports` (on 127.0.0.1 or all
// addresses) at the moment of the call. A server stopped or killed and
// started again on the same data root needs this: another program (a test
// beside this one) may have been given one of its ports while it was down.
bool serverPortsStillFree(const ServerPorts &ports);

} // namespace TestSupport
