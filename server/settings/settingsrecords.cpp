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
    auto store = std::make_unique<QSettings>(
        QSettings::NativeFormat, scope,
        DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
        DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
    // A user-scope read must not see the system-scope records.
    store->setFallbacksEnabled(false);
    return store;
}

std::unique_ptr<QSettings> SettingsRecords::designerStore()
{
    preparePaths();
    auto store = std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope,
        DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
        DVCore::EnvManager::appDesignerName(DVCore::ProductCustomInternal));
    store->setFallbacksEnabled(false);
    return store;
}

QString SettingsRecords::settingsFolder()
{
    return serverStore(QSettings::SystemScope)->value(QStringLiteral("SettingsFolder")).toString();
}

void SettingsRecords::setSettingsFolder(const QString &path)
{
    serverStore(QSettings::SystemScope)->setValue(QStringLiteral("SettingsFolder"), path);
}

QString SettingsRecords::versionChanged()
{
    return serverStore(QSettings::UserScope)->value(QStringLiteral("VersionChanged")).toString();
}

void SettingsRecords::setVersionChanged(const QString &value)
{
    serverStore(QSettings::UserScope)->setValue(QStringLiteral("VersionChanged"), value);
}

QString SettingsRecords::xmlExportingActivated()
{
    return serverStore(QSettings::UserScope)
        ->value(QStringLiteral("XmlExportingActivated"))
        .toString();
}

void SettingsRecords::setXmlExportingActivated(const QString &value)
{
    serverStore(QSettings::UserScope)->setValue(QStringLiteral("XmlExportingActivated"), value);
}

QVariant SettingsRecords::designerValue(const QString &key, const QVariant &fallback)
{
    return designerStore()->value(key, fallback);
}
