#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace DVCore {

class IJT;
class ILogInterface;

// One output of an element's run: an item (file or folder) the run made, or
// the job itself, and where it goes next.
struct HandOverOutput
{
    // The item as the run left it (a temporary folder, say), the input job
    // itself or a part of it (an entry of a job folder): those two are not
    // put under a hidden name, but moved at step 4.
    QString item;
    QString folder;   // the folder of the next element
    QString name;     // its name there, with its unique name prefix
    QString folderId; // the next element's unique id (its strip rule); may be empty
    bool copy = false; // the item stays (another connection takes it too)
    // The item is a job that waited in its folder for the input (the asset
    // of a metadata pickup): like the input, it stays where it is until
    // step 4, and a start that finds it there before the input is released
    // finishes the hand-over from it as from the input.
    bool waited = false;
    // The output's ticket (occurrence, datasets as the caller wants them);
    // the hand-over marks it moved, makes it name the output where it lands
    // and saves it. May be null: an output without a ticket (so is one whose
    // name carries no prefix).
    std::shared_ptr<IJT> ticket;
    QString placed; // filled: where the item landed
};

// What the hand-over did: every output placed, or none (with the cause, as
// the system gave it where it gave one: "No space left on device").
struct HandOverResult
{
    bool ok = false;
    QString cause;
    // With Release::SetAsideFirst: the input could not be set aside, so
    // nothing was placed and the input stays as it was (`cause` says why).
    bool inputStays = false;
};

// The one step that hands a run's outputs on to the next elements and
// releases the job they were made of: tools (Compress, Uncompress, File
// type), script elements, the job dismantler, the metadata pickup and the
// configurators call it; none places an output of its own. Any thread may
// call it (for different jobs).
//
// Its order survives a kill -9 at any point:
//   1. each output is put under a hidden name in its next folder
//      (".~ho~<job id>-<n>"; watchers ignore hidden names), except the
//      input itself or a part of it (an entry of a job folder), which
//      stays where it is until step 4; one of those whose next folder is
//      on another volume is copied under its hidden name instead (on disk
//      before step 3), and goes once the copy has its name at step 4;
//   2. each output's ticket names the output where it will be (the stripped
//      name recorded as recordLeft() does) and the hidden items, written at
//      once (not flushed);
//   3. the ticket of the input's job id records the hand-over (the commit);
//   4. the hidden names become the real ones, one rename each;
//   5. the input is removed (with Release::Remove), the record cleared.
// With Release::SetAsideFirst the input is set aside between 3 and 4: it
// gets a hidden name beside itself (".~ho~<job id>-in") in one rename, and
// goes at step 5 from there. An input that can't be set aside (it can't be
// removed either: a mount point, a folder without write permission) undoes
// the hand-over before any output has its name. A kill after it leaves
// the input under its hidden name, where the first listing of its folder
// finds it (finishSetAside()) and finishes the hand-over.
// A kill before 3 leaves the input as it was: the element runs again (and
// its new hidden items replace the old ones of the same run). A kill after
// 3 leaves the record: when the watcher of the input's folder finds the
// input, finishFound() does steps 4 and 5 instead of running the element
// again (with Release::RemoveByElement the element does, through
// finishByElement()), and the start's clean-up leaves the tickets of a
// hand-over under way alone (isPending()). Hidden items of a run killed
// before its commit are removed by the start's sweep of the server's own
// leftovers (isStagedLeftOver(), through LeftTemporaries). An output that
// can't be put under its hidden name undoes the others: nothing is placed. No sync is added: the renames of one folder
// keep their order for a kill; a move across volumes syncs as it always did.
class KARNEL_EXPORT JobHandOver
{
public:
    enum class Release {
        Remove, // the input goes once the outputs are in place
        // As Remove, for an element that finishes a hand-over a kill cut
        // short itself when it runs the job again (finishByElement): the
        // job dismantler, whose outputs it queues itself.
        RemoveByElement,
        Keep,   // the input stays (the element keeps or parks it itself)
        // As Remove, for an element whose outputs must not go out while its
        // input stays: the input is set aside before the outputs get their
        // names (see above); one that can't be leaves nothing placed
        // (HandOverResult::inputStays). The metadata pickup whose metadata
        // file refers to its asset.
        SetAsideFirst,
    };
    // `input`: the job the run took (absolute path); `inputTicket`: its
    // ticket (not changed; a copy records the hand-over when no output
    // carries the input's job id); may be null, as may `log`.
    static HandOverResult place(QList<HandOverOutput> &outputs, const IJT *inputTicket,
                                const QString &input, Release release, ILogInterface *log);

    // Makes `ticket` the record of a job that left the flow without its
    // prefix: it keeps the prefixed name `sourceName` in `folder` (which
    // names the ticket) and records `strippedPath`, where the job is.
    static void recordLeft(IJT *ticket, const QString &folder, const QString &sourceName,
                           const QString &strippedPath);

    // The watcher found the job of `ticket` at `path`. True when `path` is
    // the input of a hand-over the ticket records as committed and not
    // finished: the hand-over is finished here (outputs renamed, input
    // removed, record cleared) and the item is no job any more.
    static bool finishFound(IJT &ticket, const QString &path);

    // finishFound for a hand-over made with Release::RemoveByElement, by
    // the element that runs its input again: `moved` receives where the
    // outputs moved now landed (those that moved before the kill went on
    // as the element's backing folder is read at the start).
    static bool finishByElement(IJT &ticket, const QString &path, QStringList &moved);

    // True when `ticket` records a hand-over whose hidden items are still
    // (some of them) there, or whose copy on another volume has its name
    // while the item it was made of and the input are still there: its job
    // is on its way, wherever the ticket names it (or where it lies), and
    // the start's clean-up leaves it alone.
    static bool isPending(const IJT &ticket);

    // Test hook, built only with the tests (LOMVARD_TEST_HOOKS): called by
    // place() once the outputs have their names, before the input goes
    // (none unless set); tests act there as the next element.
    static void setAfterRenames(std::function<void()> hook);

    // The first listing of a folder found `path`, a hidden name
    // (".~ho~<job id>-in") that an input of Release::SetAsideFirst got
    // before a kill: the hand-over its ticket records is finished from it
    // (outputs named, the input removed). True when the item is no longer
    // there; false when no record names it (it is then judged as any other
    // hidden item, see isStagedLeftOver()).
    static bool finishSetAside(const QString &path);

    // True for a name step 1 gives.
    static bool isStagedName(const QString &name);
    // True when the hidden item at `path` (a name step 1 gives) is named by
    // no committed hand-over whose input is still there: a run cut short
    // before its commit left it, its job runs again, and it is of no use.
    static bool isStagedLeftOver(const QString &path);

    // The hand-over of a job moved across volumes, the job its own only
    // output: step 1 is a copy (synced) to stagedPathOf() in the folder of
    // the destination, the record recordOfCopy() is written into the job's
    // ticket with the ticket's save before the rename, and the job's file
    // goes after the rename. A start that finds the job where it was with
    // that record finishes the move (finishFound) instead of taking the
    // job again.
    static QString stagedPathOf(const QString &folder, const QString &jobId);
    static QString recordOfCopy(const QString &input, const QString &staged, const QString &target,
                                const QString &folderId);
};

} // namespace DVCore
