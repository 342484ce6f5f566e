#pragma once
#include <QThread>

class SarocServer;

// Carries out the server's orderly shutdown: stops the flows (retrying
// without limit), finalises the plug-ins, stops the server's work, ends the
// event loop and marks the server stopped. Made and started by
// SarocServer::shutdown.
class SarocShutDownThread : public QThread
{
public:
    explicit SarocShutDownThread(SarocServer *server);

protected:
    void run() override;

private:
    SarocServer *const m_pServer;
};
