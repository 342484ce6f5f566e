#pragma once
#include <QMap>
#include <QString>
#include <QStringList>

namespace DVCore {
class IDravonPlugin;
class ILogInterface;
} // namespace DVCore

// Loads the flow-element plug-ins at start-up into the server's plug-in map:
// Qt plug-ins ("*.so", each in a sub-folder of "plugins") and script
// packages ("*.sscript", each in a sub-folder of "scripted-plugins"); both
// folders lie next to the folder that holds the server program. The map
// owns what it holds; a plug-in's library stays loaded for the life of the
// process.
//
// Runs on the start-up thread before any other server thread; keeps no
// state.
class PluginLoader
{
public:
    using PluginMap = QMap<QString, DVCore::IDravonPlugin *>;

    // loadPlugins, then loadScriptedPlugins (both always run); true when
    // both are.
    static bool loadAllPlugins(DVCore::ILogInterface *log, PluginMap &map);
    // The Qt plug-ins of the plug-ins folder; false only when that folder
    // does not exist.
    static bool loadPlugins(DVCore::ILogInterface *log, PluginMap &map);
    static bool loadPlugins(DVCore::ILogInterface *log, PluginMap &map, const QString &folder);
    // The script packages of the scripted plug-ins folder; always true. A
    // package lying directly in the folder is not loaded, and a warning
    // names it.
    static bool loadScriptedPlugins(DVCore::ILogInterface *log, PluginMap &map);
    static bool loadScriptedPlugins(DVCore::ILogInterface *log, PluginMap &map,
                                    const QString &folder);
    // Initialises and inserts one implementation under `name` (its type
    // name when empty) unless the name is taken, which is logged. False
    // when it was not inserted: the caller still owns it then.
    static bool insertPlugin(DVCore::IDravonPlugin *implementation, const QString &folder,
                             DVCore::ILogInterface *log, PluginMap &map,
                             const QString &name = QString());
    // Binds one implementation to the file manager; `announce` logs
    // "Script '%1' initialized successfully".
    static void initPlugin(DVCore::IDravonPlugin *implementation, const QString &folder,
                           DVCore::ILogInterface *log, bool announce);

    // "plugins": $LOMVARD_PLUGINS_DIR, else beside the program's folder.
    static QString pluginsFolder();
    // "scripted-plugins": $LOMVARD_SCRIPTED_PLUGINS_DIR, else beside the
    // program's folder.
    static QString scriptedPluginsFolder();
    // The plug-in files of a plug-ins folder: in each sub-folder, the files
    // named "*.so" (case-sensitive) that are no symbolic links, in the
    // order the folders list them. Files directly in `folder` and deeper
    // ones are not taken.
    static QStringList pluginFiles(const QString &folder);
    // The same for script packages ("*.sscript"; symbolic links are taken).
    static QStringList scriptPackageFiles(const QString &folder);
};
