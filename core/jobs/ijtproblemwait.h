#pragma once
#include "core/environment/logmessage.h"
#include "core/karnel_export.h"

namespace DVCore {

class IJT;

// A job that failed in its ticket's active action and could not be moved
// to the problem jobs folder is bound for them: the action carries
// "ProblemJobsPending" = "Yes" and the ticket's problem details keep the
// problem, so that the next run of the action only moves the job there,
// with the problem it failed with. A ticket without the mark (any older
// ticket) is not bound. The caller owns the ticket; nothing is saved.

// Binds the ticket; false without an active action.
KARNEL_EXPORT bool bindForProblemJobs(IJT *ticket, const ProblemJobInfo &problem);
// True when the active action carries the mark; `problem` (may be null)
// gets the kept problem's message, log message, module and time.
KARNEL_EXPORT bool boundForProblemJobs(IJT *ticket, ProblemJobInfo *problem);
// Takes the mark off the active action (the job is being moved).
KARNEL_EXPORT void unbindFromProblemJobs(IJT *ticket);

} // namespace DVCore
