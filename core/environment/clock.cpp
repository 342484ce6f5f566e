#include "core/environment/clock.h"
#include <QMutex>
#include <QtGlobal>
#include <ctime>
#include <atomic>
#include <limits>
#include <utility>
#include <vector>

namespace DVCore {
namespace {
QMutex s_mutex; // guards s_source
Clock::Source s_source;
std::atomic<bool> s_hasSource{false}; // s_source is set

constexpr qint64 kMsecsPerDay = 86400000;

// A format of numeric fields with their leading zeros: each piece is a
// field letter with its width, or a character written as it stands
// (width 0).
struct FixedFormat
{
    QString format;
    bool fixed = false;
    std::vector<std::pair<char16_t, int>> pieces;
};

bool compileFixed(const QString &format, FixedFormat &compiled)
{
    compiled.format = format;
    compiled.pieces.clear();
    compiled.fixed = false;
    for (qsizetype i = 0; i < format.size();) {
        const char16_t c = format.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter) {
            if (c == u'\'' || (c >= 0x80 && QChar(c).isLetter()))
                return false;
            compiled.pieces.push_back({c, 0});
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run).unicode() == c)
            ++run;
        int wanted = 0;
        switch (c) {
        case u'd': case u'M': case u'h': case u'H': case u'm': case u's':
            wanted = 2;
            break;
        case u'y':
            wanted = 4;
            break;
        case u'z':
            wanted = 3;
            break;
        default:
            return false;
        }
        if (run != wanted)
            return false;
        compiled.pieces.push_back({c, wanted});
        i += run;
    }
    compiled.fixed = true;
    return true;
}

// The compiled form of `format`, kept per thread for the few formats a
// thread uses.
const FixedFormat &fixedFormat(const QString &format)
{
    static thread_local FixedFormat t_formats[4];
    static thread_local unsigned t_next = 0;
    for (const FixedFormat &known : t_formats) {
        if (!known.format.isNull() && known.format == format)
            return known;
    }
    FixedFormat &slot = t_formats[t_next++ % 4];
    compileFixed(format, slot);
    return slot;
}

// The text of a wall-clock time given as milliseconds since the epoch of
// that clock (a local time's fields as if it were UTC).
QString wallText(qint64 wallMsecs, const QString &format)
{
    const FixedFormat &compiled = fixedFormat(format);
    // Far beyond the years written directly (and beyond any QDateTime).
    constexpr qint64 kFarest = qint64(1) << 52;
    if (!compiled.fixed || wallMsecs < -kFarest || wallMsecs > kFarest)
        return QDateTime::fromMSecsSinceEpoch(wallMsecs, Qt::UTC).toString(format);
    // Days since 1970-01-01 to the proleptic Gregorian date.
    const qint64 days = wallMsecs >= 0 ? wallMsecs / kMsecsPerDay
                                       : -((-wallMsecs + kMsecsPerDay - 1) / kMsecsPerDay);
    const qint64 msOfDay = wallMsecs - days * kMsecsPerDay;
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shifted = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1 || year > 9999)
        return QDateTime::fromMSecsSinceEpoch(wallMsecs, Qt::UTC).toString(format);
    const int values[] = {int(msOfDay / 3600000), int(msOfDay / 60000 % 60),
                          int(msOfDay / 1000 % 60), int(msOfDay % 1000)};
    QString text;
    text.reserve(format.size());
    const auto digits = [&text](int value, int width) {
        char16_t buffer[4];
        for (int k = width - 1; k >= 0; --k, value /= 10)
            buffer[k] = char16_t(u'0' + value % 10);
        text.append(reinterpret_cast<const QChar *>(buffer), width);
    };
    for (const auto &[c, width] : compiled.pieces) {
        switch (width == 0 ? u'\0' : c) {
        case u'\0': text.append(QChar(c)); break;
        case u'd': digits(day, 2); break;
        case u'M': digits(month, 2); break;
        case u'y': digits(int(year), 4); break;
        case u'h': case u'H': digits(values[0], 2); break;
        case u'm': digits(values[1], 2); break;
        case u's': digits(values[2], 2); break;
        case u'z': digits(values[3], 3); break;
        }
    }
    return text;
}
} // namespace

QDateTime Clock::now()
{
    // No source but in tests: the common case takes no lock.
    if (!s_hasSource.load(std::memory_order_acquire))
        return QDateTime::currentDateTime();
    Source source;
    {
        QMutexLocker locker(&s_mutex);
        source = s_source;
    }
    return source ? source() : QDateTime::currentDateTime();
}

QString Clock::nowText(const QString &format)
{
    if (s_hasSource.load(std::memory_order_acquire))
        return now().toString(format);
    return localText(QDateTime::currentMSecsSinceEpoch(), format);
}

namespace {

// The local zone's offset from UTC in seconds (east positive) at an
// instant; the offset of the second last asked for on this thread is kept.
int localOffsetAt(qint64 msecs)
{
    struct Offset
    {
        qint64 second = std::numeric_limits<qint64>::min();
        int seconds = 0;
    };
    static thread_local Offset t_offset;
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != t_offset.second) {
        t_offset.seconds =
            QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime).offsetFromUtc();
        t_offset.second = second;
    }
    return t_offset.seconds;
}

} // namespace

QString Clock::localText(qint64 msecs, const QString &format)
{
    // The local wall-clock time, written out as a time of its own zone.
    return wallText(msecs + qint64(localOffsetAt(msecs)) * 1000, format);
}

QString Clock::text(const QDateTime &time, const QString &format)
{
    if (!time.isValid())
        return time.toString(format);
    switch (time.timeSpec()) {
    case Qt::UTC:
        return wallText(time.toMSecsSinceEpoch(), format);
    case Qt::LocalTime:
        // Other formats may ask for the zone, which only the time itself
        // knows. A fixed one takes the wall-clock fields the value holds as
        // they are: making an instant of them would ask the zone.
        if (fixedFormat(format).fixed) {
            constexpr qint64 kJulianDayOfEpoch = 2440588; // 1970-01-01
            return wallText((time.date().toJulianDay() - kJulianDayOfEpoch) * kMsecsPerDay
                                + time.time().msecsSinceStartOfDay(),
                            format);
        }
        return time.toString(format);
    default:
        return time.toString(format);
    }
}

ClockStamp Clock::stamp()
{
    ClockStamp stamp;
    if (!s_hasSource.load(std::memory_order_acquire)) {
        stamp.m_msecs = QDateTime::currentMSecsSinceEpoch();
        return stamp;
    }
    Source source;
    {
        QMutexLocker locker(&s_mutex);
        source = s_source;
    }
    if (!source) {
        stamp.m_msecs = QDateTime::currentMSecsSinceEpoch();
        return stamp;
    }
    stamp.m_given = source();
    stamp.m_fromSource = true;
    return stamp;
}

QDateTime ClockStamp::toDateTime() const
{
    // What QDateTime::currentDateTime() does with the clock's reading.
    return m_fromSource ? m_given : QDateTime::fromMSecsSinceEpoch(m_msecs, Qt::LocalTime);
}

QDateTime ClockStamp::toWallClock() const
{
    return m_fromSource
        ? m_given
        : QDateTime::fromMSecsSinceEpoch(m_msecs, Qt::OffsetFromUTC, localOffsetAt(m_msecs));
}

void Clock::keepSystemTimeZone()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return;
    // The system's zone by its file: the zone the library used so far.
    qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
    ::tzset();
}

void Clock::setSource(Source source)
{
    QMutexLocker locker(&s_mutex);
    s_hasSource.store(bool(source), std::memory_order_release);
    s_source = std::move(source);
}

} // namespace DVCore
