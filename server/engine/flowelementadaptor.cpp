// The element adaptor's execution: construction, acquisition, jobs, timer
// ticks, aborts and the task category. The catalogue entry, the
// application path and the property queries are in
// flowelementadaptorqueries.cpp.
#include "server/engine/flowelementadaptor.h"
#include "server/core/sarocserver.h"
#include "server/elements/persistentexecution.h"
#include "server/engine/abortexecutionthread.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/flowelementadaptorclock_p.h"
#include "server/settings/settingsapplier.h"
#include "scripthost/baseentriesmanager.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/frame/timeoutcontroller.h"
#include "scriptapi/job/job.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/scriptpackagedeclaration.h"
#include "core/flow/validation.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

using namespace DVCore;

namespace {

const QString kAlreadyProcessed = QStringLiteral("AlreadyProcessed");
const QString kTimerStarted = QStringLiteral("Started timerFired entry point");
const QString kTimerFinished = QStringLiteral("Finished timerFired entry point");
// A script adaptor's job counts as quick up to this many milliseconds.
const int kQuickJobMs = 1500;

std::atomic<int> g_timerRetryMs{500};

int modeOf(const QString &text)
{
    if (text == XMLValues::CONCURRENT)
        return ExecutionConcurrent;
    if (text == XMLValues::PERSISTENT)
        return ExecutionPersistent;
    return ExecutionSerialized; // "Serialized" and anything else
}

GlobalUserPreferences serverPreferences()
{
    return SettingsApplier(SarocServer::mServerSettings).getGlobalUserPreferences();
}

void sleepMs(int milliseconds)
{
    QThread::msleep(static_cast<unsigned long>(qMax(0, milliseconds)));
}

// Commits an entry point's call. The entries manager is taken after the
// element's call and through its gate: a call that was abandoned may return
// after the manager ended.
void finishEntryPoint(IFrameworkEnvironment *frame, const Flow *flow, ILogInterface *log)
{
    IFrameworkEntriesManager::Use manager;
    if (manager)
        manager->finishEntryPoint(frame, flow, log);
}

} // namespace

// How many aborts use one running job's objects. Any thread may call it.
class AdaptorAbortHolds
{
public:
    void take()
    {
        QMutexLocker locker(&m_mutex);
        ++m_count;
    }
    void give()
    {
        QMutexLocker locker(&m_mutex);
        if (m_count > 0 && --m_count == 0)
            m_none.wakeAll();
    }
    void waitForNone()
    {
        QMutexLocker locker(&m_mutex);
        while (m_count > 0)
            m_none.wait(&m_mutex);
    }

private:
    QMutex m_mutex; // guards m_count (a leaf)
    QWaitCondition m_none;
    int m_count = 0;
};

FlowElementAdaptor::FlowElementAdaptor(FlowElementInterface *element, bool isScript,
                                       bool ownsElement)
    : m_element(ownsElement ? std::shared_ptr<FlowElementInterface>(element)
                            : std::shared_ptr<FlowElementInterface>(element, [](FlowElementInterface *) {}))
    , m_pElement(element)
    , m_pDeclaration(new ScriptPackageDeclaration)
    , m_isScript(isScript)
    , m_ownsElement(ownsElement)
{
    m_ready = true;
    if (!m_pElement) {
        log_assert(QStringLiteral("Invalid flow element interface"),
                   QStringLiteral("FlowElementAdaptor::FlowElementAdaptor"));
        return;
    }
    m_pDeclaration->setContents(m_pElement->getFlowElementDeclaration());
    m_executionMode = modeOf(m_pDeclaration->getExecutionMode());
    m_executionGroup = m_pDeclaration->getExecutionGroup();
}

FlowElementAdaptor::~FlowElementAdaptor()
{
    delete m_pDeclaration;
    // The implementation goes with the last share (an abandoned abort call
    // may still be inside it).
}

QString FlowElementAdaptor::getName()
{
    return m_pDeclaration->getFormalName();
}

QString FlowElementAdaptor::getShortName()
{
    return m_pDeclaration->getShortName();
}

QString FlowElementAdaptor::getFullName()
{
    return m_pDeclaration->getFullName();
}

QString FlowElementAdaptor::getExecutionGroup()
{
    return m_executionGroup;
}

int FlowElementAdaptor::getExecutionMode()
{
    return m_executionMode;
}

bool FlowElementAdaptor::isScript()
{
    return m_isScript;
}

QString FlowElementAdaptor::getResourceFolderPath() const
{
    QMutexLocker locker(&m_resourceMutex);
    return m_resourceFolderPath;
}

void FlowElementAdaptor::setResourceFolderPath(const QString &path)
{
    QMutexLocker locker(&m_resourceMutex);
    m_resourceFolderPath = path;
}

void FlowElementAdaptor::setTimerRetryMs(int milliseconds)
{
    g_timerRetryMs = milliseconds;
}

// --- Acquisition ---------------------------------------------------------------

bool FlowElementAdaptor::acquirePlugin()
{
    if (m_executionMode == ExecutionConcurrent)
        return true;
    if (m_executionMode == ExecutionPersistent) {
        // Not handed to a new job while an abandoned call is inside it.
        auto *persistent = dynamic_cast<FlowElementPersistent *>(m_pElement);
        PersistentThreadPool *pool = persistent ? PersistentThreadPool::instance() : nullptr;
        const std::shared_ptr<PEController> controller =
            pool ? pool->shareController(persistent) : nullptr;
        if (controller && controller->hasStrayCall())
            return false;
    }
    return IDravonPlugin::acquirePlugin();
}

void FlowElementAdaptor::releasePlugin()
{
    if (m_executionMode == ExecutionConcurrent)
        return;
    IDravonPlugin::releasePlugin();
}

bool FlowElementAdaptor::acquirePlugin(const QString &flowId, const QString &elementId,
                                       const IJT *)
{
    if (flowId.isEmpty() || elementId.isEmpty())
        return acquirePlugin();
    const QPair<QString, QString> pair(flowId, elementId);
    QMutexLocker locker(&m_pairsMutex);
    if (m_acquiredPairs.contains(pair))
        return false;
    // The base part's m_mutex nests inside m_pairsMutex (the only nesting).
    if (!acquirePlugin())
        return false;
    m_acquiredPairs.append(pair);
    return true;
}

void FlowElementAdaptor::releasePlugin(const QString &flowId, const QString &elementId,
                                       const IJT *)
{
    if (flowId.isEmpty() || elementId.isEmpty()) {
        releasePlugin();
        return;
    }
    const QPair<QString, QString> pair(flowId, elementId);
    QMutexLocker locker(&m_pairsMutex);
    // Only the holder of the pair gives the element back: a release by a
    // caller that was refused would free the element under a running job.
    if (m_acquiredPairs.removeAll(pair) == 0)
        return;
    releasePlugin();
}

// --- Frames and script objects --------------------------------------------------

BaseFrameworkEnvironment *FlowElementAdaptor::createEnvironment(TimeoutController *timeoutController)
{
    return new BaseFrameworkEnvironment(m_pElement, timeoutController, getResourceFolderPath(),
                                        getApplicationPath(), serverPreferences(), RunModeRegular);
}

std::shared_ptr<PEController> FlowElementAdaptor::persistentController(const QString &context)
{
    auto *persistent = dynamic_cast<FlowElementPersistent *>(m_pElement);
    if (!persistent) {
        log_assert(QStringLiteral("Invalid persistent interface"), context);
        return nullptr;
    }
    std::shared_ptr<PEController> controller =
        PersistentThreadPool::instance()->shareController(persistent);
    if (!controller)
        log_assert(QStringLiteral("Persistent execution controller does not exist"), context);
    return controller;
}

int FlowElementAdaptor::initParams(const Flow *flow, const IJT *ticket, ILogInterface *log,
                                   Wendro *&wendro, Job *&job, bool &ready,
                                   PEController *controller,
                                   std::unique_ptr<TimeoutController> &deadline,
                                   IFrameworkEnvironment *&environment)
{
    ready = false;
    wendro = nullptr;
    job = nullptr;
    environment = nullptr;
    if (!ticket || !log)
        return JobFailed;
    {
        // The saved ticket tells whether an earlier run finished this job.
        std::unique_ptr<IJT> saved(IJT::open(ticket->getFileName(true), true, false));
        if (saved) {
            const IJTAction action = static_cast<const IJT *>(saved.get())->getActiveAction();
            if (!action.isNull() && !action.getProperty(kAlreadyProcessed).isEmpty())
                return JobFinished;
        }
    }
    const IJTAction action = ticket->getActiveAction();
    if (action.isNull()) {
        log->log(SevError, QStringLiteral("Internal job ticket is corrupt"), true);
        return JobFailed;
    }
    const QString objectId = action.getProperty(XMLKey::OBJECTID);
    // Scripts see the time their job thread has left.
    int seconds = 0;
    if (adaptorJobSecondsLeft(ticket, seconds)) {
        deadline.reset(new TimeoutController);
        deadline->initTimeOut(seconds);
    }
    environment = createEnvironment(deadline.get());
    IJT *jobTicket = const_cast<IJT *>(ticket);
    Flow *jobFlow = const_cast<Flow *>(flow);
    if (controller) {
        controller->initParams(jobFlow, jobTicket, objectId, environment, log, &wendro, &job,
                               nullptr);
    } else {
        wendro = new Wendro(jobFlow, objectId, environment, jobTicket, log);
        job = new Job(jobTicket, environment, log);
    }
    ready = true;
    return JobFinished;
}

bool FlowElementAdaptor::validateRunTime(Wendro *wendro, Job *job, ILogInterface *log)
{
    const QString context = QStringLiteral("FlowElementAdaptor::validateRunTime");
    if (!wendro || !job || !log) {
        log_assert(QStringLiteral("Invalid pointer"), context);
        return false;
    }
    Flow *flow = wendro->flow();
    if (!flow) {
        log_assert(QStringLiteral("Invalid flow pointer"), context);
        return false;
    }
    const FlowObject element = wendro->element();
    if (element.isNull()) {
        log_assert(QStringLiteral("Flow object is invalid"), context);
        return false;
    }
    IJT *ticket = job->ticket();
    if (!ticket) {
        log_assert(QStringLiteral("Invalid IJT pointer"), context);
        return false;
    }
    const QString elementId = element.getProperty(XMLKey::ID_);
    const QString elementXml = element.toXmlString();
    QString flowXml;
    bool flowXmlRead = false;
    const QList<FlowObjectField> fields = element.getFields();
    for (const FlowObjectField &field : fields) {
        if (!field.isDynamic())
            continue;
        const QString name = field.getName();
        const QString validation = field.getProperty(XMLKey::VALIDATION);
        if (validation.isEmpty()
            || validation.compare(XMLValues::NONE, Qt::CaseInsensitive) == 0)
            continue;
        const QString subType = field.getSubType();
        Validation validator(subType == QLatin1String("filetype")
                             || subType == QLatin1String("types"));
        const QStringList editors =
            field.getProperty(XMLKey::EDITOR).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        const QString value = element.getFieldAsString(name, ticket, log);
        bool failed = false;
        bool customDue = false;
        if (validation.contains(QLatin1String("standard"), Qt::CaseInsensitive)) {
            if (editors.contains(QLatin1String("askplugin"))
                || editors.contains(QLatin1String("askplugin2"))) {
                if (!flowXmlRead) {
                    flowXml = flow->toXmlString();
                    flowXmlRead = true;
                }
                validator.setLibraryForProperty(
                    name, getData(name, log, elementXml, flowXml, elementId, true));
            }
            failed = !validator.isValid(field, &value);
            customDue = validation.contains(XMLValues::CUSTOM, Qt::CaseInsensitive);
        } else {
            customDue = validation.compare(XMLValues::CUSTOM, Qt::CaseInsensitive) == 0;
        }
        if (!failed && customDue)
            failed = !isPropertyValid(flow, elementId, name, value, true, ticket);
        if (failed) {
            job->fail(QStringLiteral("Dynamic property '%11' has invalid value '%12'"),
                      QVariant(QStringList{name, value}));
            return false;
        }
    }
    return true;
}

// --- Jobs -------------------------------------------------------------------------

void FlowElementAdaptor::registerJob(const QString &jobId, const JobInfo &info)
{
    JobInfo entry = info;
    entry.holds = std::make_shared<AdaptorAbortHolds>();
    QMutexLocker locker(&m_jobsMutex);
    m_runningJobs.insert(jobId, entry);
}

void FlowElementAdaptor::unregisterJob(const QString &jobId)
{
    std::shared_ptr<AdaptorAbortHolds> holds;
    {
        QMutexLocker locker(&m_jobsMutex);
        holds = m_runningJobs.take(jobId).holds;
    }
    // Every abort took its hold while the job was listed; one that still
    // runs the element's abort entry point on this job's objects is waited
    // for before they are freed.
    if (holds)
        holds->waitForNone();
}

JobResult FlowElementAdaptor::runJob(const Flow *flow, const IJT *ticket, ILogInterface *log,
                                     PEController *controller, const QString &context)
{
    Wendro *wendro = nullptr;
    Job *job = nullptr;
    bool ready = false;
    std::unique_ptr<TimeoutController> deadline;
    IFrameworkEnvironment *environment = nullptr;
    const int early =
        initParams(flow, ticket, log, wendro, job, ready, controller, deadline, environment);
    if (!ready)
        return JobResult(early);
    if (!wendro || !job) {
        log_assert(QStringLiteral("Failed to initialize parameters Wendro and Job"), context);
        delete environment;
        return JobFailed;
    }

    IFrameworkEnvironment *frame = wendro->getEnvironment();
    const QString jobId = ticket->getJobId();
    JobInfo info;
    info.ticket = const_cast<IJT *>(ticket);
    info.wendro = wendro;
    info.job = job;
    info.environment = frame;
    registerJob(jobId, info);
    if (validateRunTime(wendro, job, log)) {
        if (controller) {
            // The element's thread shares the job's objects: a call an
            // abort gave up keeps them until it returns (unregisterJob
            // waits for it).
            std::shared_ptr<AdaptorAbortHolds> holds;
            {
                QMutexLocker locker(&m_jobsMutex);
                holds = m_runningJobs.value(jobId).holds;
            }
            controller->jobArrived(wendro, job, holds ? jobShare(holds) : nullptr);
        } else {
            m_pElement->jobArrived(wendro, job);
        }
    }
    unregisterJob(jobId);

    // An aborted run fails its job; the aborting frame commits no output.
    if (frame && frame->isAborting())
        job->fail(QStringLiteral("Job execution was aborted"));
    finishEntryPoint(frame, flow, log);
    if (controller) {
        controller->releaseAllLater(wendro);
        QCoreApplication::sendPostedEvents(nullptr, 0);
    }
    delete environment;

    const bool failed = ticket->getState() == IJTStateFailed;
    if (ticket->failedOnce() && !failed)
        return JobReturned;
    if (ticket->putOnHold() && !failed)
        return JobHeld;
    // A job the script failed has gone to problem-job handling already.
    return JobFinished;
}

JobResult FlowElementAdaptor::executeJobImpl(const Flow *flow, const IJT *ticket,
                                             ILogInterface *log)
{
    // A persistent element's entry points run on its own thread, also when
    // the job reaches it through the ordinary job frame.
    if (m_executionMode == ExecutionPersistent)
        return FlowElementAdaptor::executeJobPersistent(flow, ticket, log);
    return runJob(flow, ticket, log, nullptr, QStringLiteral("FlowElementAdaptor::executeJobImpl"));
}

JobResult FlowElementAdaptor::executeJobPersistent(const Flow *flow, const IJT *ticket,
                                                   ILogInterface *log)
{
    const QString context = QStringLiteral("FlowElementAdaptor::executeJobPersistent");
    // Held for the whole run: a job thread that is abandoned may return
    // after the pool has ended.
    const std::shared_ptr<PEController> controller = persistentController(context);
    if (!controller)
        return JobFailed;
    return runJob(flow, ticket, log, controller.get(), context);
}

// --- Timer ticks -------------------------------------------------------------------

void FlowElementAdaptor::runTimerFired(WendroInfo &info, ExecutionGroupLocker *locker)
{
    const int mode = getExecutionMode();
    const QString flowId = info.flow ? info.flow->getId() : QString();
    if (mode == ExecutionPersistent) {
        // Held for the whole tick (see executeJobPersistent).
        const std::shared_ptr<PEController> controller =
            persistentController(QStringLiteral("FlowElementAdaptor::runTimerFired"));
        if (!controller)
            return;
        Wendro *wendro = nullptr;
        controller->initParams(info.flow, info.ticket, info.elementId, info.environment, info.log,
                               &wendro, nullptr, nullptr);
        if (!wendro) {
            log_assert(QStringLiteral("Invalid Wendro pointer"),
                       QStringLiteral("FlowElementAdaptor::runTimerFired"));
            return;
        }
        controller->timerFired(wendro, info.keep);
        finishEntryPoint(wendro->getEnvironment(), info.flow, wendro->getLogInterface());
        controller->releaseAllLater(wendro);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        return;
    }

    // Freed with the tick's frame.
    Wendro *wendro = new Wendro(info.flow, info.elementId, info.environment, info.ticket, info.log);
    const bool serialized = mode == ExecutionSerialized;
    if (serialized) {
        // The element first, then its group; a held element stays held
        // while the group is busy.
        // A tick that is asked to end (its timer stops, or the watchdog
        // aborts it) gives up waiting.
        bool element = false;
        for (;;) {
            if (!element)
                element = acquirePlugin(flowId, info.elementId, info.ticket);
            if (element && (!locker || locker->acquireExecutionGroup(m_executionGroup, &info)))
                break;
            if (info.environment && info.environment->isAborting()) {
                if (element)
                    releasePlugin(flowId, info.elementId, info.ticket);
                return;
            }
            sleepMs(g_timerRetryMs);
        }
    }
    ILogInterface *log = wendro->getLogInterface();
    log->log(SevStart, kTimerStarted, false);
    m_pElement->timerFired(wendro);
    log->log(SevEnd, kTimerFinished, false);
    if (serialized) {
        releasePlugin(flowId, info.elementId, info.ticket);
        if (locker)
            locker->releaseExecutionGroup(m_executionGroup, &info);
    }
    finishEntryPoint(wendro->getEnvironment(), info.flow, log);
}

// --- Abort -------------------------------------------------------------------------

std::shared_ptr<void> FlowElementAdaptor::jobShare(
    const std::shared_ptr<AdaptorAbortHolds> &holds) const
{
    holds->take();
    std::shared_ptr<FlowElementInterface> element = m_element;
    return std::shared_ptr<void>(nullptr, [holds, element](void *) { holds->give(); });
}

bool FlowElementAdaptor::abortWithThread(const std::shared_ptr<AdaptorAbortHolds> &holds,
                                         Environment *object)
{
    // A share of its own: an abandoned thread keeps the job's objects and
    // the implementation alive until its call returns.
    auto *thread = new AbortExecutionThread(m_element, object, jobShare(holds));
    thread->start(QThread::InheritPriority);
    if (thread->wait(QDeadlineTimer(AbortExecutionThread::waitMilliseconds()))) {
        delete thread;
        return true;
    }
    // Never terminated: it is deleted once it has ended.
    thread->abandon();
    return false;
}

bool FlowElementAdaptor::abortWork(const QString &filePath)
{
    const QString jobId = FileManager::getPrefix(QFileInfo(filePath).fileName());
    JobInfo info;
    {
        QMutexLocker locker(&m_jobsMutex);
        auto it = m_runningJobs.find(jobId);
        if (jobId.isEmpty() || it == m_runningJobs.end())
            return false;
        info = *it;
        // Taken while the job is listed: its thread keeps its frame and
        // objects until this call is done with them.
        info.holds->take();
    }
    IFrameworkEnvironment *frame = info.environment;
    // An aborting frame commits nothing; the job's thread fails the job.
    if (frame)
        frame->setAborting();

    bool result = false;
    if (m_executionMode == ExecutionPersistent) {
        const std::shared_ptr<PEController> controller =
            persistentController(QStringLiteral("FlowElementAdaptor::abortWork"));
        result = controller && controller->abort(info.wendro, jobShare(info.holds));
    } else {
        result = abortWithThread(info.holds, info.wendro);
        // The entry point may still be inside the script engine or waiting
        // for a process: interrupt both so that the job's thread returns.
        if (BaseEntriesManager *manager = BaseEntriesManager::instance())
            manager->stopExecution(frame);
        if (frame)
            frame->killAllExternalProcesses();
    }
    info.holds->give();
    return result;
}

// --- Finalisation and task category ------------------------------------------------

void FlowElementAdaptor::finalize()
{
    if (m_executionMode != ExecutionPersistent)
        return;
    const QString context = QStringLiteral("FlowElementAdaptor::finalize");
    auto *persistent = dynamic_cast<FlowElementPersistent *>(m_pElement);
    if (!persistent) {
        log_assert(QStringLiteral("Invalid persistent interface"), context);
        return;
    }
    std::unique_ptr<BaseFrameworkEnvironment> environment(createEnvironment(nullptr));
    ILogInterface *log = LogManager::createLogInterface(getShortName(), nullptr, nullptr);
    environment->getGarbageCollector()->addLogInterface(log);
    const std::shared_ptr<PEController> controller =
        PersistentThreadPool::instance()->shareController(persistent);
    if (controller) {
        Environment *object = nullptr;
        controller->initParams(nullptr, nullptr, QString(), environment.get(), log, nullptr,
                               nullptr, &object);
        if (!object) {
            log_assert(QStringLiteral("Invalid Environment pointer"), context);
        } else {
            controller->finalizeProcessing(object);
            controller->releaseAllLater(object);
        }
    } else {
        log_assert(QStringLiteral("Persistent execution controller does not exist"), context);
    }
    QCoreApplication::sendPostedEvents(nullptr, 0);
    PersistentThreadPool::instance()->unregisterPlugin(persistent);
}

TaskCategory FlowElementAdaptor::getTaskCategory()
{
    QMutexLocker locker(&m_categoryMutex);
    return TaskCategory(m_taskCategory);
}

void FlowElementAdaptor::updateTaskCategory(int milliseconds)
{
    QMutexLocker locker(&m_categoryMutex);
    if (milliseconds > kQuickJobMs) {
        m_quickRuns = 0;
        m_taskCategory = TaskCategoryExternalProcesses;
        return;
    }
    if (m_taskCategory != TaskCategoryExternalProcesses)
        return;
    if (++m_quickRuns > 2)
        m_taskCategory = TaskCategoryQuickScripted;
}
