#pragma once
// The file-tree work the local watchers share: listing an open folder,
// walking a tree by the bytes of its names, and trees of hard links to the
// files of a job folder or an original (the stand-ins of names that are not
// UTF-8, the text trees of job folders). Inside the library only.
#include <QByteArray>
#include <QString>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace DVCore {
namespace FolderTrees {

// A file's modification time in UTC milliseconds since the epoch.
inline qint64 modifiedMs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Lists the visible entries of an open folder (no "." and "..", no names
// beginning with ".": hidden entries, the file handler's ".~#~" temporaries
// among them; with `withHidden` those too, but for "." and "..") and calls
// `visit` with the folder's descriptor and each entry, then `done` with the
// folder's descriptor while it is still open. Takes the folder descriptor
// over. False when the folder can't be read to its end or `visit` answers
// false (`done` is not called then).
template <typename Visit, typename Done>
bool listEntries(int folderFd, Visit visit, Done done, bool withHidden = false)
{
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.'
            && (!withHidden || name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (!visit(::dirfd(dir), *entry)) {
            ok = false;
            break;
        }
    }
    if (ok)
        done(::dirfd(dir));
    ::closedir(dir);
    return ok;
}

template <typename Visit>
bool listEntries(int folderFd, Visit visit)
{
    return listEntries(folderFd, visit, [](int) {});
}

// As listEntries, with each entry's name and lstat data; an entry gone
// since the listing is passed over.
template <typename Visit>
bool readEntries(int folderFd, Visit visit, bool withHidden = false)
{
    return listEntries(
        folderFd,
        [&](int dirFd, const dirent &entry) {
            struct stat st;
            if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return true; // gone since the listing
            return visit(entry.d_name, st);
        },
        [](int) {}, withHidden);
}

// Walks the folder breadth first and calls `visit` with the path (the bytes
// the file system holds, whatever they are: a name that is not UTF-8 is
// reached as it is) and the lstat data of every visible entry below it
// (with `withHidden`, of the hidden ones too, and below hidden folders).
// Symbolic links are reported and never followed. False as soon as `visit`
// answers false or, with `needAll`, a folder can't be listed.
bool walkBytes(const QByteArray &root, bool needAll,
               const std::function<bool(const QByteArray &, const struct stat &)> &visit,
               bool withHidden = false);

// True when the regular file `name` of the open folder `folderFd` and the
// file at `other` (bytes) hold the same bytes.
bool sameFileData(int folderFd, const QByteArray &name, const QByteArray &other);

// The deepest folder a stand-in tree copies (see linkTree).
constexpr int kMostTreeDepth = 256;

// Makes at `target` (bytes; it must not exist yet) a tree that holds the
// entry `name` of the open folder `folderFd` without a byte copied: a file is
// a hard link to it, a folder is made anew (with its mode and times) and
// filled the same way, a symbolic link is made again; other entries are left
// out. Where no hard link can be made (another mount, a file system without
// them) the file's data is copied instead, with its mode and times, and
// `copied` is set. False, with the cause, when a part could not be made.
bool linkTree(int folderFd, const QByteArray &name, const QByteArray &target, int depth,
              QString *error, bool *copied);

// Removes the tree at the path (bytes) as it stands, links and all, never
// through a link and without touching a file's data or mode: the hard links
// of a stand-in go, the originals stay.
void removeTree(const QByteArray &path, int depth = 0);

} // namespace FolderTrees
} // namespace DVCore
