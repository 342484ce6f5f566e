#include "server/elements/checkpointviamailthread.h"
#include "server/elements/checkpointviamail.h"
#include "server/elements/mailpause_p.h"
#include "server/elements/popmanager.h"

namespace CheckpointViaMailNS {

// "Check every" 0 means one pass right after another, but never less than a
// twelfth of a minute (5 s) between them: a mailbox is not read in a loop.
// The processor sets the pause after each pass.
CheckpointViaMailThread::CheckpointViaMailThread(CheckpointViaMail *processor, int checkTimeMinutes)
    : DVCore::TimerThread(static_cast<unsigned long>(MailPause::afterPass(
        qint64(qMax(0, checkTimeMinutes)) * qint64(CheckpointViaMail::minuteMs()), false, 0,
        qint64(CheckpointViaMail::minuteMs()), qint64(CheckpointViaMail::minuteMs()) / 12)))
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
