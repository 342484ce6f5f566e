/*
 * Runs the entry points of a persistent script element on a thread of its own, while callers on
 * other threads block until the answer is there. A call enters PEController, claims the element's
 * gate through a Session, posts an event and waits on a shared call state; EventReceiver runs the
 * entry point on the element's thread and answers through the same gate. The controller remembers
 * whether processing was initialized and whether an abort happened, so the next call can clean up
 * or initialize first. An abort takes the thread away, and a later claim starts a new one.
 * PersistentThreadPool maps each registered element to its controller.
 */
#include "server/elements/persistentexecution.h"
#include "server/elements/persistentexecution_p.h"
#include "scripthost/baseentriesmanager.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/job/job.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "core/environment/lifeshare.h"
#include "core/environment/logging.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <exception>

namespace {

QMutex s_timingsMutex; // guards s_timings; a leaf lock
PersistentExecutionTimings s_timings;

const QString kCantInitialize = QStringLiteral("Can't initialize processing");
const QString kStillBusy =
    QStringLiteral("The element's previous call has not returned yet; it takes no new call");

// --- The events ----------------------------------------------------------------
// Each carries the call it answers. The caller keeps ownership of every
// object an event points to; Qt deletes the event.

class PersistentEvent : public QEvent
{
public:
    // The type passed here and the class of the event must belong together: EventReceiver::event()
    // picks the class to cast to from the type alone, with an unchecked static_cast.
    PersistentEvent(PersistentEventType type, std::shared_ptr<PersistentCallState> state)
        : QEvent(static_cast<QEvent::Type>(type)), state(std::move(state))
    {
    }
    // Shared by the caller, the gate and the event, so the receiver can still look at it after a
    // caller has been released and has left.
    std::shared_ptr<PersistentCallState> state;
    // What the call's objects belong to, shared until the event is gone
    // (after the element returned, or with a receiver that never ran it):
    // a call the caller gave up still finds its objects.
    std::shared_ptr<void> keep;
};

class JobArrivedEvent : public PersistentEvent
{
public:
    JobArrivedEvent(std::shared_ptr<PersistentCallState> s, Wendro *w, Job *j)
        : PersistentEvent(PersistentEventJobArrived, std::move(s)), wendro(w), job(j)
    {
    }
    Wendro *wendro;
    Job *job;
};

class TimerFiredEvent : public PersistentEvent
{
public:
    TimerFiredEvent(std::shared_ptr<PersistentCallState> s, Wendro *w)
        : PersistentEvent(PersistentEventTimerFired, std::move(s)), wendro(w)
    {
    }
    Wendro *wendro;
};

// InitializeProcessingEvent, FinalizeProcessingEvent, CleanupAfterAbortEvent
// and ReleaseAllLaterEvent: one script object.
class ObjectEvent : public PersistentEvent
{
public:
    ObjectEvent(PersistentEventType type, std::shared_ptr<PersistentCallState> s, Environment *o)
        : PersistentEvent(type, std::move(s)), object(o)
    {
    }
    Environment *object;
};

class InitParamsEvent : public PersistentEvent
{
public:
    InitParamsEvent(std::shared_ptr<PersistentCallState> s)
        : PersistentEvent(PersistentEventInitParams, std::move(s))
    {
    }
    // Each flag asks for one object; the receiver builds only those, from the fields below, on the
    // element's own thread.
    bool makeWendro = false;
    bool makeJob = false;
    bool makeEnvironment = false;
    DVCore::Flow *flow = nullptr;
    DVCore::IJT *ticket = nullptr;
    QString objectId;
    IFrameworkEnvironment *environment = nullptr;
    DVCore::ILogInterface *log = nullptr;
};

// GetLibForPropEvent, IsPropValidEvent, GetLibForConnPropEvent and
// IsConnPropValidEvent.
class PropertyEvent : public PersistentEvent
{
public:
    PropertyEvent(PersistentEventType type, std::shared_ptr<PersistentCallState> s, Wendro *w,
                  Connection *c, const QString &t, const QString &v)
        : PersistentEvent(type, std::move(s)), wendro(w), connection(c), tag(t), value(v)
    {
    }
    Wendro *wendro;
    Connection *connection; // null for element properties
    QString tag;
    QString value;
};

class FindAppPathEvent : public PersistentEvent
{
public:
    FindAppPathEvent(std::shared_ptr<PersistentCallState> s, Environment *o, bool f)
        : PersistentEvent(PersistentEventFindAppPath, std::move(s)), object(o), flag(f)
    {
    }
    Environment *object;
    bool flag;
};

// Every call needs a fresh state: `done` is never set back, so waitDone() would return at once on
// a used one, with the old answer.
std::shared_ptr<PersistentCallState> newCall()
{
    return std::make_shared<PersistentCallState>();
}

} // namespace

// --- PersistentCallGate ------------------------------------------------------------

bool PersistentCallGate::tryClaim()
{
    QMutexLocker locker(&m_mutex);
    // A busy gate may be free later, but a closed one stays refused. The result doesn't tell the
    // two apart; claimGate() copes by looking up the current gate again on each pass.
    if (m_busy || m_closed)
        return false;
    m_busy = true;
    return true;
}

// Doesn't check who holds the claim, so only the caller whose tryClaim() succeeded may call it,
// and once. The wake reaches callers queued in waitForChange() and waitWhileBusy().
void PersistentCallGate::unclaim()
{
    QMutexLocker locker(&m_mutex);
    m_busy = false;
    m_changed.wakeAll();
}

bool PersistentCallGate::isBusy() const
{
    QMutexLocker locker(&m_mutex);
    return m_busy;
}

bool PersistentCallGate::isClosed() const
{
    QMutexLocker locker(&m_mutex);
    return m_closed;
}

// Returns after any wake, or after `ms` without one, and doesn't say which. The caller has to test
// its condition again.
void PersistentCallGate::waitForChange(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_changed.wait(&m_mutex, QDeadlineTimer(ms));
}

void PersistentCallGate::waitWhileBusy()
{
    QMutexLocker locker(&m_mutex);
    while (m_busy)
        m_changed.wait(&m_mutex, QDeadlineTimer(1000));
}

// Takes over the event in either case: Qt owns it once it is posted, and a refused one is deleted
// here. The caller must not touch it afterwards.
bool PersistentCallGate::post(QEvent *event, const std::shared_ptr<PersistentCallState> &state)
{
    QMutexLocker locker(&m_mutex);
    if (m_closed || !m_pReceiver) {
        delete event;
        return false;
    }
    // One slot is enough, because the claim lets one session at a time post. It is how
    // giveUpPending() and setReceiver() find the caller they have to release.
    m_pending = state;
    // Under the lock: the receiver is not destroyed before its thread has
    // cleared it here (setReceiver).
    QCoreApplication::postEvent(m_pReceiver, event);
    return true;
}

// Blocks until the call is answered or given up. False means the element gave no answer: it threw,
// or the call was given up, and the state then holds no result to rely on.
bool PersistentCallGate::waitDone(const std::shared_ptr<PersistentCallState> &state)
{
    QMutexLocker locker(&m_mutex);
    while (!state->done)
        m_changed.wait(&m_mutex, QDeadlineTimer(1000));
    return state->answered;
}

void PersistentCallGate::answer(const std::shared_ptr<PersistentCallState> &state,
                                const PersistentCallState &result)
{
    QMutexLocker locker(&m_mutex);
    // A late answer to a call that was given up finds the slot empty or taken by another call, and
    // must leave that one alone.
    if (m_pending == state)
        m_pending.reset();
    if (state->done)
        return; // given up: the caller has gone
    *state = result;
    // Set after the copy, since the assignment above overwrites `done` with the value in `result`.
    // The waiting caller tests this flag under the same mutex and so sees the complete result.
    state->done = true;
    m_changed.wakeAll();
}

// Refuses new claims and new posts, but leaves a call already running to finish and answer. None
// of the gate's methods opens it again; a new thread brings a new gate.
void PersistentCallGate::close()
{
    QMutexLocker locker(&m_mutex);
    m_closed = true;
    m_changed.wakeAll();
}

// Takes the mutex and lets it go. An event can reach the receiver while post() is still inside the
// lock; passing through here makes the receiver wait until post() has finished.
void PersistentCallGate::synchronize()
{
    QMutexLocker locker(&m_mutex);
}

// Releases the caller blocked in waitDone() with "not answered", though the element may still be
// running. When it does return, answer() finds `done` set and drops the result.
void PersistentCallGate::giveUpPending()
{
    QMutexLocker locker(&m_mutex);
    if (m_pending) {
        m_pending->done = true;
        m_pending->answered = false;
        m_pending.reset();
    }
    m_changed.wakeAll();
}

// Called by the element's own thread, with its receiver before the event loop and with null after
// it. Null also closes the gate and gives up the pending call, since nobody is left to answer it.
void PersistentCallGate::setReceiver(QObject *receiver)
{
    QMutexLocker locker(&m_mutex);
    m_pReceiver = receiver;
    if (!receiver) {
        m_closed = true;
        if (m_pending) {
            m_pending->done = true;
            m_pending->answered = false;
            m_pending.reset();
        }
    }
    m_changed.wakeAll();
}

// True from the start of the thread's loop until the loop has ended, also on a closed gate.
// hasStrayCall() relies on this to see that an abandoned thread is still inside the element.
bool PersistentCallGate::isServing() const
{
    QMutexLocker locker(&m_mutex);
    return m_pReceiver != nullptr;
}

// The thread must have been started before. It is polled because a thread that ends doesn't by
// itself wake this condition; without the isRunning() test a thread that died early would hold the
// caller here for good.
bool PersistentCallGate::waitReady(int pollMs, const QThread *thread)
{
    QMutexLocker locker(&m_mutex);
    while (!m_pReceiver && !m_closed && thread->isRunning())
        m_changed.wait(&m_mutex, QDeadlineTimer(pollMs));
    return m_pReceiver != nullptr;
}

// --- EventReceiver -----------------------------------------------------------------

EventReceiver::EventReceiver(FlowElementPersistent *element,
                             std::shared_ptr<PersistentCallGate> gate)
    : m_pElement(element), m_gate(std::move(gate))
{
}

EventReceiver::~EventReceiver() = default;

// Runs on the element's thread, one call at a time. Each of the persistent events ends in
// answer(), whatever the element did, because its caller is blocked until then.
bool EventReceiver::event(QEvent *e)
{
    m_gate->synchronize();
    const int type = e->type();
    switch (type) {
    case PersistentEventJobArrived:
    case PersistentEventTimerFired:
    case PersistentEventInitializeProcessing:
    case PersistentEventFinalizeProcessing:
    case PersistentEventCleanupAfterAbort:
    case PersistentEventReleaseAllLater:
    case PersistentEventInitParams:
    case PersistentEventGetLibForProp:
    case PersistentEventIsPropValid:
    case PersistentEventFindAppPath:
    case PersistentEventGetLibForConnProp:
    case PersistentEventIsConnPropValid:
        break;
    default:
        // Qt's own events (deferred deletes, queued calls) as usual; another
        // user event is not handled (QObject would take it as handled).
        if (type >= QEvent::User && type <= QEvent::MaxUser)
            return false;
        return QObject::event(e);
    }

    auto *call = static_cast<PersistentEvent *>(e);
    FlowElementInterface *element = m_pElement;
    PersistentCallState result;
    // An exception must not reach Qt's event loop: the call counts as not
    // answered and the thread goes on.
    try {
        switch (type) {
        case PersistentEventJobArrived: {
            auto *ev = static_cast<JobArrivedEvent *>(e);
            element->jobArrived(ev->wendro, ev->job);
            break;
        }
        case PersistentEventTimerFired: {
            auto *ev = static_cast<TimerFiredEvent *>(e);
            DVCore::ILogInterface *log = ev->wendro ? ev->wendro->getLogInterface() : nullptr;
            if (log)
                log->log(DVCore::SevStart, QStringLiteral("Started timerFired entry point"), false);
            element->timerFired(ev->wendro);
            if (log)
                log->log(DVCore::SevEnd, QStringLiteral("Finished timerFired entry point"), false);
            break;
        }
        case PersistentEventInitializeProcessing:
            result.flag = element->initializeProcessing(static_cast<ObjectEvent *>(e)->object);
            break;
        case PersistentEventFinalizeProcessing:
            element->finalizeProcessing(static_cast<ObjectEvent *>(e)->object);
            break;
        case PersistentEventCleanupAfterAbort:
            element->cleanupAfterAbort(static_cast<ObjectEvent *>(e)->object);
            break;
        // Any link missing on the way to the collector makes this a no-op that still counts as
        // answered.
        case PersistentEventReleaseAllLater: {
            Environment *object = static_cast<ObjectEvent *>(e)->object;
            IFrameworkEnvironment *frame = object ? object->getEnvironment() : nullptr;
            if (IGarbageCollector *collector = frame ? frame->getGarbageCollector() : nullptr)
                collector->releaseAllLater();
            break;
        }
        // The new objects go back as plain pointers in the call state, where initParams() picks
        // them up.
        case PersistentEventInitParams: {
            auto *ev = static_cast<InitParamsEvent *>(e);
            if (ev->makeWendro)
                result.wendro = new Wendro(ev->flow, ev->objectId, ev->environment, ev->ticket,
                                           ev->log);
            if (ev->makeJob)
                result.job = new Job(ev->ticket, ev->environment, ev->log);
            if (ev->makeEnvironment)
                result.environment = new Environment(ev->environment, ev->log);
            break;
        }
        case PersistentEventGetLibForProp: {
            auto *ev = static_cast<PropertyEvent *>(e);
            result.list = element->getLibraryForProperty(ev->wendro, ev->tag);
            break;
        }
        case PersistentEventIsPropValid: {
            auto *ev = static_cast<PropertyEvent *>(e);
            result.flag = element->isPropertyValid(ev->wendro, ev->tag, ev->value);
            break;
        }
        case PersistentEventFindAppPath: {
            auto *ev = static_cast<FindAppPathEvent *>(e);
            result.text = element->findApplicationPath(ev->object, ev->flag);
            break;
        }
        case PersistentEventGetLibForConnProp: {
            auto *ev = static_cast<PropertyEvent *>(e);
            result.list = element->getLibraryForConnectionProperty(ev->wendro, ev->connection,
                                                                   ev->tag);
            break;
        }
        case PersistentEventIsConnPropValid: {
            auto *ev = static_cast<PropertyEvent *>(e);
            result.flag = element->isConnectionPropertyValid(ev->wendro, ev->connection, ev->tag,
                                                             ev->value);
            break;
        }
        }
        // Reached only when the entry point returned normally. For entry points without a return
        // value it is the only thing the caller learns.
        result.answered = true;
    } catch (const std::exception &error) {
        log_error(QStringLiteral("Persistent element failed: %1").arg(QString::fromLocal8Bit(error.what())),
                  QStringLiteral("EventReceiver::event"));
    } catch (...) {
        log_error(QStringLiteral("Persistent element failed with an unknown exception"),
                  QStringLiteral("EventReceiver::event"));
    }
    // Outside the try block, so that a call that threw is answered too, with `answered` still
    // unset; otherwise its caller would wait for ever.
    m_gate->answer(call->state, result);
    return true;
}

// --- PersistentExecutionThread -------------------------------------------------------

PersistentExecutionThread::PersistentExecutionThread(FlowElementPersistent *element)
    : m_pElement(element), m_gate(std::make_shared<PersistentCallGate>())
{
}

PersistentExecutionThread::~PersistentExecutionThread() = default;

void PersistentExecutionThread::startAndWaitReady(int pollMs)
{
    start(QThread::InheritPriority);
    // Returns also when the thread ended before it could serve. A poll time of 0 would make the
    // wait spin and a negative one would never expire, so both become 1 ms.
    m_gate->waitReady(pollMs > 0 ? pollMs : 1, this);
}

bool PersistentExecutionThread::isBusy() const
{
    return m_gate->isBusy();
}

// Claims the same gate the controller's sessions use. A successful acquire() must be followed by
// release(), or every later call of the element waits.
bool PersistentExecutionThread::acquire()
{
    return m_gate->tryClaim();
}

void PersistentExecutionThread::waitResult()
{
    m_gate->waitWhileBusy();
}

void PersistentExecutionThread::release()
{
    m_gate->unclaim();
}

void PersistentExecutionThread::run()
{
    // Created inside run() so that it belongs to this thread: Qt delivers posted events on the
    // thread the receiver lives in.
    EventReceiver receiver(m_pElement, m_gate);
    m_gate->setReceiver(&receiver);
    exec();
    // Events still posted go with the receiver; their callers are released.
    m_gate->setReceiver(nullptr);
}

// --- PEController ----------------------------------------------------------------------

// One caller's hold on the element's thread, with the clean-up after an
// abort done first when the call brings a script object.
class PEController::Session
{
public:
    // Waits until the gate is claimed; without a claim the session tests false. With a null
    // `cleanupObject` an outstanding clean-up isn't done, and the aborted mark stays for the next
    // session that brings an object.
    Session(PEController &controller, Environment *cleanupObject)
    {
        m_gate = controller.claimGate();
        if (!m_gate || !cleanupObject)
            return;
        bool cleanup = false;
        {
            QMutexLocker locker(&controller.m_mutex);
            if (controller.m_aborted) {
                // Both flags are reset before the clean-up runs, so it is done once even if the
                // element throws in it, and the next job initializes processing anew.
                controller.m_aborted = false;
                controller.m_processingInitialized = false;
                cleanup = true;
            }
        }
        // Called after the mutex is let go: the element may take long, and an abort needs that
        // mutex to find the thread.
        if (cleanup) {
            auto state = newCall();
            controller.call(*this, new ObjectEvent(PersistentEventCleanupAfterAbort, state,
                                                   cleanupObject),
                            state);
        }
    }
    ~Session()
    {
        // Frees the gate that was claimed, not the controller's present one: an abort may have
        // replaced that in the meantime, and this session's share keeps the old gate alive.
        if (m_gate)
            m_gate->unclaim();
    }
    // A copy would free the claim twice, the second time possibly under another caller.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    explicit operator bool() const { return m_gate != nullptr; }
    PersistentCallGate *gate() const { return m_gate.get(); }

private:
    std::shared_ptr<PersistentCallGate> m_gate;
};

// `thread` may be null, as the pool passes it; the gate is then null too, and claimGate() starts a
// thread with the first call.
PEController::PEController(FlowElementPersistent *element, PersistentExecutionThread *thread)
    : m_pThread(thread), m_gate(thread ? thread->gate() : nullptr), m_pElement(element)
{
}

PEController::~PEController()
{
    shutdown();
}

// Only asks, without waiting, and leaves the thread with the controller; shutdown() has to follow
// to wait for it and dispose of it.
void PEController::requestShutdown()
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return;
    // Under the mutex: an abort takes the thread off this controller under
    // it before deleting it. Closing the gate and quitting the loop call
    // out to nothing of ours.
    QMutexLocker locker(&m_mutex);
    if (m_pThread && m_gate) {
        m_gate->close();
        m_pThread->quit();
    }
}

void PEController::shutdown(QDeadlineTimer deadline)
{
    // Only the first caller does the work; a later one, the destructor included, returns at once.
    // Setting the flag also ends the loop in claimGate(), so no new thread is started.
    if (m_finalizing.exchange(true))
        return;
    // A deadline of "forever", which the pool's retireController() passes by default, stands for
    // the configured thread end time and never for an endless wait.
    if (deadline.isForever())
        deadline = QDeadlineTimer(timings().threadEndMs);
    PersistentExecutionThread *thread = nullptr;
    std::shared_ptr<PersistentCallGate> gate;
    {
        QMutexLocker locker(&m_mutex);
        thread = m_pThread;
        gate = m_gate;
        // With the thread taken off the controller, an abort running at the same time finds
        // another pointer in m_pThread and leaves the deletion to this method.
        m_pThread = nullptr;
        m_gate.reset();
    }
    bool ended = true;
    if (thread) {
        gate->close();
        thread->quit();
        ended = thread->wait(deadline);
        // After the wait, so a running call has until the deadline to answer, and before m_life is
        // closed: a caller still blocked in waitDone() holds a use of it and has to get out first.
        gate->giveUpPending();
    }
    // Callers inside (an abort, a caller released just now) leave first.
    m_life.close();
    if (thread) {
        if (ended) {
            // Deleted only when its loop has ended, as Qt doesn't allow a running QThread to be
            // destroyed; the other branch gives it up instead.
            delete thread;
        } else {
            log_error(QStringLiteral("Thread of a persistent element did not end; it is left to end by itself"),
                      QStringLiteral("PEController::shutdown"));
            thread->abandon();
        }
    }
}

// Returns a copy, so an operation that reads it once works with one consistent set even if
// setTimings() is called meanwhile.
PersistentExecutionTimings PEController::timings()
{
    QMutexLocker locker(&s_timingsMutex);
    return s_timings;
}

void PEController::setTimings(const PersistentExecutionTimings &timings)
{
    QMutexLocker locker(&s_timingsMutex);
    s_timings = timings;
}

bool PEController::isProcessingInitialized() const
{
    QMutexLocker locker(&m_mutex);
    return m_processingInitialized;
}

bool PEController::isAborted() const
{
    QMutexLocker locker(&m_mutex);
    return m_aborted;
}

bool PEController::hasThread() const
{
    QMutexLocker locker(&m_mutex);
    return m_pThread != nullptr;
}

bool PEController::hasStrayCall() const
{
    std::shared_ptr<PersistentCallGate> stray;
    {
        QMutexLocker locker(&m_mutex);
        stray = m_strayGate;
    }
    // The abandoned thread's loop ends once its call has returned.
    return stray && stray->isServing();
}

// Returns a claimed gate, or null when the controller is shutting down or an abandoned call is
// still inside the element. After an abort a waiting caller fails on the old, closed gate, finds
// m_pThread null on its next pass and starts the new thread itself.
std::shared_ptr<PersistentCallGate> PEController::claimGate()
{
    const PersistentExecutionTimings waits = timings();
    while (!m_finalizing) {
        // The element is not called on a new thread while its abandoned
        // thread is still inside it.
        if (hasStrayCall())
            return nullptr;
        std::shared_ptr<PersistentCallGate> gate;
        {
            QMutexLocker locker(&m_mutex);
            if (!m_pThread) {
                m_strayGate.reset();
                // After an abort: a new thread for the element.
                auto *thread = new PersistentExecutionThread(m_pElement);
                // Still under the mutex, so two callers arriving together can't each start a
                // thread; the second one finds m_pThread set.
                thread->startAndWaitReady(waits.startPollMs);
                m_pThread = thread;
                m_gate = thread->gate();
            }
            gate = m_gate;
        }
        if (gate->tryClaim())
            return gate;
        // The wait is bounded because the change may happen elsewhere: a shutdown or a new gate
        // shows only when the loop looks again.
        gate->waitForChange(waits.claimPollMs > 0 ? waits.claimPollMs : 1);
    }
    return nullptr;
}

// Posts one event and waits for its answer. It takes over the event, also when there is no
// session. False covers a missing claim, a refused post, an exception in the element and a call
// given up.
bool PEController::call(Session &session, QEvent *event,
                        const std::shared_ptr<PersistentCallState> &state)
{
    if (!session) {
        delete event;
        return false;
    }
    if (!session.gate()->post(event, state))
        return false;
    return session.gate()->waitDone(state);
}

// Runs initializeProcessing() once before the first job or timer call. The session's claim keeps
// other callers out between the test and the call. A failed start leaves the flag false, so the
// next job tries again.
bool PEController::ensureProcessing(Session &session, Environment *object)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_processingInitialized)
            return true;
    }
    auto state = newCall();
    const bool answered =
        call(session, new ObjectEvent(PersistentEventInitializeProcessing, state, object), state);
    const bool started = answered && state->flag;
    QMutexLocker locker(&m_mutex);
    m_processingInitialized = started;
    return started;
}

void PEController::finalizeInSession(Session &session, Environment *object)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_processingInitialized)
            return;
        // Cleared before the call: if the element throws or is aborted in it, processing isn't
        // finalized a second time, and the next job starts it afresh.
        m_processingInitialized = false;
    }
    auto state = newCall();
    call(session, new ObjectEvent(PersistentEventFinalizeProcessing, state, object), state);
}

// When the run left retried files in its frame, processing is finalized, so the next job or timer
// call goes through initializeProcessing() again.
void PEController::checkRetriedFiles(Session &session, Environment *object)
{
    IFrameworkEnvironment *frame = object ? object->getEnvironment() : nullptr;
    if (frame && !frame->getRetriedFiles().isEmpty())
        finalizeInSession(session, object);
}

// The three result pointers say what is wanted: a null one is not asked for. The others are set to
// null first, so every early return leaves them defined.
void PEController::initParams(DVCore::Flow *flow, DVCore::IJT *ticket, const QString &objectId,
                              IFrameworkEnvironment *environment, DVCore::ILogInterface *log,
                              Wendro **wendro, Job **job, Environment **environmentObject)
{
    if (wendro)
        *wendro = nullptr;
    if (job)
        *job = nullptr;
    if (environmentObject)
        *environmentObject = nullptr;
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return;
    // No script object exists yet to clean up with, so a clean-up due after an abort is left to a
    // later session.
    Session session(*this, nullptr);
    auto state = newCall();
    auto *event = new InitParamsEvent(state);
    event->makeWendro = wendro != nullptr;
    event->makeJob = job != nullptr;
    event->makeEnvironment = environmentObject != nullptr;
    event->flow = flow;
    event->ticket = ticket;
    event->objectId = objectId;
    event->environment = environment;
    event->log = log;
    if (!call(session, event, state))
        return;
    if (wendro)
        *wendro = state->wendro;
    if (job)
        *job = state->job;
    if (environmentObject)
        *environmentObject = state->environment;
}

// Calls the element even when processing is already initialized, unlike ensureProcessing(). A call
// without an answer leaves the remembered state as it was.
bool PEController::initializeProcessing(Environment *object)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return false;
    Session session(*this, object);
    auto state = newCall();
    const bool answered =
        call(session, new ObjectEvent(PersistentEventInitializeProcessing, state, object), state);
    const bool started = answered && state->flag;
    if (answered) {
        QMutexLocker locker(&m_mutex);
        m_processingInitialized = started;
    }
    return started;
}

void PEController::finalizeProcessing(Environment *object)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return;
    {
        // Nothing to end: no thread is needed either.
        QMutexLocker locker(&m_mutex);
        if (!m_processingInitialized)
            return;
    }
    Session session(*this, nullptr);
    // Tests the flag again under the claim, since another caller may have finalized, or an abort
    // reset it, while this one was waiting for the gate.
    finalizeInSession(session, object);
}

// Clean-up after an abort, initialization, the job itself and the check for retried files all
// happen in one session, so no other call of this element gets in between.
void PEController::jobArrived(Wendro *wendro, Job *job, std::shared_ptr<void> keep)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return;
    Session session(*this, wendro);
    if (!session) {
        // Never a silent success: the job fails with the cause.
        if (job && hasStrayCall())
            job->fail(kStillBusy, QVariant(QString()));
        return;
    }
    if (!ensureProcessing(session, wendro)) {
        if (job)
            job->fail(kCantInitialize, QVariant(QString()));
        return;
    }
    auto state = newCall();
    auto *event = new JobArrivedEvent(state, wendro, job);
    event->keep = std::move(keep);
    call(session, event, state);
    checkRetriedFiles(session, wendro);
}

// Goes the same way as jobArrived(), but with no job to fail it reports to the element's log: a
// warning when an earlier call hasn't returned, an error when processing can't be initialized.
void PEController::timerFired(Wendro *wendro, std::shared_ptr<void> keep)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return;
    Session session(*this, wendro);
    if (!session) {
        if (wendro && hasStrayCall())
            wendro->log(DVCore::SevWarning, kStillBusy, QVariant(QString()));
        return;
    }
    if (!ensureProcessing(session, wendro)) {
        if (wendro)
            wendro->log(DVCore::SevError, kCantInitialize, QVariant(QString()));
        return;
    }
    auto state = newCall();
    auto *event = new TimerFiredEvent(state, wendro);
    event->keep = std::move(keep);
    call(session, event, state);
    checkRetriedFiles(session, wendro);
}

void PEController::cleanupAfterAbort(Environment *object)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return;
    // Opened without an object on purpose: with one, the session would do the clean-up after an
    // abort itself and the element would be called twice.
    Session session(*this, nullptr);
    {
        QMutexLocker locker(&m_mutex);
        m_processingInitialized = false;
        m_aborted = false;
    }
    auto state = newCall();
    call(session, new ObjectEvent(PersistentEventCleanupAfterAbort, state, object), state);
}

QString PEController::findApplicationPath(Environment *object, bool flag)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return QString();
    Session session(*this, object);
    auto state = newCall();
    call(session, new FindAppPathEvent(state, object, flag), state);
    // Without an answer the state is as newCall() made it, so the path is empty. The query methods
    // below return their list or flag from the untouched state in the same way.
    return state->text;
}

// Needs no initializeProcessing() first, like the other property queries; only a clean-up left by
// an abort comes before it.
QStringList PEController::getLibraryForProperty(Wendro *wendro, const QString &tag)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return QStringList();
    Session session(*this, wendro);
    auto state = newCall();
    call(session,
         new PropertyEvent(PersistentEventGetLibForProp, state, wendro, nullptr, tag, QString()),
         state);
    return state->list;
}

QStringList PEController::getLibraryForConnectionProperty(Wendro *wendro, Connection *connection,
                                                          const QString &tag)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return QStringList();
    Session session(*this, wendro);
    auto state = newCall();
    call(session,
         new PropertyEvent(PersistentEventGetLibForConnProp, state, wendro, connection, tag,
                           QString()),
         state);
    return state->list;
}

bool PEController::isPropertyValid(Wendro *wendro, const QString &tag, const QString &value)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return false;
    Session session(*this, wendro);
    auto state = newCall();
    call(session, new PropertyEvent(PersistentEventIsPropValid, state, wendro, nullptr, tag, value),
         state);
    return state->flag;
}

bool PEController::isConnectionPropertyValid(Wendro *wendro, Connection *connection,
                                             const QString &tag, const QString &value)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return false;
    Session session(*this, wendro);
    auto state = newCall();
    call(session,
         new PropertyEvent(PersistentEventIsConnPropValid, state, wendro, connection, tag, value),
         state);
    return state->flag;
}

void PEController::releaseAllLater(Environment *object)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return;
    Session session(*this, object);
    auto state = newCall();
    call(session, new ObjectEvent(PersistentEventReleaseAllLater, state, object), state);
}

// Works only if the current entries manager is a BaseEntriesManager; with another one, or none,
// nothing is interrupted. `manager` holds its use until the script has been told to stop.
void PEController::stopScriptOf(IFrameworkEnvironment *frame)
{
    IFrameworkEntriesManager::Use manager;
    if (auto *host = dynamic_cast<BaseEntriesManager *>(manager.get()))
        host->stopExecution(frame);
}

// Stops the call now running, escalating from the element's own abort entry point to ending its
// thread. It runs on the thread of its caller, not on the element's, which is blocked in the call.
// Each path returns true, even when the thread had to be abandoned.
bool PEController::abort(Environment *object, std::shared_ptr<void> keep)
{
    DVCore::LifeGate::Use use(m_life);
    if (!use)
        return true; // the controller is going: its thread is being ended
    PersistentExecutionThread *thread = nullptr;
    std::shared_ptr<PersistentCallGate> gate;
    {
        QMutexLocker locker(&m_mutex);
        thread = m_pThread;
        gate = m_gate;
    }
    // With no call running the thread is kept; only the flags at the end are set, and the next
    // session that brings a script object does the clean-up.
    if (thread && gate && gate->isBusy()) {
        const PersistentExecutionTimings waits = timings();
        // 1. The element's own way out, while its call still runs.
        // The call shares `keep` (the run's objects and, through it, the
        // element) in case it is abandoned.
        AbortExecutionThread::runAndWait(
            std::shared_ptr<FlowElementInterface>(keep, m_pElement), object, keep,
            waits.abortEntryPointMs);
        // 2. The call is stopped: the frame commits nothing from now on,
        //    its script is interrupted and its processes end.
        IFrameworkEnvironment *frame = object ? object->getEnvironment() : nullptr;
        if (frame) {
            frame->setAborting();
            stopScriptOf(frame);
            frame->killAllExternalProcesses();
        }
        // 3. The thread ends once the call has returned; no new call is
        //    posted to it meanwhile.
        gate->close();
        thread->quit();
        // Starts counting only here, so the time the abort entry point took is not deducted from
        // what the thread gets to end.
        QDeadlineTimer deadline(waits.threadEndMs);
        bool ended = false;
        for (;;) {
            const qint64 left = deadline.remainingTime();
            const int step = waits.interruptRepeatMs > 0 ? waits.interruptRepeatMs : 1;
            // Waits in steps, the last one cut to the time left: with 250 ms to go and a repeat of
            // 100 ms it waits 100, 100 and 50, interrupting the script again after the first two,
            // and then stops at the expired deadline.
            if (thread->wait(QDeadlineTimer(left < step ? left : step))) {
                ended = true;
                break;
            }
            if (deadline.hasExpired())
                break;
            // A script that was between two JavaScript calls when it was
            // first interrupted is stopped in its next one.
            if (frame)
                stopScriptOf(frame);
        }
        // 4. The waiting caller is released, whether or not the thread ended.
        gate->giveUpPending();
        bool owned = false;
        {
            QMutexLocker locker(&m_mutex);
            // A shutdown may have taken the thread off the controller in the meantime; it then
            // disposes of it, and this method must not.
            if (m_pThread == thread) {
                m_pThread = nullptr;
                m_gate.reset();
                owned = true;
                if (!ended)
                    m_strayGate = gate;
            }
        }
        if (owned) {
            if (ended) {
                delete thread;
            } else {
                log_error(QStringLiteral("Persistent element did not return after abort; its thread is left to end by itself"),
                          QStringLiteral("PEController::abort"));
                thread->abandon();
            }
        }
    }
    // Set last, with the old gate already closed, and also when nothing was running. The first
    // flag makes the next session clean up, the second makes the next job initialize again.
    QMutexLocker locker(&m_mutex);
    m_aborted = true;
    m_processingInitialized = false;
    return true;
}

// --- PersistentThreadPool ----------------------------------------------------------------

namespace {

DVCore::SingletonSlot<PersistentThreadPool> &poolSlot()
{
    // Allocated once and never deleted, so code that still runs while the process ends finds the
    // slot and its gate in place.
    static auto *const s_slot = new DVCore::SingletonSlot<PersistentThreadPool>(
        [] { return new PersistentThreadPool; });
    return *s_slot;
}

} // namespace

PersistentThreadPool *PersistentThreadPool::instance()
{
    return poolSlot().instance();
}

void PersistentThreadPool::finalize()
{
    poolSlot().finalize();
}

namespace {

// Ends a controller that left the pool; a caller still holding a share
// (an abandoned job thread) deletes it when it lets go.
void retireController(PEController *controller,
                      QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever))
{
    if (!controller)
        return;
    // Comes before retire(), so the element's thread is dealt with now even if somebody's share
    // keeps the controller object itself alive for longer.
    controller->shutdown(deadline);
    DVCore::LifeShare::retire(controller);
}

} // namespace

PersistentThreadPool::~PersistentThreadPool()
{
    QMap<FlowElementPersistent *, PEController *> controllers;
    {
        QMutexLocker locker(&m_mutex);
        // Emptied under the lock but ended outside it, as the waits below can take as long as the
        // deadline.
        controllers.swap(m_controllers);
    }
    // Every thread is asked to end before any is waited for, and all share
    // one deadline: elements that hang cost one wait together, not one
    // each.
    for (PEController *controller : std::as_const(controllers))
        controller->requestShutdown();
    const QDeadlineTimer deadline(PEController::timings().threadEndMs);
    for (PEController *controller : std::as_const(controllers))
        retireController(controller, deadline);
}

// Ignores null, and an element already registered keeps its present controller with its state.
void PersistentThreadPool::registerPlugin(FlowElementPersistent *element)
{
    if (!element)
        return;
    DVCore::LifeGate::Use use(poolSlot().gate());
    if (!use)
        return;
    {
        QMutexLocker locker(&m_mutex);
        if (m_controllers.contains(element))
            return;
    }
    // The element's thread starts with its first call: a server loads every
    // plug-in's elements, most of which no flow of the shop uses.
    auto *controller = new PEController(element, nullptr);
    {
        QMutexLocker locker(&m_mutex);
        // Tested a second time because the controller was built without the lock. Once inserted,
        // the local pointer is nulled so the delete below does nothing; otherwise the surplus one
        // goes, which never had a thread.
        if (!m_controllers.contains(element)) {
            m_controllers.insert(element, controller);
            controller = nullptr;
        }
    }
    delete controller; // another caller registered the element meanwhile
}

void PersistentThreadPool::unregisterPlugin(FlowElementPersistent *element)
{
    DVCore::LifeGate::Use use(poolSlot().gate());
    if (!use)
        return;
    PEController *controller = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        controller = m_controllers.take(element);
    }
    // Outside the lock, so other elements' look-ups don't wait for this thread to end. An unknown
    // element gives null here, which is ignored.
    retireController(controller);
}

// Returns a plain pointer that doesn't keep the controller: it may be gone once the element is
// unregistered. A caller that holds on to it during a call takes shareController() instead.
PEController *PersistentThreadPool::getController(FlowElementPersistent *element)
{
    DVCore::LifeGate::Use use(poolSlot().gate());
    if (!use)
        return nullptr;
    QMutexLocker locker(&m_mutex);
    return m_controllers.value(element, nullptr);
}

// The share keeps the object, not its service: after unregisterPlugin() the controller is shut
// down, and calls through the share return at their first test of m_life.
std::shared_ptr<PEController> PersistentThreadPool::shareController(FlowElementPersistent *element)
{
    DVCore::LifeGate::Use use(poolSlot().gate());
    if (!use)
        return nullptr;
    // Shared under the lock: the controller cannot leave the map and be
    // retired in between.
    QMutexLocker locker(&m_mutex);
    return DVCore::LifeShare::share(m_controllers.value(element, nullptr));
}
