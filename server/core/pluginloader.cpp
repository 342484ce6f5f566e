#include "server/core/pluginloader.h"
#include "server/settings/sarocsettings.h"
#include "server/core/sarocserver.h"
#include "server/elements/persistentexecution.h"
#include "server/engine/flowelementadaptor.h"
#include "server/engine/flowelementmultiadaptor.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "scriptapi/plugin/itellanplugin.h"
#include "core/environment/apppaths.h"
#include "core/environment/iloginterface.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/plugin/idravonplugin.h"
#include "server/elements/scriptedflowelement.h"
#include "server/elements/scriptelement.h"
#include "server/engine/flowelementadaptor.h"
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

using DVCore::IDravonPlugin;
using DVCore::ILogInterface;
using DVCore::LogMessage;

namespace {

const QString kPluginPattern = QStringLiteral("*.so");
const QString kContextLoad = QStringLiteral("SarocServer::loadAllPlugins");

// Files matching `pattern` (case-sensitive; empty: every file, then
// `accept` chooses) in the sub-folders of `folder`, in listing order.
QStringList filesInSubFolders(const QString &folder, const QString &pattern, bool skipLinks,
                              bool (*accept)(const QString &fileName) = nullptr)
{
    QStringList files;
    const QDir base(folder);
    // In the order of their names, so that of two files offering one
    // element the same one is loaded at every start.
    const QFileInfoList subFolders =
        base.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &sub : subFolders) {
        const QDir dir(sub.absoluteFilePath());
        const QFileInfoList entries =
            dir.entryInfoList(pattern.isEmpty() ? QStringList() : QStringList{pattern},
                              QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if ((skipLinks && entry.isSymLink()) || (accept && !accept(entry.fileName())))
                continue;
            files.append(entry.absoluteFilePath());
        }
    }
    return files;
}

QString folderBesideProgram(const char *variable, const QString &name)
{
    const QString fromEnvironment = qEnvironmentVariable(variable);
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(QDir(fromEnvironment).absolutePath());
    return QDir::cleanPath(DVCore::AppPaths::programFolder() + QStringLiteral("/../") + name);
}

// The element that a plug-in of the second interface (flow elements written
// against the script API) offers: one implementation gets an element
// adaptor, several a multi-element adaptor; null when it offers none. The
// implementations stay the plug-in's.
IDravonPlugin *adaptSecondInterface(QObject *root)
{
    ITellanPlugin *plugin = qobject_cast<ITellanPlugin *>(root);
    if (!plugin)
        return nullptr;
    QList<FlowElementInterface *> implementations = plugin->getFlowElementImplementations();
    implementations.removeAll(nullptr);
    if (implementations.isEmpty())
        return nullptr;
    if (implementations.size() == 1)
        return new FlowElementAdaptor(implementations.first(), false, false);
    return new FlowElementMultiAdaptor(plugin);
}

// Opens a script package as a flow element, wrapped in an element adaptor
// (script flag set), unpacking it below `tempFolder` (the server's private
// temporary folder). Null with `status` (2: no JavaScript or AppleScript
// program, 3: no entry point); `fullName` is the declaration's full name.
IDravonPlugin *openScriptPackage(const QString &path, const QString &tempFolder, int &status,
                                 QString &fullName)
{
    ScriptedFlowElement::PackageOpenStatus opened = ScriptedFlowElement::PackageOpened;
    ScriptedFlowElement *element =
        ScriptedFlowElement::openPackage(path, tempFolder, opened, fullName);
    status = opened;
    if (fullName.isEmpty())
        fullName = QFileInfo(path).completeBaseName(); // an unreadable package
    if (!element)
        return nullptr;
    return new FlowElementAdaptor(element, true);
}

} // namespace

QString PluginLoader::pluginsFolder()
{
    return DVCore::AppPaths::pluginsFolder();
}

QString PluginLoader::scriptedPluginsFolder()
{
    return folderBesideProgram("LOMVARD_SCRIPTED_PLUGINS_DIR", QStringLiteral("scripted-plugins"));
}

QStringList PluginLoader::pluginFiles(const QString &folder)
{
    return filesInSubFolders(folder, kPluginPattern, true);
}

QStringList PluginLoader::scriptPackageFiles(const QString &folder)
{
    // The suffix in any case, as the script development application saves
    // and opens it.
    return filesInSubFolders(folder, QString(), false, &DVCore::ScriptPackageManager::isPackageFileName);
}

bool PluginLoader::loadAllPlugins(ILogInterface *log, PluginMap &map)
{
    const bool plugins = loadPlugins(log, map);
    const bool scripted = loadScriptedPlugins(log, map);
    return plugins && scripted;
}

bool PluginLoader::loadPlugins(ILogInterface *log, PluginMap &map)
{
    return loadPlugins(log, map, pluginsFolder());
}

bool PluginLoader::loadPlugins(ILogInterface *log, PluginMap &map, const QString &folder)
{
    if (!QFileInfo(folder).isDir()) {
        LogMessage message;
        message.folder = folder;
        log->log(DVCore::SevWarning, QStringLiteral("Plugins folder '%2' does not exist"), message,
                 false);
        return false;
    }
    for (const QString &path : pluginFiles(folder)) {
        const QFileInfo file(path);
        QPluginLoader loader(path);
        QObject *root = loader.instance();
        if (!root) {
            log_debug(QStringLiteral("Plugin can not be loaded: ") + file.fileName(), kContextLoad);
            continue;
        }
        // The cast goes by the interface id the plug-in declares.
        IDravonPlugin *implementation = qobject_cast<IDravonPlugin *>(root);
        bool adaptor = false;
        if (!implementation) {
            implementation = adaptSecondInterface(root);
            adaptor = implementation != nullptr;
        }
        if (!implementation) {
            LogMessage message;
            message.file = DVCore::FileManager::fileNameWithoutPrefix(file.fileName());
            message.folder = folder;
            log->log(DVCore::SevWarning,
                     QStringLiteral("Plugin '%1' can't be loaded: invalid library"),
                     file.fileName(), message, false);
            loader.unload();
            continue;
        }
        if (!insertPlugin(implementation, file.absolutePath(), log, map)) {
            // The first plug-in of the name keeps it; this one goes.
            if (adaptor)
                delete implementation;
            else
                loader.unload();
            continue;
        }
        if (adaptor)
            static_cast<FlowElementAdaptor *>(implementation)->initState();
        if (implementation->isSettableAppPath()) {
            const QString appPath = SarocSettings::getPluginAppPath(implementation->getName());
            if (!appPath.isEmpty())
                implementation->setApplicationPath(appPath);
        }
    }
    return true;
}

bool PluginLoader::loadScriptedPlugins(ILogInterface *log, PluginMap &map)
{
    return loadScriptedPlugins(log, map, scriptedPluginsFolder());
}

bool PluginLoader::loadScriptedPlugins(ILogInterface *log, PluginMap &map, const QString &folder)
{
    if (!QFileInfo(folder).isDir()) {
        LogMessage message;
        message.folder = folder;
        log->log(DVCore::SevWarning, QStringLiteral("Scripted plugins folder '%2' does not exist"),
                 message, false);
        return true;
    }
    // A package is loaded from a sub-folder of its own (its resources lie
    // beside it); one put straight into the folder would be passed over
    // without a word, and every flow that uses it would fail its jobs.
    const QFileInfoList loose =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
    for (const QFileInfo &package : loose) {
        if (!DVCore::ScriptPackageManager::isPackageFileName(package.fileName()))
            continue;
        LogMessage message;
        message.folder = folder;
        log->log(DVCore::SevWarning,
                 QStringLiteral("Script package '%1' lies directly in the scripted plugins folder "
                                "'%2' and is not loaded: each package goes into a sub-folder of "
                                "its own"),
                 package.fileName(), message, false);
    }
    DVCore::ScriptPackageManager::initLoading();
    const QString tempFolder = SarocServer::mServerSettings.getTempFolder();
    QMap<QString, QString> loadedFrom; // element name -> the package it was loaded from
    for (const QString &path : scriptPackageFiles(folder)) {
        int status = 0;
        QString fullName;
        IDravonPlugin *element = openScriptPackage(path, tempFolder, status, fullName);
        if (!element) {
            const QString name =
                DVCore::LocalizeManager::instance()->getLocalizedConfigurator(fullName, QStringLiteral("Configurator"));
            log->log(DVCore::SevError,
                     QStringLiteral("Scripted plugin '%1' can't be loaded: ")
                         + ScriptElement::openFailureReason(status, path, tempFolder),
                     name, false);
            continue;
        }
        // Two packages of one element ("X.sscript" beside "X.SSCRIPT"):
        // the first by name is kept, and the warning names both files.
        const QString key = element->getName();
        const auto first = loadedFrom.constFind(key);
        if (first != loadedFrom.cend() && map.contains(key)) {
            LogMessage message;
            message.folder = QFileInfo(path).absolutePath();
            message.file = QFileInfo(path).fileName();
            log->log(DVCore::SevWarning,
                     QStringLiteral("Scripted plugin '%1' is offered by both '%2' and '%3'; '%2' is loaded")
                         .arg(QStringLiteral("%1"), *first, path),
                     key, message, false);
            delete element;
            continue;
        }
        if (!insertPlugin(element, QFileInfo(path).absolutePath(), log, map)) {
            delete element;
            continue;
        }
        loadedFrom.insert(key, path);
        if (auto *adaptor = dynamic_cast<FlowElementAdaptor *>(element))
            adaptor->initState();
    }
    DVCore::ScriptPackageManager::finishLoading();
    return true;
}

bool PluginLoader::insertPlugin(IDravonPlugin *implementation, const QString &folder,
                                ILogInterface *log, PluginMap &map, const QString &name)
{
    const QString key = name.isEmpty() ? implementation->getName() : name;
    if (map.contains(key)) {
        LogMessage message;
        message.folder = folder;
        log->log(DVCore::SevWarning, QStringLiteral("There already is a plugin with the same name '%1'"),
                 key, message, false);
        return false;
    }
    initPlugin(implementation, folder, log, false);
    map.insert(key, implementation);
    return true;
}

void PluginLoader::initPlugin(IDravonPlugin *implementation, const QString &folder,
                              ILogInterface *log, bool announce)
{
    if (announce) {
        const QString name = DVCore::LocalizeManager::instance()->getLocalizedConfigurator(
            implementation->getFullName(), QStringLiteral("Configurator"));
        log->log(DVCore::SevInfo, QStringLiteral("Script '%1' initialized successfully"), name, false);
    }
    if (auto *adaptor = dynamic_cast<FlowElementAdaptor *>(implementation)) {
        // A multi-element adaptor sets the folder of every instance.
        adaptor->setResourceFolderPath(folder);
        QList<FlowElementAdaptor *> instances;
        if (auto *multi = dynamic_cast<FlowElementMultiAdaptor *>(adaptor))
            instances = multi->getAdaptors();
        else
            instances.append(adaptor);
        for (FlowElementAdaptor *instance : std::as_const(instances)) {
            if (instance->getExecutionMode() != DVCore::ExecutionPersistent)
                continue;
            if (auto *element = dynamic_cast<FlowElementPersistent *>(instance->getElement()))
                PersistentThreadPool::instance()->registerPlugin(element);
        }
    }
    implementation->initPlugin(DVCore::FileManager::instance());
}
