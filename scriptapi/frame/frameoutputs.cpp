#include "scriptapi/frame/baseframeworkenvironment.h"
#include "core/environment/logging.h"

// The outputs of a call's jobs: recorded by the job objects while the call
// runs and committed by the entries manager once it returns. Until the job
// objects exist nothing can be recorded, so a frame has nothing to commit.

void BaseFrameworkEnvironment::addJobCopyTask(JobBasic *, const QString &, const QString &,
                                              const QString &, bool, const QString &, bool,
                                              DVCore::OccurrenceFullInfo &)
{
    log_assert(QStringLiteral("Job outputs can't be recorded by this frame"),
               QStringLiteral("BaseFrameworkEnvironment::addJobCopyTask"));
}

void BaseFrameworkEnvironment::cancelJob(DVCore::IJT *)
{
}

void BaseFrameworkEnvironment::markModifiedJob(DVCore::IJT *)
{
}

void BaseFrameworkEnvironment::copyGeneratedJobs()
{
}
