#pragma once
#include <QDateTime>
#include <QString>

namespace DVCore {

// Conversions of XMP value texts: the forms XMP gives booleans, integers
// and dates. Each returns false with an English
// error text (logged by the callers after "XMP error: ") when the text is
// not of the form. Reentrant.
namespace XmpConvert {

// The fields of an XMP date; month and day default to 1 and the time to
// midnight when the text stops before them.
struct DateTimeValue
{
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int nanoSecond = 0;
    bool hasTimeZone = false;
    int tzSign = 0; // -1 west of UTC, +1 east, 0 for UTC ("Z")
    int tzHour = 0;
    int tzMinute = 0;
};

// "true", "t", "1" and "false", "f", "0", ASCII letter case ignored.
bool toBool(const QString &text, bool &value, QString &error);
// A decimal 32-bit integer (leading white space and a sign allowed), or
// hexadecimal after "0x".
bool toInt(const QString &text, int &value, QString &error);
// YYYY[-MM[-DD[Thh:mm[:ss[.s+]][Z|(+|-)hh:mm]]]], the year optionally
// signed.
bool toDate(const QString &text, DateTimeValue &value, QString &error);
// The instant the fields name, in local time. Without a time zone the
// fields are a local date-time; with one they are a time in that zone (the
// offset's sign and minutes honoured; "Z" is UTC). Invalid when the fields
// make no date.
QDateTime toDateTime(const DateTimeValue &value);

} // namespace XmpConvert
} // namespace DVCore
