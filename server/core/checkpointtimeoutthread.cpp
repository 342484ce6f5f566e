#include "server/core/checkpointtimeoutthread.h"
#include "server/core/sarocserver.h"

CheckpointTimeoutThread::CheckpointTimeoutThread(SarocServer *server, unsigned long interval)
    : DVCore::TimerThread(interval), m_pServer(server)
{
}

void CheckpointTimeoutThread::runPass()
{
    for (const QString &id : m_pServer->listLoadedFlows()) {
        if (m_pServer->getFlowState(id, true) == SarocServer::FlowRunning)
            m_pServer->timeoutPushJob(id);
    }
}

void CheckpointTimeoutThread::onTimer()
{
    runPass();
}
