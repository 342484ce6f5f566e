#include "guilib/shell/serverrunningchecker.h"
#include "guilib/shell/applicationcontroller.h"

namespace Omvika {

ServerRunningChecker::ServerRunningChecker(int intervalMs)
    : DVCore::TimerThread(static_cast<unsigned long>(intervalMs))
{
}

ServerRunningChecker::~ServerRunningChecker() = default;

void ServerRunningChecker::onTimer()
{
    // The request runs without the lock: a slow server never holds up a
    // reader.
    const bool running = ApplicationController::sarocServiceIsRunning();
    QMutexLocker locker(&m_flagMutex);
    m_running = running;
}

bool ServerRunningChecker::isServerRunning() const
{
    QMutexLocker locker(&m_flagMutex);
    return m_running;
}

} // namespace Omvika
