#pragma once
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

// The server's small records in the Qt settings stores (native format):
// organisation EnvManager::company(5), application
// EnvManager::appServerName(4); the designer's records under
// EnvManager::appDesignerName(4). The stores are the core's
// (DVCore::SettingsStores): under AppPaths::settingsFolder(), one at a time
// in the process.
// Any thread may call it; every call opens the store anew.
class SettingsRecords
{
public:
    // The server's store of one scope (QSettings::SystemScope/UserScope).
    static std::unique_ptr<QSettings> serverStore(QSettings::Scope scope);
    // The designer's user-scope store.
    static std::unique_ptr<QSettings> designerStore();
    // A text read from a store, as a copy of its own: a value shares its
    // data with the settings cache, which another thread's store may let go
    // while the caller still holds the value.
    static QString text(const QSettings &store, const QString &key);

    // System scope "SettingsFolder": the absolute path of the settings folder.
    static QString settingsFolder();
    static void setSettingsFolder(const QString &path);
    // User scope "VersionChanged".
    static QString versionChanged();
    static void setVersionChanged(const QString &value);
    // User scope "XmlExportingActivated" ("yyyy-MM-dd" or empty).
    static QString xmlExportingActivated();
    static void setXmlExportingActivated(const QString &value);
    // A record of the designer, `fallback` when it has none.
    static QVariant designerValue(const QString &key, const QVariant &fallback);
};
