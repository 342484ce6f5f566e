#pragma once
#include "scripthost/baseentriesmanager.h"
#include <QString>

class SarocServer;

// The server's script entries manager: every script entry point of the
// server runs through it. The server makes it when it starts working (it
// becomes the process-wide instance) and ends it through
// IFrameworkEntriesManager::finalize() when it stops. Any thread may call it.
class ScriptEntriesManager : public BaseEntriesManager
{
public:
    // The temporary folder, the main folder and the log interface of the
    // server; `server` (not owned) may be null in tests.
    explicit ScriptEntriesManager(SarocServer *server);
    // For tests: explicit folders and log interface.
    ScriptEntriesManager(SarocServer *server, const QString &tempFolder,
                         const QString &dataFolder, DVCore::ILogInterface *log);
    ~ScriptEntriesManager() override;

    // The server's loaded flow of that name; null without server or flow.
    DVCore::Flow *getFlowByName(const QString &name) override;
    // The server program's name: there is no application bundle around it
    // on this system.
    QString getHostApplicationName() override;

private:
    SarocServer *m_pServer; // not owned, may be null
};
