#include "designer/shell/serverrunningchecker.h"
#include "designer/shell/applicationcontroller.h"
#include "core/flow/xmlvalues.h"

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
    bool changed = false;
    {
        QMutexLocker locker(&m_flagMutex);
        changed = m_running != running;
        m_running = running;
    }
    if (changed)
        emit answerChanged(running);
    // A server that runs but is not reached on the designer port (it came
    // back on another one) is there: the owner follows it.
    const bool available =
        running || ApplicationController::localServerStatus() == DVCore::XMLValues::SERVERRUNNING;
    // One answer that differs (a request lost under load) is no change.
    m_differing = available == m_told ? 0 : m_differing + 1;
    if (m_differing < kAnswersForAChange)
        return;
    m_told = available;
    m_differing = 0;
    emit availabilityChanged(available);
}

bool ServerRunningChecker::isServerRunning() const
{
    QMutexLocker locker(&m_flagMutex);
    return m_running;
}

} // namespace Omvika
