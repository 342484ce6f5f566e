#pragma once
#include "core/environment/logmessage.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/jobdeadline.h"
#include "server/engine/deferredend.h"
#include "server/engine/jobthreads.h"
#include <QMutex>
#include <QWaitCondition>
#include <QString>
#include <atomic>
#include <memory>

class IJTProcessorsPool;

namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
} // namespace DVCore

// The job run's deadline and its element's claim of the end belong to the
// core (core/plugin/jobdeadline.h): the elements that hand results on reach
// them through the ticket.
using DVCore::JobDeadline;

// What the active-tasks report shows of one running job.
struct ProcessorInfo
{
    QString plugin;   // the element implementation's short name
    QString object;   // the element's "Name" field
    QString fileName; // the file-name part of the job's source file
};

// One job on a job thread: calls the element that the ticket's
// active action names (initJobExecution, executeJob, finalizeJobExecution),
// turns its result into the ticket's fate through the pool, and gives back
// what the dispatcher took for the job (element, task slot).
//
// Made by a dispatch pass and handed to IJTProcessorsPool, which owns it
// from then on. Exactly one of two ends finishes the job: the thread itself
// once the element returned (or, for a brief step that left its end to the
// ticket writer, that writer's thread of ends: see defer), or the watchdog
// once the deadline passed (isHanged). Whoever comes first claims the finalisation under m_mutex;
// the other leaves the job alone. An element claims it before it hands
// any result on (claimResults, through the ticket's JobDeadline): from
// then on the watchdog no longer gives the job up, and a job it gave up
// first is handed on by nobody, so every job ends exactly one way. A
// thread the watchdog took over touches neither ticket, pool, slot nor element after its claim failed, with one
// exception: a thread the watchdog abandoned inside its element call gives
// the element back and hands the ticket to the queue once the call
// returns (the watchdog left both to it, see cleanUpAfterTermination),
// unless the pool has ended meanwhile. Lock order: the pool's mutex, then
// m_mutex (a leaf; nothing is called while it is held).
class IJTProcessor : public JobRun, public JobDeadline, public DeferredEnd
{
public:
    // Runs in a dispatch pass: checks the ticket, moves a "Copied" one
    // to "Processing" (saved by the job thread with its progress mark,
    // before the element runs) and sets the deadline from the active
    // action's "PluginTimeout" (86400 written when missing or 0). The log
    // interface is owned from here on.
    IJTProcessor(DVCore::IJT *ticket, DVCore::Flow *flow, DVCore::IDravonPlugin *plugin,
                 IJTProcessorsPool *pool, DVCore::ILogInterface *log,
                 DVCore::TaskCategory category);
    // Only once the thread has ended (the pool sees to it).
    ~IJTProcessor() override;
    IJTProcessor(const IJTProcessor &) = delete;
    IJTProcessor &operator=(const IJTProcessor &) = delete;

    // True once: when the deadline has passed and neither the thread has
    // claimed its own finalisation nor its element the results; the caller (the watchdog) then owns the
    // job's end. Takes m_mutex.
    bool isHanged();
    // The element's claim of the job's end before it hands results on
    // (see JobDeadline::claimResults). Takes m_mutex. Any thread.
    bool claimResults() override;
    // A brief step's end left to the ticket writer (see DeferredEnd): taken
    // once, and only while the job is this thread's (the results claimed).
    // The job thread then gives back the element and the task slot at once;
    // the job stays among the pool's running ones until the end is made
    // (endDeferred), and the pool's end waits for it.
    bool defer(const QString &ticketPath, const QByteArray &text, Rest rest) override;
    // Asks the element to abort the work on this job's source file; the
    // element's answer.
    bool tryAbort();
    // The end of a job the watchdog took over, after the ticket was set
    // "Failed" and saved: the element's termination clean-up, the job to
    // the problem jobs folder, the execution group and the task slot given
    // back. The element too, unless its call still runs on an abandoned
    // thread: true then, and that thread gives the element back and
    // discards the ticket once the call returns, so the element is never
    // handed to a new job while its old call runs and the ticket it uses
    // stays alive. False: the caller discards the ticket, or, with
    // `*waiting` true, returns it to the queue: the job could not be moved
    // (the move said why) and its ticket, bound for the problem jobs, waits
    // for the next try (the abandoned thread does the same after its call
    // instead of discarding). Watchdog only.
    bool cleanUpAfterTermination(bool *waiting = nullptr);
    // The end of a job whose thread the system refused to start, after the
    // ticket was set "Failed": the cause logged as the job's problem, the
    // job to the problem jobs folder, the element, the execution group and
    // the task slot given back. True when the job could not be moved: its
    // ticket, bound for the problem jobs, is to be returned to the queue
    // rather than discarded. The dispatch pass only, before any thread ran
    // the job.
    bool failUnstarted();
    // The pool ends while this abandoned thread still runs: from here on
    // the thread calls nothing of the pool when its call returns. Waits for
    // a late element release in progress.
    void detachFromPool();
    // True while the thread still runs the element's call or gives the
    // element back after it (abandoned threads keep their flow busy).
    bool isInElementCall();
    // True while the thread has not yet reached the element call (nor
    // ended): it may still be using the ticket. Takes m_mutex.
    bool isPreparing();
    // Marks a thread the watchdog gave up waiting for; it is deleted only
    // once it has ended.
    void setAbandoned() { m_abandoned.store(true); }
    bool isAbandoned() const { return m_abandoned.load(); }

    // With a ticket: writes this thread's progress mark into its
    // "HiddenFromClient" and saves it (nothing without a job id). With null:
    // settles the mark to "Yes" in the job's saved ticket when it still
    // carries this thread's mark.
    //
    // The server's own brief steps (an arrival, a move) save the ticket
    // they hand on a moment after they start, a save that replaces the
    // start's: for them the start's save waits for the end of the step
    // and is made only when the step saved nothing of the job (see
    // saveSkippedStart). Either way the job's saved ticket ends as it did.
    void markIJT(DVCore::IJT *ticket);

    // What a job's step logs as it starts, and as it ends with its job
    // finished; also a step that the intake makes at once (see
    // ActionArrival::arriveAtOnce).
    static const QString &startedText();
    static const QString &finishedText();

    ProcessorInfo getInfo() const;
    DVCore::IDravonPlugin *getPlugin() const { return m_pPlugin; }
    // Empty when the ticket was inconsistent.
    QString getFlowId() const { return m_flowId; }
    DVCore::IJT *ticket() const { return m_pTicket; }
    // Seconds the watchdog waits for the thread after asking it to abort:
    // the time-out, at most 30.
    int gracePeriod() const { return m_gracePeriod; }
    DVCore::TaskCategory taskCategory() const { return m_category; }
    // The thread that runs this job makes the dispatch pass that the job's
    // end asks for itself, once the run has ended (see
    // SarocServer::passAfterRun); set before the start.
    void setFollowedByPass(bool followed) { m_followedByPass = followed; }
    // The pool's mark of a job whose run ended with its end deferred (see
    // IJTProcessorsPool::runDeferred); read and written under the pool's
    // mutex only.
    bool endDeferredMark() const { return m_endDeferredMark; }
    void setEndDeferredMark(bool deferred) { m_endDeferredMark = deferred; }

protected:
    void run() override;

private:
    // The job's run on its thread, but for a deferred end (see defer).
    void runJob();
    // Hands the deferred end to the ticket writer, or makes it here when
    // the writer can't take it; once the job thread is done with the job.
    void startDeferredEnd();
    // The deferred end, on the writer's thread of ends (or the job
    // thread): the job's fate by the step's result, its log closed, and the
    // pool told last (this object may be deleted from then on).
    void endDeferred(DVCore::JobResult result);
    // The element's end of the job by its `result` (an unknown one fails
    // it): a failed job to the problem jobs folder (for a `bound` one, the
    // move tried again with `problem`; else `problem` becomes what the
    // element logged). True when it could not be moved and waits: its
    // ticket bound for the problem jobs, `result` then JobReturned.
    bool endElement(DVCore::JobResult &result, bool bound, ProblemJobInfo &problem);
    // The ticket's fate by the step's `result` (after the element's end and
    // the problem jobs' move), through the pool; the text the job's log
    // ends with. `waiting`: a failed job waits for the problem jobs folder;
    // `handedOn`: the step took the ticket for its job's next step;
    // `stepSaved` and `savedMark`: whether a save of the step wrote the
    // ticket, and the mark its last save wrote.
    QString settleFate(DVCore::JobResult result, bool waiting, bool handedOn, bool stepSaved,
                       const QString &savedMark);
    // Gives back the element and the task slot (and, once they exist, the
    // execution group).
    void releaseResources(const QString &flowId, const QString &elementId);
    // Gives back the element's execution group when this job holds it.
    void releaseExecutionGroup();
    void logJob(DVCore::Severity severity, const QString &text, bool problem);
    // After a brief step whose start saved nothing: makes the start's save
    // now, unless the step saved the job's ticket itself (`stepSaved`); with
    // `settled` the mark goes in as "Yes", as markIJT(nullptr) would have
    // turned it. Returns whether it saved.
    bool saveSkippedStart(bool stepSaved, bool settled);
    // A job bound for the problem jobs: the move tried again with the
    // problem it failed with; false (and the ticket bound again) when it
    // could not be made.
    bool parkBoundJob(const ProblemJobInfo &problem);
    // The failed job to the problem jobs folder, by the element's own end
    // (finalizeJobExecution), one attempt only: false when it waits.
    bool parkFailedJob();
    // A failed job that could not be moved to the problem jobs folder: its
    // ticket is bound for them (with `problem`, unless the element bound it
    // already), set back to the state of this run's start, given its next
    // try one retry interval of unreachable folders from now, and saved.
    // Whoever hands the ticket back calls it, before the queue has it.
    void waitForProblemJobs(const ProblemJobInfo &problem);

    // Set at construction and read-only afterwards (any thread may read).
    int m_gracePeriod = 0;
    QString m_flowId;
    DVCore::IDravonPlugin *const m_pPlugin; // not owned
    DVCore::Flow *const m_pFlow;            // not owned
    // Shares (LifeShare) of the element and the flow for as long as this
    // object lives: a thread abandoned inside its element call keeps both
    // after their owners retired them (a flow removed, the server's
    // shutdown), until the thread has ended and this object is deleted.
    const std::shared_ptr<DVCore::IDravonPlugin> m_pluginShare;
    const std::shared_ptr<DVCore::Flow> m_flowShare;
    DVCore::IJT *const m_pTicket;           // the job queue's; used by one side at a time
    IJTProcessorsPool *const m_pPool;
    // Owned. Deleted by the side that finishes the job once no other thread
    // can use it, else by the destructor (an abandoned thread may still log).
    DVCore::ILogInterface *m_pLog;
    // Gives back the element and discards the ticket after an abandoned
    // call returned (see cleanUpAfterTermination).
    void lateRelease();

    QMutex m_mutex; // guards the nine below; a leaf
    bool m_claimed = false;
    bool m_resultsClaimed = false; // the element claimed the end (claimResults)
    bool m_preparing = true;
    bool m_callDone = false;       // the thread will not call the element (again)
    bool m_threadReleases = false; // element and ticket go back when the call returns
    bool m_poolGone = false;       // detachFromPool was called
    bool m_releasing = false;      // a late release is in progress
    // The watchdog could not park the job of an abandoned call: the late
    // release returns the ticket bound for the problem jobs, with this
    // problem.
    bool m_unparked = false;
    ProblemJobInfo m_unparkedProblem;
    QWaitCondition m_released;     // m_releasing became false
    std::atomic<bool> m_abandoned{false};
    QString m_sourceFileName;
    QString m_activeElementId;
    QString m_elementName; // the element's "Name", read once
    QString m_shortName;   // the element's, read once
    QString m_flowName;
    const DVCore::TaskCategory m_category;
    // The ticket's state once the constructor accepted it; a job that waits
    // for the problem jobs goes back to the queue with it.
    int m_runState = 3; // DVCore::IJTState; "Processing"
    // The job thread's own (markIJT).
    QString m_jobId;
    QString m_mark;
    // Set at construction: the element is one of the server's brief steps
    // whose start is not saved (see markIJT).
    bool m_briefStep = false;
    bool m_startUnsaved = false; // the start's save waits (see markIJT)
    bool m_startSkipped = false; // the start was not saved; the step saved the ticket instead
    QString m_ticketPath;        // the job's ticket file while it waits
    bool m_followedByPass = false;
    bool m_endDeferredMark = false; // the pool's (see endDeferredMark)
    // A deferred end (see defer): what is to be in the ticket file first,
    // the mark that text carries, and the rest of the step.
    QString m_restTicket;
    QByteArray m_restText;
    QString m_restMark;
    Rest m_rest;
};
