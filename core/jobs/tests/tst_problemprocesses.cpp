/*
 * Tests the two managers that remember failed flow elements and retry them: one for processes,
 * folders and sends, the other for receives. Most tests add records through a manager singleton,
 * move a fake clock or call a retry, and compare the remaining records as short strings such as
 * "7/5:1". The singletons, the retry threads' static settings and the clock are state shared by
 * the tests, so init() builds a fresh clock and flows and cleanup() finalizes the managers before
 * those go away. Fakes stand in for the flow manager and the FTP and mail manager, recording calls
 * or pausing a retry at a chosen point. The last group runs retries, watchers and finalize()
 * against each other on several threads.
 */
#include "core/environment/alertmanager.h"
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/jobs/iflowmanager.h"
#include "core/jobs/iftpmailmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/transfer/basicwatchfolder.h"
#include "core/transfer/watchfolder.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

using namespace DVCore;

namespace {

// Each test starts at this time, so a due time can be worked out by hand: a record made now with a
// ten minute interval is due at 12:10:00.
const QDateTime kStart(QDate(2024, 3, 1), QTime(12, 0, 0));

// Flow 7 with one element of each type that matters; flow 77 shares the
// prefix of flow 7.
const char *const kFlow7 =
    "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name></Fields></Header>"
    "<Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type><Name>In</Name></Fields></Object>"
    "<Object Id=\"2\" Class=\"object\"><Fields><Type>Checkpoint</Type><Name>Check</Name></Fields></Object>"
    "<Object Id=\"5\" Class=\"object\"><Fields><Type>Script</Type><Name>Preflight</Name></Fields></Object>"
    "<Object Id=\"6\" Class=\"object\"><Fields><Type>Script</Type><Name>Impose</Name></Fields></Object>"
    "<Object Id=\"8\" Class=\"object\"><Fields><Type>FTPSend</Type><Name>Upload</Name></Fields></Object>"
    "<Object Id=\"9\" Class=\"object\"><Fields><Type>MailSend</Type><Name>Notify</Name></Fields></Object>"
    "</Data>";
// Element 5 exists in both flows, so a lookup that compared only the element id, or only the start
// of the flow id, would hit the wrong record.
const char *const kFlow77 =
    "<Data Id=\"77\"><Header><Fields><Name>Other</Name></Fields></Header>"
    "<Object Id=\"5\" Class=\"object\"><Fields><Type>Script</Type><Name>Run</Name></Fields></Object>"
    "</Data>";

// Answers flow lookups from a plain map. The flows are borrowed from the test, which has to keep
// them alive while a manager holds this fake.
class FakeFlowManager : public IFlowManager
{
public:
    Flow *getFlowById(const QString &flowId) override
    {
        // The hook runs before the answer is given, so a test can stop a retry in the middle of
        // its release steps or start another thread there.
        if (onLookup)
            onLookup();
        // An id that is not in the map gives a null pointer.
        return flows.value(flowId);
    }
    QMap<QString, Flow *> flows;
    std::function<void()> onLookup; // called on the asking thread
};

// Notes down the requests of the transfer manager in call order, as "flow/element". The folders
// are borrowed and use the same key.
class FakeFtpMailManager : public IFtpMailManager
{
public:
    BasicWatchFolder *getFtpWatchFolder(const QString &flowId, const QString &elementId) override
    {
        // Noted before the lookup, so a request that finds no folder shows up as well. The row
        // without a folder in retryTransferOnDemand relies on this.
        asked.append(flowId + '/' + elementId);
        return folders.value(flowId + '/' + elementId);
    }
    void wakeMailReceive(const QString &flowId, const QString &elementId) override
    {
        // Mail receives have no folder to hand out; the request itself is all a test can look at.
        woken.append(flowId + '/' + elementId);
    }
    QMap<QString, BasicWatchFolder *> folders;
    QStringList asked;
    QStringList woken;
};

// "flow/element:kind" for every record, in order.
QStringList processRecords()
{
    // The outer loop goes over flows and the inner one over the elements of one flow. Element 5 of
    // flow 7 with kind 1 becomes "7/5:1".
    QStringList records;
    for (const auto &flow : ProblemProcessManager::instance()->getProblemObjects()) {
        for (const ProblemProcessInfo &info : flow)
            records << QStringLiteral("%1/%2:%3").arg(info.flowId, info.elementId).arg(info.kind);
    }
    return records;
}

QStringList transferList()
{
    // Same format as processRecords(), but the kind numbers are those of transfers: 0 is an FTP
    // receive here, while for process records 0 is a folder.
    QStringList records;
    for (const auto &flow : ProblemTransferManager::instance()->getProblemObjects()) {
        for (const ProblemTransferInfo &info : flow)
            records << QStringLiteral("%1/%2:%3").arg(info.flowId, info.elementId).arg(info.kind);
    }
    return records;
}

// Builds the full text expected for one alert. The flow name is fixed, so it fits flow 7 only, and
// the element is given by its name ("Preflight"), not by its id.
QString alertFor(const QString &element, const QString &module, const QString &job,
                 const QDateTime &time, const QString &message)
{
    // The five-argument arg() replaces all markers in one go, so a percent sign inside a job or
    // message is not taken for another marker.
    return QStringLiteral("External process failed\nFlow: Proofs\nFlow element: %1\nModule: %2\n"
                          "Job: %3\nTime: %4\nMessage: %5\n")
        .arg(element, module, job, time.toString("yyyy-MM-dd hh:mm:ss"), message);
}

// A held ticket of flow 7 waiting for the element.
IJT *heldTicket(const QString &elementId)
{
    // The active action must name the element, because that is how the held tickets of one element
    // are told from those of another. releaseSteps() reads it back as the property "ObjectId".
    IJT *ticket = IJT::createEmptyIJT();
    ticket->setFlowId("7");
    ticket->addAction("1", elementId, "/hot/_00001_a.pdf", "Script", "Normal");
    ticket->setActiveActionId("1");
    return ticket;
}

} // namespace

// Qt Test runs the private slots as tests and calls init() and cleanup() around every data row,
// not just around every test. A slot ending in _data fills the rows for the slot of the same name.
class tst_ProblemProcesses : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cleanupTestCase();

    void kinds_data();
    void kinds();
    void withoutFlow();
    void failsThreeTimes_data();
    void failsThreeTimes();
    void registryForWatchFolders();
    void retryProcess_data();
    void retryProcess();
    void dashboardIds_data();
    void dashboardIds();
    void releaseSteps();
    void resetFlowReleasesNothing();
    void timedRetries_data();
    void timedRetries();
    void timerSetup();
    void timerThreadRetries();
    void retryThreadsRunOnDemand_data();
    void retryThreadsRunOnDemand();
    void recordRacesEndingRetryThread();

    void transferRecords_data();
    void transferRecords();
    void retryTransferOnDemand_data();
    void retryTransferOnDemand();
    void timedReceiveRetries();

    // Threads
    void releaseCallsOutWithoutLock();
    void finalizeWaitsForReleaseInside();
    void finalizeWaitsForTransferRetryInside();
    void callersRaceFinalize();

private:
    // The time the managers see. It moves only when a test advances or sets it, whatever real time
    // passes.
    std::unique_ptr<TestSupport::FakeClock> m_clock;
    // The test object owns both flows; managers and fakes get plain pointers to them.
    std::unique_ptr<Flow> m_flow7;
    std::unique_ptr<Flow> m_flow77;
};

void tst_ProblemProcesses::init()
{
    // A new clock for each row, so time advanced by one row can not make the records of the next
    // one due.
    m_clock = std::make_unique<TestSupport::FakeClock>(kStart);
    m_flow7.reset(Flow::openFromString(kFlow7));
    m_flow77.reset(Flow::openFromString(kFlow77));
    QVERIFY(m_flow7 && m_flow77);
    // cleanup() finalized the alert manager, so the switch is set anew for each row.
    // failsThreeTimes() turns it off again where it expects no alerts.
    AlertManager::instance()->setAcceptFailedExtProcessMessage(true);
}

void tst_ProblemProcesses::cleanup()
{
    // The managers go first because their retry threads look at the clock and the records. The
    // flows and the clock are released only when nobody asks for them any more.
    ProblemProcessManager::finalize();
    ProblemTransferManager::finalize();
    AlertManager::finalize();
    // These two are static and would otherwise leak into later tests. With 60000 ms to a minute,
    // the intervals checked in timedRetries() and timerSetup() come out as real values.
    CommonRetryThread::setMinuteLength(60000);
    CommonRetryThread::setEndPause(0);
    m_flow7.reset();
    m_flow77.reset();
    m_clock.reset();
}

void tst_ProblemProcesses::cleanupTestCase()
{
    FlowObject::finalize(); // the element defaults read by the flows
}

// ---------------------------------------------------------------------------
// Process records

void tst_ProblemProcesses::kinds_data()
{
    // The kinds of process records are 0 for folders, 1 for external processes, 2 for FTP sends
    // and 3 for mail sends. Whatever fits none of the others falls to 1, even an FTP receive.
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("kind");
    const char *const folders[] = {"Folder", "Checkpoint", "SubmitPoint", "RecycleBin",
                                   "ArchiveHierarchy", "SubmitHierarchy", "JobAssembler",
                                   "JobDismantler"};
    for (const char *type : folders)
        QTest::newRow(type) << type << 0;
    QTest::newRow("FTPSend") << "FTPSend" << 2;
    QTest::newRow("MailSend") << "MailSend" << 3;
    QTest::newRow("CheckpointViaMail") << "CheckpointViaMail" << 3; // it sends mail too
    QTest::newRow("Script") << "Script" << 1;
    QTest::newRow("FTPReceive") << "FTPReceive" << 1;
    // The null type makes kinds() ask for an element id that the flow does not have.
    QTest::newRow("element not in flow") << QString() << 1;
}

void tst_ProblemProcesses::kinds()
{
    QFETCH(QString, type);
    QFETCH(int, kind);
    // The mapping is checked twice: directly here, and below through a record, where the manager
    // has to find the type in the flow by itself.
    QCOMPARE(ProblemProcessInfo::kindForType(type), kind);
    std::unique_ptr<Flow> flow(Flow::openFromString(
        QStringLiteral("<Data Id=\"3\"><Object Id=\"4\" Class=\"object\"><Fields><Type>%1</Type>"
                       "</Fields></Object></Data>")
            .arg(type)));
    QVERIFY(flow);
    // Id 99 is not in the flow built above, so no type can be found and the record must get kind
    // 1.
    const QString elementId = type.isEmpty() ? "99" : "4";
    ProblemProcessManager::instance()->addProblemObject(flow.get(), elementId, "Control", QString(),
                                                        "failed", nullptr);
    QCOMPARE(processRecords(), QStringList(QStringLiteral("3/%1:%2").arg(elementId).arg(kind)));
    QVERIFY(ProblemProcessManager::instance()->isProblemObject("3", elementId));
    // The flow has a record, but for another element; a match on the flow alone would be wrong.
    QVERIFY(!ProblemProcessManager::instance()->isProblemObject("3", "5"));
}

void tst_ProblemProcesses::withoutFlow()
{
    // Without a flow there is neither a type nor a name for the record. The call has to log an
    // assertion and leave no trace: no record and no alert.
    TestSupport::LogCapture capture;
    ProblemProcessManager::instance()->addProblemObject(nullptr, "5", "Script", "/hot/a.pdf",
                                                        "failed", nullptr);
    QVERIFY(capture.contains(SevAssert, "Flow is not available",
                             "ProblemProcessManager::addProblemObject"));
    QVERIFY(processRecords().isEmpty());
    QVERIFY(AlertManager::instance()->takeMessages().isEmpty());
}

void tst_ProblemProcesses::failsThreeTimes_data()
{
    // Only external processes raise alerts. A folder or an FTP send gets its record in silence,
    // and with alerts switched off the external process does too.
    QTest::addColumn<QString>("element");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("alerts");
    QTest::newRow("external process") << "5" << true << 3;
    QTest::newRow("alerts off") << "5" << false << 0;
    QTest::newRow("folder") << "1" << true << 0;
    QTest::newRow("FTP send") << "8" << true << 0;
}

void tst_ProblemProcesses::failsThreeTimes()
{
    QFETCH(QString, element);
    QFETCH(bool, accept);
    QFETCH(int, alerts);
    AlertManager::instance()->setAcceptFailedExtProcessMessage(accept);
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    LogMessage logMessage;
    logMessage.severity = SevError;
    logMessage.operation = "Script failed";
    QStringList expected;
    // Three failures of one element at 12:00:00, 12:01:30 and 12:03:00, each with its own job and
    // message, so the checks can tell which of them was kept.
    for (int i = 0; i < 3; ++i) {
        const QString job = QStringLiteral("/hot/_0000%1_a.pdf").arg(i + 1);
        const QString message = QStringLiteral("failure %1").arg(i);
        // Only the first failure carries a log message; a later one without it must not wipe the
        // stored one.
        manager->addProblemObject(m_flow7.get(), element, "Script", job, message,
                                  i == 0 ? &logMessage : nullptr);
        // Has to come before the clock moves on, since an alert carries the time of its own
        // failure, not that of the first.
        expected << alertFor("Preflight", "Script", job, m_clock->now(), message);
        m_clock->advanceSecs(90);
    }
    // Three failures give one record, and that record keeps the data of the first failure. The
    // alerts are different: each failure queues its own.
    const QList<ProblemProcessManager::ElementMap> objects = manager->getProblemObjects();
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.first().size(), 1);
    const ProblemProcessInfo info = objects.first().value(element);
    QCOMPARE(info.time, kStart); // the first failure
    QCOMPARE(info.job, QStringLiteral("/hot/_00001_a.pdf"));
    QCOMPARE(info.message, QStringLiteral("failure 0"));
    QCOMPARE(info.module, QStringLiteral("Script"));
    QCOMPARE(info.flowId, QStringLiteral("7"));
    QCOMPARE(info.logMessage, logMessage);
    const QStringList queued = AlertManager::instance()->takeMessages();
    QCOMPARE(queued.size(), alerts);
    // The expected texts are built in every row, so they can be compared only where alerts are
    // due.
    if (alerts)
        QCOMPARE(queued, expected);
}

void tst_ProblemProcesses::registryForWatchFolders()
{
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    // Watch folders reach the manager through this shared interface instead of the manager itself.
    // It is there once instance() has made a manager and gone after finalize(), as the end of this
    // test checks.
    const std::shared_ptr<IProblemObjectRegistry> registry = BasicWatchFolder::problemObjectRegistry();
    QVERIFY(registry);
    // A record made through the registry must be visible from both sides, and so must its removal.
    registry->addProblemObject(m_flow7.get(), "1", "Control", QString(),
                               "Can not access backing folder", nullptr);
    QVERIFY(manager->isProblemObject("7", "1"));
    QVERIFY(registry->isProblemObject("7", "1"));
    registry->resetProblemObject("7", "1");
    QVERIFY(!manager->isProblemObject("7", "1"));

    // A watcher that still holds the registry after shut down reaches nothing.
    ProblemProcessManager::finalize();
    QVERIFY(!BasicWatchFolder::problemObjectRegistry());
    QVERIFY(!registry->isProblemObject("7", "1"));
    // There is no manager left to hold the record; the test only needs this call to return
    // normally.
    registry->addProblemObject(m_flow7.get(), "1", "Control", QString(), "x", nullptr);
}

void tst_ProblemProcesses::retryProcess_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("left"); // records left after the retry
    // The four records that retryProcess() sets up. A row that leaves all of them is a row whose
    // id must match nothing.
    const QStringList all = {"7/1:0", "7/5:1", "7/8:2", "77/5:1"};
    QTest::newRow("process") << "Process_7_5" << QStringList({"7/1:0", "7/8:2", "77/5:1"});
    QTest::newRow("folder") << "Process_7_1" << QStringList({"7/5:1", "7/8:2", "77/5:1"});
    // A send is a process record too, but its id starts with "Transfer" instead of "Process".
    QTest::newRow("transfer") << "Transfer_7_8" << QStringList({"7/1:0", "7/5:1", "77/5:1"});
    QTest::newRow("flow with a longer id") << "Process_77_5"
                                           << QStringList({"7/1:0", "7/5:1", "7/8:2"});
    // From here on the ids are close to a real one but not equal to it. An id has to match as a
    // whole: a wrong prefix, a missing element or an extra separator finds nothing.
    QTest::newRow("unknown prefix") << "Job_7_5" << all;
    QTest::newRow("no element") << "Process_7_" << all;
    QTest::newRow("trailing text") << "Process_7_5_" << all;
}

void tst_ProblemProcesses::retryProcess()
{
    QFETCH(QString, id);
    QFETCH(QStringList, left);
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    for (const char *element : {"1", "5", "8"})
        manager->addProblemObject(m_flow7.get(), element, "Control", QString(), "x", nullptr);
    manager->addProblemObject(m_flow77.get(), "5", "Script", QString(), "x", nullptr);
    // Derived from the row instead of a column of its own: with three of the four records left one
    // was found, with four left none was.
    const bool found = processRecords().size() != left.size();
    QCOMPARE(manager->retryProcess(id), found);
    QCOMPARE(processRecords(), left);
    // Where the first call found a record, it is gone by now; where it found none, there is still
    // none.
    QVERIFY(!manager->retryProcess(id)); // only once
}

void tst_ProblemProcesses::dashboardIds_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("id");
    // Kinds 0 and 1 give a "Process" id, kinds 2 and 3 a "Transfer" id.
    QTest::newRow("folder") << "1" << "Process_7_1";
    QTest::newRow("external process") << "5" << "Process_7_5";
    QTest::newRow("FTP send") << "8" << "Transfer_7_8";
    QTest::newRow("mail send") << "9" << "Transfer_7_9";
}

void tst_ProblemProcesses::dashboardIds()
{
    QFETCH(QString, element);
    QFETCH(QString, id);
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    manager->addProblemObject(m_flow7.get(), element, "Control", QString(), "x", nullptr);
    const ProblemProcessInfo info = manager->getProblemObjects().first().value(element);
    QCOMPARE(info.dashboardId(), id);
    // The id shown for a record must lead back to the same record, so it is fed straight into the
    // retry.
    QVERIFY(manager->retryProcess(info.dashboardId()));
    QVERIFY(!manager->isProblemObject("7", element));
}

void tst_ProblemProcesses::releaseSteps()
{
    TicketTest::Environment env;
    const QString hot = env.root.makeFolder("hot");
    const QString job = hot + "/_00001_a.pdf";
    QVERIFY(TestSupport::writeFile(job, QByteArray()));
    WatchFolder watcher(hot, 60);
    WatchFolderManager::instance()->registerWatchFolder(&watcher);
    // The watcher now counts the job as already handled. Without this step the check for zero
    // items after the retry would prove nothing.
    QVERIFY(watcher.setKnownFile(job));

    IJTQueue queue;
    QVERIFY(queue.addFlowIJT("7"));
    // Two held tickets in the same flow, waiting for different elements. The retry of element 5
    // must leave the one for element 6 alone.
    queue.addHeldIJT(heldTicket("5"));
    queue.addHeldIJT(heldTicket("6"));
    FakeFlowManager flows;
    flows.flows.insert("7", m_flow7.get());
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    // The manager gets plain pointers to objects on this stack, which is why they are taken back
    // at the end of the test.
    manager->setJobQueue(&queue);
    manager->setFlowManager(&flows);
    manager->addProblemObject(m_flow7.get(), "5", "Script", job, "failed", nullptr);

    // Capturing starts after the setup, so the message looked for below comes from the retry.
    TestSupport::LogCapture capture;
    QVERIFY(manager->retryProcess("Process_7_5"));
    QVERIFY(!manager->isProblemObject("7", "5"));
    // The watcher reports the job again, and the element's held job was
    // taken out of the held set (its connection is gone, so it was dropped).
    QCOMPARE(watcher.getNumberOfItems(), 0);
    QVERIFY(capture.contains(SevDebug, "Connection has been removed: ", "IJTQueue::releaseIJT"));
    QList<IJT *> held = queue.getHeldIJTs("7");
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.first()->getActiveAction().getProperty("ObjectId"), QStringLiteral("6"));
    // The test deletes the tickets it got from getHeldIJTs(). The queue must not hand out the same
    // ticket again, as the empty list after the reset below shows.
    qDeleteAll(held);

    // The same steps for a reset.
    queue.addHeldIJT(heldTicket("5"));
    manager->addProblemObject(m_flow7.get(), "5", "Script", job, "failed", nullptr);
    manager->resetProblemObject("7", "5");
    QVERIFY(!manager->isProblemObject("7", "5"));
    QVERIFY(queue.getHeldIJTs("7").isEmpty());
    // Queue, flows and watcher live on this stack and the manager outlives them until cleanup(),
    // so each link is cut before they are destroyed.
    manager->setJobQueue(nullptr);
    manager->setFlowManager(nullptr);
    queue.clearFlowIJT("7");
    WatchFolderManager::instance()->uregisterWatchFolder(&watcher);
}

void tst_ProblemProcesses::resetFlowReleasesNothing()
{
    TicketTest::Environment env;
    IJTQueue queue;
    QVERIFY(queue.addFlowIJT("7"));
    queue.addHeldIJT(heldTicket("5"));
    // Queue and flow manager are both set, so a release would be possible here. That the ticket
    // stays held is therefore the doing of resetFlow().
    FakeFlowManager flows;
    flows.flows.insert("7", m_flow7.get());
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    manager->setJobQueue(&queue);
    manager->setFlowManager(&flows);
    manager->addProblemObject(m_flow7.get(), "5", "Script", QString(), "failed", nullptr);
    manager->addProblemObject(m_flow77.get(), "5", "Script", QString(), "failed", nullptr);
    // Resetting a whole flow only forgets its records, while resetProblemObject() also releases
    // the element's job. Flow 77 must not be touched, although its id begins with the same digit.
    manager->resetFlow("7");
    QCOMPARE(processRecords(), QStringList({"77/5:1"}));
    const QList<IJT *> held = queue.getHeldIJTs("7");
    QCOMPARE(held.size(), 1);
    qDeleteAll(held);
    manager->setJobQueue(nullptr);
    manager->setFlowManager(nullptr);
    queue.clearFlowIJT("7");
}

void tst_ProblemProcesses::timedRetries_data()
{
    // Each row names a kind and one element of flow 7 that has this kind.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("element");
    QTest::newRow("folders") << 0 << "1";
    QTest::newRow("external processes") << 1 << "5";
    QTest::newRow("FTP sends") << 2 << "8";
    QTest::newRow("mail sends") << 3 << "9";
}

void tst_ProblemProcesses::timedRetries()
{
    QFETCH(int, kind);
    QFETCH(QString, element);
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    // At 12:00:00 the records are 1 and 2 of kind 0, 5 of kind 1, 8 of kind 2 and 9 of kind 3.
    // Element 6, also of kind 1, follows half a minute later.
    for (const char *id : {"1", "2", "5", "8", "9"})
        manager->addProblemObject(m_flow7.get(), id, "Control", QString(), "x", nullptr);
    m_clock->advanceSecs(30);
    manager->addProblemObject(m_flow7.get(), "6", "Script", QString(), "x", nullptr); // 12:00:30
    manager->setRetryIntervals(10, 10, 10, 10);
    CommonRetryThread *thread = manager->retryThread(kind);
    // Ten minutes are 600000 ms, and a twelfth of that is 50000 ms. A record can therefore be
    // overdue by up to one look before its thread notices it.
    QCOMPARE(thread->interval(), 50000UL); // twelve looks per interval
    QCOMPARE(thread->retryInterval(), qint64(600000));
    const QStringList before = processRecords();

    // The pass is called directly, as the thread itself would look only once in 50 seconds.
    auto pass = [&] {
        switch (kind) {
        case 0: manager->retryFolders(); break;
        case 1: manager->retryProcesses(); break;
        case 2: manager->retryFtpSendTransfer(); break;
        default: manager->retryMailSendTransfer(); break;
        }
    };
    // The records are 599 seconds old, one second short of the interval, so nothing may change.
    m_clock->set(QDateTime(kStart.date(), QTime(12, 9, 59)));
    pass();
    QCOMPARE(processRecords(), before);
    // Exactly 600 seconds: a record is due when its age reaches the interval, not only when it
    // exceeds it.
    m_clock->set(QDateTime(kStart.date(), QTime(12, 10, 0)));
    pass();
    QStringList expected = before;
    // One pass takes all due records of its kind and no others: for kind 0 both 7/1 and 7/2 go.
    // Record 7/6 is only 570 seconds old and has to stay.
    for (const QString &record : before) {
        if (record.endsWith(QStringLiteral(":%1").arg(kind)) && record != "7/6:1")
            expected.removeOne(record);
    }
    QCOMPARE(processRecords(), expected);
    QVERIFY(!manager->isProblemObject("7", element));
    if (kind == 1) {
        QVERIFY(manager->isProblemObject("7", "6")); // made later
        // Now 12:10:30, when element 6 reaches its own 600 seconds. Age counts per record, not per
        // kind.
        m_clock->advanceSecs(30);
        pass();
        QVERIFY(!manager->isProblemObject("7", "6"));
    }
}

void tst_ProblemProcesses::timerSetup()
{
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    // One record of each kind, because a thread runs only while it has both an interval and a
    // record waiting.
    for (const char *id : {"1", "5", "8", "9"})
        manager->addProblemObject(m_flow7.get(), id, "Control", QString(), "x", nullptr);
    for (int kind = 0; kind < 4; ++kind)
        QVERIFY(!manager->retryThread(kind)->isRunning()); // not until an interval is set
    // One minute gives a look every 60000 / 12 = 5000 ms. Zero and negative values both mean no
    // timed retry, so the threads for kinds 2 and 3 stay off.
    manager->setRetryIntervals(1, 2, 0, -1);
    QVERIFY(manager->retryThread(0)->isRunning());
    QCOMPARE(manager->retryThread(0)->interval(), 5000UL);
    QCOMPARE(manager->retryThread(1)->retryInterval(), qint64(120000));
    QVERIFY(!manager->retryThread(2)->isRunning());
    QVERIFY(!manager->retryThread(3)->isRunning());
    // Setting an interval to zero must have ended the thread by the time the call returns, as the
    // next check does not wait. For kind 1, three minutes give 180000 / 12 = 15000 ms.
    manager->setRetryIntervals(0, 3, 1, 1);
    QVERIFY(!manager->retryThread(0)->isRunning());
    QVERIFY(manager->retryThread(1)->isRunning());
    QCOMPARE(manager->retryThread(1)->interval(), 15000UL); // a running thread takes new values
    manager->setRetryIntervals(4, 3, 1, 1); // started again
    QVERIFY(manager->retryThread(0)->isRunning());

    ProblemTransferManager *transfers = ProblemTransferManager::instance();
    transfers->addProblemObject("7", "FTPReceive", "4", "FTP receive", "a.pdf", "/in/a.pdf", nullptr);
    transfers->addProblemObject("7", "MailReceive", "3", "Mail receive", "b", "/in/b", nullptr);
    // The receive threads follow the same arithmetic: two minutes give 120000 / 12 = 10000 ms.
    transfers->setRetryIntervals(2, 0);
    QVERIFY(transfers->retryThread(0)->isRunning());
    QCOMPARE(transfers->retryThread(0)->interval(), 10000UL);
    QVERIFY(!transfers->retryThread(1)->isRunning());
}

void tst_ProblemProcesses::timerThreadRetries()
{
    // A minute of 600 ms also makes the retry interval 600 ms, so one second on the fake clock is
    // enough to make a record due.
    CommonRetryThread::setMinuteLength(600); // a look every 50 ms
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    manager->addProblemObject(m_flow7.get(), "5", "Script", QString(), "failed", nullptr);
    manager->addProblemObject(m_flow7.get(), "1", "Control", QString(), "x", nullptr);
    manager->setRetryIntervals(0, 1, 0, 0);
    // Several looks take place in this real time, but the clock stands still and the record's age
    // stays zero.
    QTest::qWait(200);
    QVERIFY(manager->isProblemObject("7", "5")); // not yet a retry interval old
    m_clock->advanceSecs(1);
    QTRY_VERIFY(!manager->isProblemObject("7", "5"));
    QVERIFY(manager->isProblemObject("7", "1")); // its thread does not run
}

void tst_ProblemProcesses::retryThreadsRunOnDemand_data()
{
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("element"); // of flow 7; for transfers, the type
    QTest::newRow("folders") << false << 0 << "1";
    QTest::newRow("external processes") << false << 1 << "5";
    QTest::newRow("FTP sends") << false << 2 << "8";
    QTest::newRow("mail sends") << false << 3 << "9";
    QTest::newRow("FTP receives") << true << 0 << "FTPReceive";
    QTest::newRow("mail receives") << true << 1 << "MailReceive";
}

void tst_ProblemProcesses::retryThreadsRunOnDemand()
{
    QFETCH(bool, transfer);
    QFETCH(int, kind);
    QFETCH(QString, element);
    CommonRetryThread::setMinuteLength(600); // a look every 50 ms
    ProblemProcessManager *processes = ProblemProcessManager::instance();
    ProblemTransferManager *transfers = ProblemTransferManager::instance();
    // Intervals are set while there are no records, the reverse order of timerSetup(). The threads
    // must wait for the first record.
    processes->setRetryIntervals(1, 1, 1, 1);
    transfers->setRetryIntervals(1, 1);
    // The same thread object serves both rounds below, so it has to be able to start again after
    // it ended.
    CommonRetryThread *thread =
        transfer ? transfers->retryThread(kind) : processes->retryThread(kind);
    auto add = [&] {
        if (transfer)
            transfers->addProblemObject("7", element, "4", "Receive", "a.pdf", "/in/a.pdf", nullptr);
        else
            processes->addProblemObject(m_flow7.get(), element, "Control", QString(), "x", nullptr);
    };
    auto waiting = [&] {
        return transfer ? transfers->hasRecords(kind) : processes->isProblemObject("7", element);
    };
    // An interval alone starts no thread: no record waits.
    for (int other = 0; other < 4; ++other)
        QVERIFY(!processes->retryThread(other)->isRunning());
    QVERIFY(!transfers->retryThread(0)->isRunning());
    QVERIFY(!transfers->retryThread(1)->isRunning());
    for (int round = 0; round < 2; ++round) { // the second start follows a thread that ended
        // The record itself starts the thread, and before the call returns: the next check does
        // not wait for it.
        add();
        QVERIFY(thread->isRunning());
        // Sixty seconds is far more than the shortened interval of 600 ms, so the next look finds
        // the record due.
        m_clock->advanceSecs(60);
        QTRY_VERIFY(!waiting());
        QTRY_VERIFY(!thread->isRunning()); // ends after the look that left no record
    }
    // Without an interval a record starts nothing.
    if (transfer)
        transfers->setRetryIntervals(0, 0);
    else
        processes->setRetryIntervals(0, 0, 0, 0);
    add();
    QVERIFY(!thread->isRunning());
}

void tst_ProblemProcesses::recordRacesEndingRetryThread()
{
    // A record made while the folders' thread ends after its last look is
    // retried all the same: the thread stays, or starts again.
    CommonRetryThread::setMinuteLength(12); // a look every millisecond
    // Stretches the moment between the last look and the end of the thread, which is where a new
    // record could be lost.
    CommonRetryThread::setEndPause(1);      // the thread takes its time to end
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    manager->setRetryIntervals(1, 0, 0, 0);
    CommonRetryThread *thread = manager->retryThread(0);
    std::atomic<int> stranded{0};
    std::atomic<int> restarts{0};
    // Records are added from a thread of their own, with as little delay as possible after the
    // previous one went away, to hit the ending thread often.
    QThread *adder = QThread::create([&] {
        for (int round = 0; round < 300 && stranded.load() == 0; ++round) {
            // Read before the record is added, since adding may start the thread. A thread found
            // stopped here means the record had to start it again.
            const bool wasRunning = thread->isRunning();
            manager->addProblemObject(m_flow7.get(), "1", "Control", QString(), "x", nullptr);
            if (!wasRunning)
                restarts.fetch_add(1);
            m_clock->advanceSecs(2); // the record is due at the next look
            // A lost record would wait forever, so each round gives up after ten seconds, and the
            // loop stops at the first record left behind.
            QDeadlineTimer deadline(10000);
            while (manager->isProblemObject("7", "1") && !deadline.hasExpired())
                QThread::yieldCurrentThread(); // a new record comes as soon as it can
            if (manager->isProblemObject("7", "1"))
                stranded.fetch_add(1);
        }
    });
    adder->start();
    QVERIFY(adder->wait(120000));
    delete adder;
    QCOMPARE(stranded.load(), 0);
    // If the thread had never been found stopped, the rounds would not show that a record can
    // start it again.
    QVERIFY(restarts.load() > 0); // the thread did end between records
    QTRY_VERIFY(!thread->isRunning());
}

// ---------------------------------------------------------------------------
// Transfers

void tst_ProblemProcesses::transferRecords_data()
{
    // Transfer kinds have their own numbers: 0 for FTP receives, 1 for mail receives and 2 for
    // everything else.
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("kind");
    QTest::newRow("FTP receive") << "FTPReceive" << 0;
    QTest::newRow("mail receive") << "MailReceive" << 1;
    QTest::newRow("other") << "Script" << 2;
}

void tst_ProblemProcesses::transferRecords()
{
    QFETCH(QString, type);
    QFETCH(int, kind);
    ProblemTransferManager *manager = ProblemTransferManager::instance();
    LogMessage first;
    first.severity = SevError;
    first.operation = "Can't connect";
    // Unlike a process record, a transfer record collects every job. The time and the module stay
    // those of the first failure, while the second one only adds its job.
    manager->addProblemObject("7", type, "4", "FTP receive", "a.pdf", "/in/a.pdf", &first);
    m_clock->advanceSecs(60);
    manager->addProblemObject("7", type, "4", "Other module", "b.pdf", "/in/b.pdf", nullptr);
    QCOMPARE(transferList(), QStringList(QStringLiteral("7/4:%1").arg(kind)));
    const ProblemTransferInfo info = manager->getProblemObjects().first().value("4");
    QCOMPARE(info.time, kStart);
    // The trailing separator is part of the prefix; retryTransferOnDemand() does not accept an id
    // without it.
    QCOMPARE(info.dashboardIdPrefix(), QStringLiteral("Transfer_7_4_"));
    QCOMPARE(info.module, QStringLiteral("FTP receive"));
    QCOMPARE(info.jobs.size(), 2);
    QCOMPARE(info.jobs.at(0).job, QStringLiteral("a.pdf"));
    QCOMPARE(info.jobs.at(0).path, QStringLiteral("/in/a.pdf"));
    QCOMPARE(info.jobs.at(0).logMessage, first);
    QCOMPARE(info.jobs.at(1).job, QStringLiteral("b.pdf"));
    // A failure reported without a log message is stored with a default one.
    QCOMPARE(info.jobs.at(1).logMessage, LogMessage());
    manager->resetFlow("7");
    QVERIFY(transferList().isEmpty());
}

void tst_ProblemProcesses::retryTransferOnDemand_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<bool>("result");
    // Result and erased differ on purpose: a retry can fail and still forget its record.
    QTest::addColumn<bool>("erased");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("woken");
    // What follows the prefix "Transfer_7_4_" plays no part in the match; "x", "1" and nothing at
    // all find the same record.
    QTest::newRow("FTP receive") << "FTPReceive" << "Transfer_7_4_x" << true << true << true
                                 << "7/4" << "";
    // The folder is asked for and not found, so the retry fails, but the record is erased all the
    // same.
    QTest::newRow("FTP receive without folder") << "FTPReceive" << "Transfer_7_4_" << false
                                                << false << true << "7/4" << "";
    QTest::newRow("mail receive") << "MailReceive" << "Transfer_7_4_1" << false << true << true
                                  << "" << "7/4";
    // Kind 2 has nothing to ask or wake. The call returns false and still erases the record.
    QTest::newRow("other kind") << "Script" << "Transfer_7_4_1" << false << false << true << ""
                                << "";
    // The last two rows do not match the record at all, so it stays and the fake sees no request.
    QTest::newRow("no trailing separator") << "FTPReceive" << "Transfer_7_4" << true << false
                                           << false << "" << "";
    QTest::newRow("process id") << "FTPReceive" << "Process_7_4_" << true << false << false << ""
                                << "";
}

void tst_ProblemProcesses::retryTransferOnDemand()
{
    QFETCH(QString, type);
    QFETCH(QString, id);
    QFETCH(bool, withFolder);
    QFETCH(bool, result);
    QFETCH(bool, erased);
    QFETCH(QString, asked);
    QFETCH(QString, woken);
    FakeFtpMailManager ftpMail;
    // Any watch folder will do, as the test only cares whether the manager gets one. It is
    // declared before it is put into the fake, which borrows it.
    WatchFolder folder(QDir::tempPath(), 60);
    if (withFolder)
        ftpMail.folders.insert("7/4", &folder);
    ProblemTransferManager *manager = ProblemTransferManager::instance();
    manager->setFtpMailManager(&ftpMail);
    manager->addProblemObject("7", type, "4", "FTP receive", "a.pdf", "/in/a.pdf", nullptr);
    QCOMPARE(manager->retryTransferOnDemand(id), result);
    QCOMPARE(transferList().isEmpty(), erased);
    QCOMPARE(ftpMail.asked.join(','), asked);
    QCOMPARE(ftpMail.woken.join(','), woken);
    // A second retry must find nothing once the record is gone.
    if (erased)
        QVERIFY(!manager->retryTransferOnDemand(id)); // nothing left
    manager->setFtpMailManager(nullptr);
}

void tst_ProblemProcesses::timedReceiveRetries()
{
    FakeFtpMailManager ftpMail;
    WatchFolder folder(QDir::tempPath(), 60);
    ftpMail.folders.insert("7/4", &folder);
    ftpMail.folders.insert("7/5", &folder);
    ProblemTransferManager *manager = ProblemTransferManager::instance();
    manager->setFtpMailManager(&ftpMail);
    // Element 5 is added before element 4, so the order seen below comes from the element ids and
    // not from the order of the failures.
    manager->addProblemObject("7", "FTPReceive", "5", "FTP receive", "b.pdf", "/in/b", nullptr);
    manager->addProblemObject("7", "FTPReceive", "4", "FTP receive", "a.pdf", "/in/a", nullptr);
    manager->addProblemObject("7", "MailReceive", "6", "Mail receive", "c", "/in/c", nullptr);
    manager->setRetryIntervals(5, 5);
    // The interval is five minutes, so at 299 seconds no record is due, and at 300 all three are.
    m_clock->advanceSecs(299);
    // A pass with nothing to do counts as a success; only a retry that fails returns false.
    QVERIFY(manager->retryAllFtpReceiveTransfersOnTimer()); // none due
    QVERIFY(ftpMail.asked.isEmpty());
    m_clock->advanceSecs(1);
    // Both are due: one per pass, in element order.
    QVERIFY(manager->retryAllFtpReceiveTransfersOnTimer());
    QCOMPARE(ftpMail.asked, QStringList({"7/4"}));
    QVERIFY(manager->retryAllFtpReceiveTransfersOnTimer());
    QCOMPARE(ftpMail.asked, QStringList({"7/4", "7/5"}));
    // The FTP passes leave the mail record alone, although it has been due for just as long.
    QCOMPARE(transferList(), QStringList({"7/6:1"}));
    QVERIFY(manager->retryAllMailReceiveTransfersOnTimer());
    QCOMPARE(ftpMail.woken, QStringList({"7/6"}));
    QVERIFY(transferList().isEmpty());

    // A failed FTP retry (no receive folder) still forgets the record.
    ftpMail.folders.clear();
    // A new record gets a new time, so another 300 seconds have to pass before it is due.
    manager->addProblemObject("7", "FTPReceive", "4", "FTP receive", "a.pdf", "/in/a", nullptr);
    m_clock->advanceSecs(300);
    QVERIFY(!manager->retryAllFtpReceiveTransfersOnTimer());
    QVERIFY(transferList().isEmpty());
    manager->setFtpMailManager(nullptr);
}

// ---------------------------------------------------------------------------
// Threads

// The release steps of a retry call the flow manager, the job queue and the
// watch folders without the manager's lock: a watcher's thread may ask the
// manager meanwhile.
void tst_ProblemProcesses::releaseCallsOutWithoutLock()
{
    TicketTest::Environment env;
    IJTQueue queue;
    QVERIFY(queue.addFlowIJT("7"));
    FakeFlowManager flows;
    flows.flows.insert("7", m_flow7.get());
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    manager->setJobQueue(&queue);
    manager->setFlowManager(&flows);
    manager->addProblemObject(m_flow7.get(), "5", "Script", "/hot/_00001_a.pdf", "failed", nullptr);
    // Fetched before the retry starts, the way a watcher would already hold it.
    const std::shared_ptr<IProblemObjectRegistry> registry = BasicWatchFolder::problemObjectRegistry();
    bool served = false;
    // Written on the watcher's thread and therefore atomic. The flag above is set by the hook,
    // which runs on the thread that called retryProcess(), so a plain bool will do.
    std::atomic<bool> seen{false};
    // The hook runs in the middle of the release steps. It lets another thread add and query a
    // record and waits for it; if the manager held its lock here, that thread would be stuck and
    // the wait would run out after five seconds.
    flows.onLookup = [&] {
        QThread *watcher = QThread::create([&] {
            registry->addProblemObject(m_flow7.get(), "1", "Control", QString(),
                                       "Can not access backing folder", nullptr);
            seen = registry->isProblemObject("7", "1");
        });
        watcher->start();
        served = watcher->wait(5000);
        if (!served)
            return; // the thread is left to end once the lock is free
        delete watcher;
    };
    QVERIFY(manager->retryProcess("Process_7_5"));
    // The hook captures locals of this test, so it is removed as soon as the retry is over.
    flows.onLookup = nullptr;
    QTRY_VERIFY(manager->isProblemObject("7", "1"));
    QVERIFY2(served, "the manager was locked while it released the element");
    QVERIFY(seen);
    manager->setJobQueue(nullptr);
    manager->setFlowManager(nullptr);
    queue.clearFlowIJT("7");
}

// finalize() on one thread while a retry releases an element on another:
// new calls are refused at once, finalize waits for the retry, which ends
// normally.
void tst_ProblemProcesses::finalizeWaitsForReleaseInside()
{
    TicketTest::Environment env;
    IJTQueue queue;
    QVERIFY(queue.addFlowIJT("7"));
    FakeFlowManager flows;
    // The first semaphore tells that the retry is inside the manager, the second lets it go on.
    // This fixes the order of events without relying on sleeps.
    QSemaphore releasing;
    QSemaphore goOn;
    flows.onLookup = [&] {
        releasing.release();
        // The limit of ten seconds keeps the retry from hanging for good if the test stops before
        // it releases the semaphore.
        goOn.tryAcquire(1, 10000);
    };
    ProblemProcessManager *manager = ProblemProcessManager::instance();
    manager->setJobQueue(&queue);
    manager->setFlowManager(&flows);
    manager->addProblemObject(m_flow7.get(), "5", "Script", QString(), "failed", nullptr);
    // This second record is not part of the retry. Without it the list could be empty just because
    // the retry took its record away, and the check for refusal below would prove nothing.
    manager->addProblemObject(m_flow7.get(), "1", "Control", QString(), "x", nullptr);
    std::atomic<bool> retried{false};
    QThread *retry = QThread::create([&] { retried = manager->retryProcess("Process_7_5"); });
    retry->start();
    // finalize() may start only when the retry is known to be inside, otherwise it could be done
    // before the retry began.
    QVERIFY(releasing.tryAcquire(1, 10000));
    QThread *closer = QThread::create([] { ProblemProcessManager::finalize(); });
    closer->start();
    // Refused once finalize has begun (no records are seen then).
    QTRY_VERIFY_WITH_TIMEOUT(manager->getProblemObjects().isEmpty(), 10000);
    // Has to be read before the retry is let go. While the retry is held inside, finalize() must
    // not have returned.
    const bool waitedForRetry = !closer->isFinished();
    goOn.release();
    // Both threads use objects on this stack, so the test can not just return while one of them is
    // stuck; it ends the process instead.
    if (!retry->wait(30000) || !closer->wait(30000))
        qFatal("Deadlock: finalize and a retry inside the manager");
    delete retry;
    delete closer;
    QVERIFY(waitedForRetry);
    QVERIFY(retried);
    QVERIFY(!BasicWatchFolder::problemObjectRegistry());
    queue.clearFlowIJT("7");
}

// finalize() on one thread while an on-demand retry of a receive is inside
// the transfer manager on another: new calls are refused at once, finalize
// waits for the retry, which ends normally.
void tst_ProblemProcesses::finalizeWaitsForTransferRetryInside()
{
    QSemaphore waking;
    QSemaphore goOn;
    // Stops inside the wake call, the point where a mail retry leaves the transfer manager. The
    // request is noted only after the pause, so the entry also shows that the retry went on to its
    // end.
    class PausingMailManager : public FakeFtpMailManager
    {
    public:
        void wakeMailReceive(const QString &flowId, const QString &elementId) override
        {
            pause();
            FakeFtpMailManager::wakeMailReceive(flowId, elementId);
        }
        std::function<void()> pause;
    } ftpMail;
    ftpMail.pause = [&] {
        waking.release();
        goOn.tryAcquire(1, 10000);
    };
    ProblemTransferManager *manager = ProblemTransferManager::instance();
    manager->setFtpMailManager(&ftpMail);
    manager->addProblemObject("7", "MailReceive", "4", "Mail receive", "a", "/in/a", nullptr);
    // Again a record the retry does not touch, so that an empty list can only mean the call was
    // refused.
    manager->addProblemObject("7", "FTPReceive", "5", "FTP receive", "b", "/in/b", nullptr);
    std::atomic<bool> retried{false};
    QThread *retry = QThread::create([&] { retried = manager->retryTransferOnDemand("Transfer_7_4_"); });
    retry->start();
    // As above, finalize() starts only after the retry has reached the pause.
    QVERIFY(waking.tryAcquire(1, 10000));
    QThread *closer = QThread::create([] { ProblemTransferManager::finalize(); });
    closer->start();
    // Refused once finalize has begun (no records are seen then).
    QTRY_VERIFY_WITH_TIMEOUT(manager->getProblemObjects().isEmpty(), 10000);
    const bool waitedForRetry = !closer->isFinished();
    goOn.release();
    if (!retry->wait(30000) || !closer->wait(30000))
        qFatal("Deadlock: finalize and a retry inside the transfer manager");
    delete retry;
    delete closer;
    QVERIFY(waitedForRetry);
    QVERIFY(retried);
    // The wake request was completed although finalize() had already begun.
    QCOMPARE(ftpMail.woken, QStringList({"7/4"}));
}

// Watchers and alert senders on another thread while the managers are
// finalized again and again: each call reaches a live manager or is refused
// (AddressSanitizer reports a call that runs on inside a deleted one).
void tst_ProblemProcesses::callersRaceFinalize()
{
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // The flow is used by the caller's thread, which is waited for before this test ends and
    // cleanup() releases the flow.
    Flow *flow = m_flow7.get();
    QThread *caller = QThread::create([&] {
        while (!stop) {
            // Makes a new manager whenever the last one was finalized, so that the calls below
            // often have something to reach.
            ProblemProcessManager::instance();
            // The manager can be finalized between the two calls, so no registry is a normal
            // result. The shared pointer keeps the registry alive even if its manager goes away
            // during the calls.
            if (const std::shared_ptr<IProblemObjectRegistry> registry
                = BasicWatchFolder::problemObjectRegistry()) {
                // The three calls may meet different managers or none, so their results are not
                // looked at.
                registry->addProblemObject(flow, "5", "Script", QString(), "failed", nullptr);
                registry->isProblemObject("7", "5");
                registry->resetProblemObject("7", "5");
            }
            AlertManager::instance()->addMessage("text");
            AlertManager::instance()->takeMessages();
            ++rounds;
        }
    });
    caller->start();
    // Finalized again and again until the caller went round often enough.
    QElapsedTimer timer;
    timer.start();
    // Counts rounds of the caller instead of passes of this loop, so a slow caller still gets its
    // share of races. The limit of 20 seconds keeps a stuck caller from holding up the loop.
    while (rounds.load() < 300 && timer.elapsed() < 20000) {
        ProblemProcessManager::finalize();
        AlertManager::finalize();
    }
    // The caller must have stopped before the last checks, as its resets would run alongside them.
    stop = true;
    QVERIFY(caller->wait(30000));
    delete caller;
    // The manager made last still works.
    ProblemProcessManager::instance()->addProblemObject(flow, "1", "Control", QString(), "x",
                                                        nullptr);
    QVERIFY(BasicWatchFolder::problemObjectRegistry()->isProblemObject("7", "1"));
}

// Runs with a core application only, as no test needs a window. The generated moc code is included
// below because the test class is declared in a source file.
QTEST_GUILESS_MAIN(tst_ProblemProcesses)
#include "tst_problemprocesses.moc"
