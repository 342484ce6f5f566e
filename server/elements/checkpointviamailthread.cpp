#include "server/elements/checkpointviamailthread.h"
#include "server/elements/checkpointviamail.h"
#include "server/elements/popmanager.h"

namespace CheckpointViaMailNS {

CheckpointViaMailThread::CheckpointViaMailThread(CheckpointViaMail *processor, int checkTimeMinutes)
    : DVCore::TimerThread(static_cast<unsigned long>(qMax(0, checkTimeMinutes))
                          * CheckpointViaMail::minuteMs())
    , m_pProcessor(processor)
{
}

CheckpointViaMailThread::~CheckpointViaMailThread()
{
    if (m_pProcessor->popManager() == m_pPop)
        m_pProcessor->setPopManager(nullptr);
    delete m_pPop;
}

void CheckpointViaMailThread::run()
{
    if (!m_pPop) {
        m_pPop = new POPManager;
        m_pProcessor->setPopManager(m_pPop);
    }
    DVCore::TimerThread::run();
}

void CheckpointViaMailThread::onTimer()
{
    m_pProcessor->onTimer();
}

} // namespace CheckpointViaMailNS
