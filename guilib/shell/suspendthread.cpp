#include "guilib/shell/suspendthread.h"
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

namespace Omvika {

void suspendThisThread(int milliseconds)
{
    // A private mutex and condition per call: nothing wakes it early but a
    // spurious wake-up, after which the rest of the time is waited.
    QMutex mutex;
    QWaitCondition condition;
    QDeadlineTimer deadline(milliseconds > 0 ? milliseconds : 0);
    QMutexLocker locker(&mutex);
    while (!deadline.hasExpired())
        condition.wait(&mutex, deadline);
}

} // namespace Omvika
