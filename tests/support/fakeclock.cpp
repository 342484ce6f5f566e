/*
 * Feeds the library's clock from a mutex-guarded time that changes only when a test sets or
 * advances it.
 */
#include "tests/support/fakeclock.h"
#include "core/environment/clock.h"

namespace TestSupport {

FakeClock::FakeClock(const QDateTime &start)
    : m_now(start)
{
    // The source holds `this`, so it must be taken away before the object goes, as the destructor
    // does.
    DVCore::Clock::setSource([this] { return now(); });
}

FakeClock::~FakeClock()
{
    DVCore::Clock::setSource({});
}

QDateTime FakeClock::now() const
{
    QMutexLocker locker(&m_mutex);
    return m_now;
}

void FakeClock::set(const QDateTime &time)
{
    QMutexLocker locker(&m_mutex);
    m_now = time;
}

void FakeClock::advanceMs(qint64 ms)
{
    QMutexLocker locker(&m_mutex);
    m_now = m_now.addMSecs(ms);
}

void FakeClock::advanceDays(int days)
{
    QMutexLocker locker(&m_mutex);
    m_now = m_now.addDays(days);
}

} // namespace TestSupport
