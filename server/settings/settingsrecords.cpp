#include "server/settings/settingsrecords.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include <QDir>
#include <QMutex>

namespace {

QMutex &pathsMutex()
{
    static QMutex mutex;
    return mutex;
}

// Qt shares one cache of each settings file between QSettings objects and
// guards it inside the library; a value read through one store and let go
// on another thread while that cache changes is more than our threads
// should rely on. So one store lives at a time in the process: each holds
// this lock from before it is made until after it is gone (synced).
// Recursive: a thread may hold two stores at once. Lock order: the
// preferences' lock (SarocSettings) before this one; nothing that takes
// another lock is called while a store is held.
QRecursiveMutex &storeMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

struct StoreLock
{
    StoreLock() { storeMutex().lock(); }
    ~StoreLock() { storeMutex().unlock(); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
};

// The lock is the first base: taken before the settings object is made,
// released after it has been destroyed.
class LockedSettings : private StoreLock, public QSettings
{
public:
    LockedSettings(QSettings::Scope scope, const QString &organisation, const QString &application)
        : QSettings(QSettings::NativeFormat, scope, organisation, application)
    {
        // A user-scope read must not see the system-scope records.
        setFallbacksEnabled(false);
    }
};

} // namespace

void SettingsRecords::preparePaths()
{
    // The folder follows AppPaths, which tests move between cases, so the
    // paths are set again whenever they changed.
    static QString preparedFor;
    const QString folder = DVCore::AppPaths::settingsFolder();
    QMutexLocker locker(&pathsMutex());
    if (folder == preparedFor)
        return;
    QDir().mkpath(folder + QStringLiteral("/system"));
    QDir().mkpath(folder + QStringLiteral("/user"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                       folder + QStringLiteral("/system"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       folder + QStringLiteral("/user"));
    preparedFor = folder;
}

std::unique_ptr<QSettings> SettingsRecords::serverStore(QSettings::Scope scope)
{
    preparePaths();
    return std::make_unique<LockedSettings>(
        scope, DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
        DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
}

std::unique_ptr<QSettings> SettingsRecords::designerStore()
{
    preparePaths();
    return std::make_unique<LockedSettings>(
        QSettings::UserScope, DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
        DVCore::EnvManager::appDesignerName(DVCore::ProductCustomInternal));
}

QString SettingsRecords::text(const QSettings &store, const QString &key)
{
    QString value = store.value(key).toString();
    value.detach();
    return value;
}

QString SettingsRecords::settingsFolder()
{
    return text(*serverStore(QSettings::SystemScope), QStringLiteral("SettingsFolder"));
}

void SettingsRecords::setSettingsFolder(const QString &path)
{
    serverStore(QSettings::SystemScope)->setValue(QStringLiteral("SettingsFolder"), path);
}

QString SettingsRecords::versionChanged()
{
    return text(*serverStore(QSettings::UserScope), QStringLiteral("VersionChanged"));
}

void SettingsRecords::setVersionChanged(const QString &value)
{
    serverStore(QSettings::UserScope)->setValue(QStringLiteral("VersionChanged"), value);
}

QString SettingsRecords::xmlExportingActivated()
{
    return text(*serverStore(QSettings::UserScope), QStringLiteral("XmlExportingActivated"));
}

void SettingsRecords::setXmlExportingActivated(const QString &value)
{
    serverStore(QSettings::UserScope)->setValue(QStringLiteral("XmlExportingActivated"), value);
}

QVariant SettingsRecords::designerValue(const QString &key, const QVariant &fallback)
{
    return designerStore()->value(key, fallback);
}
