/*
 * Reads and writes single named records in QSettings stores. Every call opens its own store and
 * drops it at the end of the statement, so no store is kept between calls. The settings folder
 * lives in the system scope, while the version and export records belong to the user scope.
 */
#include "server/settings/settingsrecords.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"

std::unique_ptr<QSettings> SettingsRecords::serverStore(QSettings::Scope scope)
{
    return DVCore::SettingsStores::open(
        scope, DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
        DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
}

std::unique_ptr<QSettings> SettingsRecords::designerStore()
{
    return DVCore::SettingsStores::designerStore();
}

QString SettingsRecords::text(const QSettings &store, const QString &key)
{
    return DVCore::SettingsStores::text(store, key);
}

QString SettingsRecords::settingsFolder()
{
    // The temporary store lives until the full expression ends, which suffices because text
    // returns its result by value.
    return text(*serverStore(QSettings::SystemScope), QStringLiteral("SettingsFolder"));
}

void SettingsRecords::setSettingsFolder(const QString &path)
{
    // Destroying the temporary QSettings writes the pending change out.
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

// The fallback is returned when the key is absent.
QVariant SettingsRecords::designerValue(const QString &key, const QVariant &fallback)
{
    return designerStore()->value(key, fallback);
}
