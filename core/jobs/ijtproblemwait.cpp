#include "core/jobs/ijtproblemwait.h"
#include "core/environment/clock.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include <QDir>
#include <QFileInfo>
#include <utility>

namespace DVCore {

namespace {

// On the active action of a failed job waiting for the problem jobs folder.
const QString kProblemJobsPending = QStringLiteral("ProblemJobsPending");
// On the active action of a run whose application saves the result itself.
const QString kSavedByApplication = QStringLiteral("SavedByApplication");

const QString kCutShortRun = QStringLiteral(
    "The server stopped while the application worked on the job, and the application saves "
    "the job's result itself: it may have saved one. The job is not run again; check for its "
    "result before sending the job again");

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

void markSelfSavingRun(IJT *ticket)
{
    if (!ticket)
        return;
    IJTAction action = ticket->getActiveAction();
    if (!action.isNull())
        action.setProperty(kSavedByApplication, XMLValues::YES);
}

bool bindCutShortSelfSavingRun(IJT *ticket, const QString &path)
{
    if (!ticket || path.isEmpty())
        return false;
    const IJTAction action = std::as_const(*ticket).getActiveAction();
    if (action.isNull() || action.getProperty(kSavedByApplication) != XMLValues::YES)
        return false;
    const QString input = action.getProperty(XMLKey::SOURCEFILENAME);
    if (input.isEmpty()
        || QDir::cleanPath(QFileInfo(input).absoluteFilePath())
            != QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
        return false;
    ProblemJobInfo problem;
    problem.message = kCutShortRun;
    problem.logMessage.severity = SevError;
    problem.logMessage.operation = kCutShortRun;
    problem.sourceFilePath = path;
    problem.flowId = ticket->getFlowId();
    problem.elementId = action.getProperty(XMLKey::OBJECTID);
    problem.sourceObjectId = action.getProperty(XMLKey::SOURCEOBJECT);
    problem.actionId = action.getProperty(XMLKey::ID_);
    problem.time = Clock::nowText(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
    if (!bindForProblemJobs(ticket, problem))
        return false;
    // The mark has done its work: the job parked and sent again runs anew.
    ticket->getActiveAction().setProperty(kSavedByApplication, QString());
    return true;
}

} // namespace DVCore
