#pragma once
#include "core/plugin/idravonplugin.h"

class SarocServer;

// The first action of every job that arrived in a folder of an active flow:
// sends the job along each outgoing connection of that folder whose filters
// accept it. The first accepting connection keeps the job's own file and
// ticket; every further one gets a copy of the job under a fresh unique name
// prefix, with a child ticket. Each resulting ticket gets the element at the
// far end of its connection as its next action and is queued, or held when
// the connection or that element takes no jobs now. The copies are made
// before any branch goes on: when one can't be made, none goes; the job
// stays in its folder as it arrived and is tried again after the retry
// interval of unreachable folders. A job that no connection accepts goes
// to the problem jobs folder (a job found in a problem files folder stays
// where it is). The ticket counts the job's entries into each element; a
// job that entered the folder as often as the engine's limit says circles
// in a loop no hold or filter ends for it, and goes to the problem jobs
// folder the same way, named so in the log, instead of on.
//
// The server registers one instance under "Arrival". It keeps no state of
// its own per job, so it takes several jobs at once (the plain acquire with
// no limit of its own; the task slots bound them) on their job threads.
class ActionArrival : public DVCore::IDravonPlugin
{
public:
    // `server` (not owned) receives the tickets; it outlives the action.
    explicit ActionArrival(SarocServer *server);

    QString getName() override;      // "Arrival"
    QString getShortName() override; // "Folder"
    int getExecutionMode() override; // concurrent

    // JobFinished, except JobFailed for a call without flow, ticket or
    // active action (the job then goes to the problem jobs folder), and
    // JobReturned when a copy could not be made, or a job no connection
    // accepts could not be moved to the problem jobs folder: the executing
    // ticket, granted by the job thread (DVCore::JobRetry), then waits for
    // its next try (see retryLater); without the grant it is tried again
    // at once (asserted). The
    // executing ticket stays the caller's, unchanged, and every ticket
    // handed on is a copy, unless the calling job thread offers it (see
    // TicketHandOn) and the job's own file goes on without a hold: the
    // ticket is then changed into that step's and the offer taken.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // The arrival of a job just taken in, made at once by the intake that
    // took it (no queue, no job thread), when its road is plain: one
    // connection takes the job, unheld, and its far element takes jobs now,
    // so that the step changes only the job's own ticket into its next
    // step's. Declined, with nothing changed or logged, for any other job
    // (copies to make, a held connection or element, no connection, a
    // problem files folder, the entry limit reached, the folder a problem
    // object): it takes the usual road. HandedOn: the ticket (the caller's)
    // is the next step's, owing its save to that step (IJT::oweSave), and
    // the step logged what a job thread logs for it; it goes to the queue.
    // Ended: the step could not make the next step (asserted, or failed
    // with an exception, said as the job's problem), and ended there: the
    // job stays where it is.
    enum class AtOnce { Declined, HandedOn, Ended };
    AtOnce arriveAtOnce(const DVCore::Flow *flow, DVCore::IJT *ticket);

    // The retry rule (DVCore::JobRetry) with the server's retry interval of
    // unreachable folders: the job of `ticket`, which the caller holds,
    // waits one interval from now, and the queue keeps its ticket until
    // then.
    static void retryLater(DVCore::IJT *ticket);
    // As retryLater, for a step that sees its ticket as const: the job
    // thread's grant of it is changed (DVCore::JobRetry::waitGranted).
    // False, with nothing changed (asserted), when the calling thread grants
    // no such ticket; the job is then tried again without a wait.
    static bool retryGrantedLater(const DVCore::IJT *ticket);
    // Whether the rule left the ticket waiting for a time still to come.
    static bool waitsForRetry(const DVCore::IJT *ticket);

    // The hidden name a copy with the job id `copyId` of the job `jobId`
    // has beside the job until the job's own ticket records it.
    static QString copyHiddenName(const QString &copyId, const QString &jobId);
    // Settles the copies a killed server left under hidden names in the
    // folders of `flow` (before its watchers start): a copy the ticket of
    // its job records gets its name, any other goes with its ticket (its
    // job arrives again and makes it anew). Copies of jobs alive in this
    // process are left alone.
    static void settleCopies(const DVCore::Flow *flow, DVCore::ILogInterface *log);

private:
    SarocServer *m_pServer = nullptr; // not owned
};
