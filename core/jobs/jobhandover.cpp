#include "core/jobs/jobhandover.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/plugin/placementmessage.h"
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#ifdef LOMVARD_TEST_HOOKS
#include <atomic>
#include <csignal>
#endif

namespace DVCore {

namespace {

const QString kStagedHead = QStringLiteral(".~ho~");

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && (info.exists() || info.isSymLink());
}

// The moments of a hand-over a test of the server program may end it
// with SIGKILL at, in a build with the tests: "LOMVARD_TEST_HANDOVER_KILL"
// = "<moment>/<n>" kills the program when the n-th hand-over (counted from
// its start) reaches the moment. The program a shop runs has no such hook.
enum class Moment { Staged = 1, Committed = 2, Renamed = 3 };

void reached(Moment moment)
{
#ifdef LOMVARD_TEST_HOOKS
    static const QStringList setting =
        qEnvironmentVariable("LOMVARD_TEST_HANDOVER_KILL").split(QLatin1Char('/'));
    static std::atomic<int> counts[4];
    if (setting.size() != 2 || setting.first().toInt() != int(moment))
        return;
    if (counts[int(moment)].fetch_add(1) + 1 == setting.last().toInt())
        ::raise(SIGKILL);
#else
    Q_UNUSED(moment)
#endif
}

// A name that stays directly inside the folder it is joined to.
bool isSingleName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// One output as the record keeps it: its hidden name (empty: the output is
// the input itself, moved at step 4), its name with prefix, its folder's
// element id.
struct RecordedOutput
{
    QString staged;
    QString target;
    QString folderId;
};

QString field(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString unfield(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toLatin1());
}

QString recordText(const QString &input, const QList<RecordedOutput> &outputs)
{
    QStringList lines{field(input)};
    for (const RecordedOutput &output : outputs)
        lines << field(output.staged) + QLatin1Char(' ') + field(output.target) + QLatin1Char(' ')
                + field(output.folderId);
    return lines.join(QLatin1Char('\n'));
}

bool parseRecord(const QString &text, QString &input, QList<RecordedOutput> &outputs)
{
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return false;
    input = unfield(lines.first());
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList parts = lines.at(i).split(QLatin1Char(' '));
        if (parts.size() != 3)
            return false;
        outputs.append({unfield(parts.at(0)), unfield(parts.at(1)), unfield(parts.at(2))});
    }
    return !input.isEmpty();
}

// The hidden name of output `index` of the job `jobId` in `folder`: the
// same for each run of the job, so that a run after a kill replaces what
// the run before it left.
QString stagedPath(const QString &folder, const QString &jobId, int index)
{
    return QDir(folder).absoluteFilePath(kStagedHead + jobId + QLatin1Char('-')
                                         + QString::number(index));
}

// Where an output lands without its prefix: in a strip folder of a flow.
QString strippedTargetOf(const QString &folderId, const QString &target)
{
    const QString name = QFileInfo(target).fileName();
    if (folderId.isEmpty() || !FileHandler::isStripFolder(folderId)
        || FileManager::getPrefix(name).isEmpty())
        return QString();
    return QFileInfo(target).absolutePath() + QLatin1Char('/')
        + FileManager::fileNameWithoutPrefix(name);
}

// Step 4 of one output: its hidden item (or the input) gets its name; the
// strip rule of its folder applies. Where it landed, or empty.
QString rename(const QString &from, const QString &target, const QString &folderId,
               ILogInterface *log)
{
    FileManager *files = FileManager::instance();
    files->block(target);
    QString finalPath;
    if (!FileHandler::rename(from, target, finalPath, folderId, true, log)) {
        files->unblock(target);
        return QString();
    }
    files->unblock(target, finalPath);
    return finalPath.isEmpty() ? target : finalPath;
}

// The ticket names the output where it landed.
void nameLanded(IJT *ticket, const QString &target, const QString &landed, bool stripped)
{
    const QString folder = QFileInfo(target).absolutePath();
    if (stripped || FileManager::getPrefix(QFileInfo(landed).fileName()).isEmpty())
        JobHandOver::recordLeft(ticket, folder, QFileInfo(target).fileName(),
                                QFileInfo(landed).absoluteFilePath());
    else {
        ticket->setActiveFileName(QFileInfo(landed).absoluteFilePath());
        ticket->setStrippedFileName(QString());
        ticket->setHiddenMark(XMLValues::NO);
    }
}

} // namespace

void JobHandOver::recordLeft(IJT *ticket, const QString &folder, const QString &sourceName,
                             const QString &strippedPath)
{
    ticket->setActiveFileName(folder + QLatin1Char('/') + sourceName);
    ticket->setStrippedFileName(strippedPath);
    ticket->setHiddenMark(XMLValues::NO);
}

bool JobHandOver::isPending(const IJT &ticket)
{
    const QString text = ticket.getHandOverRecord();
    QString input;
    QList<RecordedOutput> outputs;
    if (text.isEmpty() || !parseRecord(text, input, outputs))
        return false;
    for (const RecordedOutput &output : std::as_const(outputs)) {
        if (!output.staged.isEmpty() && itemExists(output.staged))
            return true;
    }
    return false;
}

bool JobHandOver::isStagedName(const QString &name)
{
    return name.startsWith(kStagedHead);
}

HandOverResult JobHandOver::place(QList<HandOverOutput> &outputs, const IJT *inputTicket,
                                  const QString &input, Release release, ILogInterface *log)
{
    HandOverResult result;
    const QString inputPath = input.isEmpty() ? QString() : PathNames::cleanAbsolute(input);
    const QString jobId = FileManager::getPrefix(QFileInfo(inputPath).fileName());
    // An input without a job id (none comes so from an element) gets a
    // name no other run uses.
    const QString stagedId = jobId.isEmpty()
        ? QStringLiteral("0-") + QString::number(quintptr(&result), 16)
        : jobId;
    QList<RecordedOutput> recorded;
    recorded.reserve(outputs.size());

    // Step 1: every output under its hidden name; the first that fails
    // undoes the others.
    const auto undo = [&](int upTo) {
        for (int i = 0; i < upTo; ++i) {
            const RecordedOutput &made = recorded.at(i);
            if (made.staged.isEmpty())
                continue;
            if (!outputs.at(i).copy && FileHandler::rename(made.staged, outputs.at(i).item, true))
                continue;
            FileHandler::remove(made.staged, true);
        }
    };
    for (int i = 0; i < outputs.size(); ++i) {
        HandOverOutput &output = outputs[i];
        const QString target = QDir(output.folder).absoluteFilePath(output.name);
        RecordedOutput made{QString(), target, output.folderId};
        const bool self = !inputPath.isEmpty() && !output.copy
            && PathNames::cleanAbsolute(output.item) == inputPath;
        bool staged = isSingleName(output.name) && !output.folder.isEmpty();
        if (!staged) {
            result.cause = QStringLiteral("'%1' is no name of a job").arg(output.name);
        } else if (!self) {
            made.staged = stagedPath(output.folder, stagedId, i);
            // What a run cut short by a kill left under this name goes.
            if (itemExists(made.staged))
                FileHandler::remove(made.staged, true);
            staged = output.copy ? FileHandler::copy(output.item, made.staged, nullptr)
                                 : FileHandler::rename(output.item, made.staged, true, nullptr);
            if (!staged) {
                result.cause = FileHandler::lastFailureCause();
                if (itemExists(made.staged))
                    FileHandler::remove(made.staged, true);
            }
        }
        if (!staged) {
            undo(i);
            if (log) {
                // The system's reason, where the file layer met one, is
                // the message's argument; the folder is named by its path.
                LogMessage message = placementMessage(target);
                message.outfile = output.name;
                if (result.cause.isEmpty() || !isSingleName(output.name)) {
                    log->log(SevError, QStringLiteral("Failed to place job '%4' in folder '%1'"),
                             message, true);
                } else {
                    message.argument = result.cause;
                    log->log(SevError,
                             QStringLiteral("Failed to place job '%4' in folder '%3': %1"),
                             message, true);
                }
            }
            if (result.cause.isEmpty())
                result.cause = QStringLiteral("the item can't be written there");
            return result;
        }
        recorded.append(made);
    }

    reached(Moment::Staged);

    // Steps 2 and 3: the tickets name the outputs where they will be; the
    // ticket of the input's id, saved last, records the hand-over.
    IJT *carrier = nullptr;
    std::unique_ptr<IJT> inputCopy;
    QList<bool> stripped;
    for (int i = 0; i < outputs.size(); ++i) {
        const QString strippedTarget = strippedTargetOf(outputs.at(i).folderId, recorded.at(i).target);
        stripped.append(!strippedTarget.isEmpty());
        // A name without a prefix names no ticket file: the output goes
        // without one.
        if (FileManager::getPrefix(outputs.at(i).name).isEmpty())
            outputs[i].ticket.reset();
        IJT *ticket = outputs.at(i).ticket.get();
        if (!ticket)
            continue;
        ticket->setHandOverRecord(QString());
        nameLanded(ticket, recorded.at(i).target,
                   strippedTarget.isEmpty() ? recorded.at(i).target : strippedTarget,
                   !strippedTarget.isEmpty());
        if (!carrier && !jobId.isEmpty() && ticket->getJobId().compare(jobId, Qt::CaseInsensitive) == 0)
            carrier = ticket;
    }
    const bool records = release == Release::Remove && !jobId.isEmpty();
    if (records && !carrier && inputTicket) {
        inputCopy.reset(inputTicket->createUpdated());
        carrier = inputCopy.get();
    }
    // Every ticket names the hidden items it waits for: the start's
    // clean-up keeps it while one of them is there (isPending); the ticket
    // of the input's id, the commit, names them all.
    const QString record = records ? recordText(inputPath, recorded) : QString();
    bool saved = true;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const HandOverOutput &output = outputs.at(i);
        // Its own hidden item only: the ticket of an output is no record
        // of the others.
        if (output.ticket && output.ticket.get() != carrier && records)
            output.ticket->setHandOverRecord(recordText(inputPath, {recorded.at(i)}));
        if (output.ticket && output.ticket.get() != carrier)
            saved = saved
                && FileManager::instance()->setFileIJT(output.ticket->getActiveFileName(),
                                                       output.ticket.get(), SaveDurability::Unflushed);
    }
    if (saved && carrier) {
        carrier->setHandOverRecord(record);
        saved = carrier == inputCopy.get() ? carrier->save(SaveDurability::Unflushed)
                                           : FileManager::instance()->setFileIJT(
                                                 carrier->getActiveFileName(), carrier,
                                                 SaveDurability::Unflushed);
    }
    if (!saved) {
        undo(int(outputs.size()));
        result.cause = QStringLiteral("its ticket can't be saved");
        if (log)
            log->log(SevError, QStringLiteral("Failed to place job '%1': its ticket can't be saved"),
                     QFileInfo(inputPath).fileName(), true);
        return result;
    }

    reached(Moment::Committed);

    // Step 4: the names.
    bool renamed = true;
    for (int i = 0; i < outputs.size(); ++i) {
        HandOverOutput &output = outputs[i];
        const RecordedOutput &made = recorded.at(i);
        const QString landed = rename(made.staged.isEmpty() ? output.item : made.staged,
                                      made.target, made.folderId, log);
        if (landed.isEmpty()) {
            // Its folder's rule refused the name (a job of the name is
            // there): the hidden item goes, the rest stays placed.
            renamed = false;
            result.cause = FileHandler::lastFailureCause();
            if (!made.staged.isEmpty())
                FileHandler::remove(made.staged, true);
            continue;
        }
        output.placed = landed;
        if (log) {
            LogMessage message;
            const QFileInfo info(landed);
            message.argument = QFileInfo(info.absolutePath()).fileName();
            message.outfile = info.fileName();
            message.outfolder = info.absolutePath();
            log->log(SevInfo, QStringLiteral("Job '%4' was placed in folder '%1'"), message, false);
        }
        IJT *ticket = output.ticket.get();
        const QString foreseen = stripped.at(i) ? strippedTargetOf(made.folderId, made.target) : made.target;
        if (ticket && ticket != carrier
            && PathNames::cleanAbsolute(landed) != PathNames::cleanAbsolute(foreseen)) {
            // Another name than foreseen (a version number): said again.
            nameLanded(ticket, made.target, landed, stripped.at(i));
            ticket->save(SaveDurability::Deferred);
        } else if (ticket == carrier && ticket) {
            nameLanded(ticket, made.target, landed, stripped.at(i));
        }
    }

    reached(Moment::Renamed);

    // Step 5: the input goes, the record with it.
    if (release == Release::Remove && renamed && itemExists(inputPath)) {
        // The outputs are out: the job is done, and marked as a problem
        // so that it is not taken as a job again where it stays.
        if (!FileHandler::remove(inputPath, true) && log) {
            log->log(SevWarning, QStringLiteral("Failed to remove file '%1'"), inputPath, true);
            log->markJobAsProblem();
        }
    }
    if (carrier) {
        // Not flushed: a crash that loses it leaves a record whose input
        // is gone, which finishFound() passes by.
        carrier->setHandOverRecord(QString());
        carrier->save(SaveDurability::Deferred);
    }
    result.ok = renamed;
    if (!renamed && result.cause.isEmpty())
        result.cause = QStringLiteral("a job of that name is in the folder");
    return result;
}

bool JobHandOver::finishFound(IJT &ticket, const QString &path)
{
    const QString text = ticket.getHandOverRecord();
    if (text.isEmpty())
        return false;
    QString input;
    QList<RecordedOutput> outputs;
    if (!parseRecord(text, input, outputs) || PathNames::cleanAbsolute(path) != input)
        return false;
    // A record left by a save that a crash lost after the hand-over ended
    // names outputs that went on: nothing of it is here.
    bool present = false;
    for (const RecordedOutput &output : std::as_const(outputs))
        present = present || output.staged.isEmpty() || itemExists(output.staged)
            || itemExists(output.target) || !strippedTargetOf(output.folderId, output.target).isEmpty();
    if (!present)
        return false;
    const QString jobId = ticket.getJobId();
    for (const RecordedOutput &output : std::as_const(outputs)) {
        const QString from = output.staged.isEmpty() ? input : output.staged;
        const QString strippedTarget = strippedTargetOf(output.folderId, output.target);
        QString landed;
        if (itemExists(from))
            landed = rename(from, output.target, output.folderId, nullptr);
        // The ticket of the input's job id goes on with the output of that
        // id, whatever a clean-up made it name meanwhile.
        if (jobId.isEmpty()
            || FileManager::getPrefix(QFileInfo(output.target).fileName()).compare(jobId, Qt::CaseInsensitive) != 0)
            continue;
        if (landed.isEmpty())
            landed = strippedTarget.isEmpty() ? output.target : strippedTarget;
        ticket.setState(IJTStateMoved);
        nameLanded(&ticket, output.target, landed, !strippedTarget.isEmpty());
    }
    if (itemExists(input) && !FileHandler::remove(input, true))
        log_debug(QStringLiteral("Failed remove file: ") + input, QStringLiteral("JobHandOver::finishFound"));
    ticket.setHandOverRecord(QString());
    ticket.save(SaveDurability::Unflushed);
    LogMessage message;
    message.severity = SevInfo;
    message.module = QStringLiteral("Control");
    message.operation = QStringLiteral("The hand-over of job '%1' was cut short; it is finished "
                                       "now, and the job goes on from its outputs");
    message.argument = QFileInfo(input).fileName();
    message.file = QFileInfo(input).fileName();
    message.folder = QFileInfo(input).absolutePath();
    Logging::instance()->log(message, false);
    return true;
}

} // namespace DVCore
