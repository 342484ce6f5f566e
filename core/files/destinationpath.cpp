/*
 * Keeps a name from outside below the folder it is written to. relativeBelow judges the text alone
 * and yields a plain relative path; staysInside then looks on the disk for links along such a
 * path.
 */
#include "core/files/destinationpath_p.h"
#include <QFile>
#include <QStringList>
#include <sys/stat.h>

namespace DestinationPathPrivate {

bool relativeBelow(const QString &name, QString *relative)
{
    if (name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    QStringList parts;
    // For example "a//./b/" becomes "a/b", while "" and "." give an empty path and still return
    // true.
    for (const QString &part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return false;
        parts.append(part);
    }
    if (relative)
        *relative = parts.join(QLatin1Char('/'));
    return true;
}

bool staysInside(const QString &destination, const QString &relative)
{
    QString path = destination;
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // The first path tested is already one component below the destination, so the destination
        // itself may be a link.
        path += QLatin1Char('/') + part;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return true; // the rest does not exist yet and will be created
        if (S_ISLNK(st.st_mode))
            return false;
    }
    return true;
}

} // namespace DestinationPathPrivate
