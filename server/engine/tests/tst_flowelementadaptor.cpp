/*
 * Drives a flow element adaptor through its whole life: acquiring and releasing the element,
 * running jobs, aborting them, persistent execution on a thread of its own, timer ticks, and the
 * catalogue and application path. Test elements with a selectable behaviour count their calls, and
 * the tests compare those counts with the returned result, the ticket's state and the recorded
 * log. Abort tests run the job on a worker thread, wait until the element has been entered, and
 * abort from another thread. One manager is shared by all tests and points at the running test's
 * flow; stored paths and wait times are also shared, so tests that change them put them back.
 */
#include "adaptortestsupport.h"
#include "server/core/pluginloader.h"
#include "server/elements/persistentexecution.h"
#include "server/engine/abortexecutionthread.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/ijtprocessor.h"
#include "server/engine/ijtprocessorspool.h"
#include "server/core/sarocserver.h"
#include "core/jobs/jobqueue.h"
#include "server/settings/sarocsettings.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "core/environment/lifeshare.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijtaction.h"
#include <QBuffer>
#include <QScopeGuard>
#include <QDomDocument>
#include <QTest>

using namespace AdaptorTests;

// Tests that run jobs set their own flow on the shared manager first; cleanup() takes it off
// again.
class tst_FlowElementAdaptor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void executionMode_data();
    void executionMode();
    void pairAcquisition_data();
    void pairAcquisition();
    void releaseByNonHolder();
    void acquireReleaseTwoThreads_data();
    void acquireReleaseTwoThreads();

    void jobResults_data();
    void jobResults();
    void alreadyProcessed();
    void jobSeesTimeLeft();
    void corruptTicket();
    void dynamicProperty_data();
    void dynamicProperty();

    void abortUnknownJob_data();
    void abortUnknownJob();
    void hungJobAborted();
    void hungAbortAbandoned();
    void hungScriptInterrupted();
    void abortRacesJobEnd();

    void persistentJobs();
    void persistentAbort();
    void persistentAbandonedCallKeepsItsJob();
    void persistentJobReturnsAfterPoolFinalize();

    void taskCategory();
    void jobThreadRunsTheAdaptor();
    void timerTicks_data();
    void timerTicks();
    void waitingTimerTickGivesUpWhenAborted();

    void catalogueEntry_data();
    void catalogueEntry();
    void elementsPane_data();
    void elementsPane();
    void applicationPathStates_data();
    void applicationPathStates();
    void presentPathDeleted();
    void setApplicationPath();
    void propertyChecks();

private:
    // The log is declared before the manager that writes to it, so it is destroyed after it.
    std::unique_ptr<RecordingLog> m_managerLog;
    std::unique_ptr<TestManager> m_manager;
};

namespace {

// Runs one job on its own thread the way the job thread does.
DVCore::JobResult runJob(FlowElementAdaptor &adaptor, JobFixture &fixture, DVCore::IJT *ticket,
                         RecordingLog &log)
{
    // This is the full job frame. Some tests call executeJobImpl() or executeJobPersistent()
    // instead, to look at one layer alone.
    return adaptor.executeJob(fixture.flow.get(), ticket, &log);
}

// Returns the tags in document order with repeats kept, so a comparison also checks the order. A
// text that does not parse has no document element and gives an empty list.
QStringList childNames(const QString &xml)
{
    QDomDocument document;
    document.setContent(xml);
    QStringList names;
    for (QDomElement child = document.documentElement().firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        names.append(child.tagName());
    return names;
}

// A missing child and an empty one both give an empty text; childNames() is the way to tell them
// apart.
QString childText(const QString &xml, const QString &name)
{
    QDomDocument document;
    document.setContent(xml);
    return document.documentElement().firstChildElement(name).text();
}

// The settings outlive an adaptor and are stored under its name, which these adaptors have in
// common. Tests therefore clear them before use, and again at the end.
void clearStoredPath(const QString &name)
{
    SarocSettings::setPluginAppPathState(name, QString());
    SarocSettings::setPluginAppPath(name, QString());
}

} // namespace

void tst_FlowElementAdaptor::initTestCase()
{
    m_managerLog.reset(new RecordingLog);
    m_manager.reset(new TestManager(QString(), QString(), m_managerLog.get()));
    // Constructing the manager must make it the process-wide instance, because the adaptor has no
    // other way here to reach the flow set on it.
    QCOMPARE(BaseEntriesManager::instance(), m_manager.get());
    // A short retry keeps the tests that wait for a busy group quick.
    FlowElementAdaptor::setTimerRetryMs(20);
}

void tst_FlowElementAdaptor::cleanup()
{
    // Runs after each test and each data row. It undoes the 200 ms wait of hungAbortAbandoned(),
    // even if that test failed halfway.
    AbortExecutionThread::setWaitMilliseconds(15000);
    // The flow belongs to the test's local fixture and is gone by now, so the manager must not
    // keep its pointer.
    m_manager->setFlow(nullptr);
}

// --- Execution mode and acquisition ------------------------------------------------

void tst_FlowElementAdaptor::executionMode_data()
{
    // The mode is matched exactly, including case. Whatever is not recognized, or is missing,
    // becomes 0, which is serialized and so lets only one job in at a time.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("group");
    QTest::newRow("serialized") << "Serialized" << 0 << QString();
    QTest::newRow("concurrent") << "Concurrent" << 1 << QString();
    QTest::newRow("persistent") << "Persistent" << 2 << QString();
    QTest::newRow("lower case") << "persistent" << 0 << QString();
    QTest::newRow("misspelled") << "Concurent" << 0 << QString();
    QTest::newRow("empty") << "" << 0 << QString();
    QTest::newRow("missing") << QString() << 0 << QString();
    QTest::newRow("declared group") << "Serialized" << 0 << "com.example.presses";
}

void tst_FlowElementAdaptor::executionMode()
{
    QFETCH(QString, mode);
    QFETCH(int, expected);
    QFETCH(QString, group);
    // Without a declared group the element's type is its group, so elements of the same type share
    // one.
    const QString extra =
        group.isEmpty() ? QString()
                        : QStringLiteral("<ExecutionGroup>%1</ExecutionGroup>").arg(group);
    FlowElementAdaptor adaptor(new TestElement(declaration(mode, extra)), false);
    QCOMPARE(adaptor.getExecutionMode(), expected);
    QCOMPARE(adaptor.getExecutionGroup(), group.isEmpty() ? kElementType : group);
    QCOMPARE(adaptor.getName(), kElementType);
    QCOMPARE(adaptor.getShortName(), QStringLiteral("Adaptor element"));
    QCOMPARE(adaptor.getFullName(), QStringLiteral("Tester Adaptor element"));
    QCOMPARE(int(adaptor.getTaskCategory()), 2);
    QVERIFY(adaptor.isReadyForUse());
}

void tst_FlowElementAdaptor::pairAcquisition_data()
{
    // The last column tells whether a second flow element may be acquired while the first is held.
    // Only concurrent mode allows that.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("otherPairToo");
    QTest::newRow("serialized") << "Serialized" << false;
    QTest::newRow("concurrent") << "Concurrent" << true;
    QTest::newRow("persistent") << "Persistent" << false;
}

void tst_FlowElementAdaptor::pairAcquisition()
{
    QFETCH(QString, mode);
    QFETCH(bool, otherPairToo);
    FlowElementAdaptor adaptor(new TestElement(declaration(mode)), false);
    QVERIFY(adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E"), nullptr));
    // The same flow element is refused a second time in all three modes, concurrent included.
    QVERIFY(!adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E"), nullptr));
    QCOMPARE(adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E2"), nullptr),
             otherPairToo);
    if (mode == QLatin1String("Concurrent")) {
        // Without ids every call succeeds and records no pair.
        QVERIFY(adaptor.acquirePlugin(QString(), QStringLiteral("E"), nullptr));
        QVERIFY(adaptor.acquirePlugin(QString(), QStringLiteral("E"), nullptr));
        // The calls without ids neither freed nor replaced the pair taken at the start.
        QVERIFY(!adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E"), nullptr));
    }
    adaptor.releasePlugin(QStringLiteral("F"), QStringLiteral("E"), nullptr);
    // In concurrent mode this succeeds while "E2" is still held, so a release frees just the pair
    // it names.
    QVERIFY(adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E"), nullptr));
}

void tst_FlowElementAdaptor::releaseByNonHolder()
{
    // A job that was refused and releases anyway must not free the element
    // a running job holds.
    FlowElementAdaptor adaptor(new TestElement(declaration(QStringLiteral("Serialized"))), false);
    QVERIFY(adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E"), nullptr));
    QVERIFY(!adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E2"), nullptr));
    // "E2" never got the element, so its release must change nothing. That is why "E3" is still
    // refused on the next line and is let in only after "E" has released.
    adaptor.releasePlugin(QStringLiteral("F"), QStringLiteral("E2"), nullptr);
    QVERIFY(!adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E3"), nullptr));
    adaptor.releasePlugin(QStringLiteral("F"), QStringLiteral("E"), nullptr);
    QVERIFY(adaptor.acquirePlugin(QStringLiteral("F"), QStringLiteral("E3"), nullptr));
}

void tst_FlowElementAdaptor::acquireReleaseTwoThreads_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("exclusive");
    QTest::newRow("serialized") << "Serialized" << true;
    QTest::newRow("concurrent") << "Concurrent" << false;
}

void tst_FlowElementAdaptor::acquireReleaseTwoThreads()
{
    QFETCH(QString, mode);
    QFETCH(bool, exclusive);
    FlowElementAdaptor adaptor(new TestElement(declaration(mode)), false);
    // "inside" counts the holders at this moment, "most" keeps the highest count seen, and
    // "granted" shows that the threads did get in at all.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> granted{0};
    std::atomic<bool> samePairTwice{false};
    const QString sharedPair = QStringLiteral("shared");
    auto work = [&](const QString &own) {
        for (int i = 0; i < 400; ++i) {
            // Odd rounds use the thread's own pair and even rounds the shared one, so the threads
            // compete for a pair in some rounds and only for the element in others.
            const QString element = (i % 2) ? own : sharedPair;
            // A refused round is dropped and not repeated, so the number of grants differs from
            // run to run.
            if (!adaptor.acquirePlugin(QStringLiteral("F"), element, nullptr))
                continue;
            ++granted;
            const int now = ++inside;
            int seen = most;
            // A failed exchange loads the current value into "seen", so the loop ends once the
            // stored maximum is at least "now".
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            if (element == sharedPair && !exclusive) {
                // One job per flow element: the other thread can't hold it.
                static thread_local int depth = 0;
                ++depth;
                if (depth > 1)
                    samePairTwice = true;
                QThread::yieldCurrentThread();
                --depth;
            }
            QThread::yieldCurrentThread();
            // The count goes down before the release. The other way round, the second thread could
            // enter in between and be counted together with this one, giving 2 in serialized mode.
            --inside;
            adaptor.releasePlugin(QStringLiteral("F"), element, nullptr);
        }
    };
    WorkThread first([&] { work(QStringLiteral("A")); });
    WorkThread second([&] { work(QStringLiteral("B")); });
    first.start();
    second.start();
    QVERIFY(first.wait(60000));
    QVERIFY(second.wait(60000));
    QVERIFY(granted > 0);
    QVERIFY(!samePairTwice);
    // In concurrent mode the maximum depends on scheduling and may be 1 or 2, so it is checked
    // only where a second holder is forbidden.
    if (exclusive)
        QCOMPARE(most.load(), 1);
    // Everything was given back.
    QVERIFY(adaptor.acquirePlugin(QStringLiteral("F"), sharedPair, nullptr));
}

// --- Jobs ---------------------------------------------------------------------------

void tst_FlowElementAdaptor::jobResults_data()
{
    // A result of 0 does not mean success: two rows return 0 with a failed ticket. The result says
    // what the job thread has to do next, while the ticket's state says how the job went.
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("failed");
    QTest::newRow("finished") << int(JobBehaviour::Nothing) << 0 << false;
    QTest::newRow("failed once") << int(JobBehaviour::FailedOnce) << 1 << false;
    QTest::newRow("failed once, then failed") << int(JobBehaviour::FailedOnceAndFail) << 0 << true;
    QTest::newRow("held") << int(JobBehaviour::Hold) << 3 << false;
    QTest::newRow("failed by the script") << int(JobBehaviour::Fail) << 0 << true;
}

void tst_FlowElementAdaptor::jobResults()
{
    QFETCH(int, behaviour);
    QFETCH(int, result);
    QFETCH(bool, failed);
    JobFixture fixture;
    QVERIFY(fixture.server.isValid());
    m_manager->setFlow(fixture.flow.get());
    // The adaptor takes the element over. The raw pointer is kept to set the behaviour and read
    // the counters, and may be used only while the adaptor lives.
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    element->behaviour = JobBehaviour(behaviour);
    FlowElementAdaptor adaptor(element, false);
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob());
    RecordingLog log;
    QCOMPARE(int(runJob(adaptor, fixture, ticket.get(), log)), result);
    // Failing once leads to a result for the caller and not to a second call inside the same run.
    QCOMPARE(element->jobs.load(), 1);
    QCOMPARE(ticket->getState() == DVCore::IJTStateFailed, failed);
}

void tst_FlowElementAdaptor::alreadyProcessed()
{
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Serialized")));
    FlowElementAdaptor adaptor(element, false);
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob());
    // Only the saved ticket says so: the adaptor reads the file again.
    {
        // A second ticket object is opened on the same file, changed and saved, so the ticket
        // given to the adaptor still lacks the property in memory. If the adaptor looked only
        // there, the element would run again.
        std::unique_ptr<DVCore::IJT> saved(DVCore::IJT::open(ticket->getFileName(true), true, false));
        QVERIFY(saved);
        DVCore::IJTAction action = saved->getActiveAction();
        action.setProperty(QStringLiteral("AlreadyProcessed"), QStringLiteral("Yes"));
        QVERIFY(saved->save());
    }
    RecordingLog log;
    QCOMPARE(int(runJob(adaptor, fixture, ticket.get(), log)), 0);
    // The job counts as finished although the element was never called.
    QCOMPARE(element->jobs.load(), 0);
}

void tst_FlowElementAdaptor::jobSeesTimeLeft()
{
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    FlowElementAdaptor adaptor(element, false);
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob());
    // The job thread's deadline, attached to the ticket as it does.
    JobDeadline deadline;
    // The limit is in seconds, the unit in which the element reports what is left.
    deadline.initTimeOut(600);
    ticket->setData(static_cast<JobDeadline *>(&deadline));
    RecordingLog log;
    QCOMPARE(int(runJob(adaptor, fixture, ticket.get(), log)), 0);
    // The deadline was declared after the ticket and is destroyed before it, so the ticket must
    // let go of the pointer first.
    ticket->setData(nullptr);
    // The lower bound leaves ten seconds for a slow machine, and the upper bound excludes a value
    // that does not come from this deadline.
    QVERIFY2(element->secondsLeft.load() > 590 && element->secondsLeft.load() <= 600,
             qPrintable(QString::number(element->secondsLeft.load())));
}

void tst_FlowElementAdaptor::corruptTicket()
{
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Serialized")));
    FlowElementAdaptor adaptor(element, false);
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob());
    // The ticket has no action 99, so the adaptor finds no active action. It must stop with result
    // 2 before it calls the element.
    ticket->setActiveActionId(QStringLiteral("99"));
    RecordingLog log;
    QCOMPARE(int(adaptor.executeJobImpl(fixture.flow.get(), ticket.get(), &log)), 2);
    QCOMPARE(log.find(QStringLiteral("Internal job ticket is corrupt")).severity, DVCore::SevError);
    QCOMPARE(element->jobs.load(), 0);
}

void tst_FlowElementAdaptor::dynamicProperty_data()
{
    // Only "Custom" in any case makes the adaptor ask the element. "None" and a field without the
    // property both skip the check.
    QTest::addColumn<QString>("validation");
    QTest::addColumn<bool>("rejected");
    QTest::newRow("custom, rejected") << "Custom" << true;
    QTest::newRow("custom in other case, rejected") << "cUSTOM" << true;
    QTest::newRow("none") << "None" << false;
    QTest::newRow("none in other case") << "NONE" << false;
    QTest::newRow("no validation") << "" << false;
}

void tst_FlowElementAdaptor::dynamicProperty()
{
    QFETCH(QString, validation);
    QFETCH(bool, rejected);
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    // A text with a variable is computed per job, so it is checked per job.
    DVCore::FlowObjectField field = fixture.element.createField(QStringLiteral("Custom"));
    // The variable in brackets together with this editor makes the field dynamic, which is
    // confirmed below. A fixed text would not go through the check made for each job.
    field.setValue(QStringLiteral("[Job.Name]"));
    field.setProperty(QStringLiteral("Editor"), QStringLiteral("sltextwithvar"));
    if (!validation.isEmpty())
        field.setProperty(QStringLiteral("Validation"), validation);
    QVERIFY(field.isDynamic());
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    element->setEntryPoints({QStringLiteral("isPropertyValid")});
    const QString value = fixture.element.getFieldAsString(QStringLiteral("Custom"));
    // The element rejects exactly this field's value in all rows, so the Validation property alone
    // decides whether the job fails.
    element->reject(value);
    FlowElementAdaptor adaptor(element, false);
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob());
    RecordingLog log;
    QCOMPARE(int(runJob(adaptor, fixture, ticket.get(), log)), 0);
    const DVCore::LogMessage failure =
        log.find(QStringLiteral("Dynamic property '%11' has invalid value '%12'"));
    // If the message was not logged, find() returns one whose severity is not an error, so a
    // single comparison serves both kinds of row.
    QCOMPARE(failure.severity == DVCore::SevError, rejected);
    // A rejected value stops the job before the element's own work begins. The result is 0 all the
    // same, and the failure is in the ticket.
    QCOMPARE(element->jobs.load(), rejected ? 0 : 1);
    QCOMPARE(ticket->getState() == DVCore::IJTStateFailed, rejected);
    if (rejected) {
        QVERIFY(failure.argument.contains(QStringLiteral("Custom")));
        // The element records its last check as tag, value and element id, in that order.
        QCOMPARE(element->lastCheck().value(0), QStringLiteral("Custom"));
        QCOMPARE(element->lastCheck().value(2), kElementId);
    }
}

// --- Abort --------------------------------------------------------------------------

void tst_FlowElementAdaptor::abortUnknownJob_data()
{
    // None of these paths names the running job, so an abort must neither reach it nor fall back
    // to the only job there is.
    QTest::addColumn<QString>("path");
    QTest::newRow("other job") << "/in/_ZZZZZ_job.txt";
    QTest::newRow("no prefix") << "/in/job.txt";
    QTest::newRow("empty") << "";
}

void tst_FlowElementAdaptor::abortUnknownJob()
{
    QFETCH(QString, path);
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    element->behaviour = JobBehaviour::WaitForAbort;
    FlowElementAdaptor adaptor(element, false);
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob());
    RecordingLog log;
    WorkThread job([&] { runJob(adaptor, fixture, ticket.get(), log); });
    job.start();
    // Without this wait the abort could come before the job is known, and would then find nothing
    // for the wrong reason.
    QVERIFY(element->waitEntered());
    QVERIFY(!adaptor.abortWork(path));
    QCOMPARE(element->aborts.load(), 0);
    // The running job is untouched; it ends through its own abort.
    QVERIFY(!job.wait(50));
    // The running job is named by the source file in its active action. The test needs this abort
    // to succeed, because the worker uses locals of this function and would otherwise wait on.
    QVERIFY(adaptor.abortWork(ticket->getActiveAction().getProperty(QStringLiteral("SourceFileName"))));
    QVERIFY(job.wait(20000));
}

void tst_FlowElementAdaptor::hungJobAborted()
{
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Serialized")));
    element->behaviour = JobBehaviour::WaitForAbort;
    FlowElementAdaptor adaptor(element, false);
    // The fixture fills in the path of the job's file, which is the key the abort looks for.
    QString path;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("job.txt"), &path));
    RecordingLog log;
    // No job result used here is -1, so that value would mean the job has not returned.
    std::atomic<int> result{-1};
    WorkThread job([&] { result = runJob(adaptor, fixture, ticket.get(), log); });
    job.start();
    QVERIFY(element->waitEntered());
    // The watchdog's thread (this one) aborts while the job thread hangs.
    QVERIFY(adaptor.abortWork(path));
    QVERIFY(job.wait(20000));
    // An aborted job also returns 0; that it failed is seen in the ticket and in the log.
    QCOMPARE(result.load(), 0);
    QCOMPARE(element->aborts.load(), 1);
    // The abort entry point gets an object to work with and is not called bare.
    QVERIFY(element->abortObject.load() != nullptr);
    QCOMPARE(ticket->getState(), DVCore::IJTStateFailed);
    QCOMPARE(log.find(QStringLiteral("Job execution was aborted")).severity, DVCore::SevError);
    // The job is over: a second abort finds nothing.
    QVERIFY(!adaptor.abortWork(path));
}

void tst_FlowElementAdaptor::hungAbortAbandoned()
{
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    // The job waits for an external process, and the abort entry point blocks as well, so neither
    // side can end the job by itself.
    element->behaviour = JobBehaviour::WaitForProcess;
    element->hangInAbort = true;
    FlowElementAdaptor adaptor(element, false);
    // Instead of the usual 15 seconds the abort gives its entry point only 200 ms. cleanup()
    // restores the normal wait.
    AbortExecutionThread::setWaitMilliseconds(200);
    QString path;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("job.txt"), &path));
    RecordingLog log;
    std::atomic<int> result{-1};
    WorkThread job([&] { result = runJob(adaptor, fixture, ticket.get(), log); });
    job.start();
    QVERIFY(element->waitEntered());
    QTest::qWait(300); // the process runs (no event to wait on inside the element)
    // Started before the abort, this shows that abortWork() came back within ten seconds although
    // its entry point never returned. It answers false in this case, even though the job does end.
    QDeadlineTimer took(10000);
    // The abort entry point hangs: it is abandoned, never terminated, and
    // the job's process is killed all the same.
    QVERIFY(!adaptor.abortWork(path));
    QVERIFY(took.remainingTime() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(element->jobReturned.load(), 15000);
    // The abandoned abort still works on the job's objects: the job thread
    // keeps them until it ends.
    QVERIFY(!job.wait(200));
    // Once the abandoned abort returns, nothing uses the job's objects any more and the job thread
    // may finish.
    element->releaseAbort();
    QVERIFY(job.wait(20000));
    QCOMPARE(result.load(), 0);
    QCOMPARE(ticket->getState(), DVCore::IJTStateFailed);
    QCOMPARE(log.find(QStringLiteral("Job execution was aborted")).severity, DVCore::SevError);
    // The abandoned abort thread has ended: the application's loop deletes it.
    QTRY_COMPARE_WITH_TIMEOUT(AbandonableThread::abandonedCount(), 0, 10000);
}

void tst_FlowElementAdaptor::hungScriptInterrupted()
{
    // The element's abort entry point returns at once, but its JavaScript
    // still loops: the abort interrupts the frame's script.
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    // The loop runs in the script engine, so killing a process or waiting for the entry point
    // would not end it.
    element->behaviour = JobBehaviour::ScriptLoop;
    FlowElementAdaptor adaptor(element, false);
    QString path;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("job.txt"), &path));
    RecordingLog log;
    std::atomic<int> result{-1};
    WorkThread job([&] { result = runJob(adaptor, fixture, ticket.get(), log); });
    job.start();
    QVERIFY(element->waitEntered());
    // The script may not have started yet when the first abort comes.
    QDeadlineTimer deadline(15000);
    // The abort is repeated about every 100 ms for up to 15 seconds, as an interrupt that comes
    // before the script runs has nothing to stop. The return value is ignored, since an early
    // abort proves nothing here.
    while (!job.wait(100) && !deadline.hasExpired())
        adaptor.abortWork(path);
    QVERIFY(job.isFinished());
    QCOMPARE(result.load(), 0);
    QCOMPARE(ticket->getState(), DVCore::IJTStateFailed);
    QCOMPARE(log.find(QStringLiteral("Job execution was aborted")).severity, DVCore::SevError);
}

void tst_FlowElementAdaptor::abortRacesJobEnd()
{
    // The watchdog's abort against the job's own end, on two real threads:
    // every abort either finds the job (and fails it) or finds nothing.
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    FlowElementAdaptor adaptor(element, false);
    // Repeating the race gives the abort a chance to fall before, during and after the job's run.
    for (int round = 0; round < 20; ++round) {
        QString path;
        std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("job.txt"), &path));
        RecordingLog log;
        // Set only after the job has returned, so the watchdog goes on aborting past the job's end
        // and also covers the moment in which the job is taken off the adaptor's list.
        std::atomic<bool> done{false};
        WorkThread job([&] {
            runJob(adaptor, fixture, ticket.get(), log);
            done = true;
        });
        std::atomic<int> found{0};
        WorkThread watchdog([&] {
            while (!done) {
                if (adaptor.abortWork(path))
                    ++found;
            }
        });
        // The watchdog starts first, so its earliest calls come before the job exists and must
        // find nothing.
        watchdog.start();
        job.start();
        QVERIFY(job.wait(20000));
        QVERIFY(watchdog.wait(20000));
        const bool aborted = !log.find(QStringLiteral("Job execution was aborted")).operation.isEmpty();
        // The counts are read after both threads have ended. An abort that claimed the job must
        // show in the log and in the ticket, and a job that no abort found must show in neither. A
        // mismatch would mean a job lost between the two threads.
        QCOMPARE(found > 0, aborted);
        QCOMPARE(ticket->getState() == DVCore::IJTStateFailed, aborted);
    }
}

// --- Persistent execution ---------------------------------------------------------

void tst_FlowElementAdaptor::persistentJobs()
{
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new PersistentTestElement(declaration(QStringLiteral("Persistent")));
    FlowElementAdaptor adaptor(element, false);
    RecordingLog log;
    // An element that is not in the pool has no controller and so no thread to run on, which makes
    // this result 2 and not 0.
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob());
    // Not registered yet: the job fails.
    QCOMPARE(int(adaptor.executeJobPersistent(fixture.flow.get(), ticket.get(), &log)), 2);
    QCOMPARE(element->jobs.load(), 0);
    // The loader registers a persistent adaptor's element with the pool.
    PluginLoader::initPlugin(&adaptor, QStringLiteral("/plugins/tester"), &log, false);
    QCOMPARE(adaptor.getResourceFolderPath(), QStringLiteral("/plugins/tester"));
    QVERIFY(PersistentThreadPool::instance()->getController(element));
    // Several jobs in a row show that the element's processing stays open between them.
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<DVCore::IJT> job(fixture.makeJob());
        QCOMPARE(int(adaptor.executeJobPersistent(fixture.flow.get(), job.get(), &log)), 0);
    }
    // The ordinary job frame reaches the persistent thread too.
    std::unique_ptr<DVCore::IJT> third(fixture.makeJob());
    QCOMPARE(int(adaptor.executeJob(fixture.flow.get(), third.get(), &log)), 0);
    QCOMPARE(element->jobs.load(), 3);
    // Three jobs came by two different routes, yet the element was initialized once, for the first
    // of them.
    QCOMPARE(element->initializations.load(), 1);
    // The element works on its own thread even if the caller waits for the result.
    QVERIFY(element->jobThread.load() != QThread::currentThread());
    // Finalizing ends the processing and leaves the pool.
    adaptor.finalize();
    // Finalizing the adaptor is what ends the element's processing; the end of a job does not.
    QCOMPARE(element->finalizations.load(), 1);
    QVERIFY(!PersistentThreadPool::instance()->getController(element));
}

void tst_FlowElementAdaptor::persistentAbort()
{
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new PersistentTestElement(declaration(QStringLiteral("Persistent")));
    element->behaviour = JobBehaviour::WaitForAbort;
    FlowElementAdaptor adaptor(element, false);
    RecordingLog log;
    // Registration has to come before the worker starts, or the job would fail at once and
    // waitEntered() would wait in vain.
    PluginLoader::initPlugin(&adaptor, QString(), &log, false);
    QString path;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("job.txt"), &path));
    std::atomic<int> result{-1};
    WorkThread job([&] {
        result = adaptor.executeJobPersistent(fixture.flow.get(), ticket.get(), &log);
    });
    job.start();
    QVERIFY(element->waitEntered());
    QVERIFY(adaptor.abortWork(path));
    QVERIFY(job.wait(30000));
    QCOMPARE(result.load(), 0);
    QCOMPARE(element->aborts.load(), 1);
    QCOMPARE(ticket->getState(), DVCore::IJTStateFailed);
    QCOMPARE(log.find(QStringLiteral("Job execution was aborted")).severity, DVCore::SevError);
    // Takes the element out of the pool before the adaptor that owns it goes out of scope.
    adaptor.finalize();
}

namespace {

// Short waits of persistent execution while it lives.
class QuickPersistentWaits
{
public:
    // Takes effect on construction, so it has to be created before the job whose waits it
    // shortens. Both values are in milliseconds.
    QuickPersistentWaits(int abortEntryPointMs, int threadEndMs)
    {
        PersistentExecutionTimings timings;
        timings.abortEntryPointMs = abortEntryPointMs;
        timings.threadEndMs = threadEndMs;
        timings.interruptRepeatMs = 50;
        timings.claimPollMs = 20;
        timings.startPollMs = 20;
        PEController::setTimings(timings);
    }
    // Puts back the default timings and not the earlier ones, also when a failed check leaves the
    // test early.
    ~QuickPersistentWaits() { PEController::setTimings(PersistentExecutionTimings()); }
};

// A job of a persistent test element, run on a thread of its own the way a
// job thread runs it; the element waits in jobArrived for its abort.
struct PersistentJob
{
    // The element is created before the adaptor that takes it over, which holds because members
    // are initialized in declaration order. The body then sets the flow, registers the element and
    // makes the job, so a test only has to start the thread.
    explicit PersistentJob(TestManager &manager)
        : element(new PersistentTestElement(declaration(QStringLiteral("Persistent"))))
        , adaptor(element, false)
    {
        manager.setFlow(fixture.flow.get());
        element->behaviour = JobBehaviour::WaitForAbort;
        PluginLoader::initPlugin(&adaptor, QString(), &log, false);
        ticket.reset(fixture.makeJob(QStringLiteral("job.txt"), &path));
    }

    // The order of the members matters: the thread comes last and is destroyed first, before the
    // flow, adaptor, log and ticket that its function uses.
    JobFixture fixture;
    PersistentTestElement *element; // the adaptor's
    FlowElementAdaptor adaptor;
    RecordingLog log;
    QString path;
    std::unique_ptr<DVCore::IJT> ticket;
    std::atomic<int> result{-1};
    // Built here but not started, so a test can still change the element's behaviour, for example
    // let its abort hang.
    WorkThread thread{[this] {
        result = adaptor.executeJobPersistent(fixture.flow.get(), ticket.get(), &log);
    }};
};

} // namespace

void tst_FlowElementAdaptor::persistentAbandonedCallKeepsItsJob()
{
    // The persistent element's call and its abort entry point both hang
    // past their waits: the released job thread keeps the job's objects
    // until the call has returned on its abandoned thread, and the element
    // takes no new job meanwhile.
    const QuickPersistentWaits waits(200, 300);
    PersistentJob run(*m_manager);
    run.element->hangInAbort = true;
    run.thread.start();
    QVERIFY(run.element->waitEntered());
    // Unlike an ordinary element, whose hanging abort makes abortWork() return false, the
    // persistent one reports success, because its controller takes over the ending of the call.
    QVERIFY(run.adaptor.abortWork(run.path));
    QVERIFY(!run.thread.wait(300));
    // The abandoned call may still use the element, so a new job would run on it beside the old
    // one.
    QVERIFY(!run.adaptor.acquirePlugin());
    // The job was waiting for its abort to go through; letting the abort finish lets the abandoned
    // call return as well.
    run.element->releaseAbort();
    QVERIFY(run.thread.wait(30000));
    QCOMPARE(run.result.load(), 0);
    QCOMPARE(run.ticket->getState(), DVCore::IJTStateFailed);
    QCOMPARE(run.log.find(QStringLiteral("Job execution was aborted")).severity, DVCore::SevError);
    // Once the abandoned thread has ended the element takes jobs again.
    PEController *controller = PersistentThreadPool::instance()->getController(run.element);
    QVERIFY(controller);
    // The stray thread ends on its own time, perhaps a little after the job thread, so its end is
    // polled for.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->hasStrayCall(), 10000);
    QVERIFY(run.adaptor.acquirePlugin());
    // Given back at once, so the element is free when it is finalized.
    run.adaptor.releasePlugin();
    run.adaptor.finalize();
}

void tst_FlowElementAdaptor::persistentJobReturnsAfterPoolFinalize()
{
    // The pool ends (server shutdown) while a persistent element's job call
    // hangs: the element's thread is abandoned and the job's thread
    // released, but it waits for the element to return (the call shares
    // its objects). When it goes on, after the pool has gone, its
    // controller must still be there: the job thread holds a share of it,
    // and the ended controller refuses the job's last calls.
    const QuickPersistentWaits waits(15000, 200);
    // The abort's own wait is left long, since no abort is made here; only the 200 ms for the
    // thread's end matters to the pool's shutdown.
    PersistentJob run(*m_manager);
    run.thread.start();
    QVERIFY(run.element->waitEntered());
    PEController *controller = PersistentThreadPool::instance()->getController(run.element);
    QVERIFY(controller);
    // Kept as a bare address, because the controller is deleted before the last count and its
    // pointer may not be followed then. sharesAt() looks the address up without touching the
    // object.
    const void *address = controller;
    // The one share belongs to the job thread. The pool's own hold on the controller is not
    // counted as a share.
    QCOMPARE(DVCore::LifeShare::shares(controller), 1);

    PersistentThreadPool::finalize();
    // Ended, not deleted: the job thread still shares it.
    QVERIFY(!run.element->jobReturned.load());
    QCOMPARE(DVCore::LifeShare::sharesAt(address), 1);
    // The controller may still be used here, because the job thread's share keeps it alive. Its
    // thread has already been given up.
    QVERIFY(!controller->hasThread());

    // The element returns on its abandoned thread; the job thread goes on
    // and lets go of the controller, which goes with it.
    run.element->releaseJob();
    QVERIFY(run.thread.wait(30000));
    QVERIFY(run.element->jobReturned.load());
    // The job ends normally: the pool's shutdown neither aborts it nor makes it fail.
    QCOMPARE(run.result.load(), 0);
    QCOMPARE(DVCore::LifeShare::sharesAt(address), 0);
    // The element has left with the pool: a new pool does not know it.
    QVERIFY(!PersistentThreadPool::instance()->getController(run.element));
}

// --- Task category and timer ------------------------------------------------------

void tst_FlowElementAdaptor::taskCategory()
{
    // Built as a script adaptor. The category starts at 2 and moves to 3 after three quick jobs in
    // a row, where quick means a value of at most 1500.
    FlowElementAdaptor adaptor(new TestElement(declaration(QStringLiteral("Concurrent"))), true);
    QVERIFY(adaptor.isScript());
    QCOMPARE(int(adaptor.getTaskCategory()), 2);
    // The values 10 and 1500 are two quick jobs, one too few; the 0 that follows is the third and
    // changes the category.
    adaptor.updateTaskCategory(10);
    adaptor.updateTaskCategory(1500);
    QCOMPARE(int(adaptor.getTaskCategory()), 2);
    adaptor.updateTaskCategory(0);
    QCOMPARE(int(adaptor.getTaskCategory()), 3);
    adaptor.updateTaskCategory(1500); // quick jobs change nothing in 3
    QCOMPARE(int(adaptor.getTaskCategory()), 3);
    // A single slow job, just one above the limit, is enough to go back to 2. From there three
    // more quick jobs are needed.
    adaptor.updateTaskCategory(1501);
    QCOMPARE(int(adaptor.getTaskCategory()), 2);
    // The count starts again.
    adaptor.updateTaskCategory(1);
    adaptor.updateTaskCategory(1);
    QCOMPARE(int(adaptor.getTaskCategory()), 2);
    adaptor.updateTaskCategory(1);
    QCOMPARE(int(adaptor.getTaskCategory()), 3);
}

void tst_FlowElementAdaptor::jobThreadRunsTheAdaptor()
{
    // The job thread hands a persistent element's job to the element's own
    // thread, and a script element's quick jobs move it to category 3.
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    DVCore::IJTQueue queue;
    // The queue is told of the flow before it gets any of its jobs.
    QVERIFY(queue.addFlowIJT(QStringLiteral("F")));
    IJTProcessorsPool pool(&queue, nullptr);
    auto *element = new PersistentTestElement(declaration(QStringLiteral("Persistent")));
    // Both properties are needed at once: the element is persistent, and as a script its category
    // can change.
    FlowElementAdaptor adaptor(element, true);
    RecordingLog log;
    PluginLoader::initPlugin(&adaptor, QString(), &log, false);
    // A job thread that tells which thread it ran on.
    struct RecordingProcessor : IJTProcessor
    {
        using IJTProcessor::IJTProcessor;
        void run() override
        {
            // Noted inside run(), where the current thread is the job thread itself. The test
            // compares it with the thread on which the element worked.
            thread = QThread::currentThread();
            IJTProcessor::run();
        }
        std::atomic<QThread *> thread{nullptr};
    };
    // Three rounds, since the category changes with the third quick job.
    for (int i = 1; i <= 3; ++i) {
        DVCore::IJT *job = fixture.makeJob(QStringLiteral("job%1.txt").arg(i));
        // The state is set and saved before the job is queued, so that the queue can hand it out
        // as ready to run.
        job->setState(DVCore::IJTStateCopied);
        job->save();
        queue.addIJT(job);
        const QList<DVCore::IJT *> taken = queue.getExecutableIJTs({kElementType});
        QCOMPARE(taken.size(), 1);
        DVCore::IJT *ticket = taken.first();
        // The element and a task slot are taken before the job thread exists, and the job thread
        // gives the element back. If it did not, this check would fail in the second round, as a
        // persistent element admits one job at a time.
        QVERIFY(adaptor.acquirePlugin(QStringLiteral("F"), kElementId, ticket));
        QVERIFY(SarocServer::takeTaskSlot(DVCore::TaskCategoryExternalProcesses));
        auto *processor = new RecordingProcessor(
            ticket, fixture.flow.get(), &adaptor, &pool,
            DVCore::LogManager::createLogInterface(adaptor.getShortName(), ticket, fixture.flow.get()),
            DVCore::TaskCategoryExternalProcesses);
        pool.addIJTProcessor(processor);
        // Waits for both the element's count and the pool, because the element is done before the
        // job thread has finished its own work.
        QVERIFY(QTest::qWaitFor([&] { return element->jobs.load() == i && pool.activeJobs() == 0; },
                                20000));
        QVERIFY(processor->thread.load());
        QVERIFY(element->jobThread.load() != processor->thread.load());
        QVERIFY(element->jobThread.load() != QThread::currentThread());
        // The thread must have ended before the pool deletes it. The processor is not used after
        // deleteFinishedJobs().
        QVERIFY(QTest::qWaitFor([&] { return processor->isFinished(); }, 20000));
        pool.deleteFinishedJobs();
    }
    // The persistent thread served all three jobs, although each had a new job thread.
    QCOMPARE(element->initializations.load(), 1);
    QCOMPARE(int(adaptor.getTaskCategory()), 3);
    adaptor.finalize();
    queue.clearFlowIJT(QStringLiteral("F"));
}

void tst_FlowElementAdaptor::timerTicks_data()
{
    // Only a serialized element needs its execution group for a tick. A concurrent one runs at
    // once, even while someone else holds the group.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("waitsForGroup");
    QTest::newRow("serialized") << "Serialized" << true;
    QTest::newRow("concurrent") << "Concurrent" << false;
}

void tst_FlowElementAdaptor::timerTicks()
{
    QFETCH(QString, mode);
    QFETCH(bool, waitsForGroup);
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(mode));
    FlowElementAdaptor adaptor(element, false);
    ExecutionGroupLocker locker;
    locker.registerExecutionGroup(adaptor.getExecutionGroup());
    // Just the address matters: it identifies the holder of the group, and the same address must
    // be used for the release.
    const int testHolder = 0;
    QVERIFY(locker.acquireExecutionGroup(adaptor.getExecutionGroup(), &testHolder));
    RecordingLog log;
    WorkThread timer([&] {
        // The frame is created on the timer's own thread, because that is the thread on which the
        // tick uses it.
        BaseFrameworkEnvironment frame(element, nullptr, QString(), QString(),
                                       GlobalUserPreferences());
        WendroInfo info;
        info.flow = fixture.flow.get();
        info.elementId = kElementId;
        info.environment = &frame;
        info.log = &log;
        adaptor.runTimerFired(info, &locker);
    });
    timer.start();
    if (waitsForGroup) {
        // The tick holds the element and polls for the busy group.
        QVERIFY(!timer.wait(300));
        QCOMPARE(element->ticks.load(), 0);
        // While the tick waits, no job can get the element, so the tick cannot be overtaken once
        // the group is free.
        QVERIFY(!adaptor.acquirePlugin(fixture.flow->getId(), kElementId, nullptr));
        // The tick is polling, so it notices the free group after at most about one retry
        // interval, set to 20 ms at the start.
        locker.releaseExecutionGroup(adaptor.getExecutionGroup(), &testHolder);
    }
    QVERIFY(timer.wait(20000));
    QCOMPARE(element->ticks.load(), 1);
    QCOMPARE(log.find(QStringLiteral("Started timerFired entry point")).severity, DVCore::SevStart);
    QCOMPARE(log.find(QStringLiteral("Finished timerFired entry point")).severity, DVCore::SevEnd);
    // Both are given back after the tick.
    QVERIFY(adaptor.acquirePlugin(fixture.flow->getId(), kElementId, nullptr));
    // In concurrent mode the test itself still holds the group, so only the serialized row can
    // take it again.
    if (waitsForGroup) {
        // The tick released the group it held.
        QVERIFY(locker.acquireExecutionGroup(adaptor.getExecutionGroup(), &testHolder));
    }
}

// --- Catalogue and application path ----------------------------------------------

void tst_FlowElementAdaptor::waitingTimerTickGivesUpWhenAborted()
{
    // A serialized tick that waits for its busy group ends when its frame
    // is aborted, and gives back the element it held.
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    auto *element = new TestElement(declaration(QStringLiteral("Serialized")));
    FlowElementAdaptor adaptor(element, false);
    ExecutionGroupLocker locker;
    locker.registerExecutionGroup(adaptor.getExecutionGroup());
    const int testHolder = 0;
    QVERIFY(locker.acquireExecutionGroup(adaptor.getExecutionGroup(), &testHolder));
    // Created outside the worker, unlike in timerTicks(), since this thread has to call
    // setAborting() on it.
    BaseFrameworkEnvironment frame(element, nullptr, QString(), QString(), GlobalUserPreferences());
    RecordingLog log;
    WorkThread timer([&] {
        WendroInfo info;
        info.flow = fixture.flow.get();
        info.elementId = kElementId;
        info.environment = &frame;
        info.log = &log;
        adaptor.runTimerFired(info, &locker);
    });
    timer.start();
    // Shows that the tick is really waiting; otherwise the abort would come after its end and
    // prove nothing.
    QVERIFY(!timer.wait(200));
    frame.setAborting();
    QVERIFY(timer.wait(20000));
    QCOMPARE(element->ticks.load(), 0);
    QVERIFY(adaptor.acquirePlugin(fixture.flow->getId(), kElementId, nullptr));
    // A tick that gives up never had the group, so it must leave it with its holder.
    QCOMPARE(locker.holderOf(adaptor.getExecutionGroup()), static_cast<const void *>(&testHolder));
}

void tst_FlowElementAdaptor::catalogueEntry_data()
{
    QTest::addColumn<bool>("searchable");
    QTest::addColumn<QString>("extraFields");
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<QStringList>("children");
    // The comparison depends on the order, so these children have to come first and in this
    // sequence.
    const QStringList head = {"ObjectId", "LibraryRequiresAdditionalInfo", "DefaultIconBody",
                              "DefaultsFileBody", "DefaultsInjectedBody", "Description",
                              "Available"};
    // The injected document is always made (an "Object" of class
    // "Injected"), so it always has its entry.
    QTest::newRow("plain") << false << QString() << QString()
                           << head + QStringList{"PluginProcessing"};
    // "PluginSettable" appears in both rows that declare an application path, while
    // "ApplicationPath" appears only here, where the element can also search and nothing is
    // stored.
    QTest::newRow("searchable, settable, no path")
        << true << QStringLiteral("<ApplicationPath/>") << QString()
        << head + QStringList{"ApplicationPath", "PluginSettable", "PluginProcessing"};
    QTest::newRow("settable with a stored path")
        << false << QStringLiteral("<ApplicationPath/>") << QStringLiteral("/opt/press")
        << head + QStringList{"PluginSettable", "PluginProcessing"};
}

void tst_FlowElementAdaptor::catalogueEntry()
{
    QFETCH(bool, searchable);
    QFETCH(QString, extraFields);
    QFETCH(QString, storedPath);
    QFETCH(QStringList, children);
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent"), extraFields));
    // The entry points are set before the adaptor is built around the element.
    if (searchable)
        element->setEntryPoints({QStringLiteral("findApplicationPath")});
    FlowElementAdaptor adaptor(element, false);
    clearStoredPath(adaptor.getName());
    // The path goes into the settings and not to the adaptor, because the catalogue entry has to
    // pick it up from there. An empty path counts as none.
    SarocSettings::setPluginAppPath(adaptor.getName(), storedPath);
    const QString entry = adaptor.getUIXml();
    QCOMPARE(childNames(entry), children);
    QDomDocument document;
    QVERIFY(document.setContent(entry));
    QCOMPARE(document.documentElement().tagName(), QStringLiteral("Object"));
    QCOMPARE(document.documentElement().attribute(QStringLiteral("Name")),
             QStringLiteral("Tester Adaptor element"));
    QCOMPARE(childText(entry, QStringLiteral("ObjectId")), kElementType);
    QCOMPARE(childText(entry, QStringLiteral("LibraryRequiresAdditionalInfo")), QStringLiteral("No"));
    QCOMPARE(childText(entry, QStringLiteral("Description")), QStringLiteral("Tests the adaptor"));
    QCOMPARE(childText(entry, QStringLiteral("Available")), QStringLiteral("Yes"));
    // Without a stored path the entry carries a marker text instead of being empty, so a client
    // can tell "not found" from a missing value.
    if (children.contains(QStringLiteral("PluginSettable")))
        QCOMPARE(childText(entry, QStringLiteral("PluginSettable")),
                 storedPath.isEmpty() ? QStringLiteral("/:PathNotFound:/") : storedPath);
    // The 64 by 48 icon is scaled into 32 by 32.
    const QImage icon = QImage::fromData(
        QByteArray::fromBase64(childText(entry, QStringLiteral("DefaultIconBody")).toLatin1()),
        "PNG");
    QVERIFY(!icon.isNull());
    // The proportions are kept: 64 shrinks to 32, a factor of one half, so 48 becomes 24 and the
    // icon does not fill the square.
    QCOMPARE(icon.width(), 32);
    QCOMPARE(icon.height(), 24);
    QVERIFY(childText(entry, QStringLiteral("DefaultsFileBody")).contains(kElementType));
    clearStoredPath(adaptor.getName());
}

void tst_FlowElementAdaptor::elementsPane_data()
{
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("position");
    // In the "Processing" section the declared position 3 is replaced by the full name in lower
    // case, which sorts the elements by name. The other rows keep what follows the colon, or
    // nothing if there is no colon.
    QTest::newRow("processing") << "Processing:3" << "Processing" << "tester adaptor element";
    QTest::newRow("section only") << "Custom" << "Custom" << "";
    QTest::newRow("section and position") << "Custom:5" << "Custom" << "5";
    QTest::newRow("empty section") << ":5" << "" << "5";
    QTest::newRow("none") << "" << "" << "";
}

void tst_FlowElementAdaptor::elementsPane()
{
    QFETCH(QString, declared);
    QFETCH(QString, section);
    QFETCH(QString, position);
    FlowElementAdaptor adaptor(
        new TestElement(declaration(
            QStringLiteral("Concurrent"),
            QStringLiteral("<PositionInElementPane>%1</PositionInElementPane>").arg(declared))),
        false);
    QCOMPARE(adaptor.getElementsPaneSection(), section);
    QCOMPARE(adaptor.getElementsPanePosition(), position);
}

void tst_FlowElementAdaptor::applicationPathStates_data()
{
    // The last column tells whether a second start searches again. Only an absent application is
    // looked for anew; the other two states are remembered.
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("searchedAgain");
    QTest::newRow("external resource") << "/:External resource:/" << "ExtResource" << true << false;
    QTest::newRow("absent") << "" << "Absent" << false << true;
    QTest::newRow("present") << "EXISTING" << "Present" << true << false;
}

void tst_FlowElementAdaptor::applicationPathStates()
{
    QFETCH(QString, found);
    QFETCH(QString, state);
    QFETCH(bool, ready);
    QFETCH(bool, searchedAgain);
    TestSupport::TempRoot root;
    // The word in the data row is replaced by a real folder, because a path is "Present" here only
    // if it exists in this run's temporary root.
    if (found == QLatin1String("EXISTING"))
        found = root.makeFolder(QStringLiteral("press"));
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    element->setEntryPoints({QStringLiteral("findApplicationPath")});
    element->setFoundPath(found);
    FlowElementAdaptor adaptor(element, false);
    clearStoredPath(adaptor.getName());
    // With no state stored, the first start has to search. It does so in set-up mode, with run
    // mode 1.
    adaptor.initState();
    QCOMPARE(element->searches.load(), 1);
    QVERIFY(element->lastSetUp.load());
    QCOMPARE(element->lastRunMode.load(), 1);
    // The outcome is kept in the settings, which is why a second start can do without the search.
    QCOMPARE(SarocSettings::getPluginAppPathState(adaptor.getName()), state);
    QCOMPARE(adaptor.isReadyForUse(), ready);
    // The next start.
    adaptor.initState();
    QCOMPARE(element->searches.load(), searchedAgain ? 2 : 1);
    // The designer's search runs in run mode 2.
    adaptor.searchForApplication();
    QVERIFY(!element->lastSetUp.load());
    QCOMPARE(element->lastRunMode.load(), 2);
    clearStoredPath(adaptor.getName());
}

void tst_FlowElementAdaptor::presentPathDeleted()
{
    TestSupport::TempRoot root;
    const QString path = root.makeFolder(QStringLiteral("press"));
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    element->setEntryPoints({QStringLiteral("findApplicationPath")});
    FlowElementAdaptor adaptor(element, false);
    clearStoredPath(adaptor.getName());
    SarocSettings::setPluginAppPath(adaptor.getName(), path);
    // Storing a path is enough to set the state to "Present"; no search has run so far.
    QCOMPARE(SarocSettings::getPluginAppPathState(adaptor.getName()), QStringLiteral("Present"));
    adaptor.initState();
    // The path exists, so this start trusts the stored state.
    QCOMPARE(element->searches.load(), 0);
    QVERIFY(QDir(path).removeRecursively());
    adaptor.initState();
    // The stored state still says "Present", but the folder is gone, so the start checks the disk
    // and searches. The element was given no path to find, and the state turns to "Absent".
    QCOMPARE(element->searches.load(), 1);
    QCOMPARE(SarocSettings::getPluginAppPathState(adaptor.getName()), QStringLiteral("Absent"));
    QVERIFY(!adaptor.isReadyForUse());
    clearStoredPath(adaptor.getName());
}

void tst_FlowElementAdaptor::setApplicationPath()
{
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    FlowElementAdaptor adaptor(element, false);
    clearStoredPath(adaptor.getName());
    // Starts from a state that is not ready, so that the change below comes from the new path.
    adaptor.SetIsReady(QStringLiteral("Absent"));
    QVERIFY(!adaptor.isReadyForUse());
    adaptor.setApplicationPath(QStringLiteral("/no/such/application"));
    // The state and the readiness can differ: setting a path makes the state "Present" without
    // looking at the disk, while being ready also needs the path to exist.
    QCOMPARE(SarocSettings::getPluginAppPathState(adaptor.getName()), QStringLiteral("Present"));
    QVERIFY(!adaptor.isReadyForUse());
    // The temporary folder serves as a path that exists on the machine running the test.
    adaptor.setApplicationPath(QDir::tempPath());
    QVERIFY(adaptor.isReadyForUse());
    // A script adaptor reads its path from the declaration.
    FlowElementAdaptor script(
        new TestElement(declaration(QStringLiteral("Concurrent"),
                                    QStringLiteral("<ApplicationPath>/opt/x</ApplicationPath>"))),
        true);
    QCOMPARE(script.getApplicationPath(), QStringLiteral("/opt/x"));
    clearStoredPath(adaptor.getName());
}

void tst_FlowElementAdaptor::propertyChecks()
{
    JobFixture fixture;
    auto *element = new TestElement(declaration(QStringLiteral("Concurrent")));
    FlowElementAdaptor adaptor(element, false);
    // Without the entry point: false, the element is not asked.
    QVERIFY(!adaptor.isPropertyValid(fixture.flow.get(), kElementId, QStringLiteral("Tag"),
                                     QStringLiteral("v"), false, nullptr));
    // The answer false comes from the adaptor itself, so here it does not mean that the element
    // rejected the value.
    QCOMPARE(element->propertyChecks.load(), 0);
    element->setEntryPoints({QStringLiteral("isPropertyValid")});
    element->reject(QStringLiteral("bad"));
    QVERIFY(adaptor.isPropertyValid(fixture.flow.get(), kElementId, QStringLiteral("Tag"),
                                    QStringLiteral("good"), false, nullptr));
    // A connection check falls back to the plain check of the same tag and
    // value.
    QVERIFY(!adaptor.isConnectionPropertyValid(fixture.flow.get(), kElementId,
                                               QStringLiteral("10"), QStringLiteral("Level"),
                                               QStringLiteral("bad"), false));
    // The fallback drops the connection id "10" and passes the tag, the value and the element id
    // on.
    QCOMPARE(element->lastCheck(), (QStringList{"Level", "bad", kElementId}));
    QCOMPARE(element->connectionChecks.load(), 0);
    element->setEntryPoints({QStringLiteral("isPropertyValid"),
                             QStringLiteral("isConnectionPropertyValid")});
    // The same value "bad" is now accepted, because the element's own connection check decides and
    // the plain check is no longer asked.
    QVERIFY(adaptor.isConnectionPropertyValid(fixture.flow.get(), kElementId,
                                              QStringLiteral("10"), QStringLiteral("Level"),
                                              QStringLiteral("bad"), false));
    QCOMPARE(element->connectionChecks.load(), 1);
    // A library request on a flow text that does not parse.
    element->setEntryPoints({QStringLiteral("getLibraryForProperty")});
    RecordingLog log;
    // A flow text that cannot be parsed gives an empty list, so the caller needs no separate error
    // path.
    QVERIFY(adaptor.getData(QStringLiteral("Tag"), &log, QString(), QStringLiteral("<broken"),
                            kElementId, false)
                .isEmpty());
}

QTEST_MAIN(tst_FlowElementAdaptor)
#include "tst_flowelementadaptor.moc"
