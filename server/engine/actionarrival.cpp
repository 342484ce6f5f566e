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

} // namespace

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

    std::optional<NextStep> ownStep; // the executing ticket's, when offered
    bool ordinaryAccepted = false;
    bool ticketUsed = false;  // the job's own file and ticket went to a connection
    bool stripSource = false; // the job's companion goes once all copies are made
    QList<IJT *> ready;       // owned until handed to the server

    // The folder filters judge the job's original path, which the executing
    // ticket holds: no connection reads the ticket file for it.
    const QString originalPath = ticket->getOriginalPath();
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
        NextStep step{connection.getProperty(XMLKey::ID_), destination.getProperty(XMLKey::ID_),
                      QString(), destinationType, priority, hold};

        std::unique_ptr<IJT> next;
        QString &path = step.path; // the job this ticket stands for
        bool link = false;         // a copy: its file is linked to the new ticket
        if (!ticketUsed) {
            path = jobPath;
            if (!keepsCompanion(destinationType))
                stripSource = true;
            if (!hold && TicketHandOn::offered(ticket)) {
                // The executing ticket itself, once the copies' tickets
                // are made from it as it came.
                ownStep = step;
                ticketUsed = true;
                continue;
            }
            next.reset(ticket->createUpdated());
        } else {
            log->log(SevProgress, QStringLiteral("Copying job for the connection..."), false);
            const QString newName = files->generateFileName(job.fileName(), true, false);
            if (!newName.isEmpty()) {
                path = QDir(job.absolutePath()).filePath(newName);
                // The folder's watcher must not take the copy for a new job.
                files->addIgnoredFile(path);
            }
            if (path.isEmpty() || !FileHandler::copy(jobPath, path, log)) {
                if (!path.isEmpty())
                    files->isIgnoredFile(path, true);
                log_assert(QStringLiteral("File can't be copied: ") + jobPath,
                           QLatin1String(kContext));
                ticketUsed = true;
                continue;
            }
            LogMessage duplicated;
            duplicated.outfile = newName;
            duplicated.outfolder = job.absolutePath();
            log->log(SevInfo,
                     QStringLiteral("Duplicated job with new unique name prefix, new name is '%4'"),
                     duplicated, false);
            next.reset(ticket->createChild());
            if (elementType == XMLValues::FOLDER || elementType == XMLValues::SUBMITHIERARCHY)
                next->addOccurrence(
                    OccurrenceFullInfo(XMLKey::OCCURRENCEDUPLICATED, flow, getName(), &action));
            link = true;
            if (!keepsCompanion(destinationType))
                FileHandler::removeDotUnderscore(path);
        }
        ticketUsed = true;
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
            files->setFileIJT(path, next.get());
        else
            next->save(SaveDurability::HandedOn);
        if (!hold)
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
        FileHandler::moveProblemFile(&problem, log, flow, record.get());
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
