#include "server/engine/ijtprocessorspool.h"
#include "server/core/sarocserver.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/ticketfile_p.h"
#include <QDeadlineTimer>
#include <pthread.h>
#include <sched.h>

using namespace DVCore;

namespace {

// How long a job started while others run waits for one of their threads.
constexpr std::chrono::microseconds kJobLinger{2000};

// How often the watchdog looks again at a thread that has not yet reached
// its element call (it ends there once it was taken over).
const int kPreparingRecheckMs = 1000;

// The priority a job runs with. For a dispatcher scheduled as most threads
// are (SCHED_OTHER), every priority but the idle one gives the job thread
// the dispatcher's own scheduling: such a job runs on a thread that ran an
// earlier one, which spares the dispatcher a thread start per job.
QThread::Priority startPriority(QThread::Priority wanted)
{
    int policy = 0;
    sched_param parameters{};
    if (wanted != QThread::IdlePriority
        && pthread_getschedparam(pthread_self(), &policy, &parameters) == 0
        && policy == SCHED_OTHER)
        return QThread::InheritPriority;
    return wanted;
}

// Abandoned job threads still running when their pool ended (see
// ~IJTProcessorsPool). Never destroyed, so the list and what it keeps stay
// reachable until the process ends.
QMutex s_detachedMutex; // a leaf; guards detached()
QList<IJTProcessor *> &detached()
{
    static auto *const s_list = new QList<IJTProcessor *>;
    return *s_list;
}

} // namespace

IJTProcessorsPool::IJTProcessorsPool(IJTQueue *queue, SarocServer *server)
    : m_pQueue(queue)
    , m_pServer(server)
{
    // A job thread whose job has ended makes the pass of the dispatch loop
    // its end asked for, and runs the first job that the pass starts: the
    // slot it freed is taken again without waking the loop and another
    // thread.
    if (server)
        m_threads.setFollowUp([] { SarocServer::passAfterRun(); });
    // A job started while others run waits a moment for one of their
    // threads: a stream of short jobs (moves, arrivals) that one thread
    // keeps up with runs on that thread instead of waking another for each
    // job, for less processor time; behind a job that runs long, or when
    // the busy threads do not keep up, the next starts on a thread of its
    // own once the moment is over.
    m_threads.setLinger(kJobLinger);
}

IJTProcessorsPool::~IJTProcessorsPool()
{
    // Running threads still call back into the pool: wait for each (no
    // lock held), until none is left.
    for (;;) {
        QList<IJTProcessor *> running;
        {
            QMutexLocker locker(&m_mutex);
            running = m_running;
        }
        if (running.isEmpty())
            break;
        for (IJTProcessor *processor : std::as_const(running))
            processor->wait();
        // A job whose thread has ended may still wait for the end of its
        // step, which the ticket writer makes (see IJTProcessor::defer).
        TicketFile::waitForThens();
    }
    QList<IJTProcessor *> finished;
    {
        QMutexLocker locker(&m_mutex);
        finished.swap(m_finished);
    }
    for (IJTProcessor *processor : std::as_const(finished)) {
        if (processor->isAbandoned() && !processor->wait(0)) {
            // From here on it touches nothing of the pool; deleting a
            // running thread is not possible, waiting for it may never end.
            // It keeps what its call uses (see the class comment).
            processor->detachFromPool();
            {
                QMutexLocker locker(&s_detachedMutex);
                detached().append(processor);
            }
            log_debug(QStringLiteral("An abandoned job thread is still running at shutdown"),
                      QStringLiteral("IJTProcessorsPool::~IJTProcessorsPool"));
            continue;
        }
        processor->wait();
        delete processor;
    }
    reapDetached();
}

int IJTProcessorsPool::reapDetached()
{
    QList<IJTProcessor *> ended;
    int running = 0;
    {
        QMutexLocker locker(&s_detachedMutex);
        QList<IJTProcessor *> &list = detached();
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->isFinished()) {
                ended.append(*it);
                it = list.erase(it);
            } else {
                ++running;
                ++it;
            }
        }
    }
    for (IJTProcessor *processor : std::as_const(ended)) {
        processor->wait(); // returns at once; orders the thread's last writes before the delete
        delete processor;
    }
    return running;
}

void IJTProcessorsPool::startJob(IJT *ticket, Flow *flow, IDravonPlugin *implementation,
                                 TaskCategory category)
{
    ILogInterface *log = LogManager::createLogInterface(
        implementation ? implementation->getShortName() : QString(), ticket, flow);
    addIJTProcessor(new IJTProcessor(ticket, flow, implementation, this, log, category));
}

ExecutionGroupLocker *IJTProcessorsPool::groupLocker() const
{
    return m_pServer ? m_pServer->executionGroupLocker() : nullptr;
}

int IJTProcessorsPool::activeJobs()
{
    QMutexLocker locker(&m_mutex);
    return int(m_running.size()) - qMin(m_deferredEnds, m_deferredEndsFree);
}

void IJTProcessorsPool::runDeferred(IJTProcessor *processor)
{
    QMutexLocker locker(&m_mutex);
    // Only a running job, and once: its end takes it out again.
    if (processor->endDeferredMark() || !m_running.contains(processor))
        return;
    processor->setEndDeferredMark(true);
    ++m_deferredEnds;
}

void IJTProcessorsPool::addIJTProcessor(IJTProcessor *processor)
{
    if (!processor) {
        log_assert(QStringLiteral("Invalid pointer"), QStringLiteral("IJTProcessorsPool::addIJTProcessor"));
        return;
    }
    const QThread::Priority priority = startPriority(
        processor->ticket() ? processor->ticket()->getActiveActionThreadPriority()
                            : QThread::NormalPriority);
    // Started under the lock: the watchdog's pass never sees a job in the
    // list that has not started yet (waiting for it would return at once).
    // A job that keeps the dispatcher's scheduling runs on a thread that
    // ran an earlier job; any other on a thread of its own.
    bool started = false;
    processor->setFollowedByPass(m_pServer && priority == QThread::InheritPriority);
    // The thread that takes the job is woken after the lock: the job
    // thread that ends a job takes it to report (finishIJTProcessor).
    JobThreads::DeferredWake wake;
    {
        QMutexLocker locker(&m_mutex);
        m_running.append(processor);
        started = priority == QThread::InheritPriority
            ? m_threads.start(processor, &wake)
            : m_threads.startAlone(processor, priority);
        if (!started)
            m_running.removeOne(processor);
    }
    if (!started)
        failUnstarted(processor);
}

void IJTProcessorsPool::failUnstarted(IJTProcessor *processor)
{
    // The system refused the thread (too many threads, no memory for its
    // stack): the job fails as a job the watchdog ended would, and the
    // dispatcher goes on with the next one.
    const QString name =
        processor->getPlugin() ? processor->getPlugin()->getFullName() : QString();
    Logging::instance()->log(SevError, QStringLiteral("Job thread for %1 could not be started; its job failed"),
                             name, false);
    IJT *ticket = processor->ticket();
    if (ticket) {
        ticket->setState(IJTStateFailed);
        ticket->save();
    }
    // A job that could not be parked waits in the queue for its next try.
    const bool waiting = processor->failUnstarted();
    if (ticket && waiting)
        m_pQueue->suspendExecutableIJT(ticket);
    else if (ticket)
        m_pQueue->discardExecutableIJT(ticket);
    elementReleased(processor->getPlugin());
    delete processor; // never started
}

void IJTProcessorsPool::elementReleased(IDravonPlugin *implementation)
{
    if (m_pServer && implementation)
        m_pServer->checkReleasedPlugin(implementation);
}

void IJTProcessorsPool::finishIJTProcessor(IJTProcessor *processor)
{
    // Read before the processor is among the finished ones: one whose run
    // has ended (a deferred end, see IJTProcessor::defer) may be deleted
    // from then on.
    IDravonPlugin *const plugin = processor->getPlugin();
    if (takeFinished(processor) && m_pServer)
        m_pServer->checkReleasedPlugin(plugin);
}

void IJTProcessorsPool::finishDeferredIJTProcessor(IJTProcessor *processor)
{
    // The element, its slot and its waiting jobs were reported when the
    // run ended; what this end frees is a place among the running jobs.
    if (takeFinished(processor) && m_pServer)
        m_pServer->checkEndedJob();
}

bool IJTProcessorsPool::takeFinished(IJTProcessor *processor)
{
    {
        QMutexLocker locker(&m_mutex);
        const qsizetype index = m_running.indexOf(processor);
        if (index >= 0) {
            if (processor->endDeferredMark()) {
                processor->setEndDeferredMark(false);
                --m_deferredEnds;
            }
            m_finished.append(m_running.takeAt(index));
            return true;
        }
    }
    log_assert(QStringLiteral("Can't find IJT processor in pool"),
               QStringLiteral("IJTProcessorsPool::finishIJTProcessor"));
    return false;
}

// The queue serialises its own operations; the pool's lock is not held
// while the queue deletes tickets and logs.

void IJTProcessorsPool::returnIJT(IJT *ticket)
{
    if (ticket)
        m_pQueue->suspendExecutableIJT(ticket);
}

void IJTProcessorsPool::holdIJT(IJT *ticket)
{
    if (!ticket)
        return;
    ticket->getActiveAction().setProperty(XMLKey::HOLD, XMLValues::YES);
    ticket->save();
    m_pQueue->holdExecutableIJT(ticket);
}

void IJTProcessorsPool::discardIJT(IJT *ticket)
{
    if (ticket)
        m_pQueue->discardExecutableIJT(ticket);
}

void IJTProcessorsPool::finishIJT(IJT *ticket)
{
    if (ticket)
        m_pQueue->finalizeExecutableIJT(ticket);
}

void IJTProcessorsPool::handOnIJT(IJT *ticket)
{
    if (!ticket)
        return;
    // Read while the ticket is ours: once filed, another thread may take it.
    const QString type = ticket->getActiveActionType();
    const bool wake = m_pServer && m_pServer->wakesForNewJob(type);
    m_pQueue->handOnExecutableIJT(ticket);
    if (wake)
        m_pServer->checkPluginForNewJobs(type);
}

void IJTProcessorsPool::deleteFinishedIJTProcessors()
{
    QList<IJTProcessor *> ended;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_finished.begin(); it != m_finished.end();) {
            if ((*it)->isFinished()) {
                ended.append(*it);
                it = m_finished.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IJTProcessor *processor : std::as_const(ended)) {
        processor->wait(); // returns at once; orders the thread's last writes before the delete
        delete processor;
    }
    m_threads.deleteEndedThreads();
}

void IJTProcessorsPool::terminateHangedIJTProcessors()
{
    QList<IJTProcessor *> hung;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_running.begin(); it != m_running.end();) {
            if ((*it)->isHanged()) {
                hung.append(*it);
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (hung.isEmpty())
        return;

    // Every one is asked first (the element may take its time to answer),
    // each grace period counting from its own request.
    const int graceWaitMs = m_graceWaitMs.load();
    QList<QDeadlineTimer> graceEnds;
    for (IJTProcessor *processor : std::as_const(hung)) {
        processor->tryAbort();
        graceEnds.append(QDeadlineTimer(graceWaitMs >= 0 ? qint64(graceWaitMs)
                                                         : qint64(processor->gracePeriod()) * 1000));
    }

    for (qsizetype i = 0; i < hung.size(); ++i) {
        IJTProcessor *processor = hung.at(i);
        bool ended = processor->wait(graceEnds.at(i));
        // A thread that has not reached its element call may still be using
        // the ticket; having been taken over it ends there, so it is waited for.
        while (!ended && processor->isPreparing())
            ended = processor->wait(QDeadlineTimer(kPreparingRecheckMs));
        if (!ended) {
            // Threads are never terminated: this one is left to end by
            // itself; it touches nothing of the job when it does.
            const QString name = processor->getPlugin() ? processor->getPlugin()->getFullName()
                                                         : QString();
            ILogInterface *log = Logging::instance();
            log->log(SevDebug,
                     QStringLiteral("jobArrived thread for %1 is about to be terminated because of timeout"),
                     name, false);
            processor->setAbandoned();
            log->log(SevError, QStringLiteral("jobArrived thread for %1 has been abandoned"), name, false);
        }
        IJT *ticket = processor->ticket();
        if (ticket) {
            ticket->setState(IJTStateFailed);
            ticket->save();
        }
        // A call still running on an abandoned thread keeps its ticket (and
        // its element) until it returns: its thread discards it then.
        // A job that could not be parked waits in the queue for its next try.
        bool waiting = false;
        const bool late = processor->cleanUpAfterTermination(&waiting);
        if (ticket && !late && waiting)
            m_pQueue->suspendExecutableIJT(ticket);
        else if (ticket && !late)
            m_pQueue->discardExecutableIJT(ticket);
        QMutexLocker locker(&m_mutex);
        m_finished.append(processor);
    }
}

QList<ProcessorInfo> IJTProcessorsPool::getActiveProcInfo(const QString &flowId)
{
    QList<ProcessorInfo> infos;
    QMutexLocker locker(&m_mutex);
    for (const IJTProcessor *processor : std::as_const(m_running)) {
        if (processor->getFlowId() == flowId)
            infos.append(processor->getInfo());
    }
    return infos;
}

bool IJTProcessorsPool::containsJobs(const QString &flowId)
{
    QMutexLocker locker(&m_mutex);
    for (const IJTProcessor *processor : std::as_const(m_running)) {
        if (processor->getFlowId() == flowId)
            return true;
    }
    // An abandoned thread still inside its element call uses the flow and
    // the element: the flow is not taken down under it.
    for (IJTProcessor *processor : std::as_const(m_finished)) {
        if (processor->getFlowId() == flowId && processor->isAbandoned()
            && processor->isInElementCall())
            return true;
    }
    return false;
}
