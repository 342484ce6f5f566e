#pragma once
#include "core/plugin/idravonplugin.h"

namespace DVCore {
class Flow;
class IJT;
} // namespace DVCore

// Where the dispatch loop hands over a ticket that may run now: the flow
// execution engine's job-thread pool implements it. Only the dispatch loop's
// passes call it, one at a time: on the server's thread, or on a job thread
// whose run has ended (see SarocServer::passAfterRun).
class SarocJobStarter
{
public:
    virtual ~SarocJobStarter() = default;
    // Starts one job thread. The ticket is saved with its run parameters;
    // the element is acquired for it, its execution group held when it is
    // serialized and one task slot of `category` taken. The job thread owns
    // all of them from then on: it releases the element, the slot
    // (SarocServer::releaseTaskSlot) and the group, and reports the end
    // (SarocServer::checkReleasedPlugin).
    virtual void startJob(DVCore::IJT *ticket, DVCore::Flow *flow,
                          DVCore::IDravonPlugin *implementation, DVCore::TaskCategory category) = 0;
    // Job threads started and not yet ended.
    virtual int activeJobs() = 0;
    // Deletes the job threads that have ended.
    virtual void deleteFinishedJobs() = 0;
    // The server has no job: the threads kept for coming jobs end now
    // (deleted by a later deleteFinishedJobs). The number asked to end.
    virtual int endIdleThreads() { return 0; }
    // A job thread works on a job of the flow.
    virtual bool containsJobs(const QString &flowId) = 0;
};
