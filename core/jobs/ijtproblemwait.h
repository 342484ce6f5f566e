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

// A run whose application saves the job's result itself, out of the
// server's sight (a configurator's "Saved by action"): after a kill during
// it nothing tells whether a result was saved, and running the job again
// could save a second one. The run marks its active action
// ("SavedByApplication" = "Yes", and "SavedInput": the input's device,
// inode and change time) before the application starts, and the caller
// saves the ticket so. A job found after a restart at the input of
// such an action is not run again.
KARNEL_EXPORT void markSelfSavingRun(IJT *ticket);
// What a job found at `path` with `ticket` is to such a run.
enum class SelfSavingRunLeft {
    Nothing,  // not the input of such a run: the job goes on as found
    CutShort, // the input of the active action's run: it may have saved a
              // result, or may not have
    Finished, // the very input (its identity as marked) of a run whose
              // result went on with the ticket (it names that now): only
              // the input's removal was left to do
};
KARNEL_EXPORT SelfSavingRunLeft selfSavingRunLeft(const IJT &ticket, const QString &path);
// When the job at `path` is the input of a run cut short (CutShort above),
// binds the ticket for the problem jobs with the reason as the problem and
// takes the mark off (nothing is saved), and returns true. False, the
// ticket unchanged, for any other ticket or path.
KARNEL_EXPORT bool bindCutShortSelfSavingRun(IJT *ticket, const QString &path);

} // namespace DVCore
