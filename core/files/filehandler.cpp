#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/files/applefiles.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/jobs/ijt.h"
#include "core/environment/iloginterface.h"
#include "core/environment/apppaths.h"
#include "core/environment/clock.h"
#include "core/environment/encode.h"
#include "core/environment/lifegate.h"
#include "core/environment/logging.h"
#include "core/flow/xmlvalues.h"
#include "core/metadata/sxml.h"
#include <QDir>
#include <QDirIterator>
#include <QDomNode>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace DVCore {

// ---------------------------------------------------------------------------
// Primitives

namespace FilePrivate {
namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The reason of this thread's last failed copy or move (see failureCause).
thread_local QString t_failureCause;

// ". " and the system's reason for a message that ends in a path; nothing
// without a reason. The reason is also kept as this thread's last one.
QString withCause(const QString &cause)
{
    if (cause.isEmpty())
        return QString();
    t_failureCause = cause;
    return QStringLiteral(". ") + cause;
}

// 16 lowercase hexadecimal digits from the system's random source.
QString randomHex()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                    QLatin1Char('0'));
}

// Flushes an open file or folder. A folder on a file system that can't
// flush folders (EINVAL) counts as flushed.
bool syncDescriptor(int fd, bool folder, QString *error)
{
    if (::fsync(fd) == 0 || (folder && (errno == EINVAL || errno == EROFS)))
        return true;
    *error = errnoText(errno);
    return false;
}

bool copyRegularFile(const QString &source, const QString &target, const struct stat &st,
                     bool sync, QString *error)
{
    const int in = ::open(enc(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        *error = errnoText(errno);
        return false;
    }
    const int out = ::open(enc(target).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        *error = errnoText(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    static constexpr size_t kBuffer = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBuffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errnoText(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer.get() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                *error = errnoText(errno);
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (ok && ::fchmod(out, st.st_mode & 0777) != 0) {
        *error = errnoText(errno);
        ok = false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok)
        ::futimens(out, times);
    if (ok && sync)
        ok = syncDescriptor(out, false, error);
    if (::close(out) != 0 && ok) {
        *error = errnoText(errno);
        ok = false;
    }
    ::close(in);
    if (!ok)
        ::unlink(enc(target).constData());
    return ok;
}

bool copyTreeAt(const QString &source, const QString &target, bool sync, QString *error,
                JobNames *names = nullptr, const QString &relative = QString())
{
    struct stat st;
    if (::lstat(enc(source).constData(), &st) != 0) {
        *error = errnoText(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link has nothing of its own to flush: the flush of the folder
        // that holds it keeps it.
        QByteArray link(PATH_MAX + 1, '\0');
        const ssize_t n = ::readlink(enc(source).constData(), link.data(), size_t(link.size()));
        if (n < 0 || n > PATH_MAX) {
            *error = errnoText(errno);
            return false;
        }
        link.truncate(n);
        if (::symlink(link.constData(), enc(target).constData()) != 0) {
            *error = errnoText(errno);
            return false;
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, enc(target).constData(), times, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    if (S_ISREG(st.st_mode))
        return copyRegularFile(source, target, st, sync, error);
    if (!S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("Not a file, folder or symbolic link: ") + source;
        return false;
    }
    if (::mkdir(enc(target).constData(), 0700) != 0) {
        *error = errnoText(errno);
        return false;
    }
    const QStringList entries = QDir(source).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        const QString path = relative.isEmpty() ? entry : relative + QLatin1Char('/') + entry;
        QString given = entry;
        if (names) {
            given = names->place(path);
            given = given.mid(given.lastIndexOf(QLatin1Char('/')) + 1);
        }
        if (given.isEmpty()
            || !copyTreeAt(source + QLatin1Char('/') + entry, target + QLatin1Char('/') + given,
                           sync, error, names, path)) {
            // The entry that failed, with the cause, once (the innermost).
            if (given.isEmpty())
                *error = names->failure();
            else if (!error->startsWith(QLatin1Char('\'')))
                *error = QStringLiteral("'%1': %2").arg(path, *error);
            removeQuietly(target);
            return false;
        }
    }
    // Mode and times last: a read-only folder is filled first, and filling
    // it would change its time. The folder is opened before its mode may
    // take the owner's read permission away, so it can still be flushed.
    const int fd = sync ? ::open(enc(target).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                        : -1;
    if (sync && fd < 0) {
        *error = errnoText(errno);
        removeQuietly(target);
        return false;
    }
    ::chmod(enc(target).constData(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, enc(target).constData(), times, 0);
    if (sync) {
        const bool synced = syncDescriptor(fd, true, error);
        ::close(fd);
        if (!synced) {
            removeQuietly(target);
            return false;
        }
    }
    return true;
}

// The path, or its nearest existing ancestor, for volume tests.
QString nearestExisting(const QString &path)
{
    QString current = PathNames::cleanAbsolute(path);
    while (!current.isEmpty() && !exists(current)) {
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            break;
        current = parent;
    }
    return current;
}

} // namespace

bool exists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(enc(path).constData(), &st) == 0;
}

bool isSymLink(const QString &path)
{
    struct stat st;
    return ::lstat(enc(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRealFolder(const QString &path)
{
    struct stat st;
    return ::lstat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool copyTree(const QString &source, const QString &target, QString *error, bool sync,
              QStringList *warnings)
{
    QString ignored;
    QString *cause = error ? error : &ignored;
    if (!isRealFolder(source) || !JobNames::folderIgnoresCase(QFileInfo(target).absolutePath()))
        return copyTreeAt(source, target, sync, cause);
    // Names that disk would hold as one are told apart before any is made.
    JobNames names(JobNames::folderRules(true), AddVersionNumber);
    if (!names.placeTree(source)) {
        *cause = names.failure();
        return false;
    }
    if (warnings)
        *warnings += names.warnings();
    return copyTreeAt(source, target, sync, cause, &names);
}

bool syncPath(const QString &path)
{
    // A linked folder is flushed through its link.
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    QString ignored;
    const bool synced = syncDescriptor(fd, folder, &ignored);
    ::close(fd);
    return synced;
}

bool isHiddenTempName(const QString &name)
{
    return name.startsWith(QLatin1String(".~#~"));
}

QString hiddenTempPath(const QString &folder, const QString &name)
{
    const QString head = QStringLiteral(".~#~") + randomHex() + QLatin1Char('_');
    QString tail = name;
    while (!tail.isEmpty() && enc(head + tail).size() > NAME_MAX)
        tail.chop(1);
    if (!tail.isEmpty() && tail.back().isHighSurrogate())
        tail.chop(1);
    return folder + QLatin1Char('/') + head + tail;
}

QByteArray makeHiddenTemp(const QString &folder, const QString &name, int &fd, mode_t mode)
{
    // A name taken already is a random clash (or a name another made on
    // purpose): a few new draws.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray path = enc(hiddenTempPath(folder, name));
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return path;
        if (errno != EEXIST)
            return QByteArray();
    }
    return QByteArray();
}

ItemId itemId(const QString &path)
{
    ItemId id;
    struct stat st;
    if (path.isEmpty() || ::lstat(enc(path).constData(), &st) != 0)
        return id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.valid = true;
    return id;
}

namespace {

QString nameOf(const QString &path)
{
    const QString clean = PathNames::cleanAbsolute(path);
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString &path)
{
    const QString clean = PathNames::cleanAbsolute(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

// True when both folders (links followed) are one folder.
bool sameFolder(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(enc(a).constData(), &sa) == 0 && ::stat(enc(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when the folder of `path` has an entry of exactly its name (not
// only another case of it). True when the folder can't be read.
bool nameListed(const QString &path)
{
    const QByteArray name = enc(nameOf(path));
    DIR *dir = ::opendir(enc(folderOf(path)).constData());
    if (!dir)
        return true; // can't tell: count it as there
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (name == entry->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

namespace {

// sameEntry for an item `a` whose lstat the caller holds (`sa`).
// `*bFound`, if given, tells whether anything stood at `b`.
bool sameEntryAs(const QString &a, const struct stat &sa, const QString &b,
                 bool *bFound = nullptr)
{
    struct stat sb;
    const bool found = !a.isEmpty() && !b.isEmpty() && ::lstat(enc(b).constData(), &sb) == 0;
    if (bFound)
        *bFound = found;
    if (!found || sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino)
        return false;
    // An item with one name (a folder always) has one entry: both paths
    // reach it, spelt differently, through a linked folder, or as another
    // case of its name on a file system that ignores case.
    if (S_ISDIR(sa.st_mode) || sa.st_nlink <= 1)
        return true;
    // Several names (hard links): the same entry only under the same name
    // in one folder.
    return nameOf(a) == nameOf(b) && sameFolder(folderOf(a), folderOf(b));
}

} // namespace

bool sameEntry(const QString &a, const QString &b)
{
    // The items themselves (a link is not followed): one device and inode.
    struct stat sa;
    if (a.isEmpty() || b.isEmpty() || ::lstat(enc(a).constData(), &sa) != 0)
        return false;
    return sameEntryAs(a, sa, b);
}

bool stillAtSource(const QString &source, const ItemId &moved, const QString &finalPath)
{
    if (itemId(source) != moved)
        return false;
    // The source path reaches the moved item at its new place (a case-only
    // rename on a file system that ignores case): nothing is left behind.
    if (!finalPath.isEmpty() && sameEntry(source, finalPath))
        return false;
    // Under its exact name, or only as another case of a name that remains?
    return nameListed(source);
}

namespace {

// The volume of a path's nearest existing ancestor: a clean absolute path
// that exists (the usual case) in one call.
bool volumeOf(const QString &path, dev_t *device)
{
    struct stat st;
    if (!path.isEmpty() && PathNames::cleanAbsolute(path) == path
        && ::stat(enc(path).constData(), &st) == 0) {
        *device = st.st_dev;
        return true;
    }
    if (::stat(enc(nearestExisting(path)).constData(), &st) != 0)
        return false;
    *device = st.st_dev;
    return true;
}

} // namespace

bool sameVolume(const QString &a, const QString &b)
{
    dev_t da = 0, db = 0;
    return volumeOf(a, &da) && volumeOf(b, &db) && da == db;
}

// How often a copy or move picks a new free name in a strip folder when
// other jobs keep taking the one it picked.
constexpr int s_maxNameAttempts = 20;

Placed placeItem(const QString &from, const QString &to, bool keepOld, QString *old,
                 bool mustBeNew, int *error, bool *vacated)
{
    old->clear();
    int ignoredError = 0;
    int &failure = error ? *error : ignoredError;
    failure = 0;
    if (vacated)
        *vacated = false;
    const QByteArray fromBytes = enc(from);
    const QByteArray toBytes = enc(to);
    // The common case first: a name nothing has yet, in one step that never
    // replaces.
    for (int attempt = 0;; ++attempt) {
        if (::renameat2(AT_FDCWD, fromBytes.constData(), AT_FDCWD, toBytes.constData(),
                        RENAME_NOREPLACE)
            == 0) {
            if (vacated)
                *vacated = true;
            return Placed::New;
        }
        failure = errno;
        const bool noFlag = failure == EINVAL || failure == ENOSYS;
        if (!noFlag && failure != EEXIST)
            return Placed::Failed;
        failure = 0;
        // `to` exists (or the file system can't tell us without the flag).
        // Exchanging an entry with itself would hand it out as the old item
        // to delete.
        if (sameEntry(from, to)) {
            // Another case of its own name on a file system that ignores
            // case: the rename changes the case and nothing else.
            if (nameOf(from) != nameOf(to)
                && ::rename(fromBytes.constData(), toBytes.constData()) != 0)
                failure = errno;
            return failure == 0 ? Placed::New : Placed::Failed;
        }
        const bool taken = exists(to);
        if (mustBeNew && taken)
            return Placed::Taken;
        if (taken)
            break;
        if (noFlag) {
            // A file system without the flag: the window between the test
            // above and this rename is the best it allows.
            if (::rename(fromBytes.constData(), toBytes.constData()) == 0)
                return Placed::New;
            failure = errno;
            return Placed::Failed;
        }
        // Gone between the two calls: try the new name again, a few times.
        if (attempt == 2)
            return Placed::Failed;
    }
    // One item under two names (hard links): it is at `to` already; the
    // caller removes the name it came from.
    const ItemId fromId = itemId(from);
    if (fromId.valid && fromId == itemId(to))
        return Placed::New;
    if (!keepOld && !isRealFolder(from) && !isRealFolder(to)) {
        if (::rename(fromBytes.constData(), toBytes.constData()) == 0)
            return Placed::Replaced;
        failure = errno;
        return Placed::Failed;
    }
    // A folder, or an old item to keep: exchange the two, so the old one
    // lies at `from` afterwards.
    if (::renameat2(AT_FDCWD, fromBytes.constData(), AT_FDCWD, toBytes.constData(),
                    RENAME_EXCHANGE)
        == 0) {
        // The old item now lies under the name the new one came from (a
        // job's visible name, for a move): it goes on to a hidden name at
        // once, still under the caller's folder lock, so no watcher sees it
        // there.
        const QString hidden = QFileInfo(from).absolutePath() + QStringLiteral("/.~#~_del_")
            + randomHex();
        *old = ::renameat2(AT_FDCWD, fromBytes.constData(), AT_FDCWD, enc(hidden).constData(),
                           RENAME_NOREPLACE)
                == 0
            ? hidden
            : from;
        return Placed::Replaced;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        failure = errno;
        return Placed::Failed;
    }
    // Without exchange: move the old item aside under a hidden name first
    // and back again when the new one can't take its place.
    const QString aside = QFileInfo(to).absolutePath() + QStringLiteral("/.~#~_del_") + randomHex();
    const QByteArray asideBytes = enc(aside);
    if (::rename(toBytes.constData(), asideBytes.constData()) != 0) {
        failure = errno;
        return Placed::Failed;
    }
    if (::rename(fromBytes.constData(), toBytes.constData()) != 0) {
        failure = errno;
        ::rename(asideBytes.constData(), toBytes.constData());
        return Placed::Failed;
    }
    *old = aside;
    return Placed::Replaced;
}

void removeQuietly(const QString &path)
{
    if (isRealFolder(path)) {
        ::chmod(enc(path).constData(), 0700);
        const QStringList entries = QDir(path).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries)
            removeQuietly(path + QLatin1Char('/') + entry);
        ::rmdir(enc(path).constData());
    } else {
        ::unlink(enc(path).constData());
    }
}

} // namespace FilePrivate

using namespace FilePrivate;

// ---------------------------------------------------------------------------
// Hooks

namespace {

std::atomic<ILogInterface *> s_logInterface{nullptr};

// Lock order of the file handler. Its own mutexes below are leaves: each is
// held only to read or change the value it guards, never while a listener,
// the folder locker, the wait function, the log or a file operation runs.
// The one nesting is a watch folder's folder mutex (the FolderLock the
// locker hands out): it is held around a single rename or folder removal of
// the file system and nothing else, so it is always the innermost lock of a
// thread and no file handler mutex, listener or log is reached under it.
// Callers may hold their own locks while they call the file handler only
// when those locks are never taken by a path listener or by the watch
// folders' locker.

// A registered path listener. The gate tells removePathListener when no
// call of the listener is running any more on another thread.
struct PathListenerSlot
{
    explicit PathListenerSlot(FileHandler::PathListener f) : function(std::move(f)) {}
    FileHandler::PathListener function;
    LifeGate gate;
};

QMutex s_listenerMutex; // guards s_listeners and s_nextListenerId
QMap<int, std::shared_ptr<PathListenerSlot>> s_listeners;
int s_nextListenerId = 1;

QMutex s_lockerMutex; // guards s_folderLocker
FileHandler::FolderLocker s_folderLocker;

QMutex s_waitMutex; // guards s_waitFunction
FileHandler::WaitFunction s_waitFunction;

// The path this thread tells its listeners about after emptying it itself
// (see FileHandler::isVacatedPath); null while it tells them anything else.
thread_local const QString *t_vacatedPath = nullptr;

void notify(const QString &path, FileHandler::PathEvent event)
{
    QList<std::shared_ptr<PathListenerSlot>> listeners;
    {
        QMutexLocker locker(&s_listenerMutex);
        listeners = s_listeners.values();
    }
    for (const std::shared_ptr<PathListenerSlot> &slot : std::as_const(listeners)) {
        // A listener removed meanwhile is not called any more.
        const LifeGate::Use use(slot->gate);
        if (use)
            slot->function(path, event);
    }
}

FileHandler::FolderLock lockFolderOf(const QString &path)
{
    FileHandler::FolderLocker locker;
    {
        QMutexLocker guard(&s_lockerMutex);
        locker = s_folderLocker;
    }
    return locker ? locker(path) : FileHandler::FolderLock();
}

// Set within a FileHandler::SingleAttempt scope of this thread.
thread_local bool t_singleAttempt = false;

void pause(int milliseconds)
{
    FileHandler::WaitFunction wait;
    {
        QMutexLocker locker(&s_waitMutex);
        wait = s_waitFunction;
    }
    if (wait)
        wait(milliseconds);
    else
        QThread::msleep(ulong(milliseconds));
}

QString context(const char *operation)
{
    return QStringLiteral("FileHandler::") + QLatin1String(operation);
}

QString companionOf(const QString &folder, const QString &name)
{
    return folder + QStringLiteral("/._") + name;
}

bool isCompanionName(const QString &name)
{
    return name.startsWith(QLatin1String("._"));
}

// The owner's permission bits the file handler needs on an item: read and
// write, and for a folder also search (a folder that can't be entered can't
// be emptied).
mode_t ownerBitsFor(const QString &path)
{
    return isRealFolder(path) ? mode_t(S_IRUSR | S_IWUSR | S_IXUSR) : mode_t(S_IRUSR | S_IWUSR);
}

// Adds the wanted owner bits when missing; a failure is logged and the
// caller goes on. Links are left alone: changing a link changes what it
// points to. `st`: the item's lstat, when the caller has just taken it.
void ensurePermissionsOf(const QString &path, const struct stat &st, mode_t wanted,
                         const QString &message, const QString &where)
{
    if (S_ISLNK(st.st_mode) || (st.st_mode & wanted) == wanted)
        return;
    if (::chmod(QFile::encodeName(path).constData(), (st.st_mode & 07777) | wanted) != 0)
        log_assert(message + path + QStringLiteral(". ") + errnoText(errno), where);
}

void ensurePermissions(const QString &path, mode_t wanted, const QString &message,
                       const QString &where)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    ensurePermissionsOf(path, st, wanted, message, where);
}

QString privateTempFolder()
{
    const QString folder = AppPaths::tempFolder();
    if (!folder.isEmpty())
        return folder;
    // No data root to work in: an owner-only folder of this process in the
    // system temporary folder.
    static QTemporaryDir s_fallback(QDir::tempPath() + QStringLiteral("/karnel-XXXXXX"));
    return s_fallback.isValid() ? s_fallback.path() : QDir::tempPath();
}

// A path's absolute form, its folder and its name, as a file information
// object gives them; a clean absolute path (the usual case) is only split.
struct PathParts
{
    QString absolute;
    QString folder;
    QString name;
};

PathParts partsOf(const QString &path)
{
    PathParts parts;
    if (!path.isEmpty() && PathNames::cleanAbsolute(path) == path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        parts.absolute = path;
        parts.folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
        parts.name = path.mid(slash + 1);
        return parts;
    }
    const QFileInfo info(path);
    parts.absolute = info.absoluteFilePath();
    parts.folder = info.absolutePath();
    parts.name = info.fileName();
    return parts;
}

// After an item was placed at `finalPath`: its companion follows from the
// source (through `transfer`), or, when the item replaced another
// (`replaced`), the companion left from that one goes. A companion found
// beside a name that was free belongs to no item we know of and stays.
// `sourceWithout`: the caller knows that the source has none (see
// MoveLook::sourceWithoutCompanion). Returns whether the source's companion
// was looked for and none was there.
template <typename Transfer>
bool settleCompanion(const QString &source, const QString &finalPath, bool replaced,
                     Transfer transfer, bool sourceWithout = false)
{
    const PathParts sourceParts = partsOf(source);
    if (isCompanionName(sourceParts.name))
        return false;
    const PathParts finalParts = partsOf(finalPath);
    const QString finalCompanion = companionOf(finalParts.folder, finalParts.name);
    if (!sourceWithout) {
        const QString sourceCompanion = companionOf(sourceParts.folder, sourceParts.name);
        if (exists(sourceCompanion)) {
            transfer(sourceCompanion, finalCompanion);
            return false;
        }
    }
    if (replaced && !isCompanionName(finalParts.name) && exists(finalCompanion))
        FileHandler::remove(finalCompanion, true);
    return !sourceWithout;
}

// The strip folder registry: folder element id -> record.
QMutex s_stripMutex; // guards s_stripFolders
QMap<QString, StripFolder> s_stripFolders;

// Set when a strip folder's rule stopped the copy or move of this thread:
// the folder's answer, which a new attempt of rename would only repeat.
thread_local bool t_stoppedByStripRule = false;

// Whether `destFolder` (absolute) is the folder `stripFolderId` strips
// names in; then `record` holds its rule and `stripped` the name `name`
// gets there, without the job's prefix.
bool stripsIn(const QString &stripFolderId, const QString &destFolder, const QString &name,
              StripFolder &record, QString &stripped, ILogInterface *log)
{
    if (stripFolderId.isEmpty())
        return false;
    {
        // One look-up: a flow stopped meanwhile leaves the name as it is.
        QMutexLocker locker(&s_stripMutex);
        const auto it = s_stripFolders.constFind(stripFolderId);
        if (it == s_stripFolders.constEnd())
            return false;
        record = *it;
    }
    // Compared as clean paths: a flow may name its folder with "." or ".."
    // parts that the move's target no longer has.
    if (QDir::cleanPath(FileHandler::splitOffSlashesFromPath(destFolder, false, true, true))
        != QDir::cleanPath(FileHandler::splitOffSlashesFromPath(record.folderPath, false, true, true)))
        return false; // not the strip folder itself (a subfolder of it, say)
    // A name cut to take the prefix gets the job's full name back.
    bool shortened = false;
    stripped = FileHandler::nameWithoutPrefix(name, &shortened);
    if (shortened && log) {
        LogMessage message;
        message.outfile = name;
        message.outfolder = destFolder;
        log->log(SevInfo,
                 QStringLiteral("The job's name was shortened on its way; its full name is "
                                "given back: '%1'"),
                 stripped, message, false);
    }
    return true;
}

// The information that an item goes into a strip folder without its
// prefix.
void logStripped(ILogInterface *log, const QString &destFolder, const QString &name)
{
    if (!log)
        return;
    LogMessage message;
    message.outfile = name;
    message.outfolder = destFolder;
    log->log(SevInfo, QStringLiteral("Stripped unique name prefix"), message, false);
}

// The stripped prefix a copy or move picked, and what the strip folder's
// rule did about a name that was taken (an item overwritten, the prefix
// kept, a version number), told once the placement succeeded: a move into
// a folder that can't be reached strips and overwrites nothing, however
// often it is tried. One call's, on its stack.
class StrippedPrefixNote
{
public:
    explicit StrippedPrefixNote(ILogInterface *log) : m_log(log) {}
    void note(const QString &destFolder, const QString &name)
    {
        m_folder = destFolder;
        m_name = name;
    }
    // The rule's message of the last name picked; an earlier pick's goes.
    void noteRule(const LogMessage &message) { m_rule = message; }
    // `placed`, after telling the prefix stripped when it was.
    bool toldIf(bool placed) const
    {
        if (placed && !m_name.isEmpty())
            logStripped(m_log, m_folder, m_name);
        if (placed && m_rule.severity != SevNone && m_log)
            m_log->log(m_rule, false);
        return placed;
    }

private:
    ILogInterface *m_log;
    QString m_folder;
    QString m_name;
    LogMessage m_rule;
};

// The strip step of a copy or move into `destFolder` (absolute) of an item
// to be named `name`. True with the name to use in `*result`; false when
// the folder's rule stops the operation (it has logged why). `infoMessage`:
// a file operation, which reports a stripped prefix (into `note`, which
// tells it once the placement succeeded, or at once without one).
// `*mustBeNew`: the name was picked as free and the placement must not
// replace anything.
bool stripStep(const QString &stripFolderId, const QString &destFolder, const QString &name,
               ILogInterface *log, bool infoMessage, StrippedPrefixNote *note, QString *result,
               bool *mustBeNew)
{
    *result = name;
    *mustBeNew = false;
    StripFolder record;
    QString stripped;
    if (!stripsIn(stripFolderId, destFolder, name, record, stripped, log))
        return true;
    const QString target = destFolder + QLatin1Char('/') + stripped;
    // Only the overwrite rule may replace an item that arrives under the
    // chosen name between this choice and the placement.
    *mustBeNew = record.stripNameLogic != Overwrite;
    if (!exists(target)) {
        *result = stripped;
        if (infoMessage && stripped != name) {
            if (note)
                note->note(destFolder, name);
            else
                logStripped(log, destFolder, name);
        }
        return true;
    }
    LogMessage message;
    *result = FileHandler::duplicateForStripLogic(QFileInfo(destFolder + QLatin1Char('/') + name),
                                                  QFileInfo(target), record.stripNameLogic,
                                                  message);
    // What the rule did is told once it is done; a refusal at once.
    if (message.severity != SevNone && !isCompanionName(stripped) && log) {
        if (note && !result->isEmpty())
            note->noteRule(message);
        else
            log->log(message, false);
    }
    if (result->isEmpty())
        t_stoppedByStripRule = true;
    return !result->isEmpty();
}

// The strip step of one call as the name picker of its copies and moves;
// `note` (living as long as the call) keeps the stripped prefix to tell.
NamePicker stripPicker(const QString &stripFolderId, ILogInterface *log,
                       StrippedPrefixNote *note = nullptr)
{
    return [stripFolderId, log, note](const QString &folder, const QString &name, bool isFolder,
                                      QString *result, bool *mustBeNew) {
        return stripStep(stripFolderId, folder, name, log, !isFolder, note, result, mustBeNew);
    };
}

bool copyWith(const QString &source, const QString &destination, QString &finalPath,
              const NamePicker &picker, ILogInterface *log, bool sync);

// The name an item named `name` gets in `folder`: on a disk that holds only
// names any disk holds (exFAT, FAT, SMB shares) a name it can't hold is
// mended as the names inside a folder job are (JobNames), with a warning
// naming both names. The folder is looked at only for such a name.
QString nameForDisk(const QString &folder, const QString &name, ILogInterface *log)
{
    if (isCompanionName(name))
        return name;
    const JobNames::Rules rules = JobNames::folderRules(true);
    const QString mended = rules.mend(name);
    if (mended.isEmpty() || mended == name || !JobNames::folderIgnoresCase(folder))
        return name;
    const QString text = QStringLiteral("The disk of the folder '%1' can't hold the name '%2'; the job "
                                        "is stored as '%3'")
                             .arg(folder, name, mended);
    if (log)
        log->log(SevWarning, text, false);
    else
        log_error(text, context("rename"));
    return mended;
}

// What a copy for a move across volumes kept of the item it replaced,
// under hidden names beside it, until the move is complete: the item and
// its companion. `companionBrought`: the source's companion was copied
// beside the copy.
struct ParkedItem
{
    QString item;
    QString companion;
    bool companionBrought = false;
};

// The shared body of copyFile and copyFolder. With `parked` a replaced item
// and its companion are kept under hidden names (see placeItem) instead of
// being deleted, and their paths returned there. With `sync` the copy (and
// the companion that follows it) is on disk before it gets its final name.
bool copyItem(const QString &source, const QString &destination, QString &finalPath,
              const NamePicker &picker, ILogInterface *log, bool folder, bool sync,
              ParkedItem *parked)
{
    const QString where = context(folder ? "copyFolder" : "copyFile");
    const QFileInfo destinationInfo(destination);
    const QString destFolder = destinationInfo.absolutePath();
    const QString wanted = nameForDisk(destFolder, destinationInfo.fileName(), log);
    QString name;
    bool mustBeNew = false;
    if (!picker(destFolder, wanted, folder, &name, &mustBeNew))
        return false;
    if (folder) {
        if (!isRealFolder(source))
            return false;
        if (!QFileInfo(destFolder).isDir()) {
            log_assert(QStringLiteral("Can't make cdUp: ") + destinationInfo.absoluteFilePath(),
                       where);
            return false;
        }
    }
    finalPath = destFolder + QLatin1Char('/') + name;
    // The hidden name earlier versions shared among all copies to one name:
    // what lies there now is left from an interrupted copy. A companion's
    // is left alone: the AppleDouble layer still writes under that name.
    const QString sharedTemp = destFolder + QStringLiteral("/.~#~") + name;
    if (!isCompanionName(name) && exists(sharedTemp)) {
        log_debug(folder ? QStringLiteral("Destination 'hidden' directory already exists: ")
                             + sharedTemp
                         : QStringLiteral("Temporary 'hidden' file already exists: ") + sharedTemp,
                  where);
        FileHandler::remove(sharedTemp, true);
    }
    // This copy's own hidden name: no other copy or move writes, places or
    // removes it, so what gets placed is always this copy's content.
    const QString temp = hiddenTempPath(destFolder, name);
    // A folder copied into itself would copy its own copy without end.
    const QString sourceAbsolute = PathNames::cleanAbsolute(source);
    const bool intoItself = folder && (finalPath + QLatin1Char('/')).startsWith(sourceAbsolute + QLatin1Char('/'));
    QString cause;
    QStringList renamed;
    if (intoItself || !copyTree(source, temp, &cause, sync, &renamed)) {
        // The message names the hidden name in its documented form, and
        // the system's reason.
        log_assert((folder ? QStringLiteral("Can't copy directory: ") + QStringLiteral(".~#~") + name
                           : QStringLiteral("Can't copy file: ") + sharedTemp)
                       + withCause(intoItself ? QStringLiteral("a folder can't be copied into itself")
                                              : cause),
                   where);
        return false;
    }
    Placed placed;
    QString old;
    int failure = 0;
    for (int attempt = 0;; ++attempt) {
        {
            const FileHandler::FolderLock lock = lockFolderOf(destFolder);
            placed = placeItem(temp, finalPath, parked != nullptr, &old, mustBeNew, &failure);
        }
        if (placed != Placed::Taken)
            break;
        // Another job took the name that was free a moment ago: choose again.
        if (attempt == s_maxNameAttempts
            || !picker(destFolder, wanted, folder, &name, &mustBeNew)) {
            placed = Placed::Failed;
            break;
        }
        finalPath = destFolder + QLatin1Char('/') + name;
    }
    if (parked)
        parked->item = old;
    else if (!old.isEmpty())
        FileHandler::remove(old, false);
    if (placed == Placed::Failed) {
        removeQuietly(temp); // only what this copy made
        log_assert((folder ? QStringLiteral("Can't create destination dir: ") + name
                           : QStringLiteral("Can't create destination file: ") + finalPath)
                       + withCause(failure != 0 ? errnoText(failure) : QString()),
                   where);
        return false;
    }
    if (placed == Placed::Replaced && !parked)
        FileHandler::forgetPath(finalPath);
    if (parked && placed == Placed::Replaced) {
        // The replaced item's companion goes aside with it: a move that
        // fails later puts both back as they were.
        const PathParts finalParts = partsOf(finalPath);
        const QString companion = companionOf(finalParts.folder, finalParts.name);
        if (!isCompanionName(finalParts.name) && exists(companion)) {
            const QString aside = hiddenTempPath(finalParts.folder,
                                                 QStringLiteral("._") + finalParts.name);
            QString ignored;
            if (placeItem(companion, aside, false, &ignored, true) != Placed::Failed)
                parked->companion = aside;
        }
    }
    const auto copyCompanion = [&](const QString &from, const QString &to) {
        QString ignored;
        if (copyWith(from, to, ignored, picker, log, sync) && parked)
            parked->companionBrought = true;
    };
    settleCompanion(source, finalPath, placed == Placed::Replaced, copyCompanion);
    for (const QString &warning : std::as_const(renamed)) {
        if (log)
            log->log(SevWarning,
                     QStringLiteral("Files of the job would have one name on the destination's "
                                    "disk, which ignores case: %1"),
                     warning, false);
        else
            log_error(QStringLiteral("Files of the job would have one name on the destination's "
                                       "disk, which ignores case: ")
                            + warning,
                        where);
    }
    return true;
}

// FileHandler::copy with the strip step replaced by `picker`.
bool copyWith(const QString &source, const QString &destination, QString &finalPath,
              const NamePicker &picker, ILogInterface *log, bool sync)
{
    if (!exists(source)) {
        log_assert(QStringLiteral("File does not exists: ") + source, context("copy"));
        return false;
    }
    ensurePermissions(source, S_IRUSR,
                      QStringLiteral("Failed to set permissions for the file: "), context("copy"));
    return copyItem(source, destination, finalPath, picker, log, isRealFolder(source), sync,
                    nullptr);
}

// Puts a replaced item and its companion back after a move across volumes
// failed halfway; the companion the move brought goes.
void restoreParked(const ParkedItem &parked, const QString &finalPath)
{
    QString copy;
    if (placeItem(parked.item, finalPath, false, &copy) == Placed::Failed)
        log_assert(QStringLiteral("Can't restore the replaced item: ") + finalPath,
                   context("rename"));
    if (!copy.isEmpty())
        FileHandler::remove(copy, true);
    const PathParts finalParts = partsOf(finalPath);
    const QString companion = companionOf(finalParts.folder, finalParts.name);
    if (parked.companionBrought && exists(companion))
        FileHandler::remove(companion, true);
    if (parked.companion.isEmpty())
        return;
    QString ignored;
    if (placeItem(parked.companion, companion, false, &ignored) == Placed::Failed)
        log_assert(QStringLiteral("Can't restore the replaced item: ") + companion,
                   context("rename"));
}

// Removes the source of a move once the item is safe at its destination:
// only the item that was moved (`moved`), never one that took its name
// meanwhile. True when the moved item is gone.
bool removeMovedItem(const QString &source, const ItemId &moved, const QString &where,
                     bool *removedHere)
{
    *removedHere = false;
    const ItemId now = itemId(source);
    if (!now.valid)
        return true;
    if (now != moved) {
        log_debug(QStringLiteral("A new item took the name of the moved one and stays: ") + source,
                  where);
        return true;
    }
    *removedHere = FileHandler::remove(source, true);
    return *removedHere;
}

// `sourceStat`: the source's lstat when the caller has just taken it.
// `*vacated`, if given, is set when the item left the source path in one
// rename that replaced nothing (see placeItem): nothing of it is left there.
bool moveItem(const QString &source, const QString &destination, QString &finalPath,
              const NamePicker &picker, ILogInterface *log, bool folder,
              const struct stat *sourceStat = nullptr, bool *vacated = nullptr)
{
    const QString where = context(folder ? "renameFolder" : "renameFile");
    if (vacated)
        *vacated = false;
    const QFileInfo sourceInfo(source);
    const QFileInfo destinationInfo(destination);
    const QString destFolder = destinationInfo.absolutePath();
    const QString volumeProbe = folder ? sourceInfo.absoluteFilePath() : sourceInfo.absolutePath();
    QString name;
    bool mustBeNew = false;
    bool picked = false;
    // The item's own device stands for its folder's, unless it is a link
    // (whose folder is probed through the link, as before) or a mount
    // point (whose rename fails with EXDEV, which takes the copy's road).
    dev_t destDevice = 0;
    const bool oneVolume = sourceStat && !S_ISLNK(sourceStat->st_mode)
        ? volumeOf(destFolder, &destDevice) && destDevice == sourceStat->st_dev
        : sameVolume(volumeProbe, destFolder);
    const QString wanted = nameForDisk(destFolder, destinationInfo.fileName(), log);
    if (oneVolume) {
        if (!picker(destFolder, wanted, folder, &name, &mustBeNew))
            return false;
        picked = true;
        QString target = destFolder + QLatin1Char('/') + name;
        Placed placed;
        QString old;
        int error = 0;
        bool renamed = false;
        for (int attempt = 0;; ++attempt) {
            {
                const FileHandler::FolderLock lock = lockFolderOf(sourceInfo.absoluteFilePath());
                placed = placeItem(source, target, false, &old, mustBeNew, &error, &renamed);
            }
            if (placed != Placed::Taken)
                break;
            // Another job took the name that was free a moment ago.
            if (attempt == s_maxNameAttempts
                || !picker(destFolder, wanted, folder, &name, &mustBeNew)) {
                placed = Placed::Failed;
                break;
            }
            target = destFolder + QLatin1Char('/') + name;
        }
        // One device, two mounts (a folder mounted twice): the file system
        // refuses the rename and the item takes the copy's road below.
        if (placed != Placed::Failed || error != EXDEV) {
            finalPath = target;
            if (!old.isEmpty())
                FileHandler::remove(old, false);
            if (placed == Placed::Failed) {
                log_assert((folder ? QStringLiteral("Can't create destination folder: ") + target
                                   : QStringLiteral("Can't create destination file: ") + target)
                               + withCause(error != 0 ? errnoText(error) : QString()),
                           where);
                return false;
            }
            if (placed == Placed::Replaced)
                FileHandler::forgetPath(target);
            const auto moveCompanion = [&](const QString &from, const QString &to) {
                FileHandler::rename(from, to, true, log);
            };
            settleCompanion(source, target, placed == Placed::Replaced, moveCompanion);
            if (vacated)
                *vacated = renamed;
            return true;
        }
    }
    // Across volumes: copy, then delete the source. The copy and the folder
    // that holds it are on disk before the source goes, and the replaced
    // item is kept aside until then, so a failure puts it back. A name
    // chosen above is the copy's first choice.
    const ItemId moved = itemId(source);
    ParkedItem parked;
    const NamePicker copyPicker = [&](const QString &inFolder, const QString &wanted, bool isFolder,
                                      QString *result, bool *newOnly) {
        if (!std::exchange(picked, false))
            return picker(inFolder, wanted, isFolder, result, newOnly);
        *result = name;
        *newOnly = mustBeNew;
        return true;
    };
    if (!copyItem(source, destFolder + QLatin1Char('/') + wanted, finalPath, copyPicker, log, folder,
                  true, &parked)) {
        log_assert(folder ? QStringLiteral("Failed to copy folder: ") + source
                          : QStringLiteral("Failed to copy file: ") + source,
                   where);
        return false;
    }
    const QString finalFolder = QFileInfo(finalPath).absolutePath();
    const bool synced = syncPath(finalFolder);
    if (!synced)
        log_assert(QStringLiteral("Failed to flush the destination folder to disk: ") + finalFolder,
                   where);
    bool removedHere = false;
    if (!synced || !removeMovedItem(source, moved, where, &removedHere)) {
        if (synced) {
            log_assert(folder ? QStringLiteral("Failed to rename folder: ") + source
                              : QStringLiteral("Failed to remove file: ") + source,
                       where);
        }
        if (parked.item.isEmpty())
            FileHandler::remove(finalPath, true);
        else
            restoreParked(parked, finalPath);
        return false;
    }
    // A folder's companion was copied with it; removing the folder leaves
    // it (a file's goes with the file).
    if (removedHere)
        FileHandler::removeDotUnderscore(source);
    if (!parked.item.isEmpty()) {
        FileHandler::remove(parked.item, false);
        FileHandler::forgetPath(finalPath);
    }
    if (!parked.companion.isEmpty())
        FileHandler::remove(parked.companion, false);
    return true;
}

} // namespace

void FileHandler::setLogInterface(ILogInterface *log)
{
    s_logInterface = log;
}

ILogInterface *FileHandler::logInterface()
{
    return s_logInterface;
}

int FileHandler::addPathListener(PathListener listener)
{
    auto slot = std::make_shared<PathListenerSlot>(std::move(listener));
    QMutexLocker locker(&s_listenerMutex);
    const int id = s_nextListenerId++;
    s_listeners.insert(id, std::move(slot));
    return id;
}

void FileHandler::removePathListener(int id)
{
    std::shared_ptr<PathListenerSlot> slot;
    {
        QMutexLocker locker(&s_listenerMutex);
        slot = s_listeners.take(id);
    }
    // Waits, without the registry's mutex, until calls of the listener on
    // other threads have returned: its owner may go right after this.
    if (slot)
        slot->gate.close();
}

void FileHandler::forgetPath(const QString &path)
{
    // A listener may move or remove items itself: its own notifications
    // are told as what they are, and the outer one's mark comes back after.
    const QString *const outer = std::exchange(t_vacatedPath, nullptr);
    notify(path, PathForgotten);
    t_vacatedPath = outer;
}

namespace {

// forgetPath for a path this thread has just emptied in one rename that
// took the item's entry away (and replaced nothing).
void forgetVacatedPath(const QString &path)
{
    const QString *const outer = std::exchange(t_vacatedPath, &path);
    notify(path, FileHandler::PathForgotten);
    t_vacatedPath = outer;
}

} // namespace

bool FileHandler::isVacatedPath(const QString &path)
{
    const QString *const vacated = t_vacatedPath;
    if (!vacated || path.isEmpty())
        return false;
    return *vacated == path || PathNames::cleanAbsolute(*vacated) == PathNames::cleanAbsolute(path);
}

void FileHandler::setFolderLocker(FolderLocker locker)
{
    QMutexLocker guard(&s_lockerMutex);
    s_folderLocker = std::move(locker);
}

QString FileHandler::lastFailureCause()
{
    return FilePrivate::failureCause();
}

FileHandler::SingleAttempt::SingleAttempt()
    : m_outer(!t_singleAttempt)
{
    t_singleAttempt = true;
}

FileHandler::SingleAttempt::~SingleAttempt()
{
    if (m_outer)
        t_singleAttempt = false;
}

void FileHandler::setWaitFunction(WaitFunction wait)
{
    QMutexLocker locker(&s_waitMutex);
    s_waitFunction = std::move(wait);
}

// ---------------------------------------------------------------------------
// Strip folders

void FileHandler::addStripFolder(const QString &folderId, const StripFolder &folder)
{
    if (folderId.isEmpty()) {
        log_assert(QStringLiteral("Folder Id is empty"), context("addStripFolder"));
        return;
    }
    bool present;
    {
        QMutexLocker locker(&s_stripMutex);
        present = s_stripFolders.contains(folderId);
        if (!present)
            s_stripFolders.insert(folderId, folder);
    }
    if (present)
        log_debug(QStringLiteral("Strip folder map already contains this folder Id"),
                  context("addStripFolder"));
}

void FileHandler::removeStripFolders(const QString &folderId)
{
    if (folderId.isEmpty()) {
        log_assert(QStringLiteral("Folder Id is empty"), context("removeStripFolders"));
        return;
    }
    bool removed;
    {
        QMutexLocker locker(&s_stripMutex);
        removed = s_stripFolders.remove(folderId) > 0;
    }
    if (!removed)
        log_debug(QStringLiteral("Strip folder map doesn't contain this folder Id"),
                  context("removeStripFolders"));
}

bool FileHandler::isStripFolder(const QString &folderId)
{
    if (folderId.isEmpty()) {
        log_assert(QStringLiteral("Folder Id is empty"), context("isStripFolder"));
        return false;
    }
    QMutexLocker locker(&s_stripMutex);
    return s_stripFolders.contains(folderId);
}

StripFolder FileHandler::getStripFolderInfo(const QString &folderId)
{
    if (folderId.isEmpty()) {
        log_assert(QStringLiteral("Folder Id is empty"), context("getStripFolderInfo"));
        return StripFolder();
    }
    {
        QMutexLocker locker(&s_stripMutex);
        const auto it = s_stripFolders.constFind(folderId);
        if (it != s_stripFolders.constEnd())
            return *it;
    }
    log_assert(QStringLiteral("Strip folder map doesn't contain this folder Id"),
               context("getStripFolderInfo"));
    return StripFolder();
}

QString FileHandler::duplicateForStripLogic(const QFileInfo &source, const QFileInfo &target,
                                            StripNameLogic logic, LogMessage &message)
{
    return applyStripRule(
        logic, source.fileName(), target.fileName(),
        [&target] { return getVersionName(target.absoluteFilePath()); }, StripRuleSite::Folder,
        message);
}

QString FileHandler::applyStripRule(StripNameLogic logic, const QString &uniqueName,
                                    const QString &strippedName,
                                    const std::function<QString()> &versionName,
                                    StripRuleSite site, LogMessage &message, bool *failed)
{
    if (failed)
        *failed = false;
    const bool ftp = site == StripRuleSite::FtpSite;
    QString name;
    switch (logic) {
    case Overwrite:
        // The existing item stays until the new one takes its place in the
        // single last step of the transfer: one that fails leaves it.
        name = strippedName;
        message.severity = SevWarning;
        message.operation = ftp
            ? QStringLiteral("A file or a folder with the same name existed on the FTP site and "
                             "has been overwritten by the new file '%1'")
            : QStringLiteral("A file with the same name existed and has been overwritten by the "
                             "new file '%1'");
        message.argument = name;
        return name;
    case KeepUniqueName:
        name = uniqueName;
        message.severity = SevWarning;
        message.operation = ftp
            ? QStringLiteral("A file or a folder with the same name exists on the FTP site. The "
                             "new file '%1' preserves the unique name prefix")
            : QStringLiteral("A file with the same name exists. The new file '%1' preserves the "
                             "unique name prefix");
        message.argument = name;
        return name;
    case AddVersionNumber:
        name = versionName();
        if (name.isEmpty()) {
            if (failed)
                *failed = true;
            return QString();
        }
        message.severity = SevWarning;
        message.operation = ftp
            ? QStringLiteral("A file or a folder with the same name exists on the FTP site. The "
                             "new file '%1' got the version number")
            : QStringLiteral("A file with the same name exists. The new file '%1' got the "
                             "version number");
        message.argument = name;
        return name;
    case Fail:
        message.severity = SevError;
        message.operation = ftp
            ? QStringLiteral("Can't upload. A file or a folder with the same name already exists "
                             "on the FTP site")
            : QStringLiteral("Can't copy. A file with the same name already exists");
        message.argument = strippedName;
        return QString();
    }
    log_assert(QStringLiteral("Unsupported strip unique name option"), context("copyFile"));
    message.severity = SevError;
    message.operation = QStringLiteral("Unsupported strip unique name option");
    message.argument = strippedName;
    return QString();
}

StripNameLogic FileHandler::stripNameLogic(const QString &value, bool *known)
{
    if (known)
        *known = true;
    if (value == XMLValues::OVERWRITE)
        return Overwrite;
    if (value == XMLValues::KEEPUNIQNAME)
        return KeepUniqueName;
    if (value == XMLValues::ADDVERSIONNUM)
        return AddVersionNumber;
    if (value == XMLValues::FAIL)
        return Fail;
    if (known)
        *known = false;
    return Overwrite;
}

QString FileHandler::getVersionName(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString folder = info.absolutePath();
    // The number is kept within the file name's bytes (versionedName).
    return firstFreeName(info.fileName(), 2, [&folder](const QString &name) {
        return exists(folder + QLatin1Char('/') + name) ? EEXIST : 0;
    }, nullptr, INT_MAX);
}

QString FileHandler::splitOffSlashesFromPath(const QString &path, bool leading, bool trailing,
                                             bool backslashes)
{
    QString result = path;
    if (backslashes)
        result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (leading) {
        while (result.startsWith(QLatin1Char('/')))
            result.remove(0, 1);
        while (!backslashes && result.startsWith(QLatin1Char('\\')))
            result.remove(0, 1);
    }
    if (trailing) {
        while (result.endsWith(QLatin1Char('/')))
            result.chop(1);
        while (!backslashes && result.endsWith(QLatin1Char('\\')))
            result.chop(1);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Copy and move

bool FileHandler::copy(const QString &source, const QString &destination, QString &finalPath,
                       const QString &stripFolderId, ILogInterface *log)
{
    if (!log)
        log = logInterface();
    FilePrivate::clearFailureCause();
    if (!exists(source)) {
        log_assert(QStringLiteral("File does not exists: ") + source, context("copy"));
        return false;
    }
    ensurePermissions(source, S_IRUSR,
                      QStringLiteral("Failed to set permissions for the file: "), context("copy"));
    if (isRealFolder(source))
        return copyFolder(source, destination, finalPath, stripFolderId, log);
    return copyFile(source, destination, finalPath, stripFolderId, log);
}

bool FileHandler::copy(const QString &source, const QString &destination, ILogInterface *log)
{
    QString finalPath;
    return copy(source, destination, finalPath, QString(), log);
}

bool FileHandler::copySynced(const QString &source, const QString &destination, ILogInterface *log)
{
    if (!log)
        log = logInterface();
    FilePrivate::clearFailureCause();
    if (!exists(source)) {
        log_assert(QStringLiteral("File does not exists: ") + source, context("copySynced"));
        return false;
    }
    ensurePermissions(source, S_IRUSR,
                      QStringLiteral("Failed to set permissions for the file: "), context("copySynced"));
    // The name as given: no strip rule, no version number.
    const NamePicker exact = [](const QString &, const QString &wanted, bool, QString *result,
                                bool *mustBeNew) {
        *result = wanted;
        *mustBeNew = false;
        return true;
    };
    QString finalPath;
    if (!copyItem(source, destination, finalPath, exact, log, isRealFolder(source), true, nullptr))
        return false;
    const QString folder = QFileInfo(finalPath).absolutePath();
    if (syncPath(folder))
        return true;
    log_assert(QStringLiteral("Failed to flush the destination folder to disk: ") + folder,
               context("copySynced"));
    remove(finalPath, true);
    return false;
}

bool FileHandler::copyFile(const QString &source, const QString &destination,
                           QString &finalPath, const QString &stripFolderId,
                           ILogInterface *log)
{
    StrippedPrefixNote note(log);
    return note.toldIf(copyItem(source, destination, finalPath, stripPicker(stripFolderId, log, &note),
                                log, false, false, nullptr));
}

bool FileHandler::copyFolder(const QString &source, const QString &destination,
                             QString &finalPath, const QString &stripFolderId,
                             ILogInterface *log)
{
    StrippedPrefixNote note(log);
    return note.toldIf(copyItem(source, destination, finalPath, stripPicker(stripFolderId, log, &note),
                                log, true, false, nullptr));
}

namespace {

// The volumes of the folders this thread moved items into lately, so that
// the next move into one of them needs no look at the folder. A folder that
// is on another volume now (a mount, a link changed) shows in the rename's
// answer, which drops it from here.
struct FolderVolume
{
    QString folder;
    dev_t device = 0;
};
constexpr size_t kFolderVolumesKept = 8;
thread_local FolderVolume t_folderVolumes[kFolderVolumesKept];
thread_local size_t t_nextFolderVolume = 0;

FolderVolume *knownFolderVolume(const QString &folder)
{
    for (FolderVolume &known : t_folderVolumes) {
        if (!known.folder.isEmpty() && known.folder == folder)
            return &known;
    }
    return nullptr;
}

void rememberFolderVolume(const QString &folder, dev_t device)
{
    FolderVolume &slot = t_folderVolumes[t_nextFolderVolume];
    t_nextFolderVolume = (t_nextFolderVolume + 1) % kFolderVolumesKept;
    slot.folder = folder;
    slot.device = device;
}

// The common move: a source the user may read and write, a destination
// name nothing has yet (`destination` as it is: no strip folder's rule),
// one volume. One rename that never replaces does it, under the source's
// watch folder lock; the companion follows. False, with nothing changed,
// when the move needs more than that: the full road then decides (and
// reports) everything. `known`: the source's lstat, when the caller has
// just taken it. `companion`, when given: on the way in, whether the caller
// knows the source has no companion (MoveLook::sourceWithoutCompanion); on
// the way out, whether the move looked for one and found none.
bool quickMove(const QString &source, const QString &destination, QString &finalPath,
               bool forget, ILogInterface *log, const struct stat *known = nullptr,
               bool *companion = nullptr)
{
    const QByteArray sourceBytes = enc(source);
    struct stat st;
    if (known)
        st = *known;
    else if (::lstat(sourceBytes.constData(), &st) != 0)
        return false;
    if (!S_ISLNK(st.st_mode)) {
        const mode_t wanted = S_ISDIR(st.st_mode) ? mode_t(S_IRUSR | S_IWUSR | S_IXUSR)
                                                  : mode_t(S_IRUSR | S_IWUSR);
        if ((st.st_mode & wanted) != wanted)
            return false; // permissions to add first
    }
    const PathParts sourceParts = partsOf(source);
    const PathParts destinationParts = partsOf(destination);
    const QString &destFolder = destinationParts.folder;
    // Another volume: the copy's road (without a lock around a rename that
    // can't be, unless the folder moved to another volume since this
    // thread last looked). A rename within its folder (a name prefix added
    // on arrival) stays on its volume.
    if (destFolder != sourceParts.folder) {
        FolderVolume *volume = knownFolderVolume(destFolder);
        if (!volume || volume->device != st.st_dev) {
            struct stat folderStat;
            if (::stat(enc(destFolder).constData(), &folderStat) != 0)
                return false;
            if (volume)
                volume->device = folderStat.st_dev;
            else
                rememberFolderVolume(destFolder, folderStat.st_dev);
            if (folderStat.st_dev != st.st_dev)
                return false;
        }
    }
    const QString target = destFolder + QLatin1Char('/') + destinationParts.name;
    int error = 0;
    {
        const FileHandler::FolderLock lock = lockFolderOf(sourceParts.absolute);
        if (::renameat2(AT_FDCWD, sourceBytes.constData(), AT_FDCWD, enc(target).constData(),
                        RENAME_NOREPLACE)
            != 0)
            error = errno;
    }
    if (error != 0) {
        if (error == EXDEV) {
            // The folder went to another volume since it was looked at.
            if (FolderVolume *stale = knownFolderVolume(destFolder))
                stale->folder.clear();
        }
        return false;
    }
    finalPath = target;
    const bool without = settleCompanion(
        source, target, false,
        [&](const QString &from, const QString &to) { FileHandler::rename(from, to, true, log); },
        companion && *companion);
    if (companion)
        *companion = without;
    if (forget)
        forgetVacatedPath(source);
    return true;
}

// The common move into a strip folder: the name without the job's prefix
// is free, and quickMove puts the item there at once. Otherwise (the name
// is taken, or more is needed) the full road looks at the name first and
// applies the folder's rule. Into any other folder, quickMove as it is.
// `stripped` tells which: then nothing was looked at under `destination`.
// `known`, when given, is the caller's look at the source (as quickMove's).
bool quickStripMove(const QString &source, const QString &destination,
                    const QString &stripFolderId, QString &finalPath, bool forget,
                    ILogInterface *log, bool &stripped, const struct stat *known,
                    bool sourceWithoutCompanion)
{
    const PathParts destinationParts = partsOf(destination);
    StripFolder record;
    QString name;
    stripped = stripsIn(stripFolderId, destinationParts.folder, destinationParts.name, record,
                        name, log);
    bool companion = sourceWithoutCompanion;
    if (!stripped)
        return quickMove(source, destination, finalPath, forget, log, known, &companion);
    struct stat st;
    if (known)
        st = *known;
    else if (::lstat(enc(source).constData(), &st) != 0)
        return false; // the full road reports it
    const QString target = destinationParts.folder + QLatin1Char('/') + name;
    if (!quickMove(source, target, finalPath, forget, log, &st, &companion))
        return false;
    // A file operation reports the stripped prefix, as the full road does.
    if (!S_ISDIR(st.st_mode) && name != destinationParts.name)
        logStripped(log, destinationParts.folder, destinationParts.name);
    return true;
}

} // namespace

bool FileHandler::rename(const QString &source, const QString &destination, QString &finalPath,
                         const QString &stripFolderId, bool forgetPath, ILogInterface *log)
{
    return rename(source, destination, finalPath, stripFolderId, forgetPath, log, nullptr);
}

bool FileHandler::rename(const QString &source, const QString &destination, QString &finalPath,
                         const QString &stripFolderId, bool forgetPath, ILogInterface *log,
                         MoveLook *look)
{
    if (!log)
        log = logInterface();
    FilePrivate::clearFailureCause();
    bool stripped = false;
    const struct stat *known = look && look->source.found ? &look->source.st : nullptr;
    if (quickStripMove(source, destination, stripFolderId, finalPath, forgetPath, log, stripped,
                       known, look && look->sourceWithoutCompanion)) {
        // The rename that refused to replace found the source there and
        // nothing at the destination (or at the stripped name instead).
        if (look) {
            look->sourceFound = true;
            look->destinationLooked = !stripped;
            look->destinationFound = false;
        }
        return true;
    }
    StrippedPrefixNote note(log);
    return note.toldIf(renamePicked(source, destination, finalPath,
                                    stripPicker(stripFolderId, log, &note), forgetPath, log, look));
}

QString FilePrivate::failureCause()
{
    return t_failureCause;
}

void FilePrivate::clearFailureCause()
{
    t_failureCause.clear();
}

bool FilePrivate::renamePicked(const QString &source, const QString &destination,
                               QString &finalPath, const NamePicker &picker, bool forgetPath,
                               ILogInterface *log, FileHandler::MoveLook *look)
{
    const QString where = context("rename");
    if (!log)
        log = FileHandler::logInterface();
    FileHandler::MoveLook ignoredLook;
    FileHandler::MoveLook &seen = look ? *look : ignoredLook;
    seen = FileHandler::MoveLook();
    // One look at the source tells whether it is there, its kind, its
    // permissions and its identity.
    struct stat st;
    if (source.isEmpty() || ::lstat(enc(source).constData(), &st) != 0) {
        log_assert(QStringLiteral("File does not exists: ") + source, where);
        return false;
    }
    seen.sourceFound = true;
    // An item moved onto itself stays; the clean-up below would delete it.
    // (Another case of its name is a rename, on a file system that ignores
    // case.) The same look tells the caller whether the destination was
    // taken.
    const bool ontoItself = sameEntryAs(source, st, destination, &seen.destinationFound);
    seen.destinationLooked = !destination.isEmpty();
    if (ontoItself && nameOf(source) == nameOf(destination)) {
        finalPath = PathNames::cleanAbsolute(destination);
        return true;
    }
    const bool folder = S_ISDIR(st.st_mode);
    ensurePermissionsOf(source, st,
                        folder ? mode_t(S_IRUSR | S_IWUSR | S_IXUSR) : mode_t(S_IRUSR | S_IWUSR),
                        QStringLiteral("Failed to set permissions for the file: "), where);
    // What is moved: an item that comes to the source path afterwards is
    // another one and stays.
    ItemId moved;
    moved.device = quint64(st.st_dev);
    moved.inode = quint64(st.st_ino);
    moved.valid = true;
    bool done = false;
    bool vacated = false; // the item left the source path in one clean rename
    const int attempts = t_singleAttempt ? 1 : 20;
    for (int attempt = 0; attempt < attempts && !done; ++attempt) {
        t_stoppedByStripRule = false;
        // A new attempt looks at the source again: it may have changed.
        done = attempt == 0
            ? moveItem(source, destination, finalPath, picker, log, folder, &st, &vacated)
            : moveItem(source, destination, finalPath, picker, log, isRealFolder(source),
                       nullptr, &vacated);
        if (!done && t_stoppedByStripRule)
            return false; // the rule has logged why; trying again changes nothing
        if (!done && attempt + 1 == attempts && t_singleAttempt)
            break; // the caller tries the job again later
        if (!done) {
            pause(1000);
            log_assert(QStringLiteral("Failed to rename file. Will try again after an interval. "
                                      "( Attempt number ")
                           + QString::number(attempt) + QStringLiteral(") : ") + source
                           + QStringLiteral("."),
                       where);
        }
    }
    if (!done)
        return false;
    // The file system leaves the source when it names the same file as the
    // destination (two hard links): the moved item is still there then. A
    // rename that refused to replace took the source's entry itself.
    if (!vacated && stillAtSource(source, moved, finalPath)) {
        log_assert(QStringLiteral("File still exists after successful renaming: ") + source,
                   where);
        if (!FileHandler::remove(source, true))
            return false;
    }
    if (forgetPath) {
        if (vacated)
            forgetVacatedPath(source);
        else
            FileHandler::forgetPath(source);
    }
    return true;
}

bool FileHandler::rename(const QString &source, const QString &destination, bool forgetPath,
                         ILogInterface *log)
{
    QString finalPath;
    return rename(source, destination, finalPath, QString(), forgetPath, log);
}

bool FileHandler::renameFile(const QString &source, const QString &destination,
                             QString &finalPath, const QString &stripFolderId,
                             ILogInterface *log)
{
    StrippedPrefixNote note(log);
    return note.toldIf(moveItem(source, destination, finalPath, stripPicker(stripFolderId, log, &note),
                                log, false));
}

bool FileHandler::renameFolder(const QString &source, const QString &destination,
                               QString &finalPath, const QString &stripFolderId,
                               ILogInterface *log)
{
    StrippedPrefixNote note(log);
    return note.toldIf(moveItem(source, destination, finalPath, stripPicker(stripFolderId, log, &note),
                                log, true));
}

bool FileHandler::renameFE(const QString &oldPath, const QString &newPath)
{
    if (exists(newPath))
        return false;
    const QByteArray from = QFile::encodeName(oldPath);
    const QByteArray to = QFile::encodeName(newPath);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return ::rename(from.constData(), to.constData()) == 0;
}

bool FileHandler::renameAddPrefix(const QString &path, const QString &newName, ILogInterface *log)
{
    return renameAddPrefix(path, newName, log, nullptr);
}

bool FileHandler::renameAddPrefix(const QString &path, const QString &newName, ILogInterface *,
                                  ItemLook *renamed)
{
    const QString where = context("renameAddPrefix");
    FilePrivate::clearFailureCause();
    if (renamed)
        *renamed = ItemLook();
    // One look at the item tells whether it is there, its kind and its
    // permissions (a new job's file is renamed here once per job).
    struct stat st;
    const QByteArray pathBytes = enc(path);
    if (path.isEmpty() || ::lstat(pathBytes.constData(), &st) != 0) {
        log_assert(QStringLiteral("File or folder does not exists: ") + path, where);
        return false;
    }
    const bool folder = S_ISDIR(st.st_mode);
    const mode_t wanted = folder ? mode_t(S_IRUSR | S_IWUSR | S_IXUSR) : mode_t(S_IRUSR | S_IWUSR);
    // Links are left alone: changing a link changes what it points to.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & wanted) != wanted) {
        if (::chmod(pathBytes.constData(), (st.st_mode & 07777) | wanted) == 0)
            st.st_mode |= wanted;
        else
            log_assert(QStringLiteral("Failed to set permissions for the file or folder: ") + path
                           + QStringLiteral(". ") + errnoText(errno),
                       where);
    }
    const QFileInfo info(path);
    if (!folder) {
        // The look above serves the common move as well.
        const QString target = info.absolutePath() + QLatin1Char('/') + newName;
        QString finalPath;
        ILogInterface *log = logInterface();
        bool withoutCompanion = false;
        if (quickMove(path, target, finalPath, true, log, &st, &withoutCompanion)) {
            // The item that one rename took from the path the look found a
            // moment before: the caller need not look at it again.
            if (renamed) {
                renamed->found = true;
                renamed->st = st;
                renamed->withoutCompanion = withoutCompanion;
            }
            return true;
        }
        return renamePicked(path, target, finalPath, stripPicker(QString(), log), true, log);
    }

    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir()) {
        log_assert(QStringLiteral("Can't make cdUp: ") + info.absoluteFilePath(), where);
        return false;
    }
    const QString newPath = parent + QLatin1Char('/') + newName;
    // Renamed onto itself: nothing to do, and nothing to clean up.
    if (sameEntry(path, newPath) && nameOf(path) == nameOf(newPath))
        return true;
    if (exists(newPath))
        log_debug(QStringLiteral("Destination directory already exists: ") + newPath, where);
    // The item of that name is replaced in the same step that puts the
    // folder there, so a failed rename leaves it in place.
    const ItemId moved = itemId(path);
    QString old;
    bool vacated = false;
    int error = 0;
    const Placed placed =
        placeItem(info.absoluteFilePath(), newPath, false, &old, false, &error, &vacated);
    if (!old.isEmpty())
        remove(old, false);
    if (placed == Placed::Failed) {
        log_assert(QStringLiteral("Can't create destination dir: ") + newName
                       + withCause(error != 0 ? errnoText(error) : QString()),
                   where);
        return false;
    }
    if (placed == Placed::Replaced)
        forgetPath(newPath);
    if (vacated) {
        // One rename that replaced nothing took the folder's entry itself.
        forgetVacatedPath(path);
        return true;
    }
    // Only the folder that was renamed is cleaned up; a new item that came
    // to the old name meanwhile stays.
    if (stillAtSource(path, moved, newPath)) {
        log_assert(QStringLiteral("File still exists after successful renaming: ") + path, where);
        if (!remove(path, true))
            return false;
    }
    forgetPath(path);
    return true;
}

bool FileHandler::copyFromReadonlyAddPrefix(const QString &source, const QString &destination,
                                            ILogInterface *log)
{
    const QString where = context("copyFromReadonlyAddPrefix");
    if (!exists(source)) {
        log_assert(QStringLiteral("File or folder does not exists: ") + source, where);
        return false;
    }
    ensurePermissions(source, ownerBitsFor(source),
                      QStringLiteral("Failed to set permissions for the file or folder: "), where);
    const bool copied = copy(source, destination, log);
    if (copied)
        notify(source, IgnoreCleared);
    return copied;
}

// ---------------------------------------------------------------------------
// Removal and clean-up

bool FileHandler::remove(const QString &path, bool forgetPath)
{
    const QString where = context("remove");
    if (!exists(path)) {
        log_debug(QStringLiteral("File does not exists: ") + path, where);
        return true;
    }
    ensurePermissions(path, ownerBitsFor(path),
                      QStringLiteral("Failed to set permissions for the file: "), where);
    const bool removed = isRealFolder(path) ? removeFolder(path) : removeFile(path);
    if (removed && forgetPath)
        FileHandler::forgetPath(path);
    return removed;
}

bool FileHandler::removeFile(const QString &path)
{
    const QString where = context("removeFile");
    const QByteArray bytes = QFile::encodeName(path);
    bool removed = false;
    for (int attempt = 0; attempt < 20 && !removed; ++attempt) {
        removed = ::unlink(bytes.constData()) == 0;
        if (!removed) {
            const QString error = errnoText(errno);
            pause(500);
            log_assert(QStringLiteral("Failed to delete file. Will try again after an interval. "
                                      "( Attempt number ")
                           + QString::number(attempt) + QStringLiteral(") : ") + path
                           + QStringLiteral(". ") + error,
                       where);
        }
    }
    if (!removed) {
        // The file stays, and its companion with it.
        log_assert(QStringLiteral("Failed to remove file: ") + path, where);
        return false;
    }
    const QFileInfo info(path);
    if (!isCompanionName(info.fileName())) {
        const QString companion = companionOf(info.absolutePath(), info.fileName());
        if (exists(companion))
            remove(companion, true);
    }
    return removed;
}

bool FileHandler::removeFolder(const QString &path)
{
    const QString where = context("removeFolder");
    if (!isRealFolder(path))
        return true;
    const QFileInfo info(PathNames::cleanAbsolute(path));
    const QString parent = info.absolutePath();
    const QString name = info.fileName();
    const QStringList entries = QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!QFileInfo(parent).isDir()) {
        log_assert((entries.isEmpty() ? QStringLiteral("Can't make cdUp from empty subfolder: ")
                                      : QStringLiteral("Can't make cdUp: "))
                       + info.absoluteFilePath(),
                   where);
        return false;
    }
    if (entries.isEmpty()) {
        bool removed;
        {
            const FolderLock lock = lockFolderOf(parent);
            removed = ::rmdir(QFile::encodeName(info.absoluteFilePath()).constData()) == 0;
        }
        if (!removed)
            log_assert(QStringLiteral("Can't remove empty subfolder: ") + name, where);
        return removed;
    }

    // First a hidden name, so that no watcher reports a half-deleted folder.
    // It fits whatever the folder's name: one that takes all the bytes a
    // name can have is cut, never left in place.
    QString shortName = name;
    shortName.remove(QStringLiteral(".~#~_del_"));
    if (shortName.size() > 3)
        shortName.chop(3);
    const QString number = QString::number(QRandomGenerator::global()->bounded(100));
    while (!shortName.isEmpty()
           && QFile::encodeName(QStringLiteral(".~#~_del_") + shortName + number).size() > NAME_MAX) {
        shortName.chop(1);
        if (!shortName.isEmpty() && shortName.back().isHighSurrogate())
            shortName.chop(1);
    }
    const QString hidden = QStringLiteral(".~#~_del_") + shortName + number;
    const QString hiddenPath = parent + QLatin1Char('/') + hidden;
    if (exists(hiddenPath)) {
        log_debug(QStringLiteral("Hidden dir already exists: ") + hiddenPath, where);
        remove(hiddenPath, true);
    }
    bool renamed;
    {
        const FolderLock lock = lockFolderOf(parent);
        renamed = renameFE(info.absoluteFilePath(), hiddenPath);
    }
    if (!renamed) {
        log_assert(QStringLiteral("Can't rename dir: ") + hidden, where);
        return false;
    }

    // Then the content: files and links first, then folders.
    const QStringList content = QDir(hiddenPath).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList folders;
    for (const QString &entry : content) {
        const QString entryPath = hiddenPath + QLatin1Char('/') + entry;
        if (isRealFolder(entryPath)) {
            folders.append(entry);
            continue;
        }
        if (!remove(entryPath, true))
            log_assert(QStringLiteral("Can't remove file: ") + entry, where);
    }
    for (const QString &entry : std::as_const(folders)) {
        if (!remove(hiddenPath + QLatin1Char('/') + entry, true))
            log_assert(QStringLiteral("Can't remove subfolder: ") + entry, where);
    }
    bool removed;
    {
        const FolderLock lock = lockFolderOf(parent);
        removed = ::rmdir(QFile::encodeName(hiddenPath).constData()) == 0;
    }
    if (!removed)
        log_assert(QStringLiteral("Can't remove subfolder: ") + hidden, where);
    // Once it has its hidden name the folder counts as removed; leftovers
    // stay hidden and go with the next removal of the same hidden name.
    return true;
}

bool FileHandler::removeDotUnderscore(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (isCompanionName(info.fileName()))
        return false;
    const QString companion = companionOf(info.absolutePath(), info.fileName());
    if (!exists(companion))
        return false;
    return remove(companion, true);
}

namespace {

bool cleanup(const QString &folderPath, const QRegularExpression *pattern)
{
    const QString where = context("cleanupFolder");
    if (!isRealFolder(folderPath) && !QFileInfo(folderPath).isDir()) {
        log_assert(QStringLiteral("Can't find folder: ") + folderPath, where);
        return false;
    }
    const QDir folder(folderPath);
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool all = true;
    for (const QString &entry : entries) {
        if (pattern && !pattern->match(entry).hasMatch())
            continue;
        const QString path = folder.absoluteFilePath(entry);
        if (!FileHandler::remove(path, true)) {
            log_assert(QStringLiteral("File can not be removed: ") + path, where);
            all = false;
        }
    }
    return all;
}

} // namespace

bool FileHandler::cleanupFolder(const QString &folderPath)
{
    return cleanup(folderPath, nullptr);
}

bool FileHandler::cleanupFolder(const QString &folderPath, const QRegularExpression &pattern)
{
    return cleanup(folderPath, &pattern);
}

bool FileHandler::freshFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray bytes = enc(path);
    if (::mkdir(bytes.constData(), 0777) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // Only a folder itself (lstat: a link to one is not): what a run of
    // the same job left.
    return isRealFolder(path) && cleanup(path, nullptr)
        && QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

namespace {

// The longest name an item in the Trash may have: its record's name adds
// ".trashinfo" and must fit too.
constexpr qsizetype kMostTrashName = NAME_MAX - 10;

// The name `name` gets in the Trash at try `n` (0: its own; then "(n)"
// after it), cut before the number so that it fits kMostTrashName bytes.
QString trashName(const QString &name, int n)
{
    const QString number = n == 0 ? QString() : QStringLiteral("(%1)").arg(n);
    const auto bytes = [](const QString &text) { return QFile::encodeName(text).size(); };
    if (bytes(name + number) <= kMostTrashName)
        return name + number;
    // Cut before a short extension, which is kept.
    QString base = name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && bytes(name.mid(dot)) <= 16) {
        extension = name.mid(dot);
        base.truncate(dot);
    }
    while (!base.isEmpty() && bytes(base + extension + number) > kMostTrashName) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return base + extension + number;
}

} // namespace

bool FileHandler::moveToRecycleBin(const QString &path, QString *storedAs)
{
    if (storedAs)
        storedAs->clear();
    const QString trash = AppPaths::trashFolder();
    if (trash.isEmpty() || !QFileInfo(trash).isDir())
        return false;
    const QString files = trash + QStringLiteral("/files");
    const QString infoFolder = trash + QStringLiteral("/info");
    for (const QString &folder : {files, infoFolder}) {
        if (!isRealFolder(folder) && ::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return false;
    }
    const QString original = PathNames::cleanAbsolute(path);
    const QString name = QFileInfo(original).fileName();
    // The record is made first, exclusively: it holds the name in the Trash
    // for the item (as the freedesktop Trash has it), also against another
    // program putting an item there meanwhile.
    const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(original, "/")
        + "\nDeletionDate="
        + Clock::now().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
    QString targetName;
    QByteArray record;
    for (int n = 0; n < 10000 && record.isEmpty(); ++n) {
        const QString candidate = trashName(name, n);
        if (candidate.isEmpty())
            return false;
        if (exists(files + QLatin1Char('/') + candidate))
            continue;
        const QByteArray recordPath =
            QFile::encodeName(infoFolder + QLatin1Char('/') + candidate + QStringLiteral(".trashinfo"));
        const int fd = ::open(recordPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        if (!written) {
            ::unlink(recordPath.constData());
            return false;
        }
        targetName = candidate;
        record = recordPath;
    }
    if (record.isEmpty())
        return false;
    if (!rename(path, files + QLatin1Char('/') + targetName, true, nullptr)) {
        ::unlink(record.constData());
        return false;
    }
    if (storedAs)
        *storedAs = targetName;
    return true;
}

bool FileHandler::setRWPermissions(const QString &path)
{
    if (!exists(path))
        return false;
    if (isSymLink(path))
        return true; // a link has no permissions of its own; its target is not ours
    struct stat st;
    const QByteArray bytes = QFile::encodeName(path);
    bool ok = ::lstat(bytes.constData(), &st) == 0
        && ::chmod(bytes.constData(), (st.st_mode & 07777) | ownerBitsFor(path)) == 0;
    if (isRealFolder(path)) {
        const QStringList entries =
            QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries)
            ok = setRWPermissions(path + QLatin1Char('/') + entry) && ok;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Temporary paths and safe XML saving

QString FileHandler::getTempFilePath(const QString &name, const QString &folder)
{
    // Sixty-four random bits make two threads' names differ without a lock;
    // the name is not reserved either way (the caller creates the item).
    const QString base = folder.isEmpty() ? privateTempFolder() : folder;
    QString candidate;
    do {
        candidate = base + QLatin1Char('/') + name + QLatin1Char('_') + randomHex();
    } while (exists(candidate));
    return candidate;
}

QString FileHandler::createTempFolderForFile(const QString &filePath, const QString &folder)
{
    const QString base = folder.isEmpty() ? privateTempFolder() : folder;
    const QString name = QFileInfo(filePath).fileName();
    // Creating the folder is its reservation: a name taken meanwhile makes
    // mkdir fail with EEXIST and the next name is tried.
    for (int tries = 0; tries < 100; ++tries) {
        const QString candidate = base + QLatin1Char('/') + name + QLatin1Char('_') + randomHex();
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            return QFileInfo(candidate).absoluteFilePath();
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

namespace {

// Makes the hidden temporary file of one XML save beside its target
// (makeHiddenTemp: exclusively, under a name of its own, with `mode`);
// empty, with errno set, when it can't. A leftover of the name earlier
// versions shared among all saves of the file goes first (no save uses it
// any more).
QString makeXmlTemp(const QString &path, int &fd, mode_t mode)
{
    const QFileInfo target(path);
    const QString shared = target.absolutePath() + QStringLiteral("/.~#~") + target.fileName();
    if (exists(shared))
        removeQuietly(shared);
    const QByteArray made = makeHiddenTemp(target.absolutePath(), target.fileName(), fd, mode);
    return made.isEmpty() ? QString() : QFile::decodeName(made);
}

// Gives the written temporary file the target's name in one step; on
// failure the temporary file goes and the target keeps its old content.
bool placeXml(const QString &temp, const QString &path, const QString &where)
{
    const QByteArray tempBytes = QFile::encodeName(temp);
    if (exists(path)) {
        // One rename replaces the old content: a reader sees the old file or
        // the new one, never a mix, and a failure leaves the old one.
        if (::rename(tempBytes.constData(), QFile::encodeName(path).constData()) == 0)
            return true;
        log_assert(QStringLiteral("ReplaceFile failed. Try to remove and rename"), where);
        if (::unlink(tempBytes.constData()) != 0)
            log_assert(QStringLiteral("Failed remove xml file: ") + path + QStringLiteral(". ")
                           + errnoText(errno),
                       where);
        return false;
    }
    if (!FileHandler::renameFE(temp, path)) {
        log_assert(QStringLiteral("Failed rename of xml file: ") + temp, where);
        ::unlink(tempBytes.constData());
        return false;
    }
    return true;
}

} // namespace

bool FileHandler::saveDomElement(const QDomNode &tree, const QString &path)
{
    const QString where = context("saveDomElement");
    // Created exclusively under a name of its own: nothing planted there (a
    // link) is written through, and no other save touches it.
    int fd = -1;
    const QString temp = makeXmlTemp(path, fd, 0666); // as a new file is made
    const int cause = errno;
    if (temp.isEmpty()) {
        log_assert(QStringLiteral("Failed save xml file: ") + path
                       + QStringLiteral(" Error setring: ") + errnoText(cause),
                   where);
        return false;
    }
    QFile file(temp);
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        // A refused descriptor stays open.
        const QString refused = file.errorString();
        ::close(fd);
        ::unlink(QFile::encodeName(temp).constData());
        log_assert(QStringLiteral("Failed save xml file: ") + path
                       + QStringLiteral(" Error setring: ") + refused,
                   where);
        return false;
    }
    if (exists(path) && !isSymLink(path))
        file.setPermissions(QFile::permissions(path));
    QTextStream stream(&file);
    tree.save(stream, 4);
    stream.flush();
    const bool written = stream.status() == QTextStream::Ok && file.flush()
        && ::fsync(file.handle()) == 0;
    const QString error = file.errorString();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        ::unlink(QFile::encodeName(temp).constData());
        log_assert(QStringLiteral("Failed save xml file: ") + path
                       + QStringLiteral(" Error setring: ") + error,
                   where);
        return false;
    }
    return placeXml(temp, path, where);
}

namespace {

// FileHandler::flushToDisk; `cause`, if given, gets the system's reason of
// the first failure.
bool flushFiles(const QStringList &paths, QString *failed, QString *cause)
{
    QStringList folders; // those holding the files, in the order met
    QSet<QString> seen;
    bool ok = true;
    const auto fail = [&](const QString &path, int error) {
        if (ok && failed)
            *failed = path;
        if (ok && cause)
            *cause = errnoText(error);
        ok = false;
    };
    // Two passes with one file open at a time (a folder job may hold more
    // files than the process may open, and uploads run side by side): the
    // first starts the writing of every file without waiting for it, the
    // second waits for each.
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // the second pass says why
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
        const QString folder = QFileInfo(path).absolutePath();
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders << folder;
        }
    }
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fail(path, errno);
            continue;
        }
        if (::fdatasync(fd) != 0)
            fail(path, errno);
        ::close(fd);
    }
    for (const QString &folder : std::as_const(folders)) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            fail(folder, errno);
        if (fd >= 0)
            ::close(fd);
    }
    return ok;
}

} // namespace

bool FileHandler::flushToDisk(const QStringList &paths, QString *failed)
{
    return flushFiles(paths, failed, nullptr);
}

bool FileHandler::flushItemToDisk(const QString &path, QString *failed, QString *cause)
{
    const auto fail = [&](const QString &where, const QString &why) {
        if (failed)
            *failed = where;
        if (cause)
            *cause = why;
        return false;
    };
    struct stat st;
    if (path.isEmpty() || ::lstat(enc(path).constData(), &st) != 0)
        return fail(path, errnoText(errno));
    // Regular files and real folders: a link (or any other entry) has
    // nothing of its own to flush, the flush of the folder holding it keeps
    // it. Links to folders are not followed.
    QStringList files;
    QStringList folders;
    if (S_ISREG(st.st_mode))
        files << path;
    else if (S_ISDIR(st.st_mode))
        folders << path;
    QDirIterator it(S_ISDIR(st.st_mode) ? path : QString(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (S_ISDIR(st.st_mode) && it.hasNext()) {
        const QString entry = it.next();
        struct stat inner;
        if (::lstat(enc(entry).constData(), &inner) != 0)
            return fail(entry, errnoText(errno));
        if (S_ISREG(inner.st_mode))
            files << entry;
        else if (S_ISDIR(inner.st_mode))
            folders << entry;
    }
    // The files' data, and the folders that hold files.
    if (!flushFiles(files, failed, cause))
        return false;
    QSet<QString> flushed;
    for (const QString &file : std::as_const(files))
        flushed.insert(QFileInfo(file).absolutePath());
    // The other folders bottom-up, then the folder that holds the item (its
    // name).
    std::stable_sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    folders << QFileInfo(path).absolutePath();
    for (const QString &folder : std::as_const(folders)) {
        if (flushed.contains(QFileInfo(folder).absoluteFilePath()))
            continue;
        QString why;
        if (!syncFolder(folder, &why))
            return fail(folder, why);
        flushed.insert(QFileInfo(folder).absoluteFilePath());
    }
    return true;
}

namespace {

// Whether a sync of a whole file system tells the write errors it met
// (Linux 5.8 and later; before, it reported success whatever happened).
bool fileSystemSyncTellsErrors()
{
    static const bool tells = [] {
        struct utsname name;
        if (::uname(&name) != 0)
            return false;
        int major = 0;
        int minor = 0;
        if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2)
            return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return tells;
}

// Local file systems whose sync puts every file's data and every name on
// the disk (their journal, or all their inodes, and a cache flush).
bool syncsAsAWhole(int fd)
{
    constexpr long kExt = 0xEF53; // ext2, ext3 and ext4
    constexpr long kXfs = 0x58465342;
    constexpr long kBtrfs = 0x9123683E;
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0)
        return false;
    const long type = long(fs.f_type);
    return type == kExt || type == kXfs || type == kBtrfs;
}

#ifdef LOMVARD_TEST_HOOKS
std::atomic<void (*)(int)> s_wholeSyncWatcher{nullptr};
#endif

} // namespace

// The commits of one file system that are made and not yet gone. A sync of
// the whole file system puts on the disk everything written before it
// began, whoever wrote it: the commits that wait while one runs take the
// next one together, run by one of them, instead of one each. The sync is
// made through the descriptor of the oldest commit, which was opened
// before any of the others' files were written: it tells every write error
// met since (see DiskCommit::DiskCommit). An error it tells fails every
// commit then made, whether it waits or still writes: which file the error
// hit is not told.
struct FileHandler::DiskCommit::Syncs
{
    std::mutex mutex;
    std::condition_variable ended;
    quint64 begun = 0; // syncs begun so far
    quint64 done = 0;  // the last of them once it ended
    bool running = false;
    int waiting = 0; // commits waiting for a sync
    std::vector<DiskCommit *> commits; // oldest first

    // Those of `device`; kept for the process's life (a few file systems).
    static Syncs &of(quint64 device)
    {
        std::lock_guard<std::mutex> locker(allMutex());
        std::unique_ptr<Syncs> &syncs = all()[device];
        if (!syncs)
            syncs = std::make_unique<Syncs>();
        return *syncs;
    }

    static std::mutex &allMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<quint64, std::unique_ptr<Syncs>> &all()
    {
        static std::map<quint64, std::unique_ptr<Syncs>> syncs;
        return syncs;
    }
};

FileHandler::DiskCommit::DiskCommit(const QString &folder)
    : m_folder(folder)
{
    if (!fileSystemSyncTellsErrors())
        return;
    // The open reads the file system's error mark: every write error met
    // from now on fails the sync below.
    const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (!syncsAsAWhole(fd) || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    m_folderFd = fd;
    m_device = quint64(st.st_dev);
    try {
        m_syncs = &Syncs::of(m_device);
        std::lock_guard<std::mutex> locker(m_syncs->mutex);
        m_syncs->commits.push_back(this);
    } catch (...) {
        // Out of memory: the files are flushed one by one.
        m_syncs = nullptr;
        ::close(fd);
        m_folderFd = -1;
    }
}

FileHandler::DiskCommit::~DiskCommit()
{
    if (m_syncs) {
        std::lock_guard<std::mutex> locker(m_syncs->mutex);
        auto &commits = m_syncs->commits;
        const auto it = std::find(commits.begin(), commits.end(), this);
        if (it != commits.end())
            commits.erase(it);
    }
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

bool FileHandler::DiskCommit::syncShared()
{
    Syncs &syncs = *m_syncs;
    std::unique_lock<std::mutex> locker(syncs.mutex);
    // One that runs now may have begun before the files were written.
    const quint64 wanted = syncs.begun + 1;
    ++syncs.waiting;
    while (syncs.done < wanted) {
        if (syncs.running) {
            syncs.ended.wait(locker);
            continue;
        }
        syncs.running = true;
        const quint64 mine = ++syncs.begun;
        // A copy of the oldest commit's descriptor (the same open file, so
        // the same error mark): that commit may go while the sync runs.
        const int fd = ::fcntl(syncs.commits.front()->m_folderFd, F_DUPFD_CLOEXEC, 0);
#ifdef LOMVARD_TEST_HOOKS
        const int served = syncs.waiting;
#endif
        locker.unlock();
#ifdef LOMVARD_TEST_HOOKS
        if (auto *watcher = s_wholeSyncWatcher.load())
            watcher(served);
#endif
        // Without a descriptor nothing is known to be on the disk.
        const bool ok = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        locker.lock();
        if (!ok) {
            for (DiskCommit *commit : syncs.commits)
                commit->m_errorMet = true;
        }
        syncs.done = mine;
        syncs.running = false;
        syncs.ended.notify_all();
    }
    --syncs.waiting;
    return !m_errorMet;
}

#ifdef LOMVARD_TEST_HOOKS
void FileHandler::DiskCommit::setWholeSyncWatcher(void (*watcher)(int))
{
    s_wholeSyncWatcher.store(watcher);
}

int FileHandler::DiskCommit::waitingForWholeSync()
{
    std::lock_guard<std::mutex> locker(Syncs::allMutex());
    int waiting = 0;
    for (const auto &device : Syncs::all()) {
        std::lock_guard<std::mutex> deviceLocker(device.second->mutex);
        waiting += device.second->waiting;
    }
    return waiting;
}
#endif

bool FileHandler::DiskCommit::commit(const QStringList &paths, QString *failed)
{
    if (!syncsFileSystem(paths.size()))
        return flushToDisk(paths, failed);
    if (!syncShared()) {
        // A write error somewhere on the file system since the commit was
        // made: which file it hit is not told, so none is taken as safe.
        if (failed)
            *failed = m_folder;
        return false;
    }
    bool ok = true;
    QStringList elsewhere;
    const QString inside = m_folder.endsWith(QLatin1Char('/')) ? m_folder : m_folder + QLatin1Char('/');
    for (const QString &path : paths) {
        // There after the sync: it was there during it, data and name. A
        // file inside the folder is looked up from the folder's descriptor.
        struct stat st;
        const bool relative = path.size() > inside.size() && path.startsWith(inside);
        const int found = relative
            ? ::fstatat(m_folderFd, enc(path.mid(inside.size())).constData(), &st, 0)
            : ::stat(enc(path).constData(), &st);
        if (found != 0) {
            if (ok && failed)
                *failed = path;
            ok = false;
        } else if (quint64(st.st_dev) != m_device) {
            elsewhere << path;
        }
    }
    QString other;
    if (!elsewhere.isEmpty() && !flushToDisk(elsewhere, &other)) {
        if (ok && failed)
            *failed = other;
        ok = false;
    }
    return ok;
}

bool FileHandler::saveDomElement(SDocument &tree, const QString &path)
{
    const QString where = context("saveDomElement");
    // The temporary name is reserved by creating it exclusively; the
    // document's own safe save then replaces that empty file (and flushes
    // it to disk).
    int fd = -1;
    const QString temp = makeXmlTemp(path, fd, 0600);
    const int error = errno;
    const QByteArray tempBytes = QFile::encodeName(temp);
    if (temp.isEmpty()) {
        log_assert(QStringLiteral("Failed save xml file: ") + path
                       + QStringLiteral(" Error setring: ") + errnoText(error),
                   where);
        return false;
    }
    ::close(fd);
    if (!tree.save(temp, 4)) {
        ::unlink(tempBytes.constData());
        log_assert(QStringLiteral("Failed save xml file with libxml: ") + path, where);
        return false;
    }
    if (exists(path) && !isSymLink(path))
        QFile::setPermissions(temp, QFile::permissions(path));
    return placeXml(temp, path, where);
}

QByteArray FileHandler::readFile(const QString &path, bool *ok)
{
    *ok = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *ok = false;
        log_assert(file.errorString(), context("readFile"));
        return QByteArray();
    }
    return file.readAll();
}

} // namespace DVCore

// ---------------------------------------------------------------------------
// File queries

namespace DVCore {

namespace {

// The visible entries of a folder (no hidden or system entries) as
// absolute paths, in listing order (by name).
QStringList visibleEntries(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString &name : names)
        paths.append(dir.absoluteFilePath(name));
    return paths;
}

// Names are compared in one Unicode form: a name typed on Linux (composed)
// finds a file named on a Mac (decomposed) and back.
bool sameName(const QString &a, const QString &b)
{
    return a == b
        || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace

qint64 FileHandler::getByteCount(const QString &path, bool)
{
    if (!exists(path))
        return 0;
    if (!isRealFolder(path))
        return qint64(AppleFiles::getCompleteSize(path));
    qint64 total = 0;
    QStringList work = {PathNames::cleanAbsolute(path)};
    while (!work.isEmpty()) {
        const QString folder = work.takeFirst();
        const QStringList names = QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            const QString entry = folder + QLatin1Char('/') + name;
            if (isRealFolder(entry)) {
                work.append(entry);
                continue;
            }
            // A companion's bytes are its item's resource fork, counted
            // with the item; one without its item counts as a file.
            if (isCompanionName(name) && exists(folder + QLatin1Char('/') + name.mid(2))) {
                if (isRealFolder(folder + QLatin1Char('/') + name.mid(2))) {
                    struct stat st;
                    if (::lstat(QFile::encodeName(entry).constData(), &st) == 0)
                        total += st.st_size;
                }
                continue;
            }
            total += qint64(AppleFiles::getCompleteSize(entry));
        }
    }
    return total;
}

qint64 FileHandler::getDotUnderscoreByteCount(const QString &filePath)
{
    const QFileInfo info(PathNames::cleanAbsolute(filePath));
    if (isCompanionName(info.fileName()))
        return 0;
    struct stat st;
    const QString companion = companionOf(info.absolutePath(), info.fileName());
    return ::lstat(QFile::encodeName(companion).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

int FileHandler::getTopLevelFileCount(const QString &path)
{
    if (!exists(path))
        return 0;
    if (!isRealFolder(path))
        return 1;
    return int(visibleEntries(path).size());
}

int FileHandler::getFileCount(const QString &path)
{
    if (!exists(path))
        return 0;
    if (!isRealFolder(path))
        return 1;
    int count = 0;
    QStringList work = visibleEntries(path);
    while (!work.isEmpty()) {
        const QString entry = work.takeFirst();
        if (isRealFolder(entry))
            work.append(visibleEntries(entry));
        else
            ++count;
    }
    return count;
}

QStringList FileHandler::getFileList(const QString &path, bool files, bool folders,
                                     bool relative)
{
    if (!exists(path))
        return QStringList();
    if (!isRealFolder(path)) {
        if (!files)
            return QStringList();
        if (relative)
            return {FileManager::fileNameWithoutPrefix(QFileInfo(path).fileName())};
        return {FileManager::instance()->filePathWithoutPrefix(path, false)};
    }
    // Relative paths are taken from the clean absolute folder, whatever
    // form (trailing slash, relative) the path was given in.
    const QString base = PathNames::cleanAbsolute(path);
    QStringList list;
    QStringList work = visibleEntries(base);
    while (!work.isEmpty()) {
        const QString entry = work.takeFirst();
        const bool folder = isRealFolder(entry);
        if (folder)
            work.append(visibleEntries(entry));
        if (folder ? folders : files)
            list.append(relative ? entry.mid(base.size() + (base.endsWith(QLatin1Char('/')) ? 0 : 1))
                                 : entry);
    }
    return list;
}

QString FileHandler::findFile(const QString &folder, const QString &name)
{
    if (!QFileInfo(folder).isDir())
        return QString();
    QStringList work = visibleEntries(folder);
    while (!work.isEmpty()) {
        const QString entry = work.takeFirst();
        if (sameName(QFileInfo(entry).fileName(), name))
            return entry;
        if (isRealFolder(entry) && !AppleFiles::isFilePackage(entry))
            work.append(visibleEntries(entry));
    }
    return QString();
}

QString FileHandler::findFileDepthFirst(const QString &folder, const QString &name, int maxDepth,
                                        int depth)
{
    if (!QFileInfo(folder).isDir())
        return QString();
    const QStringList entries = visibleEntries(folder);
    for (const QString &entry : entries) {
        const QFileInfo info(entry);
        if (info.isFile() && sameName(info.fileName(), name))
            return entry;
    }
    if (maxDepth >= 1 && depth >= maxDepth)
        return QString();
    for (const QString &entry : entries) {
        if (!isRealFolder(entry) || AppleFiles::isFilePackage(entry))
            continue;
        const QString found = findFileDepthFirst(entry, name, maxDepth, depth + 1);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

bool FileHandler::checkAccess(const QString &path)
{
    QStringList work = {path};
    while (!work.isEmpty()) {
        const QString entry = work.takeFirst();
        struct stat st;
        const QByteArray bytes = QFile::encodeName(entry);
        if (::lstat(bytes.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            work.append(visibleEntries(entry));
        } else if (S_ISREG(st.st_mode)) {
            const int fd = ::open(bytes.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return false;
            ::close(fd);
        }
    }
    return true;
}

bool FileHandler::checkSameVolume(const QString &a, const QString &b, quint64 *volume)
{
    bool same = false;
    return AppleFiles::checkSameVolume(a, b, same, volume);
}

bool FileHandler::checkSameVolume(const QString &a, const ItemLook &lookOfA, const QString &b,
                                  quint64 *volume)
{
    // A link is judged by what it points to.
    if (!lookOfA.found || S_ISLNK(lookOfA.st.st_mode))
        return checkSameVolume(a, b, volume);
    bool same = false;
    return AppleFiles::checkSameVolume(quint64(lookOfA.st.st_dev), b, same, volume);
}

FileHandler::ItemLook FileHandler::lookAt(const QString &path)
{
    ItemLook look;
    look.found = ::lstat(enc(path).constData(), &look.st) == 0;
    return look;
}

qint64 FileHandler::getFreeSpace(const QString &path)
{
    struct statvfs info;
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

QString FileHandler::roomCause(const QString &folder, qint64 bytes)
{
    const QByteArray path = QFile::encodeName(folder);
    struct statvfs info;
    if (folder.isEmpty() || ::statvfs(path.constData(), &info) != 0)
        return errnoText(folder.isEmpty() ? ENOENT : errno);
    if (info.f_flag & ST_RDONLY)
        return errnoText(EROFS);
    if (qint64(info.f_bavail) * qint64(info.f_frsize) < bytes || (info.f_files != 0 && info.f_favail == 0))
        return errnoText(ENOSPC);
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return errnoText(errno);
    if (!S_ISDIR(st.st_mode))
        return errnoText(ENOTDIR);
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return errnoText(errno);
    return QString();
}

QString FileHandler::getExtensionFromLink(const QString &path)
{
    const QFileInfo info(path);
    if (isSymLink(path))
        return QFileInfo(info.symLinkTarget()).suffix();
    return info.suffix();
}

QString FileHandler::formatSize(qint64 bytes)
{
    double x = double(bytes);
    if (x < 1999.5)
        return QStringLiteral("%1 bytes").arg(x);
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
    for (const char *unit : kUnits) {
        x /= 1024.0;
        if (x < 1999.5)
            return QStringLiteral("%1 ").arg(x, 0, 'g', x < 999.5 ? 3 : 4) + QLatin1String(unit);
    }
    return QStringLiteral("%1 TB").arg(x, 0, 'f', 0);
}

// ---------------------------------------------------------------------------
// Folder flushes and names

namespace {

#ifdef LOMVARD_TEST_HOOKS
std::atomic<void (*)(const QString &)> s_folderSyncWatcher{nullptr};
#endif

// The length of the valid UTF-8 sequence at `p` (`left` bytes from there
// on); 0 when none starts there (a stray continuation byte, a cut or
// overlong sequence, a surrogate, a value beyond U+10FFFF).
int utf8SequenceAt(const unsigned char *p, qsizetype left)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    if (left < length)
        return 0;
    char32_t value = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF)))
        return 0;
    if (length == 4 && (value < 0x10000 || value > 0x10FFFF))
        return 0;
    return length;
}

// The name's bytes read as text: the valid UTF-8 sequences as they are,
// each other byte through `other`. False in `*valid` when there was one.
template <typename Other>
QString readName(const QByteArray &name, bool *valid, Other other)
{
    QString text;
    *valid = true;
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.constData());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size;) {
        const int length = utf8SequenceAt(bytes + i, size - i);
        if (length == 0) {
            *valid = false;
            text += other(bytes[i]);
            ++i;
            continue;
        }
        text += QString::fromUtf8(name.constData() + i, length);
        i += length;
    }
    return text;
}

// The most version numbers tried for a renamed name that is taken.
constexpr int kMostNameVersions = 99;

} // namespace

QString FileHandler::versionedName(const QString &name, int n)
{
    if (n <= 1)
        return fittedName(name);
    const auto bytes = [](const QString &text) { return QFile::encodeName(text).size(); };
    const QString number = QString::number(n);
    const qsizetype headLength = FileManager::getPrefix(name).isEmpty() ? 0 : 7;
    const QString head = name.left(headLength);
    QString base = name.mid(headLength);
    QString extension;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        extension = base.mid(dot);
        base.truncate(dot);
        // An extension that leaves no room for the number goes with the rest.
        if (bytes(head + number + extension) >= NAME_MAX) {
            base += extension;
            extension.clear();
        }
    }
    // Cut before the number, which is kept whole.
    while (!base.isEmpty() && bytes(head + base + number + extension) > NAME_MAX) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return head + base + number + extension;
}

QString FileHandler::firstFreeName(const QString &wanted, int firstVersion,
                                   const std::function<int(const QString &)> &take, int *error,
                                   int mostVersions)
{
    int answer = EEXIST;
    const int last = mostVersions < 0 ? kMostNameVersions : mostVersions;
    for (int n = std::max(firstVersion, 1); n <= last; ++n) {
        const QString chosen = versionedName(wanted, n); // version 1: the name itself
        answer = take(chosen);
        if (answer == 0)
            return chosen;
        if (answer != EEXIST && answer != ENOTEMPTY)
            break;
    }
    if (error)
        *error = answer;
    return QString();
}

bool FileHandler::syncFolder(const QString &folder, QString *cause)
{
    using namespace FilePrivate;
    const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString error;
    bool ok = false;
    if (fd < 0) {
        error = errnoText(errno);
    } else {
        ok = syncDescriptor(fd, true, &error);
        ::close(fd);
    }
    if (!ok) {
        if (cause)
            *cause = error;
        log_assert(QStringLiteral("Can't flush folder to disk: ") + folder
                       + QStringLiteral(" Error string: ") + error,
                   context("syncFolder"));
        return false;
    }
#ifdef LOMVARD_TEST_HOOKS
    if (auto *watcher = s_folderSyncWatcher.load())
        watcher(folder);
#endif
    return true;
}

#ifdef LOMVARD_TEST_HOOKS
void FileHandler::setFolderSyncWatcher(void (*watcher)(const QString &))
{
    s_folderSyncWatcher.store(watcher);
}
#endif

QString FileHandler::fittedName(const QString &name)
{
    const auto bytes = [](const QString &text) { return QFile::encodeName(text).size(); };
    if (bytes(name) <= NAME_MAX)
        return name;
    const qsizetype headLength = FileManager::getPrefix(name).isEmpty() ? 0 : 7;
    const QString head = name.left(headLength);
    QString base = name.mid(headLength);
    QString extension;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && bytes(head + base.mid(dot)) < NAME_MAX) {
        extension = base.mid(dot);
        base.truncate(dot);
    }
    while (!base.isEmpty() && bytes(head + base + extension) > NAME_MAX) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return head + base + extension;
}

QString FileHandler::nameWithoutPrefix(const QString &name, bool *shortened)
{
    if (shortened)
        *shortened = false;
    const QString stripped = FileManager::fileNameWithoutPrefix(name);
    if (stripped == name)
        return name;
    // Only a name the prefix filled up can have been cut: fittedName leaves
    // it at most one character (4 bytes) short of the most. Any other name
    // is what it seems, and its ticket is not read.
    if (QFile::encodeName(name).size() < NAME_MAX - 3)
        return stripped;
    const QString ticketName = FileManager::ticketNameOfJob(FileManager::getPrefix(name));
    const std::unique_ptr<IJT> ticket(ticketName.isEmpty() ? nullptr
                                                           : IJT::open(ticketName, false, false));
    if (!ticket)
        return stripped;
    const QString original = ticket->getOriginalFileName();
    // The job's own name only where this name is that one cut to fit: a job
    // renamed on its way keeps its new name.
    if (original.isEmpty() || original == stripped || original.contains(QLatin1Char('/'))
        || QFile::encodeName(original).size() > NAME_MAX
        || fittedName(name.left(7) + original) != name)
        return stripped;
    if (shortened)
        *shortened = true;
    return original;
}

namespace {

// The characters of Windows-1252 for the bytes 0x80-0x9F (0: none, the
// byte read as Latin-1): what names with such bytes almost always are.
// Latin-1 has invisible control characters there.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

} // namespace

QString FileHandler::utf8NameFor(const QByteArray &name)
{
    bool valid = true;
    const QString text = readName(name, &valid, [](unsigned char byte) {
        if (byte >= 0x80 && byte <= 0x9F && kWindows1252[byte - 0x80])
            return QString(QChar(kWindows1252[byte - 0x80]));
        return QString(QChar(char16_t(byte))); // Latin-1
    });
    return valid ? QString() : fittedName(text);
}

QString FileHandler::escapedName(const QByteArray &name)
{
    bool valid = true;
    return readName(name, &valid, [](unsigned char byte) {
        return QStringLiteral("\\x") + QStringLiteral("%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper();
    });
}

QString FileHandler::utf8NameWarning(bool jobCopy, const QString &newName)
{
    if (!jobCopy)
        return QStringLiteral("File name is not valid UTF-8; renamed from '%1' to '%2'")
            .arg(QStringLiteral("%1"), newName);
    return QStringLiteral("File name is not valid UTF-8; the original keeps its name '%1', the job's "
                          "copy is named '%2'")
        .arg(QStringLiteral("%1"), newName);
}

QString FileHandler::renameToUtf8Name(int folderFd, const QString &folder, const QByteArray &name,
                                      ILogInterface *log, const LogMessage *message,
                                      bool sayFailure, bool jobCopy)
{
    const QString wanted = utf8NameFor(name);
    LogMessage said = message ? *message : LogMessage();
    said.outfolder = folder;
    said.argument = escapedName(name);
    if (!log)
        log = Logging::instance();
    const auto fail = [&](const QString &cause) {
        if (!sayFailure)
            return QString();
        log_debug(QStringLiteral("Can't rename ") + folder + QLatin1Char('/') + said.argument
                      + QStringLiteral(": ") + cause,
                  context("renameToUtf8Name"));
        said.severity = SevError;
        said.operation = QStringLiteral("File name is not valid UTF-8 and can't be renamed: '%1'");
        said.outfile = wanted;
        log->log(said, false);
        return QString();
    };
    if (wanted.isEmpty())
        return fail(QStringLiteral("no name to give"));
    int error = 0;
    const QString chosen = firstFreeName(wanted, 1, [&](const QString &candidate) {
        const QByteArray target = FilePrivate::enc(candidate);
        // Never over another item: one that took the name meanwhile stays.
        int renamed = ::renameat2(folderFd, name.constData(), folderFd, target.constData(),
                                  RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            // A file system without the no-replace rename: a look first.
            struct stat st;
            if (::fstatat(folderFd, target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return EEXIST;
            renamed = ::renameat(folderFd, name.constData(), folderFd, target.constData());
        }
        return renamed == 0 ? 0 : errno;
    }, &error);
    if (chosen.isEmpty())
        return fail(FilePrivate::errnoText(error));
    said.severity = SevWarning;
    said.operation = utf8NameWarning(jobCopy, chosen);
    said.outfile = chosen;
    log->log(said, false);
    return chosen;
}

bool FileHandler::renameToUtf8NamesBelow(const QString &folder, ILogInterface *log,
                                         const LogMessage *message, bool jobCopy)
{
    // Top down: a folder is entered under the name it was given, so every
    // folder in the queue is named by text.
    QStringList queue{QDir::cleanPath(folder)};
    bool whole = true;
    while (!queue.isEmpty()) {
        const QString current = queue.takeFirst();
        DIR *dir = ::opendir(FilePrivate::enc(current).constData());
        if (!dir) {
            log_debug(QStringLiteral("Can't read folder: ") + current + QStringLiteral(": ")
                          + FilePrivate::errnoText(errno),
                      context("renameToUtf8NamesBelow"));
            whole = false;
            continue;
        }
        // The names are read to the end before any is renamed, so that the
        // listing does not meet a renamed entry again.
        std::vector<QByteArray> names;
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                whole = whole && errno == 0;
                break;
            }
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            names.emplace_back(name);
        }
        for (const QByteArray &name : names) {
            QString text = QFile::decodeName(name);
            if (!utf8NameFor(name).isEmpty()) {
                text = renameToUtf8Name(::dirfd(dir), current, name, log, message, true, jobCopy);
                if (text.isEmpty()) {
                    whole = false;
                    continue;
                }
            }
            struct stat st;
            if (::fstatat(::dirfd(dir), FilePrivate::enc(text).constData(), &st,
                          AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(st.st_mode))
                queue.append(current + QLatin1Char('/') + text);
        }
        ::closedir(dir);
    }
    return whole;
}

// ---------------------------------------------------------------------------
// The names of one job at a destination

JobNames::Rules JobNames::folderRules(bool ignoresCase)
{
    Rules rules;
    if (ignoresCase) {
        // Such disks (exFAT, FAT, SMB shares) hold no name another system
        // could not.
        rules.mend = [](const QString &name) { return Tamsel::Encode::normalizeFilenameForAny(name); };
        rules.ignoresCase = true;
        rules.ignoresForm = true;
    }
    return rules;
}

JobNames::Rules JobNames::ftpRules()
{
    // What sits behind a site is not known: its names are taken as a disk
    // that ignores case holds them.
    return folderRules(true);
}

JobNames::Rules JobNames::archiveRules()
{
    Rules rules;
    rules.mend = [](const QString &name) { return Tamsel::Encode::normalizeFilepathForLocal(name); };
    rules.ignoresForm = true;
    return rules;
}

bool JobNames::folderIgnoresCase(const QString &folder)
{
    using namespace FilePrivate;
    // A hidden file of its own in the folder, looked at under its name in
    // upper case: the folder's own name may lie on another disk (a mount).
    // It has a temporary's name: a kill before it is removed again leaves
    // nothing in the folder beyond the next start.
    int fd = -1;
    const QByteArray made = makeHiddenTemp(QFileInfo(folder).absoluteFilePath(),
                                           QStringLiteral("case-probe"), fd);
    if (made.isEmpty())
        return false;
    ::close(fd);
    const qsizetype slash = made.lastIndexOf('/');
    const QByteArray upper = made.left(slash + 1) + made.mid(slash + 1).toUpper();
    // Found under the other name: nothing else has a name of its own kind
    // (FUSE file systems may give the two lookups two inode numbers).
    struct stat other{};
    const bool same = ::lstat(upper.constData(), &other) == 0 && S_ISREG(other.st_mode)
        && other.st_size == 0;
    ::unlink(made.constData());
    return same;
}

JobNames::JobNames(const Rules &rules, StripNameLogic logic)
    : m_rules(rules), m_logic(logic)
{
}

bool JobNames::placeTree(const QString &folder, int depth)
{
    // A walk of its own, level by level, bounded.
    QList<QPair<QString, int>> pending{{QString(), 0}};
    while (!pending.isEmpty()) {
        const auto [relative, level] = pending.takeFirst();
        const QDir dir(relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative);
        if (!dir.exists()) {
            m_failure = QStringLiteral("Can't read the folder '%1' of the job").arg(dir.path());
            return false;
        }
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot,
                              QDir::Name);
        for (const QFileInfo &entry : entries) {
            const QString path =
                relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
            if (place(path).isEmpty())
                return false;
            if (entry.isDir() && !entry.isSymLink()) {
                if (level + 1 > depth) {
                    m_failure = QStringLiteral("The folder '%1' of the job lies too deep").arg(path);
                    return false;
                }
                pending.append({path, level + 1});
            }
        }
    }
    return true;
}

QString JobNames::key(const QString &path) const
{
    QString key = m_rules.ignoresForm ? path.normalized(QString::NormalizationForm_C) : path;
    return m_rules.ignoresCase ? key.toCaseFolded() : key;
}

QString JobNames::place(const QString &relativePath)
{
    if (!m_failure.isEmpty())
        return QString();
    if (const auto known = m_given.constFind(relativePath); known != m_given.constEnd())
        return known.value();
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : relativePath.left(slash);
    const QString name = relativePath.mid(slash + 1);
    QString parentThere;
    if (!parent.isEmpty()) {
        parentThere = place(parent);
        if (parentThere.isEmpty())
            return QString();
        parentThere += QLatin1Char('/');
    }
    const QString mended = m_rules.mend ? m_rules.mend(name) : name;
    QString given = mended;
    auto holder = m_holders.constFind(key(parentThere + given));
    if (holder != m_holders.constEnd()) {
        const QString other = holder.value();
        if (m_logic == Fail) {
            m_failure = QStringLiteral("'%1' and '%2' would be '%3'")
                            .arg(other, relativePath, parentThere + mended);
            m_clashed = true;
            return QString();
        }
        for (int n = 2; holder != m_holders.constEnd(); ++n) {
            if (n > 9999) {
                m_failure = QStringLiteral("No free name for the file '%1' of the job at the "
                                           "destination")
                                .arg(relativePath);
                return QString();
            }
            given = FileHandler::versionedName(mended, n);
            holder = m_holders.constFind(key(parentThere + given));
        }
        m_warnings.append(QStringLiteral("'%1' and '%2' would be '%3'; '%2' is stored as '%4'")
                              .arg(other, relativePath, parentThere + mended, parentThere + given));
    }
    const QString there = parentThere + given;
    m_holders.insert(key(there), relativePath);
    m_given.insert(relativePath, there);
    return there;
}

} // namespace DVCore
