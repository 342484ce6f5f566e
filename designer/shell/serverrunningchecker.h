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
//
// It also tells when the server went away or came back:
// availabilityChanged comes (from the checker's thread; connect it queued)
// once two answers in a row differ from what it told last. The server
// counts as there when it answers running on the designer port or on its
// local socket (back on another port). It starts out as
// having told "running": the owner starts it once the designer has reached
// the server.
class ServerRunningChecker : public DVCore::TimerThread
{
    Q_OBJECT
public:
    explicit ServerRunningChecker(int intervalMs);
    ~ServerRunningChecker() override;

    // The last answer; any thread.
    bool isServerRunning() const;

    // Answers in a row that make a change of availability.
    static constexpr int kAnswersForAChange = 2;

signals:
    void availabilityChanged(bool running);
    // The last answer changed (from the checker's thread): the enabling
    // rules read it anew.
    void answerChanged(bool running);

protected:
    void onTimer() override;

private:
    mutable QMutex m_flagMutex; // guards m_running; held only to read or write it
    bool m_running = false;
    // The checker's thread only.
    bool m_told = true;
    int m_differing = 0; // answers in a row other than m_told
};

} // namespace Omvika
