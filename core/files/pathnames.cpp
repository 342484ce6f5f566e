#include "core/files/pathnames.h"
#include <QDir>
#include <QFileInfo>

namespace DVCore::PathNames {

namespace {

// True when the path is absolute and already in clean form: no empty, "."
// or ".." part and no trailing separator (the root "/" itself is clean).
bool isCleanAbsolute(const QString &path)
{
    const qsizetype size = path.size();
    if (size == 0 || path.at(0) != QLatin1Char('/'))
        return false;
    if (size == 1)
        return true;
    const QChar *data = path.constData();
    qsizetype partStart = 1;
    for (qsizetype i = 1; i <= size; ++i) {
        if (i < size && data[i] != QLatin1Char('/'))
            continue;
        const qsizetype length = i - partStart;
        if (length == 0)
            return false; // "//" or a trailing "/"
        if (data[partStart] == QLatin1Char('.')
            && (length == 1 || (length == 2 && data[partStart + 1] == QLatin1Char('.'))))
            return false;
        partStart = i + 1;
    }
    return true;
}

} // namespace

QString cleanAbsolute(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // The common case (a path the core made itself) needs no work.
    if (isCleanAbsolute(path))
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString comparable(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QString clean = cleanAbsolute(path);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

bool samePath(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return comparable(a) == comparable(b);
}

bool isInside(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    const QString item = comparable(path);
    QString folder = comparable(root);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return item.size() > folder.size() && item.startsWith(folder);
}

} // namespace DVCore::PathNames
