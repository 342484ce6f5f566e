#pragma once
// File-system primitives of the file handler (the Linux side of the Mac
// file services it was designed on). Internal to the library.
#include "core/files/filehandler.h"
#include <QString>
#include <QtGlobal>
#include <functional>
#include <sys/types.h>

namespace DVCore {
class ILogInterface;
}

namespace DVCore {
namespace FilePrivate {

// True when something (a link included) exists at the path.
bool exists(const QString &path);
bool isSymLink(const QString &path);
// A folder itself, not a link to one.
bool isRealFolder(const QString &path);

// Copies a file, symbolic link (as a link) or folder tree (links inside
// copied as links, never followed) to `target`, which must not exist: every
// item is created exclusively, so nothing that stands at `target` is ever
// written through or removed. Keeps permission bits and access and
// modification times. With `sync` every file and folder of the copy is on
// disk (fsync) before it returns true. On failure removes whatever it
// created and fills `error` (naming the entry inside a folder that
// failed). A folder copied onto a disk that ignores the case of names gets
// its entries' names worked out together (see JobNames): entries whose
// names that disk holds as one are numbered, each said in `warnings`.
bool copyTree(const QString &source, const QString &target, QString *error, bool sync = false,
              QStringList *warnings = nullptr);

// Flushes a file or folder (its entries) to disk. True also where the file
// system has nothing to flush for a folder.
bool syncPath(const QString &path);

// A hidden path of its own beside the items of `folder` for an item that
// will be named `name`: ".~#~" (so no watcher reports it) + random hex
// digits + "_" + the name, cut to fit a file name. Nothing is created.
QString hiddenTempPath(const QString &folder, const QString &name);
// True for the name of a hidden temporary item of the file handler (made by
// hiddenTempPath, or an item being removed): it begins with ".~#~".
bool isHiddenTempName(const QString &name);
// Creates an empty file at a hiddenTempPath of `folder` for `name` (never
// over anything, never through a link) and opens it for writing: one a kill
// leaves is removed by the clean-ups of the next start and of the folder's
// watcher, as a copy cut short is. `mode` as open's (the umask applies).
// Its path and descriptor (the caller closes it), or an empty path with
// errno set.
QByteArray makeHiddenTemp(const QString &folder, const QString &name, int &fd,
                          mode_t mode = 0600);

// The identity of the item at a path (the path itself, links not
// followed): tells the item that was moved from a new one of the same name.
struct ItemId
{
    quint64 device = 0;
    quint64 inode = 0;
    bool valid = false; // false: nothing was there
    bool operator==(const ItemId &other) const
    {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
    bool operator!=(const ItemId &other) const { return !(*this == other); }
};
ItemId itemId(const QString &path);

// True when the nearest existing ancestors of both paths lie on one volume.
bool sameVolume(const QString &a, const QString &b);

// True when both paths name one existing directory entry, told by device
// and inode (spelt differently: "..", through a linked folder, or another
// case of the name on a file system that ignores case). Hard links are
// different entries.
bool sameEntry(const QString &a, const QString &b);

// True when, after a move, the item that was moved (`moved`) still stands at
// `source` under that exact name: the file system left it there (the two
// names were hard links of one file). False when the source path is gone,
// holds another item, or reaches the moved item at `finalPath` (another
// case of its name on a file system that ignores case).
bool stillAtSource(const QString &source, const ItemId &moved, const QString &finalPath);

// Result of putting an item at its final path.
enum class Placed {
    Failed,   // nothing changed: `from` is where it was, `to` as before
    New,      // `to` did not exist and now holds the item
    Replaced, // `to` held an item, which is gone (or parked) now
    Taken,    // with `mustBeNew`: `to` exists; nothing changed
};
// Puts the item at `from` at `to` in one step of the file system; an item
// at `to` is replaced atomically (rename for files, exchange for folders).
// When the replaced item still exists afterwards (a folder, or any item with
// `keepOld`), `old` receives the hidden path in the same folder where it
// lies now: the caller removes it (after releasing any folder lock) or puts
// it back with placeItem(old, to, ...). Otherwise `old` is cleared.
// With `mustBeNew` nothing is ever replaced: a name picked as free that
// another job took meanwhile gives Taken. An item put onto its own entry
// stays as it is (New), but takes the case of `to`'s name; an item already
// at `to` under another name (a hard link) is New too: the caller removes
// the name it came from. A Failed placement leaves the system's error in
// `*error` (EXDEV: the two paths are on different mounts). `*vacated`, if
// given, tells a placement made by one rename that refused to replace: the
// entry at `from` went in that step (hard links of one file and another
// case of the same name are refused by it), so nothing of the item is left
// at `from` and the caller need not look there again.
Placed placeItem(const QString &from, const QString &to, bool keepOld, QString *old,
                 bool mustBeNew = false, int *error = nullptr, bool *vacated = nullptr);

// Removes a tree without following links, without messages or listeners.
void removeQuietly(const QString &path);

// Chooses the name a copied or moved item gets in the destination folder
// `folder` (absolute) when it was to be named `name`; `folder` tells a
// folder from a file. Fills `*result` and `*mustBeNew` (the placement must
// not replace anything: the name was picked as free). False stops the
// operation (the picker has logged why). Called again, with the same
// arguments, when a name picked as free was taken meanwhile. Called with no
// lock held.
using NamePicker = std::function<bool(const QString &folder, const QString &name, bool isFolder,
                                      QString *result, bool *mustBeNew)>;

// The system's reason of the last copy or move of this thread that failed
// (for example "No space left on device"); empty when none was told since
// clearFailureCause().
QString failureCause();
void clearFailureCause();

// FileHandler::rename with the strip step replaced by `picker`.
bool renamePicked(const QString &source, const QString &destination, QString &finalPath,
                  const NamePicker &picker, bool forgetPath, ILogInterface *log,
                  FileHandler::MoveLook *look = nullptr);

} // namespace FilePrivate
} // namespace DVCore
