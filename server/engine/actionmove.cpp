#include "server/engine/actionmove.h"

#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobhandover.h"
#include "core/jobs/problemprocessmanager.h"
#include "server/engine/deferredend.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <limits>
#include <memory>
#include <chrono>
#include <mutex>
#include <optional>
#include <sys/stat.h>

using namespace DVCore;

namespace {

const QString kControl = QStringLiteral("Control");
// How long the intake's look at a job it renamed, and its word on the job's
// companion, stand (see IJT::setPlaced): for a job that waited longer, a
// user may have given it a companion or changed it since, and its move
// looks.
constexpr std::chrono::milliseconds kPlacedMomentsAgo{10000};

// Something (a file, a folder or a link, dangling or not) lies at the path.
bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The connection type a move records: the connection's "Type", or for a
// traffic-light connection the kind of traffic it carries.
QString connectionTypeOf(const Flow *flow, const QString &connectionId)
{
    if (connectionId.isEmpty())
        return QString();
    const FlowObject connection = flow->getFlowObject(connectionId);
    if (connection.isNull())
        return QString();
    const QString type = connection.getFieldAsString(XMLKey::TYPE);
    if (type != XMLValues::CONNECTION_TRAFFICLIGHT)
        return type;
    const QString traffic = connection.getFieldAsString(XMLKey::TRAFFICTYPE);
    if (traffic == XMLValues::DATA)
        return XMLKey::TRAFFICDATA;
    if (traffic == XMLValues::LOG)
        return XMLKey::TRAFFICLOG;
    if (traffic == XMLValues::DATAWITHLOG)
        return XMLKey::TRAFFICDATAWITHLOG;
    return QString();
}

// The message's text with its argument in place, as problem objects
// record it.
QString filledText(const LogMessage &message)
{
    return message.operation.contains(QLatin1String("%1"))
        ? message.operation.arg(message.argument)
        : message.operation;
}

// What a move records in the ticket of the job it moved: the state, and
// the occurrence (completing the last one when `completesLast`).
void recordMove(IJT *ticket, const OccurrenceFullInfo *occurrence, bool completesLast)
{
    ticket->setState(IJTStateMoved);
    if (completesLast)
        ticket->takeLastOccurence();
    if (occurrence)
        ticket->addOccurrence(*occurrence);
}

} // namespace

// The device number of the volume of `folder` (0: unknown), looked at
// once for the folder that asked last: the folder of the tickets' folders,
// one for a server.
quint64 volumeOfFolder(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    static std::mutex mutex;
    static QString known;
    static quint64 volume = 0;
    {
        std::lock_guard<std::mutex> locker(mutex);
        if (known == folder)
            return volume;
    }
    struct stat st;
    const quint64 found =
        ::stat(QFile::encodeName(folder).constData(), &st) == 0 ? quint64(st.st_dev) : 0;
    std::lock_guard<std::mutex> locker(mutex);
    known = folder;
    volume = found;
    return found;
}

// The folder of the folder that holds the ticket file `ticketPath`.
QString ticketsFolderOf(const QString &ticketPath)
{
    const qsizetype file = ticketPath.lastIndexOf(QLatin1Char('/'));
    const qsizetype folder = file > 0 ? ticketPath.lastIndexOf(QLatin1Char('/'), file - 1) : -1;
    return folder > 0 ? ticketPath.left(folder) : QString();
}

// What recordMove() and JobHandOver::recordLeft() change, as it was
// before, to be put back when the move they were written for fails.
struct TicketBeforeMove
{
    IJTState state = IJTStateUnknown;
    QString activeFileName;
    QString strippedFileName;
    QString hiddenMark;
    QString handOverRecord;
    OccurrenceFullInfo last;
    bool lastTaken = false;
    bool occurrenceAdded = false;

    void restore(IJT *ticket) const
    {
        if (occurrenceAdded)
            ticket->takeLastOccurence();
        if (lastTaken)
            ticket->addOccurrence(last);
        ticket->setState(state);
        ticket->setActiveFileName(activeFileName);
        ticket->setStrippedFileName(strippedFileName);
        ticket->setHiddenMark(hiddenMark);
        ticket->setHandOverRecord(handOverRecord);
    }
};

// One move from its preparation to its end (see executeJobImpl), kept whole so
// that its end can come on another thread than its start (a job leaving
// the flow, whose ticket's text the ticket writer puts in first).
struct ActionMove::MoveInHand
{
    QString source;
    QString target;
    IJT *ticket = nullptr;
    QString sourceElementName;
    ILogInterface *log = nullptr;
    QString destinationUniqueId;
    std::optional<OccurrenceFullInfo> occurrence;
    // The caller reports a job that is not at `source` (sourceMissing).
    bool reportsSourceMissing = false;
    bool sourceMissing = false;
    bool completesLast = false;
    QString strippedTarget;
    // isPrefixStripped() as the move was prepared.
    bool prefixStripped = false;
    // The job leaves for another volume, copied to `staged` first.
    bool across = false;
    // The device number of the volume the job stays on when it leaves the
    // flow on one (0: not looked at).
    quint64 volume = 0;
    // The look at `source` that told its volume, which the move itself
    // then takes instead of one of its own (not found: not looked at).
    FileHandler::ItemLook sourceLook;
    // The intake's word, taken as the move was prepared (before its record
    // names the job where it goes), that the job came to `source` without
    // a companion moments ago (see kPlacedMomentsAgo).
    bool sourceWithoutCompanion = false;
    QString staged;
    std::optional<TicketBeforeMove> before;
};

// --- ActionMove ------------------------------------------------------------------------

ActionMove::ActionMove()
{
    m_ready = true;
    // Every job's state lives in executeJobImpl and moveFile: the move takes
    // any number of jobs at once, as many as the task slots let run. (A
    // derived class with state of its own per job sets 1 again.)
    m_maxAcquired = std::numeric_limits<int>::max();
}

QString ActionMove::getName()
{
    return QStringLiteral("Move");
}

QString ActionMove::getShortName()
{
    return QStringLiteral("Folder");
}

int ActionMove::getExecutionMode()
{
    return ExecutionConcurrent;
}

bool ActionMove::isPrefixStripped()
{
    return false;
}

QString ActionMove::getOutputFolder(const IJTAction &, const FlowObject &destination, const IJT *,
                                    LogMessage &)
{
    const QString path = destination.getFolderPath(false);
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString ActionMove::getOutputFileName(const IJTAction &, const FlowObject &, const QFileInfo &job,
                                      LogMessage &, const QString &)
{
    return job.fileName();
}

JobResult ActionMove::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    static const QString context = QStringLiteral("ActionMove::executeJobImpl");
    initBeforeStart();
    if (!log)
        log = Logging::instance();
    log->log(SevProgress, QStringLiteral("Moving job..."), false);

    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (!flow || action.isNull()) {
        log_assert(QStringLiteral("Missing ActiveAction"), context);
        cleanupBeforeExit();
        return JobFailed;
    }
    const QString jobPath = action.getProperty(XMLKey::SOURCEFILENAME);
    // A job that is gone is found by the move itself (which looks at the
    // source first anyway) and reported as below.
    if (jobPath.isEmpty() || (looksForJobFirst() && !itemExists(jobPath))) {
        log_assert(QStringLiteral("Input file does not exists: ") + jobPath, context);
        cleanupBeforeExit();
        return JobFailed;
    }
    const QFileInfo job(jobPath);
    const QString destinationId = action.getProperty(XMLKey::OBJECTID);
    const FlowObject destination = flow->getFlowObject(destinationId);
    if (destination.isNull()) {
        log_assert(QStringLiteral("Missing output folder in the flow"), context);
        cleanupBeforeExit();
        return JobFailed;
    }

    LogMessage message;
    const QString outputFolder = getOutputFolder(action, destination, ticket, message);
    if (outputFolder.isEmpty()) {
        if (!message.operation.isEmpty())
            log->log(message, false);
        cleanupBeforeExit();
        if (message.severity == SevNone)
            return JobFailed;
        Flow handle(*flow);
        ProblemProcessManager::instance()->addProblemObject(&handle, destinationId, kControl,
                                                            job.fileName(), filledText(message),
                                                            &message);
        return JobHeld;
    }
    const QString outputName = getOutputFileName(action, destination, job, message, outputFolder);
    // A refusal is told at once; what the name rule did (an item
    // overwritten, the prefix kept, a version number) once the job has
    // moved.
    if (message.severity != SevNone && outputName.isEmpty())
        log->log(message, false);
    if (outputName.isEmpty()) {
        cleanupBeforeExit();
        return JobFailed;
    }
    const QString target = QDir(outputFolder).filePath(outputName);

    const QString sourceId = action.getProperty(XMLKey::SOURCEOBJECT);
    const FlowObject source = flow->getFlowObject(sourceId);
    const QString sourceName = source.isNull() ? QString() : source.getFieldAsString(XMLKey::NAME);

    // The executing ticket becomes the moved job's ticket: the job thread
    // lets go of it once the step is done and reads nothing of it that the
    // move changes. Nothing of it changes before the job has moved (but for
    // a job that leaves the flow, see prepareMove): a move that fails
    // leaves it as the job thread gave it, for that thread's own save. (A
    // copy of it, made for each job, was the costliest part of the step.)
    IJT *const moved = const_cast<IJT *>(ticket);
    OccurrenceFullInfo occurrence;
    bool withOccurrence = false;
    bool completesLast = false;
    const QString destinationType = destination.getFieldAsString(XMLKey::TYPE);
    if (destinationType == XMLValues::FOLDER || destinationType == XMLValues::ARCHIVEHIERARCHY) {
        const QString sourceType =
            source.isNull() ? QString() : source.getFieldAsString(XMLKey::TYPE);
        // Out of a processing element: its own last record gets completed
        // (taken off the history once the job has moved).
        if (sourceType != XMLValues::FOLDER && sourceType != XMLValues::SUBMITHIERARCHY) {
            occurrence = moved->lastOccurrence();
            completesLast = true;
        }
        // A job that went through folders only, or whose element recorded
        // nothing, gets a record of the move itself.
        if (occurrence.Type.isEmpty()) {
            occurrence = OccurrenceFullInfo(XMLKey::OCCURRENCEMOVED, flow, QStringLiteral("Move"),
                                            nullptr);
            occurrence.Element = sourceName;
            occurrence.ElementId = sourceId;
        }
        occurrence.OutElement = destination.getFieldAsString(XMLKey::NAME);
        occurrence.ConnectionType = connectionTypeOf(flow, moved->getCopiedForConnection());
        withOccurrence = true;
    }

    // Where the job lands when it leaves the flow without its prefix: a
    // name the archive hierarchy stripped, or an end folder that strips it.
    QString strippedTarget;
    if (isPrefixStripped()) {
        strippedTarget = target;
    } else if (destinationType == XMLValues::FOLDER
               && destination.getFieldAsString(XMLKey::STRIPUNIKNAME) == XMLValues::YES
               && flow->getOutgoingConnections(destinationId).isEmpty()
               && !FileManager::getPrefix(outputName).isEmpty()) {
        strippedTarget = QDir(outputFolder).filePath(FileManager::fileNameWithoutPrefix(outputName));
    }

    auto move = std::make_shared<MoveInHand>();
    move->source = jobPath;
    move->target = target;
    move->ticket = moved;
    move->sourceElementName = sourceName;
    move->log = log;
    move->destinationUniqueId = destination.getUniqueId();
    if (withOccurrence)
        move->occurrence = occurrence;
    move->reportsSourceMissing = true;
    move->completesLast = completesLast;
    move->strippedTarget = strippedTarget;
    move->prefixStripped = isPrefixStripped();
    // What the step does once the job has moved or not (the flow and the
    // element live as long as the job's run).
    const Flow *const within = flow;
    const auto finish = [this, jobPath, target, within, destinationId,
                         message](const MoveInHand &made, JobResult result) {
        if (made.sourceMissing) {
            log_assert(QStringLiteral("Input file does not exists: ") + jobPath, context);
            return JobFailed;
        }
        if (result == JobFinished && message.severity != SevNone)
            made.log->log(message, false);
        if (result == JobFailed && guessCopyingProblem(jobPath, target, within, destinationId))
            result = JobHeld;
        return result;
    };
    JobResult result = prepareMove(*move);
    if (result != JobFinished)
        return finish(*move, result);
    // A job that leaves the flow on its volume, the tickets' own: its
    // ticket's text goes in with the other such jobs' (the job thread does
    // not wait for the disk per job), and the rest of the move comes once
    // it is in (see DeferredEnd). The move's writes keep their order. On
    // any other volume (a share of a file server, whose moves may hang)
    // the job thread moves it itself: one end that hangs would hold back
    // every other's.
    DeferredEnd *const deferral = move->before && !move->across && move->volume != 0
        ? DeferredEnd::current()
        : nullptr;
    const QString ticketPath = deferral ? moved->getFileName(true) : QString();
    if (deferral && moved->isLoaded() && !ticketPath.isEmpty()
        && volumeOfFolder(ticketsFolderOf(ticketPath)) == move->volume) {
        const QByteArray text = moved->fileText();
        const auto rest = [this, move, finish, ticketPath](bool written) {
            // The text went in, or the rest writes it now as the job
            // thread would have.
            JobResult end = JobFinished;
            if (written)
                move->ticket->textSaved(ticketPath);
            else
                end = saveBeforeMove(*move);
            if (end == JobFinished)
                end = completeMove(*move);
            return finish(*move, end);
        };
        if (!text.isEmpty() && deferral->defer(ticketPath, text, rest))
            return JobFinished; // the job's result comes with the rest
    }
    if (move->before)
        result = saveBeforeMove(*move);
    if (result == JobFinished)
        result = completeMove(*move);
    return finish(*move, result);
}

JobResult ActionMove::moveFile(const QString &source, const QString &target, IJT *ticket,
                               const QString &sourceElementName, ILogInterface *log,
                               const QString &destinationUniqueId,
                               const OccurrenceFullInfo *occurrence)
{
    MoveInHand move;
    move.source = source;
    move.target = target;
    move.ticket = ticket;
    move.sourceElementName = sourceElementName;
    move.log = log;
    move.destinationUniqueId = destinationUniqueId;
    if (occurrence)
        move.occurrence = *occurrence;
    move.prefixStripped = isPrefixStripped();
    JobResult result = prepareMove(move);
    if (result == JobFinished)
        result = completeMove(move);
    return result;
}

JobResult ActionMove::prepareMove(MoveInHand &move)
{
    if (!move.log)
        move.log = Logging::instance();
    const QString &source = move.source;
    const QString &target = move.target;
    IJT *const ticket = move.ticket;
    ILogInterface *const log = move.log;
    // A job the intake renamed moments ago is as that rename saw it (its
    // kind, permissions and volume), and one with no companion to take
    // along has none to take here either.
    struct stat placed{};
    bool placedWithoutCompanion = false;
    const bool placedNow = ticket
        && ticket->takePlaced(source, kPlacedMomentsAgo, placed, placedWithoutCompanion);
    move.sourceWithoutCompanion = placedNow && placedWithoutCompanion;
    // A job that leaves the flow for a folder on another volume is copied
    // there under a hidden name first: the copy, then the rename, then the
    // removal of the job would otherwise leave a moment where the job
    // stands in both places, with nothing to tell the next start which of
    // them is the job (it would take the one it left again). So the ticket
    // records the hidden copy as the job's hand-over when it names the job
    // where it will be (below), and a start that finds the job where it was
    // with that record finishes the move instead (JobHandOver::finishFound).
    // A kill before that save leaves a hidden copy that the start removes.
    // (Whether the job is there is asked last: a job mostly stays on its
    // volume, and the volumes' looks alone answer then. The look at the job
    // serves the move too.)
    move.across = false;
    if (ticket && !move.strippedTarget.isEmpty()
        && !FileManager::getPrefix(QFileInfo(source).fileName()).isEmpty()) {
        if (placedNow) {
            move.sourceLook.found = true;
            move.sourceLook.st = placed;
        } else {
            move.sourceLook = FileHandler::lookAt(source);
        }
        move.across = !FileHandler::checkSameVolume(source, move.sourceLook,
                                                    QFileInfo(target).absolutePath(), &move.volume)
            && itemExists(source);
    }
    if (move.across) {
        move.staged = JobHandOver::stagedPathOf(QFileInfo(target).absolutePath(),
                                                FileManager::getPrefix(QFileInfo(source).fileName()));
        const QString &staged = move.staged;
        if (itemExists(staged))
            FileHandler::remove(staged, true);
        if (!FileHandler::copySynced(source, staged, log)) {
            const QString cause = FileHandler::lastFailureCause();
            if (itemExists(staged))
                FileHandler::remove(staged, true);
            if (move.reportsSourceMissing && !itemExists(source)) {
                move.sourceMissing = true;
                cleanupBeforeExit();
                return JobFailed;
            }
            LogMessage message;
            message.element = move.sourceElementName;
            message.argument = QFileInfo(target).absolutePath();
            message.outfile = QFileInfo(target).fileName();
            message.outfolder = QFileInfo(target).absolutePath();
            if (cause.isEmpty()) {
                log->log(SevError, QStringLiteral("Failed to move job to folder '%1'"), message, true);
            } else {
                message.argument = cause;
                log->log(SevError, QStringLiteral("Failed to move job to folder '%3': %1"), message, true);
            }
            cleanupBeforeExit();
            return JobFailed;
        }
    }
    // A job that leaves the flow without its prefix can't be linked to its
    // ticket by its name once it has moved: a crash between the move and
    // the ticket's save would leave a ticket naming the old place, and a
    // job nothing names. So its ticket gets the move's text first, written
    // before the move is made (not flushed: it is the move that must not
    // outrun it; see saveBeforeMove), naming the job where it will be. A
    // crash before the move leaves the job where it was under its prefix:
    // found there, the move is still to be made (see
    // FileManager::takeJobAt). A move that fails puts the text back.
    if (ticket && !move.strippedTarget.isEmpty()) {
        TicketBeforeMove &kept = move.before.emplace();
        kept.state = ticket->getState();
        kept.activeFileName = ticket->getActiveFileName();
        kept.strippedFileName = ticket->getStrippedFileName();
        kept.hiddenMark = ticket->getHiddenMark();
        kept.handOverRecord = ticket->getHandOverRecord();
        kept.lastTaken = move.completesLast;
        if (move.completesLast)
            kept.last = ticket->lastOccurrence();
        kept.occurrenceAdded = move.occurrence.has_value();
        recordMove(ticket, move.occurrence ? &*move.occurrence : nullptr, move.completesLast);
        JobHandOver::recordLeft(ticket, QFileInfo(move.strippedTarget).absolutePath(),
                                QFileInfo(source).fileName(), move.strippedTarget);
        if (move.across)
            ticket->setHandOverRecord(
                JobHandOver::recordOfCopy(source, move.staged, target, move.destinationUniqueId));
    }
    return JobFinished;
}

JobResult ActionMove::saveBeforeMove(MoveInHand &move)
{
    // At once, not flushed: in the file before the move is made.
    if (move.ticket->save(SaveDurability::Unflushed))
        return JobFinished;
    // Not moved without it: the job stays, and its step fails.
    if (move.across)
        FileHandler::remove(move.staged, true);
    move.before->restore(move.ticket);
    move.log->log(SevError, QStringLiteral("Failed to move job to folder '%1'"),
                  QFileInfo(move.strippedTarget).absolutePath(), true);
    cleanupBeforeExit();
    return JobFailed;
}

JobResult ActionMove::completeMove(MoveInHand &move)
{
    FileManager *files = fileManager();
    const QString &source = move.source;
    const QString &target = move.target;
    IJT *const ticket = move.ticket;
    ILogInterface *const log = move.log;
    const bool across = move.across;
    const QString &staged = move.staged;
    const std::optional<TicketBeforeMove> &before = move.before;
    const OccurrenceFullInfo *const occurrence = move.occurrence ? &*move.occurrence : nullptr;
    files->block(target);
    QString finalPath;
    // The move's own looks at the source and the target before it changes
    // anything tell whether the job was there and whether an item already
    // stood at the target.
    FileHandler::MoveLook look;
    if (!across) {
        look.source = move.sourceLook;
        look.sourceWithoutCompanion = move.sourceWithoutCompanion;
    }
    const bool moved = FileHandler::rename(across ? staged : source, target, finalPath,
                                           move.destinationUniqueId, true, log, &look);
    if (across) {
        if (!moved && itemExists(staged))
            FileHandler::remove(staged, true);
        // What stands at the target now was there before: the rename in
        // one folder writes nothing half.
        look.destinationLooked = true;
        look.destinationFound = look.destinationFound || !moved;
    }
    if (moved && across) {
        // The job is out: its file goes, and the record with it (saved
        // below, with the job's name where it landed). A file that stays
        // keeps the record, so that it is not taken as a job again.
        if (FileHandler::remove(source, true)) {
            ticket->setHandOverRecord(QString());
        } else {
            log->log(SevWarning, QStringLiteral("Failed to remove file '%1'"), source, true);
            log->markJobAsProblem();
        }
    }
    if (!moved && before) {
        // The job did not leave: its ticket names it where it was again.
        before->restore(ticket);
        ticket->save(SaveDurability::Unflushed);
    }
    if (!moved && move.reportsSourceMissing && !look.sourceFound) {
        // Nothing was moved or written: the block ends, the caller says why.
        move.sourceMissing = true;
        files->unblock(target);
        cleanupBeforeExit();
        return JobFailed;
    }

    LogMessage message;
    message.element = move.sourceElementName;
    const QFileInfo placed(moved ? finalPath : target);
    const QString folder = placed.absolutePath();
    const QString folderName = QFileInfo(folder).fileName();
    message.argument = folderName.isEmpty() ? folder : folderName;
    message.outfile = placed.fileName();
    message.outfolder = folder;

    if (!moved) {
        // The system's reason, when the file layer met one, is the message's
        // argument; the folder is named by its path then.
        const QString cause = FileHandler::lastFailureCause();
        if (cause.isEmpty()) {
            log->log(SevError, QStringLiteral("Failed to move job to folder '%1'"), message, true);
        } else {
            message.argument = cause;
            log->log(SevError, QStringLiteral("Failed to move job to folder '%3': %1"), message, true);
        }
        // Only a partly written target of our own goes: not an item that was
        // there before (an older job of the same name that this one
        // replaces), and not the job itself when it left its place anyway.
        // A move that did not look at the target wrote nothing: what stands
        // there now was there before.
        const bool targetExisted =
            look.destinationLooked ? look.destinationFound : itemExists(target);
        if (targetExisted || !itemExists(source))
            files->unblock(target);
        else
            files->removeBlocked(target);
        cleanupBeforeExit();
        return JobFailed;
    }

    log->log(SevInfo, QStringLiteral("Moved job to folder '%1'"), message, false);
    if (ticket) {
        // The ticket the caller gave becomes the moved job's ticket.
        IJT *const copy = ticket;
        if (!before)
            recordMove(copy, occurrence, move.completesLast);
        // Not flushed. After a crash that lost this save the ticket on disk
        // still names the job's old place: the watcher of the folder the
        // job is found in takes the path it finds and lets the job arrive
        // there, and the start's clean-up makes the ticket of a job found in
        // a folder where jobs wait (or end) name it there (the file system
        // may also have lost the move itself, and then the job arrives again
        // where it was). A job whose prefix was stripped (here, or by the
        // file layer in a strip folder) has left the flow; its ticket is its
        // record only, and names the job where it is now (written before
        // the move; again only when the job got another name than foreseen).
        const QString sourceName = QFileInfo(source).fileName();
        if (move.prefixStripped || FileManager::getPrefix(placed.fileName()).isEmpty()) {
            if (!before || across || placed.absoluteFilePath() != QFileInfo(move.strippedTarget).absoluteFilePath()
                || copy->getActiveFileName() != folder + QLatin1Char('/') + sourceName) {
                JobHandOver::recordLeft(copy, folder, sourceName, placed.absoluteFilePath());
                copy->save(SaveDurability::Deferred);
            }
        } else {
            if (before)
                copy->setStrippedFileName(before->strippedFileName);
            files->setFileIJT(target, copy, SaveDurability::Deferred);
        }
    }
    files->unblock(target, finalPath);
    cleanupBeforeExit();
    return JobFinished;
}

bool ActionMove::guessCopyingProblem(const QString &source, const QString &target,
                                     const Flow *flow, const QString &destinationId)
{
    const QString folder = QFileInfo(target).absolutePath();
    QString cause;
    if (!QDir(folder).exists(QStringLiteral("."))) {
        cause = QStringLiteral("Failed to move job; can't access target folder");
    } else if (!QFileInfo(folder).isWritable()) {
        cause = QStringLiteral("Failed to move job; no write permission for target folder");
    } else {
        // -1: the free space is unknown, which proves nothing.
        const qint64 free = FileHandler::getFreeSpace(folder);
        if (free >= 0 && free < FileHandler::getByteCount(source))
            cause = QStringLiteral("Failed to move file; insufficient disk space on target volume");
    }
    if (cause.isEmpty() || !flow)
        return false;
    Flow handle(*flow);
    ProblemProcessManager::instance()->addProblemObject(&handle, destinationId, kControl,
                                                        QFileInfo(source).fileName(), cause,
                                                        nullptr);
    return true;
}

// --- ArchiveHierarchy ---------------------------------------------------------------

ArchiveHierarchy::ArchiveHierarchy()
{
    // m_stripped lives from one call of a job to the next: one job at a time.
    m_maxAcquired = 1;
}

QString ArchiveHierarchy::getName()
{
    return QStringLiteral("ArchiveHierarchy");
}

QString ArchiveHierarchy::getShortName()
{
    return QStringLiteral("Archive hierarchy");
}

int ArchiveHierarchy::getExecutionMode()
{
    return ExecutionSerialized;
}

bool ArchiveHierarchy::isPrefixStripped()
{
    return m_stripped.load();
}

QString ArchiveHierarchy::getOutputFolder(const IJTAction &action, const FlowObject &destination,
                                          const IJT *ticket, LogMessage &message)
{
    const QString base = destination.getFolderPath(true);
    if (!base.isEmpty() && QFileInfo(base).isDir())
        return getHierarchicalFolder(action, destination, ticket, base, message);
    message.severity = SevError;
    message.operation = QStringLiteral("Can not create hierarchy path: path '%1' does not exist");
    message.argument = base;
    return QString();
}

QString ArchiveHierarchy::getHierarchicalFolder(const IJTAction &, const FlowObject &destination,
                                                const IJT *ticket, const QString &baseFolder,
                                                LogMessage &message)
{
    QDir folder(baseFolder);
    const QString location = ticket ? ticket->getLocationPath() : QString();
    QStringList levels = location.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (levels.isEmpty())
        return folder.absolutePath();
    const int kept = destination.getFieldAsInt(XMLKey::SUBFOLDERLEVELS);
    if (kept > 0 && levels.size() > kept)
        levels = levels.mid(0, kept);

    for (const QString &level : std::as_const(levels)) {
        // A level is a folder name from outside (a client's or a remote
        // folder): one name of its own, never a way out of the archive.
        const QString name = Tamsel::Encode::normalizeFilenameForLocal(level);
        if (name.isEmpty())
            continue;
        if (!itemExists(folder.filePath(name))) {
            // A folder that can't be made (or that another job made at the
            // same moment) is decided by the step into it below.
            if (folder.mkdir(name)) {
                const QString made = folder.absoluteFilePath(name);
                if (!QFile::setPermissions(made, QFileInfo(folder.absolutePath()).permissions()))
                    log_assert(QStringLiteral("Failed to set permissions for the folder: ") + made,
                               QStringLiteral("ArchiveHierarchy::getHierarchicalFolder"));
            }
        }
        if (!folder.cd(name)) {
            message.severity = SevError;
            message.operation = QStringLiteral("Can not create hierarchy path '%1'");
            message.argument = QLatin1Char('/') + levels.join(QLatin1Char('/'));
            return QString();
        }
    }
    return folder.absolutePath();
}

QString ArchiveHierarchy::getOutputFileName(const IJTAction &, const FlowObject &destination,
                                            const QFileInfo &job, LogMessage &message,
                                            const QString &outputFolder)
{
    const QString name = job.fileName();
    if (!destination.getFieldAsBool(XMLKey::STRIPUNIKNAME)) {
        m_stripped.store(false);
        return name;
    }
    const StripNameLogic rule =
        FileHandler::stripNameLogic(destination.getFieldAsString(XMLKey::DUPLICATELOGIC));
    const QDir folder(outputFolder);
    QString result = FileHandler::nameWithoutPrefix(name);
    const QString existing = folder.filePath(result);
    if (itemExists(existing)) {
        // With "Overwrite" the existing item is replaced by the move's last
        // step, so a move that fails leaves it in place.
        result = FileHandler::duplicateForStripLogic(QFileInfo(folder.filePath(name)),
                                                     QFileInfo(existing), rule, message);
    }
    m_stripped.store(!result.isEmpty() && result != name);
    return result;
}
