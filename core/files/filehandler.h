#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <sys/stat.h>

class QDomNode;
class QFileInfo;
class SDocument;
struct ProblemJobInfo;

namespace DVCore {

class Flow;
class IJT;
class ILogInterface;
class LogMessage;

// What a strip folder does when the name without prefix is already taken.
// The values are those of the flow property "DuplicateLogic".
enum StripNameLogic {
    Overwrite = 0,        // "Overwrite": the existing item is replaced
    KeepUniqueName = 1,   // "Keep unique name": the new item keeps its prefix
    AddVersionNumber = 2, // "Add version number": the new item gets a number
    Fail = 3,             // "Fail": the copy or move fails
};

// A folder at the end of a flow that strips the unique name prefix of the
// jobs arriving in it, and its rule for clashing names.
struct KARNEL_EXPORT StripFolder
{
    StripFolder() = default;
    StripFolder(const QString &path, StripNameLogic logic)
        : folderPath(path), stripNameLogic(logic)
    {
    }
    QString folderPath;
    StripNameLogic stripNameLogic = Overwrite;
};

// Static file-system operations on a job's road: copy and move through a
// hidden temporary name of their own (".~#~" + random digits + "_" + final
// name, created exclusively), removal through a hidden delete name,
// temporary paths and safe XML saving. Every operation is reentrant and may
// be called from any thread, also by several threads for one destination:
// each copy, move and save writes only its own temporary item and places it
// with one rename, so what a successful call placed is always its own
// content. The only state is the set of hooks below.
//
// Replacing an item that already exists at a destination always happens in
// the last step, by one atomic rename (or an atomic exchange for folders),
// so a copy or move that fails leaves the older item in place.
// Folder walks never follow symbolic links: a link is copied, moved or
// removed as a link, counted and listed as an item, never entered.
class KARNEL_EXPORT FileHandler
{
public:
    FileHandler() = delete;

    // --- Hooks for the neighbours of the file handler -----------------------

    // The default log interface for callers that pass none; null until the
    // server sets it at start-up.
    static void setLogInterface(ILogInterface *log);
    static ILogInterface *logInterface();

    // What a path listener is told.
    enum PathEvent {
        // The item at the path is gone: it was removed, moved away, or
        // replaced by another item. Watch folders, the file manager's ignored
        // files and the problem-job manager drop what they hold for it.
        PathForgotten,
        // Only the file manager's ignored-file entry of the path is to be
        // dropped; the item itself stays.
        IgnoreCleared,
    };
    using PathListener = std::function<void(const QString &path, PathEvent event)>;
    // Registers a listener called after every successful removal or move
    // whose caller asked to forget the path. Listeners are called on the
    // thread that did the operation, with no lock of the file handler held;
    // they must not block for long. Returns an id for removePathListener.
    static int addPathListener(PathListener listener);
    // Unregisters a listener; returns once no call of it runs on another
    // thread any more, so its owner may go then (a listener may remove
    // itself while it is called). The caller must hold no lock the listener
    // takes: it would wait for a call that waits for it.
    static void removePathListener(int id);
    // Tells every listener that `path` is gone (PathForgotten).
    static void forgetPath(const QString &path);
    // For a listener: true while the calling thread tells it that `path`
    // (compared as a clean absolute path) is gone right after the file
    // handler emptied that path itself, by one rename that took the item's
    // entry away and replaced nothing. The path was empty then; a listener
    // that would look whether an item still stands there need not (an item
    // that comes to the path later is a new one). False for every other
    // notification and on every other thread.
    static bool isVacatedPath(const QString &path);

    // The folder mutex of a watch folder. The locker returns a held lock on
    // the mutex of the watch folder that contains `path` (released when the
    // last copy of the returned pointer goes), or null when no watch folder
    // contains it. Without a locker nothing is locked.
    using FolderLock = std::shared_ptr<void>;
    using FolderLocker = std::function<FolderLock(const QString &path)>;
    static void setFolderLocker(FolderLocker locker);

    // The pause between attempts of rename (1000 ms) and removeFile (500 ms).
    // The default blocks the thread for that long; tests install a function
    // that returns at once (and may change the world between attempts). An
    // empty function restores the default.
    using WaitFunction = std::function<void(int milliseconds)>;
    static void setWaitFunction(WaitFunction wait);

    // While one lives on a thread, a move on that thread makes one attempt
    // and never waits to try again: a job thread that holds a task slot
    // gives it back at once, and its job waits and is tried again after
    // the retry interval of unreachable folders, while jobs for other
    // folders go on. Scopes nest; the outermost one's end restores the
    // attempts.
    // The system's reason ("No space left on device") for the last copy or
    // move of this thread that failed, as the file layer met it; empty when
    // it met none. A new copy or move starts without one.
    static QString lastFailureCause();

    class KARNEL_EXPORT SingleAttempt
    {
    public:
        SingleAttempt();
        ~SingleAttempt();
        SingleAttempt(const SingleAttempt &) = delete;
        SingleAttempt &operator=(const SingleAttempt &) = delete;

    private:
        bool m_outer;
    };

    // --- Copy and move --------------------------------------------------------
    // `destination` is always the full path of the item to create. A null log
    // interface means the default one. `finalPath` receives the path the item
    // gets, also when the transfer then fails; when the strip folder's rule
    // stops the operation it keeps the value it had. `stripFolderId` names a
    // strip folder of a flow (empty for none): a destination directly in it
    // loses its unique name prefix (see Strip folders below); files report
    // that through the log interface ("Stripped unique name prefix").

    static bool copy(const QString &source, const QString &destination, QString &finalPath,
                     const QString &stripFolderId, ILogInterface *log);
    static bool copy(const QString &source, const QString &destination,
                     ILogInterface *log = nullptr);
    // The first half of a move across volumes whose second half is a
    // rename there: a copy of `source` (file or folder) under exactly
    // `destination` (what stands there is replaced), on disk together with
    // the folder that holds it when this returns true. The source stays.
    static bool copySynced(const QString &source, const QString &destination, ILogInterface *log);
    // The branches of copy: one file or symbolic link, one folder.
    static bool copyFile(const QString &source, const QString &destination, QString &finalPath,
                         const QString &stripFolderId, ILogInterface *log);
    static bool copyFolder(const QString &source, const QString &destination,
                           QString &finalPath, const QString &stripFolderId, ILogInterface *log);

    // Moves a file or folder, up to 20 attempts one pause apart (one within
    // a SingleAttempt scope). With
    // `forgetPath` the source path is forgotten after success. Within a
    // volume the move is one rename that never replaces when the name is
    // free. Across volumes (or between two mounts the file system won't
    // rename across) the copy and its folder are flushed to disk before the
    // source is removed. Only the item that was moved leaves the source
    // path: an item that arrives there meanwhile stays.
    static bool rename(const QString &source, const QString &destination, QString &finalPath,
                       const QString &stripFolderId, bool forgetPath, ILogInterface *log);
    static bool rename(const QString &source, const QString &destination, bool forgetPath,
                       ILogInterface *log = nullptr);
    // What one look (lstat) at an item found.
    struct ItemLook
    {
        bool found = false; // false: the item was not looked at, or was gone
        struct stat st{};
        // Set by a rename that put the item where it is and looked for its
        // companion ("._" file) on the way: none was beside it, so none
        // followed.
        bool withoutCompanion = false;
    };
    // One look at `path` (never followed through a link).
    static ItemLook lookAt(const QString &path);
    // What a move saw at its two paths before it changed anything, for a
    // caller that would otherwise look there itself; and the caller's own
    // look at the source, taken shortly before, which the move then takes
    // instead of one of its own.
    struct MoveLook
    {
        bool sourceFound = false;       // an item stood at the source
        bool destinationLooked = false; // the move looked at `destination`:
        bool destinationFound = false;  // then whether an item stood there
        ItemLook source;                // given by the caller (found), or none
        // Given by the caller: it put the item at the source itself moments
        // ago, by a rename that found no companion to take along (see
        // ItemLook::withoutCompanion), so the move looks for none. A "._"
        // file another program puts beside it in those moments stays.
        bool sourceWithoutCompanion = false;
    };
    // rename as above; `look` (if given) receives what the move saw. A
    // move that failed at once for want of a source did not look at the
    // destination, nor did one that put the item in a strip folder under
    // its stripped name at once. A source look the caller gives stands for
    // the one the common single step would take (the permissions, the
    // volume), so it must be only moments old (or the look of the rename
    // that put the item there moments ago, which keeps both): a source gone
    // since fails that step and the full road looks again, but other
    // changes since are not seen.
    static bool rename(const QString &source, const QString &destination, QString &finalPath,
                       const QString &stripFolderId, bool forgetPath, ILogInterface *log,
                       MoveLook *look);
    // One attempt to move a file (or symbolic link), a folder.
    static bool renameFile(const QString &source, const QString &destination,
                           QString &finalPath, const QString &stripFolderId, ILogInterface *log);
    static bool renameFolder(const QString &source, const QString &destination,
                             QString &finalPath, const QString &stripFolderId,
                             ILogInterface *log);
    // A single rename of the file system that refuses an existing target.
    static bool renameFE(const QString &oldPath, const QString &newPath);
    // Renames an item within its own folder (adds the unique name prefix on
    // arrival). The log interface is not used.
    static bool renameAddPrefix(const QString &path, const QString &newName, ILogInterface *log);
    // renameAddPrefix as above; `renamed` (if given) receives, for a file
    // renamed in the common single step, the look at the item the rename
    // starts with (taken right before it, with the permissions it mended),
    // for a caller that would look at the renamed item itself next (a watch
    // folder recording it as known), and whether it came without a
    // companion. Otherwise `renamed->found` is false.
    static bool renameAddPrefix(const QString &path, const QString &newName, ILogInterface *log,
                                ItemLook *renamed);
    // Makes the source readable and writable, copies it, then clears its
    // ignored-file entry (IgnoreCleared).
    static bool copyFromReadonlyAddPrefix(const QString &source, const QString &destination,
                                          ILogInterface *log);

    // --- Strip folders ---------------------------------------------------------
    // A copy or move given the id of a registered strip folder whose
    // destination lies directly in that folder gives the item its name
    // without unique name prefix; the folder's rule decides on a clash.
    // The registry is locked; any thread may call these.

    // Registers the folder under its element id ("Folder Id is empty" for an
    // empty id; an id already registered keeps its record).
    static void addStripFolder(const QString &folderId, const StripFolder &folder);
    static void removeStripFolders(const QString &folderId);
    static bool isStripFolder(const QString &folderId);
    // A copy of the record; a default record when the id is absent.
    static StripFolder getStripFolderInfo(const QString &folderId);
    // Applies `logic` when the incoming item (`source`, under its prefixed
    // name at the destination) clashes with `target` (the item of the name
    // without prefix). Returns the name to use, empty to stop; fills the
    // message's severity, operation and argument. With Overwrite the
    // existing item is not touched here: the copy or move replaces it in its
    // last step, so a transfer that fails leaves it in place.
    static QString duplicateForStripLogic(const QFileInfo &source, const QFileInfo &target,
                                          StripNameLogic logic, LogMessage &message);
    // Where a strip rule's decision is told: a folder of the server or an
    // FTP site (each in the texts the shop knows for it).
    enum class StripRuleSite { Folder, FtpSite };
    // The one rule behind duplicateForStripLogic and FTP send's: the name
    // the incoming item takes when `strippedName` is taken at its place,
    // empty to stop; `versionName` gives the first free numbered name
    // (empty when it can't be found, which stops too, with `failed` set).
    // With Overwrite the existing item is not touched: the transfer puts the
    // new one in its place in its last step, once it is complete.
    static QString applyStripRule(StripNameLogic logic, const QString &uniqueName,
                                  const QString &strippedName,
                                  const std::function<QString()> &versionName,
                                  StripRuleSite site, LogMessage &message,
                                  bool *failed = nullptr);
    // The rule a "DuplicateLogic" value names; `known` false (and Overwrite)
    // for a value that names none.
    static StripNameLogic stripNameLogic(const QString &value, bool *known = nullptr);
    // The first free name "base" + N + "." + suffix, N = 2, 3, ... in the
    // folder of `filePath` (a name, not a path).
    static QString getVersionName(const QString &filePath);
    // With `backslashes` every "\\" becomes "/"; with `leading`/`trailing`
    // slashes (then, without `backslashes`, backslashes) go from that end.
    static QString splitOffSlashesFromPath(const QString &path, bool leading, bool trailing,
                                           bool backslashes);

    // --- Removal and clean-up -------------------------------------------------

    // Removes a file, symbolic link or folder (made writable first). A path
    // where nothing exists counts as removed. With `forgetPath` a success is
    // told to the path listeners.
    static bool remove(const QString &path, bool forgetPath);
    // Deletes one file with up to 20 attempts, then its "._" companion.
    static bool removeFile(const QString &path);
    // Deletes a folder and everything in it through its hidden delete name.
    static bool removeFolder(const QString &path);
    // Deletes the "._" companion of a file; false when it has none.
    static bool removeDotUnderscore(const QString &filePath);
    // Deletes every entry of a folder (or those whose names the expression
    // matches anywhere); the folder stays. True when every entry went.
    static bool cleanupFolder(const QString &folderPath);
    static bool cleanupFolder(const QString &folderPath, const QRegularExpression &pattern);
    // An empty folder at `path` for a job's work: made there, or, when a
    // run cut short (the server killed under it) left one, emptied of what
    // that run put in it. A link or anything but a folder in its place is
    // refused, never followed. True when the folder is there and empty.
    static bool freshFolder(const QString &path);
    // Moves an item into the Trash (AppPaths::trashFolder, freedesktop
    // layout "files" and "info", its record written first); a taken name
    // gets "(1)", "(2)", ... after it, and a name too long for its record's
    // name beside it is cut before that (the record keeps the whole path).
    // `storedAs` (if given) receives the name it got there.
    static bool moveToRecycleBin(const QString &path, QString *storedAs = nullptr);
    // Adds the user's read and write permission to a file, or to a folder
    // and everything visible below it (links are not followed).
    static bool setRWPermissions(const QString &path);

    // --- Temporary paths and safe XML saving ----------------------------------

    // A path named `name` + "_" + random lowercase hex digits in `folder`
    // (the process's private temporary folder when empty) where nothing
    // exists yet. Nothing is created: the caller creates the item.
    static QString getTempFilePath(const QString &name, const QString &folder = QString());
    // Creates a new owner-only folder named after the file name of
    // `filePath` + "_" + random hex digits in `folder` (the private temporary
    // folder when empty); its absolute path, or empty when it can't be made.
    static QString createTempFolderForFile(const QString &filePath,
                                           const QString &folder = QString());
    // Writes an XML tree to `path` through a hidden temporary file of its
    // own beside it (created exclusively, flushed to disk), which then
    // replaces the target in one step. On failure the target keeps its old
    // content. Two saves of one file may run at once: each places a whole
    // document. A QDomNode (a whole QDomDocument or any node) is written
    // with indentation 4; an SDocument by SDocument::save.
    static bool saveDomElement(const QDomNode &tree, const QString &path);
    static bool saveDomElement(SDocument &tree, const QString &path);
    // The whole content of a file; `ok` (must not be null) tells success.
    static QByteArray readFile(const QString &path, bool *ok);
    // Puts the written data of the files, and the names of the folders they
    // lie in, on the disk: every file's writing is started before the first
    // is waited for, so that many files share the file system's commits
    // (one flush for a whole scan's tickets rather than one each). False
    // when one of them could not be flushed (`failed`, if given, names it).
    static bool flushToDisk(const QStringList &paths, QString *failed = nullptr);
    // Puts an item on the disk for good as it stands: a file's data, or
    // every file and folder below a folder (links are not followed: a link
    // is kept by the flush of the folder holding it), the folders bottom-up,
    // and last the folder that holds the item, so that its name is there
    // too. For an item made just before it is handed on (renamed within
    // its volume). False at the first that could not be flushed: `failed`
    // names it, `cause` gets the system's reason.
    static bool flushItemToDisk(const QString &path, QString *failed = nullptr,
                                QString *cause = nullptr);
    // Flushes the folder's own entries (the names in it) to the disk; true
    // where the file system can't flush folders. For the folder made just
    // before in it: its name lies in its parent, which a flush of the files
    // in the new folder does not put on the disk. `cause`, if given, gets
    // the system's reason of a failure.
    static bool syncFolder(const QString &folder, QString *cause = nullptr);
    // For tests: called with every folder syncFolder flushed (null: none).
    // Built only with the tests (LOMVARD_TEST_HOOKS).
    static void setFolderSyncWatcher(void (*watcher)(const QString &folder));

    // --- Names ---------------------------------------------------------------
    // A name made to fit into NAME_MAX bytes, as the file system takes it:
    // one too long is cut before its extension, which is kept (the whole of
    // it unless it leaves no room), and a unique name prefix in front is
    // kept too. A name that fits comes back as it is.
    static QString fittedName(const QString &name);
    // `name` with the version number `n` (2 and up) before its extension
    // ("a.pdf", 2: "a2.pdf"), cut before the number where the whole would
    // not fit into NAME_MAX bytes, so the number is always there; a unique
    // name prefix in front is kept. For `n` 1 the name itself, fitted.
    static QString versionedName(const QString &name, int n);
    // The one rule for a free name: the first of `wanted` (version 1) and
    // its versions (versionedName), from `firstVersion` on, that `take`
    // takes. `take` answers 0 when it took the name, EEXIST or ENOTEMPTY
    // when the name is taken (the next is tried), any other error number
    // to stop. Empty when none was taken, the last answer in `error`;
    // at most `mostVersions` (-1: 99) are tried.
    static QString firstFreeName(const QString &wanted, int firstVersion,
                                 const std::function<int(const QString &)> &take,
                                 int *error = nullptr, int mostVersions = -1);
    // The name a job that arrives without its unique name prefix gets: the
    // name without the prefix, or, where the name had to be shortened on
    // the job's way (fittedName) when the prefix was added, the job's own
    // full name as its ticket recorded it. `shortened`, if given, tells that.
    static QString nameWithoutPrefix(const QString &name, bool *shortened = nullptr);
    // A name listed by the file system whose bytes are not valid UTF-8, as
    // a valid UTF-8 name made from it: the valid UTF-8 sequences as they
    // are, every other byte read as Latin-1 ("caf\xe9" gives "café"), but
    // the bytes 0x80-0x9F as Windows-1252 ("\x93quoted\x94" gives
    // "“quoted”"; the five it leaves out as Latin-1), fitted into NAME_MAX
    // bytes. Empty when the bytes are valid UTF-8 already.
    static QString utf8NameFor(const QByteArray &name);
    // The bytes of a name as text for messages: valid UTF-8 as it is, every
    // other byte as "\xE9".
    static QString escapedName(const QByteArray &name);
    // Renames the entry `name` (bytes that are not valid UTF-8) of the open
    // folder `folderFd`, which is `folder`, to utf8NameFor(name), with a
    // version number where that name is taken, never over another item.
    // The new name (a warning naming both logged through `log`, the Control
    // logger when null, with `message`'s flow and element); empty when it
    // could not be renamed (the cause logged as an error unless
    // `sayFailure` is false: a caller that tries again says it once).
    // With `jobCopy` the entry is part of a job's copy of an original left
    // in place, which keeps its own names: the warning says that the copy
    // has the new name.
    static QString renameToUtf8Name(int folderFd, const QString &folder, const QByteArray &name,
                                    ILogInterface *log, const LogMessage *message,
                                    bool sayFailure = true, bool jobCopy = false);
    // The warning of a mended name: renamed from the old name (`%1`) to
    // `newName`, or,
    // for a job's copy of an original left in place (`jobCopy`), the copy
    // named `newName` while the original keeps the old one.
    static QString utf8NameWarning(bool jobCopy, const QString &newName);
    // Gives every entry below the folder `folder` whose name is not valid
    // UTF-8 a UTF-8 name (renameToUtf8Name, each with its warning), from the
    // top down, so that every path below the folder is text; links are not
    // followed. False when one could not be renamed (said) or a folder below
    // could not be read; what could be is renamed all the same.
    static bool renameToUtf8NamesBelow(const QString &folder, ILogInterface *log,
                                       const LogMessage *message, bool jobCopy = false);

    // The commit of many files written together: made before the first of
    // them is written, so that a write error the disk meets meanwhile is
    // told by commit() however the files are put on the disk.
    class DiskCommit;

    // --- Problem jobs ------------------------------------------------------------

    // The problem jobs folder (empty until the server sets it).
    static void setProblemFolder(const QString &path);
    static QString problemFolder();
    // Moves a failed job (info->sourceFilePath) into the sub-folder of its
    // flow in the problem jobs folder, registers it with the problem-job
    // manager and queues an administrator alert when those are wanted. The
    // outcome is logged through `log` (the job's logger; a null log means
    // the default one), with the system's reason of a failed move. A job
    // that can't be moved stays where it is: false then (true also when
    // there was no job to move).
    static bool moveProblemFile(const ProblemJobInfo *info, ILogInterface *log, const Flow *flow,
                                IJT *ticket);

    // --- File queries -----------------------------------------------------------
    // Read-only; no lock and no state. Visible entries leave out hidden
    // (dot) entries. Symbolic links are items: counted, listed and sized as
    // links, never entered, so a walk stays inside the job and ends.

    // Bytes of a file with its resource fork (kept in its "._" companion),
    // or of every file below a folder, hidden ones included. `quick` has no
    // effect. 0 for a path that is neither.
    static qint64 getByteCount(const QString &path, bool quick = false);
    // Size of the file's "._" companion; 0 without one or for a companion.
    static qint64 getDotUnderscoreByteCount(const QString &filePath);
    // 1 for a file, else the visible files and folders directly inside.
    static int getTopLevelFileCount(const QString &path);
    // 1 for a file, else the visible files (not folders) below the folder.
    static int getFileCount(const QString &path);
    // A file: its name without prefix (`relative`) or its absolute path
    // with the prefix taken off the name. A folder: the visible files
    // and/or folders below it, breadth-first, as absolute paths or relative
    // to `path` (names inside keep their prefixes).
    static QStringList getFileList(const QString &path, bool files, bool folders,
                                   bool relative);
    // The absolute path of the first item named `name` below `folder`,
    // breadth-first, packages not entered; empty when none.
    static QString findFile(const QString &folder, const QString &name);
    // The first file named `name`, depth-first, looking at a folder's files
    // before its subfolders and going at most `maxDepth` levels down (0 or
    // less: no limit). Callers pass depth 0.
    static QString findFileDepthFirst(const QString &folder, const QString &name, int maxDepth,
                                      int depth = 0);
    // True when every regular file (or the file) opens for reading and
    // writing; other kinds of items are skipped.
    static bool checkAccess(const QString &path);
    // True when the nearest existing ancestors lie on one volume; its
    // device number in `volume` then, when given.
    static bool checkSameVolume(const QString &a, const QString &b, quint64 *volume = nullptr);
    // The same for `a` looked at already as `lookOfA`: an item found that
    // is no link needs no second look.
    static bool checkSameVolume(const QString &a, const ItemLook &lookOfA, const QString &b,
                                quint64 *volume = nullptr);
    // Free bytes on the volume of the path; -1 on failure.
    static qint64 getFreeSpace(const QString &path);
    // The system's reason `bytes` can't be written in the folder `folder`
    // now: "No space left on device" when its file system has less room
    // for us or no free file entry, "Read-only file system", or what a look
    // at the folder met ("Not a directory", "Permission denied"); empty
    // when there is room.
    static QString roomCause(const QString &folder, qint64 bytes);
    // The suffix of the path, or of the link's target for a symbolic link.
    static QString getExtensionFromLink(const QString &path);
    // "1500 bytes", "1.95 KB", "1000 KB", ... for display.
    static QString formatSize(qint64 bytes);
};

// The commit of a group of files written together (the new tickets of one
// scan, say): their data and their names in their folders put on the disk.
// Where the file system allows it (a local ext2/3/4, XFS or Btrfs, on a
// kernel whose file-system sync tells the write errors it met) that is one
// sync of the file system holding the folder given, whatever the number of
// files; files elsewhere, and every file on other systems, are flushed as
// flushToDisk does. The object is made before the group's first file is
// written: the file system's error mark is read then, so that commit()
// tells a write error met at any time after. One thread at a time uses an
// object; any number of them may exist at once.
// The names the items of one job get at one destination (a folder, an FTP
// site, an archive, a mail's attachments), worked out together before any
// item goes there: each name mended as the destination needs it and
// compared as the destination compares names, so that no item of the job
// takes another's place. A name that comes to be one already given gets
// the next free version number, with a warning naming both items; under
// the rule Fail the job fails whole instead, naming both. Used by one job
// thread at a time.
class KARNEL_EXPORT JobNames
{
public:
    // How a destination stores and compares names.
    struct Rules
    {
        std::function<QString(const QString &)> mend; // none: names as they are
        bool ignoresCase = false;                      // "Report" and "report" are one
        bool ignoresForm = false;                      // NFC and NFD are one
    };
    // The rules of the kinds of destinations: a folder on a disk that
    // compares names as given (`ignoresCase` false) or one that ignores
    // case (and holds only names any disk holds); an FTP site, which may
    // ignore case and form behind its server; an archive (also the one a
    // mail carries a folder job in).
    static Rules folderRules(bool ignoresCase);
    static Rules ftpRules();
    static Rules archiveRules();
    // True when the disk of the existing `folder` ignores the case of names
    // (found by looking at the folder under a name of other case).
    static bool folderIgnoresCase(const QString &folder);

    JobNames(const Rules &rules, StripNameLogic logic);
    // The path the item at `relativePath` (components split at "/"; an
    // item's folder comes before its items) gets at the destination; empty
    // when its name fails the job (see failure()).
    QString place(const QString &relativePath);
    // The name the item `name` of one folder gets, as place() does for a
    // job of that one folder.
    QString placeName(const QString &name) { return place(name); }
    // Places every item below the local `folder` (its relative paths, in
    // name order, folders before their items, at most `depth` levels);
    // false when a name fails the job or the folder can't be read (see
    // failure()).
    bool placeTree(const QString &folder, int depth = 64);
    // One text per name that was changed to stay apart from another, naming
    // both items and the names (for a warning of the caller's).
    const QStringList &warnings() const { return m_warnings; }
    // Why the job fails (naming both items where two names clashed);
    // empty while it does not.
    const QString &failure() const { return m_failure; }
    // True when the job fails because two names clashed.
    bool clashed() const { return m_clashed; }

private:
    QString key(const QString &path) const;

    Rules m_rules;
    StripNameLogic m_logic;
    QHash<QString, QString> m_given;   // item's relative path: its path there
    QHash<QString, QString> m_holders; // key of a path there: the item's relative path
    QStringList m_warnings;
    QString m_failure;
    bool m_clashed = false;
};

class KARNEL_EXPORT FileHandler::DiskCommit
{
public:
    // `folder`: where the group's files will lie. Any thread may make one
    // and commit it; commits of one file system that wait at the same time
    // share its syncs (see commit).
    explicit DiskCommit(const QString &folder);
    ~DiskCommit();
    DiskCommit(const DiskCommit &) = delete;
    DiskCommit &operator=(const DiskCommit &) = delete;

    // True when every file is there and on the disk with its name; false
    // when one is missing or could not be flushed (`failed`, if given,
    // names the first), or when the file system met a write error since the
    // object was made (`failed` then names the folder). A commit that syncs
    // the file system as a whole waits for the next sync of it that begins
    // after the call, which one caller runs for all who wait for it.
    bool commit(const QStringList &paths, QString *failed = nullptr);
    // Whether a commit() of `files` files syncs the folder's file system
    // once rather than each file. Only a group as large as
    // kWholeSyncFrom is: a sync of the whole file system writes whatever
    // any program left unwritten on it, which a commit of a few files (a
    // job dropped alone, at a restart beside the clean-up's rewrites, on a
    // disk other programs keep busy) must not wait for.
    bool syncsFileSystem(qsizetype files) const
    {
        return m_folderFd >= 0 && files >= kWholeSyncFrom;
    }
    static constexpr qsizetype kWholeSyncFrom = 16;

    // For tests: called by the commit that runs a sync of a whole file
    // system, before it, with the number of commits the sync serves (the
    // caller's among them); null: none. waitingForWholeSync(): the commits
    // now waiting for one. Built only with the tests (LOMVARD_TEST_HOOKS).
    static void setWholeSyncWatcher(void (*watcher)(int served));
    static int waitingForWholeSync();

private:
    struct Syncs;
    bool syncShared();

    QString m_folder;
    int m_folderFd = -1;   // open while the file system is synced as a whole
    quint64 m_device = 0;  // its device
    Syncs *m_syncs = nullptr; // of that device, while m_folderFd is open
    bool m_errorMet = false;  // a sync since this was made met a write error
};

} // namespace DVCore
