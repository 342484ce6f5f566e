#include "core/jobs/ijtproblemwait.h"
#include "core/environment/clock.h"
#include "core/files/filehandler.h"
#include "core/files/pathnames.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include <QFileInfo>
#include <utility>

namespace DVCore {

namespace {

// On the active action of a failed job waiting for the problem jobs folder.
const QString kProblemJobsPending = QStringLiteral("ProblemJobsPending");
// On the active action of a run whose application saves the result itself,
// with the identity of the run's input.
const QString kSavedByApplication = QStringLiteral("SavedByApplication");
const QString kSavedInput = QStringLiteral("SavedInput");

const QString kCutShortRun = QStringLiteral(
    "The server stopped while the application worked on the job, and the application saves "
    "the job's result itself: it may have saved one. The job is not run again; check for its "
    "result before sending the job again");

// The input's identity as the mark keeps it: device, inode and change
// time; empty when it can't be looked at.
QString identityOf(const QString &path)
{
    const FileHandler::ItemLook look = path.isEmpty() ? FileHandler::ItemLook() : FileHandler::lookAt(path);
    if (!look.found)
        return QString();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(quint64(look.st.st_dev))
        .arg(quint64(look.st.st_ino))
        .arg(qint64(look.st.st_ctim.tv_sec))
        .arg(qint64(look.st.st_ctim.tv_nsec));
}

// A marked action whose input is `found` (clean and absolute).
bool selfSavingRunOf(const IJTAction &action, const QString &found)
{
    return !action.isNull() && action.getProperty(kSavedByApplication) == XMLValues::YES
        && PathNames::cleanAbsolute(action.getProperty(XMLKey::SOURCEFILENAME)) == found;
}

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
    if (action.isNull())
        return;
    action.setProperty(kSavedByApplication, XMLValues::YES);
    action.setProperty(kSavedInput, identityOf(action.getProperty(XMLKey::SOURCEFILENAME)));
}

SelfSavingRunLeft selfSavingRunLeft(const IJT &ticket, const QString &path)
{
    const QString found = PathNames::cleanAbsolute(path);
    if (found.isEmpty())
        return SelfSavingRunLeft::Nothing;
    const IJTAction active = ticket.getActiveAction();
    const QString named = PathNames::cleanAbsolute(ticket.getActiveFileName());
    IJTAction run;
    if (selfSavingRunOf(active, found)) {
        run = active;
    } else if (named != found) {
        // An earlier action's run, from which the job went on.
        const QList<IJTAction> actions = ticket.getActionList();
        for (const IJTAction &action : actions) {
            if (selfSavingRunOf(action, found))
                run = action;
        }
    }
    if (run.isNull())
        return SelfSavingRunLeft::Nothing;
    const bool ofTheActive = run.getProperty(XMLKey::ID_) == active.getProperty(XMLKey::ID_);
    if (named == found) // the ticket names the job here: its own, or the run's
        return ofTheActive ? SelfSavingRunLeft::CutShort : SelfSavingRunLeft::Nothing;
    // While the run lasts the ticket names its working copy, in the run's
    // temporary folder.
    const QString temporary = PathNames::cleanAbsolute(run.getProperty(XMLKey::TEMPSERVERFOLDER));
    const bool workingCopy = !temporary.isEmpty() && named.startsWith(temporary + QLatin1Char('/'));
    if (ofTheActive && (workingCopy || !QFileInfo::exists(named)))
        return SelfSavingRunLeft::CutShort;
    // The ticket went on with another item, the run's result. Only the very
    // input is what the run left: a file put at its name since (the job
    // sent in again, say) is a job of its own.
    const QString identity = run.getProperty(kSavedInput);
    if (!identity.isEmpty() && identity == identityOf(found))
        return SelfSavingRunLeft::Finished;
    return SelfSavingRunLeft::Nothing;
}

bool bindCutShortSelfSavingRun(IJT *ticket, const QString &path)
{
    if (!ticket || selfSavingRunLeft(*ticket, path) != SelfSavingRunLeft::CutShort)
        return false;
    const IJTAction action = std::as_const(*ticket).getActiveAction();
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
    IJTAction marked = ticket->getActiveAction();
    marked.setProperty(kSavedByApplication, QString());
    marked.setProperty(kSavedInput, QString());
    return true;
}

} // namespace DVCore
