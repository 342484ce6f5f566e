#pragma once
#include "core/karnel_export.h"
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace DVCore {

// What the system asks of the platform about files, volumes and
// applications, answered on Linux the way the Mac platform it was designed
// on answered it:
// - Finder information (type and creator codes) and resource forks live in
//   the AppleDouble companion "._" + name beside an item (see AppleDouble),
//   as Mac OS X keeps them on volumes without forks; copy, move and
//   exchange take the companion along.
// - A volume is a mount point of /proc/self/mountinfo. HFS paths name the
//   volume first ("Macintosh HD:Users:x:a.pdf"); the root volume's name is
//   settable.
// - Processes are process ids, looked at through /proc; programs are
//   started from argument lists, never through a shell.
// - Applications are executables on the PATH or desktop entries
//   ("<bundle id>.desktop") in the XDG application folders.
// Static operations only; any thread may call them. Only copyFile and
// moveFile log.
class KARNEL_EXPORT AppleFiles
{
public:
    AppleFiles() = delete;

    // Serialises the copyFile and moveFile calls of the whole process.
    static QMutex gFSOperateOnObjectSyncMutex;

    // --- Paths, volumes --------------------------------------------------------

    // A file URL of the path (absolute and cleaned).
    static QUrl posixPath2HFSURL(const QString &posixPath);
    // "Volume:folder:name" for an absolute POSIX path ("Volume:" for the
    // volume itself); a "/" inside an HFS name is a ":" in the POSIX name
    // and back. Empty for an empty or relative path.
    static QString posixPath2HFSPath(const QString &posixPath);
    // The POSIX path of an HFS path; empty when its volume is not mounted.
    static QString hfsPath2PosixPath(const QString &hfsPath);
    // The name of the root volume in HFS paths ("Macintosh HD" unless set).
    static void setRootVolumeName(const QString &name);
    static QString rootVolumeName();

    // The path itself when it exists, else the nearest existing prefix
    // obtained by cutting at the last "/" again and again; empty when no
    // "/" is left.
    static QString findExistingAncestor(const QString &path);
    // True, also in `same`, when the nearest existing ancestors of both
    // paths lie on one volume (one device); that volume's device number in
    // `volume` then, when given.
    static bool checkSameVolume(const QString &a, const QString &b, bool &same,
                                quint64 *volume = nullptr);
    // The same, for an `a` whose volume (device number) is known.
    static bool checkSameVolume(quint64 deviceOfA, const QString &b, bool &same,
                                quint64 *volume = nullptr);
    // The URL text of the volume that holds the path: "smb://server/share"
    // or "nfs://server/path" for a network mount, else the file URL of the
    // mount point ("file:///"). `ok` becomes true only when one was found.
    static QString getVolumeUrlForPath(const QString &path, bool *ok = nullptr);
    // The URL texts of all mounted volumes, each once, in mount order.
    static QStringList getCurrentVolumesUrlList(bool *ok = nullptr);
    // The mount table the volume operations read, in the form of
    // /proc/self/mountinfo (that file unless set; an empty path restores it).
    static void setMountTable(const QString &path);
    // Mounts the server volume of the URL. The default mounter runs
    // "gio mount <url>" (argument list) when gio is installed; tests and
    // other set-ups install their own. An empty function restores it.
    using Mounter = std::function<bool(const QString &url)>;
    static void setMounter(Mounter mounter);
    static bool mountUrl(const QString &url);
    // Mounts each URL that is not mounted yet (compared without regard to
    // case), in order: mounted ones go to `remounted`; the first that fails
    // goes to `failed` and ends the call with false. False with both lists
    // untouched when the mounted volumes can't be listed.
    static bool remountFromUrlList(const QStringList &urls, QStringList &remounted,
                                   QStringList &failed);
    // True for a folder shown as a single item: a folder (not a link to
    // one) whose suffix names a bundle ("app", "bundle", "framework",
    // "plugin", "pkg", ...) or that holds "Contents/Info.plist".
    static bool isFilePackage(const QString &path);

    // --- Files -------------------------------------------------------------------

    // Copies (moves) the file, link or folder into `folder` under `name`,
    // with its "._" companion; an item of that name there is replaced in
    // one step. `name` must be a single name. On failure logs the assertion
    // "FSPathCopyObjectSync returned error number " (respectively
    // "FSPathMoveObjectSync ...") + the system error number.
    static bool copyFile(const QString &source, const QString &folder, const QString &name);
    static bool moveFile(const QString &source, const QString &folder, const QString &name);
    // Swaps the two items (and their companions) in one step of the file
    // system; each path then holds what the other held.
    static bool exchangeFiles(const QString &a, const QString &b);
    // Gives the target the access and modification times of the source.
    static bool copyModificationDate(const QString &source, const QString &target);
    // The size of a file plus its resource fork; 0 when it can't be read.
    static quint64 getCompleteSize(const QString &path);
    // The four-character type and creator codes (Mac Roman) of an existing
    // item, each put in front of what the out text holds; codes an item has
    // no companion for are four zero characters. False when the item does
    // not exist or its companion is malformed.
    static bool getTypeAndCreator(const QString &path, QString &type, QString &creator);
    // Stores the codes (first four Mac Roman bytes, zero-padded) in the
    // item's companion, made when missing; the resource fork and the rest
    // of the Finder information stay. False for a missing item or a "._"
    // item (which has no companion of its own).
    static bool setTypeAndCreator(const QString &path, const QString &type,
                                  const QString &creator);
    // The extension (without its ".") that the current type and creator
    // table (PcExchange) gives for the item's type and creator; false when
    // no table is loaded or it has none for them.
    static bool findExtension(const QString &path, QString &extension);

    // --- Applications and the process -------------------------------------------

    // Starts an executable, or opens a document with "xdg-open".
    static bool startApplication(const QString &path);
    // Starts an executable without arguments; its process id in `pid`.
    static bool startAppAndGetProcessInfo(const QString &appPath, qint64 &pid);
    // Asks the process to end (SIGTERM). True when the signal was sent.
    static bool killProcessWithSerialNumber(qint64 pid);
    // True while /proc shows the process and it is not a zombie.
    static bool processExists(qint64 pid);
    // The executable named `name` on the PATH, else the program of the
    // desktop entry `bundleId`; only when it exists. Empty otherwise.
    static QString getApplicationPath(const QString &name, const QString &bundleId);
    // A key of the desktop entry "<bundleId>.desktop" ([Desktop Entry]
    // group); "CFBundleExecutable" gives the file name of its program,
    // "CFBundleShortVersionString" the key "X-AppVersion". Empty when the
    // entry or key is missing.
    static QString getApplicationBundleInfoById(const QString &bundleId, const QString &key);
    static QString getApplicationNameById(const QString &bundleId);
    static QString getApplicationShortVersionById(const QString &bundleId);
    // Folder Manager type codes the system asks for.
    enum SpecialFolder : quint32 {
        ApplicationSupportFolder = 0x61737570, // 'asup'
        ApplicationsFolder = 0x61707073,       // 'apps'
        PreferencesFolder = 0x70726566,        // 'pref'
        DesktopFolder = 0x6465736B,            // 'desk'
        DocumentsFolder = 0x646F6373,          // 'docs'
        TemporaryFolder = 0x74656D70,          // 'temp'
        TrashFolder = 0x74727368,              // 'trsh'
        CachedDataFolder = 0x63616368,         // 'cach'
    };
    // The XDG folder of that type for the user (`userDomain`) or the
    // system; empty when it does not exist (it is never created) or the
    // type is unknown.
    static QString getSpecialFolder(quint32 folderType, bool userDomain);
    // The running program's executable (/proc/self/exe), found once.
    static QString getCurrentAppFileName();
    // Sets the soft and hard limit of open files; 0 or the system error.
    static int setMaximumOpenFiles(int count);
    // The hard limit of open files; 0 or the system error.
    static int getMaximumOpenFiles(int &count);
};

// A process-wide lock with two modes: any number of holders of one mode at
// a time, never holders of both modes at once. AppleScript runs hold mode
// true, XMP file updates mode false. Not fair and not re-entrant across
// modes: a holder of one mode must not ask for the other.
class KARNEL_EXPORT DualMutex
{
public:
    DualMutex() = delete;
    // Waits until no holder of the other mode remains.
    static void lock(bool mode);
    // False at once when holders of the other mode are in.
    static bool tryLock(bool mode);
    static void unlock(bool mode);
};

// Holds a DualMutex mode for its scope.
class KARNEL_EXPORT DualMutexLocker
{
public:
    explicit DualMutexLocker(bool mode);
    ~DualMutexLocker();
    DualMutexLocker(const DualMutexLocker &) = delete;
    DualMutexLocker &operator=(const DualMutexLocker &) = delete;

private:
    const bool m_mode;
};

} // namespace DVCore
