#pragma once
#include "core/transfer/timerthread.h"

class SarocServer;

// Every interval (30000 ms) routes the jobs that waited too long in the
// checkpoints of the running flows along each checkpoint's failure
// connection. The server makes it in startWork, starts it once the flows
// are reactivated and stops it first in stopWork.
class CheckpointTimeoutThread : public DVCore::TimerThread
{
    Q_OBJECT
public:
    explicit CheckpointTimeoutThread(SarocServer *server, unsigned long interval = 30000);

    // One pass over the loaded flows: the running ones get their time-outs.
    // The timer thread calls it; tests may call it directly.
    void runPass();

protected:
    void onTimer() override;

private:
    SarocServer *const m_pServer; // not owned
};
