#include "core/environment/clock.h"
#include <QMutex>
#include <QtGlobal>
#include <ctime>
#include <atomic>
#include <limits>

namespace DVCore {
namespace {
QMutex s_mutex; // guards s_source
Clock::Source s_source;
std::atomic<bool> s_hasSource{false}; // s_source is set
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

QString Clock::localText(qint64 msecs, const QString &format)
{
    // The offset of the second last asked for on this thread.
    struct Offset
    {
        qint64 second = std::numeric_limits<qint64>::min();
        int seconds = 0; // east of UTC
    };
    static thread_local Offset t_offset;
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != t_offset.second) {
        t_offset.seconds =
            QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime).offsetFromUtc();
        t_offset.second = second;
    }
    // The local wall-clock time, written out as a time of its own zone.
    return QDateTime::fromMSecsSinceEpoch(msecs + qint64(t_offset.seconds) * 1000, Qt::UTC)
        .toString(format);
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
