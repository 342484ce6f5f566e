#include "core/jobs/ijtproblemwait.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include <utility>

namespace DVCore {

namespace {

// On the active action of a failed job waiting for the problem jobs folder.
const QString kProblemJobsPending = QStringLiteral("ProblemJobsPending");

} // namespace

bool bindForProblemJobs(IJT *ticket, const ProblemJobInfo &problem)
{
    if (!ticket)
        return false;
    IJTAction action = ticket->getActiveAction();
    if (action.isNull())
        return false;
    ProblemJobDetails details;
    details.attachProblemJobInfo(&problem);
    if (!ticket->setProblemJobDetails(details))
        return false;
    action.setProperty(kProblemJobsPending, XMLValues::YES);
    return true;
}

bool boundForProblemJobs(IJT *ticket, ProblemJobInfo *problem)
{
    if (!ticket)
        return false;
    const IJTAction action = std::as_const(*ticket).getActiveAction();
    if (action.isNull() || action.getProperty(kProblemJobsPending) != XMLValues::YES)
        return false;
    ProblemJobDetails details;
    if (problem && ticket->getProblemJobDetails(details)) {
        problem->message = details.message;
        problem->logMessage = details.logMessage;
        problem->time = details.time;
        if (!details.module.isEmpty())
            problem->module = details.module;
    }
    return true;
}

void unbindFromProblemJobs(IJT *ticket)
{
    if (!ticket)
        return;
    if (std::as_const(*ticket).getActiveAction().getProperty(kProblemJobsPending).isEmpty())
        return;
    ticket->getActiveAction().setProperty(kProblemJobsPending, QString());
}

} // namespace DVCore
