#include "server/engine/actionarrival.h"

#include "server/core/sarocserver.h"
#include "server/engine/ijtprocessor.h"
#include "server/engine/tickethandon.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobfamilieshandler.h"
#include "core/jobs/jobretry.h"
#include "core/jobs/problemprocessmanager.h"
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <limits>
#include <memory>
#include <optional>

using namespace DVCore;

namespace {

const char *const kContext = "ActionArrival::executeJobImpl";
const QString kNoConnection = QStringLiteral("No outgoing connection accepts this job");
const QString kArrived = QStringLiteral("Job arrived; performing filtering tasks...");
// The property of the job's own step that names the copies made for the
// other branches (their job ids, separated by spaces).
const QString kCopiesMade = QStringLiteral("CopiesMade");
// The hidden name of a copy until it gets its own (see makeCopies).
const QString kHiddenCopy = QStringLiteral(".~copy~");
// How the file layer's temporary names begin.
const QString kPartial = QStringLiteral(".~#~");
// The entries into one element after which a job is taken for one that
// circles in a loop no hold or filter ends for it, and stopped.
constexpr int kEntryLimit = 1000;

// kEntryLimit; in a build with the tests, a lower one the tests may give
// (LOMVARD_TEST_ENTRY_LIMIT=n), read once.
int entryLimit()
{
#ifdef LOMVARD_TEST_HOOKS
    static const int lowered = qEnvironmentVariableIntValue("LOMVARD_TEST_ENTRY_LIMIT");
    if (lowered > 0)
        return lowered;
#endif
    return kEntryLimit;
}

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
    // The job's entry here, saved with the step.
    next->countEntry(elementId);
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
    // A copy's file until the job's own ticket records it (see makeCopies).
    QString hiddenPath;
};

// The connections of `connections` (in the order triedInOrder() gives)
// that take the job at `job`, each with the step its ticket makes, the
// first the one that keeps the job's own file and ticket: every ordinary
// connection whose filters pass the job, and an "All Other Files" one only
// when no ordinary one did. The filters judge the job's original path;
// `seen` says that `jobIsFolder` was looked at already. A connection whose
// far element is missing takes nothing, and is counted in `missing`.
QList<Branch> acceptingBranches(const Flow *flow, const QList<FlowObject> &connections,
                                const QFileInfo &job, const QString &originalPath,
                                bool &jobIsFolder, bool seen, int *missing)
{
    bool ordinaryAccepted = false;
    QList<Branch> branches;
    for (const FlowObject &connection : connections) {
        const bool passes =
            connection.canTransmitFile(job, originalPath, jobIsFolder, &connections,
                                       seen ? &jobIsFolder : nullptr);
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
            ++*missing;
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
    return branches;
}

// Takes back a copy made for a branch: its file, its companion and the
// watchers' ignore mark.
void dropCopy(const Branch &branch, FileManager *files)
{
    files->isIgnoredFile(branch.step.path, true);
    FileHandler::removeDotUnderscore(branch.hiddenPath);
    FileHandler::remove(branch.hiddenPath, true);
}

// Copies the job at `jobPath` for every branch but the first, beside it
// under a fresh unique name prefix (each branch's step path). Each copy
// is made under a hidden name of its own first (see ActionArrival::
// copyHiddenName), which it leaves only once the job's own ticket records
// it. The index of the first branch whose copy could not be made, with the
// copies made before it taken back, and the system's reason in `cause`
// (empty when none was met); -1 when all are made.
qsizetype makeCopies(QList<Branch> &branches, const QString &jobPath, FileManager *files,
                     ILogInterface *log, QString *cause)
{
    const QFileInfo job(jobPath);
    for (qsizetype i = 1; i < branches.size(); ++i) {
        log->log(SevProgress, QStringLiteral("Copying job for the connection..."), false);
        const QString newName = files->generateFileName(job.fileName(), true, false);
        QString path;
        QString hidden;
        if (!newName.isEmpty()) {
            path = QDir(job.absolutePath()).filePath(newName);
            hidden = QDir(job.absolutePath())
                         .filePath(ActionArrival::copyHiddenName(FileManager::getPrefix(newName),
                                                                 FileManager::getPrefix(job.fileName())));
            // The folder's watcher must not take the copy for a new job.
            files->addIgnoredFile(path);
        }
        if (path.isEmpty() || !FileHandler::copy(jobPath, hidden, log)) {
            *cause = path.isEmpty() ? QString() : FileHandler::lastFailureCause();
            if (!path.isEmpty())
                files->isIgnoredFile(path, true);
            for (qsizetype made = 1; made < i; ++made)
                dropCopy(branches.at(made), files);
            return i;
        }
        branches[i].step.path = path;
        branches[i].hiddenPath = hidden;
    }
    return -1;
}

// Gives the copy of `branch` its name, once the job's own ticket records it.
bool revealCopy(const Branch &branch, ILogInterface *log)
{
    QString placed;
    if (FileHandler::rename(branch.hiddenPath, branch.step.path, placed, QString(), false, log)
        && placed == branch.step.path)
        return true;
    log_error(QStringLiteral("Copy of the job can't get its name: ") + branch.step.path,
              QLatin1String(kContext));
    return false;
}

// The retry interval of unreachable folders, in minutes.
qint64 retryMinutes()
{
    return qint64(SarocServer::mServerSettings.getRetryUnreachableFolder());
}

// The job whose copy for `failed` could not be made: says so, naming the
// job, the connection and the system's reason (`cause`, may be empty),
// and has its ticket (which the job thread grants, see JobRetry) tried
// again later. The job stays in its folder as it arrived.
void waitForCopy(const IJT *ticket, const QFileInfo &job, const Branch &failed, const QString &cause,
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
    ActionArrival::retryGrantedLater(ticket);
}

// Parks the job at `jobPath`, which arrived in `element`, as a problem job
// for `reason`, its record written into `record` (a ticket of the caller's
// own). False when it could not be moved (the move said why): it then
// stays as it arrived.
bool parkJob(const QString &reason, const Flow *flow, const FlowObject &element, const IJTAction &action,
             const QString &jobPath, const QString &module, IJT *record, ILogInterface *log)
{
    const QFileInfo job(jobPath);
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    ProblemJobInfo problem;
    problem.message = reason;
    problem.reason = reason;
    problem.logMessage.severity = SevError;
    problem.logMessage.module = module;
    problem.logMessage.operation = reason;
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
    problem.module = module;
    problem.time = Clock::now().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
    return FileHandler::moveProblemFile(&problem, log, flow, record);
}

} // namespace

void ActionArrival::retryLater(IJT *ticket)
{
    JobRetry::waitOwn(ticket, retryMinutes());
}

bool ActionArrival::retryGrantedLater(const IJT *ticket)
{
    return JobRetry::waitGranted(ticket, retryMinutes());
}

bool ActionArrival::waitsForRetry(const IJT *ticket)
{
    return JobRetry::waits(ticket);
}

QString ActionArrival::copyHiddenName(const QString &copyId, const QString &jobId)
{
    return kHiddenCopy + copyId + QLatin1Char('~') + jobId;
}

namespace {

// The ids (upper case) of the jobs whose tickets are alive in this process.
QSet<QString> jobsAlive()
{
    QSet<QString> ids;
    for (const QString &family : JobFamiliesHandler::getFamilies()) {
        for (const QString &id : JobFamiliesHandler::getFamilyMembers(family))
            ids.insert(id.toUpper());
    }
    return ids;
}

// Whether the ticket of the job `jobId` records the copy `copyId` as made:
// true also when the job has no ticket any more (it went on long ago).
bool copyRecorded(const QString &jobId, const QString &copyId)
{
    const std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    if (!ticket)
        return !FileManager::ticketExists(QStringLiteral("_") + jobId + QStringLiteral("_x"));
    for (const IJTAction &action : ticket->getActionList()) {
        const QStringList made =
            action.getProperty(kCopiesMade).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (made.contains(copyId, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Settles the hidden copies in `folder`, and `depth` levels below it;
// `budget` counts the entries left to look at (a bound against a tree
// without end).
void settleCopiesIn(const QString &folder, int depth, const QSet<QString> &alive,
                    ILogInterface *log, qint64 &budget)
{
    FileManager *files = FileManager::instance();
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (--budget < 0)
            return;
        const QString name = entry.fileName();
        // A copy cut short on its way to its hidden name: the file layer's
        // temporary name of it (".~#~<hex>_" and that name).
        const qsizetype partial = name.startsWith(kPartial) ? name.indexOf(QLatin1Char('_')) : -1;
        if (partial > 0 && QStringView(name).mid(partial + 1).startsWith(kHiddenCopy)) {
            const QStringList ids = name.mid(partial + 1 + kHiddenCopy.size()).split(QLatin1Char('~'));
            if (ids.size() == 2 && !alive.contains(ids.at(0).toUpper())
                && !alive.contains(ids.at(1).toUpper())) {
                FileHandler::remove(entry.absoluteFilePath(), true);
                log_debug(QStringLiteral("Copy cut short is removed: ") + entry.absoluteFilePath(),
                          QLatin1String(kContext));
            }
            continue;
        }
        if (!name.startsWith(kHiddenCopy)) {
            if (depth > 0 && entry.isDir() && !entry.isSymLink()
                && !name.startsWith(QLatin1Char('.')))
                settleCopiesIn(entry.absoluteFilePath(), depth - 1, alive, log, budget);
            continue;
        }
        const QStringList ids = name.mid(kHiddenCopy.size()).split(QLatin1Char('~'));
        if (ids.size() != 2 || !FileManager::isJobId(ids.at(0)) || !FileManager::isJobId(ids.at(1)))
            continue;
        const QString &copyId = ids.at(0);
        const QString &jobId = ids.at(1);
        if (alive.contains(copyId.toUpper()) || alive.contains(jobId.toUpper()))
            continue; // being made now
        const QString hidden = entry.absoluteFilePath();
        const std::unique_ptr<IJT> copy(files->getFileIJTByPrefix(copyId));
        const QString named = copy ? copy->getActiveFileName() : QString();
        Branch branch;
        branch.hiddenPath = hidden;
        branch.step.path = named;
        if (copy && QFileInfo(named).absolutePath() == dir.absolutePath()
            && FileManager::getPrefix(QFileInfo(named).fileName()).compare(copyId, Qt::CaseInsensitive) == 0
            && copyRecorded(jobId, copyId)) {
            if (revealCopy(branch, log))
                log_debug(QStringLiteral("Copy made before the server ended gets its name: ") + named,
                          QLatin1String(kContext));
            continue;
        }
        // Its job's ticket never recorded it: the job arrives again.
        FileHandler::removeDotUnderscore(hidden);
        FileHandler::remove(hidden, true);
        if (copy) {
            const QString ticketPath = copy->getFileName(true);
            if (!ticketPath.isEmpty())
                FileHandler::remove(ticketPath, true);
        }
        log_debug(QStringLiteral("Copy its job never recorded is removed: ") + hidden,
                  QLatin1String(kContext));
    }
}

} // namespace

void ActionArrival::settleCopies(const Flow *flow, ILogInterface *log)
{
    if (!flow)
        return;
    if (!log)
        log = Logging::instance();
    // Copies are made beside their jobs, in the levels of a submit
    // hierarchy too.
    constexpr int kLevels = 8;
    qint64 budget = 4000000;
    const QSet<QString> alive = jobsAlive();
    QSet<QString> seen;
    for (const FlowObject &object : flow->getFlowObjects()) {
        const QString folder = object.getFolderPath(true);
        if (folder.isEmpty() || seen.contains(folder) || !QFileInfo(folder).isDir())
            continue;
        seen.insert(folder);
        const bool levels = object.getFieldAsString(XMLKey::TYPE) == XMLValues::SUBMITHIERARCHY;
        settleCopiesIn(folder, levels ? kLevels : 0, alive, log, budget);
    }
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
    log->log(SevProgress, kArrived, false);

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
    // A job just taken in was looked at as it took its prefix: the filters
    // need no look of their own then.
    bool jobIsFolder = false;
    const bool seen = ticket->takeItemSeen(jobPath, jobIsFolder);
    if (!seen)
        jobIsFolder = job.isDir();
    const FlowObject element = flow->getFlowObject(elementId);
    const QString elementType =
        element.isNull() ? QString() : element.getFieldAsString(XMLKey::TYPE);
    const QList<FlowObject> connections = triedInOrder(flow->getOutgoingConnections(elementId));
    FileManager *files = fileManager();

    // A job that entered this element as often as the limit says circles
    // in a loop that no hold or filter ends for it: it is stopped here, as
    // a problem job (its retry starts the counts afresh). One found in a
    // problem files folder stays where it is.
    const int entries = ticket->getEntryCount(elementId) + 1;
    if (entries >= entryLimit()) {
        const QString elementName = element.isNull() ? elementId : element.getFieldAsString(XMLKey::NAME);
        const QString reason = QStringLiteral("The job entered element '%1' %2 times: it was stopped as a loop")
                                   .arg(elementName)
                                   .arg(entries);
        if (info == XMLValues::PROBLEMFILESFOLDER) {
            LogMessage stopped;
            stopped.severity = SevError;
            stopped.operation = QStringLiteral("Job '%4' stays in the problem jobs folder. Reason: %1");
            stopped.argument = reason;
            stopped.file = job.fileName();
            stopped.folder = job.absolutePath();
            stopped.outfile = job.fileName();
            stopped.outfolder = job.absolutePath();
            log->log(stopped, false);
            cleanupBeforeExit();
            return JobFinished;
        }
        const std::unique_ptr<IJT> record(ticket->createUpdated());
        record->countEntry(elementId);
        const bool parked = parkJob(reason, flow, element, action, jobPath, getShortName(), record.get(), log);
        if (!parked)
            retryGrantedLater(ticket); // it stays as it arrived, and is tried again
        cleanupBeforeExit();
        return parked ? JobFinished : JobReturned;
    }

    // The folder filters judge the job's original path, which the executing
    // ticket holds: no connection reads the ticket file for it.
    int missing = 0;
    QList<Branch> branches = acceptingBranches(flow, connections, job, ticket->getOriginalPath(),
                                               jobIsFolder, seen, &missing);
    for (int i = 0; i < missing; ++i)
        log_assert(QStringLiteral("Invalid pointer to flow object"), QLatin1String(kContext));

    // Every further branch gets its copy before any branch goes on: a copy
    // that can't be made (a full disk) leaves the job as it arrived, to be
    // tried again later, so that no branch is lost and none is made twice.
    QString cause;
    const qsizetype failed = makeCopies(branches, jobPath, files, log, &cause);
    if (failed >= 0) {
        waitForCopy(ticket, job, branches.at(failed), cause, log);
        cleanupBeforeExit();
        return JobReturned;
    }

    std::optional<NextStep> ownStep; // the executing ticket's, when offered
    std::unique_ptr<IJT> ownNext;    // or its updated copy
    bool ownHold = false;            // the job's own branch is held
    bool ticketUsed = false;  // the job's own file and ticket went to a connection
    bool stripSource = false; // the job's companion goes once all copies are made
    QList<IJT *> ready;       // owned until handed to the server
    QList<IJT *> held;        // likewise, for the held connections
    QList<const Branch *> copies; // whose tickets are saved
    for (Branch &branch : branches) {
        NextStep &step = branch.step;
        std::unique_ptr<IJT> next;
        const bool link = ticketUsed; // a copy: its file is linked to the new ticket
        if (!ticketUsed) {
            step.path = jobPath;
            if (!keepsCompanion(step.destinationType))
                stripSource = true;
            ticketUsed = true;
            ownHold = step.hold;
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
                FileHandler::removeDotUnderscore(branch.hiddenPath);
        }
        if (!makeNextStep(next.get(), elementId, step, !link)) {
            // Asserted; the job stays where it is, a copy's file goes.
            if (link)
                dropCopy(branch, files);
            continue;
        }
        if (!link) {
            ownNext = std::move(next);
            continue;
        }
        // A copy is a new job: its ticket is flushed (one write per
        // ticket: linking the copy saves it).
        if (!files->setFileIJT(step.path, next.get())) {
            dropCopy(branch, files);
            continue;
        }
        copies.append(&branch);
        (step.hold ? held : ready).append(next.release());
    }

    // The job's own ticket, as its first branch's step, records the copies
    // made for the others. It is saved after their tickets and before they
    // get their names, at once (not flushed: the names that follow must not
    // outrun it): a crash before the save leaves the copies under their
    // hidden names, and the job as just arrived, to arrive again; one after
    // it leaves copies the job's ticket names, which get their names at the
    // flow's next start (see settleCopies). So the job and each copy are one
    // job each, whenever the server was killed. A job that splits into no
    // copy is saved as before: not flushed, and after a crash that lost this
    // save the ticket on disk still shows the job as just arrived, so it
    // arrives again and takes the same connection. It waits longer than
    // other saves: the job's next step mostly saves it again meanwhile, and
    // only that text is written.
    // An offered ticket is changed through the offer (TicketHandOn), whose
    // job thread holds it.
    IJT *own = ownStep ? TicketHandOn::offered(ticket) : ownNext.get();
    bool ownMade = ownNext != nullptr;
    if (ownStep)
        ownMade = own && makeNextStep(own, elementId, *ownStep, true);
    if (ownMade) {
        if (!copies.isEmpty()) {
            QStringList ids;
            for (const Branch *copy : std::as_const(copies))
                ids << FileManager::getPrefix(QFileInfo(copy->step.path).fileName());
            own->getActiveAction().setProperty(kCopiesMade, ids.join(QLatin1Char(' ')));
        }
        own->save(copies.isEmpty() ? SaveDurability::HandedOn : SaveDurability::Unflushed);
        if (ownStep)
            TicketHandOn::take(ticket);
        else
            (ownHold ? held : ready).prepend(ownNext.release());
    }
    // Only copies the job's ticket records get their names.
    for (const Branch *copy : std::as_const(copies)) {
        if (!ownMade || !revealCopy(*copy, log)) {
            if (!ownMade)
                dropCopy(*copy, files);
            for (QList<IJT *> *list : {&ready, &held}) {
                list->removeIf([&](IJT *made) {
                    if (made->getActiveFileName() != copy->step.path)
                        return false;
                    delete made;
                    return true;
                });
            }
        }
    }
    for (IJT *waiting : std::as_const(held)) {
        if (m_pServer)
            m_pServer->addHeldIJT(waiting); // the queue owns it now
        else
            delete waiting;
    }
    held.clear();

    if (stripSource)
        FileHandler::removeDotUnderscore(jobPath);

    if (!ticketUsed && info != XMLValues::PROBLEMFILESFOLDER) {
        // The problem-job record is written into a ticket of our own: the
        // executing one belongs to the job thread.
        const std::unique_ptr<IJT> record(ticket->createUpdated());
        if (!parkJob(kNoConnection, flow, element, action, jobPath, getShortName(), record.get(), log)) {
            // Not parked (the move said why): the job stays as it arrived
            // and is tried again, as a job for a full folder is (no branch
            // was made).
            retryGrantedLater(ticket);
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

ActionArrival::AtOnce ActionArrival::arriveAtOnce(const Flow *flow, IJT *ticket)
{
    const IJT *const job = ticket;
    const IJTAction action = job ? job->getActiveAction() : IJTAction();
    if (!flow || action.isNull() || !m_ready || job->getActiveActionType() != getName()
        || action.getProperty(XMLKey::INFO) == XMLValues::PROBLEMFILESFOLDER
        || isProblemObject(flow, ticket))
        return AtOnce::Declined;
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    const QString jobPath = action.getProperty(XMLKey::SOURCEFILENAME);
    if (ticket->getEntryCount(elementId) + 1 >= entryLimit())
        return AtOnce::Declined;
    bool jobIsFolder = false;
    const bool seen = ticket->takeItemSeen(jobPath, jobIsFolder);
    if (!seen)
        jobIsFolder = QFileInfo(jobPath).isDir();
    const QList<FlowObject> connections = triedInOrder(flow->getOutgoingConnections(elementId));
    int missing = 0;
    const QList<Branch> branches = acceptingBranches(flow, connections, QFileInfo(jobPath),
                                                     ticket->getOriginalPath(), jobIsFolder,
                                                     seen, &missing);
    if (missing > 0 || branches.size() != 1 || branches.first().step.hold) {
        // The usual step looks again (the look is kept for it).
        ticket->setItemSeen(jobPath, jobIsFolder);
        return AtOnce::Declined;
    }

    // From here on the step is the one a job thread would run, and logs
    // what it logs.
    const std::unique_ptr<ILogInterface> log(
        LogManager::createLogInterface(getShortName(), ticket, flow));
    SarocServer::addStepParameters(ticket, getTaskCategory(), false);
    log->log(SevStart, IJTProcessor::startedText(), false);
    initJobExecution(ticket);
    bool made = false;
    bool threw = false;
    try {
        initBeforeStart();
        log->log(SevProgress, kArrived, false);
        NextStep step = branches.first().step;
        step.path = jobPath;
        made = makeNextStep(ticket, elementId, step, true);
        if (made) {
            // Not saved here: the next step saves the ticket as it runs,
            // and only that text is written (the queue saves it if it drops
            // the job unrun). The file meanwhile holds the job as just
            // taken in; after a crash it arrives again and takes the same
            // connection.
            ticket->oweSave();
            if (!keepsCompanion(step.destinationType))
                FileHandler::removeDotUnderscore(jobPath);
        }
        cleanupBeforeExit();
    } catch (...) {
        threw = true;
    }
    if (threw) {
        // Out of memory, say: said as a job thread says it, outside the
        // handler. The job stays where it is, with the ticket it was taken
        // in with on disk, and is taken again at the next start.
        logJobFailure(log.get(), QStringLiteral("Unhandled exception in plugin %1 occurred -- job failed"));
        return AtOnce::Ended;
    }
    log->log(SevEnd, IJTProcessor::finishedText(), false);
    return made ? AtOnce::HandedOn : AtOnce::Ended;
}
