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
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
// its start) reaches the moment; "4/<n>" counts the gaps between two
// renames of one hand-over (a run of several outputs, some named, some
// still hidden); "5/<n>" comes once an input was set aside
// (Release::SetAsideFirst). The program a shop runs has no such hook.
enum class Moment { Staged = 1, Committed = 2, Renamed = 3, BetweenRenames = 4, SetAside = 5 };

void reached(Moment moment)
{
#ifdef LOMVARD_TEST_HOOKS
    static const QStringList setting =
        qEnvironmentVariable("LOMVARD_TEST_HANDOVER_KILL").split(QLatin1Char('/'));
    static std::atomic<int> counts[6];
    if (setting.size() != 2 || setting.first().toInt() != int(moment))
        return;
    if (counts[int(moment)].fetch_add(1) + 1 == setting.last().toInt())
        ::raise(SIGKILL);
#else
    Q_UNUSED(moment)
#endif
}

#ifdef LOMVARD_TEST_HOOKS
std::function<void()> g_afterRenames;
#endif

// A name that stays directly inside the folder it is joined to.
bool isSingleName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// One output as the record keeps it: where it comes from at step 4 (its
// hidden name, or for a part of the input its own path), its name with
// prefix, its folder's element id.
struct RecordedOutput
{
    QString from;
    QString target;
    QString folderId;
    bool staged = false; // `from` is a hidden name of step 1
    bool waited = false; // the output is a job that waited for the input
    // The item a hidden copy was made of (the input, a part of it, or a job
    // that waited for it, on another volume than its next folder): it goes
    // once the copy has its name.
    QString left = {};
};

QString field(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString unfield(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toLatin1());
}

// The record: the input (with " element" when the element finishes a
// hand-over itself, " aside" when the input is set aside before the
// outputs get their names), then one line per output: where it comes
// from, its target, its folder's id, its kind ("s" hidden, "w" waited,
// both, or "p"), and the item a hidden copy was made of when there is one.
QString recordText(const QString &input, bool byElement, const QList<RecordedOutput> &outputs,
                   bool aside = false)
{
    QStringList lines{field(input) + (byElement ? QStringLiteral(" element") : QString())
                      + (aside ? QStringLiteral(" aside") : QString())};
    for (const RecordedOutput &output : outputs)
        lines << field(output.from) + QLatin1Char(' ') + field(output.target) + QLatin1Char(' ')
                + field(output.folderId) + QLatin1Char(' ')
                + (output.staged ? (output.waited ? QStringLiteral("sw") : QStringLiteral("s"))
                                 : output.waited ? QStringLiteral("w") : QStringLiteral("p"))
                + (output.left.isEmpty() ? QString() : QLatin1Char(' ') + field(output.left));
    return lines.join(QLatin1Char('\n'));
}

bool parseRecord(const QString &text, QString &input, bool &byElement,
                 QList<RecordedOutput> &outputs, bool *aside = nullptr)
{
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return false;
    const QStringList head = lines.first().split(QLatin1Char(' '));
    input = unfield(head.first());
    byElement = head.contains(QLatin1String("element"));
    if (aside)
        *aside = head.size() > 1 && head.last() == QLatin1String("aside");
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList parts = lines.at(i).split(QLatin1Char(' '));
        if (parts.size() != 4 && parts.size() != 5)
            return false;
        outputs.append({unfield(parts.at(0)), unfield(parts.at(1)), unfield(parts.at(2)),
                        parts.at(3).contains(QLatin1Char('s')), parts.at(3).contains(QLatin1Char('w')),
                        parts.size() == 5 ? unfield(parts.at(4)) : QString()});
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

// The hidden name an input of Release::SetAsideFirst gets beside itself;
// empty for an input without a job id.
QString asidePathOf(const QString &input)
{
    const QString jobId = FileManager::getPrefix(QFileInfo(input).fileName());
    if (jobId.isEmpty())
        return QString();
    return QDir(QFileInfo(input).absolutePath()).absoluteFilePath(kStagedHead + jobId
                                                                  + QStringLiteral("-in"));
}

// Sets the input `from` aside at `to` in one rename that replaces nothing
// (the same rights as its removal: a mount point, a file the folder's
// rights or attributes keep, can't be); the system's reason in `cause`.
bool setAside(const QString &from, const QString &to, QString &cause)
{
    const QByteArray fromBytes = QFile::encodeName(from);
    const QByteArray toBytes = QFile::encodeName(to);
    int result = ::renameat2(AT_FDCWD, fromBytes.constData(), AT_FDCWD, toBytes.constData(),
                             RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a name that is taken is refused
        // by the look before.
        result = itemExists(to) ? -1 : ::rename(fromBytes.constData(), toBytes.constData());
        if (result != 0 && itemExists(to))
            errno = EEXIST;
    }
    if (result != 0) {
        cause = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    FileHandler::forgetPath(from);
    return true;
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

// After the rename, the ticket in its file names the name the output got
// in place of the one foreseen; changed in the file as it is now, and only
// while it still names the foreseen one: the output is the next element's
// once renamed, and a save it made meanwhile stays.
void renameLanded(const QString &ticketPath, const QString &foreseen, const QString &target,
                  const QString &landed, bool stripped)
{
    if (ticketPath.isEmpty())
        return;
    IJT::changeFile(ticketPath, [&](IJT &current) {
        const QString named = stripped ? current.getStrippedFileName() : current.getActiveFileName();
        if (PathNames::cleanAbsolute(named) != PathNames::cleanAbsolute(foreseen))
            return false;
        nameLanded(&current, target, landed, stripped);
        return true;
    });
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
    bool byElement = false;
    bool aside = false;
    QList<RecordedOutput> outputs;
    if (text.isEmpty() || !parseRecord(text, input, byElement, outputs, &aside))
        return false;
    // An input set aside is still the job's until the hand-over is
    // finished from it.
    if (aside && itemExists(asidePathOf(input)))
        return true;
    for (const RecordedOutput &output : std::as_const(outputs)) {
        if (itemExists(output.from) && (output.staged || itemExists(input)))
            return true;
        // The item a copy on another volume was made of, still there with
        // the input once the copy has its name: the job is out, and the
        // start that finds the input removes the item. Judged by where it
        // lies, the ticket would be made to name the item about to go.
        if (!output.left.isEmpty() && itemExists(output.left) && itemExists(input))
            return true;
    }
    return false;
}

bool JobHandOver::isStagedName(const QString &name)
{
    return name.startsWith(kStagedHead);
}

bool JobHandOver::isStagedLeftOver(const QString &path)
{
    const QString staged = PathNames::cleanAbsolute(path);
    const QString name = QFileInfo(staged).fileName();
    if (!isStagedName(name))
        return false;
    // ".~ho~<job id>-<n>": the ticket of that job id is the commit.
    const QString rest = name.mid(kStagedHead.size());
    const qsizetype dash = rest.lastIndexOf(QLatin1Char('-'));
    const QString jobId = dash > 0 ? rest.left(dash) : QString();
    if (!FileManager::isJobId(jobId))
        return true; // an input without a job id: never committed
    // An input set aside is a job, whatever its ticket says: only the end
    // of its hand-over removes it (finishSetAside).
    if (rest.mid(dash + 1) == QLatin1String("in"))
        return false;
    const std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    if (!ticket)
        return true;
    QString input;
    bool byElement = false;
    bool aside = false;
    QList<RecordedOutput> outputs;
    const QString text = ticket->getHandOverRecord();
    if (text.isEmpty() || !parseRecord(text, input, byElement, outputs, &aside))
        return true;
    const QString asideAt = aside ? asidePathOf(input) : QString();
    if (!itemExists(input) && !(aside && itemExists(asideAt)))
        return true;
    for (const RecordedOutput &output : std::as_const(outputs)) {
        if (output.staged && output.from == staged)
            return false;
    }
    return true;
}

QString JobHandOver::stagedPathOf(const QString &folder, const QString &jobId)
{
    return stagedPath(folder, jobId, 0);
}

QString JobHandOver::recordOfCopy(const QString &input, const QString &staged, const QString &target,
                                  const QString &folderId)
{
    return recordText(PathNames::cleanAbsolute(input), false,
                      {{PathNames::cleanAbsolute(staged), PathNames::cleanAbsolute(target), folderId, true}});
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
            if (!made.staged)
                continue;
            if (!outputs.at(i).copy && made.left.isEmpty()
                && FileHandler::rename(made.from, outputs.at(i).item, true))
                continue;
            FileHandler::remove(made.from, true);
        }
    };
    for (int i = 0; i < outputs.size(); ++i) {
        HandOverOutput &output = outputs[i];
        const QString target = QDir(output.folder).absoluteFilePath(output.name);
        RecordedOutput made{PathNames::cleanAbsolute(output.item), target, output.folderId, false,
                            output.waited && !output.copy};
        // The input itself, a part of it, or a job that waited for it, is
        // moved at step 4 only: a kill before the commit leaves each whole.
        const bool own = !inputPath.isEmpty() && !output.copy
            && (made.waited || made.from == inputPath
                || made.from.startsWith(inputPath + QLatin1Char('/')));
        bool staged = isSingleName(output.name) && !output.folder.isEmpty();
        if (!staged)
            result.cause = QStringLiteral("'%1' is no name of a job").arg(output.name);
        // One of those on another volume than its next folder is copied
        // there under its hidden name, on disk before the commit, and goes
        // after its rename: a move across volumes would leave a moment
        // where it stands in both places, and a start would take the one
        // left again.
        const bool across = staged && own && !FileHandler::checkSameVolume(made.from, output.folder);
        if (staged && (!own || across)) {
            if (across)
                made.left = made.from;
            made.from = stagedPath(output.folder, stagedId, i);
            made.staged = true;
            // What a run cut short by a kill left under this name goes.
            if (itemExists(made.from))
                FileHandler::remove(made.from, true);
            staged = across      ? FileHandler::copySynced(output.item, made.from, log)
                : output.copy    ? FileHandler::copy(output.item, made.from, nullptr)
                                 : FileHandler::rename(output.item, made.from, true, nullptr);
            if (!staged) {
                result.cause = FileHandler::lastFailureCause();
                if (itemExists(made.from))
                    FileHandler::remove(made.from, true);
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
        ticket->setState(IJTStateMoved);
        ticket->setHandOverRecord(QString());
        nameLanded(ticket, recorded.at(i).target,
                   strippedTarget.isEmpty() ? recorded.at(i).target : strippedTarget,
                   !strippedTarget.isEmpty());
        if (!carrier && !jobId.isEmpty() && ticket->getJobId().compare(jobId, Qt::CaseInsensitive) == 0)
            carrier = ticket;
    }
    const bool records = release != Release::Keep && !jobId.isEmpty();
    const bool byElement = release == Release::RemoveByElement;
    const bool aside = records && release == Release::SetAsideFirst;
    if (records && (!carrier || byElement) && inputTicket) {
        // The element finishes the hand-over when it runs the job again: the
        // input's own ticket records it.
        carrier = nullptr;
        inputCopy.reset(inputTicket->createUpdated());
        carrier = inputCopy.get();
    }
    // Every ticket names the hidden items it waits for: the start's
    // clean-up keeps it while one of them is there (isPending); the ticket
    // of the input's id, the commit, names them all.
    const QString record = records ? recordText(inputPath, byElement, recorded, aside) : QString();
    bool saved = true;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const HandOverOutput &output = outputs.at(i);
        if (!output.ticket || output.ticket.get() == carrier)
            continue;
        // Its own item only: the ticket of an output is no record of the
        // others.
        if (records)
            output.ticket->setHandOverRecord(recordText(inputPath, byElement, {recorded.at(i)}, aside));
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

    // The input set aside, where it must go before any output has its name:
    // one that can't be (nor, then, be removed) takes the hand-over back.
    // Its ticket names it where it is again.
    QString releasedPath = inputPath;
    if (aside) {
        const QString asideAt = asidePathOf(inputPath);
        QString cause;
        if (itemExists(asideAt)) {
            // What an earlier run of the job left there: the hand-over it
            // was set aside for is over (the start finishes such a one).
            FileHandler::remove(asideAt, false);
        }
        if (!setAside(inputPath, asideAt, cause)) {
            undo(int(outputs.size()));
            if (inputTicket) {
                const std::unique_ptr<IJT> restored(inputTicket->createUpdated());
                restored->setHandOverRecord(QString());
                restored->save(SaveDurability::Unflushed);
            }
            result.cause = cause;
            result.inputStays = true;
            return result;
        }
        releasedPath = asideAt;
        reached(Moment::SetAside);
    }

    // Step 4: the names.
    bool renamed = true;
    bool recordTakenBack = false;
    for (int i = 0; i < outputs.size(); ++i) {
        if (i > 0)
            reached(Moment::BetweenRenames);
        HandOverOutput &output = outputs[i];
        const RecordedOutput &made = recorded.at(i);
        const QString landed = rename(made.from, made.target, made.folderId, log);
        if (landed.isEmpty()) {
            // Its folder's rule refused the name (a job of the name is
            // there): the hidden item goes, the rest stays placed. An input
            // set aside gets its name back first: a start that found it
            // still aside with this item gone would take the item of that
            // name for the output.
            renamed = false;
            result.cause = FileHandler::lastFailureCause();
            QString cause;
            if (releasedPath != inputPath && setAside(releasedPath, inputPath, cause))
                releasedPath = inputPath;
            // The commit is taken back before the item goes: a start that
            // found the record with the item gone would take what stands at
            // its name (another job's item) for the output, and release the
            // input, which stays to fail. Only while the ticket still holds
            // the record: it is the next element's once its output is out.
            if (carrier && !recordTakenBack) {
                recordTakenBack = true;
                IJT::changeFile(carrier->getFileName(true), [&](IJT &current) {
                    if (current.getHandOverRecord() != record)
                        return false;
                    current.setHandOverRecord(QString());
                    return true;
                });
            }
            if (made.staged)
                FileHandler::remove(made.from, true);
            continue;
        }
        output.placed = landed;
        if (log) {
            LogMessage message = placementMessage(landed);
            log->log(SevInfo, QStringLiteral("Job '%4' was placed in folder '%1'"), message, false);
        }
        IJT *ticket = output.ticket.get();
        const QString foreseen = stripped.at(i) ? strippedTargetOf(made.folderId, made.target) : made.target;
        if (ticket && PathNames::cleanAbsolute(landed) != PathNames::cleanAbsolute(foreseen)) {
            // Another name than foreseen (a version number): said again.
            nameLanded(ticket, made.target, landed, stripped.at(i));
            renameLanded(ticket->getFileName(true), foreseen, made.target, landed, stripped.at(i));
        }
    }
    reached(Moment::Renamed);
#ifdef LOMVARD_TEST_HOOKS
    if (g_afterRenames)
        g_afterRenames();
#endif

    // What a hidden copy was made of goes once the copy has its name.
    for (int i = 0; i < outputs.size(); ++i) {
        const QString &left = recorded.at(i).left;
        if (!left.isEmpty() && !outputs.at(i).placed.isEmpty() && itemExists(left)
            && !FileHandler::remove(left, true) && log) {
            log->log(SevWarning, QStringLiteral("Failed to remove file '%1'"), left, true);
            log->markJobAsProblem();
        }
    }

    // Step 5: the input goes, the record with it.
    if (!renamed && releasedPath != inputPath && log) {
        // An output refused its name, and the input set aside could not get
        // its own back: the start finishes or takes back the hand-over.
        log->log(SevWarning, QStringLiteral("Failed to move job to folder '%1'"),
                 QFileInfo(inputPath).absolutePath(), true);
    }
    if (release != Release::Keep && renamed && itemExists(releasedPath)) {
        // The outputs are out: the job is done, and marked as a problem
        // so that it is not taken as a job again where it stays.
        if (!FileHandler::remove(releasedPath, true) && log) {
            log->log(SevWarning, QStringLiteral("Failed to remove file '%1'"), releasedPath, true);
            log->markJobAsProblem();
        }
    }
    if (carrier && carrier == inputCopy.get()) {
        // Not flushed: a crash that loses it leaves a record whose input
        // is gone, which finishFound() passes by.
        carrier->setHandOverRecord(QString());
        carrier->save(SaveDurability::Deferred);
    }
    // The ticket of an output is not saved again from here: once renamed,
    // the output is the next element's, which may have taken it on and
    // saved its ticket already. Its record stays, spent: its input is gone.
    result.ok = renamed;
    if (!renamed && result.cause.isEmpty())
        result.cause = QStringLiteral("a job of that name is in the folder");
    return result;
}

namespace {

// Steps 4 and 5 of a recorded hand-over whose input is at `path`: the
// outputs still at their hidden names or in the input get their names,
// the input goes, the record is cleared. The outputs moved now, or none
// when `ticket` records no hand-over of `path` (or one of which nothing is
// left).
bool finishRecord(IJT &ticket, const QString &path, bool element, QStringList *moved)
{
    const QString text = ticket.getHandOverRecord();
    if (text.isEmpty())
        return false;
    QString recordedInput;
    bool byElement = false;
    bool aside = false;
    QList<RecordedOutput> outputs;
    if (!parseRecord(text, recordedInput, byElement, outputs, &aside) || byElement != element)
        return false;
    // The input as it is now: set aside (Release::SetAsideFirst), it is
    // under its hidden name from there on.
    const QString asideAt = aside ? asidePathOf(recordedInput) : QString();
    QString input = aside && itemExists(asideAt) ? asideAt : recordedInput;
    // Found at the input, or at a job that waited for it while the input
    // is still there (released, the input is gone: the record is spent).
    const QString found = PathNames::cleanAbsolute(path);
    bool atWaited = false;
    for (const RecordedOutput &output : std::as_const(outputs))
        atWaited = atWaited || (output.waited && (output.from == found || output.left == found));
    if (found != input && !(atWaited && itemExists(input)))
        return false;
    // A record left by a save that a crash lost after the hand-over ended
    // names outputs that went on: nothing of it is here.
    bool present = false;
    for (const RecordedOutput &output : std::as_const(outputs))
        present = present || itemExists(output.from) || itemExists(output.target)
            || !strippedTargetOf(output.folderId, output.target).isEmpty();
    if (!present)
        return false;
    if (aside && input == recordedInput) {
        // Cut short before the input was set aside: it is set aside now, or
        // the hand-over is taken back (the element runs again, and fails
        // as the first run would have).
        QString cause;
        if (!setAside(recordedInput, asideAt, cause)) {
            for (const RecordedOutput &output : std::as_const(outputs)) {
                if (output.staged && itemExists(output.from))
                    FileHandler::remove(output.from, true);
            }
            ticket.setActiveFileName(recordedInput);
            ticket.setStrippedFileName(QString());
            ticket.setHiddenMark(XMLValues::NO);
            ticket.setHandOverRecord(QString());
            ticket.save(SaveDurability::Unflushed);
            return false;
        }
        input = asideAt;
    }
    const QString jobId = ticket.getJobId();
    bool whole = true;
    for (const RecordedOutput &output : std::as_const(outputs)) {
        const QString strippedTarget = strippedTargetOf(output.folderId, output.target);
        QString landed;
        bool gone = true; // the output has its name, or went on from there
        if (itemExists(output.from)) {
            landed = rename(output.from, output.target, output.folderId, nullptr);
            if (!landed.isEmpty() && moved)
                moved->append(landed);
            gone = !landed.isEmpty();
            whole = whole && gone;
        }
        // The item its hidden copy was made of goes with the copy named.
        if (gone && !output.left.isEmpty() && output.left != recordedInput && itemExists(output.left)
            && !FileHandler::remove(output.left, true))
            log_debug(QStringLiteral("Failed remove file: ") + output.left,
                      QStringLiteral("JobHandOver::finishFound"));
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
    ticket.setHandOverRecord(QString());
    if (!whole) {
        // An output that can't get its name keeps the input where it is:
        // the job is taken again, as it is now, nothing of it removed.
        QString cause;
        if (input != recordedInput && setAside(input, recordedInput, cause))
            input = recordedInput;
        ticket.save(SaveDurability::Unflushed);
        return false;
    }
    if (itemExists(input) && !FileHandler::remove(input, true))
        log_debug(QStringLiteral("Failed remove file: ") + input, QStringLiteral("JobHandOver::finishFound"));
    ticket.save(SaveDurability::Unflushed);
    LogMessage message;
    message.severity = SevInfo;
    message.module = QStringLiteral("Control");
    message.operation = QStringLiteral("The hand-over of job '%1' was cut short; it is finished "
                                       "now, and the job goes on from its outputs");
    message.argument = QFileInfo(recordedInput).fileName();
    message.file = QFileInfo(recordedInput).fileName();
    message.folder = QFileInfo(recordedInput).absolutePath();
    Logging::instance()->log(message, false);
    return true;
}

} // namespace

bool JobHandOver::finishSetAside(const QString &path)
{
    const QString asideAt = PathNames::cleanAbsolute(path);
    const QString name = QFileInfo(asideAt).fileName();
    if (!isStagedName(name) || !name.endsWith(QLatin1String("-in")))
        return false;
    const QString jobId = name.mid(kStagedHead.size(), name.size() - kStagedHead.size() - 3);
    if (!FileManager::isJobId(jobId))
        return false;
    const std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    QString input;
    bool byElement = false;
    bool aside = false;
    QList<RecordedOutput> outputs;
    if (!ticket || !parseRecord(ticket->getHandOverRecord(), input, byElement, outputs, &aside)
        || !aside || asidePathOf(input) != asideAt) {
        log_error(QStringLiteral("A job set aside by a hand-over that no ticket records stays "
                                 "under its hidden name: ")
                      + asideAt,
                  QStringLiteral("JobHandOver::finishSetAside"));
        return false;
    }
    if (!finishRecord(*ticket, asideAt, byElement, nullptr) && itemExists(asideAt)) {
        // Nothing of the hand-over is left to do but the input's removal:
        // its outputs went on.
        bool pending = false;
        for (const RecordedOutput &output : std::as_const(outputs))
            pending = pending || itemExists(output.from);
        if (!pending)
            FileHandler::remove(asideAt, true);
    }
    return !itemExists(asideAt);
}

#ifdef LOMVARD_TEST_HOOKS
void JobHandOver::setAfterRenames(std::function<void()> hook)
{
    g_afterRenames = std::move(hook);
}
#endif

bool JobHandOver::finishFound(IJT &ticket, const QString &path)
{
    return finishRecord(ticket, path, false, nullptr);
}

bool JobHandOver::finishByElement(IJT &ticket, const QString &path, QStringList &moved)
{
    return finishRecord(ticket, path, true, &moved);
}

} // namespace DVCore
