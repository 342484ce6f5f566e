#include "server/elements/scriptelement.h"
#include "server/elements/scriptedflowelement.h"
#include "server/core/pluginloader.h"
#include "server/core/sarocserver.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/flowelementadaptor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/lifeshare.h"
#include "core/environment/apppaths.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include <QDir>
#include <QFileInfo>
#include <memory>

using namespace DVCore;

namespace {

const QString kScriptPackageField = QStringLiteral("ScriptPackage");

ILogInterface *logOr(ILogInterface *log)
{
    if (log)
        return log;
    if (ILogInterface *server = SarocServer::logInterface())
        return server;
    return Logging::instance();
}

// Packages are unpacked in the server's private temporary folder, never
// in the shared system one.
QString packageTempFolder()
{
    QString folder = SarocServer::mServerSettings.getTempFolder();
    if (folder.isEmpty())
        folder = AppPaths::tempFolder();
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

} // namespace

ScriptElement::ScriptElement(SarocServer *server, ExecutionGroupLocker *locker)
    : m_pServer(server)
    , m_pGroupLocker(locker ? locker : (server ? server->executionGroupLocker() : nullptr))
{
    m_ready.store(true);
}

ScriptElement::~ScriptElement()
{
    QMutexLocker registerLocker(&m_registerMutex);
    QList<FlowElementAdaptor *> persistent;
    QList<FlowElementAdaptor *> adaptors;
    {
        QMutexLocker locker(&m_mutex);
        for (const ScriptPluginInfo &info : std::as_const(m_groups)) {
            adaptors.append(info.adaptor);
            if (!m_finalized.contains(info.adaptor))
                persistent.append(info.adaptor);
        }
        for (const ScriptPluginInfo &info : std::as_const(m_packages))
            adaptors.append(info.adaptor);
        m_groups.clear();
        m_packages.clear();
        m_paths.clear();
        m_finalized.clear();
    }
    // A persistent element still in the persistent pool leaves it before
    // its adaptor (and the element) go.
    for (FlowElementAdaptor *adaptor : std::as_const(persistent))
        adaptor->finalize();
    for (FlowElementAdaptor *adaptor : std::as_const(adaptors))
        LifeShare::retire(adaptor);
}

QString ScriptElement::getName()
{
    return QStringLiteral("ScriptElement");
}

QString ScriptElement::getShortName()
{
    return QStringLiteral("Script element");
}

bool ScriptElement::acquirePlugin()
{
    return true;
}

void ScriptElement::releasePlugin() {}

int ScriptElement::getExecutionMode()
{
    return ExecutionConcurrent;
}

TaskCategory ScriptElement::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

void ScriptElement::finalize()
{
    // Registrations wait meanwhile; look-ups don't (m_mutex is not held
    // while the adaptors finalize).
    QMutexLocker registerLocker(&m_registerMutex);
    QList<FlowElementAdaptor *> adaptors;
    {
        QMutexLocker locker(&m_mutex);
        for (const ScriptPluginInfo &info : std::as_const(m_groups))
            adaptors.append(info.adaptor);
        for (const ScriptPluginInfo &info : std::as_const(m_packages))
            adaptors.append(info.adaptor);
        for (auto it = adaptors.begin(); it != adaptors.end();) {
            if (m_finalized.contains(*it)) {
                it = adaptors.erase(it);
            } else {
                m_finalized.insert(*it);
                ++it;
            }
        }
    }
    for (FlowElementAdaptor *adaptor : std::as_const(adaptors))
        adaptor->finalize();
}

JobResult ScriptElement::executeJobImpl(const Flow *, const IJT *, ILogInterface *)
{
    return JobFailed;
}

// --- Register -------------------------------------------------------------------------------

FlowElementAdaptor *ScriptElement::registerScriptPackage(const QString &packagePath,
                                                         ILogInterface *log, QString *errorText)
{
    if (errorText)
        errorText->clear();
    QMutexLocker registerLocker(&m_registerMutex);
    {
        // A path registered before is counted again without opening it.
        QMutexLocker locker(&m_mutex);
        auto path = m_paths.find(packagePath);
        if (path != m_paths.end()) {
            QMap<QString, ScriptPluginInfo> &reg = path->group ? m_groups : m_packages;
            auto info = reg.find(path->key);
            if (info != reg.end()) {
                ++info->uses;
                ++path->uses;
                return info->adaptor;
            }
        }
    }

    ScriptedFlowElement::PackageOpenStatus status = ScriptedFlowElement::PackageOpened;
    QString fullName;
    ScriptedFlowElement *element =
        ScriptedFlowElement::openPackage(packagePath, packageTempFolder(), status, fullName);
    if (!element) {
        if (errorText)
            *errorText = QStringLiteral("Can't open script package '%1': ")
                + openFailureReason(status, packagePath, packageTempFolder());
        return nullptr;
    }
    auto adaptor = std::make_unique<FlowElementAdaptor>(element, true);
    const bool group = adaptor->getExecutionMode() == ExecutionPersistent;
    const QString key = group ? adaptor->getExecutionGroup() : packagePath;

    {
        QMutexLocker locker(&m_mutex);
        QMap<QString, ScriptPluginInfo> &reg = group ? m_groups : m_packages;
        auto info = reg.find(key);
        if (info != reg.end()) {
            // Another package of the same execution group: the group's
            // registered element serves it, and this one is dropped.
            ++info->uses;
            PackageKey &record = m_paths[packagePath];
            record.group = group;
            record.key = key;
            ++record.uses;
            FlowElementAdaptor *registered = info->adaptor;
            locker.unlock();
            adaptor.reset();
            return registered;
        }
    }
    FlowElementAdaptor *inserted = adaptor.release();
    insertPlugin(inserted, QFileInfo(packagePath).absolutePath(), log, group, key);
    {
        QMutexLocker locker(&m_mutex);
        PackageKey &record = m_paths[packagePath];
        record.group = group;
        record.key = key.isEmpty() ? inserted->getName() : key;
        ++record.uses;
    }
    inserted->initState();
    if (m_pGroupLocker)
        m_pGroupLocker->registerExecutionGroup(inserted->getExecutionGroup());
    return inserted;
}

QString ScriptElement::packageRefusal(const QString &packagePath, ILogInterface *log)
{
    QString refusal;
    if (!registerScriptPackage(packagePath, log, &refusal))
        return refusal.isEmpty() ? QStringLiteral("Can't open script package '%1'") : refusal;
    releaseScriptPackage(packagePath, log);
    return QString();
}

QString ScriptElement::openFailureReason(int status, const QString &path, const QString &tempFolder)
{
    const QFileInfo file(path);
    if (file.isDir())
        return QStringLiteral("it is a folder; the server runs script packages saved as one file");
    if (!file.exists())
        return QStringLiteral("the file does not exist");
    if (status == ScriptedFlowElement::PackageNoEntryPoint)
        return QStringLiteral("neither jobArrived nor timerFired entrypoint can be found");
    if (status == ScriptedFlowElement::PackageNoSupportedLanguage
        && !ScriptPackageManager::isValidPackage(path, tempFolder))
        return QStringLiteral("the package can't be unpacked");
    if (status == ScriptedFlowElement::PackageNoSupportedLanguage)
        return QStringLiteral("VBScript is not supported on Mac");
    return QStringLiteral("plugin can't be opened");
}

void ScriptElement::insertPlugin(FlowElementAdaptor *adaptor, const QString &resourceFolder,
                                 ILogInterface *log, bool group, const QString &key)
{
    const QString name = key.isEmpty() ? adaptor->getName() : key;
    PluginLoader::initPlugin(adaptor, resourceFolder, logOr(log), true);
    QMutexLocker locker(&m_mutex);
    (group ? m_groups : m_packages).insert(name, ScriptPluginInfo{adaptor, 1});
}

void ScriptElement::releaseScriptPackage(const QString &packagePath, ILogInterface *)
{
    QMutexLocker registerLocker(&m_registerMutex);
    PackageKey key;
    bool known = false;
    {
        QMutexLocker locker(&m_mutex);
        auto path = m_paths.find(packagePath);
        if (path != m_paths.end()) {
            key = *path;
            known = true;
            if (--path->uses <= 0)
                m_paths.erase(path);
        }
    }
    // Only uses taken through this path are given back: a path nothing was
    // registered through (its package failed to open) lowers no count,
    // whatever group its declaration names now.
    if (!known)
        return;

    FlowElementAdaptor *gone = nullptr;
    bool finalizeIt = key.group;
    {
        QMutexLocker locker(&m_mutex);
        QMap<QString, ScriptPluginInfo> &reg = key.group ? m_groups : m_packages;
        auto info = reg.find(key.key);
        if (info == reg.end())
            return;
        if (--info->uses > 0)
            return;
        gone = info->adaptor;
        reg.erase(info);
        // A finalized adaptor is not finalized again.
        if (m_finalized.remove(gone))
            finalizeIt = false;
        // Paths that still name the key (none when the counts agree).
        for (auto it = m_paths.begin(); it != m_paths.end();) {
            if (it->group == key.group && it->key == key.key)
                it = m_paths.erase(it);
            else
                ++it;
        }
    }
    // Outside m_mutex: a persistent element ends its processing and leaves
    // the persistent pool first.
    if (finalizeIt)
        gone->finalize();
    // An abandoned element timer still inside the element keeps it until
    // its call returns.
    LifeShare::retire(gone);
}

// --- Look-ups -----------------------------------------------------------------------------

QString ScriptElement::getScriptPackage(const Flow *flow, const QString &elementId,
                                        ILogInterface *log)
{
    const FlowObject element = flow ? flow->getFlowObject(elementId) : FlowObject();
    if (element.isNull()) {
        logOr(log)->log(SevError,
                        QStringLiteral("Flow definition is corrupt: missing script element object"),
                        true);
        return QString();
    }
    return element.getFieldAsString(kScriptPackageField);
}

FlowElementAdaptor *ScriptElement::registeredAdaptor(const QString &packagePath) const
{
    QMutexLocker locker(&m_mutex);
    auto path = m_paths.constFind(packagePath);
    if (path == m_paths.constEnd())
        return nullptr;
    const QMap<QString, ScriptPluginInfo> &reg = path->group ? m_groups : m_packages;
    auto info = reg.constFind(path->key);
    return info == reg.constEnd() ? nullptr : info->adaptor;
}

FlowElementAdaptor *ScriptElement::getPluginForObjectId(const Flow *flow, const QString &elementId,
                                                        ILogInterface *log)
{
    const QString packagePath = getScriptPackage(flow, elementId, log);
    if (packagePath.isEmpty() || !QFileInfo::exists(packagePath)) {
        logOr(log)->log(SevError, QStringLiteral("Script package '%1' does not exist"), packagePath,
                        false);
        return nullptr;
    }
    return registeredAdaptor(packagePath);
}

IDravonPlugin *ScriptElement::getPluginForIJT(const Flow *flow, const IJT *ticket,
                                              ILogInterface *log)
{
    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull()) {
        logOr(log)->log(SevError, QStringLiteral("Internal job ticket is corrupt"), false);
        return nullptr;
    }
    return getPluginForObjectId(flow, action.getProperty(XMLKey::OBJECTID), log);
}

// --- Designer questions ---------------------------------------------------------------------

bool ScriptElement::isPropertyValid(Flow *flow, const QString &elementId, const QString &tag,
                                    const QString &value, ILogInterface *log)
{
    const QString packagePath = getScriptPackage(flow, elementId, log);
    if (packagePath.isEmpty())
        return false;
    FlowElementAdaptor *adaptor = registerScriptPackage(packagePath, log, nullptr);
    if (!adaptor)
        return false;
    const bool valid = adaptor->isPropertyValid(flow, elementId, tag, value, false, nullptr);
    releaseScriptPackage(packagePath, log);
    return valid;
}

bool ScriptElement::isConnectionPropertyValid(Flow *flow, const QString &elementId,
                                              const QString &connectionId, const QString &tag,
                                              const QString &value, ILogInterface *log)
{
    const QString packagePath = getScriptPackage(flow, elementId, log);
    if (packagePath.isEmpty())
        return false;
    FlowElementAdaptor *adaptor = registerScriptPackage(packagePath, log, nullptr);
    if (!adaptor)
        return false;
    const bool valid =
        adaptor->isConnectionPropertyValid(flow, elementId, connectionId, tag, value, false);
    releaseScriptPackage(packagePath, log);
    return valid;
}

QStringList ScriptElement::getData(const QString &tag, ILogInterface *log,
                                   const QString &elementXml, const QString &flowXml,
                                   const QString &elementId)
{
    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml));
    if (!flow)
        return QStringList();
    const QString packagePath = getScriptPackage(flow.get(), elementId, log);
    if (packagePath.isEmpty())
        return QStringList();
    FlowElementAdaptor *adaptor = registerScriptPackage(packagePath, log, nullptr);
    if (!adaptor)
        return QStringList();
    const QStringList values = adaptor->getData(tag, log, elementXml, flowXml, elementId, false);
    releaseScriptPackage(packagePath, log);
    return values;
}

QStringList ScriptElement::getData2(const QString &tag, ILogInterface *log,
                                    const QString &elementXml, const QString &flowXml,
                                    const QString &elementId, const QString &connectionId)
{
    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml));
    if (!flow)
        return QStringList();
    const QString packagePath = getScriptPackage(flow.get(), elementId, log);
    if (packagePath.isEmpty())
        return QStringList();
    FlowElementAdaptor *adaptor = registerScriptPackage(packagePath, log, nullptr);
    if (!adaptor)
        return QStringList();
    const QStringList values =
        adaptor->getData2(tag, log, elementXml, flowXml, elementId, connectionId, false);
    releaseScriptPackage(packagePath, log);
    return values;
}

int ScriptElement::useCount(const QString &packagePath) const
{
    QMutexLocker locker(&m_mutex);
    auto path = m_paths.constFind(packagePath);
    if (path == m_paths.constEnd())
        return 0;
    const QMap<QString, ScriptPluginInfo> &reg = path->group ? m_groups : m_packages;
    return reg.value(path->key).uses;
}

int ScriptElement::registeredCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_packages.size() + m_groups.size();
}
