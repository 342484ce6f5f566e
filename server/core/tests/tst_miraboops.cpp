/*
 * Drives the server calls by which web clients list submit points and checkpoints, hand in jobs,
 * lock, route and replace them. Each test runs against a fresh environment with one flow "F1", a
 * user database with three groups' rights and real folders, and checks the return values together
 * with the tickets, the files and the job queue. FileManager and FileHandler keep state outside
 * that environment, so init() hands them the test's objects and cleanup() takes these back before
 * they are destroyed. The last tests run calls in parallel: a lock must not overwrite a routed
 * ticket, and one client's submission must not hold up another's look-ups.
 */
#include "serverqueriesfixture.h"
#include "server/elements/checkpointrecords.h"
#include "core/files/filehandler.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/jobqueue.h"
#include "tests/support/logcapture.h"
#include "tests/support/loghold.h"
#include <QTest>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <thread>

using namespace DVCore;
using namespace QueriesTest;

namespace {

// Stands in the place of a name when a look-up is refused. names() also uses it to tell the
// refused rows from the others.
const QString kError = QStringLiteral("Error: see logs for details");
const QString kJob = QStringLiteral("000A1");

// anna's group (anna and cara) may use the submit points 6 and 9 and the
// checkpoint 4; bert's group may use nothing; the administrator may use everything.
const char *const kRights =
    "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
    "(2, 'G1', 0, 0, 0), (3, 'G2', 0, 0, 0);"
    "insert into users (name, fullname, email, usersgroup) values "
    "('anna', 'Anna A', NULL, 2), ('bert', 'Bert B', NULL, 3), ('cara', 'Cara C', NULL, 2);"
    "insert into points (id, flowid, elementid, type, pointexists) values "
    "(10, 'F1', '6', 'SubmitPoint', 1), (11, 'F1', '4', 'Checkpoint', 1), "
    "(12, 'F1', '9', 'SubmitPoint', 1), (13, 'F2', '8', 'Checkpoint', 1);"
    "insert into permissions values (2, 10), (2, 11), (2, 12), (2, 13);";

} // namespace

// QTest runs init() and cleanup() around each data row as well, so every row has its own server,
// databases and folders, and the same job id can be used again.
class tst_MiraboOps : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listings_data();
    void listings();
    void names_data();
    void names();
    void putSubmitPointJob_data();
    void putSubmitPointJob();
    void checkpointJob_data();
    void checkpointJob();
    void pushRoutesOnce();
    void locks_data();
    void locks();
    void lockUser_data();
    void lockUser();
    void replace_data();
    void replace();
    void lockRacesReplace();
    void clientsGoOnWhileOneSubmits();

private:
    // A job waiting in checkpoint 4 with its ticket; its path.
    QString waitingJob(const QString &jobId, const QString &name = QStringLiteral("card.pdf"));
    QString upload(const QString &name, const QByteArray &content = "new");
    // Hands over ownership of the ticket found for the job id. Tests fetch it after the operation
    // they check, so they see the stored state and not an object of their own. The look-up goes by
    // prefix, so a job id must not be the beginning of another one in the same test.
    std::unique_ptr<IJT> ticket(const QString &jobId)
    {
        return std::unique_ptr<IJT>(FileManager::instance()->getFileIJTByPrefix(jobId));
    }
    QString path(const char *name) const { return m_env->root.filePath(QLatin1String(name)); }

    std::unique_ptr<Environment> m_env;
    std::unique_ptr<CountManager> m_counters;
    std::unique_ptr<TestSupport::LogCapture> m_capture;
    // Not deleted here; it is not used after m_env is reset.
    Flow *m_flow = nullptr;
    QStringList m_taken; // job ids to release from the taken set
};

// Sets up what the server needs from the outside in: global helpers, user rights, folders, the
// flow, its place in the job queue. The log capture comes last, so messages of the setup are not
// in it.
void tst_MiraboOps::init()
{
    m_env.reset(new Environment);
    m_counters.reset(new CountManager);
    m_counters->setTicketsFolder(m_env->tickets);
    m_counters->setFileName(path("CountSettings.xml"));
    // FileManager is a single shared instance that gets a plain pointer, so cleanup() has to clear
    // it before the counters are destroyed.
    FileManager::instance()->setCountManager(m_counters.get());
    FileHandler::setProblemFolder(path("problem"));
    QDir().mkpath(path("problem"));
    // Inserts give no rows back, so any text returned here fails the setup.
    QCOMPARE(sqlite(m_env->userDatabase(), kRights), QString());
    // "sp9" is left out on purpose: submit point 9 refers to it and needs a path that does not
    // exist.
    for (const char *folder : {"sp6", "sp7", "cp4", "cp8", "out", "uploads"})
        QDir().mkpath(path(folder));
    // Submit points 6 "Upload", 7 "Private", 9 "Gone" (no folder);
    // checkpoints 4 "Approve" (replacing allowed) and 8 "Secret".
    m_flow = m_env->addFlow(flowXml(
        "F1", "Proofs",
        object("6", {{"Type", "SubmitPoint"}, {"Name", "Upload"}, {"Path", path("sp6")}})
            + object("7", {{"Type", "SubmitPoint"}, {"Name", "Private"}, {"Path", path("sp7")}})
            + object("9", {{"Type", "SubmitPoint"}, {"Name", "Gone"}, {"Path", path("sp9")}})
            + object("4", {{"Type", "Checkpoint"}, {"Name", "Approve"}, {"Path", path("cp4")},
                           {"AllowReplacingJob", "Yes"}})
            + object("8", {{"Type", "Checkpoint"}, {"Name", "Secret"}, {"Path", path("cp8")}})
            + object("2", {{"Type", "Folder"}, {"Name", "Out"}, {"Path", path("out")}})
            + connection("5", "4", "2", "Approved") + connection("3", "8", "2")));
    QVERIFY(m_flow);
    m_env->server->jobQueue()->addFlowIJT(QStringLiteral("F1"));
    m_capture.reset(new TestSupport::LogCapture);
}

// Goes backwards through init(). The queue belongs to the server, so the flow is cleared from it
// before m_env is reset, and the counters go after FileManager has let go of them.
void tst_MiraboOps::cleanup()
{
    m_capture.reset();
    // The set of taken jobs belongs to the shared FileManager and would outlive the environment.
    // Without the release, the next test's job with the same id would count as taken from the
    // start.
    for (const QString &jobId : std::as_const(m_taken))
        FileManager::instance()->releaseJobByCheckpoint(jobId);
    m_taken.clear();
    m_env->server->jobQueue()->clearFlowIJT(QStringLiteral("F1"));
    FileManager::instance()->setCountManager(nullptr);
    FileHandler::setProblemFolder(QString());
    m_env.reset();
    m_counters.reset();
}

// The ticket object is deleted on return, so the server works from what save() has stored. The id
// is noted for release in cleanup() even if the test never takes the job.
QString tst_MiraboOps::waitingJob(const QString &jobId, const QString &name)
{
    std::unique_ptr<IJT> made(m_env->makeJob(jobId, path("cp4"), name, m_flow, QStringLiteral("4"),
                                             QStringLiteral("Checkpoint")));
    made->setCheckpointEnterTime();
    // Has to follow the enter time, which would otherwise be lost with the object.
    made->save();
    m_taken.append(jobId);
    return made->getActiveFileName();
}

// Writes over an earlier upload of the same name. The path is returned even if the file could not
// be opened, in which case the test fails at a later check.
QString tst_MiraboOps::upload(const QString &name, const QByteArray &content)
{
    const QString file = path("uploads") + QLatin1Char('/') + name;
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(content);
    return file;
}

// The leading "x" in each expected list is the entry the test puts in beforehand. Point 9 is
// listed for anna although its folder is missing; it is the look-up of its name that refuses it,
// see names_data().
void tst_MiraboOps::listings_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("flowId");
    QTest::addColumn<QStringList>("submitPoints");
    QTest::addColumn<QStringList>("checkpoints");
    // Every point in document order, also the one whose folder is missing.
    QTest::newRow("all points") << "Administrator" << "F1" << QStringList{"x", "6", "7", "9"}
                                << QStringList{"x", "4", "8"};
    QTest::newRow("permitted points") << "anna" << "F1" << QStringList{"x", "6", "9"}
                                      << QStringList{"x", "4"};
    QTest::newRow("no rights") << "bert" << "F1" << QStringList{"x"} << QStringList{"x"};
    QTest::newRow("unknown user") << "nobody" << "F1" << QStringList{"x"} << QStringList{"x"};
    // Asked by the administrator, so missing rights can't be the reason for the empty answer.
    QTest::newRow("flow not loaded") << "Administrator" << "F2" << QStringList{"x"}
                                     << QStringList{"x"};
}

void tst_MiraboOps::listings()
{
    QFETCH(QString, user);
    QFETCH(QString, flowId);
    QFETCH(QStringList, submitPoints);
    QFETCH(QStringList, checkpoints);
    QStringList ids{QStringLiteral("x")}; // appended to, never cleared
    m_env->server->miraboGetSubmitPoints(flowId, user, ids);
    QCOMPARE(ids, submitPoints);
    ids = QStringList{QStringLiteral("x")};
    m_env->server->miraboGetCheckpoints(flowId, user, ids);
    QCOMPARE(ids, checkpoints);
    if (flowId == QLatin1String("F2"))
        QVERIFY(m_capture->contains(QStringLiteral("Invalid flow pointer: F2")));
}

void tst_MiraboOps::names_data()
{
    QTest::addColumn<bool>("checkpoint");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("flowId");
    QTest::addColumn<QString>("elementId");
    QTest::addColumn<QString>("name"); // the error text when refused
    QTest::newRow("submit point") << false << "anna" << "F1" << "6" << "Upload";
    QTest::newRow("submit point of another group") << false << "anna" << "F1" << "7" << kError;
    QTest::newRow("submit point for all") << false << "Administrator" << "F1" << "7" << "Private";
    // anna has the right to point 9, so the missing folder is what refuses it.
    QTest::newRow("folder deleted") << false << "anna" << "F1" << "9" << kError;
    // anna may use element 4, but as a checkpoint; the type has to fit the call as well.
    QTest::newRow("checkpoint id of a submit point") << false << "anna" << "F1" << "4" << kError;
    QTest::newRow("flow not loaded") << false << "anna" << "F2" << "6" << kError;
    QTest::newRow("checkpoint") << true << "anna" << "F1" << "4" << "Approve";
    QTest::newRow("checkpoint without rights") << true << "bert" << "F1" << "4" << kError;
    // anna's group has a permission for an element 8, but in flow F2. The refusal shows that the
    // flow id is compared together with the element id.
    QTest::newRow("checkpoint of another group") << true << "anna" << "F1" << "8" << kError;
    QTest::newRow("unknown checkpoint") << true << "Administrator" << "F1" << "44" << kError;
    QTest::newRow("submit point id of a checkpoint") << true << "Administrator" << "F1" << "6"
                                                    << kError;
}

void tst_MiraboOps::names()
{
    QFETCH(bool, checkpoint);
    QFETCH(QString, user);
    QFETCH(QString, flowId);
    QFETCH(QString, elementId);
    QFETCH(QString, name);
    // Made for the submit point rows too, where nothing looks at it.
    waitingJob(kJob);
    const bool found = name != kError;
    if (checkpoint) {
        // Unlike the listings, this call replaces the list: "old" has to vanish when the
        // checkpoint is found and to stay when it is refused.
        QStringList jobs{QStringLiteral("old")};
        QCOMPARE(m_env->server->miraboGetCheckpointNameAndJobs(flowId, elementId, user, jobs, false),
                 name);
        QCOMPARE(jobs, found ? QStringList{kJob} : QStringList{QStringLiteral("old")});
    } else {
        // Starts with one dummy entry for the same reason: found means an emptied list, refused an
        // untouched one.
        QList<MetadataToFill> fields{MetadataToFill()};
        QCOMPARE(m_env->server->miraboGetSubmitPointName(flowId, elementId, user, fields), name);
        QCOMPARE(fields.size(), found ? 0 : 1); // no fields to fill without "Metadata"
    }
}

// Some names are adapted and others refused. An 'e' followed by U+0301 is stored as the single
// character U+00E9 and a tab becomes an underscore, while a separator, ".." or an empty name ends
// the submission.
void tst_MiraboOps::putSubmitPointJob_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("elementId");
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("plain") << "anna" << "6" << "card.pdf" << "card.pdf";
    QTest::newRow("decomposed becomes composed")
        << "anna" << "6" << QStringLiteral("cafe\u0301.pdf") << QStringLiteral("caf\u00e9.pdf");
    QTest::newRow("control character") << "anna" << "6" << "a\tb.pdf" << "a_b.pdf";
    QTest::newRow("parent") << "anna" << "6" << "../card.pdf" << "";
    QTest::newRow("dot dot") << "anna" << "6" << ".." << "";
    QTest::newRow("separator") << "anna" << "6" << "a/card.pdf" << "";
    QTest::newRow("absolute") << "anna" << "6" << "/tmp/card.pdf" << "";
    QTest::newRow("empty") << "anna" << "6" << "" << "";
    QTest::newRow("point of another group") << "anna" << "7" << "card.pdf" << "";
    QTest::newRow("no rights") << "bert" << "6" << "card.pdf" << "";
}

void tst_MiraboOps::putSubmitPointJob()
{
    QFETCH(QString, user);
    QFETCH(QString, elementId);
    QFETCH(QString, jobName);
    QFETCH(QString, stored);
    const QString received = upload(QStringLiteral("received.bin"), "content");
    QList<MetadataToFill> metadata;
    const QString jobId = m_env->server->miraboPutSubmitPointJob(
        QStringLiteral("F1"), elementId, jobName, received, user, metadata, QStringLiteral("web"));
    // The row for the other group's point looks into that point's own folder, where a wrongly
    // accepted file would land.
    const QString folder = path(elementId == QLatin1String("6") ? "sp6" : "sp7");
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    if (stored.isEmpty()) {
        QVERIFY(jobId.isEmpty());
        QVERIFY(entries.isEmpty());
        QVERIFY(QFileInfo::exists(received)); // nothing of the upload is lost
        return;
    }
    QVERIFY(!jobId.isEmpty());
    // The stored name carries the job id in front: a job 000A1 submitted as "card.pdf" would be
    // "_000A1_card.pdf". Comparing the whole list also shows that no temporary file is left.
    QCOMPARE(entries, QStringList{QStringLiteral("_%1_%2").arg(jobId, stored)});
    // The upload is used up by a successful submission; the client service need not delete it.
    QVERIFY(!QFileInfo::exists(received));
    std::unique_ptr<IJT> made = ticket(jobId);
    QVERIFY(made);
    IJFSubmitInfo submit;
    made->getSubmitInfo(submit);
    QCOMPARE(submit.userName, user);
    // The ticket records the adapted name, not the one the client sent.
    QCOMPARE(submit.file, stored);
    // The job's row is stored by the database writer's thread, shortly after.
    QTRY_COMPARE_WITH_TIMEOUT(
        sqlite(m_env->jobDatabase(),
               QStringLiteral("select count(*) from jobs where jobid='%1';").arg(jobId)),
        QStringLiteral("1"), 10000);
}

void tst_MiraboOps::checkpointJob_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("elementId");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("permitted") << "anna" << "4" << true;
    QTest::newRow("all checkpoints") << "Administrator" << "4" << true;
    QTest::newRow("no rights") << "bert" << "4" << false;
    // The administrator may use checkpoint 8, but the job waits in 4: rights alone are not enough,
    // the job has to be in the named checkpoint.
    QTest::newRow("wrong checkpoint") << "Administrator" << "8" << false;
}

// Puts the same question to three calls in turn: details, report and routing decision. All three
// have to agree on who is let through, and a refused push has to leave the ticket as it was.
void tst_MiraboOps::checkpointJob()
{
    QFETCH(QString, user);
    QFETCH(QString, elementId);
    QFETCH(bool, allowed);
    const QString jobPath = waitingJob(kJob);
    JobInfo info;
    QCOMPARE(m_env->server->miraboGetCheckpointJob(QStringLiteral("F1"), elementId, kJob, user, info,
                                                   false),
             allowed);
    // On a refusal the structure keeps its empty default, so no detail of the job gets out with
    // the false.
    QCOMPARE(info.jobName, allowed ? QStringLiteral("card.pdf") : QString());
    if (allowed)
        QCOMPARE(info.connections.value(0).connectionName, QStringLiteral("Approved"));
    // Filled beforehand because the call has to clear it in both cases, also when it refuses.
    QString report = QStringLiteral("stale");
    QCOMPARE(m_env->server->miraboGetCheckpointJobReport(QStringLiteral("F1"), elementId, kJob, user,
                                                         report),
             allowed);
    QCOMPARE(report, QString()); // no report dataset
    PushJobInfo decision;
    // Connection 5 leaves checkpoint 4, while 3 leaves checkpoint 8. The ticket must end up with
    // "5" alone, so a connection that does not start at the job's checkpoint is dropped.
    decision.connectionIds = {QStringLiteral("5"), QStringLiteral("3")};
    decision.jobName = QStringLiteral("card.pdf");
    QCOMPARE(m_env->server->miraboPushCheckpointJob(QStringLiteral("F1"), elementId, kJob, user,
                                                    decision),
             allowed);
    QCOMPARE(ticket(kJob)->getState() == IJTStateCopied, allowed);
    QCOMPARE(ticket(kJob)->getCopiedForConnection(), allowed ? QStringLiteral("5") : QString());
    // A push marks the ticket and does not move the file, which is why the file is still there for
    // the allowed rows as well.
    QVERIFY(QFileInfo::exists(jobPath));
}

// A second push has to fail even though the file still lies in the checkpoint folder; otherwise
// the job would be queued twice.
void tst_MiraboOps::pushRoutesOnce()
{
    waitingJob(kJob);
    PushJobInfo decision;
    decision.connectionIds = {QStringLiteral("5")};
    IJTQueue *queue = m_env->server->jobQueue();
    QVERIFY(m_env->server->miraboPushCheckpointJob(QStringLiteral("F1"), QStringLiteral("4"), kJob,
                                                   QStringLiteral("anna"), decision));
    // The routed job is no longer offered, nor routed a second time.
    QStringList jobs;
    m_env->server->miraboGetCheckpointNameAndJobs(QStringLiteral("F1"), QStringLiteral("4"),
                                                  QStringLiteral("anna"), jobs, true);
    QVERIFY(jobs.isEmpty());
    QVERIFY(!m_env->server->miraboPushCheckpointJob(QStringLiteral("F1"), QStringLiteral("4"), kJob,
                                                    QStringLiteral("anna"), decision));
    // Asks for "Folder" work because connection 5 leads to the folder object 2.
    const QList<IJT *> queued = queue->getExecutableIJTs({QStringLiteral("Folder")});
    QCOMPARE(queued.size(), 1);
    // Tickets handed out by the queue are given back to it this way rather than deleted by the
    // test.
    for (IJT *routed : queued)
        queue->finalizeExecutableIJT(routed);
}

// Each step: "operation|text|expected". Operations: "lock" (the text; empty
// unlocks), "unrel" (the text), "rel", "read" (expected: the lock text, or
// "?" for a job not known), "as" (the user from now on), "take" (the job
// is taken by its checkpoint).
void tst_MiraboOps::locks_data()
{
    QTest::addColumn<QStringList>("steps");
    const QString a = QStringLiteral("anna (127.0.0.1)");
    QTest::newRow("lock and read") << QStringList{"read||", "lock|" + a + "|1", "read||" + a};
    QTest::newRow("unlock") << QStringList{"lock|" + a + "|1", "lock||1", "read||"};
    // While the job is on the unrelockable list the lock is frozen: anna, who holds it, can
    // neither renew nor lift it. After "rel" the same unlock succeeds.
    QTest::newRow("unrelockable refuses lock and unlock, also to the holder")
        << QStringList{"lock|" + a + "|1", "unrel|" + a + "|1", "lock||0", "lock|" + a + "|0",
                       "lock|bert (127.0.0.2)|0", "read||" + a, "rel||1", "lock||1", "read||",
                       "lock|bert (127.0.0.2)|1"};
    // The text has to equal the stored lock exactly. After the mismatch the job is not on the
    // list, which the successful unlock proves.
    QTest::newRow("unrelockable with a text one character off")
        << QStringList{"lock|" + a + "|1", "unrel|anna (127.0.0.2)|0", "lock||1"};
    QTest::newRow("unrelockable only once")
        << QStringList{"lock|" + a + "|1", "unrel|" + a + "|1", "unrel|" + a + "|0", "rel||1",
                       "rel||0"};
    // An empty text matches a job without a lock, so an unlocked job can be frozen too; the lock
    // that follows is refused.
    QTest::newRow("unrelockable while unlocked") << QStringList{"unrel||1", "lock|" + a + "|0"};
    QTest::newRow("relockable when not listed") << QStringList{"rel||0"};
    // bert's group has no right to the checkpoint, so to him the job is unknown and each of his
    // calls fails. anna's lock and the frozen state come through his attempts unchanged.
    QTest::newRow("user of another group")
        << QStringList{"lock|" + a + "|1", "as|bert|", "read||?", "lock||0", "unrel|" + a + "|0",
                       "as|anna|", "read||" + a, "unrel|" + a + "|1", "as|bert|", "rel||0",
                       "as|anna|", "rel||1"};
    const QString c = QStringLiteral("cara (127.0.0.3)");
    QTest::newRow("another user's lock is neither replaced nor lifted")
        << QStringList{"lock|" + a + "|1", "as|cara|", "lock|" + c + "|0", "lock||0",
                       "read||" + a, "unrel|" + c + "|0", "as|anna|",
                       "lock|anna (127.0.0.9)|1", "read||anna (127.0.0.9)", "lock||1", "as|cara|",
                       "lock|" + c + "|1", "as|anna|", "lock|" + a + "|0", "read||" + c};
    // Once the job is taken by its checkpoint it is unknown even to the holder of its lock.
    QTest::newRow("taken job") << QStringList{"lock|" + a + "|1", "take||", "read||?",
                                              "lock||0", "unrel|" + a + "|0"};
}

void tst_MiraboOps::locks()
{
    QFETCH(QStringList, steps);
    waitingJob(kJob);
    SarocServer *server = m_env->server.get();
    const QString flowId = QStringLiteral("F1");
    const QString checkpointId = QStringLiteral("4");
    QString user = QStringLiteral("anna");
    for (const QString &step : std::as_const(steps)) {
        // Empty parts are kept, so "rel||1" still gives three. A lock text must not contain '|'.
        const QStringList parts = step.split(QLatin1Char('|'));
        QCOMPARE(parts.size(), 3);
        const QString &operation = parts.at(0);
        const QString &text = parts.at(1);
        const QString &expected = parts.at(2);
        if (operation == QLatin1String("as")) {
            // Changes the user for the steps that follow; the job and its lock stay as they are.
            user = text;
        } else if (operation == QLatin1String("take")) {
            FileManager::instance()->acquireJobByCheckpoint(kJob);
        } else if (operation == QLatin1String("read")) {
            bool known = false;
            const QString lock = server->miraboGetCheckpointJobLock(flowId, checkpointId, kJob, user, known);
            QVERIFY2(known == (expected != QLatin1String("?")), qPrintable(step));
            // For an unknown job the returned text has to be empty too, so that a caller who
            // ignores the flag learns nothing about the lock.
            QVERIFY2(lock == (known ? expected : QString()), qPrintable(step));
        } else {
            bool done = false;
            if (operation == QLatin1String("lock"))
                done = server->miraboSetCheckpointJobLock(flowId, checkpointId, kJob, user, text);
            else if (operation == QLatin1String("unrel"))
                done = server->miraboSetJobUnrelockable(flowId, checkpointId, kJob, user, text);
            else if (operation == QLatin1String("rel"))
                done = server->miraboSetJobRelockable(flowId, checkpointId, kJob, user);
            else
                QFAIL(qPrintable(step));
            // The step is given as the message because a row runs many steps through this one
            // line.
            QVERIFY2(done == (expected == QLatin1String("1")), qPrintable(step));
        }
    }
}

void tst_MiraboOps::lockUser_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("user");
    QTest::newRow("user and address") << "anna (127.0.0.1)" << "anna";
    QTest::newRow("name with parentheses") << "anna (x) (10.0.0.1)" << "anna (x)";
    QTest::newRow("name that begins like another") << "anna (x (10.0.0.1)" << "anna (x";
    QTest::newRow("no address") << "anna" << "anna";
    QTest::newRow("empty") << "" << "";
}

void tst_MiraboOps::lockUser()
{
    QFETCH(QString, text);
    QFETCH(QString, user);
    QCOMPARE(SarocServer::checkpointLockUser(text), user);
}

// listedAfter tells whether the checkpoint still offers the job. A failed replacement puts it back
// on offer, except where it had been routed before.
void tst_MiraboOps::replace_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<bool>("listedAfter");
    QTest::newRow("replaced and routed") << "ok" << true << false;
    QTest::newRow("upload missing") << "missing" << false << true;
    QTest::newRow("checkpoint folder gone") << "nofolder" << false << true;
    QTest::newRow("job already routed") << "routed" << false << false;
}

void tst_MiraboOps::replace()
{
    QFETCH(QString, case_);
    QFETCH(bool, replaced);
    QFETCH(bool, listedAfter);
    SarocServer *server = m_env->server.get();
    const QString flowId = QStringLiteral("F1");
    const QString checkpointId = QStringLiteral("4");
    const QString anna = QStringLiteral("anna");
    const QString lock = QStringLiteral("anna (127.0.0.1)");
    const QString jobPath = waitingJob(kJob);
    // The lock has to come first, because the unrelockable call compares its text with the stored
    // one.
    QVERIFY(server->miraboSetCheckpointJobLock(flowId, checkpointId, kJob, anna, lock));
    QVERIFY(server->miraboSetJobUnrelockable(flowId, checkpointId, kJob, anna, lock));
    PushJobInfo decision;
    decision.connectionIds = {QStringLiteral("5")};
    decision.jobName = QStringLiteral("card.pdf");
    if (case_ == QLatin1String("routed"))
        QVERIFY(server->miraboPushCheckpointJob(flowId, checkpointId, kJob, anna, decision));
    QString received = upload(QStringLiteral("card.pdf"), "replacement");
    // Changes the path and not the file, so the call gets a name under which nothing exists.
    if (case_ == QLatin1String("missing"))
        received += QStringLiteral(".gone");
    // The checkpoint folder is moved away for the one call and then put back, so that the checks
    // below can read the old file.
    const QString aside = path("cp4-aside");
    if (case_ == QLatin1String("nofolder"))
        QVERIFY(QDir().rename(path("cp4"), aside));

    // The client service takes the job before the upload thread runs.
    FileManager::instance()->acquireJobByCheckpoint(kJob);
    // Entered with the job locked, unrelockable and taken. On success all of this ends in a routed
    // ticket; on failure the call itself has to undo the taking and the freeze.
    QCOMPARE(server->miraboReplaceCheckpointJob(flowId, checkpointId, kJob, anna, received, decision),
             replaced);
    if (case_ == QLatin1String("nofolder"))
        QVERIFY(QDir().rename(aside, path("cp4")));

    QStringList jobs;
    server->miraboGetCheckpointNameAndJobs(flowId, checkpointId, anna, jobs, true);
    QCOMPARE(jobs.contains(kJob), listedAfter);
    if (listedAfter) {
        // Off the unrelockable list: the job can be locked again.
        QVERIFY(server->miraboSetCheckpointJobLock(flowId, checkpointId, kJob, anna, lock));
        // Lifts the lock just set, which also shows that it belongs to anna as usual.
        QVERIFY(server->miraboSetCheckpointJobLock(flowId, checkpointId, kJob, anna, QString()));
        QFile file(jobPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("job")); // the old file is kept
    } else {
        // A routed job stays taken, which keeps it from being offered again.
        QVERIFY(FileManager::instance()->jobIsAcquiredByCheckpoint(kJob));
        QCOMPARE(ticket(kJob)->getState(), IJTStateCopied);
        QFile file(jobPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A job already routed is not replaced behind the routing's back.
        QCOMPARE(file.readAll(), replaced ? QByteArray("replacement") : QByteArray("job"));
    }
    // Taken off the unrelockable list in every case: made relockable it was not.
    FileManager::instance()->releaseJobByCheckpoint(kJob);
    // Released just before, so that the refusal does not come from the job being taken.
    QVERIFY(!server->miraboSetJobRelockable(flowId, checkpointId, kJob, anna));
    QList<IJT *> queued = server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")});
    // The condition covers both terms before '?': one ticket for "ok" and "routed", none for
    // "missing" and "nofolder". For "routed" it also shows that the failed replacement did not
    // queue the job again.
    QCOMPARE(queued.size(), replaced || case_ == QLatin1String("routed") ? 1 : 0);
    for (IJT *routed : queued)
        server->jobQueue()->finalizeExecutableIJT(routed);
}

// Users lock and unlock jobs again and again while an upload thread
// replaces them one after the other. The client lock serialises them: once
// a job is routed no lock is accepted for it, and no lock written from a
// ticket read before the routing overwrites the routed ticket.
void tst_MiraboOps::lockRacesReplace()
{
    SarocServer *server = m_env->server.get();
    const QString flowId = QStringLiteral("F1");
    const QString checkpointId = QStringLiteral("4");
    const QString anna = QStringLiteral("anna");
    const QString lock = QStringLiteral("anna (127.0.0.1)");
    QStringList jobIds;
    QStringList uploads;
    for (int i = 1; i <= 24; ++i) {
        // Base 36 keeps the last part to one character: 10 gives "000CA" and 24 gives "000CO".
        // With decimal numbers "000C1" would be the beginning of "000C10", and ticket() looks up
        // by prefix.
        const QString jobId = QStringLiteral("000C%1").arg(QString::number(i, 36).toUpper());
        jobIds.append(jobId);
        waitingJob(jobId);
        uploads.append(upload(jobId + QStringLiteral(".pdf"), "replacement"));
    }
    PushJobInfo decision;
    decision.connectionIds = {QStringLiteral("5")};

    std::atomic<bool> replacing{true};
    std::unique_ptr<QThread> locker(QThread::create([&] {
        // The limit ends the thread even if the flag is never cleared.
        for (int i = 0; i < 200000 && replacing.load(); ++i) {
            const QString &jobId = jobIds.at(i % jobIds.size());
            server->miraboSetCheckpointJobLock(flowId, checkpointId, jobId, anna,
                                               i % 2 ? QString() : lock);
        }
    }));
    std::unique_ptr<QThread> replacer(QThread::create([&] {
        for (int i = 0; i < jobIds.size(); ++i)
            server->miraboReplaceCheckpointJob(flowId, checkpointId, jobIds.at(i), anna,
                                               uploads.at(i), decision);
        // Cleared after the last replacement, so the locker keeps calling while jobs are still
        // being replaced.
        replacing.store(false);
    }));
    locker->start();
    replacer->start();
    // The replacer is waited for first, because it is the one that lets the locker finish.
    QVERIFY(replacer->wait(120000));
    QVERIFY(locker->wait(120000));
    for (const QString &jobId : std::as_const(jobIds)) {
        std::unique_ptr<IJT> routed = ticket(jobId);
        QVERIFY(routed);
        QCOMPARE(routed->getState(), IJTStateCopied);
        // Read again from the stored ticket: a lock that was set before the replacement has to be
        // gone, and a late one must not have been written over the copied state.
        QCOMPARE(routed->getCheckpointLock(), QString());
        QVERIFY(!server->miraboSetCheckpointJobLock(flowId, checkpointId, jobId, anna, lock));
    }
    int routedCount = 0;
    // One call need not hand out all waiting tickets, so the queue is asked until it has none
    // left. The limit of 50 rounds keeps a queue that never runs dry from blocking the test.
    for (int round = 0; round < 50; ++round) {
        const QList<IJT *> queued = server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")});
        if (queued.isEmpty())
            break;
        for (IJT *one : queued) {
            // The queue's own ticket is checked as well as the stored one read above.
            QCOMPARE(one->getCheckpointLock(), QString());
            ++routedCount;
            server->jobQueue()->finalizeExecutableIJT(one);
        }
    }
    // Exactly 24: fewer would mean a lost routing, more a job routed twice. The cast gives both
    // sides of QCOMPARE the same type.
    QCOMPARE(routedCount, int(jobIds.size()));
}

// Shows that a submission does not keep a lock that other clients need while it handles its file.
// One thread is stopped in the middle of a submission, and a second one has to finish its look-ups
// before the first may go on.
void tst_MiraboOps::clientsGoOnWhileOneSubmits()
{
    SarocServer *server = m_env->server.get();
    const QString received = upload(QStringLiteral("big.pdf"), "content");
    // The submission stops in the middle of its work: where it logs that
    // the file is added.
    auto hold = std::make_unique<TestSupport::LogHold>(
        QStringLiteral("File added to the submit point: big.pdf"));
    // Written by the submitting thread and read after its join(), so it needs no lock.
    QString jobId;
    std::thread submitter([&] {
        QList<MetadataToFill> metadata;
        jobId = server->miraboPutSubmitPointJob(QStringLiteral("F1"), QStringLiteral("6"),
                                                QStringLiteral("big.pdf"), received,
                                                QStringLiteral("anna"), metadata,
                                                QStringLiteral("web"));
    });
    // Makes sure that the submission has really stopped inside its work before the second client
    // starts; otherwise the look-ups might run before or after it and prove nothing.
    QVERIFY(hold->waitInside());

    // Another client's listing and look-up of the same submit point end
    // meanwhile. (The hold
    // keeps the logger busy: what runs here logs nothing.)
    QSemaphore done;
    QStringList checkpoints;
    QString pointName;
    std::thread other([&] {
        server->miraboGetCheckpoints(QStringLiteral("F1"), QStringLiteral("anna"), checkpoints);
        QList<MetadataToFill> fields;
        pointName = server->miraboGetSubmitPointName(QStringLiteral("F1"), QStringLiteral("6"),
                                                     QStringLiteral("anna"), fields);
        // Signals the end through the semaphore because std::thread::join() has no time limit.
        done.release();
    });
    // The result is kept and checked after the joins. Leaving the test here would destroy threads
    // that are still joinable, and that ends the whole program.
    const bool endedMeanwhile = done.tryAcquire(1, 20000);
    // Has to come before the joins in either case, as the submitting thread can't end while it is
    // held.
    hold->release();
    submitter.join();
    other.join();
    hold.reset();

    QVERIFY2(endedMeanwhile, "a client waited for another client's submission");
    QCOMPARE(checkpoints, QStringList{QStringLiteral("4")});
    QCOMPARE(pointName, QStringLiteral("Upload"));
    // The held submission still ends normally: it returns a job id and has used up the upload.
    QVERIFY(!jobId.isEmpty());
    QVERIFY(!QFileInfo::exists(received));
}

QTEST_MAIN(tst_MiraboOps)
#include "tst_miraboops.moc"
