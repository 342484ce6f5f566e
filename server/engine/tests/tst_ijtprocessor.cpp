#include "server/engine/ijtprocessor.h"
#include "server/engine/ijtprocessorspool.h"
#include "server/core/sarochousekeeping.h"
#include "server/core/sarocserver.h"
#include "server/engine/actionarrival.h"
#include "server/engine/actionmove.h"
#include "server/engine/flowprocessor.h"
#include "core/environment/lifeshare.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/jobretry.h"
#include "core/plugin/iconfigurator.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "threadrefusal.h"
#include "tests/support/files.h"
#include "tests/support/heldswaps.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <pthread.h>
#include <sched.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using namespace DVCore;

namespace {

const QString kType = QStringLiteral("Stand");
const QString kTimedOut = QStringLiteral("Configurator was terminated because the operation timed out");
const QString kAboutToTerminate =
    QStringLiteral("jobArrived thread for %1 is about to be terminated because of timeout");
const QString kAbandoned = QStringLiteral("jobArrived thread for %1 has been abandoned");
const QString kSlotAssert = QStringLiteral("Invalid value in the number of concurrent tasks");
const QString kReleaseAssert = QStringLiteral("Failed release plugin: Stand");
const QString kPoolAssert = QStringLiteral("Can't find IJT processor in pool");

// An element whose result, blocking and abort behaviour the test sets
// before a job starts.
class StandInElement : public IDravonPlugin
{
public:
    StandInElement() { m_ready = true; }
    ~StandInElement() override
    {
        if (gone)
            gone->store(true);
    }
    QString getName() override { return kType; }
    QString getShortName() override { return QStringLiteral("Stand In"); }
    QString getFullName() override { return QStringLiteral("Stand-in element"); }
    bool abortWork(const QString &sourceFile) override
    {
        {
            QMutexLocker locker(&m_abortMutex);
            m_abortedFile = sourceFile;
        }
        aborts.fetch_add(1);
        if (!honourAbort.load())
            return false;
        gate.release();
        return true;
    }
    void cleanupAfterTermination() override { terminations.fetch_add(1); }
    JobResult executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log) override
    {
        calls.fetch_add(1);
        if (observe)
            observe(ticket);
        entered.release();
        // A busy moment, finer than a sleep.
        QElapsedTimer spin;
        spin.start();
        while (spin.nsecsElapsed() < qint64(spinMicroseconds.load()) * 1000) {
        }
        if (blocking.load())
            gate.acquire();
        if (returning)
            returning(flow, ticket, log);
        return JobResult(result.load());
    }
    QString abortedFile() const
    {
        QMutexLocker locker(&m_abortMutex);
        return QString(m_abortedFile.constData(), m_abortedFile.size());
    }

    std::atomic<int> result{JobFinished};
    std::atomic<bool> blocking{false};
    std::atomic<bool> honourAbort{false};
    std::atomic<int> spinMicroseconds{0};
    std::atomic<int> calls{0};
    std::atomic<int> aborts{0};
    std::atomic<int> terminations{0};
    QSemaphore entered; // one per element call
    QSemaphore gate;    // a blocking call waits here
    // Runs on the job thread inside the call; set before the job starts.
    std::function<void(const IJT *)> observe;
    // Runs on the job thread once a blocking call is let go; set before the
    // job starts.
    std::function<void(const Flow *, const IJT *, ILogInterface *)> returning;
    std::atomic<bool> *gone = nullptr; // set true by the destructor

private:
    mutable QMutex m_abortMutex; // guards m_abortedFile
    QString m_abortedFile;
};

// A configurator whose custom part makes one output (a copy of the job)
// and returns just as its job's deadline has passed: the frame then places
// the output while the watchdog may give the job up.
class LateConfigurator : public IConfigurator
{
public:
    LateConfigurator() { m_ready = true; }
    QString getName() override { return kType; }
    QString getShortName() override { return QStringLiteral("Late Configurator"); }
    JobResult executeJobImplCustomPart(const Flow *, const IJT *ticket, IJTAction,
                                       CustomPartOutput *output, ILogInterface *) override
    {
        const QString path = QDir(output->tempFolder).filePath(
            QStringLiteral("out-%1.dat").arg(QFileInfo(output->inputFile).fileName()));
        if (!QFile::copy(output->inputFile, path))
            return JobFailed;
        output->dataFiles.append(path);
        output->dataFileNames.append(QFileInfo(output->inputFile).fileName());
        output->resultLevel = LogFileSuccess;
        static_cast<JobDeadline *>(ticket->getData())->initTimeOut(0);
        QElapsedTimer spin;
        spin.start();
        while (spin.nsecsElapsed() < qint64(spinMicroseconds.load()) * 1000) {
        }
        return JobFinished;
    }
    std::atomic<int> spinMicroseconds{0};
};

// One of the server's brief steps (a move), doing what the test sets
// instead of moving.
class BriefStep : public ActionMove
{
public:
    QString getName() override { return kType; }
    JobResult executeJobImpl(const Flow *, const IJT *ticket, ILogInterface *) override
    {
        if (observe)
            observe(ticket);
        return JobResult(result);
    }
    int result = JobFinished;
    std::function<void(const IJT *)> observe; // on the job thread, in the call
};

// A brief step that leaves its end to the ticket writer, as a move of a job
// leaving the flow does: the text it hands over is the ticket's own (or one
// for a ticket file that is not there, with `missingFile`), and its end
// answers `result`, telling where and when it ran.
class DeferringStep : public ActionMove
{
public:
    QString getName() override { return kType; }
    JobResult executeJobImpl(const Flow *, const IJT *ticket, ILogInterface *log) override
    {
        stepThread = QThread::currentThreadId();
        DeferredEnd *const deferral = DeferredEnd::current();
        if (!deferral)
            return JobFailed;
        const QString path = missingFile ? ticket->getFileName(true) + QStringLiteral(".gone")
                                         : ticket->getFileName(true);
        deferred = deferral->defer(path, ticket->fileText(), [this, ticket, log](bool written) {
            endThread = QThread::currentThreadId();
            textWritten = written;
            // Not in: the end writes it itself, as a move's does.
            if (!written)
                const_cast<IJT *>(ticket)->save(SaveDurability::Unflushed);
            slotsWhenEnded = SarocServer::getFreeTaskSlots(TaskCategoryDefault);
            textWhenEnded = TestSupport::readFile(ticket->getFileName(true));
            if (log)
                log->log(SevInfo, QStringLiteral("The end of the step"), false);
            return JobResult(result);
        });
        return JobFinished;
    }
    int result = JobFinished;
    bool missingFile = false;
    bool deferred = false;
    Qt::HANDLE stepThread = nullptr;
    std::atomic<Qt::HANDLE> endThread{nullptr};
    std::atomic<bool> textWritten{false};
    std::atomic<int> slotsWhenEnded{-1};
    QByteArray textWhenEnded;
};

} // namespace

class tst_IJTProcessor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void returnedJobIsNotFinished();
    void stepWaitsThroughGrant();
    void timeoutAndGrace_data();
    void timeoutAndGrace();
    void ticketStateAtConstruction_data();
    void ticketStateAtConstruction();
    void inconsistentTicketFailsWithoutElement_data();
    void inconsistentTicketFailsWithoutElement();
    void resultDecidesTheFate_data();
    void resultDecidesTheFate();
    void jobThreadTakesTheActionsPriority_data();
    void jobThreadTakesTheActionsPriority();
    void progressMark_data();
    void progressMark();
    void briefStepSavesOnce_data();
    void briefStepSavesOnce();
    void deferredEndDecidesTheFate_data();
    void deferredEndDecidesTheFate();
    void deferredEndWakesTheLoopOnlyForAJobThread_data();
    void deferredEndWakesTheLoopOnlyForAJobThread();
    void deferredEndsHoldNoJobThread_data();
    void deferredEndsHoldNoJobThread();
    void activeJobsOfAFlow();
    void refusedThreadFailsTheJob_data();
    void refusedThreadFailsTheJob();
    void hungElementHonoursAbort();
    void hungElementIgnoresAbort();
    void abandonedThreadOutlivesThePool();
    void abandonedCallKeepsWhatItUsesAtShutdown();
    void watchdogRacesTheJobsOwnEnd();
    void watchdogRacesThePlacementOfResults();
    void watchdogStopWaitsForItsPass();
    void unparkedJobWaitsForProblemJobs_data();
    void unparkedJobWaitsForProblemJobs();

private:
    // A job of the flow's element "1" with a saved ticket in `state`, taken
    // from the queue (executing). "PluginTimeout" is left out for a null
    // `timeout`.
    IJT *executingTicket(IJTState state = IJTStateCopied, const QString &timeout = QString());
    // A processor for the ticket as the dispatcher makes it: the element
    // (the stand-in unless given) acquired and a default slot taken.
    IJTProcessor *makeProcessor(IJT *ticket, Flow *flow = nullptr,
                                IDravonPlugin *element = nullptr);
    // A job of the flow for `step`, started on a job thread as the
    // dispatcher starts one; null when it could not be made.
    IJTProcessor *startDeferring(IDravonPlugin &step);
    // Waits until the thread has left the running list, reached the
    // finished one and ended, then has the pool delete it.
    bool jobSettled(IJTProcessor *processor);
    int finishedCount();
    QString problemPath() const
    {
        return m_env->problem + QStringLiteral("/Proofs/") + QFileInfo(m_jobPath).fileName();
    }
    std::unique_ptr<IJT> savedTicket() const
    {
        return std::unique_ptr<IJT>(IJT::open(m_env->ticketPath(m_jobId), true, false));
    }
    // A job whose element hangs and ignores the abort, past its deadline,
    // after the watchdog's pass (the thread abandoned inside the element);
    // null when it could not be set up.
    IJTProcessor *abandonedJob();
    // The common after-effects of every job end: one start and one finish
    // message, the slot and the element given back, no double release.
    void checkCleanEnd(const TestSupport::LogCapture &capture);

    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<IJTQueue> m_queue;
    std::unique_ptr<IJTProcessorsPool> m_pool;
    std::unique_ptr<StandInElement> m_element;
    QString m_jobPath;
    QString m_jobId;
};

void tst_IJTProcessor::init()
{
    m_env.reset(new PluginTest::Environment);
    m_flow = PluginTest::makeFlow(kType, QString(), {}, {});
    QVERIFY(m_flow);
    m_queue.reset(new IJTQueue);
    QVERIFY(m_queue->addFlowIJT(QStringLiteral("7")));
    m_pool.reset(new IJTProcessorsPool(m_queue.get(), nullptr));
    m_element.reset(new StandInElement);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
}

void tst_IJTProcessor::cleanup()
{
    if (m_element)
        m_element->gate.release(100);
    m_pool.reset();
    if (m_queue)
        m_queue->clearFlowIJT(QStringLiteral("7"));
    m_queue.reset();
    m_element.reset();
    m_flow.reset();
    m_env.reset();
}

IJT *tst_IJTProcessor::executingTicket(IJTState state, const QString &timeout)
{
    PluginTest::Job job = PluginTest::makeJob(m_env->input, QStringLiteral("proof.pdf"), m_env->temp,
                                              m_flow.get(), kType);
    m_jobPath = job.path;
    m_jobId = job.jobId;
    IJT *ticket = job.ticket.release();
    ticket->setState(state);
    if (!timeout.isNull())
        ticket->getActiveAction().setProperty(QStringLiteral("PluginTimeout"), timeout);
    ticket->save();
    m_queue->addIJT(ticket);
    const QList<IJT *> taken = m_queue->getExecutableIJTs({kType});
    return taken.size() == 1 && taken.first() == ticket ? ticket : nullptr;
}

IJTProcessor *tst_IJTProcessor::makeProcessor(IJT *ticket, Flow *flow, IDravonPlugin *element)
{
    if (!flow)
        flow = m_flow.get();
    if (!element)
        element = m_element.get();
    if (!element->acquirePlugin(QStringLiteral("7"), QStringLiteral("1"), ticket)
        || !SarocServer::takeTaskSlot(TaskCategoryDefault))
        return nullptr;
    ILogInterface *log = LogManager::createLogInterface(element->getShortName(), ticket, flow);
    return new IJTProcessor(ticket, flow, element, m_pool.get(), log, TaskCategoryDefault);
}

IJTProcessor *tst_IJTProcessor::startDeferring(IDravonPlugin &step)
{
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    IJTProcessor *processor = ticket ? makeProcessor(ticket, nullptr, &step) : nullptr;
    if (processor)
        m_pool->addIJTProcessor(processor);
    return processor;
}

int tst_IJTProcessor::finishedCount()
{
    QMutexLocker locker(&m_pool->m_mutex);
    return m_pool->m_finished.size();
}

bool tst_IJTProcessor::jobSettled(IJTProcessor *processor)
{
    const bool ended = QTest::qWaitFor(
        [&] {
            QMutexLocker locker(&m_pool->m_mutex);
            return !m_pool->m_running.contains(processor) && m_pool->m_finished.contains(processor)
                && processor->isFinished();
        },
        20000);
    m_pool->deleteFinishedJobs();
    QMutexLocker locker(&m_pool->m_mutex);
    return ended && !m_pool->m_finished.contains(processor);
}

IJTProcessor *tst_IJTProcessor::abandonedJob()
{
    m_element->blocking.store(true);
    m_pool->setGraceWaitMs(50);
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    IJTProcessor *processor = ticket ? makeProcessor(ticket) : nullptr;
    if (!processor)
        return nullptr;
    processor->initTimeOut(0);
    m_pool->addIJTProcessor(processor);
    if (!m_element->entered.tryAcquire(1, 10000))
        return nullptr;
    m_pool->terminateHangedIJTProcessors();
    return processor;
}

// An element whose job can't go on now and waits for its next try: the
// run ends saying so, not that the job was finished.
void tst_IJTProcessor::returnedJobIsNotFinished()
{
    TestSupport::LogCapture capture;
    m_element->result.store(JobReturned);
    m_element->returning = [](const Flow *, const IJT *ticket, ILogInterface *) {
        ActionArrival::retryGrantedLater(ticket);
    };
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    m_pool->addIJTProcessor(processor);
    QVERIFY(jobSettled(processor));
    const QStringList ends = capture.operations(SevEnd);
    QCOMPARE(ends, QStringList({QStringLiteral("Job was not finished: it waits to be tried again")}));
    QCOMPARE(m_queue->numberActiveIJTs(), 1);
}

// A step that sees its ticket as const records its job's wait through the
// job thread's grant: the ticket waits in the queue for its time.
void tst_IJTProcessor::stepWaitsThroughGrant()
{
    TestSupport::LogCapture capture;
    std::atomic<bool> recorded{false};
    m_element->result.store(JobReturned);
    m_element->returning = [&recorded](const Flow *, const IJT *ticket, ILogInterface *) {
        recorded.store(JobRetry::waitGranted(ticket, 60));
    };
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    m_pool->addIJTProcessor(processor);
    QVERIFY(jobSettled(processor));
    QVERIFY2(recorded.load(), qPrintable(capture.dump()));
    QCOMPARE(capture.operations(SevEnd),
             QStringList({QStringLiteral("Job was not finished: it waits to be tried again")}));
    QVERIFY(JobRetry::waits(ticket));
    m_queue->addSuspendedIJTs();
    QCOMPARE(m_queue->getExecutableIJTs({kType}), QList<IJT *>());
    QCOMPARE(m_queue->numberActiveIJTs(), 1);
}

void tst_IJTProcessor::checkCleanEnd(const TestSupport::LogCapture &capture)
{
    QCOMPARE(capture.operations(SevStart).count(QStringLiteral("Job was started")), 1);
    // A held job is not finished: its end says that it waits.
    QCOMPARE(capture.operations(SevEnd).count(QStringLiteral("Job was finished"))
                 + capture.operations(SevEnd).count(QStringLiteral("Job was not finished: it is held until it can go on")),
             1);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(!m_element->isAcquired());
    QVERIFY2(!capture.contains(kSlotAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kReleaseAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kPoolAssert), qPrintable(capture.dump()));
}

// --- Construction -----------------------------------------------------------------------------

void tst_IJTProcessor::timeoutAndGrace_data()
{
    QTest::addColumn<QString>("timeout"); // null: no attribute
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("grace");
    QTest::newRow("missing") << QString() << "86400" << 86400 << 30;
    QTest::newRow("zero") << "0" << "86400" << 86400 << 30;
    QTest::newRow("not a number") << "soon" << "86400" << 86400 << 30;
    QTest::newRow("one second") << "1" << "1" << 1 << 1;
    QTest::newRow("ten seconds") << "10" << "10" << 10 << 10;
    QTest::newRow("thirty seconds") << "30" << "30" << 30 << 30;
    QTest::newRow("thirty-one seconds") << "31" << "31" << 31 << 30;
    QTest::newRow("twenty minutes") << "1200" << "1200" << 1200 << 30;
}

void tst_IJTProcessor::timeoutAndGrace()
{
    QFETCH(QString, timeout);
    QFETCH(QString, written);
    QFETCH(int, seconds);
    QFETCH(int, grace);
    IJT *ticket = executingTicket(IJTStateProcessing, timeout);
    QVERIFY(ticket);
    ILogInterface *log = LogManager::createLogInterface(QStringLiteral("Stand In"), ticket, m_flow.get());
    std::unique_ptr<IJTProcessor> processor(
        new IJTProcessor(ticket, m_flow.get(), m_element.get(), m_pool.get(), log, TaskCategoryDefault));
    QCOMPARE(ticket->getActiveAction().getProperty(QStringLiteral("PluginTimeout")), written);
    QCOMPARE(processor->gracePeriod(), grace);
    QVERIFY(processor->secondsLeft() <= seconds);
    QVERIFY(processor->secondsLeft() >= seconds - 2);
    QVERIFY(!processor->isTimeOver());
    QVERIFY(!processor->isHanged());
    QCOMPARE(processor->getFlowId(), QStringLiteral("7"));
    processor.reset(); // never started
    QVERIFY(m_queue->discardExecutableIJT(ticket));
}

void tst_IJTProcessor::ticketStateAtConstruction_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("saved"); // the state in the ticket file once the element runs
    QTest::addColumn<bool>("consistent");
    QTest::newRow("copied") << int(IJTStateCopied) << "Processing" << true;
    QTest::newRow("moved") << int(IJTStateMoved) << "Moved" << true;
    QTest::newRow("processing") << int(IJTStateProcessing) << "Processing" << true;
    QTest::newRow("failed") << int(IJTStateFailed) << "Failed" << false;
}

void tst_IJTProcessor::ticketStateAtConstruction()
{
    QFETCH(int, state);
    QFETCH(QString, saved);
    QFETCH(bool, consistent);
    TestSupport::LogCapture capture;
    IJT *ticket = executingTicket(IJTState(state), QStringLiteral("60"));
    QVERIFY(ticket);
    const QByteArray before = TestSupport::readFile(ticket->getFileName(true));
    std::unique_ptr<IJTProcessor> processor(makeProcessor(ticket));
    QVERIFY(processor);
    QCOMPARE(ticket->getDocument()->getDocumentElement().attribute(QStringLiteral("IJTState")), saved);
    QCOMPARE(processor->getFlowId().isEmpty(), !consistent);
    QCOMPARE(capture.contains(SevAssert, QStringLiteral("Inconsistent IJT state")), !consistent);
    // The dispatch thread writes nothing: the job thread saves the state
    // with its progress mark before the element runs.
    QCOMPARE(TestSupport::readFile(ticket->getFileName(true)), before);
    if (!consistent) {
        processor.reset(); // never started: what it took is given back here
        m_element->releasePlugin();
        SarocServer::releaseTaskSlot(TaskCategoryDefault);
        QVERIFY(m_queue->discardExecutableIJT(ticket));
        return;
    }
    QString stateSeen;
    m_element->observe = [&](const IJT *) {
        const std::unique_ptr<IJT> file = savedTicket();
        stateSeen = file ? file->getDocument()->getDocumentElement().attribute(
                               QStringLiteral("IJTState"))
                         : QString();
    };
    IJTProcessor *running = processor.release();
    m_pool->addIJTProcessor(running);
    QVERIFY(jobSettled(running));
    QCOMPARE(stateSeen, saved);
}

void tst_IJTProcessor::inconsistentTicketFailsWithoutElement_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("flowId"); // of the flow handed to the thread
    QTest::addColumn<QString>("assertion");
    QTest::newRow("failed ticket") << int(IJTStateFailed) << "7" << "Inconsistent IJT state";
    QTest::newRow("other flow") << int(IJTStateCopied) << "9" << "Flow Id mismatch";
}

void tst_IJTProcessor::inconsistentTicketFailsWithoutElement()
{
    QFETCH(int, state);
    QFETCH(QString, flowId);
    QFETCH(QString, assertion);
    TestSupport::LogCapture capture;
    std::unique_ptr<Flow> other;
    Flow *flow = m_flow.get();
    if (flowId != QLatin1String("7")) {
        other = PluginTest::makeFlow(kType, QString(), {}, {});
        other->setId(flowId);
        flow = other.get();
    }
    IJT *ticket = executingTicket(IJTState(state), QStringLiteral("60"));
    QVERIFY(ticket);
    IJTProcessor *processor = makeProcessor(ticket, flow);
    QVERIFY(processor);
    QVERIFY(capture.contains(SevAssert, assertion));
    m_pool->addIJTProcessor(processor);
    QVERIFY(jobSettled(processor));

    QCOMPARE(m_element->calls.load(), 0);
    QCOMPARE(m_queue->numberActiveIJTs(), 0);
    const std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getState(), IJTStateFailed);
    QVERIFY(QFileInfo::exists(problemPath()));
    QVERIFY(!QFileInfo::exists(m_jobPath));
    checkCleanEnd(capture);
}

// --- The end of a job --------------------------------------------------------------------------

void tst_IJTProcessor::resultDecidesTheFate_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("state");   // saved afterwards
    QTest::addColumn<QString>("hold");    // "Hold" of the saved active action
    QTest::addColumn<bool>("settled");    // progress mark settled to "Yes"
    QTest::addColumn<int>("waiting");     // tickets the queue still has
    QTest::addColumn<bool>("problem");    // the job in the problem jobs folder
    QTest::newRow("finished") << 0 << "Processing" << "" << true << 0 << false;
    QTest::newRow("returned") << 1 << "Processing" << "" << false << 1 << false;
    QTest::newRow("failed") << 2 << "Failed" << "" << false << 0 << true;
    QTest::newRow("held") << 3 << "Copied" << "Yes" << false << 1 << false;
    QTest::newRow("unknown result fails") << 7 << "Failed" << "" << false << 0 << true;
}

void tst_IJTProcessor::jobThreadTakesTheActionsPriority_data()
{
    QTest::addColumn<QString>("priority");
    QTest::addColumn<int>("policy");
    QTest::newRow("idle") << "Idle" << int(SCHED_IDLE);
    QTest::newRow("lowest") << "Lowest" << int(SCHED_OTHER);
    QTest::newRow("normal") << "Normal" << int(SCHED_OTHER);
    QTest::newRow("time critical") << "TimeCritical" << int(SCHED_OTHER);
    QTest::newRow("inherit") << "Inherit" << int(SCHED_OTHER);
}

void tst_IJTProcessor::jobThreadTakesTheActionsPriority()
{
    // The element runs with the scheduling its action's priority asks for:
    // only the idle priority changes it for a dispatcher of the usual kind.
    QFETCH(QString, priority);
    QFETCH(int, policy);
    int seen = -1;
    m_element->observe = [&](const IJT *) {
        sched_param parameters{};
        if (pthread_getschedparam(pthread_self(), &seen, &parameters) != 0)
            seen = -2;
    };
    IJT *ticket = executingTicket();
    QVERIFY(ticket);
    ticket->getActiveAction().setProperty(QStringLiteral("Priority"), priority);
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    m_pool->addIJTProcessor(processor);
    QVERIFY(jobSettled(processor));
    QCOMPARE(seen, policy);
}

void tst_IJTProcessor::resultDecidesTheFate()
{
    QFETCH(int, result);
    QFETCH(QString, state);
    QFETCH(QString, hold);
    QFETCH(bool, settled);
    QFETCH(int, waiting);
    QFETCH(bool, problem);
    TestSupport::LogCapture capture;
    m_element->result.store(result);
    QString markSeen;
    bool deadlineSeen = false;
    m_element->observe = [&](const IJT *ticket) {
        const std::unique_ptr<IJT> file = savedTicket();
        markSeen = file ? file->getHiddenMark() : QString();
        const auto *deadline = static_cast<const JobDeadline *>(ticket->getData());
        deadlineSeen = deadline && deadline->secondsLeft() > 50;
    };
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    const QString activeFile = ticket->getActiveFileName(); // the ticket may be gone afterwards
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    m_pool->addIJTProcessor(processor);
    QVERIFY(jobSettled(processor));

    QCOMPARE(m_element->calls.load(), 1);
    // While the element ran: the progress mark in the saved ticket and the
    // deadline behind the ticket's data pointer.
    static const QRegularExpression markForm(QStringLiteral(
        "^\\{time=\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3};activeactionid=1;flowobjectid=1\\}$"));
    QVERIFY2(markForm.match(markSeen).hasMatch(), qPrintable(markSeen));
    QVERIFY(deadlineSeen);

    const std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getDocument()->getDocumentElement().attribute(QStringLiteral("IJTState")), state);
    QCOMPARE(file->getActiveAction().getProperty(QStringLiteral("Hold")), hold);
    QCOMPARE(file->getHiddenMark(), settled ? QStringLiteral("Yes") : markSeen);
    QCOMPARE(QFileInfo::exists(problemPath()), problem);
    QCOMPARE(QFileInfo::exists(m_jobPath), !problem);
    QCOMPARE(m_queue->numberActiveIJTs(), waiting);
    QCOMPARE(capture.contains(SevAssert, QStringLiteral("Unknown result of plugin work")), result == 7);
    QCOMPARE(capture.contains(SevDebug, QStringLiteral("IJT was discarded: ") + activeFile),
             problem);
    checkCleanEnd(capture);

    if (result == JobReturned) {
        // Offered again once the dispatcher's pass files the suspended ones.
        QVERIFY(m_queue->getExecutableIJTs({kType}).isEmpty());
        m_queue->addSuspendedIJTs();
        const QList<IJT *> again = m_queue->getExecutableIJTs({kType});
        QCOMPARE(again, QList<IJT *>({ticket}));
        QVERIFY(m_queue->finalizeExecutableIJT(ticket));
    } else if (result == JobHeld) {
        QVERIFY(capture.contains(SevEnd, QStringLiteral("Job was not finished: it is held until it can go on")));
        QVERIFY(!capture.contains(SevEnd, QStringLiteral("Job was finished")));
        const QList<IJT *> held = m_queue->getHeldIJTs(QStringLiteral("7"));
        QCOMPARE(held, QList<IJT *>({ticket}));
        qDeleteAll(held);
    }
}

void tst_IJTProcessor::progressMark_data()
{
    QTest::addColumn<QString>("during"); // what the element does to the job
    QTest::addColumn<QString>("after");  // "HiddenFromClient" of the saved ticket
    QTest::newRow("kept") << "" << "Yes";
    QTest::newRow("linked again") << "relink" << "No";
    QTest::newRow("no job id") << "unprefixed" << "No";
}

void tst_IJTProcessor::progressMark()
{
    QFETCH(QString, during);
    QFETCH(QString, after);
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    QString jobPath = m_jobPath;
    QString markSeen;
    m_element->observe = [&](const IJT *running) {
        markSeen = running->getHiddenMark();
        if (during == QLatin1String("relink")) {
            // Linking a ticket to the job (what placing it does) reads "No".
            std::unique_ptr<IJT> copy(running->clone());
            FileManager::instance()->setFileIJT(jobPath, copy.get());
        }
    };
    if (during == QLatin1String("unprefixed"))
        ticket->setActiveFileName(QStringLiteral("/hot/proof.pdf"));
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    m_pool->addIJTProcessor(processor);
    QVERIFY(jobSettled(processor));
    QCOMPARE(markSeen.startsWith(QStringLiteral("{time=")), during != QLatin1String("unprefixed"));
    const std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getHiddenMark(), after);
}

void tst_IJTProcessor::briefStepSavesOnce_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("during"); // what the step does to the job
    QTest::addColumn<QString>("state");  // "IJTState" of the saved ticket
    QTest::addColumn<QString>("after");  // its "HiddenFromClient"; "mark": the progress mark
    QTest::newRow("finished, nothing saved") << 0 << "" << "Processing" << "Yes";
    QTest::newRow("finished, linked again") << 0 << "relink" << "Processing" << "No";
    // The step's own save carried the mark: the end still finds and settles it.
    QTest::newRow("finished, saved with the mark") << 0 << "save" << "Processing" << "Yes";
    QTest::newRow("returned") << 1 << "" << "Processing" << "mark";
    QTest::newRow("failed") << 2 << "" << "Failed" << "mark";
}

void tst_IJTProcessor::briefStepSavesOnce()
{
    // A brief step's start is not saved (its own save follows at once); the
    // saved ticket ends as after any other element.
    QFETCH(int, result);
    QFETCH(QString, during);
    QFETCH(QString, state);
    QFETCH(QString, after);
    BriefStep step;
    step.result = result;
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    const QString jobPath = m_jobPath;
    QString markSeen;
    QString savedDuring;
    step.observe = [&](const IJT *running) {
        markSeen = running->getHiddenMark();
        const std::unique_ptr<IJT> file = savedTicket();
        savedDuring = file ? file->getHiddenMark() : QStringLiteral("none");
        if (during == QLatin1String("relink")) {
            std::unique_ptr<IJT> copy(running->clone());
            FileManager::instance()->setFileIJT(jobPath, copy.get(), SaveDurability::Deferred);
        } else if (during == QLatin1String("save")) {
            std::unique_ptr<IJT> copy(running->clone());
            QVERIFY(copy->save(SaveDurability::Deferred));
            const std::unique_ptr<IJT> marked = savedTicket();
            QVERIFY(marked);
            QCOMPARE(marked->getHiddenMark(), markSeen);
        }
    };
    QVERIFY(step.acquirePlugin(QStringLiteral("7"), QStringLiteral("1"), ticket));
    QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
    ILogInterface *log = LogManager::createLogInterface(step.getShortName(), ticket, m_flow.get());
    auto *processor = new IJTProcessor(ticket, m_flow.get(), &step, m_pool.get(), log,
                                       TaskCategoryDefault);
    m_pool->addIJTProcessor(processor);
    QVERIFY(jobSettled(processor));

    QVERIFY(markSeen.startsWith(QStringLiteral("{time=")));
    QCOMPARE(savedDuring, QStringLiteral("No")); // the start was not saved: no mark yet
    const std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getDocument()->getDocumentElement().attribute(QStringLiteral("IJTState")), state);
    QCOMPARE(file->getHiddenMark(), after == QLatin1String("mark") ? markSeen : after);
    if (result == JobReturned) {
        m_queue->addSuspendedIJTs();
        const QList<IJT *> again = m_queue->getExecutableIJTs({kType});
        QCOMPARE(again, QList<IJT *>({ticket}));
        QVERIFY(m_queue->finalizeExecutableIJT(ticket));
    }
}

void tst_IJTProcessor::deferredEndDecidesTheFate_data()
{
    QTest::addColumn<int>("result");      // the deferred end's
    QTest::addColumn<bool>("missingFile"); // the writer can't take the text
    QTest::addColumn<QString>("state");   // saved afterwards
    QTest::addColumn<int>("waiting");     // tickets the queue still has
    QTest::addColumn<bool>("problem");    // the job in the problem jobs folder
    QTest::newRow("finished") << 0 << false << "Processing" << 0 << false;
    QTest::newRow("failed") << 2 << false << "Failed" << 0 << true;
    QTest::newRow("held") << 3 << false << "Copied" << 1 << false;
    QTest::newRow("the writer can't take it: the end on the job thread")
        << 0 << true << "Processing" << 0 << false;
}

void tst_IJTProcessor::deferredEndDecidesTheFate()
{
    // A brief step leaves its end to the ticket writer: the job thread gives
    // back the element and the task slot at once and ends its run, the job
    // stays among the running ones, and the writer makes the end once the
    // text is in the ticket file (on the job thread itself when the writer
    // can't take it). The end's result decides the job's fate as the
    // element's would, and the job's log ends after what the end logged.
    QFETCH(int, result);
    QFETCH(bool, missingFile);
    QFETCH(QString, state);
    QFETCH(int, waiting);
    QFETCH(bool, problem);
    TestSupport::LogCapture capture;
    DeferringStep step;
    step.result = result;
    step.missingFile = missingFile;
    // The writer waits with the text on the disk until the job thread has
    // ended its run.
    TestSupport::HeldSwaps hold;
    IJTProcessor *processor = startDeferring(step);
    QVERIFY(processor);
    IJT *const ticket = processor->ticket();
    if (!missingFile) {
        QVERIFY(hold.waitHeld());
        // The run has ended, with the element and the slot back, while the
        // job waits for its end.
        QVERIFY(QTest::qWaitFor([&] { return processor->isFinished(); }, 20000));
        QVERIFY(step.deferred);
        QVERIFY(!step.isAcquired());
        QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
        {
            QMutexLocker poolLocker(&m_pool->m_mutex);
            QVERIFY(m_pool->m_running.contains(processor));
        }
        // Among the running jobs, but holding no job thread.
        QCOMPARE(m_pool->activeJobs(), 0);
        QCOMPARE(step.endThread.load(), Qt::HANDLE(nullptr));
        QVERIFY(!capture.contains(SevEnd, QStringLiteral("Job was finished")));
        hold.release();
    }
    QVERIFY(jobSettled(processor));

    QCOMPARE(step.textWritten.load(), !missingFile);
    QCOMPARE(step.endThread.load() == step.stepThread, missingFile);
    // The slot was back before the end, wherever it was made.
    QCOMPARE(step.slotsWhenEnded.load(), 3);
    if (!missingFile)
        QVERIFY(step.textWhenEnded.contains("HiddenFromClient"));
    const std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getDocument()->getDocumentElement().attribute(QStringLiteral("IJTState")), state);
    QCOMPARE(QFileInfo::exists(problemPath()), problem);
    QCOMPARE(m_queue->numberActiveIJTs(), waiting);
    // What the end logged comes before the job's last word.
    const QList<LogMessage> messages = capture.messages();
    qsizetype stepAt = -1;
    qsizetype endAt = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).operation == QLatin1String("The end of the step"))
            stepAt = i;
        if (messages.at(i).severity == SevEnd)
            endAt = i;
    }
    QVERIFY2(stepAt >= 0 && endAt > stepAt, qPrintable(capture.dump()));
    QCOMPARE(capture.operations(SevStart).count(QStringLiteral("Job was started")), 1);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY2(!capture.contains(kSlotAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kReleaseAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kPoolAssert), qPrintable(capture.dump()));
    if (result == JobHeld) {
        const QList<IJT *> heldTickets = m_queue->getHeldIJTs(QStringLiteral("7"));
        QCOMPARE(heldTickets, QList<IJT *>({ticket}));
        qDeleteAll(heldTickets);
    }
}

void tst_IJTProcessor::deferredEndWakesTheLoopOnlyForAJobThread_data()
{
    QTest::addColumn<int>("result");   // the deferred end's
    // When a pass set "Arrival" aside for want of a job thread: never (0),
    // before the run ended (1), while the end waits (2).
    QTest::addColumn<int>("setAside");
    QTest::addColumn<QStringList>("wokenAtRun"); // by the run's end
    QTest::addColumn<QStringList>("wokenAtEnd"); // by the deferred end
    QTest::newRow("nothing waits for a job thread")
        << int(JobFinished) << 0 << QStringList({kType}) << QStringList();
    // The run's thread is free once the end is deferred.
    QTest::newRow("a ticket waits for a job thread")
        << int(JobFinished) << 1 << QStringList({"Arrival", kType}) << QStringList();
    QTest::newRow("a ticket set aside while the end waits")
        << int(JobFinished) << 2 << QStringList({kType}) << QStringList({"Arrival"});
    // Back in the queue, as a job thread's own end would leave it.
    QTest::newRow("the job returned")
        << int(JobReturned) << 0 << QStringList({kType}) << QStringList({kType});
}

// The run's end tells the server of the element, its slot and the job
// thread it frees, so the dispatch loop looks for the waiting jobs once; the
// end made later on the ticket writer's thread of ends tells it only of a
// place among the running jobs (a loop woken for every job's end again ran
// a pass of its own per job).
void tst_IJTProcessor::deferredEndWakesTheLoopOnlyForAJobThread()
{
    QFETCH(int, result);
    QFETCH(int, setAside);
    QFETCH(QStringList, wokenAtRun);
    QFETCH(QStringList, wokenAtEnd);
    QVERIFY(SarocServer::loadSettings());
    SarocServer server;
    // Without a job starter the server can't find a job thread free, so a
    // type set aside for one stays owed until a job thread or a job ends.
    server.setJobStarter(nullptr);
    m_pool.reset(new IJTProcessorsPool(m_queue.get(), &server));
    const auto poolFirst = qScopeGuard([this] { m_pool.reset(); });
    const auto sorted = [](QStringList types) {
        types.sort();
        return types;
    };
    DeferringStep step;
    step.result = result;
    TestSupport::HeldSwaps hold;
    if (setAside == 1)
        server.oweWakeForThread({QStringLiteral("Arrival")});
    IJTProcessor *processor = startDeferring(step);
    QVERIFY(processor);
    QVERIFY(hold.waitHeld());
    QVERIFY(QTest::qWaitFor([&] { return processor->isFinished(); }, 20000));
    QCOMPARE(sorted(server.getPluginsToCheck()), wokenAtRun);
    if (setAside == 2)
        server.oweWakeForThread({QStringLiteral("Arrival")});
    QCOMPARE(server.getPluginsToCheck(), QStringList());
    hold.release();
    QVERIFY(jobSettled(processor));
    QCOMPARE(server.getPluginsToCheck(), wokenAtEnd);
}

void tst_IJTProcessor::deferredEndsHoldNoJobThread_data()
{
    QTest::addColumn<int>("free");   // the ends that wait without counting
    QTest::addColumn<int>("jobs");   // whose ends wait at once
    QTest::addColumn<int>("active"); // the active jobs meanwhile
    QTest::newRow("one end waits") << int(IJTProcessorsPool::kDeferredEndsFree) << 1 << 0;
    QTest::newRow("as many as may wait") << 3 << 3 << 0;
    QTest::newRow("beyond them each counts") << 1 << 3 << 2;
    QTest::newRow("none may wait") << 0 << 2 << 2;
}

// A job whose run ended with its end left to the ticket writer holds no job
// thread: the dispatch loop may start other jobs meanwhile (the server
// starts none while 50 job threads are active). Only a number of such ends
// waits so; beyond it each counts as active again, so that a writer that
// can't keep up holds new starts back.
void tst_IJTProcessor::deferredEndsHoldNoJobThread()
{
    QFETCH(int, free);
    QFETCH(int, jobs);
    QFETCH(int, active);
    m_pool->setDeferredEndsFree(free);
    TestSupport::HeldSwaps hold;
    std::vector<std::unique_ptr<DeferringStep>> steps;
    QList<IJTProcessor *> processors;
    for (int i = 0; i < jobs; ++i) {
        steps.push_back(std::make_unique<DeferringStep>());
        IJTProcessor *processor = startDeferring(*steps.back());
        QVERIFY(processor);
        processors.append(processor);
        if (i == 0)
            QVERIFY(hold.waitHeld());
        // Each run ends (its element and slot back) while the ends wait.
        QVERIFY(QTest::qWaitFor([&] { return processor->isFinished(); }, 20000));
        QVERIFY(steps.back()->deferred);
    }
    {
        QMutexLocker locker(&m_pool->m_mutex);
        QCOMPARE(m_pool->m_running.size(), qsizetype(jobs));
    }
    QCOMPARE(m_pool->activeJobs(), active);
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    hold.release();
    // All ended (each deletion takes every finished one at once).
    QVERIFY(QTest::qWaitFor(
        [&] {
            QMutexLocker locker(&m_pool->m_mutex);
            return m_pool->m_running.isEmpty() && m_pool->m_finished.size() == jobs;
        },
        20000));
    QCOMPARE(m_pool->activeJobs(), 0);
    {
        QMutexLocker locker(&m_pool->m_mutex);
        QCOMPARE(m_pool->m_deferredEnds, 0);
    }
    m_pool->deleteFinishedJobs();
    QMutexLocker locker(&m_pool->m_mutex);
    QVERIFY(m_pool->m_finished.isEmpty());
}

void tst_IJTProcessor::activeJobsOfAFlow()
{
    m_element->blocking.store(true);
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    QVERIFY(m_pool->getActiveProcInfo(QStringLiteral("7")).isEmpty());
    QVERIFY(!m_pool->containsJobs(QStringLiteral("7")));
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    m_pool->addIJTProcessor(processor);
    QVERIFY(m_element->entered.tryAcquire(1, 10000));

    QCOMPARE(m_pool->activeJobs(), 1);
    QVERIFY(m_pool->containsJobs(QStringLiteral("7")));
    QVERIFY(!m_pool->containsJobs(QStringLiteral("8")));
    QVERIFY(m_pool->getActiveProcInfo(QStringLiteral("8")).isEmpty());
    const QList<ProcessorInfo> infos = m_pool->getActiveProcInfo(QStringLiteral("7"));
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().plugin, QStringLiteral("Stand In"));
    QCOMPARE(infos.first().object, QStringLiteral("Configurator"));
    QCOMPARE(infos.first().fileName, QFileInfo(m_jobPath).fileName());

    m_element->gate.release();
    QVERIFY(jobSettled(processor));
    QCOMPARE(m_pool->activeJobs(), 0);
    QVERIFY(!m_pool->containsJobs(QStringLiteral("7")));
}

void tst_IJTProcessor::refusedThreadFailsTheJob_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("priority"); // "Idle": a thread of its own
    for (const int refusal : {ThreadRefusal::BadStackSize, ThreadRefusal::NoStackMemory}) {
        const char *name = refusal == ThreadRefusal::BadStackSize ? "stack size refused"
                                                                  : "no memory for the stack";
        QTest::addRow("%s, shared thread", name) << refusal << "Normal";
        QTest::addRow("%s, thread of its own", name) << refusal << "Idle";
    }
}

void tst_IJTProcessor::refusedThreadFailsTheJob()
{
    // The system refuses the job's thread: the job fails at once with its
    // cause logged, nothing stays counted or taken, the watchdog's pass
    // ends, and the next job runs.
    QFETCH(int, refusal);
    QFETCH(QString, priority);
    const auto kind = ThreadRefusal::Kind(refusal);
    TestSupport::LogCapture capture;
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    ticket->getActiveAction().setProperty(QStringLiteral("Priority"), priority);
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    {
        ThreadRefusal::AddressSpaceLimit limit(kind);
        QVERIFY(limit.holds(kind));
        m_pool->setThreadStackSize(ThreadRefusal::stackSize(kind));
        m_pool->addIJTProcessor(processor); // deleted there when refused
    }
    m_pool->setThreadStackSize(0);

    QCOMPARE(m_element->calls.load(), 0);
    QCOMPARE(m_pool->activeJobs(), 0);
    QCOMPARE(finishedCount(), 0);
    QVERIFY(!m_pool->containsJobs(QStringLiteral("7")));
    QCOMPARE(m_queue->numberActiveIJTs(), 0);
    const std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getState(), IJTStateFailed);
    QVERIFY(QFileInfo::exists(problemPath()));
    QVERIFY(!QFileInfo::exists(m_jobPath));
    QVERIFY2(capture.contains(SevError, QStringLiteral("Job thread could not be started; the job failed")),
             qPrintable(capture.dump()));
    QVERIFY(capture.contains(SevError, QStringLiteral("Job thread for %1 could not be started; its job failed"),
                             QStringLiteral("Stand-in element")));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(!m_element->isAcquired());
    QVERIFY2(!capture.contains(kSlotAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kReleaseAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kPoolAssert), qPrintable(capture.dump()));

    // The watchdog's pass has nothing to wait for.
    m_pool->terminateHangedIJTProcessors();
    // Dispatching goes on: the next job runs.
    IJT *next = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(next);
    next->getActiveAction().setProperty(QStringLiteral("Priority"), priority);
    IJTProcessor *running = makeProcessor(next);
    QVERIFY(running);
    m_pool->addIJTProcessor(running);
    QVERIFY(jobSettled(running));
    QCOMPARE(m_element->calls.load(), 1);
    QCOMPARE(m_queue->numberActiveIJTs(), 0);
}

// --- Hung jobs ------------------------------------------------------------------------------------

void tst_IJTProcessor::hungElementHonoursAbort()
{
    TestSupport::LogCapture capture;
    m_element->blocking.store(true);
    m_element->honourAbort.store(true);
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    m_pool->addIJTProcessor(processor);
    QVERIFY(m_element->entered.tryAcquire(1, 10000));
    // Not yet due: the pass leaves it alone.
    m_pool->terminateHangedIJTProcessors();
    QCOMPARE(m_element->aborts.load(), 0);

    processor->initTimeOut(0);
    QVERIFY(QTest::qWaitFor([&] { return processor->isTimeOver(); }, 5000));
    m_pool->terminateHangedIJTProcessors();

    // Asked once, ended within its grace period: not abandoned.
    QCOMPARE(m_element->aborts.load(), 1);
    QCOMPARE(m_element->abortedFile(), m_jobPath);
    QVERIFY(processor->isFinished());
    QVERIFY(!processor->isAbandoned());
    QVERIFY(!capture.contains(kAboutToTerminate));
    QVERIFY(!capture.contains(kAbandoned));
    // The job failed for its time-out all the same.
    QCOMPARE(m_element->terminations.load(), 1);
    QVERIFY(capture.contains(SevError, kTimedOut));
    QCOMPARE(capture.find(kTimedOut).ticket, m_jobId); // the job's own logger
    const std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getState(), IJTStateFailed);
    QVERIFY(file->getHiddenMark() != QStringLiteral("Yes"));
    QVERIFY(QFileInfo::exists(problemPath()));
    QCOMPARE(m_queue->numberActiveIJTs(), 0);
    QVERIFY(jobSettled(processor));
    checkCleanEnd(capture);
}

void tst_IJTProcessor::hungElementIgnoresAbort()
{
    TestSupport::LogCapture capture;
    IJTProcessor *processor = abandonedJob();
    QVERIFY(processor);

    // Given up, not terminated: the thread still runs inside the element.
    QCOMPARE(m_element->aborts.load(), 1);
    QVERIFY(processor->isRunning());
    QVERIFY(processor->isAbandoned());
    QVERIFY(capture.contains(SevDebug, kAboutToTerminate, QStringLiteral("Stand-in element")));
    QVERIFY(capture.contains(SevError, kAbandoned, QStringLiteral("Stand-in element")));
    // The job failed, went to the problem jobs folder and left the queue;
    // the slot came back. The element stays taken while its old call runs,
    // and the flow counts as busy (a stop waits for the call).
    QCOMPARE(m_element->terminations.load(), 1);
    QVERIFY(capture.contains(SevError, kTimedOut));
    std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getState(), IJTStateFailed);
    QVERIFY(QFileInfo::exists(problemPath()));
    QCOMPARE(m_queue->numberActiveIJTs(), 1); // kept for the call that still runs
    QCOMPARE(m_pool->activeJobs(), 0);
    QVERIFY(m_pool->containsJobs(QStringLiteral("7")));
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(m_element->isAcquired());
    QVERIFY(!m_element->acquirePlugin(QStringLiteral("7"), QStringLiteral("1"), nullptr));
    // A running thread is never deleted.
    m_pool->deleteFinishedJobs();
    QCOMPARE(finishedCount(), 1);
    const QString savedBefore = QString::fromUtf8(TestSupport::readFile(m_env->ticketPath(m_jobId)));

    // The element returns late, as if it had finished: the job stays as the
    // watchdog left it; the element alone comes back.
    m_element->gate.release();
    QVERIFY(processor->wait(10000));
    QVERIFY(!m_pool->containsJobs(QStringLiteral("7")));
    QCOMPARE(m_queue->numberActiveIJTs(), 0);
    QVERIFY(jobSettled(processor));
    checkCleanEnd(capture);
    QCOMPARE(m_element->terminations.load(), 1);
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(m_env->ticketPath(m_jobId))), savedBefore);
    QVERIFY(m_element->acquirePlugin());
    m_element->releasePlugin();
}

void tst_IJTProcessor::abandonedThreadOutlivesThePool()
{
    // The pool ends while an abandoned job thread is still inside its
    // element call; the call returns afterwards, on its own thread, and
    // touches nothing of the pool that is gone.
    TestSupport::LogCapture capture;
    IJTProcessor *processor = abandonedJob();
    QVERIFY(processor);
    QVERIFY(processor->isAbandoned());
    m_pool.reset(); // leaves the running thread alone

    m_element->gate.release();
    QVERIFY(processor->wait(10000));
    // The pool left it in the list of detached threads; ended, it goes.
    QCOMPARE(IJTProcessorsPool::reapDetached(), 0);
    // Nobody took the element back: the server is ending.
    QVERIFY(m_element->isAcquired());
    m_element->releasePlugin();
    QVERIFY2(!capture.contains(kReleaseAssert), qPrintable(capture.dump()));
}

void tst_IJTProcessor::abandonedCallKeepsWhatItUsesAtShutdown()
{
    // The server shuts down while an abandoned job thread is still inside
    // its element call: the pool ends, and the owners let go of the element
    // and the flow (as the server's tear-down does). Both stay alive for the
    // call, which then reads its flow, ticket and log on its own thread;
    // they go once the ended thread is reaped.
    std::atomic<bool> elementGone{false};
    m_element->gone = &elementGone;
    QString flowName, jobId;
    m_element->returning = [&](const Flow *flow, const IJT *ticket, ILogInterface *log) {
        flowName = flow->getFlowName();
        jobId = ticket->getJobId();
        log->log(SevInfo, QStringLiteral("Returned late"), false);
    };
    const QString expectedName = m_flow->getFlowName();
    IJTProcessor *processor = abandonedJob();
    QVERIFY(processor);
    QVERIFY(processor->isAbandoned());
    const QString expectedJob = m_jobId;
    m_pool.reset();
    StandInElement *element = m_element.release();
    Flow *flow = m_flow.release();
    LifeShare::retire(static_cast<IDravonPlugin *>(element));
    LifeShare::retire(flow);
    QVERIFY(!elementGone.load());
    QCOMPARE(LifeShare::shares(flow), 1);
    QCOMPARE(IJTProcessorsPool::reapDetached(), 1);

    // Let go from a second thread while this one reaps.
    std::unique_ptr<QThread> releaser(QThread::create([element] { element->gate.release(); }));
    releaser->start();
    QVERIFY(releaser->wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(IJTProcessorsPool::reapDetached(), 0, 10000);
    QCOMPARE(flowName, expectedName);
    QCOMPARE(jobId, expectedJob);
    QVERIFY(elementGone.load());
    QCOMPARE(LifeShare::sharesAt(flow), 0);
}

// --- Two threads --------------------------------------------------------------------------------

void tst_IJTProcessor::watchdogRacesTheJobsOwnEnd()
{
    // The watchdog passes as fast as it can while each job's deadline runs
    // out just as its element returns: whichever side claims the job ends
    // it, exactly once.
    TestSupport::LogCapture capture;
    m_pool->setGraceWaitMs(10000);
    FlowProcessor flowProcessor(nullptr);
    WatchDogThread watchdog(m_pool.get(), &flowProcessor, 0);
    watchdog.start();
    const auto stopWatchdog = qScopeGuard([&] { watchdog.stopAndWait(); });
    // Inside the element the deadline passes; the element then returns
    // after a moment of random length.
    m_element->observe = [](const IJT *ticket) {
        static_cast<JobDeadline *>(ticket->getData())->initTimeOut(0);
    };
    const int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        m_element->spinMicroseconds.store(QRandomGenerator::global()->bounded(40));
        IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
        QVERIFY(ticket);
        IJTProcessor *processor = makeProcessor(ticket);
        QVERIFY(processor);
        m_pool->addIJTProcessor(processor);
        QVERIFY2(jobSettled(processor), qPrintable(QString::number(round)));
        QCOMPARE(m_queue->numberActiveIJTs(), 0);
        QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
        QVERIFY(!m_element->isAcquired());
        QCOMPARE(capture.operations(SevEnd).count(QStringLiteral("Job was finished")), round + 1);
    }
    QVERIFY(watchdog.stopAndWait());
    const int timedOut = capture.operations(SevError).count(kTimedOut);
    QCOMPARE(m_element->terminations.load(), timedOut);
    QVERIFY(!capture.contains(kAbandoned));
    QVERIFY2(!capture.contains(kSlotAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kReleaseAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kPoolAssert), qPrintable(capture.dump()));
    qInfo("%d of %d jobs ended by the watchdog", timedOut, rounds);
}

void tst_IJTProcessor::watchdogRacesThePlacementOfResults()
{
    // A configurator returns exactly at its job's time-out and its frame
    // places the output while the watchdog passes as fast as it can: each
    // job is either delivered (its output in the next folder, the job gone)
    // or parked as timed out (in the problem jobs folder, nothing placed),
    // never both and never neither.
    TestSupport::LogCapture capture;
    const QString out = m_env->folder(QStringLiteral("out"));
    m_flow = PluginTest::makeFlow(kType, QString(), {{QStringLiteral("10"), out}},
                                  {PluginTest::Connection(QStringLiteral("20"), QStringLiteral("10"))});
    QVERIFY(m_flow);
    LateConfigurator configurator;
    m_pool->setGraceWaitMs(10000);
    FlowProcessor flowProcessor(nullptr);
    WatchDogThread watchdog(m_pool.get(), &flowProcessor, 0);
    watchdog.start();
    const auto stopWatchdog = qScopeGuard([&] { watchdog.stopAndWait(); });
    const int rounds = 60;
    int delivered = 0;
    int parked = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray where = QByteArray::number(round);
        configurator.spinMicroseconds.store(QRandomGenerator::global()->bounded(40));
        IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
        QVERIFY(ticket);
        const QString name = QFileInfo(m_jobPath).fileName();
        QVERIFY(configurator.acquirePlugin(QStringLiteral("7"), QStringLiteral("1"), ticket));
        QVERIFY(SarocServer::takeTaskSlot(TaskCategoryDefault));
        auto *processor = new IJTProcessor(
            ticket, m_flow.get(), &configurator, m_pool.get(),
            LogManager::createLogInterface(configurator.getShortName(), ticket, m_flow.get()),
            TaskCategoryDefault);
        const int timedOutBefore = capture.operations(SevError).count(kTimedOut);
        m_pool->addIJTProcessor(processor);
        QVERIFY2(jobSettled(processor), where.constData());
        QCOMPARE(m_queue->numberActiveIJTs(), 0);
        QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
        QVERIFY(!configurator.isAcquired());

        const bool placed = QFileInfo::exists(QDir(out).filePath(name));
        const bool inProblemJobs = QFileInfo::exists(problemPath());
        const bool timedOut = capture.operations(SevError).count(kTimedOut) > timedOutBefore;
        QVERIFY2(placed != inProblemJobs,
                 qPrintable(QStringLiteral("round %1: placed %2, parked %3\n%4")
                                .arg(round).arg(placed).arg(inProblemJobs).arg(capture.dump())));
        QCOMPARE(timedOut, inProblemJobs);
        QVERIFY2(!QFileInfo::exists(m_jobPath), where.constData()); // the job itself never stays
        delivered += placed ? 1 : 0;
        parked += inProblemJobs ? 1 : 0;
    }
    QVERIFY(watchdog.stopAndWait());
    QVERIFY2(!capture.contains(kSlotAssert), qPrintable(capture.dump()));
    QVERIFY2(!capture.contains(kPoolAssert), qPrintable(capture.dump()));
    QVERIFY(!capture.contains(QStringLiteral("Job was not finished: it waits to be moved to the "
                                             "problem jobs folder")));
    qInfo("%d jobs delivered, %d parked by the watchdog", delivered, parked);
}

void tst_IJTProcessor::watchdogStopWaitsForItsPass()
{
    // A stop that comes while the pass waits out a hung thread's grace
    // period waits for the pass: the watchdog is never terminated.
    TestSupport::LogCapture capture;
    m_element->blocking.store(true);
    m_pool->setGraceWaitMs(600);
    WatchDogThread watchdog(m_pool.get(), nullptr); // ten seconds: only wakes
    watchdog.start();
    const auto stopWatchdog = qScopeGuard([&] {
        m_element->gate.release();
        watchdog.stopAndWait();
    });
    QVERIFY(QTest::qWaitFor([&] { return watchdog.passes() >= 1; }, 10000));
    IJT *ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
    QVERIFY(ticket);
    IJTProcessor *processor = makeProcessor(ticket);
    QVERIFY(processor);
    processor->initTimeOut(0);
    m_pool->addIJTProcessor(processor);
    QVERIFY(m_element->entered.tryAcquire(1, 10000));
    watchdog.wake();
    QVERIFY(QTest::qWaitFor([&] { return m_element->aborts.load() == 1; }, 10000));
    QVERIFY(!watchdog.stopAndWait(50));
    QVERIFY(watchdog.isFinished());
    QVERIFY(capture.contains(SevError, kAbandoned, QStringLiteral("Stand-in element")));
    QCOMPARE(m_queue->numberActiveIJTs(), 1); // kept for the call that still runs
    m_element->gate.release();
    QVERIFY(jobSettled(processor));
    QCOMPARE(m_queue->numberActiveIJTs(), 0);
    checkCleanEnd(capture);
}


// --- Problem jobs folder out of reach ------------------------------------------------------

void tst_IJTProcessor::unparkedJobWaitsForProblemJobs_data()
{
    QTest::addColumn<QString>("end"); // how the job fails
    QTest::addColumn<QString>("problem"); // the problem it is parked with
    QTest::newRow("element failed") << "failed" << "Stand-in failure";
    QTest::newRow("watchdog, ended in grace") << "aborted" << kTimedOut;
    QTest::newRow("watchdog, abandoned") << "abandoned" << kTimedOut;
    QTest::newRow("thread refused") << "refused" << "Job thread could not be started; the job failed";
}

void tst_IJTProcessor::unparkedJobWaitsForProblemJobs()
{
    // A failed job that can't be moved to the problem jobs folder stays
    // where it is, whole; its ticket goes back to the queue (not "Failed",
    // saved as bound for the problem jobs) to wait for its next try. That
    // try runs the element no more: it only parks the job, with the
    // problem it failed with.
    QFETCH(QString, end);
    QFETCH(QString, problem);
    TestSupport::LogCapture capture;
    FileHandler::setProblemFolder(m_env->problem + QStringLiteral("/out of reach"));
    auto restore = qScopeGuard([&] { FileHandler::setProblemFolder(m_env->problem); });
    m_element->returning = [](const Flow *, const IJT *, ILogInterface *log) {
        log->log(SevError, QStringLiteral("Stand-in failure"), true);
    };
    IJT *ticket = nullptr;
    IJTProcessor *processor = nullptr;
    if (end == QLatin1String("abandoned")) {
        processor = abandonedJob();
        QVERIFY(processor);
        ticket = processor->ticket();
        QVERIFY(processor->isAbandoned());
        // Kept for the call that still runs, as the watchdog leaves it.
        QCOMPARE(m_queue->numberActiveIJTs(), 1);
        m_element->gate.release();
        QVERIFY(processor->wait(10000));
        QVERIFY(jobSettled(processor));
    } else {
        ticket = executingTicket(IJTStateCopied, QStringLiteral("60"));
        QVERIFY(ticket);
        processor = makeProcessor(ticket);
        QVERIFY(processor);
        if (end == QLatin1String("failed")) {
            m_element->result.store(JobFailed);
            m_pool->addIJTProcessor(processor);
            QVERIFY(jobSettled(processor));
        } else if (end == QLatin1String("aborted")) {
            m_element->blocking.store(true);
            m_element->honourAbort.store(true);
            m_pool->addIJTProcessor(processor);
            QVERIFY(m_element->entered.tryAcquire(1, 10000));
            processor->initTimeOut(0);
            QVERIFY(QTest::qWaitFor([&] { return processor->isTimeOver(); }, 5000));
            m_pool->terminateHangedIJTProcessors();
            QVERIFY(jobSettled(processor));
        } else {
            const auto kind = ThreadRefusal::BadStackSize;
            ThreadRefusal::AddressSpaceLimit limit(kind);
            QVERIFY(limit.holds(kind));
            m_pool->setThreadStackSize(ThreadRefusal::stackSize(kind));
            m_pool->addIJTProcessor(processor); // deleted there when refused
            m_pool->setThreadStackSize(0);
        }
    }
    const int calls = m_element->calls.load();

    // Still where it was, the cause logged, the ticket waiting in the queue.
    QVERIFY(QFileInfo::exists(m_jobPath));
    QVERIFY(!QFileInfo::exists(problemPath()));
    QVERIFY2(capture.contains(SevError, QStringLiteral("Problem jobs folder '%3' does not exist")),
             qPrintable(capture.dump()));
    QVERIFY2(!capture.operations(SevEnd).contains(QStringLiteral("Job was finished")), qPrintable(capture.dump()));
    QCOMPARE(m_queue->numberActiveIJTs(), 1);
    QVERIFY(ticket->getState() != IJTStateFailed);
    {
        const std::unique_ptr<IJT> file = savedTicket();
        QVERIFY(file);
        QVERIFY(file->getState() != IJTStateFailed);
        QVERIFY(boundForProblemJobs(file.get(), nullptr));
    }
    // Not before its retry time.
    m_queue->addSuspendedIJTs();
    QCOMPARE(m_queue->getExecutableIJTs({kType}), QList<IJT *>());
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(!m_element->isAcquired());

    // The folder back and the time come: parked, the element not run again.
    restore.dismiss();
    FileHandler::setProblemFolder(m_env->problem);
    ticket->getActiveAction().setProperty(QStringLiteral("WaitTimeForRetry"), QStringLiteral("0"));
    m_queue->addSuspendedIJTs();
    QCOMPARE(m_queue->getExecutableIJTs({kType}), QList<IJT *>{ticket});
    m_element->blocking.store(false);
    IJTProcessor *retry = makeProcessor(ticket);
    QVERIFY(retry);
    m_pool->addIJTProcessor(retry);
    QVERIFY(jobSettled(retry));
    QCOMPARE(m_element->calls.load(), calls);
    QVERIFY(QFileInfo::exists(problemPath()));
    QVERIFY(!QFileInfo::exists(m_jobPath));
    QCOMPARE(m_queue->numberActiveIJTs(), 0);
    const std::unique_ptr<IJT> file = savedTicket();
    QVERIFY(file);
    QCOMPARE(file->getState(), IJTStateFailed);
    QVERIFY(!boundForProblemJobs(file.get(), nullptr));
    ProblemJobDetails details;
    QVERIFY(file->getProblemJobDetails(details));
    QCOMPARE(details.logMessage.operation, problem);
    QCOMPARE(details.pathInProblemJobFolder, problemPath());
    QCOMPARE(SarocServer::getFreeTaskSlots(TaskCategoryDefault), 3);
    QVERIFY(!m_element->isAcquired());
}

QTEST_MAIN(tst_IJTProcessor)
#include "tst_ijtprocessor.moc"
