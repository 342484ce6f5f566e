#include "core/environment/clock.h"
#include <QMutex>
#include <QtGlobal>
#include <ctime>
#include <atomic>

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
