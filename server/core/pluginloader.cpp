#include "server/core/pluginloader.h"
#include "server/settings/sarocsettings.h"
#include "server/core/sarocserver.h"
#include "core/environment/apppaths.h"
#include "core/environment/iloginterface.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/plugin/idravonplugin.h"
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

using DVCore::IDravonPlugin;
using DVCore::ILogInterface;
using DVCore::LogMessage;

namespace {

const QString kPluginPattern = QStringLiteral("*.so");
const QString kScriptPackagePattern = QStringLiteral("*.sscript");
const QString kContextLoad = QStringLiteral("SarocServer::loadAllPlugins");

// Files matching `pattern` in the sub-folders of `folder`, in listing order.
QStringList filesInSubFolders(const QString &folder, const QString &pattern, bool skipLinks)
{
    QStringList files;
    const QDir base(folder);
    const QFileInfoList subFolders =
        base.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &sub : subFolders) {
        const QDir dir(sub.absoluteFilePath());
        const QFileInfoList entries =
            dir.entryInfoList({pattern}, QDir::Files | QDir::Hidden | QDir::CaseSensitive,
                              QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (skipLinks && entry.isSymLink())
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

// The implementation that a plug-in of the second interface (flow elements
// written against the script API) offers through an element adaptor. The
// adaptors come with the script API; until then such a plug-in offers none.
IDravonPlugin *adaptSecondInterface(QObject *)
{
    return nullptr;
}

// Opens a script package as a flow element (through an element adaptor).
// Null with `status` (2: no JavaScript or AppleScript program, 3: no entry
// point, other: can't be opened) and the package's full name when it gives
// none. Script packages are opened by the script element, which comes with
// the script host; until then no package can be opened.
IDravonPlugin *openScriptPackage(const QString &path, const QString &, int &status,
                                 QString &fullName)
{
    status = 1;
    fullName = QFileInfo(path).completeBaseName();
    return nullptr;
}

QString scriptedFailureReason(int status)
{
    if (status == 3)
        return QStringLiteral("neither jobArrived nor timerFired entrypoint can be found");
    if (status == 2)
        return QStringLiteral("VBScript is not supported on Mac");
    return QStringLiteral("plugin can't be opened");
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
    return filesInSubFolders(folder, kScriptPackagePattern, false);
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
    DVCore::ScriptPackageManager::initLoading();
    const QString tempFolder = SarocServer::mServerSettings.getTempFolder();
    for (const QString &path : scriptPackageFiles(folder)) {
        int status = 0;
        QString fullName;
        IDravonPlugin *element = openScriptPackage(path, tempFolder, status, fullName);
        if (!element) {
            const QString name =
                DVCore::LocalizeManager::instance()->getLocalizedConfigurator(fullName, QStringLiteral("Configurator"));
            log->log(DVCore::SevError,
                     QStringLiteral("Scripted plugin '%1' can't be loaded: ") + scriptedFailureReason(status),
                     name, false);
            continue;
        }
        if (!insertPlugin(element, QFileInfo(path).absolutePath(), log, map))
            delete element;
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

void PluginLoader::initPlugin(IDravonPlugin *implementation, const QString &, ILogInterface *log,
                              bool announce)
{
    if (announce) {
        const QString name = DVCore::LocalizeManager::instance()->getLocalizedConfigurator(
            implementation->getFullName(), QStringLiteral("Configurator"));
        log->log(DVCore::SevInfo, QStringLiteral("Script '%1' initialized successfully"), name, false);
    }
    // Element adaptors take their resource folder and join the persistent
    // thread pool here once they exist.
    implementation->initPlugin(DVCore::FileManager::instance());
}
