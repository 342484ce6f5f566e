#include "server/engine/actionarrival.h"

#include "server/core/sarocserver.h"
#include "server/engine/tickethandon.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemprocessmanager.h"
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <limits>
#include <memory>
#include <optional>

using namespace DVCore;

namespace {

const char *const kContext = "ActionArrival::executeJobImpl";
const QString kNoConnection = QStringLiteral("No outgoing connection accepts this job");

bool acceptsAllOtherFiles(const FlowObject &connection)
{
    return connection.getFieldAsString(XMLKey::INCLUDEMASK)
               .compare(XMLValues::ALLOTHERFILES, Qt::CaseInsensitive)
        == 0;
}

// The connections in the order they are tried: the ordinary ones first, in
// the reverse of the flow's order, then the "All Other Files" ones, in the
// flow's order.
QList<FlowObject> triedInOrder(const QList<FlowObject> &connections)
{
    QList<FlowObject> ordinary;
    QList<FlowObject> allOther;
    for (const FlowObject &connection : connections) {
        if (acceptsAllOtherFiles(connection))
            allOther.append(connection);
        else
            ordinary.prepend(connection);
    }
    return ordinary + allOther;
}

// Folders and checkpoints keep a job's AppleDouble companion with it; any
// other element takes the job without one.
bool keepsCompanion(const QString &destinationType)
{
    return destinationType == XMLValues::FOLDER || destinationType == XMLValues::CHECKPOINT;
}

// Where a ticket goes next: along the connection to its far element.
struct NextStep
{
    QString connectionId;
    QString destinationId;
    QString path; // the job the ticket stands for
    QString destinationType;
    QString priority;
    bool hold = false;
};

// Makes `next` the ticket of the job's step to the element at the far end:
// a new action, active from now on, and the marks of a job copied for the
// connection; the job's own ticket (`own`) shows as not running. False,
// with the ticket unchanged, when no action could be added (asserted).
bool makeNextStep(IJT *next, const QString &elementId, const NextStep &step, bool own)
{
    IJTAction action = next->addAction(elementId, step.destinationId, step.path,
                                       step.destinationType, step.priority);
    if (action.isNull())
        return false;
    if (own)
        next->setHiddenMark(XMLValues::NO);
    next->setState(IJTStateCopied);
    next->setCopiedForConnection(step.connectionId);
    action.setProperty(XMLKey::HOLD, step.hold ? XMLValues::YES : XMLValues::NO);
    next->setActiveActionId(action.getProperty(XMLKey::ID_));
    return true;
}

// One connection that takes the job, and the step its ticket makes.
struct Branch
{
    NextStep step;
    QString connectionName;
    QString destinationName;
};

// Takes back a copy made for a branch: its file, its companion and the
// watchers' ignore mark.
void dropCopy(const QString &path, FileManager *files)
{
    files->isIgnoredFile(path, true);
    FileHandler::removeDotUnderscore(path);
    FileHandler::remove(path, true);
}

// Copies the job at `jobPath` for every branch but the first, beside it
// under a fresh unique name prefix (each branch's step path). The index of
// the first branch whose copy could not be made, with the copies made
// before it taken back, and the system's reason in `cause` (empty when
// none was met); -1 when all are made.
qsizetype makeCopies(QList<Branch> &branches, const QString &jobPath, FileManager *files,
                     ILogInterface *log, QString *cause)
{
    const QFileInfo job(jobPath);
    for (qsizetype i = 1; i < branches.size(); ++i) {
        log->log(SevProgress, QStringLiteral("Copying job for the connection..."), false);
        const QString newName = files->generateFileName(job.fileName(), true, false);
        QString path;
        if (!newName.isEmpty()) {
            path = QDir(job.absolutePath()).filePath(newName);
            // The folder's watcher must not take the copy for a new job.
            files->addIgnoredFile(path);
        }
        if (path.isEmpty() || !FileHandler::copy(jobPath, path, log)) {
            *cause = path.isEmpty() ? QString() : FileHandler::lastFailureCause();
            if (!path.isEmpty())
                files->isIgnoredFile(path, true);
            for (qsizetype made = 1; made < i; ++made)
                dropCopy(branches.at(made).step.path, files);
            return i;
        }
        branches[i].step.path = path;
    }
    return -1;
}

// The job whose copy for `failed` could not be made: says so, naming the
// job, the connection and the system's reason (`cause`, may be empty),
// and has its ticket tried again later. The job stays in its folder as it
// arrived.
void waitForCopy(IJT *ticket, const QFileInfo &job, const Branch &failed, const QString &cause,
                 ILogInterface *log)
{
    QString connection = failed.connectionName.isEmpty()
        ? QStringLiteral("to '%1'").arg(failed.destinationName)
        : QStringLiteral("'%1' to '%2'").arg(failed.connectionName, failed.destinationName);
    if (!cause.isEmpty())
        connection += QStringLiteral(": ") + cause;
    LogMessage message;
    message.severity = SevError;
    message.operation = QStringLiteral(
        "Job '%4' can't be copied for the connection %1; it stays in folder '%3' and is "
        "tried again");
    message.argument = connection;
    message.file = job.fileName();
    message.folder = job.absolutePath();
    message.outfile = job.fileName();
    message.outfolder = job.absolutePath();
    log->log(message, false);
    ActionArrival::retryLater(ticket);
}

} // namespace

void ActionArrival::retryLater(IJT *ticket)
{
    const qint64 minutes = qMax<qint64>(1, SarocServer::mServerSettings.getRetryUnreachableFolder());
    const qint64 seconds = qMax<qint64>(1, minutes * CommonRetryThread::minuteLength() / 1000);
    ticket->getActiveAction().setProperty(
        XMLKey::WAITTIMEFORRETRY, QString::number(Clock::now().toSecsSinceEpoch() + seconds));
}

bool ActionArrival::waitsForRetry(const IJT *ticket)
{
    bool ok = false;
    const qint64 at = ticket->getActiveAction().getProperty(XMLKey::WAITTIMEFORRETRY).toLongLong(&ok);
    return ok && at > Clock::now().toSecsSinceEpoch();
}

ActionArrival::ActionArrival(SarocServer *server)
    : m_pServer(server)
{
    m_ready = true;
    // Every job's state lives in executeJobImpl: the action takes any number
    // of jobs at once, as many as the task slots let run.
    m_maxAcquired = std::numeric_limits<int>::max();
}

QString ActionArrival::getName()
{
    return QStringLiteral("Arrival");
}

QString ActionArrival::getShortName()
{
    return QStringLiteral("Folder");
}

int ActionArrival::getExecutionMode()
{
    return ExecutionConcurrent;
}

JobResult ActionArrival::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    initBeforeStart();
    if (!log)
        log = Logging::instance();
    log->log(SevProgress, QStringLiteral("Job arrived; performing filtering tasks..."), false);

    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (!flow || action.isNull()) {
        log_assert(QStringLiteral("Missing ActiveAction"), QLatin1String(kContext));
        cleanupBeforeExit();
        return JobFailed;
    }
    const QString info = action.getProperty(XMLKey::INFO);
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const QString jobPath = action.getProperty(XMLKey::SOURCEFILENAME);
    const QFileInfo job(jobPath);
    const bool jobIsFolder = job.isDir();
    const FlowObject element = flow->getFlowObject(elementId);
    const QString elementType =
        element.isNull() ? QString() : element.getFieldAsString(XMLKey::TYPE);
    const QList<FlowObject> connections = triedInOrder(flow->getOutgoingConnections(elementId));
    FileManager *files = fileManager();

    // The folder filters judge the job's original path, which the executing
    // ticket holds: no connection reads the ticket file for it.
    const QString originalPath = ticket->getOriginalPath();
    bool ordinaryAccepted = false;
    QList<Branch> branches; // the first keeps the job's own file and ticket
    for (const FlowObject &connection : connections) {
        const bool passes =
            connection.canTransmitFile(job, originalPath, jobIsFolder, &connections);
        if (acceptsAllOtherFiles(connection)) {
            if (ordinaryAccepted || !passes)
                continue;
        } else {
            if (!passes)
                continue;
            ordinaryAccepted = true;
        }
        bool hold = !connection.acceptFile();
        const FlowObject destination =
            flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT));
        if (destination.isNull()) {
            log_assert(QStringLiteral("Invalid pointer to flow object"), QLatin1String(kContext));
            continue;
        }
        const QString destinationType = destination.getFieldAsString(XMLKey::TYPE);
        const QString priority =
            destinationType == XMLValues::FOLDER ? XMLValues::NORMAL : XMLValues::LOW;
        if (!destination.acceptFile())
            hold = true;
        Branch branch;
        branch.step = NextStep{connection.getProperty(XMLKey::ID_),
                               destination.getProperty(XMLKey::ID_),
                               QString(),
                               destinationType,
                               priority,
                               hold};
        branch.connectionName = connection.getFieldAsString(XMLKey::NAME);
        branch.destinationName = destination.getFieldAsString(XMLKey::NAME);
        branches.append(branch);
    }

    // Every further branch gets its copy before any branch goes on: a copy
    // that can't be made (a full disk) leaves the job as it arrived, to be
    // tried again later, so that no branch is lost and none is made twice.
    QString cause;
    const qsizetype failed = makeCopies(branches, jobPath, files, log, &cause);
    if (failed >= 0) {
        waitForCopy(const_cast<IJT *>(ticket), job, branches.at(failed), cause, log);
        cleanupBeforeExit();
        return JobReturned;
    }

    std::optional<NextStep> ownStep; // the executing ticket's, when offered
    bool ticketUsed = false;  // the job's own file and ticket went to a connection
    bool stripSource = false; // the job's companion goes once all copies are made
    QList<IJT *> ready;       // owned until handed to the server
    for (Branch &branch : branches) {
        NextStep &step = branch.step;
        std::unique_ptr<IJT> next;
        const bool link = ticketUsed; // a copy: its file is linked to the new ticket
        if (!ticketUsed) {
            step.path = jobPath;
            if (!keepsCompanion(step.destinationType))
                stripSource = true;
            ticketUsed = true;
            if (!step.hold && TicketHandOn::offered(ticket)) {
                // The executing ticket itself, once the copies' tickets
                // are made from it as it came.
                ownStep = step;
                continue;
            }
            next.reset(ticket->createUpdated());
        } else {
            LogMessage duplicated;
            duplicated.outfile = QFileInfo(step.path).fileName();
            duplicated.outfolder = job.absolutePath();
            log->log(SevInfo,
                     QStringLiteral("Duplicated job with new unique name prefix, new name is '%4'"),
                     duplicated, false);
            next.reset(ticket->createChild());
            if (elementType == XMLValues::FOLDER || elementType == XMLValues::SUBMITHIERARCHY)
                next->addOccurrence(
                    OccurrenceFullInfo(XMLKey::OCCURRENCEDUPLICATED, flow, getName(), &action));
            if (!keepsCompanion(step.destinationType))
                FileHandler::removeDotUnderscore(step.path);
        }
        if (!makeNextStep(next.get(), elementId, step, !link))
            continue; // asserted; the job stays where it is
        // One write per ticket: linking a copy saves its ticket. A copy is a
        // new job: its ticket is flushed. The job's own ticket is not: its
        // file stays where it is under the same name, and after a crash
        // that lost this save the ticket on disk still shows the job as
        // just arrived, so it arrives again and takes the same connection.
        // It waits longer than other saves: the job's next step mostly
        // saves it again meanwhile, and only that text is written.
        if (link)
            files->setFileIJT(step.path, next.get());
        else
            next->save(SaveDurability::HandedOn);
        if (!step.hold)
            ready.append(next.release());
        else if (m_pServer)
            m_pServer->addHeldIJT(next.release()); // at once; the queue owns it now
    }

    // The job's own ticket, changed in place: the job thread hands it on
    // once it is done with it (see TicketHandOn). Saved as its copy would
    // have been.
    if (ownStep) {
        IJT *own = const_cast<IJT *>(ticket);
        if (makeNextStep(own, elementId, *ownStep, true)) {
            own->save(SaveDurability::HandedOn);
            TicketHandOn::take(ticket);
        }
    }

    if (stripSource)
        FileHandler::removeDotUnderscore(jobPath);

    if (!ticketUsed && info != XMLValues::PROBLEMFILESFOLDER) {
        ProblemJobInfo problem;
        problem.message = kNoConnection;
        problem.reason = kNoConnection;
        problem.logMessage.severity = SevError;
        problem.logMessage.module = getShortName();
        problem.logMessage.operation = kNoConnection;
        problem.logMessage.flow = flow->getFlowName();
        if (!element.isNull())
            problem.logMessage.element = element.getFieldAsString(XMLKey::NAME);
        problem.logMessage.file = job.fileName();
        problem.logMessage.folder = job.absolutePath();
        problem.flowId = flow->getId();
        problem.elementId = elementId;
        problem.sourceObjectId = elementId;
        problem.actionId = action.getProperty(XMLKey::ID_);
        problem.sourceFilePath = jobPath;
        problem.module = getShortName();
        problem.time = Clock::now().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
        // The problem-job record is written into a ticket of our own: the
        // executing one belongs to the job thread.
        const std::unique_ptr<IJT> record(ticket->createUpdated());
        if (!FileHandler::moveProblemFile(&problem, log, flow, record.get())) {
            // Not parked (the move said why): the job stays as it arrived
            // and is tried again, as a job for a full folder is (no branch
            // was made).
            retryLater(const_cast<IJT *>(ticket));
            cleanupBeforeExit();
            return JobReturned;
        }
    }

    if (!ready.isEmpty()) {
        if (m_pServer)
            m_pServer->addIJTs(ready);
        // What the queue did not take (its flow is gone; the queue said so)
        // stays ours. Its ticket files are saved: nothing of the job is lost.
        qDeleteAll(ready);
        ready.clear();
    }
    cleanupBeforeExit();
    return JobFinished;
}
