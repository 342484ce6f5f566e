/*
 * Gives tests file access at three levels: Qt calls for ordinary paths, POSIX calls on raw bytes
 * for names Qt can't decode, and guards that change process or thread state for one scope. The raw
 * functions build paths by joining bytes with '/' and use lstat, so that they see a link rather
 * than its target. Most failures come back as a value (false, -1, an empty list or a marker) for
 * the caller to check.
 */
#include "tests/support/files.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

bool copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy refuses to overwrite, so an old file has to go first. The result of the removal
    // does not matter: if the file is still there, the copy fails.
    QFile::remove(to);
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void writeFileOrFail(const QString &path, const QByteArray &content)
{
    // On a failure QVERIFY2 returns from this function only; the caller runs on.
    QVERIFY2(writeFile(path, content), qPrintable(QStringLiteral("Cannot write ") + path));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readOrMissing(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

int mode(const QString &path)
{
    struct stat st;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
    // bits, and drops the file type.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void setMtime(const QString &path, qint64 secs)
{
    const struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

QStringList tree(const QString &root)
{
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        items.append(QDir(root).relativeFilePath(it.next()));
    items.sort();
    return items;
}

QList<QByteArray> rawEntries(const QByteArray &folder)
{
    // A folder that can't be opened gives the same empty list as one without visible entries.
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                names << QByteArray(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QList<QByteArray> rawEntries(const QString &folder)
{
    return rawEntries(QFile::encodeName(folder));
}

QList<QByteArray> rawTree(const QByteArray &root)
{
    QList<QByteArray> found;
    // Folders still to be read, as paths relative to `root`; the empty path stands for `root`
    // itself. Reading "a" and finding "b" yields "a/b", which is queued in turn if it is a folder.
    QList<QByteArray> queue{QByteArray()};
    while (!queue.isEmpty()) {
        const QByteArray relative = queue.takeFirst();
        DIR *dir = ::opendir((relative.isEmpty() ? root : root + '/' + relative).constData());
        // A folder that can't be opened stays in the result, since its parent listed it, but
        // without its contents.
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            const QByteArray path = relative.isEmpty() ? QByteArray(name) : relative + '/' + name;
            found << path;
            struct stat st;
            // lstat reports a link to a folder as a link, so the walk can't leave `root` or run in
            // circles through one.
            if (::lstat((root + '/' + path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                queue << path;
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// With the default `missing`, an empty file and an unreadable one give equal results; pass a
// marker to tell them apart.
QByteArray readRaw(const QByteArray &path, const QByteArray &missing)
{
    FILE *file = std::fopen(path.constData(), "rb");
    if (!file)
        return missing;
    QByteArray content;
    char block[4096];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        content.append(block, qsizetype(n));
    std::fclose(file);
    return content;
}

bool removeRawTree(const QByteArray &path)
{
    struct stat st;
    // An item that is already gone counts as removed; any other error does not.
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        // A folder the test made unreadable or unwritable is opened up
        // first; the names are read before any goes.
        ::chmod(path.constData(), 0700);
        QList<QByteArray> names;
        if (DIR *dir = ::opendir(path.constData())) {
            while (const dirent *entry = ::readdir(dir)) {
                const char *name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                names << QByteArray(name);
            }
            ::closedir(dir);
        }
        // The results of the children can be ignored: rmdir fails on a folder that still holds
        // something, so its result covers everything below.
        for (const QByteArray &name : std::as_const(names))
            removeRawTree(path + '/' + name);
        return ::rmdir(path.constData()) == 0;
    }
    return ::unlink(path.constData()) == 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Non-blocking, so that names() ends once the queued events are read instead of waiting for the
// next one.
MadeNames::MadeNames(const QString &folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE) < 0) {
        ::close(m_fd);
        // Marks the object as not valid, and keeps the destructor from closing the descriptor
        // again.
        m_fd = -1;
    }
}

MadeNames::~MadeNames()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList MadeNames::names()
{
    QStringList made;
    if (m_fd < 0)
        return made;
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // Having no more events shows up as an error here (EAGAIN), which is the normal way out of
        // the loop.
        if (n <= 0)
            return made;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            if (event->len > 0)
                made << QFile::decodeName(event->name);
            // Events vary in length: the fixed part is followed by `len` bytes of padded name.
            // With a fixed part of 16 bytes and a `len` of 16, the next event starts 32 bytes on.
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
}

void openUp(const QString &root)
{
    const QFileDevice::Permissions all(0x7777);
    // Before the iterator is made, which needs to read this folder.
    QFile::setPermissions(root, all);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), all);
}

bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry :
         QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // An existing target file makes QFile::copy fail and ends the whole copy; what was copied
        // up to then stays.
        if (entry.isDir() ? !copyFolder(entry.absoluteFilePath(), target)
                          : !QFile::copy(entry.absoluteFilePath(), target))
            return false;
    }
    return true;
}

Unprivileged::Unprivileged()
{
    // setfsuid changes the calling thread's file system user only. The effective user stays root,
    // so the destructor's same test still holds, and it must run on the same thread to undo this.
    if (::geteuid() == 0)
        ::setfsuid(65534);
}

Unprivileged::~Unprivileged()
{
    if (::geteuid() == 0)
        ::setfsuid(0);
}

// Only the pointer to the name is kept, so the string must outlive the guard; a literal does.
EnvGuard::EnvGuard(const char *name, const QByteArray &value)
    : m_name(name)
    , m_had(qEnvironmentVariableIsSet(name))
    , m_old(qgetenv(name))
{
    // Null and empty differ here: an empty but non-null value sets the variable to an empty
    // string.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

EnvGuard::~EnvGuard()
{
    // Without m_had, a variable that was unset before would come back as set but empty.
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

} // namespace TestSupport
