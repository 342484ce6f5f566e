#include "proofing/connector/sendjobqueue.h"

#include "proofing/connector/clsoap.h"
#include "proofing/connector/connectlist.h"
#include "proofing/connector/connectorlog.h"
#include "proofing/connector/notifications.h"


sFileOpParams::~sFileOpParams()
{
    clSOAP::ReleaseCallContext(context);
}

clSEND_JOB_QUEUE::clSEND_JOB_QUEUE(POOL::JOB job, int workers) : m_pool(job, &clSEND_JOB_QUEUE::JobNotSent, workers)
{
    m_pool.Start();
}

clSEND_JOB_QUEUE::~clSEND_JOB_QUEUE()
{
    m_pool.Stop();
}

void clSEND_JOB_QUEUE::JobNotSent(sFileOpParams *job)
{
    if (!job)
        return;
    Log(1000, "clSEND_JOB_QUEUE: job not sent: %s", job->localPath.c_str());
    // Copy what the notice needs under the list's lock; give it outside.
    ConnectEntry entry;
    bool found = false;
    {
        clConnectList *list = clConnectList::Instance();
        SysLib::MUTEX_LOCK lock(list->Mutex());
        if (const ConnectEntry *e = list->find(job->serverEndpoint.c_str())) {
            entry = *e;
            found = true;
        }
    }
    if (found)
        GiveNotice(entry, GUINOTIFICATION_JOBFAILED, -1, 3, PARAM_STRING, job->localPath.c_str(), "Filename");
    delete job;
}
