// The server's element implementations: built-in tools, loaded plug-ins,
// the lists derived from them and the element catalogue for the designer.
#include "server/core/sarocserver.h"
#include "server/elements/actionrecycle.h"
#include "server/elements/checkviamailplugin.h"
#include "server/elements/compress.h"
#include "server/elements/exportmetadata.h"
#include "server/elements/ftpreceive.h"
#include "server/elements/ftpsend.h"
#include "server/elements/mailsend.h"
#include "server/elements/scriptelement.h"
#include "server/elements/metadatapickup.h"
#include "server/elements/uncompress.h"
#include "server/elements/xslttransform.h"
#include "server/engine/actionarrival.h"
#include "server/engine/actiondismantlejob.h"
#include "server/engine/actionmove.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/filetype.h"
#include "server/core/pluginloader.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/iloginterface.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/jobqueue.h"
#include "core/plugin/idravonplugin.h"
#include <QDomDocument>

using namespace DVCore;

namespace {

const QString kConfigurator = QStringLiteral("Configurator");

// Element types that are no tool or plug-in but still valid in a flow.
const QStringList &otherElementTypes()
{
    static const QStringList types = {
        QStringLiteral("SubmitHierarchy"), QStringLiteral("MailReceive"),
        QStringLiteral("Application"),     QStringLiteral("Filter"),
        QStringLiteral("Move"),            QStringLiteral("NoOp"),
        QStringLiteral("TrafficLight"),    QStringLiteral("ProblemFilesFolder"),
        QStringLiteral("SubmitPoint"),
    };
    return types;
}

} // namespace

void SarocServer::registerTool(IDravonPlugin *tool, const QString &key)
{
    tool->initPlugin(FileManager::instance());
    m_tools.insert(key.isEmpty() ? tool->getName() : key, tool);
    indexImplementations();
}

void SarocServer::indexImplementations()
{
    // A tool of a type stands before a plug-in of that type.
    QHash<QString, IDravonPlugin *> index;
    index.reserve(m_tools.size() + m_plugins.size());
    for (auto it = m_plugins.cbegin(); it != m_plugins.cend(); ++it)
        index.insert(it.key(), it.value());
    for (auto it = m_tools.cbegin(); it != m_tools.cend(); ++it)
        index.insert(it.key(), it.value());
    m_implementations.swap(index);
}

void SarocServer::loadAllTools()
{
    // In this order; the tools of the transfer elements ("ExportMetadata",
    // "FTPReceive", "FTPSend", "Compress", "Uncompress", "XSLTTransform",
    // "MailSend", "CheckpointViaMail", "ScriptElement"). Each goes through
    // registerTool.
    registerTool(new ActionArrival(this));
    registerTool(new ActionMove, XMLValues::FOLDER);
    registerTool(new ActionMove, XMLValues::CHECKPOINT);
    registerTool(new XMLPickup(m_pFlowProcessor));
    registerTool(new JDFPickup(m_pFlowProcessor));
    registerTool(new XMPPickup(m_pFlowProcessor));
    registerTool(new OpaquePickup(m_pFlowProcessor));
    registerTool(new ActionRecycle(m_pFlowProcessor));
    registerTool(new ActionDismantleJob(this));
    registerTool(new ArchiveHierarchy);
    registerTool(new Saroc::FileType(m_pPcExchange));
    registerTool(new ExportMetadata);
    registerTool(new Compress);
    registerTool(new UnCompress);
    registerTool(new XsltTransform);
    registerTool(new FTPReceive(m_pFlowProcessor));
    registerTool(new FTPSend(m_pFlowProcessor));
    registerTool(new MailSend);
    registerTool(new CheckpointViaMailNS::CheckViaMailPlugin(m_pFlowProcessor));
    m_pScriptElement = new ScriptElement(this);
    registerTool(m_pScriptElement);
}

bool SarocServer::loadAllPlugins(bool scriptedOnly)
{
    const bool loaded = scriptedOnly ? PluginLoader::loadScriptedPlugins(logInterface(), m_plugins)
                                     : PluginLoader::loadAllPlugins(logInterface(), m_plugins);
    indexImplementations();
    QStringList names;
    for (auto it = m_plugins.cbegin(); it != m_plugins.cend(); ++it) {
        IDravonPlugin *plugin = it.value();
        // Every plug-in's execution group starts free.
        m_pGroupLocker->registerExecutionGroup(plugin->getExecutionGroup());
        names.append(LocalizeManager::instance()->getLocalizedConfigurator(plugin->getFullName(),
                                                                           kConfigurator));
        QString defaults;
        QString injected;
        if (plugin->getPluginXml(defaults, injected)) {
            if (!FlowObject::setStaticPlugin(defaults, injected))
                log_assert(QStringLiteral("Can't set up default plugin info: ") + plugin->getName(),
                           QStringLiteral("SarocServer::startWork"));
        } else {
            log_assert(QStringLiteral("Can't read default plugin info: ") + plugin->getName(),
                       QStringLiteral("SarocServer::startWork"));
        }
    }
    if (!names.isEmpty()) {
        ILogInterface *log = logInterface();
        log->log(SevInfo, QStringLiteral("Number of loaded plugins: %1"), QString::number(names.size()),
                 false);
        log->log(SevInfo, QStringLiteral("Loaded plugins: %1"), names.join(QStringLiteral("; ")), false);
    }
    return loaded;
}

void SarocServer::generatePluginsLists()
{
    m_allElementTypes = m_tools.keys() + m_plugins.keys();
    QList<IDravonPlugin *> implementations = m_tools.values();
    implementations += m_plugins.values();
    for (IDravonPlugin *implementation : std::as_const(implementations)) {
        const QString name = implementation->getName();
        if (name == QLatin1String("Move")) {
            QStringList &defaults = m_typesByCategory[TaskCategoryDefault];
            for (const QString &type : {XMLValues::CHECKPOINT, XMLValues::FOLDER}) {
                if (!defaults.contains(type))
                    defaults.append(type);
            }
        } else {
            const int category = implementation->getTaskCategory();
            if (category >= 0 && category < 4)
                m_typesByCategory[category].append(name);
        }
        if (implementation->getExecutionMode() == ExecutionConcurrent)
            m_pJobQueue->mConcurrentPlugins.append(name);
    }
}

void SarocServer::finalizePlugins()
{
    for (IDravonPlugin *plugin : std::as_const(m_plugins))
        plugin->finalize();
    // The script packages' adaptors (persistent elements end their
    // processing); the packages stay registered.
    if (m_pScriptElement)
        m_pScriptElement->finalize();
}

QMap<QString, IDravonPlugin *> SarocServer::getAvailableTools() const
{
    return m_tools;
}

IDravonPlugin *SarocServer::getPlugin(const QString &type) const
{
    return m_plugins.value(type, nullptr);
}

IDravonPlugin *SarocServer::getTool(const QString &type) const
{
    return m_implementations.value(type, nullptr);
}

bool SarocServer::isValidElement(const QString &type) const
{
    return getTool(type) || otherElementTypes().contains(type);
}

QStringList SarocServer::typesByCategory(int category) const
{
    if (category < 0 || category >= 4)
        return QStringList();
    return m_typesByCategory[category];
}

bool SarocServer::setPluginAppPath(const QString &type, const QString &path)
{
    IDravonPlugin *plugin = getPlugin(type);
    if (!plugin)
        return false;
    if (plugin->isSettableAppPath()) {
        SarocSettings::setPluginAppPath(type, path);
        plugin->setApplicationPath(path);
    }
    return plugin->isReadyForUse();
}

QString SarocServer::getPluginAppPath(const QString &type) const
{
    IDravonPlugin *plugin = getPlugin(type);
    return plugin ? plugin->getApplicationPath() : QString();
}

QString SarocServer::searchForApplication(const QString &type) const
{
    IDravonPlugin *plugin = getPlugin(type);
    if (!plugin || !plugin->isSearchableAppPath())
        return QString();
    return plugin->searchForApplication();
}

QString SarocServer::getUIXml() const
{
    QDomDocument catalogue;
    QDomElement root = catalogue.createElement(XMLKey::FLOWELEMENTS);
    catalogue.appendChild(root);
    // Sections in the order of their names (a QMap keeps its keys sorted,
    // compared exactly).
    QMap<QString, QDomElement> groups;
    for (auto it = m_plugins.cbegin(); it != m_plugins.cend(); ++it) {
        IDravonPlugin *plugin = it.value();
        const QString section = plugin->getElementsPaneSection();
        const QString position = plugin->getElementsPanePosition();
        if (!groups.contains(section)) {
            QDomElement group = catalogue.createElement(XMLKey::GROUP);
            group.setAttribute(XMLKey::NAME, section);
            group.setAttribute(XMLKey::DYNAMIC, XMLValues::VAL_TRUE);
            groups.insert(section, group);
        }
        const QString entry = plugin->getUIXml();
        if (entry.isEmpty()) {
            log_debug(QStringLiteral("UI Xml is empty"), QStringLiteral("SarocServer::getUIXml"));
            continue;
        }
        QDomDocument entryDocument;
        if (!entryDocument.setContent(entry, false))
            continue;
        QDomElement entryRoot = entryDocument.documentElement();
        if (entryRoot.isNull())
            continue;
        QDomElement positionElement = entryDocument.createElement(XMLKey::POSITIONINELEMENTPANE);
        positionElement.appendChild(entryDocument.createTextNode(position));
        entryRoot.appendChild(positionElement);
        groups[section].appendChild(catalogue.importNode(entryRoot, true));
    }
    for (const QDomElement &group : std::as_const(groups))
        root.appendChild(group);
    return catalogue.toString(1);
}
