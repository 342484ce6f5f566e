#pragma once
#include "server/core/sarocjobstarter.h"
#include "server/engine/ijtprocessor.h"
#include "server/engine/jobthreads.h"
#include <QList>
#include <QMutex>
#include <QString>
#include <atomic>

class ExecutionGroupLocker;
class SarocServer;
class tst_IJTProcessor;

namespace DVCore {
class IJT;
class IJTQueue;
} // namespace DVCore

// The job threads of the server: starts them for the dispatch loop, hands
// the tickets' fates to the job queue, deletes ended threads, answers which
// flows have running jobs, and ends the jobs whose threads ran past their
// time-out (the watchdog's pass).
//
// Threads: a pass of the dispatch loop's (on the loop's thread, or on a job
// thread after its run: one pass at a time) calls startJob, addIJTProcessor,
// activeJobs and deleteFinishedIJTProcessors; job threads call the four
// ticket fates, runDeferred and finishIJTProcessor; the watchdog
// terminateHangedIJTProcessors; service threads getActiveProcInfo and
// containsJobs. m_mutex guards the two lists and the count of deferred ends
// only; it is taken before a job thread's own mutex and never held while
// the queue, an element, the server, the log or a file is called, nor while
// a thread is waited for.
class IJTProcessorsPool : public SarocJobStarter
{
public:
    // `server` is told when a job thread ends (checkReleasedPlugin); tests
    // may pass null.
    IJTProcessorsPool(DVCore::IJTQueue *queue, SarocServer *server);
    // Waits for the running job threads (after the dispatch loop ended they
    // are only finishing) and deletes every thread that has ended. A thread
    // abandoned by the watchdog and still running is never waited for: it
    // is detached and kept in a process-wide list, with its shares of its
    // element and flow (their owners may retire them meanwhile), its ticket
    // and its log, until reapDetached() finds it ended.
    ~IJTProcessorsPool() override;
    // Deletes the detached job threads that have ended (their shares go
    // with them); the number still running. Any thread; the destructor
    // calls it.
    static int reapDetached();
    IJTProcessorsPool(const IJTProcessorsPool &) = delete;
    IJTProcessorsPool &operator=(const IJTProcessorsPool &) = delete;

    // SarocJobStarter: a job logger for the ticket, a job thread, started.
    void startJob(DVCore::IJT *ticket, DVCore::Flow *flow, DVCore::IDravonPlugin *implementation,
                  DVCore::TaskCategory category) override;
    // The jobs in the running list that hold a job thread: those whose run
    // deferred its end (see runDeferred) only beyond kDeferredEndsFree of
    // them.
    int activeJobs() override;
    // The ends that may wait for the ticket writer without counting as
    // active jobs. Beyond that many, each counts again: a writer that can't
    // keep up (a disk that stalls) holds new starts back instead of
    // gathering ends without bound.
    static constexpr int kDeferredEndsFree = 256;
    // The server's table of execution groups; null without a server.
    ExecutionGroupLocker *groupLocker() const;
    void deleteFinishedJobs() override { deleteFinishedIJTProcessors(); }
    int endIdleThreads() override { return m_threads.endIdleThreads(); }

    // Takes the thread over and starts it with the priority that its
    // ticket's active action asks for. When the system refuses the thread
    // the job fails at once: its ticket "Failed", the job to the problem
    // jobs folder (or, when it can't be moved there, the ticket back to the
    // queue, bound for the problem jobs), the element, group and slot given
    // back, the processor deleted, the cause logged.
    void addIJTProcessor(IJTProcessor *processor);
    // A thread finished its job: to the finished list, and the server is
    // woken for the element's waiting jobs.
    void finishIJTProcessor(IJTProcessor *processor);
    // The run of the job ended with its end handed to the ticket writer
    // (IJTProcessor::defer): its thread is free for other jobs, while the
    // job stays among the running ones until its end. Called by the job
    // thread before it gives the element back.
    void runDeferred(IJTProcessor *processor);
    // The end of a job whose run handed it on (IJTProcessor::defer): to the
    // finished list. The element was reported at the run's end; the server
    // is woken only for jobs that waited for a place among the running ones.
    void finishDeferredIJTProcessor(IJTProcessor *processor);
    // A job thread gave its element (and the element's execution group)
    // back: the server is woken at once for the element's waiting jobs, so
    // that a serialized element takes its next job while this thread still
    // settles its ticket.
    void elementReleased(DVCore::IDravonPlugin *implementation);

    // The ticket fates (the queue owns the ticket from the call on).
    void returnIJT(DVCore::IJT *ticket);  // offered again after the dispatch pass
    void holdIJT(DVCore::IJT *ticket);    // "Hold" = "Yes" on its active action, saved, held
    void discardIJT(DVCore::IJT *ticket); // dropped
    void finishIJT(DVCore::IJT *ticket);  // finished
    // The step made the ticket its job's next step's: it waits in the queue
    // again, and the dispatch loop is woken for it as for a new ticket.
    void handOnIJT(DVCore::IJT *ticket);

    // Deletes the finished jobs that have ended (the others wait for a
    // later pass) and the job threads that ended meanwhile.
    void deleteFinishedIJTProcessors();
    // The watchdog's pass: every job thread past its deadline is asked to
    // abort and waited for during its grace period; one that still runs is
    // abandoned (never terminated). Each such job is failed: ticket
    // "Failed", job to the problem jobs folder, ticket dropped (for an
    // abandoned thread once its element call has returned: the call keeps
    // its ticket and element till then). A job that can't be moved there
    // stays where it is: its ticket, bound for the problem jobs, goes back
    // to the queue instead (at the same moment).
    void terminateHangedIJTProcessors();

    // The running jobs of a flow, in start order.
    QList<ProcessorInfo> getActiveProcInfo(const QString &flowId);
    // A job of the flow runs, or an abandoned thread of the flow is still
    // inside its element call (a flow stop waits for it).
    bool containsJobs(const QString &flowId) override;

    // How long the watchdog waits for a hung thread after asking it to
    // abort: its grace period (negative, the default), or `ms` for every
    // thread (tests).
    void setGraceWaitMs(int ms) { m_graceWaitMs.store(ms); }

    // The ends that wait without counting as active jobs (tests; the
    // default is kDeferredEndsFree).
    void setDeferredEndsFree(int ends)
    {
        QMutexLocker locker(&m_mutex);
        m_deferredEndsFree = ends;
    }

    // The threads' stack size (tests; 0, the default, is the system's).
    void setThreadStackSize(uint bytes) { m_threads.setStackSize(bytes); }

private:
    friend class ::tst_IJTProcessor;

    // Fails the job of a processor whose thread did not start, and
    // deletes the processor.
    void failUnstarted(IJTProcessor *processor);
    // Moves a running processor to the finished list; false (logged) when
    // it is not among the running ones.
    bool takeFinished(IJTProcessor *processor);

    DVCore::IJTQueue *const m_pQueue; // not owned
    SarocServer *const m_pServer;     // not owned
    // Guards the two lists, and the count and marks of the deferred ends.
    QMutex m_mutex;
    QList<IJTProcessor *> m_running;  // owned
    QList<IJTProcessor *> m_finished; // owned
    int m_deferredEnds = 0;           // of m_running, those runDeferred marked
    int m_deferredEndsFree = kDeferredEndsFree;
    std::atomic<int> m_graceWaitMs{-1};
    // The threads the jobs run on; destroyed after the jobs (see the
    // destructor).
    JobThreads m_threads;
};
