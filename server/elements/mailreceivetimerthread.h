#pragma once
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class MailReceive;

// The thread of one mail receiver: a pass at once when it starts, then one
// pass the receiver's pause after the end of the previous one (its
// interval, or the retry time after a failed pass), or at once when woken
// while it waits. The owner (the receiver) starts and stops it; wake() may
// come from any thread. The thread is never terminated: stop() clears the
// run flag, wakes the wait and waits for the running pass to end (the
// receiver cuts its transfer first).
class MailReceiveTimerThread : public QThread
{
    Q_OBJECT
public:
    MailReceiveTimerThread(unsigned long intervalMs, MailReceive *receiver);
    // Stops the thread when it still runs.
    ~MailReceiveTimerThread() override;

    // Sets the run flag and starts the thread (inherited priority).
    void launch();
    unsigned long interval() const { return m_intervalMs; }
    // Calls the receiver's pass (on the thread).
    void onTimer();
    // Wakes a waiting thread; a running pass is not disturbed.
    void wake();
    // Ends the loop and returns once the thread has finished. Not for the
    // thread itself.
    void stop();
    // The number of waits between passes begun so far (tests see that the
    // thread sleeps now).
    quint64 waitsBegun() const;
    // The length of the last wait begun, in milliseconds.
    qint64 lastPause() const;

protected:
    void run() override;

private:
    QWaitCondition m_condition;
    mutable QMutex m_mutex; // guards m_run, m_waits and m_lastPause; the mutex of the wait
    bool m_run = false;
    quint64 m_waits = 0;
    qint64 m_lastPause = 0;
    const unsigned long m_intervalMs;
    MailReceive *const m_pReceiver; // not owned; outlives the thread
};
