/*
 * Takes a job apart in two passes: executeJobImpl first walks the job through handleJobItems and
 * dismantleItem, which only plan the parts and their child tickets in m_outputs, and then moves
 * them all with one JobHandOver::place call. Each part that arrived in the backing folder is
 * queued on the server with an "Arrival" action. Because nothing moves during the walk, a missing
 * backing folder can still hold the job whole. m_allItemsMoved links both passes: it decides
 * whether the job folder is removed and whether the job ends as a problem. At flow activation
 * processDismantledJobs queues again what was left in the backing folder.
 */
#include "server/engine/actiondismantlejob.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/fileextensionmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobhandover.h"
#include "core/jobs/problemprocessmanager.h"
#include <QDir>
#include <algorithm>
#include <memory>

using namespace DVCore;

namespace {

// Serves both as the element's name and as the module in the "Processed" occurrence of each part,
// so the two agree.
const QString kName = QStringLiteral("JobDismantler");
const QString kExecuteContext = QStringLiteral("ActionDismantleJob::executeJobImpl");
// Used for the log entry and for the problem object of the same failure, so both read alike.
const QString kBackingMissing = QStringLiteral("Failed to find Job dismantler backing folder");

// The log pointer may be null in executeJobImpl, so its messages go through these two helpers;
// direct uses of `log` there need their own check.
void say(ILogInterface *log, Severity severity, const QString &text, bool problem)
{
    if (log)
        log->log(severity, text, problem);
}

void say(ILogInterface *log, Severity severity, const QString &text, const QString &argument,
         bool problem)
{
    if (log)
        log->log(severity, text, argument, problem);
}

// The visible entries of a folder, files and folders, in no order.
QList<QFileInfo> folderEntries(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// A number field, or `fallback` when the element lacks it or it is no number.
int numberField(const FlowObject &element, const QString &key, int fallback, const IJT *ticket,
                ILogInterface *log)
{
    // The field is looked up first so that a missing one gives the fallback without a parse
    // attempt. An element without "SubfolderLevels", for example, is read as 1.
    if (!element.hasField(key))
        return fallback;
    bool ok = false;
    const int value = element.getFieldAsInt(key, &ok, ticket, log);
    return ok ? value : fallback;
}

// A Yes/No field, or `fallback` when the element lacks it.
bool boolField(const FlowObject &element, const QString &key, bool fallback, const IJT *ticket,
               ILogInterface *log)
{
    if (!element.hasField(key))
        return fallback;
    return element.getFieldAsBool(key, ticket, log);
}

// Takes off one slash at most: "/a/" becomes "/a", and a lone "/" becomes empty, which
// dismantleItem relies on when it puts names in front.
void chopTrailingSlash(QString &path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
}

// A message of the server's log naming the flow and the dismantler.
LogMessage elementMessage(const Flow *flow, const FlowObject &dismantler)
{
    LogMessage message;
    message.flow = flow ? flow->getFlowName() : QString();
    message.element = dismantler.getFieldAsString(XMLKey::NAME);
    return message;
}

} // namespace

ActionDismantleJob::ActionDismantleJob(SarocServer *server) : m_pServer(server)
{
    m_ready = true;
}

QString ActionDismantleJob::getName()
{
    return kName;
}

QString ActionDismantleJob::getShortName()
{
    return QStringLiteral("Job dismantler");
}

JobResult ActionDismantleJob::executeJobImpl(const Flow *flow, const IJT *ticket,
                                             ILogInterface *log)
{
    // Paired with cleanupBeforeExit: each return below calls it first, and a new early return has
    // to do the same.
    initBeforeStart();
    say(log, SevProgress, QStringLiteral("Dismantling job..."), false);

    // A missing ticket is turned into an empty action, so it ends in the same error as a ticket
    // without an active action.
    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull()) {
        say(log, SevError, QStringLiteral("Internal job ticket is corrupt"), true);
        cleanupBeforeExit();
        return JobFailed;
    }
    m_jobPath = action.getProperty(XMLKey::SOURCEFILENAME);
    const QFileInfo job(m_jobPath);
    // QFileInfo::exists follows links and is false for a link whose target is gone. The isSymLink
    // test lets such a link through, as the link itself is the job.
    if (m_jobPath.isEmpty() || (!job.exists() && !job.isSymLink())) {
        say(log, SevError, QStringLiteral("Input file '%1' does not exist"), m_jobPath, true);
        cleanupBeforeExit();
        return JobFailed;
    }
    // A link to a folder is a job of its own, never opened: what it points
    // to lies outside the job.
    const bool isFolderJob = job.isDir() && !job.isSymLink();
    m_jobName = isFolderJob ? FileManager::fileNameWithoutPrefix(job.fileName()) : QString();
    m_dismantlerId = action.getProperty(XMLKey::OBJECTID);
    // A null flow also ends in the error below, so `flow` can be dereferenced after this check.
    const FlowObject dismantler = flow ? flow->getFlowObject(m_dismantlerId) : FlowObject();
    if (dismantler.isNull()) {
        say(log, SevError, QStringLiteral("Flow definition is corrupt: missing dismantler object"),
            true);
        cleanupBeforeExit();
        return JobFailed;
    }

    // A run that a kill cut short after its hand-over was recorded: the
    // parts still in the job go on (each queued for its arrival), nothing
    // is taken apart again.
    QStringList finished;
    // Has to come before the job is listed, since a recorded hand-over means its parts were
    // already chosen and named; listing again would give the remaining ones new names and tickets.
    // The call takes a ticket it can change, hence the cast.
    const bool wasCut =
        JobHandOver::finishByElement(*const_cast<IJT *>(ticket), m_jobPath, finished);
    for (const QString &part : std::as_const(finished)) {
        // The ticket read for a part belongs to this loop until addIJT gets it; without a server
        // it is deleted here.
        IJT *child = fileManager()->getFileIJT(part);
        if (child && m_pServer)
            m_pServer->addIJT(child);
        else
            delete child;
    }
    if (wasCut) {
        say(log, SevInfo, QStringLiteral("Job dismantler operation completed"), false);
        cleanupBeforeExit();
        return JobFinished;
    }

    m_subfolderLevels = numberField(dismantler, XMLKey::SUBFOLDERLEVELS, 1, ticket, log);
    // A folder job starts with its direct entries, which count as level 1. A file or a link is its
    // own single item, so it passes through the same steps and ends up in the backing folder too.
    QList<QFileInfo> items;
    if (isFolderJob)
        items = folderEntries(m_jobPath);
    else
        items.append(job);

    // Reset for each job, because the element object is used again and these members would
    // otherwise still describe the previous job.
    m_allItemsMoved = true;
    m_attachHierarchyInfo = boolField(dismantler, XMLKey::ATTACHHIERARCHYINFO, false, ticket, log);
    m_backingFolder = getDismantlerTempFolder(dismantler);

    m_outputs.clear();
    // False means the backing folder is missing. The parts planned so far are only dropped from
    // the list: no file has moved yet, so the job is still complete when it is held. An empty job
    // folder plans no part and therefore never gets here.
    if (!handleJobItems(items, 1, ticket, log, dismantler, flow)) {
        m_outputs.clear();
        // Logged before the problem object is added, because that call takes the log's last
        // message as its own; no other message should come between the two.
        say(log, SevError, kBackingMissing, false);
        Flow problemFlow(*flow); // shares the document; the registry only reads it
        ProblemProcessManager::instance()->addProblemObject(
            &problemFlow, m_dismantlerId, QStringLiteral("Control"), job.fileName(), kBackingMissing,
            log ? log->getLastMessage() : nullptr);
        cleanupBeforeExit();
        return JobHeld;
    }

    // The parts go out through the hand-over, the job folder with its last
    // step; each part that went is queued for its arrival.
    const HandOverResult handed = JobHandOver::place(
        m_outputs, ticket, m_jobPath,
        m_allItemsMoved ? JobHandOver::Release::RemoveByElement : JobHandOver::Release::Keep, log);
    for (const HandOverOutput &part : std::as_const(m_outputs)) {
        // An empty `placed` means the part never reached the backing folder. It gets no queue
        // entry, and clearing m_allItemsMoved here makes the job end as a problem below, while the
        // other parts still go on.
        if (part.placed.isEmpty()) {
            say(log, SevError, QStringLiteral("Can't rename file %1 from the job"), part.item, false);
            m_allItemsMoved = false;
            continue;
        }
        if (!part.ticket)
            continue;
        // The server gets the ticket createUpdated returns, not the one held by m_outputs, as that
        // list is cleared right after the loop.
        if (m_pServer)
            m_pServer->addIJT(part.ticket->createUpdated());
        else
            log_assert(QStringLiteral("No server to queue the job: ") + part.placed, kExecuteContext);
    }
    m_outputs.clear();
    // Completion needs all three: no item left behind, a hand-over without error, and a job folder
    // that is really gone from the disk. Otherwise the job is marked as a problem, and the
    // assertion is added only when the first two held and the folder still exists.
    if (m_allItemsMoved && handed.ok && !QFileInfo::exists(m_jobPath)) {
        say(log, SevInfo, QStringLiteral("Job dismantler operation completed"), false);
    } else if (log) {
        if (m_allItemsMoved && handed.ok)
            log_assert(QStringLiteral("Can't delete job folder: ") + m_jobPath, kExecuteContext);
        log->markJobAsProblem();
    }
    cleanupBeforeExit();
    return JobFinished;
}

bool ActionDismantleJob::handleJobItems(QList<QFileInfo> &items, int level, const IJT *ticket,
                                        ILogInterface *log, const FlowObject &dismantler,
                                        const Flow *flow)
{
    // Depth-first walk that consumes `items`. With m_subfolderLevels 2, a folder at level 1 is
    // opened and its entries are handled at level 2, where 2 < 2 fails, so a folder found there
    // becomes one part with all its content. With 1, no folder is opened. An opened folder is no
    // part itself, so an empty one yields nothing.
    while (!items.isEmpty()) {
        const QFileInfo item = items.takeFirst();
        const QString name = item.fileName();
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (item.isDir() && !item.isSymLink() && level < m_subfolderLevels) {
            QList<QFileInfo> entries = folderEntries(item.absoluteFilePath());
            // A missing backing folder concerns the whole job, so false goes straight up through
            // all levels instead of on to the next entry.
            if (!handleJobItems(entries, level + 1, ticket, log, dismantler, flow))
                return false;
            continue;
        }
        if (!dismantleItem(item, ticket, log, dismantler, flow))
            return false;
    }
    return true;
}

bool ActionDismantleJob::dismantleItem(const QFileInfo &item, const IJT *ticket,
                                       ILogInterface *log, const FlowObject &dismantler,
                                       const Flow *flow)
{
    const QString itemPath = item.absoluteFilePath();
    // Held by a unique_ptr so that the early returns below free the child ticket; it is released
    // only when the part is complete.
    std::unique_ptr<IJT> child(ticket->createChild());

    // Names are put in front from the inside out: folder levels, then job name, then dismantler
    // name, then the path the ticket already had. For an item directly in job folder "Job", "/" is
    // chopped to nothing, the job name makes it "Job/", and the last steps turn that into "/Job".
    QString location;
    if (m_attachHierarchyInfo) {
        const int levels =
            numberField(dismantler, XMLKey::INCLUDESUBFOLDERSLEVEL, 1, ticket, log);
        const bool fromTop = boolField(dismantler, XMLKey::INCLUDETOPSUBFOLDERS, true, ticket, log);
        location = getLocationPath(itemPath, m_jobPath, levels, fromTop);
        chopTrailingSlash(location);
        if (dismantler.getFieldAsBool(XMLKey::INCLUDEJOBNAME, ticket, log) && !m_jobName.isEmpty())
            location = m_jobName + QLatin1Char('/') + location;
        if (dismantler.getFieldAsBool(XMLKey::INCLUDEDISMANTLERNAME, ticket, log))
            location = dismantler.getFieldAsString(XMLKey::NAME, ticket, log) + QLatin1Char('/')
                + location;
        if (dismantler.getFieldAsBool(XMLKey::KEEPEXISTINGINFO, ticket, log))
            location = child->getLocationPath() + QLatin1Char('/') + location;
        // A lone "/" is kept as it is; any other path loses its closing slash, and the step after
        // that makes sure it starts with one.
        if (location != QLatin1String("/"))
            chopTrailingSlash(location);
        if (!location.startsWith(QLatin1Char('/')))
            location.prepend(QLatin1Char('/'));
    }

    const QString newName = fileManager()->generateFileName(item.fileName(), true, true);
    // The only source of false, meaning that no item can be placed. A name unfit for this one item
    // is handled below and returns true.
    if (m_backingFolder.isEmpty())
        return false;

    // The new name is an entry name of the job plus a prefix (and perhaps a
    // mapped extension): it has to land directly in the backing folder.
    const QDir backing(m_backingFolder);
    QString target = newName.isEmpty() ? QString() : backing.absoluteFilePath(newName);
    if (!target.isEmpty() && SarocServer::mServerSettings.getAddExtension())
        target = FileExtensionManager::adjustNameWithExtension(itemPath, target);
    // Compares the parent folder of the target with the backing folder. A name such as "sub/x"
    // would have ".../sub" as its parent and is refused, as is the name "..", so a part can't land
    // elsewhere.
    const bool inBacking = !target.isEmpty()
        && QFileInfo(target).absolutePath() == backing.absolutePath()
        && QFileInfo(target).fileName() != QLatin1String("..");

    // Only this item stays behind: it is not added to m_outputs, and the cleared flag keeps the
    // job folder and later marks the job as a problem.
    if (!inBacking) {
        say(log, SevError, QStringLiteral("Can't rename file %1 from the job"), itemPath, false);
        m_allItemsMoved = false;
        return true;
    }

    // The part's ticket as it goes on: named at its place in the backing
    // folder by the hand-over, its arrival queued once it is there.
    const IJTAction action = ticket->getActiveAction();
    child->setState(IJTStateMoved);
    child->addOccurrence(OccurrenceFullInfo(QStringLiteral("Processed"), flow, kName, &action));
    child->setActiveFileName(target);
    if (m_attachHierarchyInfo)
        child->setLocationPath(location);
    child->setOriginalPath(getFullItemPath(itemPath, m_jobPath));
    const QList<EmailInfo> email = dismantler.getEmailInfo(m_jobName, ticket, log);
    if (!email.isEmpty())
        child->addEmailInfo(email);
    // The arrival names the dismantler as its object, so the part is sent along the dismantler's
    // outgoing connections. The action has to be added before it can be made active, because its
    // id is read from the added action.
    const IJTAction arrival = child->addAction(QStringLiteral("0"), m_dismantlerId, target,
                                               QStringLiteral("Arrival"), QStringLiteral("Normal"));
    child->setActiveActionId(arrival.getProperty(XMLKey::ID_));
    HandOverOutput part;
    part.item = itemPath;
    part.folder = backing.absolutePath();
    part.name = QFileInfo(target).fileName();
    // The ticket's ownership moves from the unique_ptr to the part here, so `child` must not be
    // used after this line.
    part.ticket.reset(child.release());
    m_outputs.append(part);
    return true;
}

QString ActionDismantleJob::getLocationPath(const QString &itemPath, const QString &jobPath,
                                            int levels, bool fromTop)
{
    // The folder that contains the item, not the item itself, so a folder taken as a part doesn't
    // appear in its own location path.
    QString relative = QFileInfo(QFileInfo(itemPath).absolutePath()).absoluteFilePath();
    const QString job = QFileInfo(jobPath).absoluteFilePath();
    // Inside the job folder means the folder itself or below it at a
    // separator: "/x/Job2" is not inside "/x/Job".
    if (relative != job && !relative.startsWith(job + QLatin1Char('/')))
        return QString();
    // For job "/in/Job" and item "/in/Job/a/b/c.txt", "/a/b" is left and splits into "a" and "b".
    // With `levels` 1 the result is "/a" from the top and "/b" from the item's end; with 2 or more
    // it is "/a/b".
    relative.remove(0, job.size());
    QStringList names = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (levels <= 0)
        names.clear();
    else if (names.size() > levels)
        names = fromTop ? names.mid(0, levels) : names.mid(names.size() - levels);
    return QLatin1Char('/') + names.join(QLatin1Char('/'));
}

QString ActionDismantleJob::getFullItemPath(const QString &path, const QString &base)
{
    if (!path.startsWith(base))
        return QString();
    // The slash after `base` stays: "/in/Job/a/c.txt" without "/in/Job" gives "/a/c.txt". When
    // both paths are equal, as for a single-file job, the result is empty.
    return path.mid(base.size());
}

QString ActionDismantleJob::getDismantlerTempFolder(const FlowObject &dismantler)
{
    const QString folder = dismantler.getFieldAsString(XMLValues::INJECTEDPATH);
    // A path that exists but is a file counts as missing too, since isDir is false for it.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    return folder;
}

void ActionDismantleJob::processDismantledJobs(const FlowObject &dismantler, const Flow *flow,
                                               SarocServer *server)
{
    const QString context = QStringLiteral("ActionDismantleJob::processDismantledJobs");
    if (!flow || !server) {
        log_assert(QStringLiteral("Missing flow or server"), context);
        return;
    }
    ILogInterface *log = SarocServer::logInterface();
    const QString folder = dismantler.getFieldAsString(XMLValues::INJECTEDPATH);
    if (folder.isEmpty()) {
        log->log(SevError, QStringLiteral("Job dismantler backing folder path is empty"),
                 elementMessage(flow, dismantler), false);
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        log->log(SevError, QStringLiteral("Job dismantler backing folder '%1' does not exist"), folder,
                 elementMessage(flow, dismantler), false);
        return;
    }

    // QDir::System adds entries that AllEntries alone leaves out, such as FIFOs on Unix, so these
    // are looked at as well.
    const QList<QFileInfo> entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        IJT *ticket = FileManager::instance()->getFileIJT(entry.absoluteFilePath());
        // Without a ticket there is nothing to queue; the entry stays in the backing folder and
        // the warning names it.
        if (!ticket) {
            log->log(SevWarning, QStringLiteral("Failed to find job ticket for job '%1'"),
                     entry.fileName(), elementMessage(flow, dismantler), false);
            continue;
        }
        const IJTState state = ticket->getState();
        // No job is running for these tickets at activation, so both states are put back to Copied
        // and saved. The ticket then falls through to the checks below, which choose between
        // arrival, queue and hold.
        if (state == IJTStateProcessing || state == IJTStateFailed) {
            log_debug(QStringLiteral("Inconsistent IJT state: ") + ticket->getActiveFileName(),
                      QStringLiteral("WatchFolderObserver::update"));
            ticket->setState(IJTStateCopied);
            ticket->save();
        }
        // Any other state needs no decision about a connection. This covers parts that
        // dismantleItem left as Moved with their arrival still to run.
        if (ticket->getState() != IJTStateCopied) {
            server->addIJT(ticket);
            continue;
        }
        // A part whose arrival a kill cut short waits for no connection: it
        // arrives again.
        if (ticket->getActiveActionType() == QLatin1String("Arrival")
            && ticket->getCopiedForConnection().isEmpty()) {
            // Moved is the state dismantleItem gives a new part, so the ticket starts over as one.
            // It is saved before it is queued, so that the file's ticket already says so.
            ticket->setState(IJTStateMoved);
            ticket->save();
            server->addIJT(ticket);
            continue;
        }

        IJTAction action = ticket->getActiveAction();
        const bool held = action.getProperty(XMLKey::HOLD) == QLatin1String("Yes");
        const QString destinationId = action.getProperty(XMLKey::OBJECTID);
        const QString connectionId = ticket->getCopiedForConnection();
        const FlowObject connection = flow->getFlowObject(connectionId);
        if (connection.isNull()) {
            log_debug(QStringLiteral("Connection has been removed: ") + connectionId,
                      QStringLiteral("Checkpoint::processCopiedJobs"));
            delete ticket;
            return;
        }
        if (flow->getFlowObject(destinationId).isNull()) {
            log_debug(QStringLiteral("Object has been removed: ") + destinationId,
                      QStringLiteral("Checkpoint::processCopiedJobs"));
            delete ticket;
            return;
        }
        // A ticket that was not held is queued even if its connection is on hold now. A held one
        // is asked about again: if the connection accepts files, its hold is cleared and saved
        // before it is queued, otherwise it goes back among the held tickets.
        if (!held) {
            server->addIJT(ticket);
        } else if (connection.acceptFile()) {
            action.setProperty(XMLKey::HOLD, QStringLiteral("No"));
            ticket->save();
            server->addIJT(ticket);
        } else {
            server->addHeldIJT(ticket);
        }
    }
}
