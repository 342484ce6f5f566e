#include "server/elements/mailreceivetimerthread.h"
#include "server/elements/mailreceive.h"
#include "core/environment/logging.h"

MailReceiveTimerThread::MailReceiveTimerThread(unsigned long intervalMs, MailReceive *receiver)
    : m_intervalMs(intervalMs), m_pReceiver(receiver)
{
}

MailReceiveTimerThread::~MailReceiveTimerThread()
{
    stop();
}

void MailReceiveTimerThread::launch()
{
    {
        QMutexLocker locker(&m_mutex);
        m_run = true;
    }
    start();
}

void MailReceiveTimerThread::run()
{
    for (;;) {
        onTimer();
        // Asked before the lock: the receiver reads the settings.
        const qint64 pause = m_pReceiver ? m_pReceiver->pauseAfterPass() : qint64(m_intervalMs);
        QMutexLocker locker(&m_mutex);
        // The flag is read under the wait's mutex, so a stop between the
        // pass and the wait is never missed.
        if (!m_run)
            break;
        ++m_waits;
        m_lastPause = pause;
        m_condition.wait(&m_mutex, QDeadlineTimer(pause));
        if (!m_run)
            break;
    }
}

void MailReceiveTimerThread::onTimer()
{
    if (m_pReceiver)
        m_pReceiver->onTimer();
}

void MailReceiveTimerThread::wake()
{
    QMutexLocker locker(&m_mutex);
    m_condition.wakeAll();
}

void MailReceiveTimerThread::stop()
{
    if (QThread::currentThread() == this) {
        log_assert(QStringLiteral("The timer thread can't stop itself"),
                   QStringLiteral("MailReceiveTimerThread::stop"));
        return;
    }
    while (isRunning()) {
        {
            QMutexLocker locker(&m_mutex);
            m_run = false;
            m_condition.wakeAll();
        }
        wait(1000);
    }
}

quint64 MailReceiveTimerThread::waitsBegun() const
{
    QMutexLocker locker(&m_mutex);
    return m_waits;
}

qint64 MailReceiveTimerThread::lastPause() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastPause;
}
