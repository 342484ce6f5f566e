// The job thread's deadline as the element adaptor reads it. Kept apart
// from the adaptor's sources, which work with the script API's deadline.
#include "server/engine/flowelementadaptorclock_p.h"
#include "server/engine/ijtprocessor.h"
#include "core/jobs/ijt.h"

bool adaptorJobSecondsLeft(const DVCore::IJT *ticket, int &seconds)
{
    if (!ticket || !ticket->getData())
        return false;
    // The job thread attaches its own deadline to the ticket while it runs.
    seconds = static_cast<const JobDeadline *>(ticket->getData())->secondsLeft();
    return true;
}
