/*
 * Tests how overdue jobs waiting at a checkpoint are routed, by direct calls of timeoutPushJob()
 * and by CheckpointTimeoutThread. Except in the test of an unknown flow, addFlow() loads a flow,
 * waiting() puts a job into its checkpoint with an entry time in the past, and a pass is run.
 * takeRouted() then empties the queue and tells which connections were taken, while ticket() shows
 * the state of the job. The environment, the fake clock and the lists of jobs and flows are shared
 * by the helpers; init() builds them and cleanup() takes them down in a fixed order.
 */
#include "serverqueriesfixture.h"
#include "server/core/checkpointtimeoutthread.h"
#include "core/files/filehandler.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/jobqueue.h"
#include "core/metadata/metadata.h"
#include "tests/support/fakeclock.h"
#include "tests/support/logcapture.h"
#include <QDirIterator>
#include <QTest>

using namespace DVCore;
using namespace QueriesTest;

namespace {

// waiting() sets the fake clock back from this moment and then returns to it, so the age of a job
// is exact to the minute.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));
const QString kJob = QStringLiteral("000B1");

} // namespace

// Qt Test runs init() and cleanup() around each test function and around each data row of pass(),
// so rows can use the same flow and job ids.
class tst_CheckpointTimeout : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pass_data();
    void pass();
    void metadataGoesAlong();
    void unknownFlow();
    void threadRoutesOnlyRunningFlows();

private:
    // Flow `flowId` with checkpoint 4 (its folder "cp<flowId>") and the
    // connections "Late" (11) and "Fine" (12) to a folder.
    Flow *addFlow(const QString &flowId, const QList<QPair<QString, QString>> &checkpointFields);
    // A job that entered the checkpoint of the flow `minutesAgo` before now.
    void waiting(const QString &jobId, Flow *flow, int minutesAgo);
    // The ticket is looked up anew on each call and, when used within one expression, deleted at
    // the end of it, so a check sees the state after the routing and not that of an older object.
    std::unique_ptr<IJT> ticket(const QString &jobId)
    {
        return std::unique_ptr<IJT>(FileManager::instance()->getFileIJTByPrefix(jobId));
    }
    // The routed tickets queued for the flows (taken out of the queue).
    QStringList takeRouted();
    QString path(const QString &name) const { return m_env->root.filePath(name); }

    std::unique_ptr<Environment> m_env;
    std::unique_ptr<CountManager> m_counters;
    std::unique_ptr<TestSupport::FakeClock> m_clock;
    std::unique_ptr<TestSupport::LogCapture> m_capture;
    // Filled by waiting() and addFlow(), so that cleanup() can undo their work even when a failed
    // check ends a test early.
    QStringList m_jobs;
    QStringList m_flows;
};

void tst_CheckpointTimeout::init()
{
    // The environment comes first, because the counters need its tickets folder and path() needs
    // its root.
    m_env.reset(new Environment);
    m_counters.reset(new CountManager);
    m_counters->setTicketsFolder(m_env->tickets);
    m_counters->setFileName(path(QStringLiteral("CountSettings.xml")));
    // The file manager gets a plain pointer; the counters stay owned by this class.
    FileManager::instance()->setCountManager(m_counters.get());
    QDir().mkpath(path(QStringLiteral("problem")));
    FileHandler::setProblemFolder(path(QStringLiteral("problem")));
    m_clock.reset(new TestSupport::FakeClock(kNow));
    m_capture.reset(new TestSupport::LogCapture);
}

void tst_CheckpointTimeout::cleanup()
{
    m_capture.reset();
    // Needs the server, so it runs before m_env is reset.
    takeRouted();
    // The file manager is a singleton: a job still acquired here would be acquired in the next
    // test too, which uses the same id.
    for (const QString &jobId : std::as_const(m_jobs))
        FileManager::instance()->releaseJobByCheckpoint(jobId);
    m_jobs.clear();
    for (const QString &flowId : std::as_const(m_flows))
        m_env->server->jobQueue()->clearFlowIJT(flowId);
    m_flows.clear();
    // Must come before m_counters is reset, or the singleton would keep a pointer to a deleted
    // object.
    FileManager::instance()->setCountManager(nullptr);
    FileHandler::setProblemFolder(QString());
    m_env.reset();
    m_clock.reset();
    m_counters.reset();
}

Flow *tst_CheckpointTimeout::addFlow(const QString &flowId,
                                     const QList<QPair<QString, QString>> &checkpointFields)
{
    QList<QPair<QString, QString>> fields = {{"Type", "Checkpoint"},
                                             {"Name", "Approve"},
                                             {"Path", path(QStringLiteral("cp") + flowId)}};
    fields += checkpointFields;
    QDir().mkpath(path(QStringLiteral("cp") + flowId));
    // Both connections lead from checkpoint 4 to the same folder, so only the id, 11 or 12, tells
    // which decision was made.
    Flow *flow = m_env->addFlow(flowXml(
        flowId, QStringLiteral("Flow ") + flowId,
        object("4", fields)
            + object("2", {{"Type", "Folder"}, {"Name", "Out"}, {"Path", path(QStringLiteral("out"))}})
            + connection("11", "4", "2", "Late") + connection("12", "4", "2", "Fine")));
    // A null flow is passed on for the caller to check; only a loaded one gets a ticket queue and
    // an entry for cleanup().
    if (flow) {
        m_env->server->jobQueue()->addFlowIJT(flowId);
        m_flows.append(flowId);
    }
    return flow;
}

void tst_CheckpointTimeout::waiting(const QString &jobId, Flow *flow, int minutesAgo)
{
    // The clock is turned back while the ticket is made and stamped: 6 minutes ago gives an entry
    // time of 11:54.
    m_clock->set(kNow.addSecs(-60 * qint64(minutesAgo)));
    std::unique_ptr<IJT> made(m_env->makeJob(jobId, path(QStringLiteral("cp") + flow->getId()),
                                             QStringLiteral("card.pdf"), flow, QStringLiteral("4"),
                                             QStringLiteral("Checkpoint")));
    made->setCheckpointEnterTime();
    // The ticket object ends with this function, so the entry time has to be saved to be found by
    // the pass.
    made->save();
    m_clock->set(kNow);
    m_jobs.append(jobId);
}

QStringList tst_CheckpointTimeout::takeRouted()
{
    QStringList connections;
    IJTQueue *queue = m_env ? m_env->server->jobQueue() : nullptr;
    // Takes tickets until a round brings none. The limit of 20 rounds keeps a queue that never
    // runs empty from hanging the test.
    for (int round = 0; queue && round < 20; ++round) {
        const QList<IJT *> tickets = queue->getExecutableIJTs({QStringLiteral("Folder")});
        if (tickets.isEmpty())
            break;
        for (IJT *routed : tickets) {
            // The connection is read first, since the ticket is not to be used after it has been
            // finalized.
            connections.append(routed->getCopiedForConnection());
            queue->finalizeExecutableIJT(routed);
        }
    }
    // Sorted, so that comparisons don't depend on the order in which the queue gives out its
    // tickets.
    connections.sort();
    return connections;
}

void tst_CheckpointTimeout::pass_data()
{
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("delay");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("failConnection");
    QTest::addColumn<int>("minutesAgo");
    QTest::addColumn<bool>("routed");
    QTest::newRow("minutes passed") << "Yes" << "5" << "Minutes" << "Late" << 6 << true;
    QTest::newRow("minutes not yet") << "Yes" << "5" << "Minutes" << "Late" << 4 << false;
    // The deadline itself counts as passed: 2 hours are 120 minutes, and 119 in the next row are
    // too few.
    QTest::newRow("hours at the deadline") << "Yes" << "2" << "Hours" << "Late" << 120 << true;
    QTest::newRow("hours a minute early") << "Yes" << "2" << "Hours" << "Late" << 119 << false;
    // A day has 1440 minutes; the two rows lie one minute on either side.
    QTest::newRow("days passed") << "Yes" << "1" << "Days" << "Late" << 1441 << true;
    QTest::newRow("days not yet") << "Yes" << "1" << "Days" << "Late" << 1439 << false;
    // An unknown unit leaves the deadline at the entry time, so a job that entered just now is
    // already overdue.
    QTest::newRow("other unit adds nothing") << "Yes" << "5" << "Weeks" << "Late" << 0 << true;
    // A delay of zero or less means no time-out at all, even after 100000 minutes, which is about
    // 69 days.
    QTest::newRow("no delay") << "Yes" << "0" << "Minutes" << "Late" << 100000 << false;
    QTest::newRow("negative delay") << "Yes" << "-5" << "Minutes" << "Late" << 100000 << false;
    QTest::newRow("time-outs off") << "No" << "5" << "Minutes" << "Late" << 100000 << false;
    // "Routed" means here that the job leaves the checkpoint; with no matching connection it goes
    // to the problem jobs. Names are compared with regard to case, so "late" in the next row
    // matches nothing.
    QTest::newRow("no failure connection") << "Yes" << "5" << "Minutes" << "" << 6 << true;
    QTest::newRow("unknown failure connection") << "Yes" << "5" << "Minutes" << "late" << 6 << true;
}

void tst_CheckpointTimeout::pass()
{
    QFETCH(QString, enabled);
    QFETCH(QString, delay);
    QFETCH(QString, unit);
    QFETCH(QString, failConnection);
    QFETCH(int, minutesAgo);
    QFETCH(bool, routed);
    Flow *flow = addFlow(QStringLiteral("F1"), {{"FailJobsAfterTimeout", enabled},
                                                {"TimeoutDelay", delay},
                                                {"Unit", unit},
                                                {"FailConnection", failConnection}});
    QVERIFY(flow);
    waiting(kJob, flow, minutesAgo);
    const QString jobPath = path(QStringLiteral("cpF1/_") + kJob + QStringLiteral("_card.pdf"));
    // Without this check, the later one that the file is gone could pass for a job that was never
    // there.
    QVERIFY(QFileInfo::exists(jobPath));

    m_env->server->timeoutPushJob(QStringLiteral("F1"));

    const bool named = failConnection == QLatin1String("Late");
    if (!routed) {
        QVERIFY(takeRouted().isEmpty());
        QVERIFY(QFileInfo::exists(jobPath));
        QVERIFY(ticket(kJob)->getState() != IJTStateCopied);
    } else if (named) {
        // Along the connection named as the failure connection only.
        QCOMPARE(takeRouted(), QStringList{QStringLiteral("11")});
        QCOMPARE(ticket(kJob)->getState(), IJTStateCopied);
    } else {
        // A decision naming no connection: the job goes to the problem jobs.
        QVERIFY(takeRouted().isEmpty());
        QVERIFY(!QFileInfo::exists(jobPath));
        QDirIterator problems(path(QStringLiteral("problem")), QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(problems.hasNext());
        // Only the end of the name is compared, which leaves open what precedes it in the problem
        // folder.
        QVERIFY(problems.next().endsWith(QStringLiteral("card.pdf")));
    }
    // A second pass routes nothing more.
    m_env->server->timeoutPushJob(QStringLiteral("F1"));
    QVERIFY(takeRouted().isEmpty());
}

void tst_CheckpointTimeout::metadataGoesAlong()
{
    const QString fieldsXml = QStringLiteral(
        "<ValueDescription><MetadataField Label=\"Approved by\">nobody"
        "</MetadataField></ValueDescription>");
    Flow *flow = addFlow(QStringLiteral("F1"), {{"FailJobsAfterTimeout", "Yes"},
                                                {"TimeoutDelay", "1"},
                                                {"Unit", "Minutes"},
                                                {"FailConnection", "Late"},
                                                {"Metadata", "Yes"},
                                                {"MetadataFields", fieldsXml},
                                                {"DatasetName", "Decision"}});
    QVERIFY(flow);
    waiting(kJob, flow, 2);
    m_env->server->timeoutPushJob(QStringLiteral("F1"));
    QCOMPARE(takeRouted(), QStringList{QStringLiteral("11")});
    // Looked up after the pass, so the dataset found is the one that the routing attached to the
    // job's ticket.
    std::unique_ptr<IJT> routed = ticket(kJob);
    std::unique_ptr<Metadata> dataset(routed->getDataset(QStringLiteral("Decision")));
    QVERIFY(dataset);
}

void tst_CheckpointTimeout::unknownFlow()
{
    m_env->server->timeoutPushJob(QStringLiteral("F9"));
    QVERIFY(m_capture->contains(QStringLiteral("Invalid flow pointer: F9")));
}

// The thread's passes route the overdue job of the running flow and leave
// the one of the flow that is not running.
void tst_CheckpointTimeout::threadRoutesOnlyRunningFlows()
{
    const QList<QPair<QString, QString>> fields = {{"FailJobsAfterTimeout", "Yes"},
                                                   {"TimeoutDelay", "1"},
                                                   {"Unit", "Minutes"},
                                                   {"FailConnection", "Late"}};
    Flow *running = addFlow(QStringLiteral("F1"), fields);
    Flow *stopped = addFlow(QStringLiteral("F2"), fields);
    QVERIFY(running && stopped);
    // Both flows have the same settings and equally old jobs; the running state is the only
    // difference that can decide.
    m_env->server->setFlowState(QStringLiteral("F1"), SarocServer::FlowRunning, true);
    const QString stoppedJob = QStringLiteral("000B2");
    waiting(kJob, running, 5);
    waiting(stoppedJob, stopped, 5);

    CheckpointTimeoutThread thread(m_env->server.get(), 10);
    thread.start();
    // The pass runs on the other thread, so the state is polled, with a new ticket lookup at each
    // try.
    QTRY_VERIFY_WITH_TIMEOUT(ticket(kJob)->getState() == IJTStateCopied, 20000);
    // Two more waits begun: at least one whole pass ran after the routing.
    const quint64 waits = thread.waitsBegun();
    // If 7 waits had begun, this waits for the 9th: the pass between the 8th and the 9th lies
    // wholly after the routing.
    QTRY_VERIFY_WITH_TIMEOUT(thread.waitsBegun() >= waits + 2, 20000);
    // Stopped before the checks, so that no pass changes tickets or the queue while they are read.
    thread.stop();
    QVERIFY(ticket(stoppedJob)->getState() != IJTStateCopied);
    // A job that was left alone must not stay acquired either.
    QVERIFY(!FileManager::instance()->jobIsAcquiredByCheckpoint(stoppedJob));
    QCOMPARE(takeRouted(), QStringList{QStringLiteral("11")});
}

QTEST_MAIN(tst_CheckpointTimeout)
#include "tst_checkpointtimeout.moc"
