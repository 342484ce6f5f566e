#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// Where this installation keeps its data and finds its parts on Linux.
// Every folder the programs write below is derived from the data root, which
// a setting, the environment variable LOMVARD_DATA_ROOT or a test can move;
// the parts installed with the programs are found next to the program. Each
// folder can also be moved on its own (a setting or a test calls its setter;
// an empty path restores the default), so tests and demos run in a
// temporary root.
//
//   dataRoot()            the installation's data: the override, else
//                         $LOMVARD_DATA_ROOT, else the XDG data folder +
//                         "/Corvane/Lomvard". Never created here.
//   systemDataFolder()    <root>/systemdata. Stands for the machine's
//                         Application Support folder: the server's
//                         application data root "systemdata" lies below it
//                         (company and server levels added by the caller).
//   userDataFolder()      <root>/userdata. Stands for the user's Preferences
//                         folder: the application data root "userdata" lies
//                         below it (same two levels).
//   settingsFolder()      <root>/settings, owner-only. The programs' Qt
//                         settings stores (QSettings::setPath for both
//                         scopes); not the "settings" folder inside an
//                         application data root.
//   logsFolder()          <root>/logs. Log files of a program that has no
//                         application data root (yet).
//   tempFolder()          <root>/temp, owner-only. Private parent of the
//                         unique temporary files and folders of a process.
//   trashFolder()         $LOMVARD_TRASH_DIR, else <root>/Trash when the data
//                         root was moved (override or environment), else the
//                         XDG Trash ($XDG_DATA_HOME/Trash); owner-only. Where
//                         removed jobs go instead of the Mac user's Trash.
//   pluginsFolder()       $LOMVARD_PLUGINS_DIR, else
//                         <program folder>/../plugins (the "plugins" folder
//                         beside the programs' folder, where the server
//                         loads them). Qt plug-ins, each in a sub-folder.
//                         Never created here.
//   languagePacksFolder() $LOMVARD_LANGUAGE_PACKS_DIR, else
//                         <program folder>/.. . The folder that holds the
//                         "<application> Language Packs" folders. Never
//                         created here.
//   applicationsFolder()  $LOMVARD_APPLICATIONS_DIR, else "/usr/bin". Where
//                         outside applications are searched by name (stands
//                         for /Applications). Never created here.
//
// The folders under the data root and the Trash are created on demand, each
// missing level 0750 (owner-only 0700 where marked); a getter returns an
// empty path when its folder cannot be created. Nothing here logs: the log
// manager itself asks for its folders.
// Any thread may call it; set overrides before worker threads start.
class KARNEL_EXPORT AppPaths
{
public:
    // The override when set, else $LOMVARD_DATA_ROOT, else the XDG data
    // folder + "/Corvane/Lomvard".
    static QString dataRoot();
    // An empty path restores the default.
    static void setDataRoot(const QString &path);

    static QString systemDataFolder();
    static void setSystemDataFolder(const QString &path);
    static QString userDataFolder();
    static void setUserDataFolder(const QString &path);
    static QString settingsFolder();
    static void setSettingsFolder(const QString &path);
    static QString logsFolder();
    static void setLogsFolder(const QString &path);
    static QString tempFolder();
    static void setTempFolder(const QString &path);
    static QString trashFolder();
    static void setTrashFolder(const QString &path);
    static QString pluginsFolder();
    static void setPluginsFolder(const QString &path);
    static QString languagePacksFolder();
    static void setLanguagePacksFolder(const QString &path);
    static QString applicationsFolder();
    static void setApplicationsFolder(const QString &path);

    // Canonical path of the running program (the target of /proc/self/exe);
    // empty when it cannot be resolved, e.g. after the file was deleted.
    static QString executablePath();
    // The folder of executablePath(); the current folder when that is empty.
    static QString programFolder();

    // Creates `path` and its missing parents; each level it creates gets
    // 0750, the last one 0700 when `ownerOnly`. True when the folder exists
    // afterwards. Existing folders keep their permissions.
    static bool makeFolder(const QString &path, bool ownerOnly = false);
};

} // namespace DVCore
