#pragma once
// File systems of a test's own, for saves that cannot write: call
// enterPrivateMounts() first thing in main(). It moves the process into a
// mount namespace of its own (this needs the right to mount: root) whose
// mounts propagate nowhere, so the small file systems and read-only
// folders a test mounts are seen only by it and the programs it starts, and
// vanish with it. Where that is not allowed the tests that need it skip.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ScripterTests {

inline bool &privateMountsFlag()
{
    static bool entered = false;
    return entered;
}

inline void enterPrivateMounts()
{
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        privateMountsFlag() = true;
    else
        std::fprintf(stderr, "private mounts: not available (%s); tests of full and read-only folders skip\n",
                     std::strerror(errno));
}

inline bool inPrivateMounts()
{
    return privateMountsFlag();
}

// A file system of `kib` KiB (tmpfs) on the folder `folder`.
inline bool mountSmall(const QString &folder, int kib)
{
    const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0755";
    return ::mount("none", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

// The folder `folder` read-only from now on (itself bound onto itself and
// remounted read-only: root writes into any folder its modes forbid).
inline bool makeReadOnly(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    return ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0
        && ::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// `source` seen at `target` as well (a file or folder onto one of its kind):
// a mount point can't be renamed over or removed.
inline bool bind(const QString &source, const QString &target)
{
    return ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                   nullptr) == 0;
}

inline bool unmount(const QString &folder)
{
    return ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
}

inline qint64 freeBytes(const QString &folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

// Fills the file system of `folder` with the file `<folder>/filler` until
// it is full, then gives `leave` bytes back; true when exactly that much is
// free then.
inline bool fill(const QString &folder, qint64 leave)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    qint64 written = 0;
    for (int i = 0; i < 1 << 20; ++i) {
        const ssize_t n = ::write(fd, block, sizeof block);
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = (leave <= 0 || ::ftruncate(fd, written - leave) == 0) && ::close(fd) == 0;
    return ok && freeBytes(folder) == qMax<qint64>(leave, 0);
}

// A program's standard output, trimmed; "<...>" with the reason when it did
// not end within a minute or failed.
inline QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QStringLiteral("<%1 did not end>").arg(program);
    const QString output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitCode() == 0 ? output
                                   : QStringLiteral("<failed> ") + QString::fromUtf8(process.readAllStandardError());
}

// Whether losetup and mkfs.ext4 are here, for a disk of a test's own.
inline bool haveLoopDisks()
{
    return !run(QStringLiteral("losetup"), {QStringLiteral("--version")}).startsWith(QLatin1Char('<'))
        && !run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-V")}).startsWith(QLatin1Char('<'));
}

// How mountLoopExt4's answer begins when the system gave no loop device: a
// test skips then, and fails on any other answer but the empty one.
inline const QString kNoLoopDevice = QStringLiteral("no loop device: ");

// An ext4 file system made with `mkfsOptions` in the sparse image `image`
// of `mib` MiB, on a loop device (`loop` gets it; the caller detaches it
// with "losetup -d"), mounted at the folder `folder` with `mountOptions`
// (the caller unmounts it). An image on a small tmpfs makes a disk whose
// writes fail once the tmpfs is full: the page cache takes what is
// written, its flush to the disk fails. Empty on success, else why (from
// kNoLoopDevice on when no loop device could be had); `loop` is empty
// unless one was had.
inline QString mountLoopExt4(const QString &image, int mib, const QStringList &mkfsOptions,
                             const QString &folder, const QStringList &mountOptions, QString &loop)
{
    loop.clear();
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(mib) * 1024 * 1024))
        return QStringLiteral("the disk image can't be made");
    file.close();
    const QString made = run(QStringLiteral("mkfs.ext4"), QStringList{"-q", "-F"} + mkfsOptions + QStringList{image});
    if (!made.isEmpty())
        return made;
    const QString device = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
    if (!device.startsWith(QStringLiteral("/dev/")))
        return kNoLoopDevice + device;
    loop = device;
    QStringList arguments{QStringLiteral("-t"), QStringLiteral("ext4")};
    if (!mountOptions.isEmpty())
        arguments << QStringLiteral("-o") << mountOptions.join(QLatin1Char(','));
    return run(QStringLiteral("mount"), arguments + QStringList{loop, folder});
}

} // namespace ScripterTests
