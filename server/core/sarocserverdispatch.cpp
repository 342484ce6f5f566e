#include "server/core/sarocjobstarter.h"
#include "server/core/sarocserver.h"
#include "server/elements/scriptelement.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/flowelementadaptor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/briefspin.h"
#include "core/environment/freedmemory.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemjobmanager.h"
#include "core/plugin/idravonplugin.h"
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <utility>

using namespace DVCore;

int SarocServer::mConcurTasks[4] = {0, 0, 0, 0};
QMutex SarocServer::mConcurAccess;
std::atomic<bool> SarocServer::mWakeOwed[4];

namespace {

// How long the server is without jobs before the memory they freed is
// given back; then again as often as kLaterGiveBacks, each after another
// kLaterGiveBackMs without jobs: the watched folders let go of what they
// kept of a drop at their next scan (every 10 s by default).
constexpr qint64 kGiveBackAfterMs = 1000;
constexpr qint64 kLaterGiveBackMs = 10000;
constexpr int kLaterGiveBacks = 3;

const QString kDispatchContext = QStringLiteral("SarocServer::tryExecuteJobs");
std::atomic<int> s_processTimeoutSeconds{-1}; // see setProcessTimeoutSeconds
const unsigned kOneDay = 86400;

int clampedLimit(unsigned value)
{
    return value > unsigned(INT_MAX) ? INT_MAX : int(value);
}

bool validCategory(TaskCategory category)
{
    return category >= TaskCategoryDefault && category <= TaskCategoryQuickScripted;
}

// A job no element can run (its type is unknown, or its script package is
// gone): taken out of the queue it would stay in its folder for good, so it
// fails with the cause as its problem and goes to the problem jobs folder,
// from where a retry brings it back once the flow can run it. A job that
// can't be moved stays where it is (the move says why).
void failUnrunnable(IJTQueue *queue, IJT *ticket, const Flow *flow, const QString &operation,
                    const QString &argument)
{
    const std::unique_ptr<Logging> log(LogManager::createLogInterface(QString(), ticket, flow));
    log->log(SevError, operation, argument, true);
    ticket->setState(IJTStateFailed);
    ticket->save();
    FileHandler::moveProblemFile(log->getProblemJobInfo(), log.get(), flow, ticket);
    if (!queue->discardExecutableIJT(ticket))
        log_assert(QStringLiteral("Can't discard executable IJT: ") + ticket->getFlowId(), kDispatchContext);
}

} // namespace

// --- Task slots ---------------------------------------------------------------------------

int SarocServer::getTaskCategoryLimit(TaskCategory category)
{
    switch (category) {
    case TaskCategoryDefault:
        return 3;
    case TaskCategoryFileTransfers:
        return clampedLimit(mServerSettings.getConcurFileTransfers());
    case TaskCategoryExternalProcesses:
        return clampedLimit(mServerSettings.getConcurExternProcesses());
    case TaskCategoryQuickScripted:
        return clampedLimit(std::max(5u, mServerSettings.getConcurExternProcesses() + 3u));
    }
    return 0;
}

bool SarocServer::takeTaskSlot(TaskCategory category)
{
    // The limit is read anew at every take, before the counter's lock (the
    // preferences have a lock of their own).
    const int limit = getTaskCategoryLimit(category);
    if (!validCategory(category))
        return false;
    QMutexLocker locker(&mConcurAccess);
    if (mConcurTasks[category] >= limit)
        return false;
    ++mConcurTasks[category];
    return true;
}

void SarocServer::releaseTaskSlot(TaskCategory category)
{
    if (!validCategory(category))
        return;
    bool unbalanced = false;
    {
        QMutexLocker locker(&mConcurAccess);
        unbalanced = mConcurTasks[category] == 0;
        --mConcurTasks[category];
    }
    if (unbalanced)
        log_assert(QStringLiteral("Invalid value in the number of concurrent tasks"),
                   QStringLiteral("SarocServer::releaseTaskSlot"));
}

int SarocServer::getFreeTaskSlots(TaskCategory category)
{
    const int limit = getTaskCategoryLimit(category);
    if (!validCategory(category))
        return limit;
    QMutexLocker locker(&mConcurAccess);
    return limit - mConcurTasks[category];
}

void SarocServer::setProcessTimeoutSeconds(int seconds)
{
    s_processTimeoutSeconds.store(seconds);
}

unsigned SarocServer::pluginTimeoutSeconds(TaskCategory category, bool elementAdaptor)
{
    if (s_processTimeoutSeconds.load() >= 0)
        return unsigned(s_processTimeoutSeconds.load());
    unsigned seconds = kOneDay;
    if (category == TaskCategoryExternalProcesses)
        seconds = mServerSettings.getAbortProcessAfter() * 60u;
    else if (category == TaskCategoryFileTransfers)
        seconds = mServerSettings.getAbortFileTransfersAfter() * 60u;
    else if (elementAdaptor)
        seconds = mServerSettings.getAbortProcessAfter() * 60u;
    return seconds == 0 ? kOneDay : seconds;
}

void SarocServer::addStepParameters(IJT *ticket, TaskCategory category, bool elementAdaptor)
{
    const unsigned timeout = pluginTimeoutSeconds(category, elementAdaptor);
    ticket->addActionParameters({{XMLKey::TEMPSERVERFOLDER, mServerSettings.getTempFolder()},
                                 {XMLKey::PLUGINTIMEOUT, QString::number(timeout)}});
}

// --- Wake-ups -------------------------------------------------------------------------------

void SarocServer::addPluginToCheck(const QString &type)
{
    QMutexLocker locker(&m_pluginsToCheckMutex);
    m_pluginsToCheck.append(type);
    m_pluginsPending.store(true, std::memory_order_seq_cst);
}

void SarocServer::addPluginsToCheck(const QStringList &types)
{
    QMutexLocker locker(&m_pluginsToCheckMutex);
    m_pluginsToCheck.append(types);
    m_pluginsPending.store(!m_pluginsToCheck.isEmpty(), std::memory_order_seq_cst);
}

QStringList SarocServer::getPluginsToCheck()
{
    QMutexLocker locker(&m_pluginsToCheckMutex);
    QStringList types;
    types.swap(m_pluginsToCheck);
    m_pluginsPending.store(false, std::memory_order_release);
    return types;
}

bool SarocServer::isExistsPluginsToCheck()
{
    QMutexLocker locker(&m_pluginsToCheckMutex);
    return !m_pluginsToCheck.isEmpty();
}

namespace {

// The queues a release of an implementation of `type` concerns: the move
// action's implementation serves the "Folder" and "Checkpoint" actions.
void appendCheckedTypes(QStringList &types, const QString &type)
{
    if (type == QLatin1String("Move"))
        types << XMLValues::FOLDER << XMLValues::CHECKPOINT;
    else
        types << type;
}

} // namespace

void SarocServer::checkPluginForNewJobs(const QString &type)
{
    QStringList types;
    appendCheckedTypes(types, type);
    checkPluginsForNewJobs(types);
}

void SarocServer::checkPluginsForNewJobs(const QStringList &types)
{
    addPluginsToCheck(types);
    wakeDispatcher();
}

void SarocServer::checkReleasedPlugin(IDravonPlugin *implementation)
{
    if (!implementation)
        return;
    // A script package's adaptor serves jobs of the type "ScriptElement":
    // its release wakes the queues of all script elements.
    auto *adaptor = dynamic_cast<FlowElementAdaptor *>(implementation);
    QStringList types;
    appendCheckedTypes(types, adaptor && adaptor->isScript() ? XMLValues::SCRIPTELEMENT
                                                             : implementation->getName());
    const TaskCategory category = implementation->getTaskCategory();
    // The job thread released its slot before it reported: one free slot
    // means the category was full until now. Two slots released at once
    // both find two free; a ticket filed while the category was full is
    // found by the flag its filing left (seen by one of them).
    if (validCategory(category)) {
        const bool owed = mWakeOwed[category].exchange(false, std::memory_order_seq_cst);
        if (owed || getFreeTaskSlots(category) == 1)
            types << m_typesByCategory[category];
    }
    // Its thread is no longer active (the pool counted it out before it
    // reported): the types a pass set aside while all job threads were
    // active are woken too.
    types << takeTypesOwedAThread();
    // All of them recorded at once, and the loop woken once.
    checkPluginsForNewJobs(types);
}

void SarocServer::checkEndedJob()
{
    const QStringList types = takeTypesOwedAThread();
    if (!types.isEmpty())
        checkPluginsForNewJobs(types);
}

QStringList SarocServer::takeTypesOwedAThread()
{
    if (!m_threadWakeOwed.exchange(false, std::memory_order_seq_cst))
        return QStringList();
    QMutexLocker locker(&m_typesOwedAThreadMutex);
    return std::exchange(m_typesOwedAThread, QStringList());
}

void SarocServer::oweWakeForThread(const QStringList &types)
{
    {
        QMutexLocker locker(&m_typesOwedAThreadMutex);
        for (const QString &type : types) {
            if (!m_typesOwedAThread.contains(type))
                m_typesOwedAThread << type;
        }
    }
    // The flag first, then the look: a job thread that ends in between
    // either finds the flag (checkReleasedPlugin) or is seen here.
    m_threadWakeOwed.store(true, std::memory_order_seq_cst);
    if (m_pJobStarter && m_pJobStarter->activeJobs() < kMaxActiveJobs) {
        const QStringList types = takeTypesOwedAThread();
        if (!types.isEmpty())
            checkPluginsForNewJobs(types);
    }
}

void SarocServer::oweWakeForSlot(TaskCategory category)
{
    if (!validCategory(category))
        return;
    // The flag first, then the look: a slot released in between either
    // finds the flag (checkReleasedPlugin) or is seen here.
    mWakeOwed[category].store(true, std::memory_order_seq_cst);
    if (getFreeTaskSlots(category) != 0 && mWakeOwed[category].exchange(false))
        checkPluginsForNewJobs(m_typesByCategory[category]);
}

bool SarocServer::wakesForNewJob(const QString &type)
{
    IDravonPlugin *implementation = getTool(type);
    if (!implementation)
        return true;
    // An element that takes no further job wakes its type as it lets go.
    if (implementation->isAcquired())
        return false;
    // A negative count of free slots (a lowered limit) still wakes the loop.
    const TaskCategory category = implementation->getTaskCategory();
    if (getFreeTaskSlots(category) != 0)
        return true;
    if (!validCategory(category))
        return false;
    // All slots taken: the next one released wakes the loop for this type
    // (see checkReleasedPlugin). The flag first, then the look again: a
    // slot released between the two looks either finds the flag or is seen
    // here.
    mWakeOwed[category].store(true, std::memory_order_seq_cst);
    return getFreeTaskSlots(category) != 0;
}

void SarocServer::addIJT(IJT *ticket)
{
    if (!ticket)
        return;
    const QString type = ticket->getActiveActionType();
    const bool useful = wakesForNewJob(type);
    if (!m_pJobQueue->addIJT(ticket, true)) {
        // No queue for its flow (asserted): the ticket file stays on disk and
        // the job is taken up again when the flow starts.
        delete ticket;
        return;
    }
    if (useful)
        checkPluginForNewJobs(type);
}

void SarocServer::addIJTs(QList<IJT *> &tickets)
{
    QStringList types;
    for (IJT *ticket : std::as_const(tickets)) {
        if (!ticket)
            continue;
        const QString type = ticket->getActiveActionType();
        if (!types.contains(type) && wakesForNewJob(type))
            types.append(type);
    }
    m_pJobQueue->addIJTs(tickets);
    // What no queue took (asserted) stays on disk only.
    qDeleteAll(tickets);
    tickets.clear();
    checkPluginsForNewJobs(types);
}

void SarocServer::addHeldIJT(IJT *ticket)
{
    if (ticket && !m_pJobQueue->addHeldIJT(ticket))
        delete ticket; // the ticket file stays, as in addIJT
}

bool SarocServer::waitForIntakeRoom(const QString &flowId)
{
    const auto stillWanted = [this, &flowId] {
        if (!m_running.load())
            return false;
        QMutexLocker locker(&m_flowsMutex);
        const auto it = m_flows.constFind(flowId);
        return it != m_flows.constEnd() && (it->state == FlowStarting || it->state == FlowRunning);
    };
    return m_pJobQueue->waitForRoom(flowId, kIntakeAhead, kIntakeAhead * 3 / 4, stillWanted);
}

bool SarocServer::retryJob(const QString &jobId)
{
    return !jobId.isEmpty() && ProblemJobManager::instance()->queueJobForRetry(jobId);
}

// --- The loop -----------------------------------------------------------------------------------

void SarocServer::run()
{
    // The problem jobs folder is listed (jobs parked before a restart show
    // on the dashboard) and the retry thread that serves the dashboard's and
    // the designer's retries runs from here on; once per process.
    ProblemJobManager::instance()->startScanning();
    {
        QMutexLocker pass(&m_passMutex);
        m_passesOpen = true;
    }
    QDateTime lastFullRound = QDateTime::currentDateTimeUtc();
    // Jobs ran since the memory they freed was last given back; the last
    // pass that saw one.
    bool memoryToGiveBack = false;
    bool threadsEnded = false; // the first step of giving it back is done
    int laterGiveBacks = 0;    // still to come while no job runs
    QElapsedTimer sinceLastJob;
    sinceLastJob.start();
    AdaptiveSpin spin;
    for (;;) {
        QStringList types;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (lastFullRound.secsTo(now) < m_fullRoundSeconds.load()) {
            types = getPluginsToCheck();
        } else {
            getPluginsToCheck(); // a full round serves them all
            types = m_allElementTypes;
            lastFullRound = now;
        }
        if (m_pJobStarter && !types.isEmpty()) {
            QMutexLocker pass(&m_passMutex);
            runPass(types);
        }
        // Ended job threads and the periodic clean-up between the pass and
        // the wait, so that a wake-up goes straight to the next pass.
        if (m_pJobStarter)
            m_pJobStarter->deleteFinishedJobs();
        performAppDataCleanup();

        // The loop ends once it was asked to and no flow and no job is
        // active any more.
        const int active = m_pJobQueue->numberActiveIJTs();
        if (active > 0) {
            memoryToGiveBack = true;
            threadsEnded = false;
            laterGiveBacks = 0;
            sinceLastJob.restart();
        }
        const bool done = readyForStop() && active == 0;
        if (!m_running.load() && done) {
            // No job thread's pass may start a job after the last look.
            QMutexLocker pass(&m_passMutex);
            if (m_pJobQueue->numberActiveIJTs() == 0) {
                m_passesOpen = false;
                break;
            }
            continue;
        }
        // A job thread that gives its element back often does so within
        // microseconds of the last start: a brief spin spares both sides
        // the sleep and the wake-up, which cost more than the pass itself.
        // Only as long as such spins pay (see AdaptiveSpin): under a steady
        // stream of long jobs the loop sleeps at once.
        spin.spin([this] { return m_pluginsPending.load(std::memory_order_acquire); });
        {
            // The look and the wait under one mutex, after the flag that
            // makes wakers take it: a waker that records a type and then
            // finds the flag set wakes us; one that finds it not yet set
            // recorded its type before our look (see m_dispatcherWaiting).
            QMutexLocker locker(&m_dispatchMutex);
            m_dispatcherWaiting.store(true, std::memory_order_seq_cst);
            if (!m_pluginsPending.load(std::memory_order_seq_cst) && !isExistsPluginsToCheck()
                && (m_running.load() || !done))
                m_dispatchCondition.wait(&m_dispatchMutex, 1000);
            m_dispatcherWaiting.store(false, std::memory_order_relaxed);
        }
        // A server drained for a second gives the memory its jobs freed back
        // to the system, in two steps a pass apart. First the job threads
        // kept for coming jobs end: each holds blocks for itself (the
        // allocator's per-thread caches, thread-local data) scattered over
        // the heap, and these keep whole pages of freed memory from going
        // back. Once they have ended, the allocator hands back every free
        // page of its arenas; it keeps them otherwise, and a big drop would
        // leave the idle server as large as at its peak.
        if (memoryToGiveBack && sinceLastJob.elapsed() >= kGiveBackAfterMs
            && m_pJobQueue->numberActiveIJTs() == 0) {
            if (!threadsEnded) {
                threadsEnded = true;
                if (m_pJobStarter && m_pJobStarter->endIdleThreads() > 0)
                    continue; // the next pass deletes them, then gives back
            }
            memoryToGiveBack = false;
            threadsEnded = false;
            if (m_pJobStarter)
                m_pJobStarter->deleteFinishedJobs(); // the threads that ended since
            giveBackFreedMemory();
            laterGiveBacks = kLaterGiveBacks;
            sinceLastJob.restart();
        } else if (laterGiveBacks > 0 && sinceLastJob.elapsed() >= kLaterGiveBackMs
                   && m_pJobQueue->numberActiveIJTs() == 0) {
            --laterGiveBacks;
            sinceLastJob.restart();
            giveBackFreedMemory();
        }
    }
    // The clean-up pass ends at its next ticket.
    stopAppDataCleanup();
}

void SarocServer::runPass(const QStringList &types)
{
    bool again = false;
    do {
        const QStringList startable = startableTypes(types);
        if (startable.isEmpty())
            break;
        QList<IJT *> tickets = m_pJobQueue->getExecutableIJTs(startable);
        again = tryExecuteJobs(tickets);
    } while (again);
}

void SarocServer::passOnJobThread()
{
    // The pass this thread owes. When another pass is under way, its
    // thread makes this one too: a job thread looks at m_passOwed once it
    // let the mutex go, and the loop at the recorded types after its pass.
    // Neither the loop nor another thread is woken for it.
    m_passOwed.store(true, std::memory_order_seq_cst);
    bool ran = false;
    // A few passes for others at most: this thread's own next job waits
    // meanwhile. What is left then is the loop's (woken below: the types
    // of an owed pass are recorded).
    for (int round = 0; round < kOwedPassesMost && m_passOwed.load(std::memory_order_seq_cst);
         ++round) {
        // Ordered with the owed mark of a thread whose try fails: either it
        // finds the mutex free, or the holder finds its mark after unlock.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!m_passMutex.tryLock()) {
            if (!ran)
                return; // the holder makes it
            break;
        }
        m_passOwed.store(false, std::memory_order_seq_cst);
        ran = true;
        const bool open = m_passesOpen && m_pJobStarter;
        if (open) {
            const QStringList types = getPluginsToCheck();
            if (!types.isEmpty())
                runPass(types);
            // The job threads that ended meanwhile go too, as after the
            // loop's passes.
            m_pJobStarter->deleteFinishedJobs();
        }
        m_passMutex.unlock();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!open)
            break;
    }
    // Recorded during the passes and not taken up yet (by the next owed
    // pass of another thread), or not at all (the loop has ended).
    if (m_pluginsPending.load(std::memory_order_seq_cst))
        wakeDispatcher();
}

void SarocServer::suspendTicket(IJT *ticket, const QString &flowId)
{
    if (!m_pJobQueue->suspendExecutableIJT(ticket))
        log_assert(QStringLiteral("Can't suspend executable IJT: ") + flowId, kDispatchContext);
}

void SarocServer::discardTicket(IJT *ticket, const QString &flowId, const QString &operation,
                                const QString &argument, const QString &flowName)
{
    const QFileInfo source(ticket->getActiveAction().getProperty(XMLKey::SOURCEFILENAME));
    LogMessage message;
    message.severity = SevError;
    message.operation = operation;
    message.argument = argument;
    message.flow = flowName;
    message.ticket = FileManager::getPrefix(source.fileName());
    message.folder = source.absolutePath();
    message.file = source.fileName();
    logInterface()->log(message, false);
    if (!m_pJobQueue->discardExecutableIJT(ticket))
        log_assert(QStringLiteral("Can't discard executable IJT: ") + flowId, kDispatchContext);
}

QStringList SarocServer::startableTypes(const QStringList &types) const
{
    QStringList startable;
    startable.reserve(types.size());
    // A pass names a handful of types (all of them in a full round): each
    // is looked for among those before it rather than hashed.
    constexpr qsizetype kScannedMost = 64;
    QSet<QString> seen;
    const bool manyTypes = types.size() > kScannedMost;
    // Free slots per category, looked at once per call.
    int freeSlots[TaskCategoryQuickScripted + 1];
    bool slotsRead[TaskCategoryQuickScripted + 1] = {};
    // While no group is held, none needs to be named and looked up.
    const bool anyGroupBusy = m_pGroupLocker->anyBusy();
    for (qsizetype i = 0; i < types.size(); ++i) {
        const QString &type = types.at(i);
        if (manyTypes) {
            if (seen.contains(type))
                continue;
            seen.insert(type);
        } else if (std::find(types.cbegin(), types.cbegin() + i, type) != types.cbegin() + i) {
            continue;
        }
        // A script element's implementation depends on its ticket: always
        // offered.
        IDravonPlugin *implementation = getTool(type);
        if (anyGroupBusy && implementation
            && implementation->getExecutionMode() == ExecutionSerialized
            && m_pGroupLocker->isBusy(implementation->getExecutionGroup()))
            continue;
        // Nor those whose category has no free slot: their tickets would be
        // taken only to be set aside. The category's next released slot
        // names all its types (checkReleasedPlugin): the flag says it must,
        // also when two slots are released at once. A slot released since
        // the first look is seen by the second. A script element's category
        // is its package's.
        if (implementation && type != XMLValues::SCRIPTELEMENT) {
            const TaskCategory category = implementation->getTaskCategory();
            if (validCategory(category)) {
                if (!slotsRead[category]) {
                    freeSlots[category] = getFreeTaskSlots(category);
                    slotsRead[category] = true;
                    if (freeSlots[category] <= 0) {
                        mWakeOwed[category].store(true, std::memory_order_seq_cst);
                        freeSlots[category] = getFreeTaskSlots(category);
                    }
                }
                if (freeSlots[category] <= 0)
                    continue;
            }
        }
        startable << type;
    }
    return startable;
}

bool SarocServer::tryExecuteJobs(QList<IJT *> &tickets)
{
    bool result = false;
    bool threadsBusy = false;
    while (!tickets.isEmpty()) {
        if (!m_pJobStarter || m_pJobStarter->activeJobs() >= kMaxActiveJobs) {
            threadsBusy = m_pJobStarter != nullptr;
            break;
        }
        {
            QMutexLocker locker(&m_housekeepingMutex);
            if (m_pActivityMonitor)
                m_pActivityMonitor->reset();
        }
        IJT *ticket = tickets.takeFirst();
        // The fields the queue filed the ticket by: kept with the ticket, so
        // a ticket that has to wait for its element costs no look into its
        // document (a pass may set several aside for each job it starts).
        const IJT::QueueKeys &keys = ticket->queueKeys();
        const QString flowId = keys.flowId;
        Flow *flow = getFlowById(flowId, true);
        if (!flow) {
            discardTicket(ticket, flowId, QStringLiteral("Flow with internal ID = %1 can't be found"),
                          flowId, QString());
            continue;
        }
        QString type = keys.actionType;
        QString elementId = keys.elementId;
        if (type.isEmpty()) {
            // Not kept: the document says why (the look logs what is missing).
            const IJT *document = ticket;
            type = document->getActiveActionType();
            elementId = document->getActiveElementId();
        }
        // A job at a script element runs on its package's adaptor; a
        // package that is missing or not registered makes the type unknown.
        IDravonPlugin *implementation = nullptr;
        if (type == XMLValues::SCRIPTELEMENT)
            implementation = m_pScriptElement
                ? m_pScriptElement->getPluginForIJT(flow, ticket, logInterface())
                : nullptr;
        else
            implementation = getTool(type);
        if (!implementation) {
            failUnrunnable(m_pJobQueue, ticket, flow,
                           QStringLiteral("Can't process job: encountered unknown tool '%1'"), type);
            continue;
        }

        // What the job needs, in this order; what was reserved is given
        // back at the first refusal: the element, a serialized element's
        // execution group (held by the ticket until its job thread ends),
        // a slot of the element's category.
        if (!implementation->acquirePlugin(flowId, elementId, ticket)) {
            suspendTicket(ticket, flowId);
            continue;
        }
        const bool serialized = implementation->getExecutionMode() == ExecutionSerialized;
        const QString group = serialized ? implementation->getExecutionGroup() : QString();
        if (serialized && !m_pGroupLocker->acquireExecutionGroup(group, ticket)) {
            implementation->releasePlugin(flowId, elementId, ticket);
            suspendTicket(ticket, flowId);
            continue;
        }
        const TaskCategory category = implementation->getTaskCategory();
        if (!takeTaskSlot(category)) {
            if (serialized)
                m_pGroupLocker->releaseExecutionGroup(group, ticket);
            implementation->releasePlugin(flowId, elementId, ticket);
            suspendTicket(ticket, flowId);
            // Its type is woken by the category's next released slot, as
            // for a ticket filed while the category is full.
            oweWakeForSlot(category);
            continue;
        }
        // Another pass may start more jobs: for a concurrent element, and
        // for an element that takes several jobs at once and can take one
        // more now.
        if (implementation->getExecutionMode() == ExecutionConcurrent
            || !implementation->isAcquired())
            result = true;

        // Element adaptors (script packages and plug-ins of the script API)
        // take the process time-out in any category.
        const bool elementAdaptor = dynamic_cast<FlowElementAdaptor *>(implementation) != nullptr;
        addStepParameters(ticket, category, elementAdaptor);
        if (type != QLatin1String("Arrival")) {
            QString stampName;
            const QString stamp = ticket->getTimeStamp(stampName);
            if (!stamp.isEmpty()) {
                LogManager::addFolderStatItem(
                    stampName, QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")));
                ticket->setTimeStamp(QString(), QString());
            }
            if (type == XMLValues::CHECKPOINT)
                ticket->setCheckpointEnterTime();
        }
        // Not saved here: the job thread saves the ticket before the
        // element runs (its progress mark), and that save carries these
        // changes. A crash before it loses nothing that matters: the
        // parameters are set again when the job is dispatched anew, and the
        // ticket on disk names the same action.
        m_pJobStarter->startJob(ticket, flow, implementation, category);
    }
    // What the pool had no room for keeps its place, and its types are
    // woken by the next job thread that ends (not left to the loop's full
    // round), once they are back in the queue. The types are read first:
    // a ticket back in the queue is another thread's to take.
    QStringList left;
    if (threadsBusy) {
        for (IJT *ticket : std::as_const(tickets)) {
            QString type = ticket->queueKeys().actionType;
            if (type.isEmpty())
                type = ticket->getActiveActionType();
            if (!type.isEmpty() && !left.contains(type))
                left << type;
        }
    }
    for (IJT *ticket : std::as_const(tickets))
        suspendTicket(ticket, ticket->getFlowId());
    tickets.clear();
    m_pJobQueue->addSuspendedIJTs();
    if (!left.isEmpty())
        oweWakeForThread(left);
    return result;
}
