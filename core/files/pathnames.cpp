#include "core/files/pathnames.h"
#include <QDir>
#include <QFileInfo>

namespace DVCore::PathNames {

QString cleanAbsolute(const QString &path)
{
    if (path.isEmpty())
        return QString();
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
