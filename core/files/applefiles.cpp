/*
 * Gives Linux the file services a Mac program expects: it turns POSIX paths into colon-separated
 * ones and back, finds and mounts volumes, copies, moves and swaps files, handles type and creator
 * codes, starts and checks programs, and offers a process-wide lock with two modes. Copies and
 * moves go through transfer(), which checks the input, places the item with copyInto() or
 * moveInto(), and only then settles its "._" companion. Path translation and volume URLs start
 * from the list that readMounts() builds afresh on each call, while checkSameVolume() compares
 * device numbers instead. The settings are static and guarded by s_settingsMutex, which is held
 * just long enough to read or set a value.
 */
#include "core/files/applefiles.h"
#include "core/files/appledouble.h"
#include "core/files/fileextensionmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/files/pcexchange.h"
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QWaitCondition>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DVCore {

// Held by transfer() for an item and its companion together, so two copies or moves in this
// process never interleave. It is not recursive: code that already holds it must not call
// copyFile() or moveFile().
QMutex AppleFiles::gFSOperateOnObjectSyncMutex;

namespace {

QMutex s_settingsMutex; // guards s_rootVolumeName, s_mounter and s_mountTable
// Stands in for the name of the mount at "/", which has no last path component to take a name
// from.
QString s_rootVolumeName = QStringLiteral("Macintosh HD");
AppleFiles::Mounter s_mounter;
// Path of a file to read in place of /proc/self/mountinfo; empty selects the system's own table.
QString s_mountTable;

// The result must outlive any pointer taken from it. Callers either keep it in a named array or
// call constData() inside the same expression as the system call.
QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

// Works on the text of the path and does not resolve symbolic links, so a link keeps its own name
// and folder. Cleaning also drops a trailing slash, which would otherwise leave an empty file
// name.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// One line of /proc/self/mountinfo.
struct Mount
{
    QString point;  // mount point
    QString type;   // file system type
    QString source; // what is mounted ("//server/share", "server:/path", a device)
};

// "\040" and the like in mountinfo fields.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        // An escape is a backslash and three octal digits, and all three must lie inside the
        // field. "My\040Disk" gives "My Disk", since octal 040 is 32, the space. Anything that
        // does not parse is copied as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                // Skips the three digits; the loop's own step then moves past the last of them.
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QFile::decodeName(out);
}

// The mounted volumes, each mount point once (the last mount of a point
// wins, as it hides the earlier ones). False when the table can't be read.
bool readMounts(QList<Mount> *mounts)
{
    QString table;
    {
        // The lock covers only the copy of the path, not the reading. volumeName() takes the same
        // non-recursive mutex, so it must be free again before a caller goes on to name the
        // mounts.
        QMutexLocker locker(&s_settingsMutex);
        table = s_mountTable;
    }
    QFile file(table.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : table);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the "-" varies, so type and source are counted from
        // it. In "36 35 98:0 / /mnt/a rw shared:1 - ext4 /dev/sda1 rw" the mount point is field 4,
        // the separator field 7, the type field 8 and the source field 9.
        const int separator = fields.indexOf("-");
        // Also drops the empty piece that follows the last line break.
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        Mount mount{unescapeMountField(fields.at(4)), QString::fromUtf8(fields.at(separator + 1)),
                    unescapeMountField(fields.at(separator + 2))};
        // The earlier entry is removed rather than overwritten, so the list stays in the order of
        // the mounts that are visible now. Since points are unique, mountOf() never meets two of
        // equal length for one path.
        for (int i = 0; i < mounts->size(); ++i) {
            if (mounts->at(i).point == mount.point) {
                mounts->removeAt(i);
                break;
            }
        }
        mounts->append(mount);
    }
    return !mounts->isEmpty();
}

// The mount whose point is the longest prefix of the absolute path.
bool mountOf(const QString &absolutePath, const QList<Mount> &mounts, Mount *found)
{
    int best = -1;
    for (const Mount &mount : mounts) {
        // The added slash keeps "/mnt/ab" from counting as inside "/mnt/a". "/" is tested by
        // itself because adding a slash to it would give "//", which no clean path starts with.
        const bool inside = mount.point == QLatin1String("/")
            || absolutePath == mount.point
            || absolutePath.startsWith(mount.point + QLatin1Char('/'));
        // For "/mnt/a/x" both "/" (length 1) and "/mnt/a" (length 6) match, and the longer one
        // wins whatever their order in the table.
        if (inside && mount.point.size() > best) {
            best = int(mount.point.size());
            *found = mount;
        }
    }
    return best >= 0;
}

// The last folder of the mount point serves as the volume's name, so "/media/disk" is "disk".
// Takes s_settingsMutex for the root volume, so no caller may hold it.
QString volumeName(const Mount &mount)
{
    if (mount.point == QLatin1String("/")) {
        QMutexLocker locker(&s_settingsMutex);
        return s_rootVolumeName;
    }
    return QFileInfo(mount.point).fileName();
}

QString volumeUrl(const Mount &mount)
{
    const QString type = mount.type;
    if ((type == QLatin1String("cifs") || type == QLatin1String("smb3"))
        && mount.source.startsWith(QLatin1String("//")))
        return QStringLiteral("smb:") + mount.source;
    if (type.startsWith(QLatin1String("nfs")) && mount.source.contains(QLatin1Char(':'))) {
        const int colon = int(mount.source.indexOf(QLatin1Char(':')));
        return QStringLiteral("nfs://") + mount.source.left(colon) + mount.source.mid(colon + 1);
    }
    QString url = QUrl::fromLocalFile(mount.point).toString();
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

// A single name the file system takes: no separator, not "." or "..".
bool isSingleName(const QString &name)
{
    // A zero character is refused as well, because the C calls would end the name there.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

// "/a/b.txt" gives "/a/._b.txt". This only computes a path, so it also works for an item that has
// already been moved away.
QString companionOf(const QString &path)
{
    const QFileInfo info(cleanAbsolute(path));
    return info.absolutePath() + QStringLiteral("/._") + info.fileName();
}

bool isCompanion(const QString &path)
{
    return QFileInfo(QDir::cleanPath(path)).fileName().startsWith(QLatin1String("._"));
}

// Copies `source` to `target` through a hidden name of this copy's own
// beside the target (created exclusively, so another copy to the same
// target, in this process or another, never writes, places or removes it)
// and puts it there in one step, replacing what was there. With `sync` the
// copy is on disk before it takes the target's name. 0 or an error number.
int copyInto(const QString &source, const QString &target, bool sync)
{
    const QFileInfo info(target);
    const QString temp = FilePrivate::hiddenTempPath(info.absolutePath(), info.fileName());
    QString error;
    // Callers read 0 as success, so a failure that left errno at 0 is reported as EIO.
    if (!FilePrivate::copyTree(source, temp, &error, sync))
        return errno ? errno : EIO;
    // Receives the path of the replaced item when there was one. It is deleted only after the new
    // item has taken the name, so a failed placement does not cost the old content.
    QString old;
    if (FilePrivate::placeItem(temp, target, false, &old) == FilePrivate::Placed::Failed) {
        const int code = errno ? errno : EIO;
        FilePrivate::removeQuietly(temp);
        return code;
    }
    if (!old.isEmpty())
        FilePrivate::removeQuietly(old);
    return 0;
}

// Moves `source` to `target` (replacing what was there); across volumes a
// copy then a removal. 0 or an error number.
int moveInto(const QString &source, const QString &target)
{
    // The target's folder is compared, not the target, which may not exist yet. On one volume the
    // item can be renamed into place without copying its data.
    if (FilePrivate::sameVolume(source, QFileInfo(target).absolutePath())) {
        QString old;
        if (FilePrivate::placeItem(source, target, false, &old) == FilePrivate::Placed::Failed)
            return errno ? errno : EIO;
        if (!old.isEmpty())
            FilePrivate::removeQuietly(old);
        return 0;
    }
    // The copy is on disk before its source goes.
    const int copied = copyInto(source, target, true);
    if (copied != 0)
        return copied;
    // Reached only once the copy has the target's name. If the source is still there after the
    // removal, the move is reported as EACCES, while the copy stays at the target.
    FilePrivate::removeQuietly(source);
    return FilePrivate::exists(source) ? EACCES : 0;
}

// The companion follows its item: transferred when the source has one, a
// stale one at the target goes when it has none.
void settleCompanion(const QString &source, const QString &target, bool move)
{
    // A companion that is copied or moved by itself has no companion of its own to bring along.
    if (isCompanion(source))
        return;
    // Runs after the item has been placed. A companion left over from a replaced file would lend
    // its Finder information and resource fork to the new one, which is why a stale one is
    // removed.
    const QString from = companionOf(source);
    const QString to = companionOf(target);
    if (FilePrivate::exists(from))
        move ? moveInto(from, to) : copyInto(from, to, false);
    else if (FilePrivate::exists(to))
        FilePrivate::removeQuietly(to);
}

// Shared body of copyFile() and moveFile(). Each refusal becomes an error number: EINVAL for a
// name that is not a single component, ENOENT for a missing source and ENOTDIR for a target that
// is no folder. Any number but 0 is logged and returned as false.
bool transfer(const QString &source, const QString &folder, const QString &name, bool move)
{
    const QString call = move ? QStringLiteral("FSPathMoveObjectSync")
                              : QStringLiteral("FSPathCopyObjectSync");
    int code = 0;
    if (!isSingleName(name))
        code = EINVAL;
    else if (!FilePrivate::exists(source))
        code = ENOENT;
    else if (!QFileInfo(folder).isDir())
        code = ENOTDIR;
    if (code == 0) {
        const QString target = cleanAbsolute(folder) + QLatin1Char('/') + name;
        // Source and target are the same path, so nothing is to be done. Going on would replace
        // the item with itself and then treat its companion as one at the target.
        if (cleanAbsolute(source) == target)
            return true;
        QMutexLocker locker(&AppleFiles::gFSOperateOnObjectSyncMutex);
        // copyInto() and moveInto() take their error number from errno, so a value left by an
        // earlier call must not show through.
        errno = 0;
        code = move ? moveInto(source, target) : copyInto(source, target, false);
        if (code == 0)
            settleCompanion(source, target, move);
    }
    if (code != 0) {
        log_assert(call + QStringLiteral(" returned error number ") + QString::number(code),
                   move ? QStringLiteral("AppleFiles::moveFile")
                        : QStringLiteral("AppleFiles::copyFile"));
        return false;
    }
    return true;
}

// Always yields exactly four bytes: "TEXT" stays as it is, "abc" gets one zero byte, an empty code
// becomes four zero bytes and a longer one is cut. setTypeAndCreator() depends on this to keep the
// later fields at their offsets.
QByteArray codeBytes(const QString &code)
{
    return Tamsel::Encode::toMacRoman(code).left(4).leftJustified(4, '\0');
}

// The desktop entry of a bundle id in the XDG application folders.
QString desktopEntry(const QString &bundleId)
{
    // A slash in the id could lead the lookup out of the application folders.
    if (bundleId.isEmpty() || bundleId.contains(QLatin1Char('/')))
        return QString();
    return QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                  bundleId + QStringLiteral(".desktop"));
}

// The value of a key of the "[Desktop Entry]" group of a desktop entry;
// empty when missing.
QString desktopValue(const QString &entry, const QString &key)
{
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Any other group header ends the search range, so a key such as "Name" in an action group
        // is not mistaken for the application's own.
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = int(line.indexOf(QLatin1Char('=')));
        if (inGroup && equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return QString();
}

// The program of a desktop entry's "Exec" line (its first word).
QString desktopProgram(const QString &entry)
{
    // Splitting as a command line respects quotes: "/opt/My App/run" in quotes followed by %U
    // gives the program /opt/My App/run, without the placeholder.
    const QStringList words = QProcess::splitCommand(desktopValue(entry, QStringLiteral("Exec")));
    return words.isEmpty() ? QString() : words.first();
}

} // namespace

// ---------------------------------------------------------------------------
// Paths, volumes

QUrl AppleFiles::posixPath2HFSURL(const QString &posixPath)
{
    return QUrl::fromLocalFile(cleanAbsolute(posixPath));
}

// A slash and a colon swap roles, since each is the separator on one side and an ordinary
// character on the other. With a volume mounted at "/media/disk", "/media/disk/a:b/c" becomes
// "disk:a/b:c", and the mount point itself becomes "disk:". Relative paths, and paths for which no
// mount is found, give an empty string.
QString AppleFiles::posixPath2HFSPath(const QString &posixPath)
{
    if (posixPath.isEmpty() || !posixPath.startsWith(QLatin1Char('/')))
        return QString();
    const QString path = QDir::cleanPath(posixPath);
    QList<Mount> mounts;
    Mount mount;
    if (!readMounts(&mounts) || !mountOf(path, mounts, &mount))
        return QString();
    // Skips the mount point and the slash after it. For "/" the two are the same character, so
    // only 1 is skipped.
    QString rest = path.mid(mount.point == QLatin1String("/") ? 1 : mount.point.size() + 1);
    QStringList parts = rest.isEmpty() ? QStringList() : rest.split(QLatin1Char('/'));
    for (QString &part : parts)
        part.replace(QLatin1Char(':'), QLatin1Char('/'));
    return volumeName(mount) + QLatin1Char(':') + parts.join(QLatin1Char(':'));
}

// The reverse of posixPath2HFSPath(): with the root volume named "Macintosh HD", "Macintosh
// HD:etc:a/b" becomes "/etc/a:b". The result is not checked for existence; only the volume must be
// mounted. If volumes share a name, the first one in the mount list is taken.
QString AppleFiles::hfsPath2PosixPath(const QString &hfsPath)
{
    const int colon = int(hfsPath.indexOf(QLatin1Char(':')));
    const QString volume = colon < 0 ? hfsPath : hfsPath.left(colon);
    if (volume.isEmpty())
        return QString();
    QList<Mount> mounts;
    if (!readMounts(&mounts))
        return QString();
    QString root;
    for (const Mount &mount : std::as_const(mounts)) {
        if (volumeName(mount) == volume) {
            root = mount.point;
            break;
        }
    }
    if (root.isEmpty())
        return QString();
    QStringList parts = colon < 0 ? QStringList() : hfsPath.mid(colon + 1).split(QLatin1Char(':'));
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast(); // "Volume:folder:" names the folder
    for (QString &part : parts) {
        // "::" would climb a level on the Mac; here it stays a plain name.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
        // Done after splitting, so a slash inside a name turns into a colon and cannot add a
        // folder level.
        part.replace(QLatin1Char('/'), QLatin1Char(':'));
    }
    if (parts.isEmpty())
        return root;
    // The root's own slash is dropped here, as the joined path would otherwise begin with "//".
    return (root == QLatin1String("/") ? QString() : root) + QLatin1Char('/')
        + parts.join(QLatin1Char('/'));
}

void AppleFiles::setRootVolumeName(const QString &name)
{
    QMutexLocker locker(&s_settingsMutex);
    s_rootVolumeName = name;
}

QString AppleFiles::rootVolumeName()
{
    QMutexLocker locker(&s_settingsMutex);
    return s_rootVolumeName;
}

// Cuts one component at a time: if only "/a" exists, "/a/b/c" is tried as "/a/b/c", "/a/b" and
// "/a", and "/a" is returned. A relative path that runs out of slashes gives an empty string.
QString AppleFiles::findExistingAncestor(const QString &path)
{
    QString current = path;
    while (!current.isEmpty() && !FilePrivate::exists(current)) {
        const int slash = int(current.lastIndexOf(QLatin1Char('/')));
        if (slash < 0)
            return QString();
        current = current.left(slash);
    }
    return current;
}

namespace {

// The volume of the nearest existing item at or above `path`, as
// findExistingAncestor() finds it, followed through a link: false when
// there is none or that item can't be looked at (a dangling link). The
// item a path names mostly exists, so it costs one look.
bool volumeOfAncestor(const QString &path, dev_t &device)
{
    QString current = path;
    while (!current.isEmpty()) {
        const QByteArray name = enc(current);
        struct stat st;
        if (::stat(name.constData(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        // Climbing on from such a link would answer with the volume of the folder that holds it,
        // although the link may point to another one.
        if (::lstat(name.constData(), &st) == 0)
            return false; // there, but not to be followed
        const int slash = int(current.lastIndexOf(QLatin1Char('/')));
        if (slash < 0)
            return false;
        current = current.left(slash);
    }
    return false;
}

} // namespace

// The result always equals `same`, so false covers different volumes as well as a path whose
// volume could not be found. `volume` is written only when both lie on one volume.
bool AppleFiles::checkSameVolume(const QString &a, const QString &b, bool &same,
                                 quint64 *volume)
{
    same = false;
    dev_t deviceA = 0;
    if (!volumeOfAncestor(a, deviceA))
        return false;
    return checkSameVolume(quint64(deviceA), b, same, volume);
}

// For a caller that already knows the device number of the first item, as stat() reports it; only
// `b` is looked up.
bool AppleFiles::checkSameVolume(quint64 deviceOfA, const QString &b, bool &same,
                                 quint64 *volume)
{
    same = false;
    dev_t deviceB = 0;
    if (!volumeOfAncestor(b, deviceB))
        return false;
    same = deviceOfA == quint64(deviceB);
    if (same && volume)
        *volume = deviceOfA;
    return same;
}

QString AppleFiles::getVolumeUrlForPath(const QString &path, bool *ok)
{
    if (ok)
        *ok = false;
    QList<Mount> mounts;
    Mount mount;
    if (path.isEmpty() || !readMounts(&mounts) || !mountOf(cleanAbsolute(path), mounts, &mount))
        return QString();
    if (ok)
        *ok = true;
    return volumeUrl(mount);
}

QStringList AppleFiles::getCurrentVolumesUrlList(bool *ok)
{
    if (ok)
        *ok = false;
    QList<Mount> mounts;
    if (!readMounts(&mounts))
        return QStringList();
    QStringList urls;
    for (const Mount &mount : std::as_const(mounts)) {
        // One share mounted at two points yields the same URL twice and is listed once.
        const QString url = volumeUrl(mount);
        if (!urls.contains(url))
            urls.append(url);
    }
    if (ok)
        *ok = true;
    return urls;
}

// An empty path returns to the system's own table. The next call that reads mounts uses the new
// setting, as no mount list is kept.
void AppleFiles::setMountTable(const QString &path)
{
    QMutexLocker locker(&s_settingsMutex);
    s_mountTable = path;
}

// An empty mounter brings back the "gio" program as the way to mount.
void AppleFiles::setMounter(Mounter mounter)
{
    QMutexLocker locker(&s_settingsMutex);
    s_mounter = std::move(mounter);
}

bool AppleFiles::mountUrl(const QString &url)
{
    // The mounter is copied and called without the lock, because it may take long and may itself
    // use functions here that need s_settingsMutex.
    Mounter mounter;
    {
        QMutexLocker locker(&s_settingsMutex);
        mounter = s_mounter;
    }
    if (mounter)
        return mounter(url);
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty() || url.isEmpty())
        return false;
    QProcess process;
    process.start(gio, {QStringLiteral("mount"), url});
    // Allows two minutes. After that the process is killed and waited for, so that it has ended
    // before the QProcess object is destroyed.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // The exit code means something only after a normal exit, so the exit status is tested first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Stops at the first URL that can't be mounted; that one goes into `failed`, and those after it
// into neither list. URLs that were already mounted are not listed either. Both lists are appended
// to, not cleared.
bool AppleFiles::remountFromUrlList(const QStringList &urls, QStringList &remounted,
                                    QStringList &failed)
{
    bool ok = false;
    // Taken once before any mounting, so mounts made in the loop are not seen by the comparison.
    const QStringList current = getCurrentVolumesUrlList(&ok);
    if (!ok)
        return false;
    for (const QString &url : urls) {
        if (current.contains(url, Qt::CaseInsensitive))
            continue;
        if (!mountUrl(url)) {
            failed.append(url);
            return false;
        }
        remounted.append(url);
    }
    return true;
}

bool AppleFiles::isFilePackage(const QString &path)
{
    if (!FilePrivate::isRealFolder(path))
        return false;
    static const QStringList kSuffixes = {
        QStringLiteral("app"),       QStringLiteral("bundle"),    QStringLiteral("framework"),
        QStringLiteral("plugin"),    QStringLiteral("kext"),      QStringLiteral("pkg"),
        QStringLiteral("mpkg"),      QStringLiteral("rtfd"),      QStringLiteral("xpc"),
        QStringLiteral("prefpane"),  QStringLiteral("component"), QStringLiteral("scptd"),
        QStringLiteral("wdgt"),      QStringLiteral("saver"),     QStringLiteral("qlgenerator"),
        QStringLiteral("mdimporter")};
    // Cleaning first matters for "Foo.app/": with the trailing slash the file name, and with it
    // the suffix, would be empty. Lower case lets "Foo.APP" match too.
    const QString suffix = QFileInfo(QDir::cleanPath(path)).suffix().toLower();
    if (kSuffixes.contains(suffix))
        return true;
    // A folder with another suffix still counts when it holds Contents/Info.plist as a regular
    // file; a symbolic link of that name does not count.
    struct stat st;
    return ::lstat(enc(path + QStringLiteral("/Contents/Info.plist")).constData(), &st) == 0
        && S_ISREG(st.st_mode);
}

// ---------------------------------------------------------------------------
// Files

bool AppleFiles::copyFile(const QString &source, const QString &folder, const QString &name)
{
    return transfer(source, folder, name, false);
}

bool AppleFiles::moveFile(const QString &source, const QString &folder, const QString &name)
{
    return transfer(source, folder, name, true);
}

// Swaps the two names in one step, so neither name is missing at any moment. Both items must exist
// and lie on the same file system. Their companions follow afterwards, unless one of the items is
// itself a companion.
bool AppleFiles::exchangeFiles(const QString &a, const QString &b)
{
    if (!FilePrivate::exists(a) || !FilePrivate::exists(b))
        return false;
    const QByteArray bytesA = enc(a);
    const QByteArray bytesB = enc(b);
    if (::renameat2(AT_FDCWD, bytesA.constData(), AT_FDCWD, bytesB.constData(), RENAME_EXCHANGE)
        != 0)
        return false;
    if (isCompanion(a) || isCompanion(b))
        return true;
    const QString companionA = companionOf(a);
    const QString companionB = companionOf(b);
    const bool hasA = FilePrivate::exists(companionA);
    const bool hasB = FilePrivate::exists(companionB);
    // With two companions they are swapped like the items. With only one, it is renamed to go with
    // its item, as there is nothing to exchange it with.
    if (hasA && hasB)
        ::renameat2(AT_FDCWD, enc(companionA).constData(), AT_FDCWD, enc(companionB).constData(),
                    RENAME_EXCHANGE);
    else if (hasA)
        std::rename(enc(companionA).constData(), enc(companionB).constData());
    else if (hasB)
        std::rename(enc(companionB).constData(), enc(companionA).constData());
    return true;
}

bool AppleFiles::copyModificationDate(const QString &source, const QString &target)
{
    struct stat st;
    if (::lstat(enc(source).constData(), &st) != 0)
        return false;
    // utimensat() expects the access time first and the modification time second, so both are
    // carried over. Neither call follows a link, so a link's own times are read and set.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, enc(target).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

quint64 AppleFiles::getCompleteSize(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(enc(path).constData(), &st) != 0)
        return 0;
    // A folder's own st_size describes its directory entry and not its contents, so it counts as
    // 0. The resource fork is added in either case: 1000 bytes of data with a fork of 286 make
    // 1286.
    quint64 size = S_ISDIR(st.st_mode) ? 0 : quint64(st.st_size);
    qint64 fork = 0;
    if (AppleDouble::readFinderInfo(path, nullptr, &fork) && fork > 0)
        size += quint64(fork);
    return size;
}

bool AppleFiles::getTypeAndCreator(const QString &path, QString &type, QString &creator)
{
    QByteArray info;
    // Existence is checked separately, because an item without a companion is read successfully as
    // 32 zero bytes.
    if (!FilePrivate::exists(path) || !AppleDouble::readFinderInfo(path, &info, nullptr))
        return false;
    // Least significant byte first, each put in front: the text reads from
    // the most significant byte on.
    for (int i = 3; i >= 0; --i) {
        type.prepend(Tamsel::Encode::fromMacRoman(info.mid(i, 1)));
        creator.prepend(Tamsel::Encode::fromMacRoman(info.mid(4 + i, 1)));
    }
    return true;
}

bool AppleFiles::setTypeAndCreator(const QString &path, const QString &type,
                                   const QString &creator)
{
    // The record is read first and only bytes 0 to 7 are replaced, so the other Finder information
    // is written back unchanged.
    QByteArray info;
    if (!FilePrivate::exists(path) || isCompanion(path)
        || !AppleDouble::readFinderInfo(path, &info, nullptr))
        return false;
    info.replace(0, 4, codeBytes(type));
    info.replace(4, 4, codeBytes(creator));
    return AppleDouble::writeFinderInfo(path, info);
}

bool AppleFiles::findExtension(const QString &path, QString &extension)
{
    // Holding the shared pointer keeps this table alive until the lookup is done, even if another
    // one becomes current meanwhile.
    const std::shared_ptr<const PcExchange> table = PcExchange::current();
    if (!table)
        return false;
    QString type, creator, found;
    if (!FileExtensionManager::getFileInfo(path, type, creator)
        || !table->findExtension(type, creator, found))
        return false;
    // Handed out without its leading dot, so ".txt" becomes "txt". On failure `extension` keeps
    // its value.
    extension = found.startsWith(QLatin1Char('.')) ? found.mid(1) : found;
    return true;
}

// ---------------------------------------------------------------------------
// Applications and the process

bool AppleFiles::startApplication(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    if (info.isFile() && info.isExecutable())
        return QProcess::startDetached(info.absoluteFilePath(), {});
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && QProcess::startDetached(opener, {info.absoluteFilePath()});
}

bool AppleFiles::startAppAndGetProcessInfo(const QString &appPath, qint64 &pid)
{
    const QFileInfo info(appPath);
    if (!info.isFile() || !info.isExecutable())
        return false;
    // The id goes through a local variable, so `pid` is left untouched when the start fails.
    qint64 started = 0;
    if (!QProcess::startDetached(info.absoluteFilePath(), {}, QString(), &started))
        return false;
    pid = started;
    return true;
}

// The upper bound guards the narrowing to pid_t: 4294967297 would otherwise turn into process 1.
// SIGTERM is a request that a process may handle or ignore, so true says only that the signal was
// sent.
bool AppleFiles::killProcessWithSerialNumber(qint64 pid)
{
    // 0 and negative ids name process groups: never those.
    return pid > 0 && pid <= INT_MAX && ::kill(pid_t(pid), SIGTERM) == 0;
}

bool AppleFiles::processExists(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = status.readAll();
    // "pid (name) S ...": the state follows the last ")".
    const int close = int(line.lastIndexOf(')'));
    // In "42 (sh) S 1" the last ")" is at index 6 and the state at 8. Searching from the end
    // matters because the name may contain ")" itself. Zombies (Z) and dead processes (X) count as
    // gone, though their entry can still be read.
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z'
        && line.at(close + 2) != 'X';
}

// Tries `name` in the executable search path first and falls back to the desktop entry of
// `bundleId`. A program given there with a full path must exist; a bare name is searched for like
// the first one.
QString AppleFiles::getApplicationPath(const QString &name, const QString &bundleId)
{
    if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    const QString entry = desktopEntry(bundleId);
    if (entry.isEmpty())
        return QString();
    const QString program = desktopProgram(entry);
    if (program.isEmpty())
        return QString();
    if (program.startsWith(QLatin1Char('/')))
        return QFileInfo::exists(program) ? program : QString();
    return QStandardPaths::findExecutable(program);
}

// Translates two Mac keys: CFBundleExecutable gives the file name of the "Exec" program, so
// "/usr/bin/app %U" yields "app", and CFBundleShortVersionString reads "X-AppVersion". Any other
// key is looked up in the desktop entry under its own name.
QString AppleFiles::getApplicationBundleInfoById(const QString &bundleId, const QString &key)
{
    const QString entry = desktopEntry(bundleId);
    if (entry.isEmpty() || key.isEmpty())
        return QString();
    if (key == QLatin1String("CFBundleExecutable"))
        return QFileInfo(desktopProgram(entry)).fileName();
    return desktopValue(entry, key == QLatin1String("CFBundleShortVersionString")
                                   ? QStringLiteral("X-AppVersion")
                                   : key);
}

QString AppleFiles::getApplicationNameById(const QString &bundleId)
{
    return getApplicationBundleInfoById(bundleId, QStringLiteral("CFBundleExecutable"));
}

QString AppleFiles::getApplicationShortVersionById(const QString &bundleId)
{
    return getApplicationBundleInfoById(bundleId, QStringLiteral("CFBundleShortVersionString"));
}

QString AppleFiles::getSpecialFolder(quint32 folderType, bool userDomain)
{
    // The user domain is the first XDG location, the local domain the next.
    auto pick = [userDomain](QStandardPaths::StandardLocation location) {
        const QStringList all = QStandardPaths::standardLocations(location);
        // value() returns an empty string when the list is too short, so a missing local location
        // ends as "no folder".
        return all.value(userDomain ? 0 : 1);
    };
    QString folder;
    switch (folderType) {
    case ApplicationSupportFolder:
        folder = pick(QStandardPaths::GenericDataLocation);
        break;
    case ApplicationsFolder:
        folder = pick(QStandardPaths::ApplicationsLocation);
        break;
    case PreferencesFolder:
        folder = pick(QStandardPaths::GenericConfigLocation);
        break;
    case DesktopFolder:
        folder = userDomain ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                            : QString();
        break;
    case DocumentsFolder:
        folder = userDomain ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                            : QString();
        break;
    case TemporaryFolder:
        folder = QDir::tempPath();
        break;
    case TrashFolder:
        folder = userDomain ? AppPaths::trashFolder() : QString();
        break;
    case CachedDataFolder:
        folder = userDomain ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                            : QStringLiteral("/var/cache");
        break;
    default:
        break;
    }
    // Only a folder that exists is returned, and none is created. Unknown folder types arrive here
    // empty.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? cleanAbsolute(folder) : QString();
}

QString AppleFiles::getCurrentAppFileName()
{
    static QMutex s_mutex;
    static QString s_path; // guarded by s_mutex; kept once found
    QMutexLocker locker(&s_mutex);
    if (s_path.isEmpty()) {
        char buffer[PATH_MAX + 1];
        // readlink() does not end the text with a zero byte, so the length it returns marks the
        // end. After a failure s_path stays empty and the next call tries again.
        const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
        if (n > 0)
            s_path = QFile::decodeName(QByteArray(buffer, int(n)));
    }
    return s_path;
}

// Returns 0 or an error number. Sets the soft and the hard limit together, and a process without
// privileges can't raise its hard limit again afterwards.
int AppleFiles::setMaximumOpenFiles(int count)
{
    if (count < 0)
        return EINVAL;
    struct rlimit limit;
    limit.rlim_cur = rlim_t(count);
    limit.rlim_max = rlim_t(count);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : errno;
}

int AppleFiles::getMaximumOpenFiles(int &count)
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return errno;
    // Reports the hard limit, which can lie above the soft limit in force. Unlimited and oversized
    // values become INT_MAX, so the result fits an int.
    count = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(INT_MAX)
        ? INT_MAX
        : int(limit.rlim_max);
    return 0;
}

// ---------------------------------------------------------------------------
// DualMutex

namespace {

QMutex s_dualMutex;             // guards s_dualState
QWaitCondition s_dualReleased;  // woken when a mode's last holder leaves
// One signed count is enough because the two modes never hold the lock together: 2 means two
// holders of mode true, -1 one holder of mode false, and 0 that it is free.
int s_dualState = 0;            // > 0 holders of mode true, < 0 of mode false

// Call with s_dualMutex held, and change the state before releasing it; otherwise the other mode
// could enter in between.
bool dualFree(bool mode)
{
    return mode ? s_dualState >= 0 : s_dualState <= 0;
}

} // namespace

// Holders of one mode share the lock, and a thread may take the same mode again. Asking for the
// other mode while holding one waits for itself and never returns.
void DualMutex::lock(bool mode)
{
    QMutexLocker locker(&s_dualMutex);
    // Tested again after every wake-up, since a thread of the other mode may have entered first.
    while (!dualFree(mode))
        s_dualReleased.wait(&s_dualMutex);
    s_dualState += mode ? 1 : -1;
}

bool DualMutex::tryLock(bool mode)
{
    QMutexLocker locker(&s_dualMutex);
    if (!dualFree(mode))
        return false;
    s_dualState += mode ? 1 : -1;
    return true;
}

// Needs the mode that was passed to lock(), as the count is moved back by the same step.
void DualMutex::unlock(bool mode)
{
    QMutexLocker locker(&s_dualMutex);
    s_dualState -= mode ? 1 : -1;
    // Waiters can enter only once the count is 0, so earlier releases wake nobody. All are woken
    // because every waiter of one mode can go in together.
    if (s_dualState == 0)
        s_dualReleased.wakeAll();
}

// Keeps the mode, so that the destructor releases exactly what was taken here.
DualMutexLocker::DualMutexLocker(bool mode) : m_mode(mode)
{
    DualMutex::lock(m_mode);
}

DualMutexLocker::~DualMutexLocker()
{
    DualMutex::unlock(m_mode);
}

} // namespace DVCore
