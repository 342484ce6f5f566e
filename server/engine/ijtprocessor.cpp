#include "server/engine/ijtprocessor.h"
#include "server/core/sarocserver.h"
#include "server/engine/actionarrival.h"
#include "server/engine/actionmove.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/flowelementadaptor.h"
#include "server/engine/ijtprocessorspool.h"
#include "server/engine/tickethandon.h"
#include "core/environment/alertmanager.h"
#include "core/environment/clock.h"
#include "core/environment/iloginterface.h"
#include "core/environment/lifeshare.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/jobs/jobretry.h"
#include "core/jobs/ticketfile_p.h"
#include <QDeadlineTimer>
#include <optional>
#include <QElapsedTimer>
#include <QFileInfo>
#include <limits>
#include <memory>
#include <utility>

using namespace DVCore;

namespace {

const QString kConstructContext = QStringLiteral("IJTProcessor::IJTProcessor");
const QString kRunContext = QStringLiteral("IJTProcessor::run");
const quint64 kOneDay = 86400;
// The longest wait for a thread after it was asked to abort.
const quint64 kMaxGracePeriod = 30;
// No deadline lies further ahead than this (keeps the nanoseconds in range).
const qint64 kMaxTimeOutSeconds = qint64(100) * 365 * 86400;
// The end of a run whose failed job could not be moved to the problem jobs
// folder: the job is not finished, it waits.
const QString kWaitingText = QStringLiteral("Job was not finished: it waits to be moved to the problem jobs folder");
// The end of a run whose job can't go on now (a copy for a connection that
// could not be made): it waits where it is and is tried again.
const QString kRetriedText = QStringLiteral("Job was not finished: it waits to be tried again");
// The end of a run that held its job (for a reply, or for an element or a
// connection that takes no job now): it waits.
const QString kHeldText = QStringLiteral("Job was not finished: it is held until it can go on");

} // namespace

// --- IJTProcessor ------------------------------------------------------------------------------

const QString &IJTProcessor::startedText()
{
    static const QString text = QStringLiteral("Job was started");
    return text;
}

const QString &IJTProcessor::finishedText()
{
    static const QString text = QStringLiteral("Job was finished");
    return text;
}

IJTProcessor::IJTProcessor(IJT *ticket, Flow *flow, IDravonPlugin *plugin, IJTProcessorsPool *pool,
                           ILogInterface *log, TaskCategory category)
    : m_pPlugin(plugin)
    , m_pFlow(flow)
    , m_pluginShare(LifeShare::share(plugin))
    , m_flowShare(LifeShare::share(flow))
    , m_pTicket(ticket)
    , m_pPool(pool)
    , m_pLog(log)
    , m_category(category)
{
    // A thread that never learns its time-out is still watched.
    initTimeOut(qint64(kOneDay));
    m_gracePeriod = int(kMaxGracePeriod);
    if (!ticket || !flow || !plugin || !pool || !log) {
        log_assert(QStringLiteral("Invalid pointer"), kConstructContext);
        return;
    }
    m_shortName = plugin->getShortName();
    // Their own save of the ticket they hand on follows their start within
    // milliseconds (see markIJT).
    m_briefStep = dynamic_cast<ActionArrival *>(plugin) || dynamic_cast<ActionMove *>(plugin);
    if (ticket->getFlowId() != flow->getId()) {
        log_assert(QStringLiteral("Flow Id mismatch"), kConstructContext);
        return;
    }
    m_flowId = flow->getId();
    m_flowName = flow->getFlowName();

    // Saved by the job thread with its progress mark, before the element
    // runs (one write instead of two, and none in the dispatch pass). A
    // crash before that save loses nothing: the watcher takes a
    // "Processing" job back to "Copied", the state the ticket on disk has.
    if (ticket->getState() == IJTStateCopied)
        ticket->setState(IJTStateProcessing);
    const IJTState state = ticket->getState();
    if (state != IJTStateProcessing && state != IJTStateMoved) {
        log_assert(QStringLiteral("Inconsistent IJT state"), kConstructContext);
        m_flowId.clear();
        return;
    }
    m_runState = state;
    // One look for the action; what is written into it here (a missing
    // time-out) is none of the fields the queue keeps for the ticket.
    IJTAction action = std::as_const(*ticket).getActiveAction();
    const quint64 timeout = action.checkTimeOut(kOneDay);
    m_activeElementId = action.getProperty(XMLKey::OBJECTID);
    m_sourceFileName = action.getProperty(XMLKey::SOURCEFILENAME);
    m_gracePeriod = int(qMin(timeout, kMaxGracePeriod));
    initTimeOut(qint64(qMin(timeout, quint64(kMaxTimeOutSeconds))));
    // Read once here: the active-tasks report asks for it under the pool's
    // lock, where the flow document is not read.
    if (!m_activeElementId.isEmpty())
        m_elementName = flow->getFlowObject(m_activeElementId).getField(XMLKey::NAME).getValue();
}

IJTProcessor::~IJTProcessor()
{
    delete m_pLog;
}

void IJTProcessor::logJob(Severity severity, const QString &text, bool problem)
{
    if (m_pLog)
        m_pLog->log(severity, text, problem);
}

bool IJTProcessor::isHanged()
{
    QMutexLocker locker(&m_mutex);
    if (m_claimed || !isTimeOver())
        return false;
    m_claimed = true;
    return true;
}

bool IJTProcessor::claimResults()
{
    // The one decision between the element handing its results on and the
    // watchdog giving the job up: whoever sets m_claimed first ends the job.
    QMutexLocker locker(&m_mutex);
    if (m_resultsClaimed)
        return true;
    if (m_claimed)
        return false; // the watchdog's: it parks the job as timed out
    m_claimed = true;
    m_resultsClaimed = true;
    return true;
}

bool IJTProcessor::isPreparing()
{
    QMutexLocker locker(&m_mutex);
    return m_preparing;
}

bool IJTProcessor::tryAbort()
{
    return m_pPlugin && m_pPlugin->abortWork(m_sourceFileName);
}

void IJTProcessor::releaseResources(const QString &flowId, const QString &elementId)
{
    m_pPlugin->releasePlugin(flowId, elementId, m_pTicket);
    releaseExecutionGroup();
    SarocServer::releaseTaskSlot(m_category);
}

void IJTProcessor::releaseExecutionGroup()
{
    // For every element: the locker frees the group only when this job's
    // ticket holds it, so a job that never took it changes nothing.
    if (ExecutionGroupLocker *locker = m_pPool->groupLocker())
        locker->releaseExecutionGroup(m_pPlugin->getExecutionGroup(), m_pTicket);
}

namespace {
thread_local DeferredEnd *t_deferral = nullptr;
} // namespace

DeferredEnd *DeferredEnd::current()
{
    return t_deferral;
}

DeferredEnd::Scope::Scope(DeferredEnd *deferral)
    : m_previous(t_deferral)
{
    t_deferral = deferral;
}

DeferredEnd::Scope::~Scope()
{
    t_deferral = m_previous;
}

bool IJTProcessor::defer(const QString &ticketPath, const QByteArray &text, Rest rest)
{
    if (m_rest || !rest || ticketPath.isEmpty() || !claimResults())
        return false;
    m_restTicket = ticketPath;
    m_restText = text;
    m_restMark = m_pTicket->getHiddenMark();
    m_rest = std::move(rest);
    return true;
}

void IJTProcessor::run()
{
    runJob();
    if (m_rest)
        startDeferredEnd();
}

void IJTProcessor::startDeferredEnd()
{
    const Rest rest = std::move(m_rest);
    m_rest = nullptr;
    const QByteArray text = std::exchange(m_restText, QByteArray());
    const std::function<void(bool)> end = [this, rest](bool written) {
        // One attempt, as on the job thread: a move that can't be made now
        // holds back no other job's end.
        const FileHandler::SingleAttempt once;
        endDeferred(rest(written));
    };
    // Once taken, the end may come at any moment: nothing of this object
    // is touched after the call.
    if (!TicketFile::writeThen(m_restTicket, text, end))
        end(false); // the rest writes the text itself, on this thread
}

void IJTProcessor::endDeferred(JobResult result)
{
    // Under the end's single attempt (see startDeferredEnd), as at the end
    // of a run on the job thread: a job that can't be parked waits.
    ProblemJobInfo problem;
    const bool waiting = endElement(result, false, problem);
    // A result that ended the step saw its text in the file (or wrote it).
    const QString endText = settleFate(result, waiting, false, true, m_restMark);
    logJob(SevEnd, endText, false);
    delete m_pLog;
    m_pLog = nullptr;
    // A job back in the queue is looked for again as after a run on the
    // job thread; any other end frees only its place among the running
    // jobs (the element and its slot were reported when the run ended).
    if (result == JobReturned)
        m_pPool->finishIJTProcessor(this);
    else
        m_pPool->finishDeferredIJTProcessor(this);
}

void IJTProcessor::runJob()
{
    if (!m_pPlugin || !m_pTicket || !m_pFlow || !m_pPool || !m_pLog) {
        // Nothing can run (asserted at construction); what the dispatcher
        // took is given back so that the element does not stay taken.
        {
            QMutexLocker locker(&m_mutex);
            m_preparing = false;
            m_callDone = true;
            if (m_claimed)
                return;
            m_claimed = true;
        }
        if (m_pPlugin)
            m_pPlugin->releasePlugin(QString(), QString(), m_pTicket);
        SarocServer::releaseTaskSlot(m_category);
        if (m_pPool)
            m_pPool->finishIJTProcessor(this);
        return;
    }

    // Wake-ups of the dispatch loop wait until this job's task slot is
    // free (see SarocServer::WakeHold); for the brief built-in steps from
    // here on, for any other element from its end on, as an element may
    // wait on the loop.
    std::optional<SarocServer::WakeHold> holdWakes;
    if (m_briefStep)
        holdWakes.emplace();
    logJob(SevStart, startedText(), false);
    m_pPlugin->initJobExecution(m_pTicket);
    markIJT(m_pTicket);
    // Whether the element saves the job's ticket (on this thread).
    const IJT::SaveWatch stepSaves(m_startUnsaved ? m_ticketPath : QString());
    // The element adaptor reads the time left through the ticket.
    if (!m_flowId.isEmpty())
        m_pTicket->setData(static_cast<JobDeadline *>(this));
    {
        // Until here the ticket is in use; the watchdog does not give up a
        // thread that has not passed this point.
        QMutexLocker locker(&m_mutex);
        m_preparing = false;
        if (m_claimed) {
            m_callDone = true;
            return; // the watchdog took the job over before the element ran
        }
    }

    // The arrival makes this very ticket its job's next step's, rather
    // than a copy of it, and this thread files it once done with it.
    TicketHandOn handOn(m_pTicket);
    // A step that can't go on records its job's wait for the next try on
    // this ticket (see JobRetry).
    const JobRetry retryGrant(m_pTicket);
    JobResult result = JobFailed;
    // A job that failed here before and could not be moved to the problem
    // jobs folder: the element does not run again, the move is tried with
    // the problem it had then.
    ProblemJobInfo boundProblem;
    if (const ProblemJobInfo *info = m_pLog->getProblemJobInfo())
        boundProblem = *info;
    const bool bound = !m_flowId.isEmpty() && boundForProblemJobs(m_pTicket, &boundProblem);
    if (!bound)
        boundProblem = ProblemJobInfo(); // read again after the element's call
    const QString processKey = m_flowId + m_activeElementId;
    // Elements written against the script API run through their adaptor;
    // one in persistent execution through its own entry, which hands the
    // job to the element's thread.
    auto *adaptor = dynamic_cast<FlowElementAdaptor *>(m_pPlugin);
    // A brief step's move that can't be made gives the task slot back at
    // once: its job waits for the retry interval of unreachable folders,
    // and the jobs for other folders go on meanwhile.
    std::optional<FileHandler::SingleAttempt> singleMove;
    if (m_briefStep)
        singleMove.emplace();
    QElapsedTimer elapsed;
    elapsed.start();
    if (!m_flowId.isEmpty()) {
        AlertManager::instance()->setLongProcessStart(processKey, m_shortName,
                                                      m_flowName, m_elementName);
        if (bound)
            result = JobFailed; // the move below is all that is left to do
        else if (adaptor && adaptor->getExecutionMode() == ExecutionPersistent)
            result = adaptor->executeJobPersistent(m_pFlow, m_pTicket, m_pLog);
        else if (m_briefStep) {
            const DeferredEnd::Scope deferrable(this);
            result = m_pPlugin->executeJob(m_pFlow, m_pTicket, m_pLog);
        } else {
            result = m_pPlugin->executeJob(m_pFlow, m_pTicket, m_pLog);
        }
    }
    const qint64 milliseconds = elapsed.elapsed();
    if (!holdWakes)
        holdWakes.emplace();

    bool late = false;
    {
        QMutexLocker locker(&m_mutex);
        m_callDone = true;
        // A job whose element claimed its end before handing the results on
        // is this thread's to end, however late it is.
        if (m_claimed && !m_resultsClaimed) {
            // Late: the watchdog has ended this job, and the ticket may be
            // gone. Nothing of the job is touched any more; the element
            // alone comes back from here when the watchdog left it taken.
            if (!m_threadReleases || m_poolGone)
                return;
            m_releasing = true;
            late = true;
        } else {
            m_claimed = true;
        }
    }
    if (late) {
        lateRelease();
        return;
    }
    if (!m_flowId.isEmpty())
        AlertManager::instance()->setLongProcessFinish(processKey);

    if (m_rest) {
        // The step's end waits for its ticket's text (see defer): what the
        // job took goes back now, its fate comes with the end. Its thread
        // is free for other jobs from here on, before the element's release
        // wakes the jobs that waited for one.
        m_pPool->runDeferred(this);
        m_pPlugin->releasePlugin(m_flowId, m_activeElementId, m_pTicket);
        releaseExecutionGroup();
        m_pPool->elementReleased(m_pPlugin);
        m_pTicket->setData(nullptr);
        SarocServer::releaseTaskSlot(m_category);
        if (m_followedByPass)
            holdWakes->leaveToPassAfterRun();
        return;
    }

    // The move to the problem jobs folder is one attempt too: a job that
    // can't be parked waits.
    if (!singleMove)
        singleMove.emplace();
    const bool waiting = endElement(result, bound, boundProblem);
    singleMove.reset();
    m_pPlugin->releasePlugin(m_flowId, m_activeElementId, m_pTicket);
    releaseExecutionGroup();
    m_pPool->elementReleased(m_pPlugin);
    // The queue keeps the ticket beyond this thread.
    if (!m_flowId.isEmpty())
        m_pTicket->setData(nullptr);

    const QString endText =
        settleFate(result, waiting, handOn.taken(), stepSaves.saved(), stepSaves.savedMark());

    SarocServer::releaseTaskSlot(m_category);
    // A script element's task category follows the time its jobs take,
    // shared among the job threads that ran meanwhile.
    if (adaptor && adaptor->isScript())
        adaptor->updateTaskCategory(int(qMin<qint64>(milliseconds / (m_pPool->activeJobs() + 1),
                                                     std::numeric_limits<int>::max())));
    m_pPool->finishIJTProcessor(this);
    if (m_followedByPass)
        holdWakes->leaveToPassAfterRun();
    holdWakes.reset();
    logJob(SevEnd, endText, false);
    delete m_pLog;
    m_pLog = nullptr;
}

bool IJTProcessor::endElement(JobResult &result, bool bound, ProblemJobInfo &problem)
{
    if (result < JobFinished || result > JobHeld) {
        // The ticket must not stay among the executing ones for ever: an
        // unknown answer fails the job.
        log_assert(QStringLiteral("Unknown result of plugin work"), kRunContext);
        result = JobFailed;
    }
    if (!bound) {
        if (const ProblemJobInfo *info = m_pLog->getProblemJobInfo())
            problem = *info; // the problem the element logged, should the move fail
    }
    const bool parked = bound ? parkBoundJob(problem)
                              : m_pPlugin->finalizeJobExecution(result, m_pLog, m_pFlow, m_pTicket);
    // A failed job that could not be parked (the move said why), also one
    // the element failed and tried to park itself (a script, a
    // configurator), is bound for the problem jobs: it stays where it is
    // and is tried again after the retry interval of unreachable folders,
    // until it is parked.
    const bool waiting = (!parked && result == JobFailed) || boundForProblemJobs(m_pTicket, nullptr);
    if (waiting) {
        waitForProblemJobs(problem);
        result = JobReturned;
    }
    return waiting;
}

QString IJTProcessor::settleFate(JobResult result, bool waiting, bool handedOn, bool stepSaved,
                                 const QString &savedMark)
{
    // Read while the ticket is still this thread's.
    const QString endText = waiting ? kWaitingText
        : result == JobHeld         ? kHeldText
        : result == JobReturned && ActionArrival::waitsForRetry(m_pTicket)
        ? kRetriedText
        : finishedText();
    // From the fate on the ticket belongs to the queue again.
    switch (result) {
    case JobFinished:
        if (handedOn) {
            // The step saved the ticket as its next step's; a save of it
            // that failed is tried once more. The start's mark went with
            // the step's text.
            if (m_startUnsaved && !stepSaved)
                m_pTicket->save(SaveDurability::HandedOn);
            m_startUnsaved = false;
            m_pPool->handOnIJT(m_pTicket);
            break;
        }
        // A brief step that did not save the start has left its mark on
        // disk only if one of its own saves wrote it: otherwise the stored
        // ticket is not read back for it.
        if (!saveSkippedStart(stepSaved, true) && !(m_startSkipped && savedMark != m_mark))
            markIJT(nullptr);
        m_pPool->finishIJT(m_pTicket);
        break;
    case JobReturned:
        saveSkippedStart(stepSaved, false);
        m_pPool->returnIJT(m_pTicket);
        break;
    case JobFailed:
        m_pTicket->setState(IJTStateFailed);
        m_pTicket->save();
        m_pPool->discardIJT(m_pTicket);
        break;
    case JobHeld:
        // holdIJT marks the action and saves both changes.
        m_pTicket->setState(IJTStateCopied);
        m_pPool->holdIJT(m_pTicket);
        break;
    }
    return endText;
}

bool IJTProcessor::parkFailedJob()
{
    // One attempt, as after a run: a job that can't be parked waits.
    const FileHandler::SingleAttempt once;
    return m_pPlugin->finalizeJobExecution(JobFailed, m_pLog, m_pFlow, m_pTicket);
}

bool IJTProcessor::parkBoundJob(const ProblemJobInfo &problem)
{
    // Off before the move: the ticket saved with the parked job must not
    // send it straight back to the problem jobs when it is retried from
    // there.
    unbindFromProblemJobs(m_pTicket);
    if (FileHandler::moveProblemFile(&problem, m_pLog, m_pFlow, m_pTicket))
        return true;
    bindForProblemJobs(m_pTicket, problem);
    return false;
}

void IJTProcessor::waitForProblemJobs(const ProblemJobInfo &problem)
{
    // The ticket goes back to the queue as the job was when this run began;
    // saved, so that the job is still only to be parked after a restart.
    // An element that tried the move itself has bound the ticket already,
    // with its problem.
    if (!boundForProblemJobs(m_pTicket, nullptr))
        bindForProblemJobs(m_pTicket, problem);
    if (m_pTicket->getState() == IJTStateFailed)
        m_pTicket->setState(IJTState(m_runState));
    ActionArrival::retryLater(m_pTicket);
    m_pTicket->save();
}

bool IJTProcessor::cleanUpAfterTermination(bool *waiting)
{
    if (waiting)
        *waiting = false;
    if (!m_pPlugin || !m_pTicket)
        return false;
    m_pPlugin->terminatePlugin();
    logJob(SevError, QStringLiteral("Configurator was terminated because the operation timed out"), true);
    // Read before the move: a failed one logs nothing as the job's problem.
    ProblemJobInfo problem;
    if (const ProblemJobInfo *info = m_pLog ? m_pLog->getProblemJobInfo() : nullptr)
        problem = *info;
    const bool parked = parkFailedJob();
    // The job is over for the server, whether or not its thread still runs.
    if (!m_flowId.isEmpty())
        AlertManager::instance()->setLongProcessFinish(m_flowId + m_activeElementId);
    releaseExecutionGroup();
    SarocServer::releaseTaskSlot(m_category);
    logJob(SevEnd, parked ? finishedText() : kWaitingText, false);
    // An abandoned thread may still log through it: the destructor deletes
    // it once the thread has ended.
    if (!isAbandoned()) {
        delete m_pLog;
        m_pLog = nullptr;
    }
    {
        // A call still running is left the element and the ticket (it may
        // touch the ticket as soon as the lock is released): the element
        // stays taken, the ticket queued, until the call returns.
        // A job that could not be parked is bound for the problem jobs by
        // whoever hands the ticket back: that thread once its call
        // returned (the problem as it was now), else here.
        QMutexLocker locker(&m_mutex);
        if (!m_callDone) {
            m_threadReleases = true;
            if (!parked) {
                m_unparked = true;
                m_unparkedProblem = problem;
            }
            return true;
        }
    }
    if (!parked) {
        waitForProblemJobs(problem);
        if (waiting)
            *waiting = true;
    }
    m_pPlugin->releasePlugin(m_pTicket->getFlowId(), m_pTicket->getActiveElementId(), m_pTicket);
    return false;
}

void IJTProcessor::lateRelease()
{
    // The watchdog saved the ticket "Failed" and moved the job to the
    // problem jobs folder (or found it could not: m_unparked, set before
    // the watchdog let go of m_mutex); the queue has kept the ticket for
    // this call.
    m_pPlugin->releasePlugin(m_pTicket->getFlowId(), m_pTicket->getActiveElementId(), m_pTicket);
    if (!m_flowId.isEmpty())
        m_pTicket->setData(nullptr);
    log_debug(QStringLiteral("The abandoned job thread of %1 has returned; the element takes jobs again")
                  .arg(m_shortName),
              QStringLiteral("IJTProcessor::run"));
    if (m_unparked) {
        waitForProblemJobs(m_unparkedProblem);
        m_pPool->returnIJT(m_pTicket);
    } else {
        m_pPool->discardIJT(m_pTicket);
    }
    m_pPool->elementReleased(m_pPlugin);
    QMutexLocker locker(&m_mutex);
    m_releasing = false;
    m_released.wakeAll();
}

void IJTProcessor::detachFromPool()
{
    QMutexLocker locker(&m_mutex);
    m_poolGone = true;
    while (m_releasing)
        m_released.wait(&m_mutex);
}

bool IJTProcessor::isInElementCall()
{
    QMutexLocker locker(&m_mutex);
    return !m_callDone || m_releasing;
}

bool IJTProcessor::failUnstarted()
{
    {
        QMutexLocker locker(&m_mutex);
        m_claimed = true;
        m_preparing = false;
        m_callDone = true;
    }
    logJob(SevError, QStringLiteral("Job thread could not be started; the job failed"), true);
    bool waiting = false;
    if (m_pPlugin && m_pTicket && m_pPool) {
        ProblemJobInfo problem;
        if (const ProblemJobInfo *info = m_pLog ? m_pLog->getProblemJobInfo() : nullptr)
            problem = *info;
        if (!parkFailedJob()) {
            waitForProblemJobs(problem);
            waiting = true;
        }
        releaseResources(m_pTicket->getFlowId(), m_pTicket->getActiveElementId());
    } else {
        if (m_pPlugin)
            m_pPlugin->releasePlugin(QString(), QString(), m_pTicket);
        SarocServer::releaseTaskSlot(m_category);
    }
    delete m_pLog;
    m_pLog = nullptr;
    return waiting;
}

void IJTProcessor::markIJT(IJT *ticket)
{
    if (ticket) {
        m_jobId = ticket->getJobId();
        if (m_jobId.isEmpty()) {
            // No mark, but what the watcher, the dispatcher and the
            // constructor changed is saved all the same (see below).
            ticket->save(SaveDurability::Deferred);
            return;
        }
        const IJTAction action = static_cast<const IJT *>(ticket)->getActiveAction();
        m_mark = QStringLiteral("{time=")
            + Clock::nowText(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
            + QStringLiteral(";activeactionid=") + action.getProperty(XMLKey::ID_)
            + QStringLiteral(";flowobjectid=") + action.getProperty(XMLKey::OBJECTID)
            + QStringLiteral("}");
        ticket->setHiddenMark(m_mark);
        if (m_briefStep) {
            // The step's own save follows at once and replaces this one;
            // what is left unsaved here is made up at its end.
            m_ticketPath = ticket->getFileName(true); // absolute and clean
            m_startUnsaved = !m_ticketPath.isEmpty();
            if (m_startUnsaved)
                return;
        }
        // This save also carries what the dispatcher and the constructor
        // changed ("Processing", the run's parameters). Not flushed: the
        // mark only tells clients that the job runs, and after a crash the
        // ticket on disk leads the job to this step again (see the
        // constructor).
        ticket->save(SaveDurability::Deferred);
        return;
    }
    if (m_jobId.isEmpty())
        return;
    // The saved ticket, not the one in memory: the element may have linked
    // the job to a new ticket (which then reads "No"). Only a stored text
    // that still holds the mark is parsed.
    std::unique_ptr<IJT> saved(FileManager::instance()->getFileIJTByPrefixHolding(m_jobId, m_mark));
    if (saved && saved->getHiddenMark() == m_mark) {
        saved->setHiddenMark(XMLValues::YES);
        saved->save(SaveDurability::Deferred); // the mark only (see above)
    }
}

bool IJTProcessor::saveSkippedStart(bool stepSaved, bool settled)
{
    if (!m_startUnsaved)
        return false;
    m_startUnsaved = false;
    m_startSkipped = true;
    if (stepSaved)
        return false; // the step's text replaced the start's: settled as usual
    // The step left the job's ticket unsaved: an element only reads it, and
    // a move, which changes it once the job has moved, saves it then (when
    // that save failed, this one carries the move). Its text, with the mark
    // as the end would have found it. Not flushed, as the start's save (see
    // markIJT).
    if (settled)
        m_pTicket->setHiddenMark(XMLValues::YES);
    m_pTicket->save(SaveDurability::Deferred);
    return true;
}

ProcessorInfo IJTProcessor::getInfo() const
{
    ProcessorInfo info;
    info.plugin = m_shortName;
    if (!m_sourceFileName.isEmpty())
        info.fileName = QFileInfo(m_sourceFileName).fileName();
    if (!m_activeElementId.isEmpty() && m_pFlow)
        info.object = m_elementName;
    return info;
}
