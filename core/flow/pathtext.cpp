#include "core/flow/pathtext_p.h"

namespace DVCore {

namespace {

bool startsPath(const QString &text, qsizetype at)
{
    if (at == 0)
        return true;
    const QChar before = text.at(at - 1);
    return before.isSpace() || before == QLatin1Char('"') || before == QLatin1Char('\'');
}

bool endsElement(const QString &text, qsizetype end)
{
    return end == text.size() || text.at(end) == QLatin1Char('/');
}

QString withoutTrailingSlash(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed;
}

} // namespace

QString replaceFolderPath(const QString &text, const QString &from, const QString &to)
{
    const QString folder = withoutTrailingSlash(from);
    if (folder.isEmpty() || folder == QLatin1String("/"))
        return text;
    // The new folder without its trailing "/" as well: the rest of each
    // path keeps its own separator.
    const QString target = from.endsWith(QLatin1Char('/')) ? withoutTrailingSlash(to) : to;
    QString result;
    qsizetype done = 0;
    qsizetype at = text.indexOf(folder, 0, Qt::CaseSensitive);
    while (at >= 0) {
        const qsizetype end = at + folder.size();
        if (startsPath(text, at) && endsElement(text, end)) {
            result += QStringView(text).mid(done, at - done);
            result += target;
            done = end;
            at = text.indexOf(folder, end, Qt::CaseSensitive);
        } else {
            at = text.indexOf(folder, at + 1, Qt::CaseSensitive);
        }
    }
    if (done == 0)
        return text;
    result += QStringView(text).mid(done);
    return result;
}

} // namespace DVCore
