/*
 * Resolves the folders the programs work in, afresh on every call, so a changed override or
 * environment variable counts from the next call on. A getter takes the folder's own override
 * first; without one, the data folders fall back to a name under the data root, and the installed
 * parts to an environment variable and then a fixed default. Data folders and the trash pass
 * through makeFolder before they are returned, while the installed ones are returned without a
 * look at the disk. The overrides and the data root are shared by all threads behind one mutex,
 * held just long enough to copy or assign a string.
 */
#include "core/environment/apppaths.h"
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace DVCore {
namespace {

// The values index s_overrides, and FolderCount gives its size, so it has to stay last.
enum Folder {
    SystemData,
    UserData,
    Settings,
    Logs,
    Temp,
    Trash,
    Plugins,
    LanguagePacks,
    Applications,
    FolderCount
};

QMutex s_mutex; // guards s_dataRoot and s_overrides
QString s_dataRoot;
QString s_overrides[FolderCount];

// Mode 0750. The process's umask can still take bits away when a folder is created.
const QFile::Permissions kGroupReadable = QFile::ReadOwner | QFile::WriteOwner
    | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser
    | QFile::ReadGroup | QFile::ExeGroup;
const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner
    | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

// A relative path is resolved against the current folder at the time of the call. The cleaning
// works on the text alone: "/a/../b" becomes "/b" without symbolic links being followed.
QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

QString overrideOf(Folder folder)
{
    QMutexLocker locker(&s_mutex);
    return s_overrides[folder];
}

// The path is made absolute here, so a later change of the current folder does not move the
// override. An empty path stores an empty string, which the getters read as "not set".
void setOverride(Folder folder, const QString &path)
{
    QMutexLocker locker(&s_mutex);
    s_overrides[folder] = path.isEmpty() ? QString() : absoluteClean(path);
}

// True when a setting, a test or the environment moved the data root away
// from the user's own data folder.
bool dataRootMoved()
{
    {
        QMutexLocker locker(&s_mutex);
        if (!s_dataRoot.isEmpty())
            return true;
    }
    return !qEnvironmentVariable("LOMVARD_DATA_ROOT").isEmpty();
}

QString fromEnvironment(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString() : absoluteClean(value);
}

// A folder under the data root: the override or <root>/<name>, created on
// demand; empty when it cannot be created.
QString rootFolder(Folder folder, const QString &name, bool ownerOnly)
{
    // overrideOf has released s_mutex by the time dataRoot takes it; the mutex is not recursive,
    // so holding it across both calls would deadlock.
    QString path = overrideOf(folder);
    if (path.isEmpty())
        path = AppPaths::dataRoot() + QLatin1Char('/') + name;
    // Runs on every call, so a folder deleted while the program runs is created again at the next
    // request.
    return AppPaths::makeFolder(path, ownerOnly) ? path : QString();
}

// A folder installed with the programs: the override, else the environment
// variable, else the default; never created.
QString installedFolder(Folder folder, const char *variable, const QString &fallback)
{
    QString path = overrideOf(folder);
    if (path.isEmpty())
        path = fromEnvironment(variable);
    return path.isEmpty() ? fallback : path;
}

} // namespace

QString AppPaths::dataRoot()
{
    {
        QMutexLocker locker(&s_mutex);
        if (!s_dataRoot.isEmpty())
            return s_dataRoot;
    }
    const QString fromEnv = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(QDir(fromEnv).absolutePath());
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Corvane/Lomvard");
}

void AppPaths::setDataRoot(const QString &path)
{
    QMutexLocker locker(&s_mutex);
    s_dataRoot = path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
}

QString AppPaths::systemDataFolder()
{
    return rootFolder(SystemData, QStringLiteral("systemdata"), false);
}

void AppPaths::setSystemDataFolder(const QString &path)
{
    setOverride(SystemData, path);
}

QString AppPaths::userDataFolder()
{
    return rootFolder(UserData, QStringLiteral("userdata"), false);
}

void AppPaths::setUserDataFolder(const QString &path)
{
    setOverride(UserData, path);
}

QString AppPaths::settingsFolder()
{
    return rootFolder(Settings, QStringLiteral("settings"), true);
}

void AppPaths::setSettingsFolder(const QString &path)
{
    setOverride(Settings, path);
}

QString AppPaths::logsFolder()
{
    return rootFolder(Logs, QStringLiteral("logs"), false);
}

void AppPaths::setLogsFolder(const QString &path)
{
    setOverride(Logs, path);
}

QString AppPaths::tempFolder()
{
    return rootFolder(Temp, QStringLiteral("temp"), true);
}

void AppPaths::setTempFolder(const QString &path)
{
    setOverride(Temp, path);
}

QString AppPaths::trashFolder()
{
    QString path = overrideOf(Trash);
    if (path.isEmpty())
        path = fromEnvironment("LOMVARD_TRASH_DIR");
    if (path.isEmpty()) {
        // A moved data root keeps everything a test or demo removes inside
        // it, away from the user's own Trash.
        path = dataRootMoved()
            ? dataRoot() + QStringLiteral("/Trash")
            : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                + QStringLiteral("/Trash");
    }
    // Owner-only applies just to a trash folder created here; one that exists already keeps its
    // permissions.
    return makeFolder(path, true) ? path : QString();
}

void AppPaths::setTrashFolder(const QString &path)
{
    setOverride(Trash, path);
}

QString AppPaths::pluginsFolder()
{
    // The default is worked out even when an override wins. With the program in /opt/x/bin it is
    // /opt/x/plugins.
    return installedFolder(Plugins, "LOMVARD_PLUGINS_DIR",
                           QDir::cleanPath(programFolder() + QStringLiteral("/../plugins")));
}

void AppPaths::setPluginsFolder(const QString &path)
{
    setOverride(Plugins, path);
}

QString AppPaths::languagePacksFolder()
{
    return installedFolder(LanguagePacks, "LOMVARD_LANGUAGE_PACKS_DIR",
                           QDir::cleanPath(programFolder() + QStringLiteral("/..")));
}

void AppPaths::setLanguagePacksFolder(const QString &path)
{
    setOverride(LanguagePacks, path);
}

QString AppPaths::applicationsFolder()
{
    return installedFolder(Applications, "LOMVARD_APPLICATIONS_DIR", QStringLiteral("/usr/bin"));
}

void AppPaths::setApplicationsFolder(const QString &path)
{
    setOverride(Applications, path);
}

QString AppPaths::executablePath()
{
    // The kernel's link names the file that was executed, whatever the
    // argument vector says.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString AppPaths::programFolder()
{
    const QString program = executablePath();
    return program.isEmpty() ? QDir::currentPath() : QFileInfo(program).absolutePath();
}

bool AppPaths::makeFolder(const QString &path, bool ownerOnly)
{
    if (path.isEmpty())
        return false;
    const QString target = absoluteClean(path);
    QFileInfo info(target);
    // A plain file of that name makes the call fail instead of being replaced.
    if (info.exists())
        return info.isDir();

    // Collect the missing levels, nearest to the root first.
    QStringList missing;
    QString level = target;
    // Climbs until a level exists. For /data/a/b with only /data present, missing ends up as
    // /data/a, /data/a/b, the order in which they must be created.
    while (!QFileInfo::exists(level)) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).absolutePath();
        // The root is its own parent; without this check the loop could run forever.
        if (parent == level)
            return false;
        level = parent;
    }
    for (int i = 0; i < missing.size(); ++i) {
        const bool last = i == missing.size() - 1;
        // Parents stay group-readable even for an owner-only target: in the example above /data/a
        // gets 0750 and /data/a/b 0700.
        const QFile::Permissions permissions = last && ownerOnly ? kOwnerOnly : kGroupReadable;
        // Another thread or process may create the same level meanwhile.
        if (!QDir().mkdir(missing.at(i), permissions) && !QFileInfo(missing.at(i)).isDir())
            return false;
    }
    return QFileInfo(target).isDir();
}

} // namespace DVCore
