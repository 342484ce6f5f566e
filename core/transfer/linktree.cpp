#include "core/transfer/linktree_p.h"
#include <QFile>
#include <QList>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace DVCore {
namespace FolderTrees {

namespace {

// True when link() answered `error` because no hard link can be made
// between the two places at all: they are on different mounts (a bind mount
// of a file or folder is one too), or the file system has no hard links.
bool linksRefused(int error)
{
    return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP
        || error == ENOSYS;
}

// Copies the regular file `name` of the open folder `folderFd` to `target`
// (bytes; it must not exist yet) with its mode and times; false with errno
// set when it could not be copied whole (what was made is removed).
bool copyFileData(int folderFd, const QByteArray &name, const QByteArray &target)
{
    const int from = ::openat(folderFd, name.constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat st;
    const bool looked = ::fstat(from, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        const int cause = looked ? EINVAL : errno; // replaced by another kind meanwhile
        ::close(from);
        errno = cause;
        return false;
    }
    const int to = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (to < 0) {
        const int cause = errno;
        ::close(from);
        errno = cause;
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t written = ::write(to, buffer.data() + done, size_t(n - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                if (written == 0)
                    errno = EIO;
                ok = false;
            } else {
                done += written;
            }
        }
        if (!ok)
            break;
    }
    // The copy stands for the original: its mode and times are the original's.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::fchmod(to, st.st_mode & 07777) == 0 && ::futimens(to, times) == 0;
    int cause = errno;
    if (::close(to) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    ::close(from);
    if (!ok) {
        ::unlink(target.constData());
        errno = cause;
    }
    return ok;
}

} // namespace

// Walks the folder breadth first and calls `visit` with the path (the bytes
// the file system holds, whatever they are: a name that is not UTF-8 is
// reached as it is) and the lstat data of every visible entry below it
// (with `withHidden`, of the hidden ones too, and below hidden folders).
// Symbolic links are reported and never followed. False as soon as `visit`
// answers false or, with `needAll`, a folder can't be listed.
bool walkBytes(const QByteArray &root, bool needAll,
               const std::function<bool(const QByteArray &, const struct stat &)> &visit,
               bool withHidden)
{
    QList<QByteArray> queue{root};
    while (!queue.isEmpty()) {
        const QByteArray folder = queue.takeFirst();
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        bool stopped = false;
        const bool listed = fd >= 0 && readEntries(fd, [&](const char *name, const struct stat &st) {
            const QByteArray path = folder + '/' + name;
            if (S_ISDIR(st.st_mode))
                queue.append(path);
            stopped = !visit(path, st);
            return !stopped;
        }, withHidden);
        if (stopped || (!listed && needAll))
            return false;
    }
    return true;
}

// True when the regular file `name` of the open folder `folderFd` and the
// file at `other` (bytes) hold the same bytes.
bool sameFileData(int folderFd, const QByteArray &name, const QByteArray &other)
{
    const int a = ::openat(folderFd, name.constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int b = ::open(other.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool same = a >= 0 && b >= 0;
    std::vector<char> left(size_t(1) << 16);
    std::vector<char> right(left.size());
    // Reads the whole block (or up to the end) from the file.
    const auto readBlock = [](int fd, std::vector<char> &block) -> ssize_t {
        size_t got = 0;
        while (got < block.size()) {
            const ssize_t n = ::read(fd, block.data() + got, block.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += size_t(n);
        }
        return ssize_t(got);
    };
    while (same) {
        const ssize_t n = readBlock(a, left);
        const ssize_t m = readBlock(b, right);
        same = n >= 0 && n == m && std::memcmp(left.data(), right.data(), size_t(n)) == 0;
        if (n <= 0)
            break;
    }
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
    return same;
}

// Makes at `target` (bytes; it must not exist yet) a tree that holds the
// entry `name` of the open folder `folderFd` without a byte copied: a file is
// a hard link to it, a folder is made anew (with its mode and times) and
// filled the same way, a symbolic link is made again; other entries are left
// out. Where no hard link can be made (linksRefused) the file's data is
// copied instead, with its mode and times, and `copied` is set. False, with
// the cause, when a part could not be made.
bool linkTree(int folderFd, const QByteArray &name, const QByteArray &target, int depth,
              QString *error, bool *copied)
{
    const auto fail = [&] {
        *error = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ")
            + QFile::decodeName(target);
        return false;
    };
    struct stat st;
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail();
    if (S_ISREG(st.st_mode)) {
        if (::linkat(folderFd, name.constData(), AT_FDCWD, target.constData(), 0) == 0)
            return true;
        if (!linksRefused(errno) || !copyFileData(folderFd, name, target))
            return fail();
        *copied = true;
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        QByteArray link(PATH_MAX + 1, '\0');
        const ssize_t n = ::readlinkat(folderFd, name.constData(), link.data(), size_t(link.size()));
        if (n < 0 || n > PATH_MAX)
            return fail();
        link.truncate(n);
        return ::symlink(link.constData(), target.constData()) == 0 || fail();
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    if (depth >= kMostTreeDepth) {
        *error = QStringLiteral("Folders nested too deep: ") + QFile::decodeName(target);
        return false;
    }
    const int fd = ::openat(folderFd, name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::mkdir(target.constData(), 0700) != 0) {
        const int cause = errno;
        if (fd >= 0)
            ::close(fd);
        errno = cause;
        return fail();
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return fail();
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0 || fail();
            break;
        }
        const char *below = entry->d_name;
        if (below[0] == '.' && (below[1] == '\0' || (below[1] == '.' && below[2] == '\0')))
            continue;
        if (!linkTree(::dirfd(dir), QByteArray(below), target + '/' + below, depth + 1, error,
                      copied)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    if (!ok)
        return false;
    ::chmod(target.constData(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

// Removes the tree at the path (bytes) as it stands, links and all, never
// through a link and without touching a file's data or mode: the hard links
// of a stand-in go, the originals stay.
void removeTree(const QByteArray &path, int depth)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    if (depth < kMostTreeDepth) {
        if (DIR *dir = ::opendir(path.constData())) {
            std::vector<QByteArray> names;
            while (const dirent *entry = ::readdir(dir)) {
                const char *name = entry->d_name;
                if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
                    names.emplace_back(name);
            }
            ::closedir(dir);
            for (const QByteArray &name : names)
                removeTree(path + '/' + name, depth + 1);
        }
    }
    ::rmdir(path.constData());
}

} // namespace FolderTrees
} // namespace DVCore
