#pragma once
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <memory>

class Environment;
class FlowElementPersistent;
class Job;
class QEvent;
class QThread;
class Wendro;

// One call handed to a persistent element's thread: the caller waits until
// it is done; the receiver fills the answer. Shared by both, so an answer
// that comes after the caller gave up (an abort) lands here and not in a
// caller's frame that has gone. The fields are guarded by the gate's mutex
// until done is set; after that nobody writes them.
struct PersistentCallState
{
    bool done = false;
    bool answered = false; // the element returned from the entry point
    bool flag = false;
    QString text;
    QStringList list;
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    Environment *environment = nullptr;
};

// The admission to one persistent thread, shared by the thread, its
// receiver, its controller and the callers waiting on it: one holder at a
// time; the holder posts one call after another and waits for each. A
// closed gate admits nobody and posts nothing. Any thread may call it;
// m_mutex is a leaf lock (Qt's postEvent is the only call made under it).
class PersistentCallGate
{
public:
    bool tryClaim();  // false while held or closed
    void unclaim();   // the holder is done
    bool isBusy() const;
    bool isClosed() const;
    // Waits up to `ms` for a change (a release, a close, an answer).
    void waitForChange(int ms);
    // Waits until nobody holds the gate, in steps of 1000 ms.
    void waitWhileBusy();

    // Posts the event for the call; false (and the event deleted) when the
    // gate is closed or the receiver is gone.
    bool post(QEvent *event, const std::shared_ptr<PersistentCallState> &state);
    // Waits until the call is done (in steps of 1000 ms); whether the
    // element answered.
    bool waitDone(const std::shared_ptr<PersistentCallState> &state);
    // From the receiver; ignored when the call was given up.
    void answer(const std::shared_ptr<PersistentCallState> &state,
                const PersistentCallState &result);

    void close();
    // Takes and drops the lock: what the poster wrote before post() is
    // then visible to the receiver (Qt's event queue orders it too, with
    // locks ThreadSanitizer cannot see).
    void synchronize();
    // The posted call that has no answer yet is given up: its caller wakes.
    void giveUpPending();

    // The thread's receiver (set by the thread when it is ready; null when
    // its event loop has ended, which closes the gate and gives up the
    // pending call).
    void setReceiver(QObject *receiver);
    // Waits (checking every `pollMs`) until the receiver exists or the
    // thread no longer runs; whether it exists.
    bool waitReady(int pollMs, const QThread *thread);
    // The thread's event loop runs (its receiver exists): a call may still
    // be inside the element.
    bool isServing() const;

private:
    mutable QMutex m_mutex; // a leaf lock
    QWaitCondition m_changed;
    bool m_busy = false;
    bool m_closed = false;
    QObject *m_pReceiver = nullptr; // lives on the thread; not owned
    std::shared_ptr<PersistentCallState> m_pending;
};

// Lives on a persistent element's thread and runs the element's entry
// points for the events it receives; answers each call through the gate.
// Other events go to QObject (an unknown type is not handled).
class EventReceiver : public QObject
{
    Q_OBJECT
public:
    EventReceiver(FlowElementPersistent *element, std::shared_ptr<PersistentCallGate> gate);
    ~EventReceiver() override;
    bool event(QEvent *event) override;

private:
    FlowElementPersistent *m_pElement; // not owned
    std::shared_ptr<PersistentCallGate> m_gate;
};
