#include "server/engine/fetimer.h"
#include "server/core/sarocserver.h"
#include "server/engine/abortexecutionthread.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/flowelementadaptor.h"
#include "server/settings/sarocsettings.h"
#include "server/settings/settingsapplier.h"
#include "scripthost/baseentriesmanager.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "core/environment/lifeshare.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlvalues.h"
#include <QDeadlineTimer>
#include <QList>
#include <memory>

namespace {

std::atomic<int> s_defaultIntervalMs{300000};
std::atomic<int> s_refusedIntervalMs{10000};
std::atomic<int> s_runEndWaitMs{5000};
std::atomic<int> s_stopWaitMs{10000};
std::atomic<int> s_runTimeoutSeconds{-1};

// Timers whose threads still ran when their owner let them go; deleted by
// reapAbandoned once they have ended.
QMutex s_abandonedMutex; // a leaf; guards s_abandoned
QList<FETimer *> s_abandoned;

const QString kScriptElementType = QStringLiteral("ScriptElement");

} // namespace

FETimer::FETimer(int interval, const DVCore::FlowObject &element, DVCore::Flow *flow,
                 BaseEntriesManager *manager, FlowElementAdaptor *adaptor,
                 ExecutionGroupLocker *locker)
    : DVCore::TimerThread(static_cast<unsigned long>(qMax(0, interval)))
    , m_locker(DVCore::LifeShare::share(locker))
    , m_elementId(element.getProperty(QStringLiteral("Id")))
    , m_scriptPackage(element.getFieldAsString(QStringLiteral("ScriptPackage")))
    , m_pManager(manager)
    , m_flow(DVCore::LifeShare::share(flow))
    , m_adaptor(DVCore::LifeShare::share(adaptor))
    , m_flowId(flow ? flow->getId() : QString())
{
    if (m_pManager)
        m_pManager->registerTimer(m_flowId, m_elementId, this);
}

FETimer::FETimer(const FETimer &other)
    : DVCore::TimerThread(other)
    , DVCore::Runnable()
    , TimeoutController()
    , m_locker(other.m_locker)
    , m_elementId(other.m_elementId)
    , m_scriptPackage(other.m_scriptPackage)
    , m_pManager(other.m_pManager)
    , m_flow(other.m_flow)
    , m_adaptor(other.m_adaptor)
    , m_flowId(other.m_flowId)
{
}

FETimer::~FETimer()
{
    unregister();
}

void FETimer::unregister()
{
    // The entries manager must not keep a pointer to a deleted timer; a
    // manager already finalized is not touched, and an entry a copy took
    // over is left to the copy.
    if (m_replaced.exchange(true) || !m_pManager)
        return;
    IFrameworkEntriesManager::Use use;
    if (use && use.get() == static_cast<IFrameworkEntriesManager *>(m_pManager))
        m_pManager->registerTimer(m_flowId, m_elementId, nullptr);
}

FETimer *FETimer::restartTimer(FETimer *old)
{
    if (!old)
        return nullptr;
    auto *copy = new FETimer(*old);
    old->m_replaced.store(true);
    if (copy->m_pManager)
        copy->m_pManager->registerTimer(copy->m_flowId, copy->m_elementId, copy);
    return copy;
}

void FETimer::release(FETimer *timer)
{
    if (timer) {
        if (timer->isRunning()) {
            // Out of the registry now, not when the thread ends: by then a
            // new timer of the element may be registered under its key.
            timer->unregister();
            QMutexLocker locker(&s_abandonedMutex);
            s_abandoned.append(timer);
        } else {
            delete timer;
        }
    }
    reapAbandoned();
}

int FETimer::reapAbandoned()
{
    QList<FETimer *> ended;
    int running = 0;
    {
        QMutexLocker locker(&s_abandonedMutex);
        for (auto it = s_abandoned.begin(); it != s_abandoned.end();) {
            if ((*it)->isFinished()) {
                ended.append(*it);
                it = s_abandoned.erase(it);
            } else {
                ++running;
                ++it;
            }
        }
    }
    for (FETimer *timer : std::as_const(ended)) {
        timer->wait();
        const QString name = timer->getPluginName();
        delete timer;
        log_debug(QStringLiteral("timerFired thread for %1 has been deleted").arg(name),
                  QStringLiteral("FETimer::reapAbandoned"));
    }
    return running;
}

// --- Waits -----------------------------------------------------------------------------------

void FETimer::setDefaultIntervalMs(int milliseconds) { s_defaultIntervalMs.store(milliseconds); }
int FETimer::defaultIntervalMs() { return s_defaultIntervalMs.load(); }
void FETimer::setRefusedIntervalMs(int milliseconds) { s_refusedIntervalMs.store(milliseconds); }
int FETimer::refusedIntervalMs() { return s_refusedIntervalMs.load(); }
void FETimer::setRunEndWaitMs(int milliseconds) { s_runEndWaitMs.store(milliseconds); }
void FETimer::setStopWaitMs(int milliseconds) { s_stopWaitMs.store(milliseconds); }
int FETimer::stopWaitMs() { return s_stopWaitMs.load(); }
void FETimer::setRunTimeoutSeconds(int seconds) { s_runTimeoutSeconds.store(seconds); }

int FETimer::runTimeoutSeconds() const
{
    const int fixed = s_runTimeoutSeconds.load();
    if (fixed >= 0)
        return fixed;
    return int(SarocServer::mServerSettings.getAbortProcessAfter()) * 60;
}

// --- Runnable ----------------------------------------------------------------------------------

void FETimer::start()
{
    if (isRunning())
        return;
    {
        QMutexLocker locker(&m_WaitMutex);
        m_stopRequested = false;
    }
    m_stopGivenUp.store(false);
    setInterval(0);
    QThread::start(QThread::InheritPriority);
}

void FETimer::stop()
{
    stopAll({this});
}

void FETimer::stopAll(const QList<FETimer *> &timers)
{
    QList<FETimer *> stopping;
    for (FETimer *timer : timers) {
        if (!timer)
            continue;
        if (QThread::currentThread() == timer) {
            log_assert(QStringLiteral("Timer thread can not stop itself"),
                       QStringLiteral("FETimer::stop"));
            continue;
        }
        timer->requestStop();
        // One that an earlier stop waited for and gave up is not waited for
        // again.
        if (!timer->m_stopGivenUp.load())
            stopping.append(timer);
    }
    // Every thread is told first, then all are waited for under one
    // deadline, so hung runs do not add up their waits.
    const auto waitAll = [](const QList<FETimer *> &threads) {
        const QDeadlineTimer deadline(qMax(0, stopWaitMs()));
        QList<FETimer *> running;
        for (FETimer *timer : threads) {
            if (!timer->wait(deadline))
                running.append(timer);
        }
        return running;
    };
    QList<FETimer *> hung = waitAll(stopping);
    if (hung.isEmpty())
        return;
    // Runs that do not end by themselves are asked to; the threads then end
    // with them. One that still runs is left to release(), never
    // terminated.
    abortRuns(hung);
    hung = waitAll(hung);
    for (FETimer *timer : std::as_const(hung))
        timer->m_stopGivenUp.store(true);
}

void FETimer::requestStop()
{
    QMutexLocker locker(&m_WaitMutex);
    m_stopRequested = true;
    m_Running.store(false);
    m_WaitCondition.wakeAll();
}

int FETimer::getType() const
{
    return DVCore::RunnableElementTimer;
}

QString FETimer::getElementId() const
{
    return m_elementId;
}

void FETimer::run()
{
    {
        QMutexLocker locker(&m_WaitMutex);
        // A stop() that came before the thread got here ends it at once.
        if (m_stopRequested)
            return;
        m_Running.store(true);
    }
    while (m_Running.load()) {
        onTimer();
        // The script's interval, else the default; never 0, which would
        // make the loop spin (a script may set 0).
        if (interval() == 0)
            setInterval(static_cast<unsigned long>(qMax(1, defaultIntervalMs())));
        QMutexLocker locker(&m_WaitMutex);
        if (!m_Running.load())
            break;
        m_WaitCondition.wait(&m_WaitMutex, interval());
    }
}

void FETimer::onTimer()
{
    const DVCore::FlowObject element =
        m_flow ? m_flow->getFlowObject(m_elementId) : DVCore::FlowObject();
    if (element.isNull() || element.acceptFile()) {
        runElement();
        return;
    }
    // The element takes no jobs now (a problem object, or its connections
    // are held): a script element looks again soon after its first tick.
    if (element.getFieldAsString(QStringLiteral("Type")) == kScriptElementType && interval() == 0)
        setInterval(static_cast<unsigned long>(qMax(1, refusedIntervalMs())));
}

void FETimer::runElement()
{
    {
        // The deadline first, then the flag, under one lock: the watchdog
        // never sees a new run with the last run's deadline.
        QMutexLocker locker(&m_runMutex);
        initTimeOut(runTimeoutSeconds());
        m_busy = true;
    }
    m_runs.fetch_add(1);
    if (m_adaptor) {
        const GlobalUserPreferences preferences =
            SettingsApplier(SarocServer::mServerSettings).getGlobalUserPreferences();
        auto *frame = new BaseFrameworkEnvironment(
            m_adaptor->getElement(), this, m_adaptor->getResourceFolderPath(),
            m_adaptor->getApplicationPath(), preferences, RunModeRegular);
        const DVCore::FlowObject element =
            m_flow ? m_flow->getFlowObject(m_elementId) : DVCore::FlowObject();
        DVCore::Logging *log = DVCore::LogManager::createLogInterface(
            m_adaptor->getShortName(), m_flow ? m_flow->getFlowName() : QString(),
            element.getFieldAsString(QStringLiteral("Name")), m_flowId, m_elementId);
        if (DVCore::ILogInterface *server = SarocServer::logInterface())
            log->Update(server);
        frame->getGarbageCollector()->addLogInterface(log);
        {
            QMutexLocker locker(&m_runMutex);
            m_pFrame = frame;
        }

        WendroInfo info;
        info.flow = m_flow.get();
        info.elementId = m_elementId;
        info.environment = frame;
        info.ticket = nullptr;
        info.log = log;
        info.keep = frameHold();
        m_adaptor->runTimerFired(info, m_locker.get());
        info.keep.reset();

        {
            // The watchdog, or a persistent element's call that an abort
            // gave up, may be using the frame: it goes once they are done.
            QMutexLocker locker(&m_runMutex);
            m_pFrame = nullptr;
            while (m_abortHolds > 0)
                m_runCondition.wait(&m_runMutex);
        }
        delete frame;
    }
    QMutexLocker locker(&m_runMutex);
    m_busy = false;
    m_runCondition.wakeAll();
}

// --- Watchdog --------------------------------------------------------------------------------

bool FETimer::isBusy() const
{
    QMutexLocker locker(&m_runMutex);
    return m_busy;
}

bool FETimer::isOverdue() const
{
    QMutexLocker locker(&m_runMutex);
    return m_busy && isTimeOver();
}

bool FETimer::waitForRunEnd(int milliseconds)
{
    QDeadlineTimer deadline(qMax(0, milliseconds));
    QMutexLocker locker(&m_runMutex);
    while (m_busy) {
        if (!m_runCondition.wait(&m_runMutex, deadline))
            return !m_busy;
    }
    return true;
}

std::shared_ptr<void> FETimer::frameHold()
{
    {
        QMutexLocker locker(&m_runMutex);
        ++m_abortHolds;
    }
    // The run waits for every hold before it frees the frame, and the
    // timer is deleted only once its run has ended: `this` outlives it.
    return std::shared_ptr<void>(nullptr, [this](void *) {
        QMutexLocker locker(&m_runMutex);
        --m_abortHolds;
        m_runCondition.wakeAll();
    });
}

bool FETimer::tryAbort()
{
    abortRuns({this});
    return waitForRunEnd(s_runEndWaitMs.load());
}

bool FETimer::beginAbort(AbortStep &step)
{
    step.timer = this;
    {
        QMutexLocker locker(&m_runMutex);
        if (!m_busy)
            return false;
        step.frame = m_pFrame;
        if (step.frame)
            ++m_abortHolds;
    }
    if (step.frame)
        step.frame->setAborting();
    // A share of the implementation: an abandoned abort call keeps it
    // alive after the adaptor has gone.
    std::shared_ptr<FlowElementInterface> element =
        m_adaptor ? m_adaptor->sharedElement() : nullptr;
    if (element && element->isEntryPointPresent(FrameworkConstants::ABORT))
        step.element = std::move(element);
    return true;
}

void FETimer::endAbort(const AbortStep &step)
{
    if (!step.frame)
        return;
    IFrameworkEntriesManager::Use use;
    if (auto *manager = dynamic_cast<BaseEntriesManager *>(use.get()))
        manager->stopExecution(step.frame);
    step.frame->killAllExternalProcesses();
    QMutexLocker locker(&m_runMutex);
    --m_abortHolds;
    m_runCondition.wakeAll();
}

void FETimer::abortRuns(const QList<FETimer *> &timers)
{
    QList<AbortStep> steps;
    QList<AbortExecutionThread::Call> calls;
    for (FETimer *timer : timers) {
        AbortStep step;
        if (!timer->beginAbort(step))
            continue;
        // Without a frame, as the element's own abort of a timer run; an
        // abort that does not return in time is abandoned.
        if (step.element)
            calls.append(AbortExecutionThread::Call{step.element, nullptr, {}});
        steps.append(std::move(step));
    }
    AbortExecutionThread::runAllAndWait(calls);
    for (AbortStep &step : steps) {
        step.element.reset();
        step.timer->endAbort(step);
    }
}

QString FETimer::getPluginName() const
{
    return m_adaptor ? m_adaptor->getFullName() : QString();
}
