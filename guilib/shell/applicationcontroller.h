#pragma once
#include <QObject>
#include <atomic>

class SarocConnection;

namespace Omvika {

// The designer's control of its server, as far as the connection goes: the
// connection that start-up stores and the running test that the
// server-running checker asks from its own thread. Never instantiated.
class ApplicationController : public QObject
{
    Q_OBJECT
public:
    ApplicationController() = delete;

    // Stores the designer's connection (null forgets it). Whoever clears it
    // or deletes the connection stops the server-running checker first.
    static void setSarocConnection(SarocConnection *connection);
    static SarocConnection *sarocConnection();

    // True only when a connection is stored and the server answers its
    // status request with exactly "Server is Running". Any thread may call
    // it; the connection serialises it with every other request.
    static bool sarocServiceIsRunning();

private:
    static std::atomic<SarocConnection *> s_connection;
};

} // namespace Omvika
