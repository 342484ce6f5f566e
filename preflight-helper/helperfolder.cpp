#include "preflight-helper/helperfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace PalloxHelperFolder {

namespace {

QString &path()
{
    static QString s_path;
    return s_path;
}

void complain(const QString &folder, const char *why)
{
    // Standard output carries the protocol; diagnostics go to the error output.
    fprintf(stderr, "PalloxHelper: temporary folder %s refused: %s\n",
            qPrintable(folder), why);
}

} // namespace

bool makeTempFolder(const QString &parent)
{
    path().clear();
    const QString folder = QDir(parent).absoluteFilePath(
        QStringLiteral("PalloxHelper_%1").arg(QCoreApplication::applicationPid()));
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0) {
        if (errno != EEXIST) {
            complain(folder, "can't be created");
            return false;
        }
        struct stat info;
        if (::lstat(native.constData(), &info) != 0 || S_ISLNK(info.st_mode)
            || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
            complain(folder, "an existing entry that is not this user's folder");
            return false;
        }
        if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
            complain(folder, "can't be made owner-only");
            return false;
        }
    }
    path() = folder;
    return true;
}

QString tempPath()
{
    return path();
}

void removeTempFolder()
{
    if (!path().isEmpty())
        QDir().rmdir(path());
}

} // namespace PalloxHelperFolder
