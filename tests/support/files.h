#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TestSupport {

// Writes `content` to `path`, replacing it and creating missing parent
// folders; true when every byte was written. Tests QVERIFY the result.
bool writeFile(const QString &path, const QByteArray &content);
// Copies a program to `to` (its folder made, an old file replaced) and makes
// it executable for its owner.
bool copyExecutable(const QString &from, const QString &to);

// writeFile for helpers that return a value and so cannot QVERIFY: a
// failure fails the running test, which goes on.
void writeFileOrFail(const QString &path, const QByteArray &content);

// The content of `path`; null when it cannot be read.
QByteArray readFile(const QString &path);

// The content of `path`, or "<missing>" when it cannot be read, so that a
// missing file never compares equal to an empty one.
QByteArray readOrMissing(const QString &path);

// True when there is an item at `path`; a dangling symbolic link counts
// (the link itself is looked at, not its target).
bool exists(const QString &path);

// The permission bits of the item at `path` itself (e.g. 0600; a symbolic
// link is not followed); -1 when there is none.
int mode(const QString &path);

// Sets the access and modification times of the item at `path` itself to
// `secs` seconds since the epoch.
void setMtime(const QString &path, qint64 secs);

// Every item below `root`, relative to it and sorted; hidden ones included.
QStringList tree(const QString &root);

// The names in `folder` itself, sorted; hidden ones included.
QStringList entries(const QString &folder);

// The names made in a folder (created there, as its watcher hears them)
// from the object's construction on, in their order; a name made twice
// comes twice.
class MadeNames
{
public:
    explicit MadeNames(const QString &folder);
    ~MadeNames();
    MadeNames(const MadeNames &) = delete;
    MadeNames &operator=(const MadeNames &) = delete;
    // False when the folder can't be watched.
    bool isValid() const { return m_fd >= 0; }
    // The names made since the last call.
    QStringList names();

private:
    int m_fd = -1;
};

// The visible entries of a folder as the bytes the file system holds
// (names that are not UTF-8 included), sorted.
QList<QByteArray> rawEntries(const QByteArray &folder);
QList<QByteArray> rawEntries(const QString &folder);
// Every item below the folder (hidden ones included, symbolic links not
// followed) as the bytes of its path relative to it, sorted.
QList<QByteArray> rawTree(const QByteArray &root);
// The content of the file at the path (its bytes); `missing` when it can't
// be read.
QByteArray readRaw(const QByteArray &path, const QByteArray &missing = QByteArray());

// Removes the item at the path (its bytes) and, for a folder, everything
// below it, by the bytes of their names: QDir and QTemporaryDir can't remove
// a name that is not UTF-8. Symbolic links are removed, never followed.
// True when nothing is left at the path.
bool removeRawTree(const QByteArray &path);

// Copies the folder `from` with everything in it to `to`, which is created;
// false at the first item that cannot be copied.
bool copyFolder(const QString &from, const QString &to);

// Makes every item below `root` (and `root`) usable by any user, for tests
// that run a step as an unprivileged user (below).
void openUp(const QString &root);

// Makes the file system checks of this thread those of an unprivileged user
// while it lives: root passes every permission check otherwise.
class Unprivileged
{
public:
    Unprivileged();
    ~Unprivileged();
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;
};

// Sets an environment variable for one scope (a null value unsets it) and
// restores it afterwards.
class EnvGuard
{
public:
    EnvGuard(const char *name, const QByteArray &value);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

#ifdef TEST_DATA_DIR
// Path of `name` in the data folder of the test program.
inline QString dataFile(const QString &name)
{
    return QStringLiteral(TEST_DATA_DIR "/") + name;
}
#endif

} // namespace TestSupport
