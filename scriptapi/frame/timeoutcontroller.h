#pragma once
#include "scriptapi/vespid_export.h"
#include <QDateTime>
#include <QMutex>

// The deadline of one script call. The owner of the call sets it before the
// call starts; the call asks how much time is left, the server's watchdog
// whether it has passed. Any thread may call it. Times come from
// DVCore::Clock, so tests can set them.
class VESPID_EXPORT TimeoutController
{
public:
    TimeoutController() = default;
    TimeoutController(const TimeoutController &) = delete;
    TimeoutController &operator=(const TimeoutController &) = delete;

    // Deadline = now + `seconds`.
    void initTimeOut(int seconds);
    // True once the current time has passed the deadline; false while no
    // deadline was set.
    bool isTimeOver() const;
    // Seconds from now to the deadline, negative once it has passed; 0
    // while no deadline was set.
    int secondsLeft() const;

private:
    mutable QMutex m_mutex; // guards m_deadline
    QDateTime m_deadline;   // null until set
};
