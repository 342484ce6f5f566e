#pragma once
// An exFAT disk of a test's own, through FUSE on a loop device: a disk that
// ignores the case of names and holds only names any disk holds. Needs a
// mount namespace of the test's own (ScripterTests::enterPrivateMounts(),
// first thing in main()), mkfs.exfat and mount.exfat-fuse; the GUI thread
// of the test uses it.
#include "scripter/tests/privatemounts.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

class ExfatDisk
{
public:
    ~ExfatDisk() { unmount(); }

    // Makes a 32 MiB disk image in `root` and mounts it at `root`/disk.
    // Empty on success (folder() is the disk), else why it can't be had.
    QString mount(const QString &root)
    {
        const QString mkfs = QStandardPaths::findExecutable("mkfs.exfat", {"/usr/sbin", "/sbin"});
        const QString fuse = QStandardPaths::findExecutable("mount.exfat-fuse", {"/usr/sbin", "/sbin"});
        if (!ScripterTests::inPrivateMounts() || mkfs.isEmpty() || fuse.isEmpty())
            return QStringLiteral("needs a mount namespace of its own, mkfs.exfat and mount.exfat-fuse");
        const QString image = root + QStringLiteral("/exfat.img");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(32 * 1024 * 1024))
            return QStringLiteral("the disk image can't be made");
        file.close();
        if (QProcess::execute(mkfs, {image}) != 0)
            return QStringLiteral("mkfs.exfat failed");
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (!losetup.waitForFinished(30000) || losetup.exitCode() != 0)
            return QStringLiteral("no loop device");
        m_loop = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        const QString disk = root + QStringLiteral("/disk");
        if (m_loop.isEmpty() || !QDir().mkpath(disk) || QProcess::execute(fuse, {m_loop, disk}) != 0)
            return QStringLiteral("the exFAT disk could not be mounted");
        m_folder = disk;
        return QString();
    }
    void unmount()
    {
        if (!m_folder.isEmpty())
            ScripterTests::unmount(m_folder);
        if (!m_loop.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop});
        m_folder.clear();
        m_loop.clear();
    }
    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
    QString m_loop;
};
