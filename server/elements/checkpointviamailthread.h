#pragma once
#include "core/transfer/timerthread.h"

class POPManager;

namespace CheckpointViaMailNS {

class CheckpointViaMail;

// The mail thread of one reply processor: makes the POP3 client when it
// starts and calls the processor's pass every "CheckTime" minutes (0: at
// most every twelfth of a minute). Owned by
// the processor, which starts and stops it.
class CheckpointViaMailThread : public DVCore::TimerThread
{
public:
    CheckpointViaMailThread(CheckpointViaMail *processor, int checkTimeMinutes);
    // Deletes the POP3 client and clears the processor's pointer to it; the
    // owner stops the thread first.
    ~CheckpointViaMailThread() override;

protected:
    void run() override;
    void onTimer() override;

private:
    CheckpointViaMail *const m_pProcessor; // not owned
    POPManager *m_pPop = nullptr;          // owned
};

} // namespace CheckpointViaMailNS
