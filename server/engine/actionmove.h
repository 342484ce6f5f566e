#pragma once
#include "core/plugin/idravonplugin.h"
#include <QString>
#include <atomic>

class QFileInfo;

namespace DVCore {
class IJTAction;
class LogMessage;
} // namespace DVCore

// Carries a job across a connection into the folder of the next element, a
// folder or a checkpoint, whose own watcher then reports it again. The move
// keeps the job's unique name prefix; the file layer drops it when the
// destination is a registered strip folder (an end folder whose
// "StripUnikName" is "Yes").
//
// The server registers two instances, under "Folder" and "Checkpoint". The
// move keeps no state of its own per job, so each instance takes several
// jobs at once (the plain acquire with no limit of its own; the task slots
// bound them) on their job threads.
class ActionMove : public DVCore::IDravonPlugin
{
public:
    ActionMove();

    QString getName() override;      // "Move"
    QString getShortName() override; // "Folder"
    int getExecutionMode() override; // concurrent

    // JobFinished: moved. JobFailed: the job could not be moved (it then
    // goes to the problem jobs folder). JobHeld: the destination can't take
    // jobs now (its folder is missing, not writable or full) and has been
    // registered as a problem object.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // Moves the job at `source` to `target` (blocked meanwhile) and makes
    // `ticket` (the caller's own copy, never the executing ticket; may be
    // null) the moved job's ticket: state "Moved", with the occurrence when
    // one is given, saved for the job at its new place. The caller keeps
    // owning it. `destinationUniqueId` names the strip folder the move may
    // land in. JobFinished or JobFailed; calls cleanupBeforeExit() last.
    DVCore::JobResult moveFile(const QString &source, const QString &target,
                               DVCore::IJT *ticket, const QString &sourceElementName,
                               DVCore::ILogInterface *log, const QString &destinationUniqueId,
                               const DVCore::OccurrenceFullInfo *occurrence);
    // After a failed move: true when the target folder can't be entered, is
    // not writable or lacks the space for the job; the destination element
    // is then registered as a problem object.
    bool guessCopyingProblem(const QString &source, const QString &target,
                             const DVCore::Flow *flow, const QString &destinationId);

    // Whether the last output name computed had the unique name prefix
    // stripped; never for a plain move.
    virtual bool isPrefixStripped();
    // The folder the job goes to; empty when there is none, with `message`
    // filled when the destination is to be held (a severity set) rather
    // than the job failed.
    virtual QString getOutputFolder(const DVCore::IJTAction &action,
                                    const DVCore::FlowObject &destination,
                                    const DVCore::IJT *ticket, DVCore::LogMessage &message);
    // The name the job gets in `outputFolder`; empty when the job must not
    // be moved. A filled `message` is logged by the caller.
    virtual QString getOutputFileName(const DVCore::IJTAction &action,
                                      const DVCore::FlowObject &destination,
                                      const QFileInfo &job, DVCore::LogMessage &message,
                                      const QString &outputFolder);

protected:
    // Whether executeJobImpl looks for the job before it computes the
    // output folder and name: for a move whose output folder is made on the
    // way. Otherwise the move itself finds a job that is gone (and the
    // failure is reported as the look would have reported it).
    virtual bool looksForJobFirst() const { return false; }

private:
    // One move from its preparation to its end (see the .cpp).
    struct MoveInHand;
    // The move's first part: the copy to a hidden name beside the target
    // when the job leaves for another volume, and for a job that leaves the
    // flow without its prefix the ticket's record of the move (saved by
    // saveBeforeMove before the move is made, put back when it fails).
    // JobFinished to go on; JobFailed when the copy failed (reported, or
    // with `sourceMissing` set for the caller to report).
    DVCore::JobResult prepareMove(MoveInHand &move);
    // The ticket's save before a job leaves the flow; JobFailed (the
    // ticket as it was, the failure logged) when it can't be made.
    DVCore::JobResult saveBeforeMove(MoveInHand &move);
    // The move itself and what follows: the ticket the moved job's, its
    // record put back when the move failed (reported, or with
    // `sourceMissing` set for the caller to report). Calls
    // cleanupBeforeExit() last.
    DVCore::JobResult completeMove(MoveInHand &move);
};

// The move into an archive hierarchy element: the job goes into subfolders
// of the archive folder that repeat the first levels of its location path
// (made when missing), optionally without its unique name prefix, with the
// element's rule for a name that is already taken.
//
// The server registers one instance under "ArchiveHierarchy"; it runs one
// job at a time (its name rule's outcome is kept between two calls of a
// job).
class ArchiveHierarchy : public ActionMove
{
public:
    ArchiveHierarchy();

    QString getName() override;      // "ArchiveHierarchy"
    QString getShortName() override; // "Archive hierarchy"
    int getExecutionMode() override; // serialized

    bool isPrefixStripped() override;
    // The hierarchy folder below the archive folder; empty with an error
    // message (the destination is held) when the archive folder is missing
    // or a level can't be made.
    QString getOutputFolder(const DVCore::IJTAction &action, const DVCore::FlowObject &destination,
                            const DVCore::IJT *ticket, DVCore::LogMessage &message) override;
    // The name without prefix when the element strips it; a clash follows
    // the element's "DuplicateLogic".
    QString getOutputFileName(const DVCore::IJTAction &action,
                              const DVCore::FlowObject &destination, const QFileInfo &job,
                              DVCore::LogMessage &message, const QString &outputFolder) override;
    // The folder below `baseFolder` for the ticket's location path, cut to
    // the element's "SubfolderLevels" (0: all levels). Every level is used
    // as one folder name reduced to a safe name of its own ("." and ".."
    // can't step out), so the answer always lies inside `baseFolder`.
    virtual QString getHierarchicalFolder(const DVCore::IJTAction &action,
                                          const DVCore::FlowObject &destination,
                                          const DVCore::IJT *ticket, const QString &baseFolder,
                                          DVCore::LogMessage &message);

protected:
    // The hierarchy's levels are made on the way: a job that is gone makes
    // none.
    bool looksForJobFirst() const override { return true; }

private:
    // Written by getOutputFileName, read by isPrefixStripped within one
    // job; atomic so that an abandoned job thread racing a new job can't
    // tear it.
    std::atomic<bool> m_stripped{false};
};
