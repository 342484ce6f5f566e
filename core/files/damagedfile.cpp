/*
 * Renames a damaged file within its own folder and returns the new path. An optional byte
 * comparison comes first; then either one fixed name is tried once, or a time-stamped name is
 * varied while it is taken. Every failure gives an empty string, without the reason.
 */
#include "core/files/damagedfile.h"
#include "core/environment/clock.h"
#include <QDateTime>
#include <QFile>
#include <fcntl.h>
#include <stdio.h>
#include <cerrno>

namespace DVCore {

namespace {

// Renames without ever replacing: 0 on success, else errno.
int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

bool stillHolds(const QString &path, const QByteArray &expected)
{
    QFile file(path);
    // A file that can't be opened counts as changed, so it stays in place.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == expected;
}

} // namespace

QString setAsideDamagedFile(const QString &path, AsideName form, const QByteArray *expected)
{
    if (path.isEmpty())
        return QString();
    if (expected && !stillHolds(path, *expected))
        return QString();
    if (form == AsideName::Backup) {
        const QString backup = path + QStringLiteral(".backup");
        return renameNoReplace(path, backup) == 0 ? backup : QString();
    }
    const QString stamped = path + QStringLiteral(".damaged-")
        + Clock::now().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // Bounded: a thousand earlier damaged files of one second is no longer a
    // name clash but a fault elsewhere.
    for (int n = 0; n < 1000; ++n) {
        // With the stamped name S, the tries are S, S-1, S-2 and so on up to S-999.
        const QString aside = n == 0 ? stamped : stamped + QLatin1Char('-') + QString::number(n);
        const int error = renameNoReplace(path, aside);
        if (error == 0)
            return aside;
        // Only a taken name is worth another try; any other error ends the search.
        if (error != EEXIST)
            return QString();
    }
    return QString();
}

} // namespace DVCore
