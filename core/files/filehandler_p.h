#pragma once
// File-system primitives of the file handler (the Linux side of the Mac
// file services it was designed on). Internal to the library.
#include <QString>

namespace DVCore {
namespace FilePrivate {

// True when something (a link included) exists at the path.
bool exists(const QString &path);
bool isSymLink(const QString &path);
// A folder itself, not a link to one.
bool isRealFolder(const QString &path);

// Copies a file, symbolic link (as a link) or folder tree (links inside
// copied as links, never followed) to `target`, which must not exist. Keeps
// permission bits and access and modification times. On failure removes
// whatever it created and fills `error`.
bool copyTree(const QString &source, const QString &target, QString *error);

// True when the nearest existing ancestors of both paths lie on one volume.
bool sameVolume(const QString &a, const QString &b);

// True when both paths name one directory entry (spelt differently: "..",
// or through a linked folder). Hard links are different entries.
bool sameEntry(const QString &a, const QString &b);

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
// stays as it is (New).
Placed placeItem(const QString &from, const QString &to, bool keepOld, QString *old,
                 bool mustBeNew = false);

// Removes a tree without following links, without messages or listeners.
void removeQuietly(const QString &path);

} // namespace FilePrivate
} // namespace DVCore
