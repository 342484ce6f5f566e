#pragma once
#include <QList>
#include <QThread>
#include <atomic>
#include <memory>

class Environment;
class FlowElementInterface;

// A thread the server may have to leave running: threads are never
// terminated, so a thread that does not end when asked is abandoned
// instead, and its object goes once the thread has ended by itself.
// The object is handed to the application's thread when it is made, so the
// application's event loop can delete it there; without an application
// object an abandoned thread is kept in a list that every later
// abandonment (and reapAbandoned) sweeps for ended threads.
class AbandonableThread : public QThread
{
    Q_OBJECT
public:
    AbandonableThread();
    ~AbandonableThread() override;

    // Gives the object up: it is deleted once the thread has ended (at once
    // when it already has). The caller must not touch it afterwards. Never
    // terminates the thread. Any thread may call it.
    void abandon();

    // Deletes the abandoned threads of the list that have ended; the number
    // still running.
    static int reapAbandoned();
    // Abandoned threads whose objects are not deleted yet.
    static int abandonedCount() { return s_abandonedCount.load(); }

private:
    std::atomic<bool> m_abandoned{false};
    static std::atomic<int> s_abandonedCount;
};

// Runs the "abort" entry point of an element on a thread of its own while
// the element's job or timer run still goes on elsewhere (the watchdog's
// first step against an overdue run). The call shares what it uses: the
// element, and through `keep` the run's script object and frame, stay
// alive until the entry point has returned, also when the thread was
// abandoned and its caller has long gone.
class AbortExecutionThread : public AbandonableThread
{
    Q_OBJECT
public:
    // `environment` may be null; `keep` holds what it belongs to (may be
    // null when the caller outlives the call). Both shares are let go when
    // run() returns.
    AbortExecutionThread(std::shared_ptr<FlowElementInterface> element, Environment *environment,
                         std::shared_ptr<void> keep = {});
    ~AbortExecutionThread() override;

    // Calls the element's abort(environment).
    void run() override;

    // Starts the abort entry point with the caller's priority and waits up
    // to `waitMs` (negative: waitMilliseconds()) for it. True when it
    // returned in time. Otherwise the thread is abandoned (it is deleted
    // once the entry point returns) and the answer is false. Any thread may
    // call it; a null element gives false.
    static bool runAndWait(std::shared_ptr<FlowElementInterface> element,
                           Environment *environment, std::shared_ptr<void> keep = {},
                           int waitMs = -1);

    // One abort entry point to run: the element (null: none), its
    // environment (may be null) and what that belongs to.
    struct Call
    {
        std::shared_ptr<FlowElementInterface> element;
        Environment *environment = nullptr;
        std::shared_ptr<void> keep;
    };
    // Runs every call's entry point at once, each on a thread of its own,
    // and waits for them with one deadline of `waitMs` (negative:
    // waitMilliseconds()) for all together; threads not done by then are
    // abandoned. The number of calls that returned in time.
    static int runAllAndWait(const QList<Call> &calls, int waitMs = -1);

    // How long an abort entry point is waited for: 15000 ms; tests shorten it.
    static int waitMilliseconds();
    static void setWaitMilliseconds(int milliseconds);

private:
    std::shared_ptr<FlowElementInterface> m_element; // shared until run() returns
    Environment *m_pEnvironment;                     // kept by m_keep; may be null
    std::shared_ptr<void> m_keep;
};
