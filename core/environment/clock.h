#pragma once
#include "core/karnel_export.h"
#include <QDateTime>
#include <functional>

namespace DVCore {

// A moment taken cheaply (Clock::stamp): the system clock's milliseconds
// since the epoch, turned into local time only where that is needed, on
// whatever thread. With a test source set, the source's time itself.
class KARNEL_EXPORT ClockStamp
{
public:
    // The same local time (and zone) as Clock::now() at the moment taken.
    QDateTime toDateTime() const;
    // The same date and time of day as toDateTime(), as a time at the
    // zone's offset of that moment (Qt::OffsetFromUTC), the offset looked up
    // as Clock::localText does. For stamps that only become text in formats
    // without zone fields: it spares the zone look-up of each.
    QDateTime toWallClock() const;

private:
    friend class Clock;
    qint64 m_msecs = 0;    // since the epoch, UTC; the system clock's
    QDateTime m_given;     // the source's time
    bool m_fromSource = false; // m_given holds the source's time
};

// The current local time for the whole library. Code that stamps, ages or
// schedules by the wall clock asks here, so tests can set the time.
class KARNEL_EXPORT Clock
{
public:
    using Source = std::function<QDateTime()>;

    static QDateTime now();
    // Now, for a stamp made often (every log message): reads the clock
    // without turning it into local time, which looks up the time zone.
    static ClockStamp stamp();
    // now().toString(format) for a format without time-zone fields ("t"),
    // for text made often (a ticket's progress mark): the zone's offset is
    // looked up at most once a second per thread, not at every call (each
    // lookup takes a lock all threads share). Zone offsets change on whole
    // seconds only, so the text is the same; a change of the zone setting
    // itself (TZ) applies from the thread's next second on.
    static QString nowText(const QString &format);
    // The same for the local time of a given instant (milliseconds since
    // the epoch, UTC): QDateTime::fromMSecsSinceEpoch(msecs).toString(format).
    static QString localText(qint64 msecs, const QString &format);
    // time.toString(format), a local time's offset looked up as
    // localText's. Formats of numeric fields with their leading zeros only
    // ("dd", "MM", "yyyy", "hh", "HH", "mm", "ss", "zzz", and characters
    // other than letters and quotes between them), those of the stamps
    // made often, are written without the general formatter.
    static QString text(const QDateTime &time, const QString &format);
    static QDate today() { return now().date(); }
    // An empty source restores the system clock. Set it before the threads
    // that read it start, or while they are idle.
    static void setSource(Source source);
    // Has local-time conversions read the system's time zone once. While
    // TZ is unset the C library looks at the zone file again on every
    // conversion, under a lock all threads share. For a long-running
    // program, before it starts its threads; a later change of the
    // machine's zone then applies from the next start. Nothing changes
    // when TZ is set.
    static void keepSystemTimeZone();
};

} // namespace DVCore
