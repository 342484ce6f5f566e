#pragma once
#include "server/engine/abortexecutionthread.h"
#include "core/environment/lifegate.h"
#include <QEvent>
#include <QMap>
#include <QDeadlineTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class Connection;
class Environment;
class FlowElementPersistent;
class FrameworkObject;
class IFrameworkEnvironment;
class Job;
class PersistentCallGate;
struct PersistentCallState;
class Wendro;
namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
} // namespace DVCore

// The waits of persistent execution. The defaults are the server's; tests
// shorten them.
struct PersistentExecutionTimings
{
    int abortEntryPointMs = 15000; // the element's abort entry point
    int threadEndMs = 60000;       // the element's thread, once asked to quit
    int interruptRepeatMs = 500;   // the running script is interrupted again meanwhile
    int claimPollMs = 100;         // a caller waiting for the element's thread
    int startPollMs = 500;         // a new thread getting ready
};

// The thread of one persistent element. Every entry point of the element
// runs here, handed over as an event to the thread's receiver (event types
// PersistentEventJobArrived ... PersistentEventIsConnPropValid). The thread
// creates the receiver at the start of run() and destroys it when its event
// loop ends. Callers meet the thread through its gate (one call at a time),
// which outlives the thread object, so a caller released by an abort never
// touches a deleted thread.
class PersistentExecutionThread : public AbandonableThread
{
    Q_OBJECT
public:
    // The element is not owned.
    explicit PersistentExecutionThread(FlowElementPersistent *element);
    ~PersistentExecutionThread() override;

    // Starts the thread with the caller's priority and returns once its
    // receiver exists (checked every `pollMs`).
    void startAndWaitReady(int pollMs);

    // The admission of callers, shared with the receiver and the callers.
    std::shared_ptr<PersistentCallGate> gate() const { return m_gate; }
    // A caller holds the thread (a call is in progress).
    bool isBusy() const;

    // The admission as the callers use it: acquire is false while another
    // caller holds the thread; waitResult waits (in steps of 1000 ms) until
    // the holder is released; release frees the thread and wakes waiters.
    bool acquire();
    void waitResult();
    void release();

protected:
    void run() override;

private:
    FlowElementPersistent *m_pElement; // not owned
    std::shared_ptr<PersistentCallGate> m_gate;
};

// The event types of persistent execution.
enum PersistentEventType : int {
    PersistentEventJobArrived = 1001,
    PersistentEventTimerFired = 1002,
    PersistentEventInitializeProcessing = 1003,
    PersistentEventFinalizeProcessing = 1004,
    PersistentEventCleanupAfterAbort = 1005,
    PersistentEventReleaseAllLater = 1006,
    PersistentEventInitParams = 1007,
    PersistentEventGetLibForProp = 1008,
    PersistentEventIsPropValid = 1009,
    PersistentEventFindAppPath = 1012,
    PersistentEventGetLibForConnProp = 1013,
    PersistentEventIsConnPropValid = 1014,
};

// Runs every entry point of one persistent element on the element's own
// thread: a call becomes an event for that thread and the caller blocks
// until it has been handled. Starts the element's processing before its
// first job or tick, ends it when asked or when a run leaves retried jobs,
// and after an abort gives the next call a new thread (cleanupAfterAbort
// first). Any thread may call it; callers are served one at a time, each
// call (with the processing start and clean-up it needs) as one unit.
// Object arguments typed Environment* also take the run's Wendro (a Wendro
// is an Environment): the element receives the object unchanged.
//
// m_mutex guards the thread, its gate and the two flags; it is a leaf lock
// (held only to read or swap them, and while a new thread starts), never
// while the element or the log is called or a thread is waited for.
class PEController
{
public:
    // Takes the thread over (started, see PersistentExecutionThread); the
    // element is not owned.
    PEController(FlowElementPersistent *element, PersistentExecutionThread *thread);
    // Ends the controller (shutdown) if that has not been done.
    virtual ~PEController();
    // Asks the thread to quit and waits for it (threadEndMs); a thread that
    // does not end is abandoned and a waiting caller released. Waits until
    // no caller is inside; every later call is refused (answers its failure
    // value at once), so a caller that still holds a share of the
    // controller (an abandoned job thread) never reaches the element
    // through it. Once only; later calls return at once. `deadline` bounds
    // the wait for the thread (by default threadEndMs from now).
    void shutdown(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Asks the thread to quit and refuses new calls, without waiting: when
    // many controllers end together, each is asked first, so that their
    // threads wind down side by side under one deadline.
    void requestShutdown();
    PEController(const PEController &) = delete;
    PEController &operator=(const PEController &) = delete;

    // Builds the requested script objects on the element's thread (each
    // slot may be null): Wendro(flow, objectId, environment, ticket, log),
    // Job(ticket, environment, log), Environment(environment, log).
    virtual void initParams(DVCore::Flow *flow, DVCore::IJT *ticket, const QString &objectId,
                            IFrameworkEnvironment *environment, DVCore::ILogInterface *log,
                            Wendro **wendro, Job **job, Environment **environmentObject);
    // The element's answer; a true answer counts as started processing.
    virtual bool initializeProcessing(Environment *object);
    // Only when processing was started.
    virtual void finalizeProcessing(Environment *object);
    // Fails the job with "Can't initialize processing" when the element
    // refuses to start, and with a message of its own while the element's
    // abandoned call still runs (see hasStrayCall). `keep` holds what the
    // call's objects belong to: the element's thread shares it until the
    // call is over, also after an abort released this caller.
    virtual void jobArrived(Wendro *wendro, Job *job, std::shared_ptr<void> keep = {});
    // Logs "Can't initialize processing" when the element refuses to start;
    // a tick while the abandoned call runs is skipped with a warning.
    // `keep` as for jobArrived.
    virtual void timerFired(Wendro *wendro, std::shared_ptr<void> keep = {});
    virtual void cleanupAfterAbort(Environment *object);
    virtual QString findApplicationPath(Environment *object, bool flag);
    virtual QStringList getLibraryForProperty(Wendro *wendro, const QString &tag);
    virtual QStringList getLibraryForConnectionProperty(Wendro *wendro, Connection *connection,
                                                        const QString &tag);
    virtual bool isPropertyValid(Wendro *wendro, const QString &tag, const QString &value);
    virtual bool isConnectionPropertyValid(Wendro *wendro, Connection *connection,
                                           const QString &tag, const QString &value);
    // From the watchdog while a job of the element runs: the element's
    // abort entry point (abortEntryPointMs), then the run's frame marked
    // aborting, its script interrupted and its processes killed, and the
    // thread asked to quit (threadEndMs). A thread that still does not end
    // is abandoned (never terminated) and the waiting caller released. The
    // next call gets a new thread, once the abandoned call has returned:
    // until then every call is refused. The abort entry point shares
    // `keep` (what `object` belongs to, and the element) until it returns.
    // Always true.
    virtual bool abort(Environment *object, std::shared_ptr<void> keep = {});
    // An abandoned thread of the element is still inside a call: the
    // element takes no call (and no job) until it has returned.
    bool hasStrayCall() const;
    // The run's script objects are freed on the element's thread.
    virtual void releaseAllLater(Environment *object);

    // For the watchdog and tests.
    bool isProcessingInitialized() const;
    bool isAborted() const;
    bool hasThread() const;

    static PersistentExecutionTimings timings();
    static void setTimings(const PersistentExecutionTimings &timings);

private:
    class Session;

    // Holds the element's thread for one caller (made anew after an abort);
    // null once the controller is being deleted.
    std::shared_ptr<PersistentCallGate> claimGate();
    // Posts one event in a session and waits for its answer; false when the
    // element did not answer (the call was aborted or the thread is gone).
    bool call(Session &session, QEvent *event, const std::shared_ptr<PersistentCallState> &state);
    // Starts processing when it is not started; the element's answer.
    bool ensureProcessing(Session &session, Environment *object);
    // Ends processing when the run left retried jobs.
    void checkRetriedFiles(Session &session, Environment *object);
    void finalizeInSession(Session &session, Environment *object);
    void stopScriptOf(IFrameworkEnvironment *frame);

    mutable QMutex m_mutex; // guards the five members below; a leaf lock
    bool m_aborted = false;
    bool m_processingInitialized = false;
    PersistentExecutionThread *m_pThread; // owned; null after an abort
    std::shared_ptr<PersistentCallGate> m_gate;
    // The gate of the thread the last abort abandoned; serving while that
    // thread is still inside the element.
    std::shared_ptr<PersistentCallGate> m_strayGate;

    FlowElementPersistent *m_pElement; // not owned
    std::atomic<bool> m_finalizing{false};
    DVCore::LifeGate m_life; // the callers inside; the destructor waits for them
};

// The register of persistent elements: one controller and one thread per
// element. The plug-in loader registers elements, the element adaptor's
// finalize unregisters them. Any thread may call it; m_mutex guards the map
// only (a leaf lock: threads are started and controllers deleted outside it).
class PersistentThreadPool
{
public:
    // The pool, made on first use.
    static PersistentThreadPool *instance();
    // Waits until no caller is inside, ends the controllers still
    // registered (their threads quit) and deletes the pool. A controller
    // still shared goes with its last share.
    static void finalize();

    // Nothing when the element is registered; otherwise a new thread is
    // started for it and a controller registered.
    void registerPlugin(FlowElementPersistent *element);
    // Ends the element's controller (PEController::shutdown) and lets go of
    // it: deleted now, or with the last share.
    void unregisterPlugin(FlowElementPersistent *element);
    // Null when the element is not registered. The pointer is valid only
    // while the element stays registered (tests and quick looks).
    PEController *getController(FlowElementPersistent *element);
    // A share of the element's controller (LifeShare), null when the element
    // is not registered: a caller that may outlive the registration (a job
    // or timer thread that is abandoned) keeps the controller alive; once it
    // is unregistered the controller refuses every call.
    std::shared_ptr<PEController> shareController(FlowElementPersistent *element);

    PersistentThreadPool() = default;
    ~PersistentThreadPool();
    PersistentThreadPool(const PersistentThreadPool &) = delete;
    PersistentThreadPool &operator=(const PersistentThreadPool &) = delete;

private:
    QMutex m_mutex; // guards m_controllers; only LifeShare's leaf mutex nests inside
    // Owned; retired (LifeShare) when they leave the map.
    QMap<FlowElementPersistent *, PEController *> m_controllers;
};
