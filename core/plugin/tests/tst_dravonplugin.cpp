/*
 * Exercises the plugin base class through a small subclass that counts the calls it gets and
 * returns or throws what a test asks for. A new environment and a one-element flow are set up
 * before a test, and the problem manager is finalized before both are dropped. The job tests put a
 * file in the input folder, send it through the element and compare the result with the captured
 * log and the files on disk. The locking tests need no job: they only take and give back the
 * element, from one thread or several.
 */
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace DVCore;

namespace {

// The log is searched by this raw template, with %1 still in it, and the name is compared
// separately as the message argument. Any change to the wording in the plugin has to be made here
// too.
const QString kCrash = QStringLiteral("Unhandled exception in plugin %1 occurred -- job failed");
const QString kNotReady = QStringLiteral(
    "%1 is not ready for use (its application was not found or is not set up) -- job failed");

// An element whose job processing does what the test asks.
class TestElement : public IDravonPlugin
{
public:
    // Two ways to throw, because a handler for std::exception does not catch a thrown int.
    enum Behaviour { Return, ThrowStd, ThrowInt };

    explicit TestElement(const QString &name = QStringLiteral("Elem")) : m_name(name) {}
    QString getName() override { return m_name; }
    // Differs from getName() so that a test can tell which of the two names a log message carries.
    QString getShortName() override { return QStringLiteral("Short ") + m_name; }
    QString getFullName() override { return fullName; }
    bool isProblemObject(const Flow *flow, const IJT *ticket) override
    {
        // Counts first and then lets the base decide, so the count does not change the outcome.
        ++problemChecks;
        return IDravonPlugin::isProblemObject(flow, ticket);
    }
    // Only counts; the base version is not run.
    void cleanupBeforeExit() override { ++exitCleanups; }
    void cleanupAfterCrash() override
    {
        // Unlike the exit cleanup, this one goes on to the base, so what the base does after a
        // crash stays under test.
        ++crashCleanups;
        IDravonPlugin::cleanupAfterCrash();
    }
    JobResult executeJobImpl(const Flow *, const IJT *, ILogInterface *) override
    {
        // Counted before the throw, so a run that ends in an exception counts as a call too.
        ++calls;
        if (behaviour == ThrowStd)
            throw std::runtime_error("broken");
        if (behaviour == ThrowInt)
            throw 42;
        return result;
    }
    using IDravonPlugin::HandedFile;
    // Makes the base's hand-over callable from the tests, with a default Placement. The call
    // inside has to be qualified: this method hides the base's of the same name, and the five
    // arguments would not fit it.
    int placeFiles(const QList<HandedFile> &files, bool releasesJob, const IJT *ticket, ILogInterface *log)
    {
        return IDravonPlugin::placeFiles(files, releasesJob, ticket, log, Placement());
    }
    void setReady(bool ready) { m_ready = ready; }
    // Takes no lock, so set the limit before any thread starts to acquire.
    void setMaxAcquired(int jobs) { m_maxAcquired = jobs; }
    int acquiredFlag()
    {
        // Reads under the mutex of the base class, as other threads may have changed the value.
        // The tests compare it only with 0, which means that nobody holds the element.
        QMutexLocker locker(&m_mutex);
        return m_acquired;
    }

    Behaviour behaviour = Return;
    // Handed back only while behaviour is Return; the two throwing modes never get that far.
    JobResult result = JobFinished;
    QString fullName;
    int calls = 0;
    int problemChecks = 0;
    int exitCleanups = 0;
    int crashCleanups = 0;

private:
    QString m_name;
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// with the same name before the suffix, and init() and cleanup() run around every row, so these
// names must stay paired.
class tst_DravonPlugin : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void interfaceId();
    void defaults();
    void acquireAndRelease();
    void acquireFromTwoThreads();
    void acquireSeveral_data();
    void acquireSeveral();
    void acquireSeveralFromTwoThreads();
    void notReadyFailsWithoutCalling();
    void problemObjectHoldsTheJob();
    void problemObjectNeedsFlowAndIds_data();
    void problemObjectNeedsFlowAndIds();
    void exceptionIsContained_data();
    void exceptionIsContained();
    void resultIsPassedOn();
    void finalize_data();
    void finalize();
    void initJobExecutionWantsAnAction();
    void needsOutgoingConnection_data();
    void needsOutgoingConnection();
    void moveFile_data();
    void moveFile();
    void moveFileFailure();
    void placeFilesTogether_data();
    void placeFilesTogether();
    void terminateCleansUp();

private:
    // Has to outlive the flow. cleanup() resets the flow first, and the member order gives the
    // same sequence on destruction.
    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<Flow> m_flow;
};

void tst_DravonPlugin::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    // The tests count on the ids of this flow: "7" for the flow itself and "1" for its one
    // element.
    m_flow = PluginTest::makeFlow("Elem", QString(), {}, {});
    // A failure here keeps the test from running, so the tests can use m_flow without checking it
    // for null.
    QVERIFY(m_flow);
}

void tst_DravonPlugin::cleanup()
{
    // Goes first, while the flow that tests registered by raw pointer still exists. The ids are
    // the same in each test, so an element left marked as down could hold the jobs of the next
    // one.
    ProblemProcessManager::finalize();
    m_flow.reset();
    m_env.reset();
}

void tst_DravonPlugin::interfaceId()
{
    // Qt compares this id as exact text when it casts a loaded plugin to the interface. With a
    // different string, plugins built against the old one are no longer recognized.
    QCOMPARE(QByteArray(qobject_interface_iid<IDravonPlugin *>()),
             QByteArray("com.tamsel.IDravonPlugin/1.0"));
}

void tst_DravonPlugin::defaults()
{
    TestElement element;
    element.fullName = QStringLiteral("Adobe Acrobat Distiller");
    QCOMPARE(element.getExecutionGroup(), QStringLiteral("com.tamsel.builtin.Elem"));
    QCOMPARE(element.getElementsPaneSection(), QStringLiteral("Processing"));
    // The position comes from the full name in lower case, which is why the test sets one with
    // capitals.
    QCOMPARE(element.getElementsPanePosition(), QStringLiteral("adobe acrobat distiller"));
    QCOMPARE(element.getTaskCategory(), TaskCategoryDefault);
    QCOMPARE(element.getExecutionMode(), int(ExecutionSerialized));
    QVERIFY(element.moveProblemJobOnLogError());
    // Not ready is the starting state, so a test that wants its job processed must call
    // setReady(true) first.
    QVERIFY(!element.isReadyForUse());
    element.setReady(true);
    QVERIFY(element.isReadyForUse());
    QVERIFY(!element.abortWork("thread"));
    QVERIFY(!element.isSettableAppPath());
    QVERIFY(!element.isSearchableAppPath());
    QVERIFY(!element.libraryRequiresAdditionalInfo());
    QVERIFY(element.getApplicationPath().isEmpty());
    QVERIFY(element.getData("x", nullptr, "y").isEmpty());
    // The path is built from getName(): "Elem", not "Short Elem" or the full name.
    QCOMPARE(element.resourcePath("xml/Defaults.xml"), QStringLiteral(":/plugins/Elem/xml/Defaults.xml"));
}

void tst_DravonPlugin::acquireAndRelease()
{
    TestElement element;
    QVERIFY(element.acquirePlugin("7", "1", nullptr));
    // Acquiring with ids and without them draws on the same count, so the place taken above with
    // "7" and "1" blocks this call.
    QVERIFY(!element.acquirePlugin());
    element.releasePlugin("7", "1", nullptr);
    QVERIFY(element.acquirePlugin());
    element.releasePlugin();

    TestSupport::LogCapture capture;
    element.releasePlugin();
    QVERIFY(capture.contains(SevAssert, "Failed release plugin: Elem", "IDravonPlugin::releasePlugin"));
    QCOMPARE(element.acquiredFlag(), 0);
    // The surplus release must leave the count at 0. At -1, an element limited to one job would
    // have room for two.
    QVERIFY(element.acquirePlugin());
}

void tst_DravonPlugin::acquireFromTwoThreads()
{
    TestElement element;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
    const auto worker = [&] {
        for (int i = 0; i < 20000; ++i) {
            // A refused acquire returns at once instead of waiting. The attempt is used up, so the
            // number of runs differs from one execution to the next.
            if (!element.acquirePlugin())
                continue;
            // fetch_add returns the value before the addition, so anything but 0 means that the
            // other thread is inside as well.
            if (inside.fetch_add(1) != 0)
                ++overlaps;
            ++runs;
            // Must come before the release. The other way round, the second thread could acquire
            // while this one is still counted, and an overlap would be reported that never
            // happened.
            inside.fetch_sub(1);
            element.releasePlugin();
        }
    };
    std::unique_ptr<QThread> a(QThread::create(worker));
    std::unique_ptr<QThread> b(QThread::create(worker));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    QCOMPARE(overlaps.load(), 0);
    // Without a single successful acquire, the check for overlaps would pass without having tested
    // anything.
    QVERIFY(runs.load() > 0);
    QCOMPARE(element.acquiredFlag(), 0);
}

void tst_DravonPlugin::acquireSeveral_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
}

void tst_DravonPlugin::acquireSeveral()
{
    // An element without state of its own per job takes up to its number
    // of jobs; each release makes room for one more.
    QFETCH(int, jobs);
    TestElement element;
    element.setMaxAcquired(jobs);
    for (int i = 0; i < jobs; ++i) {
        // isAcquired() means full, not merely in use: with a limit of three it is still false
        // after two jobs.
        QVERIFY(!element.isAcquired());
        QVERIFY(element.acquirePlugin("7", QString::number(i), nullptr));
    }
    QVERIFY(element.isAcquired());
    QVERIFY(!element.acquirePlugin());
    element.releasePlugin();
    QVERIFY(!element.isAcquired());
    QVERIFY(element.acquirePlugin());
    // The release and acquire above cancel out, so the element is full again and takes exactly
    // this many releases to reach 0.
    for (int i = 0; i < jobs; ++i)
        element.releasePlugin();
    QCOMPARE(element.acquiredFlag(), 0);

    TestSupport::LogCapture capture;
    element.releasePlugin(); // one release too many
    QVERIFY(capture.contains(SevAssert, "Failed release plugin: Elem", "IDravonPlugin::releasePlugin"));
    QCOMPARE(element.acquiredFlag(), 0);
}

void tst_DravonPlugin::acquireSeveralFromTwoThreads()
{
    // Three threads race for two places: never more than two inside.
    TestElement element;
    element.setMaxAcquired(2);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> runs{0};
    const auto worker = [&] {
        for (int i = 0; i < 20000; ++i) {
            if (!element.acquirePlugin())
                continue;
            const int now = inside.fetch_add(1) + 1;
            int seen = most.load();
            // Raises the maximum without a lock. When the exchange fails, seen is reloaded with
            // the current value and the test is repeated. If this thread has 1 and another has
            // already stored 2, the loop ends and the 2 stays.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            ++runs;
            inside.fetch_sub(1);
            element.releasePlugin();
        }
    };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back(QThread::create(worker));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    // An upper bound and not an exact value, because the scheduler may never let two threads be
    // inside at the same time.
    QVERIFY(most.load() <= 2);
    QVERIFY(runs.load() > 0);
    QCOMPARE(element.acquiredFlag(), 0);
}

void tst_DravonPlugin::notReadyFailsWithoutCalling()
{
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    TestElement element;
    TestSupport::LogCapture capture;
    const JobResult result = element.executeJob(m_flow.get(), job.ticket.get(), job.log.get());
    QCOMPARE(result, JobFailed);
    QCOMPARE(element.calls, 0);
    // No check at all shows that readiness is decided before the problem objects are looked up.
    QCOMPARE(element.problemChecks, 0);
    // The cause is logged as the job's problem, before the move to the
    // problem jobs folder points to "previous log message(s)".
    const LogMessage message = capture.find(kNotReady);
    QCOMPARE(message.severity, SevError);
    QCOMPARE(message.argument, QStringLiteral("Short Elem"));
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, kNotReady);
    // executeJob() only reports the failure; it is this second step, given the same result, that
    // takes the file out of the input folder.
    element.finalizeJobExecution(result, job.log.get(), m_flow.get(), job.ticket.get());
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(QFileInfo::exists(m_env->problem + "/Proofs/" + QFileInfo(job.path).fileName()));
}

void tst_DravonPlugin::problemObjectHoldsTheJob()
{
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    ProblemProcessManager::instance()->addProblemObject(m_flow.get(), "1", "Elem", QString(),
                                                        "down", nullptr);
    TestElement element;
    element.setReady(true);
    TestSupport::LogCapture capture;
    QCOMPARE(element.executeJob(m_flow.get(), job.ticket.get(), job.log.get()), JobHeld);
    QCOMPARE(element.calls, 0);
    QVERIFY(capture.contains(SevDebug,
                             "Problem object can't accept jobs. Putting the job on hold: " + job.path,
                             "IDravonPlugin::isProblemObject"));
    // Registered with the flow pointer, but cleared by flow id and element id. The same ticket
    // then runs to the end, so being held has not used up the job.
    ProblemProcessManager::instance()->resetProblemObject("7", "1");
    QCOMPARE(element.executeJob(m_flow.get(), job.ticket.get(), job.log.get()), JobFinished);
    QCOMPARE(element.calls, 1);
}

void tst_DravonPlugin::problemObjectNeedsFlowAndIds_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("flow") << "flow";
    QTest::newRow("ticket") << "ticket";
    QTest::newRow("flow id") << "flow id";
    QTest::newRow("element id") << "element id";
}

void tst_DravonPlugin::problemObjectNeedsFlowAndIds()
{
    QFETCH(QString, missing);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    // Registered while all the ids are still in place. Only then is one piece taken away, so a
    // false answer below comes from that piece and not from an element that was never down.
    ProblemProcessManager::instance()->addProblemObject(m_flow.get(), "1", "Elem", QString(),
                                                        "down", nullptr);
    if (missing == "flow id")
        m_flow->setId(QString());
    if (missing == "element id")
        job.ticket->getActiveAction().setProperty("ObjectId", QString());
    TestElement element;
    TestSupport::LogCapture capture;
    QVERIFY(!element.isProblemObject(missing == "flow" ? nullptr : m_flow.get(),
                                     missing == "ticket" ? nullptr : job.ticket.get()));
    // A missing piece counts as "no problem object" and is not worth a log message.
    QCOMPARE(capture.count(), 0);
}

void tst_DravonPlugin::exceptionIsContained_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::newRow("std::exception") << int(TestElement::ThrowStd);
    QTest::newRow("anything else") << int(TestElement::ThrowInt);
}

void tst_DravonPlugin::exceptionIsContained()
{
    QFETCH(int, behaviour);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    TestElement element;
    element.setReady(true);
    element.behaviour = TestElement::Behaviour(behaviour);
    TestSupport::LogCapture capture;
    QCOMPARE(element.executeJob(m_flow.get(), job.ticket.get(), job.log.get()), JobFailed);
    const LogMessage message = capture.find(kCrash);
    QCOMPARE(message.severity, SevError);
    QCOMPARE(message.argument, QStringLiteral("Short Elem"));
    // Logged as the job's problem.
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, kCrash);
    QCOMPARE(element.crashCleanups, 1);
    // A crash has to bring the ordinary exit cleanup as well, and just once.
    QCOMPARE(element.exitCleanups, 1);
}

void tst_DravonPlugin::resultIsPassedOn()
{
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    TestElement element;
    element.setReady(true);
    for (JobResult result : {JobFinished, JobReturned, JobFailed, JobHeld}) {
        element.result = result;
        QCOMPARE(element.executeJob(m_flow.get(), job.ticket.get(), job.log.get()), result);
    }
    // A returned JobFailed is an ordinary result; the crash cleanup is kept for exceptions.
    QCOMPARE(element.crashCleanups, 0);
}

void tst_DravonPlugin::finalize_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("moved");
    // The file is expected to move if the result is JobFailed or the log is marked, so a marked
    // job moves even when it finished or is held. The name FTPReceive overrides both reasons.
    QTest::newRow("finished") << int(JobFinished) << false << "Elem" << false;
    QTest::newRow("returned") << int(JobReturned) << false << "Elem" << false;
    QTest::newRow("held") << int(JobHeld) << false << "Elem" << false;
    QTest::newRow("failed") << int(JobFailed) << false << "Elem" << true;
    QTest::newRow("finished, marked") << int(JobFinished) << true << "Elem" << true;
    QTest::newRow("held, marked") << int(JobHeld) << true << "Elem" << true;
    QTest::newRow("failed FTP receive") << int(JobFailed) << false << "FTPReceive" << false;
    QTest::newRow("marked FTP receive") << int(JobFinished) << true << "FTPReceive" << false;
}

void tst_DravonPlugin::finalize()
{
    QFETCH(int, result);
    QFETCH(bool, marked);
    QFETCH(QString, name);
    QFETCH(bool, moved);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), name);
    if (marked)
        job.log->markJobAsProblem();
    // Job and element carry the name of the row, while the flow from init() still calls its
    // element "Elem".
    TestElement element(name);
    element.finalizeJobExecution(JobResult(result), job.log.get(), m_flow.get(), job.ticket.get());
    // The two checks go together: the file is in the input folder or in the problem folder, never
    // in both and never lost.
    QCOMPARE(QFileInfo::exists(job.path), !moved);
    QCOMPARE(QFileInfo::exists(m_env->problem + "/Proofs/" + QFileInfo(job.path).fileName()), moved);
}

void tst_DravonPlugin::initJobExecutionWantsAnAction()
{
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    TestElement element;
    TestSupport::LogCapture capture;
    element.initJobExecution(job.ticket.get());
    QCOMPARE(capture.count(), 0);
    // The ticket has no action with this id, so the active action can't be found. The call before
    // it, with the ticket unchanged, shows that the normal case logs nothing.
    job.ticket->setActiveActionId("99");
    element.initJobExecution(job.ticket.get());
    QVERIFY(capture.contains(SevAssert, "Missing ActiveAction: Elem", "IDravonPlugin::initJobExecution"));
}

void tst_DravonPlugin::needsOutgoingConnection_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("needs");
    QTest::newRow("no field") << "" << false;
    QTest::newRow("no attribute") << "<OutgoingConnections/>" << false;
    QTest::newRow("Yes") << "<OutgoingConnections RequireAtLeastOne=\"Yes\"/>" << true;
    // The value is compared with its case: only "Yes" counts, and "yes" is treated like "No".
    QTest::newRow("lower case") << "<OutgoingConnections RequireAtLeastOne=\"yes\"/>" << false;
    QTest::newRow("No") << "<OutgoingConnections RequireAtLeastOne=\"No\"/>" << false;
}

void tst_DravonPlugin::needsOutgoingConnection()
{
    QFETCH(QString, field);
    QFETCH(bool, needs);
    // Builds a flow of its own, since the one from init() was made with an empty field.
    auto flow = PluginTest::makeFlow("Elem", field, {}, {});
    TestElement element;
    QCOMPARE(element.needsOutgoingConnection(flow->getFlowObject("1")), needs);
}

void tst_DravonPlugin::moveFile_data()
{
    // What is moved: a file the run made beside the job, or the job itself
    // (an element that hands its input on, its report attached).
    QTest::addColumn<bool>("job");
    QTest::addColumn<bool>("child");
    QTest::addColumn<bool>("addOccurrence");
    QTest::newRow("own ticket") << false << false << true;
    QTest::newRow("child ticket") << false << true << true;
    QTest::newRow("without occurrence") << false << false << false;
    QTest::newRow("the job itself") << true << false << true;
}

void tst_DravonPlugin::moveFile()
{
    QFETCH(bool, job);
    QFETCH(bool, child);
    QFETCH(bool, addOccurrence);
    PluginTest::Job input = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    const QString out = m_env->folder("out");
    const QString produced = job ? input.path : m_env->temp + "/" + QFileInfo(input.path).fileName();
    // In the row that moves the job itself, this overwrites the input file, so the content check
    // at the target works the same for all rows.
    TestSupport::writeFileOrFail(produced, "produced");
    const QString target = out + "/" + QFileInfo(input.path).fileName();
    // Needs a variable of its own because the occurrence is given its address.
    IJTAction action = input.ticket->getActiveAction();
    OccurrenceFullInfo occurrence("Processed", m_flow.get(), "Elem", &action);
    TestElement element;
    TestSupport::LogCapture capture;

    QCOMPARE(element.moveFile(QFileInfo(produced), QFileInfo(target), input.ticket.get(),
                              input.log.get(), "7_10", child, addOccurrence, &occurrence),
             0);

    QCOMPARE(TestSupport::readFile(target), QByteArray("produced"));
    QVERIFY(!QFileInfo::exists(produced));
    // The job stays where it is unless it was the file moved.
    QCOMPARE(QFileInfo::exists(input.path), !job);
    // Nothing of the move under a hidden name in the next folder.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(target).fileName()});
    // The target must not stay on the list of files to skip once the move is over; the failure
    // test asks the same.
    QVERIFY(!FileManager::instance()->shouldSkip(target));
    const LogMessage placed = capture.find("Job '%4' was placed in folder '%1'");
    QCOMPARE(placed.severity, SevInfo);
    QCOMPARE(placed.outfile, QFileInfo(target).fileName());
    QCOMPARE(placed.outfolder, out);
    // The argument holds only the folder's own name, while outfolder holds the full path.
    QCOMPARE(placed.argument, QStringLiteral("out"));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(target));
    QVERIFY(ticket);
    QCOMPARE(ticket->isChildJob(), child);
    QCOMPARE(ticket->getState(), IJTStateMoved);
    // The occurrence is passed in every row, so addOccurrence alone decides whether it ends up in
    // the ticket.
    QCOMPARE(ticket->getOccurenceList("Processed").size(), addOccurrence ? 1 : 0);
    QCOMPARE(element.exitCleanups, 1);
}

void tst_DravonPlugin::moveFileFailure()
{
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    const QString out = m_env->folder("out");
    const QString target = out + "/" + QFileInfo(job.path).fileName();
    TestElement element;
    TestSupport::LogCapture capture;
    // gone.pdf is never created, so the move has no source and must return JobFailed where a
    // successful move returns 0.
    QCOMPARE(element.moveFile(QFileInfo(m_env->temp + "/gone.pdf"), QFileInfo(target),
                              job.ticket.get(), job.log.get(), "7_10", false, true, nullptr),
             int(JobFailed));
    const LogMessage failed = capture.find("Failed to place job '%4' in folder '%1'");
    QCOMPARE(failed.severity, SevError);
    QCOMPARE(failed.outfile, QFileInfo(target).fileName());
    // The message that reaches the log is also kept as the job's problem, as with a crash or an
    // element that is not ready.
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, failed.operation);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!FileManager::instance()->shouldSkip(target));
    QCOMPARE(element.exitCleanups, 1);
}

void tst_DravonPlugin::placeFilesTogether_data()
{
    // Whether the job goes with the hand-over, and whether its second
    // result is there to be placed.
    QTest::addColumn<bool>("releasesJob");
    QTest::addColumn<bool>("secondMade");
    QTest::newRow("job released") << true << true;
    QTest::newRow("job kept") << false << true;
    QTest::newRow("a result missing, job released") << true << false;
    QTest::newRow("a result missing, job kept") << false << false;
}

void tst_DravonPlugin::placeFilesTogether()
{
    QFETCH(bool, releasesJob);
    QFETCH(bool, secondMade);
    PluginTest::Job input = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, m_flow.get(), "Elem");
    const QString out = m_env->folder("out");
    const QString first = m_env->temp + "/first.pdf";
    const QString second = m_env->temp + "/second.pdf";
    TestSupport::writeFileOrFail(first, "first");
    if (secondMade)
        TestSupport::writeFileOrFail(second, "second");
    FileManager *files = FileManager::instance();
    // The target names are fixed before the call, so the test can look for both files afterwards,
    // whether they were placed or not.
    const QString firstTarget = out + "/" + files->generateFileName("first.pdf", true, true);
    const QString secondTarget = out + "/" + files->generateFileName("second.pdf", true, true);
    TestElement element;
    TestSupport::LogCapture capture;

    const int result = element.placeFiles({{first, firstTarget, "7_10"}, {second, secondTarget, "7_10"}},
                                          releasesJob, input.ticket.get(), input.log.get());

    // Both results out, or neither: the first goes back where the run
    // left it, and the job stays whole to fail.
    QCOMPARE(result, secondMade ? 0 : int(JobFailed));
    // A target that was not placed is expected to read as empty, so one comparison serves both
    // outcomes.
    QCOMPARE(TestSupport::readFile(firstTarget), secondMade ? QByteArray("first") : QByteArray());
    QCOMPARE(TestSupport::readFile(secondTarget), secondMade ? QByteArray("second") : QByteArray());
    QCOMPARE(QFileInfo::exists(first), !secondMade);
    // The job leaves the input folder only if its release was asked for and both results were
    // placed. With releasesJob true and the second file missing, it stays.
    QCOMPARE(QFileInfo::exists(input.path), !(releasesJob && secondMade));
    // Hidden entries count too, so a half-finished move left under a temporary name would show up
    // as an extra file.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             secondMade ? 2 : 0);
    if (secondMade) {
        for (const QString &target : {firstTarget, secondTarget}) {
            std::unique_ptr<IJT> ticket(PluginTest::placedTicket(target));
            QVERIFY2(ticket, qPrintable(target));
            QCOMPARE(ticket->getState(), IJTStateMoved);
        }
    } else {
        QCOMPARE(capture.find("Failed to place job '%4' in folder '%1'").severity, SevError);
    }
    // One cleanup for the whole hand-over, not one per file. Checked before the second call below,
    // which could add to the count.
    QCOMPARE(element.exitCleanups, 1);
    // Nothing to hand on releases nothing.
    if (releasesJob && !secondMade) {
        // An empty list is a failure even though no file went wrong. Only the row in which the job
        // was to be released but stayed behind can try this, as it still has the input file.
        QCOMPARE(element.placeFiles({}, true, input.ticket.get(), input.log.get()), int(JobFailed));
        QVERIFY(QFileInfo::exists(input.path));
    }
}

void tst_DravonPlugin::terminateCleansUp()
{
    TestElement element;
    QVERIFY(element.acquirePlugin());
    // Called while the element is still acquired: the cleanup must not wait for the job to give
    // its place back.
    element.terminatePlugin();
    QCOMPARE(element.exitCleanups, 1);
    element.releasePlugin(); // the job thread still gives it back
    QCOMPARE(element.acquiredFlag(), 0);
}

// Supplies main() for a standalone test program. The moc output is included after it because the
// Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(tst_DravonPlugin)
#include "tst_dravonplugin.moc"
