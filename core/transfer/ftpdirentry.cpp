#include "core/transfer/ftpdirentry.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <array>

using Tamsel::Encode;

namespace DVCore {

namespace {

const std::array<const char *, 40> kDateFormats = {
    "MMM dd hh:mm",          "MMM dd yyyy",          "MM-dd-yy hh:mmAP",
    "M/d/yyyy",              "M/d/yyyy hh:mm",       "M/d/yyyy hh:mm A",
    "M/d/yyyy, hh:mm",       "M/d/yyyy, hh:mm A",    "MMM d yyyy",
    "MMM d yyyy hh:mm",      "MMM d yyyy hh:mm:ss",  "MMM d yyyy, hh:mm",
    "MMM d yyyy, hh:mm:ss",  "MMMM d yyyy",          "MMMM d yyyy hh:mm",
    "MMMM d yyyy hh:mm:ss",  "MMMM d yyyy, hh:mm",   "MMMM d yyyy, hh:mm:ss",
    "MMM d, yyyy",           "MMM d, yyyy hh:mm",    "MMM d, yyyy hh:mm:ss",
    "MMMM d, yyyy",          "MMMM d, yyyy hh:mm",   "MMMM d, yyyy hh:mm:ss",
    "d MMM yyyy",            "d MMM yyyy hh:mm",     "d MMM yyyy hh:mm:ss",
    "d MMM yyyy, hh:mm",     "d MMM yyyy, hh:mm:ss", "d MMMM yyyy",
    "d MMMM yyyy hh:mm",     "d MMMM yyyy hh:mm:ss", "d MMMM yyyy, hh:mm",
    "d MMMM yyyy, hh:mm:ss", "d MMM, yyyy",          "d MMM, yyyy hh:mm",
    "d MMM, yyyy hh:mm:ss",  "d MMMM, yyyy",         "d MMMM, yyyy hh:mm",
    "d MMMM, yyyy hh:mm:ss",
};

const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthIndex(const QByteArray &token)
{
    if (token.size() != 3)
        return -1;
    const QByteArray lower = token.toLower();
    for (int i = 0; i < 12; ++i) {
        if (lower == kMonths[i])
            return i;
    }
    return -1;
}

bool allDigits(const QByteArray &token)
{
    if (token.isEmpty())
        return false;
    for (char c : token) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "14:10" or "9:05" (then "09:05"); empty when the token is no time.
QByteArray clockOf(const QByteArray &token)
{
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const auto match = clock.match(QString::fromLatin1(token));
    if (!match.hasMatch())
        return QByteArray();
    return match.captured(1).rightJustified(2, QLatin1Char('0')).toLatin1() + ':'
           + match.captured(2).toLatin1();
}

struct Token
{
    QByteArray text;
    qsizetype start = 0;
    qsizetype end = 0; // one past the last byte
};

QList<Token> tokensOf(const QByteArray &line)
{
    QList<Token> tokens;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        Token token;
        token.start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        token.end = i;
        token.text = line.mid(token.start, token.end - token.start);
        tokens.append(token);
    }
    return tokens;
}

bool parseUnix(const QByteArray &line, FtpDirListEvent *event)
{
    const QList<Token> tokens = tokensOf(line);
    if (tokens.size() < 5)
        return false;
    const QByteArray &mode = tokens[0].text;
    if (mode.size() < 10 || !QByteArray("-dlbcpsD").contains(mode[0]))
        return false;
    // The date: a month, a day and a year or a clock; the name follows.
    for (int i = 2; i + 2 < tokens.size(); ++i) {
        const int month = monthIndex(tokens[i].text);
        if (month < 0 || !allDigits(tokens[i + 1].text))
            continue;
        const int day = tokens[i + 1].text.toInt();
        if (day < 1 || day > 31)
            continue;
        const QByteArray &yearOrClock = tokens[i + 2].text;
        const QByteArray clock = clockOf(yearOrClock);
        if (clock.isEmpty() && !(yearOrClock.size() == 4 && allDigits(yearOrClock)))
            continue;
        const qsizetype nameStart = tokens[i + 2].end + 1;
        if (nameStart > line.size())
            return false;
        QByteArray name = line.mid(nameStart);
        if (name.isEmpty())
            return false;
        if (mode[0] == 'l') {
            const qsizetype arrow = name.indexOf(" -> ");
            if (arrow > 0)
                name = name.left(arrow);
        }
        event->entry = line;
        event->fileName = name;
        event->isDir = (mode[0] == 'd' || mode[0] == 'D') ? 1 : 0;
        event->size = allDigits(tokens[i - 1].text) ? tokens[i - 1].text.toLongLong() : 0;
        event->fileTime = QByteArray(kMonthNames[month]) + ' '
                          + QByteArray::number(day).rightJustified(2, '0') + ' '
                          + (clock.isEmpty() ? yearOrClock : clock);
        return true;
    }
    return false;
}

bool parseDos(const QByteArray &line, FtpDirListEvent *event)
{
    static const QRegularExpression dos(QStringLiteral(
        "^(\\d{1,2}-\\d{1,2}-\\d{2,4})\\s+(\\d{1,2}:\\d{2}(?:[AaPp][Mm])?)\\s+(<DIR>|\\d+)\\s+(.+)$"));
    const auto match = dos.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return false;
    event->entry = line;
    event->fileName = match.captured(4).toLatin1();
    event->isDir = match.captured(3) == QLatin1String("<DIR>") ? 1 : 0;
    event->size = event->isDir ? 0 : match.captured(3).toLongLong();
    event->fileTime = match.captured(1).toLatin1() + ' ' + match.captured(2).toUpper().toLatin1();
    return true;
}

bool parseEplf(const QByteArray &line, FtpDirListEvent *event)
{
    if (!line.startsWith('+'))
        return false;
    const qsizetype tab = line.indexOf('\t');
    if (tab < 0 || tab + 1 >= line.size())
        return false;
    event->entry = line;
    event->fileName = line.mid(tab + 1);
    event->isDir = 0;
    event->size = 0;
    event->fileTime.clear();
    for (const QByteArray &fact : line.mid(1, tab - 1).split(',')) {
        if (fact == "/")
            event->isDir = 1;
        else if (fact.startsWith('s'))
            event->size = fact.mid(1).toLongLong();
        else if (fact.startsWith('m') && allDigits(fact.mid(1)))
            event->fileTime = QDateTime::fromSecsSinceEpoch(fact.mid(1).toLongLong(), Qt::UTC)
                                  .toString(QStringLiteral("MMM d yyyy hh:mm"))
                                  .toLatin1();
    }
    return true;
}

} // namespace

bool parseFtpListLine(const QByteArray &line, FtpDirListEvent *event)
{
    if (line.trimmed().isEmpty() || line.startsWith("total "))
        return false;
    return parseUnix(line, event) || parseDos(line, event) || parseEplf(line, event);
}

bool parseFtpMachineLine(const QByteArray &line, FtpDirListEvent *event)
{
    const qsizetype space = line.indexOf(' ');
    if (space <= 0 || space + 1 >= line.size())
        return false;
    const QByteArray name = line.mid(space + 1);
    if (name == "." || name == ".." || name.startsWith("._"))
        return false;
    FtpDirListEvent read;
    read.entry = line;
    read.fileName = name;
    bool typed = false;
    for (const QByteArray &fact : line.left(space).split(';')) {
        const qsizetype equals = fact.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = fact.left(equals).toLower();
        const QByteArray value = fact.mid(equals + 1);
        if (key == "type") {
            const QByteArray type = value.toLower();
            if (type == "cdir" || type == "pdir")
                return false;
            // A link is listed as the item it names (OS.unix=slink:... is
            // a file, as a LIST line's link is).
            read.isDir = type == "dir" ? 1 : 0;
            typed = true;
        } else if (key == "size") {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            read.size = ok && size >= 0 ? size : 0;
        } else if (key == "modify") {
            read.fileTime = value;
        }
    }
    if (!typed)
        return false;
    *event = read;
    return true;
}

FtpItem::FtpItem(const FtpDirListEvent &event, const QString &parentPath)
    : m_isDir(event.isDir != 0)
    , m_name(Encode::fromLatin1(event.fileName))
    , m_parentPath(parentPath)
    , m_size(event.size)
{
    const QString timeText = Encode::fromLatin1(event.fileTime);
    const ListedTime listed = readListedTime(timeText, QDateTime::currentDateTime());
    m_lastModified = listed.time;
    m_precision = listed.precision;
    if (!m_lastModified.isValid()) {
        log_debug(QStringLiteral("FTPItem date-time is not understood, date-time string value: ")
                      + timeText + QStringLiteral(", dir entry string: ")
                      + Encode::fromLatin1(event.entry),
                  QStringLiteral("FtpItem::FtpItem"));
    }
}

QString FtpItem::getAbsolutePath() const
{
    QString joined = m_parentPath;
    if (!joined.isEmpty() && !joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    joined += m_name;
    while (joined.startsWith(QLatin1Char('/')))
        joined.remove(0, 1);
    while (joined.startsWith(QLatin1Char('\\')))
        joined.remove(0, 1);
    return joined;
}

QDateTime FtpItem::parseDateTime(const QString &timeText)
{
    for (const char *format : kDateFormats) {
        const QDateTime parsed = QDateTime::fromString(timeText, QLatin1String(format));
        if (parsed.isValid())
            return parsed;
    }
    return QDateTime();
}

FtpItem::ListedTime FtpItem::readListedTime(const QString &timeText, const QDateTime &now)
{
    // A time stamp of the machine listing: fourteen digits, perhaps with
    // fractions of a second, in UTC.
    static const QRegularExpression stamp(QStringLiteral("^(\\d{14})(\\.\\d{1,9})?$"));
    const QRegularExpressionMatch exact = stamp.match(timeText);
    if (exact.hasMatch()) {
        QDateTime time = QDateTime::fromString(exact.captured(1), QStringLiteral("yyyyMMddHHmmss"));
        ListedTime listed;
        if (time.isValid()) {
            time.setTimeSpec(Qt::UTC);
            listed.time = time;
            listed.precision = Precision::Second;
        }
        return listed;
    }
    const QDateTime latest = now.addDays(1);
    for (const char *format : kDateFormats) {
        const QByteArrayView form(format);
        QDateTime parsed;
        if (!form.contains("yy")) {
            // Without a year Qt reads 1900 (and no leap day at all): the
            // year that puts it nearest before now.
            const QString withYear = QLatin1String(format) + QStringLiteral(" yyyy");
            for (int year = now.date().year(); year >= now.date().year() - 8 && !parsed.isValid(); --year) {
                const QDateTime dated =
                    QDateTime::fromString(timeText + QLatin1Char(' ') + QString::number(year), withYear);
                if (dated.isValid() && dated <= latest)
                    parsed = dated;
            }
        } else {
            parsed = QDateTime::fromString(timeText, QLatin1String(format));
            // A two-digit year is read in the 1900s: the century that puts
            // it nearest before now.
            while (parsed.isValid() && !form.contains("yyyy") && parsed.addYears(100) <= latest)
                parsed = parsed.addYears(100);
        }
        if (!parsed.isValid())
            continue;
        ListedTime listed;
        listed.time = parsed;
        listed.precision = form.contains("ss") ? Precision::Second
            : form.contains("hh")              ? Precision::Minute
                                               : Precision::Day;
        return listed;
    }
    return ListedTime();
}

bool FtpItem::sameListedTime(const QDateTime &known, const QDateTime &listed, Precision precision)
{
    if (!known.isValid() || !listed.isValid())
        return known.isValid() == listed.isValid();
    const QDateTime a = known.toLocalTime();
    const QDateTime b = listed.toLocalTime();
    switch (precision) {
    case Precision::Second:
        return a.toSecsSinceEpoch() == b.toSecsSinceEpoch();
    case Precision::Minute:
        return a.date() == b.date() && a.time().hour() == b.time().hour()
            && a.time().minute() == b.time().minute();
    case Precision::Day:
        return a.date() == b.date();
    }
    return false;
}

bool FtpItem::acceptListEvent(const FtpDirListEvent &event, FtpDirListEvent *accepted)
{
    if (event.entry.isEmpty())
        return false;
    const QList<QByteArray> parts = [&event] {
        QList<QByteArray> out;
        for (const QByteArray &part : event.entry.split(' ')) {
            if (!part.isEmpty())
                out.append(part);
        }
        return out;
    }();
    auto refused = [](const QByteArray &name) {
        return name.isEmpty() || name == "." || name == ".." || name.startsWith("._");
    };
    const bool folderLine =
        parts.size() >= 2 && parts[0].startsWith('d') && parts[1] == "folder";
    if (!folderLine) {
        if (refused(event.fileName))
            return false;
        *accepted = event;
        return true;
    }
    if (parts.size() <= 5)
        return false;
    QByteArray pattern = parts[3] + ' ';
    if (parts[4].size() == 1)
        pattern += ' ';
    pattern += parts[4] + ' ' + parts[5];
    const qsizetype at = event.entry.indexOf(pattern);
    if (at < 0)
        return false;
    const QByteArray name = event.entry.mid(at + pattern.size()).trimmed();
    if (refused(name))
        return false;
    accepted->entry = event.entry;
    accepted->fileName = name;
    accepted->isDir = 1;
    accepted->size = 0;
    accepted->fileTime = pattern;
    return true;
}

QDateTime FtpItem::urlInfoDate(const QByteArray &timeText, const QDateTime &now)
{
    return readListedTime(Encode::fromLatin1(timeText), now).time;
}

QUrlInfo FtpItem::makeUrlInfo(const FtpDirListEvent &event, const QDateTime &now)
{
    QUrlInfo info;
    info.setName(Encode::fromLatin1(event.fileName));
    info.setPermissions(2);
    info.setSize(event.size);
    const QDateTime date = urlInfoDate(event.fileTime, now);
    info.setLastModified(date);
    info.setLastRead(date);
    info.setDir(event.isDir != 0);
    info.setFile(event.isDir == 0);
    return info;
}

} // namespace DVCore
