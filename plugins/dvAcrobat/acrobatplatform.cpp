/*
 * Finds Acrobat, decides how programs reach it, switches on its JavaScript preferences and holds
 * the lock that lets one job at a time drive it. The version and the preferences folder are
 * process-wide state, the first kept in an atomic, the second behind a mutex. enableJavaScript
 * reads the JSON store named by prefsPath, flattens "JSPrefs" into a list of entries, changes them
 * by the rule, and groups them again for writing. LockedPlugin takes the named lock first and then
 * adjusts its own count.
 */
#include "acrobatplatform.h"
#include "core/plugin/applicationlookup.h"
#include "core/files/applefiles.h"
#include "core/plugin/namedlock.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <atomic>

namespace AcrobatShared {

namespace {

const QString kJSPrefs = QStringLiteral("JSPrefs");
const QString kEnableJS = QStringLiteral("EnableJS");
const QString kEnableMenuItems = QStringLiteral("EnableMenuItems");

std::atomic<int> g_macVersion{-1}; // -1: not read from the environment yet

QMutex g_folderMutex; // guards g_prefsFolder
QString g_prefsFolder;

// One entry of the dictionary as a list: an array gives one entry per
// element, all with its key.
struct Entry
{
    QString key;
    QJsonValue value;
};

} // namespace

QString bundleId()
{
    return QStringLiteral("com.adobe.Acrobat.Pro");
}

QString applicationBundlePath()
{
    const QString program = DVCore::ApplicationLookup::find({{}, bundleId(), {}, {}});
    if (program.isEmpty())
        return QString();
    const QFileInfo info(program);
    QDir macOs = info.absoluteDir();
    // cdUp moves macOs in place, so "/opt/X.app/Contents/MacOS/prog" ends at "/opt/X.app". When a
    // check fails halfway, the result comes from info, which has not moved.
    if (macOs.dirName() == QLatin1String("MacOS") && macOs.cdUp()
        && macOs.dirName() == QLatin1String("Contents") && macOs.cdUp())
        return macOs.absolutePath();
    return info.absoluteFilePath();
}

QString applicationShortVersion()
{
    return DVCore::AppleFiles::getApplicationShortVersionById(bundleId());
}

int macVersion()
{
    int version = g_macVersion.load();
    if (version < 0) {
        const QString text = qEnvironmentVariable("LOMVARD_MAC_OS_VERSION");
        // "10.5" gives 5. "10.5.8" leaves "5.8", which toInt rejects, so it gives 0, as does an
        // unset variable.
        version = text.startsWith(QLatin1String("10.")) ? text.mid(3).toInt() : 0;
        int expected = -1;
        // A setMacVersion call that ran since the load wins: the exchange then fails, and expected
        // holds the value that was set.
        if (!g_macVersion.compare_exchange_strong(expected, version))
            version = expected;
    }
    return version;
}

void setMacVersion(int minor)
{
    g_macVersion = minor < 0 ? 0 : minor;
}

bool installedScriptMode()
{
    return macVersion() == 5;
}

QString prefsFolder()
{
    {
        QMutexLocker locker(&g_folderMutex);
        if (!g_prefsFolder.isEmpty())
            return g_prefsFolder;
    }
    // Read on each call while no folder is set, so a changed variable takes effect at once.
    const QString fromEnvironment = qEnvironmentVariable("LOMVARD_ACROBAT_PREFS_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

void setPrefsFolder(const QString &folder)
{
    QMutexLocker locker(&g_folderMutex);
    g_prefsFolder = folder;
}

QString prefsPath(const QString &applicationName)
{
    const QString folder = prefsFolder();
    if (applicationName.isEmpty())
        return folder + QStringLiteral("/adobe.json");
    return folder + QStringLiteral("/adobe/") + applicationName + QStringLiteral(".json");
}

bool enableJavaScript(const QString &applicationName, EnableRule rule,
                      const std::function<void()> &stopAcrobat)
{
    // Only a plain name can name a store: it must not leave the folder.
    if (applicationName.contains(QLatin1Char('/')) || applicationName.startsWith(QLatin1Char('.')))
        return false;
    const QString path = prefsPath(applicationName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    QJsonObject store = document.object();
    const QJsonValue prefsValue = store.value(kJSPrefs);
    if (!prefsValue.isObject())
        return false;
    const QJsonObject prefs = prefsValue.toObject();

    // The sorted entry list; which keys held arrays, so that they are
    // written back as arrays.
    QList<Entry> entries;
    QSet<QString> arrays;
    // QJsonObject iterates in key order, so entries of "EnableJS" come before those of
    // "EnableMenuItems". The break further down relies on this: it cannot cut off "EnableJS"
    // entries.
    for (auto it = prefs.begin(); it != prefs.end(); ++it) {
        if (it.value().isArray()) {
            arrays.insert(it.key());
            for (const QJsonValue &element : it.value().toArray())
                entries.append({it.key(), element});
        } else {
            entries.append({it.key(), it.value()});
        }
    }

    bool changed = false;
    QSet<QString> seen;
    for (Entry &entry : entries) {
        const bool js = entry.key == kEnableJS;
        const bool menu = entry.key == kEnableMenuItems;
        if (!js && !menu)
            continue;
        if (rule == EnableRule::AllEntries) {
            if (entry.value.isBool() && !entry.value.toBool()) {
                entry.value = true;
                changed = true;
            }
            continue;
        }
        // With "EnableJS" as [false, false, false] the result is [false, true, true]. A plain
        // false has no second entry and stays false under this rule.
        if (!seen.contains(entry.key)) {
            seen.insert(entry.key); // the first entry of a key is passed over
            continue;
        }
        if (!entry.value.isBool())
            continue;
        if (!entry.value.toBool()) {
            entry.value = true;
            changed = true;
        }
        if (menu)
            break;
    }
    // Every exit up to here leaves both the store and a running Acrobat alone.
    if (!changed)
        return false;

    if (stopAcrobat)
        stopAcrobat();

    QJsonObject written;
    QMap<QString, QJsonArray> grouped;
    for (const Entry &entry : std::as_const(entries))
        grouped[entry.key].append(entry.value);
    for (auto it = grouped.begin(); it != grouped.end(); ++it) {
        // Size alone cannot tell [true] from a plain true, so the recorded keys decide which
        // single values stay arrays.
        if (it.value().size() == 1 && !arrays.contains(it.key()))
            written.insert(it.key(), it.value().first());
        else
            written.insert(it.key(), it.value());
    }
    store.insert(kJSPrefs, written);

    // The old store stays in place until commit succeeds; a failed write makes commit return
    // false.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(store).toJson());
    return out.commit();
}

QString LockedPlugin::lockName()
{
    return QStringLiteral("AcrobatLock");
}

bool LockedPlugin::acquirePlugin()
{
    // The named lock alone decides; the base's count follows it.
    if (!DVCore::NamedLock::instance()->acquire(lockName()))
        return false;
    // The mutex guards the count only; the named lock is already held here.
    QMutexLocker locker(&m_mutex);
    ++m_acquired;
    return true;
}

void LockedPlugin::releasePlugin()
{
    DVCore::NamedLock::instance()->release(lockName());
    QMutexLocker locker(&m_mutex);
    if (m_acquired > 0)
        --m_acquired;
}

} // namespace AcrobatShared
