#include "server/flowcheck/flowexporthost.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"

FlowExportHost::~FlowExportHost() = default;

SarocFlowExportHost::SarocFlowExportHost(SarocServer *server)
    : m_pServer(server)
{
}

QString SarocFlowExportHost::getTempFolder() const
{
    return SarocServer::mServerSettings.getTempFolder();
}

QString SarocFlowExportHost::getPropertySetsFolder() const
{
    return SarocServer::mServerSettings.getPropertySetsFolder();
}

DVCore::ILogInterface *SarocFlowExportHost::logInterface() const
{
    return SarocServer::logInterface();
}

DVCore::IDravonPlugin *SarocFlowExportHost::getPlugin(const QString &type) const
{
    return m_pServer ? m_pServer->getPlugin(type) : nullptr;
}

QMap<QString, DVCore::IDravonPlugin *> SarocFlowExportHost::getAvailableTools() const
{
    return m_pServer ? m_pServer->getAvailableTools() : QMap<QString, DVCore::IDravonPlugin *>();
}

bool SarocFlowExportHost::isValidElement(const QString &type) const
{
    return m_pServer && m_pServer->isValidElement(type);
}

bool SarocFlowExportHost::hasFlowWithId(const QString &id)
{
    return m_pServer && m_pServer->getFlowById(id) != nullptr;
}

bool SarocFlowExportHost::hasFlowWithName(const QString &name)
{
    return m_pServer && m_pServer->getFlowByName(name, true) != nullptr;
}

bool SarocFlowExportHost::submitFlow(const QString &flowXml, QString &outFlowXml,
                                     QString &outResultXml)
{
    if (!m_pServer)
        return false;
    return m_pServer->submitFlow(flowXml, outFlowXml, outResultXml, false, true);
}
