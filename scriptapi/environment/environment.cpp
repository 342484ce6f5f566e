/*
 * Implements the services a script reaches through its environment object: log messages, global
 * data, archives, downloads, pauses, application look-up and facts about the server. Logging
 * funnels into the virtual logVariant(), so a derived class that overrides it adds its own context
 * to the messages sent here. Several server facts come from the frame, which may be null; the
 * getters then answer with an empty text or zero. The frame's abort state also cuts short sleep()
 * and download(). Global data is reached through an IFrameworkEntriesManager::Use object held just
 * for the access, and the lock on that data is taken in the name of this object.
 */
#include "scriptapi/environment/environment.h"
#include "scriptapi/environment/downloader.h"
#include "scriptapi/environment/userglobaldata.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "core/environment/apppaths.h"
#include "core/environment/iloginterface.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/ziphelper.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSValue>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <cmath>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using DVCore::AppleFiles;
using DVCore::FileHandler;

const QString Environment::APPLICATION_DATA = QStringLiteral("ApplicationData");
const QString Environment::COMMON_APPLICATION_DATA = QStringLiteral("CommonApplicationData");
const QString Environment::PLUGIN_RESOURCES = QStringLiteral("PluginResources");
const QString Environment::USER_NAME = QStringLiteral("UserName");

namespace {

constexpr int kAbortPollMs = 100;
// Caps the pause at about 49.7 days, which also keeps the conversion to a whole number of
// milliseconds in range for an infinite argument.
constexpr double kMaxSleepMs = 4294967295.0;

// Serialises the user-name look-up of the whole process.
QMutex s_userNameMutex;

// The full name of the user the process runs as: the first field of the
// passwd entry's comment, else the login name; empty when there is none.
QString processUserFullName()
{
    QMutexLocker locker(&s_userNameMutex);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry = {};
    struct passwd *found = nullptr;
    // A return of 0 with a null result means that no entry exists, so both are tested.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    // The entry's texts point into the local buffer, so they are copied into QStrings before it
    // goes. A comment "Press Room,Floor 2" gives "Press Room"; an empty first field gives the
    // login name.
    const QString comment = QString::fromLocal8Bit(found->pw_gecos ? found->pw_gecos : "");
    const QString fullName = comment.section(QLatin1Char(','), 0, 0).trimmed();
    return fullName.isEmpty() ? QString::fromLocal8Bit(found->pw_name) : fullName;
}

// The file that was extracted into `folder` for the entry name (compared
// without regard to case, as the extraction does); empty when none.
QString extractedFile(const QString &folder, const QString &name)
{
    const QString exact = folder + QLatin1Char('/') + name;
    if (QFileInfo(exact).isFile())
        return exact;
    // Hidden and system files are listed too, since an entry name may start with a dot. With
    // "Readme.TXT" on disk, a request for "readme.txt" finds it here.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return entry.absoluteFilePath();
    }
    return QString();
}

} // namespace

Environment::Environment(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log)
    , m_DownloadIdleTimeoutMs(Downloader::kDefaultIdleTimeoutMs)
{
    setObjectName(QStringLiteral("Environment"));
}

Environment::~Environment() = default;

// --- Logging ---------------------------------------------------------------------

QString Environment::convertExtraArgument(const QVariant &value)
{
    // A script's array or object arrives as the interpreter's own value.
    const QVariant extra = value.metaType() == QMetaType::fromType<QJSValue>()
        ? value.value<QJSValue>().toVariant()
        : value;
    const int type = extra.metaType().id();
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        QString text = extra.toString().trimmed();
        // The pair is replaced before its single characters, so a carriage return with a line feed
        // gives one "; " instead of two.
        text.replace(QLatin1String("\r\n"), QLatin1String("; "));
        text.replace(QLatin1Char('\r'), QLatin1String("; "));
        text.replace(QLatin1Char('\n'), QLatin1String("; "));
        return text;
    }
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        const QVariantList items = extra.toList();
        QStringList parts;
        parts.reserve(items.size());
        // The comma separates the items, so a comma inside one turns into an underscore: "a,b" and
        // "c" give "a_b,c".
        for (const QVariant &item : items)
            parts.append(item.toString().replace(QLatin1Char(','), QLatin1Char('_')));
        return parts.join(QLatin1Char(','));
    }
    if (!extra.isValid() || extra.isNull())
        return QString();
    // What is left must read as a finite number, else the argument is empty. Adding 0.5 and
    // cutting the fraction rounds a positive value half up: 2.4 gives "2" and 2.5 gives "3".
    bool ok = false;
    const double number = extra.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return QString();
    return QString::number(std::trunc(number + 0.5), 'f', 0);
}

DVCore::LogMessage Environment::logVariant(int level, const QString &message,
                                           const QVariant &extra)
{
    DVCore::LogMessage logged;
    logged.severity = static_cast<DVCore::Severity>(level);
    logged.operation = message;
    logged.argument = convertExtraArgument(extra);
    return sendLogMessage(logged);
}

void Environment::log(int level, const QString &message)
{
    logVariant(level, message, QVariant(QString()));
}

void Environment::log(int level, const QString &message, const QVariant &extra)
{
    logVariant(level, message, extra);
}

void Environment::debugMessage(const QString &message, const QStringList &arguments)
{
    if (IFrameworkEntriesManager::Use manager{})
        manager->debugMessage(1, message, arguments);
}

// --- Global data -------------------------------------------------------------------

void Environment::setGlobalData(const QString &scope, const QString &tag, const QString &value)
{
    bool stored = false;
    {
        // The Use object ends with this block, before debugMessage() opens one of its own.
        IFrameworkEntriesManager::Use manager;
        UserGlobalData *data = manager ? manager->getUserGlobalData() : nullptr;
        if (!data) {
            logVariant(DVCore::SevError, QStringLiteral("User global data is not available"),
                       QVariant(QString()));
            return;
        }
        stored = data->setGlobalData(scope, tag, value);
    }
    if (stored)
        debugMessage(QStringLiteral("Set global data with scope '%11': tag '%12', value '%13'"),
                     {scope, tag, value});
}

QString Environment::getGlobalData(const QString &scope, const QString &tag)
{
    IFrameworkEntriesManager::Use manager;
    UserGlobalData *data = manager ? manager->getUserGlobalData() : nullptr;
    return data ? data->getGlobalData(scope, tag) : QString();
}

void Environment::lockGlobalData(const QString &scope)
{
    bool locked = false;
    {
        IFrameworkEntriesManager::Use manager;
        UserGlobalData *data = manager ? manager->getUserGlobalData() : nullptr;
        if (data) {
            // This object is passed as the owner, and unlockGlobalData() passes its own object
            // too, so both have to be called on the same one. The predicate reports whether the
            // call is being aborted; it captures the bare frame pointer, so the frame must outlive
            // its use.
            IFrameworkEnvironment *frame = getEnvironment();
            locked = data->lockGlobalData(this, scope,
                                          [frame] { return frame && frame->isAborting(); });
        }
    }
    if (locked)
        debugMessage(QStringLiteral("Lock user global data with scope '%1'"), {scope});
    else
        logVariant(DVCore::SevError, QStringLiteral("Can't lock user global data"),
                   QVariant(QString()));
}

void Environment::unlockGlobalData()
{
    bool released = false;
    {
        IFrameworkEntriesManager::Use manager;
        UserGlobalData *data = manager ? manager->getUserGlobalData() : nullptr;
        released = data && data->unlockGlobalData(this);
    }
    if (released)
        debugMessage(QStringLiteral("Unlock user global data"), {});
}

// --- Files and archives ------------------------------------------------------------

void Environment::copy(const QString &source, const QString &destination)
{
    FileHandler::copy(source, destination);
}

bool Environment::compress(const QString &source, const QString &archive)
{
    return compress(source, archive, QString(), true);
}

bool Environment::compress(const QString &source, const QString &archive,
                           const QString &password)
{
    return compress(source, archive, password, true);
}

bool Environment::compress(const QString &source, const QString &archive,
                           const QString &password, bool compressFlag)
{
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well. A
    // target that can't be removed ends the call before anything is compressed.
    const QFileInfo existing(archive);
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(archive))
        return false;
    return ZipHelper::compressItem(source, archive, !password.isEmpty(), password,
                                           compressFlag ? -1 : 0);
}

bool Environment::uncompress(const QString &archive, const QString &folder, bool flag)
{
    return uncompress(archive, folder, flag, QStringList());
}

bool Environment::uncompress(const QString &archive, const QString &folder, bool flag,
                             const QStringList &passwords)
{
    // An empty list means one try without a password, not no try at all.
    if (passwords.isEmpty())
        return ZipHelper::extractFiles(archive, folder, false, QString(), flag);
    // Passwords are tried in order and the first that works ends the search. An empty text in the
    // list stands for a try without one; extract() does likewise.
    for (const QString &password : passwords) {
        if (ZipHelper::extractFiles(archive, folder, !password.isEmpty(), password, flag))
            return true;
    }
    return false;
}

bool Environment::extract(const QString &archive, const QString &entryName,
                          const QString &destination)
{
    return extract(archive, entryName, destination, QStringList());
}

bool Environment::extract(const QString &archive, const QString &entryName,
                          const QString &destination, const QStringList &passwords)
{
    // Only the last part of the entry name counts: "docs/a.pdf" asks for "a.pdf", and "docs/"
    // leaves nothing and fails.
    const QString name = QFileInfo(entryName).fileName();
    if (name.isEmpty())
        return false;
    // A private folder of this call: nothing of another process or call is
    // read, replaced or removed.
    const QString work = FileHandler::createTempFolderForFile(archive);
    if (work.isEmpty())
        return false;
    // From here on no path returns early, so the removal of the work folder is reached on success
    // and failure alike.
    bool extracted = false;
    if (passwords.isEmpty()) {
        extracted = ZipHelper::extractFiles(archive, {name}, work, false, QString());
    } else {
        for (const QString &password : passwords) {
            extracted = ZipHelper::extractFiles(archive, {name}, work,
                                                        !password.isEmpty(), password);
            if (extracted)
                break;
        }
    }
    bool placed = false;
    const QString file = extracted ? extractedFile(work, name) : QString();
    if (!file.isEmpty()) {
        // The copy replaces an existing destination only once it is whole.
        const QString folder = QFileInfo(destination).absolutePath();
        placed = QDir().mkpath(folder) && FileHandler::copy(file, destination);
    }
    FileHandler::remove(work, false);
    return placed;
}

bool Environment::download(const QString &url, const QString &path)
{
    // The data goes to a hidden file of its own beside the target, which
    // replaces the target only when the transfer succeeded.
    const QFileInfo target(path);
    const QString temp = FileHandler::getTempFilePath(QStringLiteral(".~#~") + target.fileName(),
                                                      target.absolutePath());
    QFile file(temp);
    // NewOnly refuses a name that already exists, so no other file is overwritten by the temporary
    // data. This early return leaves no file behind and logs nothing.
    if (target.fileName().isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    Downloader downloader(url);
    downloader.setIdleTimeout(m_DownloadIdleTimeoutMs);
    IFrameworkEnvironment *frame = getEnvironment();
    // An abort of the call thus also ends a running transfer, within about one poll of the
    // downloader.
    downloader.setStopCheck([frame] { return frame && frame->isAborting(); });
    QString answer = downloader.run(&file);
    if (answer == QLatin1String("OK")) {
        // flush() hands Qt's buffer to the system and fsync() pushes it on toward the disk; both
        // come before the rename, so the target name isn't given to data that failed to be
        // written.
        if (!file.flush() || ::fsync(file.handle()) != 0)
            answer = QStringLiteral("Can't write the downloaded data");
    }
    file.close();
    // Both names lie in the same folder, so rename() stays on one file system and swaps the target
    // in one step; a reader sees the old file or the new one.
    if (answer == QLatin1String("OK")
        && ::rename(QFile::encodeName(temp).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData())
               != 0)
        answer = QStringLiteral("Can't place the downloaded file");
    // Failures after the opening meet here: the temporary file goes, an existing target stays as
    // it was, and the reason is logged at debug level while the caller gets just false.
    if (answer != QLatin1String("OK")) {
        QFile::remove(temp);
        logVariant(DVCore::SevDebug, QStringLiteral("Download failed: ") + answer,
                   QVariant(QString()));
        return false;
    }
    return true;
}

void Environment::setDownloadIdleTimeout(int milliseconds)
{
    m_DownloadIdleTimeoutMs = milliseconds;
}

// --- Time ----------------------------------------------------------------------------

int Environment::getSecondsLeft()
{
    IFrameworkEnvironment *frame = getEnvironment();
    return frame ? frame->getSecondsLeft() : 0;
}

void Environment::sleep(double seconds)
{
    // Written as a negation so that NaN, for which the comparison is false, returns at once too,
    // along with zero and negative values.
    if (!(seconds > 0))
        return;
    const double milliseconds = std::min(seconds * 1000.0, kMaxSleepMs);
    const QDeadlineTimer deadline{qint64(milliseconds)};
    IFrameworkEnvironment *frame = getEnvironment();
    // An aborted call stops pausing: nothing of it is committed anyway.
    while (!deadline.hasExpired()) {
        if (frame && frame->isAborting())
            return;
        // For 0.25 s the deadline is 250 ms and the loop sleeps about 100, 100 and 50 ms, checking
        // for an abort before each stretch.
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(deadline.remainingTime(), kAbortPollMs)));
    }
}

// --- System and server -----------------------------------------------------------------

bool Environment::isWindows()
{
    return false;
}

bool Environment::isMac()
{
    return true;
}

QString Environment::findApplication(const QString &name)
{
    if (name.isEmpty())
        return QString();
    // Up to three look-ups, the first hit winning: the name as given, the name with ".app" added
    // if it lacks that ending, and last the plain name as the second argument of
    // getApplicationPath().
    QString path = AppleFiles::getApplicationPath(name, QString());
    if (path.isEmpty() && !name.endsWith(QLatin1String(".app")))
        path = AppleFiles::getApplicationPath(name + QLatin1String(".app"), QString());
    if (path.isEmpty())
        path = AppleFiles::getApplicationPath(QString(), name);
    return path;
}

QString Environment::findRegisteredApplication(const QString &name)
{
    return findRegisteredApplication(name, QString());
}

QString Environment::findRegisteredApplication(const QString &name, const QString &second)
{
    const QString path = findApplication(name);
    return path.isEmpty() ? findApplication(second) : path;
}

QString Environment::searchApplicationsFolder(const QString &name)
{
    if (name.isEmpty())
        return QString();
    const QString folder = DVCore::AppPaths::applicationsFolder();
    QString path = FileHandler::findFile(folder, name);
    // Only a name without a suffix gets a second try: "Editor" is searched again as "Editor.app",
    // while "Editor.app" itself is not.
    if (path.isEmpty() && QFileInfo(name).suffix().isEmpty())
        path = FileHandler::findFile(folder, name + QLatin1String(".app"));
    return path;
}

QString Environment::findApplicationOnDisk(const QString &name)
{
    return findApplicationOnDisk(name, QString());
}

QString Environment::findApplicationOnDisk(const QString &name, const QString &second)
{
    IFrameworkEnvironment *frame = getEnvironment();
    // In this run mode the disk isn't searched at all; the caller gets the same empty text as for
    // an application that wasn't found.
    if (frame && frame->getRunMode() == RunModeApplicationSetUp)
        return QString();
    const QString path = searchApplicationsFolder(name);
    return path.isEmpty() ? searchApplicationsFolder(second) : path;
}

QString Environment::getServerName()
{
    // Frame and preferences may each be missing; either way the caller gets an empty text. The
    // language getters below follow the same pattern.
    IFrameworkEnvironment *frame = getEnvironment();
    const GlobalUserPreferences *preferences = frame ? frame->getGlobalUserPreferences() : nullptr;
    return preferences ? preferences->serverName : QString();
}

QString Environment::getLanguage()
{
    IFrameworkEnvironment *frame = getEnvironment();
    const GlobalUserPreferences *preferences = frame ? frame->getGlobalUserPreferences() : nullptr;
    return preferences ? preferences->language : QString();
}

QString Environment::getLanguageEnvironment()
{
    IFrameworkEnvironment *frame = getEnvironment();
    const GlobalUserPreferences *preferences = frame ? frame->getGlobalUserPreferences() : nullptr;
    return preferences ? preferences->languageEnvironment : QString();
}

QString Environment::getApplicationPath()
{
    IFrameworkEnvironment *frame = getEnvironment();
    return frame ? frame->getSpecialProperty(FrameworkConstants::APPLICATIONPATHPROPERTY)
                 : QString();
}

QString Environment::getSpecialFolderPath(const QString &kind)
{
    // Kinds are compared with regard to case, and an unknown one gives an empty path. The first
    // two differ only in the flag passed to getSpecialFolder().
    if (kind == APPLICATION_DATA)
        return AppleFiles::getSpecialFolder(AppleFiles::ApplicationSupportFolder, true);
    if (kind == COMMON_APPLICATION_DATA)
        return AppleFiles::getSpecialFolder(AppleFiles::ApplicationSupportFolder, false);
    if (kind == PLUGIN_RESOURCES) {
        IFrameworkEnvironment *frame = getEnvironment();
        return frame ? frame->getResourceFolderPath() : QString();
    }
    return QString();
}

QString Environment::getSystemInfo(const QString &kind)
{
    // USER_NAME is the one kind known here; any other gives an empty text, as does a failed user
    // look-up.
    return kind == USER_NAME ? processUserFullName() : QString();
}

double Environment::getServerVersion()
{
    return 8.08;
}
