#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QTime>

namespace DVCore {

// The schedule of a watched place: a time-of-day window, a day-of-week
// window and a day-of-month window, each optional. A plain value; the
// watcher that receives one owns it. accordWithTime() may be called from any
// thread while no setter runs.
class KARNEL_EXPORT TimeWindow
{
public:
    TimeWindow() = default;

    // Both texts are read as "hh:mm"; the window is in force exactly when the
    // two parsed times differ. An unparsable text counts as earlier than
    // midnight, so an unparsable start with a valid end gives the window
    // from midnight to the end.
    void setTimeOfDayWindow(const QString &start, const QString &end);
    // Day names of the flow vocabulary ("Monday" ... "Sunday"); a window
    // whose first day is after its last wraps over the weekend.
    void setDayOfWeekWindow(const QString &firstDay, const QString &lastDay);
    // One day a month: `day` counted from the start of the month when
    // `origin` is "Start of the month", otherwise from its end (day 1 from
    // the end is the last day).
    void setDayOfMonthWindow(int day, const QString &origin);

    // "Monday" 1 ... "Saturday" 6; every other text, "Sunday" included, 7.
    static int dayNameToDayNum(const QString &name);

    // True when the current local time (Clock::now()) lies inside every
    // window in force; true without reading the clock when none is.
    bool accordWithTime() const;

    bool hasTimeOfDay() const { return m_HasTimeOfDay; }
    bool hasDayOfWeek() const { return m_HasDayOfWeek; }
    bool hasDayOfMonth() const { return m_HasDayOfMonth; }

private:
    QTime m_StartTime;
    QTime m_EndTime;
    bool m_HasTimeOfDay = false;
    int m_FirstDay = 7;
    int m_LastDay = 7;
    bool m_HasDayOfWeek = false;
    int m_DayOfMonth = 0;
    bool m_FromStartOfMonth = true;
    bool m_HasDayOfMonth = false;
};

} // namespace DVCore
