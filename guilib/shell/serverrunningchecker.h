#pragma once
#include "core/transfer/timerthread.h"
#include <QMutex>

namespace Omvika {

// Asks once an interval, on its own thread, whether the local server runs
// (ApplicationController::sarocServiceIsRunning) and keeps the last answer
// for the GUI thread's enabling rules. False until the first answer, one
// interval after the start; a stopped checker keeps its last answer. The
// owner starts and stops it (TimerThread) and stops it before deleting it
// or the connection.
class ServerRunningChecker : public DVCore::TimerThread
{
    Q_OBJECT
public:
    explicit ServerRunningChecker(int intervalMs);
    ~ServerRunningChecker() override;

    // The last answer; any thread.
    bool isServerRunning() const;

protected:
    void onTimer() override;

private:
    mutable QMutex m_flagMutex; // guards m_running; held only to read or write it
    bool m_running = false;
};

} // namespace Omvika
