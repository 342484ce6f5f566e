#pragma once
#include <QDateTime>
#include <QMutex>

namespace TestSupport {

// Sets the library's clock while it lives. The time stands still unless
// advanced, so tests of ages, days and schedules are exact.
class FakeClock
{
public:
    explicit FakeClock(const QDateTime &start);
    ~FakeClock();
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    QDateTime now() const;
    void set(const QDateTime &time);
    void advanceMs(qint64 ms);
    void advanceSecs(qint64 secs) { advanceMs(secs * 1000); }
    void advanceDays(int days);

private:
    mutable QMutex m_mutex; // guards m_now
    QDateTime m_now;
};

} // namespace TestSupport
