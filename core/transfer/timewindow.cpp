/*
 * Decides whether the current local moment lies inside up to three optional windows. The setters
 * turn their texts into numbers and times and switch a window on; accordWithTime() reads the clock
 * once, so that its tests cannot straddle midnight, and fails on the first window that does not
 * fit. Bounds are inclusive, and a start after its end wraps.
 */
#include "core/transfer/timewindow.h"
#include "core/environment/clock.h"
#include "core/flow/xmlvalues.h"
#include <QDateTime>

namespace DVCore {

namespace {

// Milliseconds since midnight; an invalid time is earlier than any valid one.
int msecs(const QTime &time)
{
    return time.isValid() ? time.msecsSinceStartOfDay() : -1;
}

} // namespace

void TimeWindow::setTimeOfDayWindow(const QString &start, const QString &end)
{
    m_StartTime = QTime::fromString(start, QStringLiteral("hh:mm"));
    m_EndTime = QTime::fromString(end, QStringLiteral("hh:mm"));
    // Two unparsable texts both count as -1, so they leave the window off just as two equal times
    // do.
    m_HasTimeOfDay = msecs(m_StartTime) != msecs(m_EndTime);
}

void TimeWindow::setDayOfWeekWindow(const QString &firstDay, const QString &lastDay)
{
    m_FirstDay = dayNameToDayNum(firstDay);
    m_LastDay = dayNameToDayNum(lastDay);
    m_HasDayOfWeek = true;
}

void TimeWindow::setDayOfMonthWindow(int day, const QString &origin)
{
    m_DayOfMonth = day;
    m_FromStartOfMonth = origin == XMLValues::STARTOFMONTH;
    m_HasDayOfMonth = true;
}

int TimeWindow::dayNameToDayNum(const QString &name)
{
    if (name == XMLValues::MONDAY)
        return 1;
    if (name == XMLValues::TUESDAY)
        return 2;
    if (name == XMLValues::WEDNESDAY)
        return 3;
    if (name == XMLValues::THURSDAY)
        return 4;
    if (name == XMLValues::FRIDAY)
        return 5;
    if (name == XMLValues::SATURDAY)
        return 6;
    return 7;
}

bool TimeWindow::accordWithTime() const
{
    if (!m_HasTimeOfDay && !m_HasDayOfWeek && !m_HasDayOfMonth)
        return true;
    const QDateTime now = Clock::now();
    const QDate today = now.date();
    if (m_HasTimeOfDay) {
        const int t = msecs(now.time());
        const int start = msecs(m_StartTime);
        const int end = msecs(m_EndTime);
        // For 22:00 to 06:00 the start is the larger number: 23:30 passes by t >= start, 05:00 by
        // t <= end, and 12:00 by neither.
        const bool inside = start < end ? (start <= t && t <= end) : (t <= end || t >= start);
        if (!inside)
            return false;
    }
    if (m_HasDayOfWeek) {
        const int d = today.dayOfWeek();
        // Friday to Monday is 5 and 1: Saturday (6) and Monday (1) pass, Wednesday (3) does not.
        const bool inside = m_FirstDay <= m_LastDay ? (m_FirstDay <= d && d <= m_LastDay)
                                                    : (d <= m_LastDay || d >= m_FirstDay);
        if (!inside)
            return false;
    }
    if (m_HasDayOfMonth) {
        // In a 30-day month, day 3 from the end gives 30 - 3 + 1 = 28.
        const int target = m_FromStartOfMonth ? m_DayOfMonth
                                              : today.daysInMonth() - m_DayOfMonth + 1;
        if (today.day() != target)
            return false;
    }
    return true;
}

} // namespace DVCore
