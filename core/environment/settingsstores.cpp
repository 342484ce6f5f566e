#include "core/environment/settingsstores.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include <QDir>
#include <QMutex>
#include <QRecursiveMutex>

namespace {

QMutex &pathsMutex()
{
    static QMutex mutex;
    return mutex;
}

// One store at a time in the process (see the class comment).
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
        setFallbacksEnabled(false);
    }
};

} // namespace

namespace DVCore {

void SettingsStores::preparePaths()
{
    // The folder follows AppPaths, which tests move between cases, so the
    // paths are set again whenever they changed.
    static QString preparedFor;
    const QString folder = AppPaths::settingsFolder();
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

std::unique_ptr<QSettings> SettingsStores::open(QSettings::Scope scope,
                                                const QString &organisation,
                                                const QString &application)
{
    preparePaths();
    return std::make_unique<LockedSettings>(scope, organisation, application);
}

std::unique_ptr<QSettings> SettingsStores::designerStore()
{
    return open(QSettings::UserScope, EnvManager::company(CompanyCustomInternal),
                EnvManager::appDesignerName(ProductCustomInternal));
}

QString SettingsStores::text(const QSettings &store, const QString &key)
{
    QString value = store.value(key).toString();
    value.detach();
    return value;
}

} // namespace DVCore
