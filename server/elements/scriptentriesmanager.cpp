#include "server/elements/scriptentriesmanager.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"

ScriptEntriesManager::ScriptEntriesManager(SarocServer *server)
    : ScriptEntriesManager(server, SarocServer::mServerSettings.getTempFolder(),
                           SarocServer::mServerSettings.getMainFolder(),
                           SarocServer::logInterface())
{
}

ScriptEntriesManager::ScriptEntriesManager(SarocServer *server, const QString &tempFolder,
                                           const QString &dataFolder, DVCore::ILogInterface *log)
    : BaseEntriesManager(tempFolder, dataFolder, log), m_pServer(server)
{
}

ScriptEntriesManager::~ScriptEntriesManager() = default;

DVCore::Flow *ScriptEntriesManager::getFlowByName(const QString &name)
{
    // Scripts call this on job and timer threads, which hold none of the
    // server's locks: the flow registry is read under its own lock.
    return m_pServer ? m_pServer->getFlowByName(name, true) : nullptr;
}

QString ScriptEntriesManager::getHostApplicationName()
{
    return QStringLiteral("Lomvard_Service");
}
