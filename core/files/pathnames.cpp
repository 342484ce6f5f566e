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
    // Only what follows each separator tells: another separator, the end,
    // or a part "." or "..".
    const char16_t *const data = reinterpret_cast<const char16_t *>(path.constData());
    const char16_t *const end = data + size;
    for (const char16_t *at = data; at < end; ++at) {
        if (*at != u'/')
            continue;
        const char16_t *part = at + 1;
        if (part == end || *part == u'/')
            return false; // a trailing "/" or "//"
        if (*part == u'.') {
            const char16_t *after = part + 1;
            if (after == end || *after == u'/')
                return false; // "."
            if (*after == u'.' && (after + 1 == end || after[1] == u'/'))
                return false; // ".."
        }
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

void folderAndName(const QString &path, QString &folder, QString &name)
{
    if (path.size() > 1 && isCleanAbsolute(path)) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
        name = path.mid(slash + 1);
        return;
    }
    const QFileInfo info(path);
    folder = info.absolutePath();
    name = info.fileName();
}

QString fileName(const QString &path)
{
    // QFileInfo takes the name as it stands, without cleaning the path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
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
