/*
 * Turns XMP value texts into a bool, an int or date fields, and date fields into a local
 * QDateTime. The three parsers refuse empty text first and write the caller's value only on
 * success, so a failed call leaves it as it was and sets just the error text. toDate moves one
 * position through the text with gatherInt and expect, and succeeds only when that position
 * reaches the end. Its DateTimeValue is what toDateTime takes; no state is kept between calls.
 */
#include "core/flow/xmpconvert_p.h"
#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <limits>

namespace DVCore {
namespace XmpConvert {

namespace {

const QString s_empty = QStringLiteral("Empty convert-from string");

// ASCII digits only, unlike QChar::isDigit: callers subtract '0' from the code unit, which would
// give nonsense for other scripts' digits.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads 1..maxDigits decimal digits at `pos`; false when there is none or
// there are more.
bool gatherInt(const QString &text, int &pos, int maxDigits, int &value)
{
    const int start = pos;
    qint64 result = 0;
    while (pos < text.size() && isDigit(text.at(pos))) {
        if (pos - start >= maxDigits)
            return false;
        result = result * 10 + (text.at(pos).unicode() - u'0');
        ++pos;
    }
    if (pos == start)
        return false;
    // Fits as long as maxDigits is at most 9, the most used here: 999999999 is below the int
    // limit.
    value = int(result);
    return true;
}

// Steps over `c` if it is next; otherwise `pos` stays put, which lets callers probe for optional
// parts.
bool expect(const QString &text, int &pos, QChar c)
{
    if (pos < text.size() && text.at(pos) == c) {
        ++pos;
        return true;
    }
    return false;
}

// Returns false so that a parser can set its message and leave in one statement.
bool fail(QString &error, const QString &message)
{
    error = message;
    return false;
}

} // namespace

bool toBool(const QString &text, bool &value, QString &error)
{
    if (text.isEmpty())
        return fail(error, s_empty);
    QString lower = text;
    for (QChar &c : lower) {
        // Only A-Z is folded ('T' 0x54 becomes 't' 0x74), so no other letter can turn into a match
        // through Unicode case rules.
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 0x20);
    }
    if (lower == QLatin1String("true") || lower == QLatin1String("t") || lower == QLatin1String("1")) {
        value = true;
        return true;
    }
    if (lower == QLatin1String("false") || lower == QLatin1String("f") || lower == QLatin1String("0")) {
        value = false;
        return true;
    }
    return fail(error, QStringLiteral("Invalid Boolean string"));
}

bool toInt(const QString &text, int &value, QString &error)
{
    if (text.isEmpty())
        return fail(error, s_empty);
    const QString invalid = QStringLiteral("Invalid integer string");
    // The prefix must open the text: with leading white space or a sign, "0x10" takes the decimal
    // path and stops at the 'x' as invalid.
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) {
        const QString digits = text.mid(2);
        bool ok = false;
        const qulonglong number = digits.toULongLong(&ok, 16);
        // The empty check comes before at(0), which needs a character. Signs are refused here
        // because the number conversion may accept them.
        if (digits.isEmpty() || !ok || digits.at(0) == QLatin1Char('+') || digits.at(0) == QLatin1Char('-'))
            return fail(error, invalid);
        if (number > 0xFFFFFFFFULL)
            return fail(error, QStringLiteral("Integer value out of range"));
        // Hexadecimal gives the 32-bit pattern, so 0xFFFFFFFF becomes -1 rather than being out of
        // range.
        value = int(quint32(number));
        return true;
    }
    int pos = 0;
    while (pos < text.size() && text.at(pos).isSpace())
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
        negative = text.at(pos) == QLatin1Char('-');
        ++pos;
    }
    const int start = pos;
    qint64 number = 0;
    bool overflow = false;
    while (pos < text.size() && isDigit(text.at(pos))) {
        // After overflow the digits are still consumed but no longer added up. The qint64 can't
        // overflow, and "99999999999x" is reported as invalid, not as out of range.
        if (!overflow) {
            number = number * 10 + (text.at(pos).unicode() - u'0');
            if (number > qint64(1) << 32)
                overflow = true;
        }
        ++pos;
    }
    if (pos == start || pos != text.size())
        return fail(error, invalid);
    if (negative)
        number = -number;
    // Checked after the sign is applied, so -2147483648 passes while 2147483648 does not.
    if (overflow || number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min())
        return fail(error, QStringLiteral("Integer value out of range"));
    value = int(number);
    return true;
}

bool toDate(const QString &text, DateTimeValue &value, QString &error)
{
    if (text.isEmpty())
        return fail(error, s_empty);
    const QString invalid = QStringLiteral("Invalid date string");
    // Parsed into a local copy whose defaults stand in for parts the text omits.
    DateTimeValue result;
    int pos = 0;

    const bool negativeYear = expect(text, pos, QLatin1Char('-'));
    if (!gatherInt(text, pos, 9, result.year))
        return fail(error, QStringLiteral("Invalid year"));
    if (negativeYear)
        result.year = -result.year;

    if (expect(text, pos, QLatin1Char('-'))) {
        if (!gatherInt(text, pos, 2, result.month) || result.month < 1 || result.month > 12)
            return fail(error, QStringLiteral("Invalid month"));
        if (expect(text, pos, QLatin1Char('-'))) {
            // The calendar check needs year and month already read: it refuses 2023-02-29, which
            // passes the plain 1 to 31 test.
            if (!gatherInt(text, pos, 2, result.day) || result.day < 1 || result.day > 31
                || !QDate::isValid(result.year, result.month, result.day)) {
                return fail(error, QStringLiteral("Invalid day"));
            }
        }
    }

    if (pos < text.size()) {
        if (!expect(text, pos, QLatin1Char('T')))
            return fail(error, invalid);
        if (!gatherInt(text, pos, 2, result.hour) || result.hour > 23)
            return fail(error, QStringLiteral("Invalid hour"));
        if (!expect(text, pos, QLatin1Char(':')) || !gatherInt(text, pos, 2, result.minute)
            || result.minute > 59) {
            return fail(error, QStringLiteral("Invalid minute"));
        }
        if (expect(text, pos, QLatin1Char(':'))) {
            if (!gatherInt(text, pos, 2, result.second) || result.second > 59)
                return fail(error, QStringLiteral("Invalid second"));
            if (expect(text, pos, QLatin1Char('.'))) {
                const int start = pos;
                qint64 nanos = 0;
                while (pos < text.size() && isDigit(text.at(pos))) {
                    // Digits past the ninth are consumed but dropped, so the fraction is cut, not
                    // rounded.
                    if (pos - start < 9)
                        nanos = nanos * 10 + (text.at(pos).unicode() - u'0');
                    ++pos;
                }
                if (pos == start)
                    return fail(error, QStringLiteral("Invalid fractional seconds"));
                // Scales short fractions to nanoseconds: ".5" gives 5, then eight multiplications
                // make 500000000.
                for (int digits = pos - start; digits < 9; ++digits)
                    nanos *= 10;
                result.nanoSecond = int(nanos);
            }
        }
        if (expect(text, pos, QLatin1Char('Z'))) {
            result.hasTimeZone = true;
            result.tzSign = 0;
        } else if (pos < text.size()
                   && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
            result.hasTimeZone = true;
            // The sign is kept apart from the hours because -00:30 would lose it in an hour of 0.
            result.tzSign = text.at(pos) == QLatin1Char('-') ? -1 : 1;
            ++pos;
            if (!gatherInt(text, pos, 2, result.tzHour) || result.tzHour > 23
                || !expect(text, pos, QLatin1Char(':')) || !gatherInt(text, pos, 2, result.tzMinute)
                || result.tzMinute > 59) {
                return fail(error, QStringLiteral("Invalid time zone"));
            }
        }
    }
    if (pos != text.size())
        return fail(error, invalid);
    // Covers texts that stop before the day, which skip the check above; QDate has no year 0, so
    // "0000" fails here.
    if (!QDate::isValid(result.year, result.month, result.day))
        return fail(error, QStringLiteral("Invalid year"));
    value = result;
    return true;
}

QDateTime toDateTime(const DateTimeValue &value)
{
    const QDate date(value.year, value.month, value.day);
    // QTime holds milliseconds, so finer digits are dropped: 123456789 ns becomes 123 ms.
    const QTime time(value.hour, value.minute, value.second, value.nanoSecond / 1000000);
    if (!value.hasTimeZone)
        return QDateTime(date, time, Qt::LocalTime);
    // The fields are a time in the text's zone: UTC is that time minus the
    // zone's offset (10:20+02:00 is 08:20 UTC).
    const int offset = value.tzSign * (value.tzHour * 3600 + value.tzMinute * 60);
    // A western offset is negative, so subtracting it moves the time forward: 10:20-05:30 has
    // offset -19800 and gives 15:50 UTC.
    const QDateTime utc = QDateTime(date, time, QTimeZone::utc()).addSecs(-offset);
    return utc.toLocalTime();
}

} // namespace XmpConvert
} // namespace DVCore
