/*
 * Keeps one deadline as a point in time and compares it with the clock at each question. The mutex
 * is held just to copy or replace the deadline.
 */
#include "scriptapi/frame/timeoutcontroller.h"
#include "core/environment/clock.h"
#include <QMutexLocker>
#include <limits>

void TimeoutController::initTimeOut(int seconds)
{
    const QDateTime deadline = DVCore::Clock::now().addSecs(seconds);
    QMutexLocker locker(&m_mutex);
    m_deadline = deadline;
}

bool TimeoutController::isTimeOver() const
{
    QDateTime deadline;
    {
        QMutexLocker locker(&m_mutex);
        deadline = m_deadline;
    }
    return deadline.isValid() && deadline < DVCore::Clock::now();
}

int TimeoutController::secondsLeft() const
{
    QDateTime deadline;
    {
        QMutexLocker locker(&m_mutex);
        deadline = m_deadline;
    }
    if (!deadline.isValid())
        return 0;
    // The difference has 64 bits; the clamp keeps a very distant deadline from wrapping to the
    // other sign.
    const qint64 left = DVCore::Clock::now().secsTo(deadline);
    return int(qBound<qint64>(qint64(std::numeric_limits<int>::min()), left,
                              qint64(std::numeric_limits<int>::max())));
}
