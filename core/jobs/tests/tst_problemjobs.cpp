/*
 * Tests ProblemJobManager, which keeps a record for each failed job in the problem jobs folder and
 * moves jobs back to their original folder on retry. The tests put real files and saved tickets
 * below the root of an Environment, call the manager, and read the outcome from getDisplayData(),
 * the disk, the tickets and the captured log. The manager is a process-wide singleton, so init()
 * gives it a folder and cleanup() finalizes it before the files go. The later tests park one
 * thread at a chosen point with semaphores, path listeners, a fake wait function or a fake clock,
 * and check that other threads can still use the manager.
 */
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/jobs/iflowmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/transfer/subject.h"
#include "core/transfer/watchfolder.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace DVCore;
using TicketTest::Environment;
using TestSupport::Unprivileged;
using TestSupport::readFile;
using TestSupport::writeFile;
using TestSupport::writeFileOrFail;

namespace {

// The reason shown for a job without a ticket that a full listing finds. The same kind of job
// found by a later rescan gets kNotFound instead, and scanAdded() tells the two apart by these
// texts.
const QString kMissingTicket = QStringLiteral("Job ticket is missing. Job can't be retried");
const QString kNotFound = QStringLiteral("Failed to find information about job; job can't be retried");
// Compared with its placeholders unfilled: a LogMessage keeps its operation text and its argument
// apart, so the tests check the template and the job path separately.
const QString kMoved = QStringLiteral("Job '%1' was successfully moved to its original folder '%3' for retry");
const QString kMoveFailed = QStringLiteral("Error while retrying job '%1': failed to move the job to "
                                           "its original folder '%3' (the job may be locked by "
                                           "another process)");

// Stands in for the running flows. It does not own the Flow objects, so a test must keep them
// alive until it has called setFlowManager(nullptr). An id that is not in the map gives a null
// pointer, which is how a flow that is not running looks.
class FakeFlowManager : public IFlowManager
{
public:
    Flow *getFlowById(const QString &flowId) override
    {
        if (onLookup)
            onLookup();
        return flows.value(flowId);
    }
    QMap<QString, Flow *> flows;
    std::function<void()> onLookup; // called on the asking thread
};

// Runs calls on a thread of its own; the thread is joined when the object
// goes, so a call that was blocked finishes first.
class OtherThread
{
public:
    // The work starts at once, so everything it captures by reference must exist before this
    // object is made and outlive it.
    explicit OtherThread(std::function<void()> work) : m_thread(QThread::create(std::move(work)))
    {
        m_thread->start();
    }
    // Waits without a time limit, since a QThread must not be deleted while it runs. A test must
    // therefore free whatever blocks the work before the object goes.
    ~OtherThread()
    {
        m_thread->wait();
        delete m_thread;
    }
    OtherThread(const OtherThread &) = delete;
    OtherThread &operator=(const OtherThread &) = delete;
    // Returns false when the time is up and leaves the thread running; the destructor still joins
    // it.
    bool endsWithin(int milliseconds) { return m_thread->wait(milliseconds); }

private:
    QThread *m_thread;
};

// Calls of the manager that take its lock, made on another thread: they
// end at once unless the lock is held meanwhile.
void callManager(const QString &prefixedPath)
{
    ProblemJobManager *manager = ProblemJobManager::instance();
    FileHandler::forgetPath(prefixedPath); // a removal the manager looks up
    manager->problemJobFolderPath();
    manager->queueJobForRetry(QStringLiteral("Job_"));
}

// A watcher's observer that runs a function for every delivery.
class CallingObserver : public Observer
{
public:
    void update(Subject &, int kind, void *) override { onUpdate(kind); }
    std::function<void(int kind)> onUpdate;
};

// Stops the process when two threads did not end: they are deadlocked and
// can neither be joined nor left running.
void joinOrAbort(QThread *a, QThread *b, const char *what)
{
    if (!a->wait(30000) || !b->wait(30000))
        qFatal("Deadlock: %s", what);
    delete a;
    delete b;
}

// The dashboard's view of one job id; a default record when it is absent.
ProblemJobDetails displayed(const QString &jobId, bool *found = nullptr)
{
    const QList<ProblemJobDetails> list = ProblemJobManager::instance()->getDisplayData();
    for (const ProblemJobDetails &details : list) {
        if (details.jobId == jobId) {
            if (found)
                *found = true;
            return details;
        }
    }
    if (found)
        *found = false;
    return ProblemJobDetails();
}

} // namespace

// Each test function and each data row runs between init() and cleanup(), so none of them sees
// records, threads or files left by another.
class tst_ProblemJobs : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cleanupTestCase();

    void listAll_data();
    void listAll();
    void listAllSkipsEntries();
    void scanAdded();
    void folderErrors_data();
    void folderErrors();

    void addProblemJobRegisters();
    void addProblemJobRefuses_data();
    void addProblemJobRefuses();
    void addProblemJobDuplicate_data();
    void addProblemJobDuplicate();
    void jobWasRemoved_data();
    void jobWasRemoved();

    void queueJobForRetry_data();
    void queueJobForRetry();
    void queueAndWakeRetriesOnce();
    void retryThreadRunsWhileIdsWait();
    void retryRacesEndingRetryThread();
    void retryJob_data();
    void retryJob();
    void retryJobMoveFails();

    // Threads
    void retryRacesWatcherDelivery();
    void failingMoveLeavesManagerFree();
    void retryAsksFlowsWithoutLock();
    void secondRetryOfOneJobWaits();
    void finalizeWaitsForRetryInside();
    void callersRaceFinalize();
    void startRacesStopScanning();
    void scanKeepsChangesMadeDuringListing();

private:
    // A new job name "_<id>_<name>".
    QString jobName(const QString &name = QStringLiteral("a.pdf"));
    // A saved ticket whose active file is `active`, with the given actions
    // (pairs of type and source file) and, when `details` is given, problem
    // details.
    void saveTicket(const QString &active, const QList<QPair<QString, QString>> &actions,
                    const ProblemJobDetails *details);
    // A job in the problem jobs folder with details that send it back to
    // `retryPath`; listed into the manager.
    QString problemJobWithDetails(const QString &retryPath, const QString &flowId = QString(),
                                  const QString &retryFolderId = QString());

    // Owns the folders and files of one test. It is made before the manager is given a folder and
    // is destroyed after the manager is finalized.
    std::unique_ptr<Environment> m_env;
    // The problem jobs folder. Jobs count only inside a sub-folder of it, such as "Flow A".
    QString m_problem;
    // The folder jobs originally came from, and the usual target of a retry.
    QString m_hot;
};

void tst_ProblemJobs::init()
{
    m_env = std::make_unique<Environment>();
    m_problem = m_env->root.makeFolder(QStringLiteral("problem"));
    m_hot = m_env->root.makeFolder(QStringLiteral("hot"));
    ProblemJobManager::instance()->setProblemJobFolderPath(m_problem);
    // A failing move waits between its attempts; with an empty function those waits take no time.
    // Tests that need to see the waits install a function of their own.
    FileHandler::setWaitFunction([](int) {});
}

// Also runs after a failed test. The manager is finalized first, while the folder it works on
// still exists. The wait function is reset because some tests leave one that refers to their local
// variables.
void tst_ProblemJobs::cleanup()
{
    ProblemJobManager::finalize();
    FileHandler::setWaitFunction({});
    m_env.reset();
}

void tst_ProblemJobs::cleanupTestCase()
{
    FlowObject::finalize(); // the element defaults read by the flows
}

// Each call takes a new id, so two jobs made in one test never share a prefix unless the test
// reuses the name on purpose.
QString tst_ProblemJobs::jobName(const QString &name)
{
    return FileManager::instance()->generateFileName(name, false, false);
}

// The ticket is found again through the prefix of the active file name, so `active` must carry the
// prefix of the job. Actions are added in list order, which matters to a retry that looks for the
// last arrival.
void tst_ProblemJobs::saveTicket(const QString &active, const QList<QPair<QString, QString>> &actions,
                                 const ProblemJobDetails *details)
{
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(active);
    for (const auto &action : actions) {
        IJTAction added = ticket->addAction("1", "2", action.second, action.first, "Normal");
        // Marks an arrival in the problem jobs folder itself. A retry has to pass over such an
        // entry, or it would send the job back to the folder it is already in.
        if (action.first == QLatin1String("Arrival") && action.second.startsWith(m_problem))
            added.setProperty("Info", "ProblemFilesFolder");
    }
    if (details)
        QVERIFY(ticket->setProblemJobDetails(*details));
    // A failure here marks the test as failed but leaves only this helper; the calling test goes
    // on.
    QVERIFY(ticket->save());
}

// The copy takes its file name, and so its prefix, from `retryPath`: for hot/<name> the job lies
// in problem/Flow A/<name>. Nothing is written at `retryPath`, and its folder may be missing,
// which is how the retry tests make the original folder disappear. The path of the copy is
// returned.
QString tst_ProblemJobs::problemJobWithDetails(const QString &retryPath, const QString &flowId,
                                               const QString &retryFolderId)
{
    const QString name = QFileInfo(retryPath).fileName();
    const QString path = m_problem + "/Flow A/" + name;
    writeFileOrFail(path, "job");
    ProblemJobDetails details;
    details.flowId = flowId;
    details.elementId = "5";
    details.retryFolderId = retryFolderId;
    details.time = "01.02.2024 10:00:00.000";
    details.module = "Preflight";
    details.message = "boom";
    details.retryJobPath = retryPath;
    details.pathInProblemJobFolder = path;
    saveTicket(retryPath, {}, &details);
    // The full listing reads the record from the ticket just saved. Without it the manager would
    // not know the job, and displayed() would find nothing.
    ProblemJobManager::instance()->listProblemDir(ProblemJobManager::ListAll, QString());
    return path;
}

// ---------------------------------------------------------------------------
// Listing

void tst_ProblemJobs::listAll_data()
{
    QTest::addColumn<int>("ticket"); // 0 none, 1 without details, 2 with details
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("module");
    QTest::newRow("details in ticket") << 2 << "boom" << "Preflight";
    QTest::newRow("no ticket") << 0 << kMissingTicket << "Control";
    // A kill between the move in and the record's write: the record is
    // made from the ticket, which names where the job was.
    QTest::newRow("ticket without details")
        << 1 << "The job was moved to the problem jobs folder as the server stopped; the reason "
                "was not recorded"
        << "Control";
}

// Lists one job whose ticket is missing, lacks problem details or has them, and compares the
// record on display with the expected one.
void tst_ProblemJobs::listAll()
{
    QFETCH(int, ticket);
    QFETCH(QString, message);
    QFETCH(QString, module);
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString path = m_problem + "/Flow A/" + name;
    QVERIFY(writeFile(path, "job"));
    ProblemJobDetails details;
    details.message = "boom";
    details.module = "Preflight";
    details.time = "01.02.2024 10:00:00.000";
    details.retryJobPath = m_hot + '/' + name;
    details.pathInProblemJobFolder = path;
    if (ticket > 0)
        saveTicket(m_hot + '/' + name, {}, ticket == 2 ? &details : nullptr);

    // The record is looked up right after this call without waiting, so startScanning() has to
    // finish its first listing before it returns.
    ProblemJobManager::instance()->startScanning();
    bool found = false;
    const ProblemJobDetails listed = displayed(jobId, &found);
    QVERIFY(found);
    QCOMPARE(listed.jobId, jobId);
    QCOMPARE(listed.message, message);
    QCOMPARE(listed.module, module);
    QCOMPARE(listed.retryState, 0);
    QCOMPARE(listed.pathInProblemJobFolder, path);
    // Without a ticket nothing tells where the job came from, so the record names the file's own
    // place in the problem jobs folder as the retry path.
    QCOMPARE(listed.retryJobPath, ticket > 0 ? m_hot + '/' + name : path);
    QVERIFY(!listed.time.isEmpty());
    // In the row without details the ticket was saved with none. Reading them back from a newly
    // loaded ticket shows that the listing itself wrote them.
    if (ticket > 0) {
        // The ticket holds the record from now on.
        std::unique_ptr<IJT> saved(FileManager::instance()->getFileIJTByPrefix(jobId));
        QVERIFY(saved);
        ProblemJobDetails stored;
        QVERIFY(saved->getProblemJobDetails(stored));
        QCOMPARE(stored.retryJobPath, m_hot + '/' + name);
        QCOMPARE(stored.pathInProblemJobFolder, path);
    }
}

// Of the seven entries made here, only one file and one job folder may be listed. Each name with a
// prefix has an id of its own, so an entry is left out because of its place, its name or its
// block, not as a duplicate.
void tst_ProblemJobs::listAllSkipsEntries()
{
    const QString listed = jobName();
    QVERIFY(writeFile(m_problem + "/Flow A/" + listed, "job"));
    QVERIFY(writeFile(m_problem + '/' + jobName(), "job"));         // directly in the folder
    QVERIFY(writeFile(m_problem + "/Flow A/plain.pdf", "job"));     // no prefix
    QVERIFY(writeFile(m_problem + "/Flow A/." + jobName(), "job")); // hidden
    QVERIFY(writeFile(m_problem + "/.hidden/" + jobName(), "job")); // hidden sub-folder
    const QString blocked = m_problem + "/Flow A/" + jobName();
    QVERIFY(writeFile(blocked, "job"));
    // A blocked path is one that is still being worked on, for example by a move. The listing must
    // leave it alone even though its name and place are right.
    FileManager::instance()->block(blocked);
    QDir().mkpath(m_problem + "/Flow B/" + jobName("Job Folder")); // a job folder counts

    ProblemJobManager::instance()->listProblemDir(ProblemJobManager::ListAll, QString());
    FileManager::instance()->removeBlocked(blocked);
    QStringList names;
    for (const ProblemJobDetails &details : ProblemJobManager::instance()->getDisplayData())
        names << QFileInfo(details.pathInProblemJobFolder).fileName();
    names.sort();
    QCOMPARE(names.size(), 2);
    QVERIFY(names.contains(listed));
    // The list is sorted by name, and the names begin with generated ids, so the job folder may
    // come first or last.
    QVERIFY(names.last().endsWith("Job Folder") || names.first().endsWith("Job Folder"));
}

// A rescan has to add the new job, drop the one whose file is gone and leave the record of the
// third as it was.
void tst_ProblemJobs::scanAdded()
{
    const QString kept = jobName();
    const QString gone = jobName();
    QVERIFY(writeFile(m_problem + "/Flow A/" + kept, "job"));
    QVERIFY(writeFile(m_problem + "/Flow A/" + gone, "job"));
    ProblemJobManager *manager = ProblemJobManager::instance();
    // With an interval of 3600000 no timed rescan falls into the test; the pass checked below is
    // the one started by wakeUp().
    manager->setScanInterval(3600000);
    manager->startScanning();
    QCOMPARE(manager->getDisplayData().size(), 2);

    const QString added = jobName();
    QVERIFY(writeFile(m_problem + "/Flow B/" + added, "job"));
    QVERIFY(QFile::remove(m_problem + "/Flow A/" + gone));
    manager->scanThread()->wakeUp();
    bool found = false;
    // The comma expression first refreshes `found` and then yields it, so each retry of the macro
    // looks at the current records. The extra parentheses keep the comma from splitting the macro
    // argument.
    QTRY_VERIFY((displayed(FileManager::getPrefix(added), &found), found));
    // Two records were there, one was added and one dropped. Both changes must already show once
    // the added job does.
    QCOMPARE(manager->getDisplayData().size(), 2);
    QCOMPARE(displayed(FileManager::getPrefix(added)).message, kNotFound);
    QCOMPARE(displayed(FileManager::getPrefix(added)).module, QStringLiteral("Control"));
    // The kept job still has the text from the first listing, so the rescan did not make its
    // record anew.
    QCOMPARE(displayed(FileManager::getPrefix(kept)).message, kMissingTicket);
    displayed(FileManager::getPrefix(gone), &found);
    QVERIFY(!found);
}

void tst_ProblemJobs::folderErrors_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("assertion");
    QTest::newRow("empty path") << QString() << "Problem job folder path is empty";
    QTest::newRow("missing folder") << "/nonexistent/problem"
                                    << "Problem job folder does not exists: /nonexistent/problem";
}

// A folder that cannot be listed must not be taken for an empty one: every kind of listing reports
// the problem, returns an empty string and keeps the records.
void tst_ProblemJobs::folderErrors()
{
    QFETCH(QString, folder);
    QFETCH(QString, assertion);
    const QString name = jobName();
    QVERIFY(writeFile(m_problem + "/Flow A/" + name, "job"));
    ProblemJobManager *manager = ProblemJobManager::instance();
    // Gives the manager one record while the folder is still good, so that the last check can show
    // that it survives.
    manager->listProblemDir(ProblemJobManager::ListAll, QString());
    manager->setProblemJobFolderPath(folder);
    TestSupport::LogCapture capture;
    const ProblemJobManager::ListActionType kinds[] = {
        ProblemJobManager::FindPrefix, ProblemJobManager::ListAll, ProblemJobManager::ScanAdded};
    for (auto kind : kinds)
        QCOMPARE(manager->listProblemDir(kind, FileManager::getPrefix(name)), QString());
    // The same assertion is expected three times, once for each kind of listing, and no other
    // assertion beside it.
    QCOMPARE(capture.operations(SevAssert), QStringList(3, assertion));
    QVERIFY(capture.contains(SevAssert, assertion, "ProblemJobDetails::findFileForPrefix"));
    QCOMPARE(manager->getDisplayData().size(), 1); // map unchanged
}

// ---------------------------------------------------------------------------
// Arrival and removal

void tst_ProblemJobs::addProblemJobRegisters()
{
    std::unique_ptr<Flow> flow(Flow::openFromString(
        "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name></Fields></Header>"
        "<Object Id=\"5\"><Fields><Name>Preflight</Name></Fields></Object></Data>"));
    QVERIFY(flow);
    const QString name = jobName();
    const QString source = m_hot + '/' + name;
    const QString problemPath = m_problem + "/Proofs/" + name;
    QVERIFY(writeFile(problemPath, "job"));
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(source);
    // The first two values, 3 and 5, must turn up in the record as retryFolderId and elementId.
    // The action has to be made the active one for that.
    ticket->addAction("3", "5", source, "Script", "Normal");
    ticket->setActiveActionId("1");

    std::unique_ptr<Logging> log(
        LogManager::instance()->createLogInterface("Preflight", ticket.get(), flow.get()));
    LogMessage failure;
    failure.severity = SevError;
    failure.operation = "Preflight failed: %1";
    failure.argument = "bad fonts";
    failure.folder = m_hot;
    failure.outfolder = "/out";
    failure.outfile = "b.pdf";
    failure.user = "anna";
    log->log(failure, true);
    // Copied, so that two fields can be cleared without changing the logger's own data. They must
    // come back in the record as "Preflight" and "7".
    ProblemJobInfo info = *log->getProblemJobInfo();
    info.module.clear(); // filled from the logger's module
    info.flowId.clear(); // filled from the logger's problem data

    ProblemJobManager::instance()->addProblemJob(&info, log.get(), flow.get(), ticket.get(),
                                                 problemPath);

    const QString jobId = FileManager::getPrefix(name);
    bool found = false;
    const ProblemJobDetails listed = displayed(jobId, &found);
    QVERIFY(found);
    QCOMPARE(listed.retryState, 0);
    QCOMPARE(listed.pathInProblemJobFolder, problemPath);
    QCOMPARE(listed.retryJobPath, source);
    QCOMPARE(listed.flowId, QStringLiteral("7"));
    QCOMPARE(listed.elementId, QStringLiteral("5"));
    QCOMPARE(listed.retryFolderId, QStringLiteral("3"));
    QCOMPARE(listed.module, QStringLiteral("Preflight"));
    QCOMPARE(listed.logMessage.operation, failure.operation);

    // The saved ticket holds the details and the "Failed" entry.
    std::unique_ptr<IJT> saved(FileManager::instance()->getFileIJTByPrefix(jobId));
    // The ticket is loaded again by prefix, so the checks below see what was saved rather than the
    // object still held by this test.
    QVERIFY(saved);
    ProblemJobDetails stored;
    QVERIFY(saved->getProblemJobDetails(stored));
    QCOMPARE(stored.pathInProblemJobFolder, problemPath);
    QCOMPARE(stored.retryJobPath, source);
    QCOMPARE(stored.message, listed.message);
    const QList<OccurrenceFullInfo> failed = saved->getOccurenceList("Failed");
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().Module, QStringLiteral("Preflight"));
    QCOMPARE(failed.first().Flow, QStringLiteral("Proofs"));
    QCOMPARE(failed.first().Element, QStringLiteral("Preflight"));
    QCOMPARE(failed.first().Operation, failure.operation);
    QCOMPARE(failed.first().Argument, failure.argument);
    QCOMPARE(failed.first().Folder, failure.folder);
    QCOMPARE(failed.first().OutFolder, failure.outfolder);
    QCOMPARE(failed.first().OutFile, failure.outfile);
    QCOMPARE(failed.first().User, failure.user);
}

void tst_ProblemJobs::addProblemJobRefuses_data()
{
    QTest::addColumn<bool>("withInfo");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("operation");
    QTest::newRow("null info") << false << int(SevAssert) << "Missing problem job info";
    QTest::newRow("no prefix") << true << int(SevWarning) << "Problem job '%1' does not contain prefix";
}

// A call that is refused must leave no trace but its log message: no record on display, and a
// ticket that serialises to the same bytes as before.
void tst_ProblemJobs::addProblemJobRefuses()
{
    QFETCH(bool, withInfo);
    QFETCH(int, severity);
    QFETCH(QString, operation);
    const QString source = m_hot + "/plain.pdf";
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    // The ticket belongs to a job with a valid prefix, while the source file and the problem path
    // have none. The refusal therefore comes from the paths, not from the ticket.
    ticket->setActiveFileName(m_hot + '/' + jobName());
    const QByteArray before = TicketTest::serialise(*ticket, m_env->root.path());
    std::unique_ptr<Logging> log(LogManager::instance()->createLogInterface(
        "Preflight", "Proofs", "Preflight", "7", "5"));
    ProblemJobInfo info;
    info.sourceFilePath = source;
    TestSupport::LogCapture capture;
    ProblemJobManager::instance()->addProblemJob(withInfo ? &info : nullptr, log.get(), nullptr,
                                                 ticket.get(), m_problem + "/plain.pdf");
    QVERIFY2(capture.contains(Severity(severity), operation), qPrintable(capture.dump()));
    // The argument says what the message is about: the source file when there is information about
    // the job, otherwise the method that was called.
    if (withInfo)
        QCOMPARE(capture.find(operation).argument, source);
    else
        QCOMPARE(capture.find(operation).argument, QStringLiteral("ProblemJobManager::addProblemJob"));
    QVERIFY(ProblemJobManager::instance()->getDisplayData().isEmpty());
    QCOMPARE(TicketTest::serialise(*ticket, m_env->root.path()), before);
}

void tst_ProblemJobs::addProblemJobDuplicate_data()
{
    QTest::addColumn<bool>("sameFile");
    QTest::newRow("older file elsewhere") << false;
    QTest::newRow("same file again") << true;
}

// Registers the same prefix twice. A second file in another place replaces the first, with a
// warning and the removal of the old file. When both paths are the same, that removal would
// destroy the job just moved in, so it must not happen.
void tst_ProblemJobs::addProblemJobDuplicate()
{
    QFETCH(bool, sameFile);
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString older = m_problem + "/Old Flow/" + name;
    const QString newer = sameFile ? older : m_problem + "/New Flow/" + name;
    QVERIFY(writeFile(older, "old"));
    // For the same path this overwrites the first content, so "new" is expected at `newer` in both
    // rows.
    QVERIFY(writeFile(newer, "new"));
    std::unique_ptr<Logging> log(LogManager::instance()->createLogInterface(
        "Preflight", "Proofs", "Preflight", "7", "5"));
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(m_hot + '/' + name);
    ProblemJobInfo info;
    info.sourceFilePath = m_hot + '/' + name;
    ProblemJobManager *manager = ProblemJobManager::instance();
    manager->addProblemJob(&info, log.get(), nullptr, ticket.get(), older);
    // The retry thread has not been started, but the record still goes to state 1. That makes the
    // later 0 proof of a new record.
    manager->queueJobForRetry("Job_" + jobId); // state 1; a new record starts at 0

    const QString warning = QStringLiteral("Problem job folder already contains problem file with "
                                           "prefix %1; removing old file");
    TestSupport::LogCapture capture;
    // The new file is blocked while it is registered, as the move does.
    FileManager::instance()->block(newer);
    manager->addProblemJob(&info, log.get(), nullptr, ticket.get(), newer);
    FileManager::instance()->unblock(newer);
    // The warning is expected only when the paths differ, and the next check expects the older
    // file to survive only when they are equal.
    QCOMPARE(capture.contains(SevWarning, warning, jobId), !sameFile);
    QCOMPARE(QFileInfo::exists(older), sameFile);
    QCOMPARE(readFile(newer), QByteArray("new"));
    QCOMPARE(manager->getDisplayData().size(), 1);
    QCOMPARE(displayed(jobId).pathInProblemJobFolder, newer);
    QCOMPARE(displayed(jobId).retryState, 0);
}

void tst_ProblemJobs::jobWasRemoved_data()
{
    QTest::addColumn<QString>("which"); // the path told as removed
    QTest::addColumn<bool>("dropped");
    QTest::newRow("active file") << "active" << true;
    QTest::newRow("other file of the job") << "other" << false;
    QTest::newRow("no prefix") << "plain" << false;
}

// When the original file of a job is reported as removed, the copy in the problem jobs folder and
// its record go too. A file that merely shares the prefix must not have that effect.
void tst_ProblemJobs::jobWasRemoved()
{
    QFETCH(QString, which);
    QFETCH(bool, dropped);
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString active = m_hot + '/' + name;
    const QString copy = problemJobWithDetails(active);
    QVERIFY(!displayed(jobId).jobId.isEmpty());

    // The three paths are only reported, as none of them exists on disk. The middle one has the
    // prefix of the job but is not the active file of its ticket.
    const QString told = which == "active" ? active
        : which == "other"                 ? m_env->root.path() + "/elsewhere/" + name
                                           : m_hot + "/plain.pdf";
    TestSupport::LogCapture capture;
    // Through the file handler, as a real removal reports it.
    FileHandler::forgetPath(told);
    bool found = false;
    displayed(jobId, &found);
    QCOMPARE(found, !dropped);
    QCOMPARE(QFileInfo::exists(copy), !dropped);
    QCOMPARE(capture.contains(SevAssert,
                              "Removing file " + copy
                                  + " from problem jobs folder with the duplicate prefix",
                              "ProblemJobManager::jobWasRemoved"),
             dropped);
}

// ---------------------------------------------------------------------------
// Retry

void tst_ProblemJobs::queueJobForRetry_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("assertion");
    QTest::addColumn<int>("state");
    QTest::newRow("empty id") << QString() << "Failed to retry job. Job id is empty" << 0;
    QTest::newRow("before start") << "Job_" << "Retry thread is not ready" << 1;
    QTest::newRow("job id without Job_") << "plain" << "Retry thread is not ready" << 0;
}

void tst_ProblemJobs::queueJobForRetry()
{
    QFETCH(QString, id);
    QFETCH(QString, assertion);
    QFETCH(int, state);
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    problemJobWithDetails(m_hot + '/' + name);
    // The rows cannot know the generated prefix, so their ids are placeholders that are completed
    // here.
    if (id == "Job_")
        id += jobId;
    else if (id == "plain")
        id = jobId;
    TestSupport::LogCapture capture;
    ProblemJobManager::instance()->queueJobForRetry(id);
    QVERIFY(capture.contains(SevAssert, assertion, "ProblemJobManager::queueJobForRetry"));
    QCOMPARE(displayed(jobId).retryState, state);
}

// Queueing an id only marks the record; the move happens in a pass of the retry thread. Two
// requests for one job before that pass must lead to a single move.
void tst_ProblemJobs::queueAndWakeRetriesOnce()
{
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString target = m_hot + '/' + name;
    const QString copy = problemJobWithDetails(target);
    ProblemJobManager *manager = ProblemJobManager::instance();
    manager->startScanning();
    QCOMPARE(manager->scanThread()->interval(), 60000UL);
    // 2147483647 is the largest signed 32-bit value, so in practice a pass starts through wakeUp()
    // and not because the interval ran out.
    QCOMPARE(manager->retryThread()->interval(), 2147483647UL);
    TestSupport::LogCapture capture;
    const QString dashboardId = ProblemJobManager::dashboardId(jobId);
    QCOMPARE(dashboardId, "Job_" + jobId);
    manager->queueJobForRetry(dashboardId);
    manager->queueJobForRetry(dashboardId);
    QCOMPARE(displayed(jobId).retryState, 1);
    QVERIFY(QFileInfo::exists(copy)); // nothing runs before the wake
    manager->retryThread()->wakeUp();
    QVERIFY2(capture.waitFor(kMoved), qPrintable(capture.dump()));
    QTRY_VERIFY(QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(copy));
    bool found = true;
    displayed(jobId, &found);
    QVERIFY(!found);
    // Stops the threads before the log is counted, so that a second attempt could not still be on
    // its way.
    manager->stopScanning();
    // Queued twice, retried once: no failure from a second attempt.
    QCOMPARE(capture.operations(SevInfo).count(kMoved), 1);
    QVERIFY(capture.operations(SevWarning).isEmpty());
}

void tst_ProblemJobs::retryThreadRunsWhileIdsWait()
{
    // The retry thread runs only while ids wait: it starts with the first
    // one queued and ends after the pass that leaves none, again and again.
    ProblemJobManager *manager = ProblemJobManager::instance();
    manager->startScanning();
    // The pointer is used across both rounds: the same thread object ends and is started again, so
    // isRunning() tells its state, not whether the pointer is null.
    RetryTimerThread *thread = manager->retryThread();
    QVERIFY(thread);
    QVERIFY(!thread->isRunning()); // nothing to retry
    for (int round = 0; round < 2; ++round) {
        const QString name = jobName();
        const QString jobId = FileManager::getPrefix(name);
        const QString target = m_hot + '/' + name;
        const QString copy = problemJobWithDetails(target);
        manager->scanAddedFiles(); // the job is known
        manager->queueJobForRetry(ProblemJobManager::dashboardId(jobId));
        // Checked without waiting, so queueJobForRetry() itself has to start the thread before it
        // returns.
        QVERIFY(thread->isRunning());
        thread->wakeUp();
        QTRY_VERIFY(QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(copy));
        QTRY_VERIFY(!thread->isRunning());
    }
    manager->stopScanning();
}

void tst_ProblemJobs::retryRacesEndingRetryThread()
{
    // Jobs queued one after another from another thread, each as soon as
    // the one before is back, so that most come while the retry thread
    // ends after its pass: each is retried all the same.
    ProblemJobManager *manager = ProblemJobManager::instance();
    // All jobs are prepared before the race begins, so the queuing thread loses no time between
    // one job and the next.
    QStringList targets;
    QStringList ids;
    for (int i = 0; i < 40; ++i) {
        const QString name = jobName(QStringLiteral("r%1.pdf").arg(i));
        targets << m_hot + '/' + name;
        ids << ProblemJobManager::dashboardId(FileManager::getPrefix(name));
        problemJobWithDetails(targets.last());
    }
    manager->startScanning();
    // Counts jobs that did not come back in time. The loop stops at the first one, so a failure
    // costs one wait of ten seconds and not forty.
    std::atomic<int> stranded{0};
    QThread *queuer = QThread::create([&] {
        for (int i = 0; i < ids.size() && stranded.load() == 0; ++i) {
            ProblemJobManager::instance()->queueJobForRetry(ids.at(i));
            if (RetryTimerThread *thread = ProblemJobManager::instance()->retryThread())
                thread->wakeUp();
            // Polls with a mere yield instead of a sleep, so that the next id is queued almost as
            // soon as the file appears, while the retry thread is still finishing its pass.
            QElapsedTimer waited;
            waited.start();
            while (!QFileInfo::exists(targets.at(i)) && waited.elapsed() < 10000)
                QThread::yieldCurrentThread();
            if (!QFileInfo::exists(targets.at(i)))
                stranded.fetch_add(1);
        }
    });
    queuer->start();
    QVERIFY(queuer->wait(120000));
    delete queuer;
    QCOMPARE(stranded.load(), 0);
    QTRY_VERIFY(!manager->retryThread()->isRunning());
    manager->stopScanning();
}

// Each row names a scenario that retryJob() sets up, the form of the id it passes and the expected
// outcome. State 2 marks a failed retry whose record stays. State -1 means there is no record
// afterwards, because the job left the folder or was never listed.
void tst_ProblemJobs::retryJob_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("idForm"); // "id", "Job_", "path"
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument"); // "id", "current", "folder+current", "" for none
    QTest::addColumn<int>("state");         // retry state afterwards; -1 record gone
    QTest::addColumn<QString>("arrivesIn"); // folder the job lands in; empty: stays

    // The wording depends on what is known: messages about an id are used when no job file was
    // identified, those about a job when its path is known.
    const QString withId = QStringLiteral("Error while retrying job with ID '%1': ");
    const QString withPath = QStringLiteral("Error while retrying job '%1': ");
    QTest::newRow("by job id") << "map" << "id" << kMoved << "current" << -1 << "hot";
    QTest::newRow("by dashboard id") << "map" << "Job_" << kMoved << "current" << -1 << "hot";
    QTest::newRow("by path") << "map" << "path" << kMoved << "current" << -1 << "hot";
    QTest::newRow("ticket's last arrival")
        << "arrival" << "path" << kMoved << "current" << -1 << "hot";
    QTest::newRow("element's new folder")
        << "newFolder" << "id" << kMoved << "current" << -1 << "new";
    QTest::newRow("no prefix") << "noPrefix" << "path" << withId + "job prefix is empty" << "id"
                               << -1 << "";
    QTest::newRow("not a job id") << "badId" << "id" << withId + "failed to find job" << "id" << -1
                                  << "";
    QTest::newRow("unknown job") << "unknown" << "id" << withId + "failed to find job" << "id" << -1
                                 << "";
    // The record is still there but its file has been deleted. The path comes from the record, so
    // the message names the file although only an id was passed.
    QTest::newRow("file gone") << "gone" << "Job_" << withPath + "failed to find job" << "current"
                               << 2 << "";
    QTest::newRow("outside the problem jobs folder")
        << "outside" << "path" << withPath + "the job is not in the problem jobs folder"
        << "current" << 2 << "";
    QTest::newRow("no ticket") << "noTicket" << "path"
                               << withPath + "failed to find job ticket for the job" << "current"
                               << -1 << "";
    QTest::newRow("no arrival") << "noArrival" << "path"
                                << withPath + "failed to find the original folder for the job"
                                << "current" << -1 << "";
    QTest::newRow("folder gone, flow not running")
        << "folderGone" << "id"
        << QStringLiteral("Error while retrying job '%12': original folder '%11' for the job does "
                          "not exist")
        << "folder+current" << 2 << "";
}

// Sets up one scenario, retries the job on the test thread and checks the message, the record and
// the place of the file. All scenarios use the same flow, but only "newFolder" makes it known to
// the flow manager.
void tst_ProblemJobs::retryJob()
{
    QFETCH(QString, scenario);
    QFETCH(QString, idForm);
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    QFETCH(int, state);
    QFETCH(QString, arrivesIn);

    // The comma is deliberate, here and in "old,hot": the message about a missing folder joins two
    // paths with a comma, so each path has to be converted before it is joined.
    const QString name = jobName("a,b.pdf");
    QString jobId = FileManager::getPrefix(name);
    QString current = m_problem + "/Flow A/" + name;
    QString missingFolder = m_env->root.path() + "/old,hot";
    const QString newFolder = m_env->root.makeFolder("new");
    FakeFlowManager flows;
    std::unique_ptr<Flow> flow(Flow::openFromString(
        QStringLiteral("<Data Id=\"7\"><Object Id=\"3\" Class=\"object\"><Fields><Type>Folder</Type>"
                       "<Path>%1</Path></Fields></Object></Data>")
            .arg(newFolder)));
    QVERIFY(flow);
    ProblemJobManager::instance()->setFlowManager(&flows);

    if (scenario == "map") {
        problemJobWithDetails(m_hot + '/' + name);
    } else if (scenario == "gone") {
        problemJobWithDetails(m_hot + '/' + name);
        QVERIFY(QFile::remove(current));
    } else if (scenario == "outside") {
        problemJobWithDetails(m_hot + '/' + name);
        current = m_hot + "/elsewhere/" + name;
        QVERIFY(writeFile(current, "job"));
    } else if (scenario == "newFolder") {
        // The stored folder does not exist, but object 3 of flow 7 now points to `newFolder`. The
        // retry must follow the element to its present folder.
        flows.flows.insert("7", flow.get());
        problemJobWithDetails(missingFolder + '/' + name, "7", "3");
    } else if (scenario == "folderGone") {
        // Flow 8 is not known to the flow manager, so nothing can name a replacement for the
        // missing folder.
        problemJobWithDetails(missingFolder + '/' + name, "8", "3");
    } else if (scenario == "arrival") {
        // The file is not listed beforehand, so the retry depends on the ticket. Of its two
        // arrivals the later one is marked as the problem jobs folder, which leaves the earlier
        // one in the hot folder as the target.
        QVERIFY(writeFile(current, "job"));
        saveTicket(m_hot + '/' + name,
                   {{"Arrival", m_hot + '/' + name}, {"Folder", m_hot + "/x/" + name},
                    {"Arrival", current}},
                   nullptr);
    } else if (scenario == "noArrival") {
        QVERIFY(writeFile(current, "job"));
        saveTicket(m_hot + '/' + name, {{"Folder", m_hot + '/' + name}}, nullptr);
    } else if (scenario == "noTicket") {
        QVERIFY(writeFile(current, "job"));
    } else if (scenario == "noPrefix") {
        current = m_problem + "/Flow A/plain.pdf";
        QVERIFY(writeFile(current, "job"));
        // With no prefix there is no record to look for, so displayed() is asked for an empty id
        // and the row expects -1.
        jobId.clear();
    } else if (scenario == "badId") {
        jobId = "../../x";
    } else if (scenario == "unknown") {
        jobId = "ZZZZ1";
    }

    const QString id = idForm == "path" ? current : idForm == "Job_" ? "Job_" + jobId : jobId;
    TestSupport::LogCapture capture;
    ProblemJobManager::instance()->retryJob(id);
    // `flows` and `flow` are locals, so the manager must let go of them before the test returns,
    // including by a failed check below.
    ProblemJobManager::instance()->setFlowManager(nullptr);

    const LogMessage message = capture.find(operation);
    // A message that was not found would not carry the expected text, so this also shows that it
    // was logged.
    QVERIFY2(message.operation == operation, qPrintable(capture.dump()));
    QCOMPARE(message.severity, operation == kMoved ? SevInfo : SevWarning);
    QString expectedArgument = argument == "id" ? id : argument == "current" ? current : QString();
    // The folder comes first and the job second. In the text '%11' stands for the first of them
    // and '%12' for the second.
    if (argument == "folder+current")
        expectedArgument = conv(missingFolder) + ',' + conv(current);
    QCOMPARE(message.argument, expectedArgument);

    bool found = false;
    const ProblemJobDetails listed = displayed(jobId, &found);
    QCOMPARE(found ? listed.retryState : -1, state);
    if (arrivesIn.isEmpty()) {
        // In these three scenarios no file exists at `current`: it was deleted or never written.
        // In the others a failed retry must leave the job where it is.
        if (scenario != "gone" && scenario != "badId" && scenario != "unknown")
            QVERIFY(QFileInfo::exists(current));
        return;
    }
    const QString folder = arrivesIn == "hot" ? m_hot : newFolder;
    QVERIFY(!QFileInfo::exists(current));
    QVERIFY(QFileInfo::exists(folder + '/' + name));
    QCOMPARE(message.file, name);
    QCOMPARE(message.outfile, name);
    QCOMPARE(message.outfolder, folder);
}

// The target folder is made read-only, so each attempt to move fails. The job must stay intact,
// the target must not stay blocked, and the record must stay with state 2.
void tst_ProblemJobs::retryJobMoveFails()
{
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString target = m_hot + '/' + name;
    const QString copy = problemJobWithDetails(target);
    // Visible to everyone, writable only by the owner.
    for (const QString &folder : {m_env->root.path(), m_problem, m_problem + "/Flow A", m_hot})
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    QList<int> waits;
    FileHandler::setWaitFunction([&waits](int ms) { waits.append(ms); });
    TestSupport::LogCapture capture;
    {
        // Gives up root rights for this scope, because root could write to the folder whatever its
        // permissions are.
        Unprivileged unprivileged;
        if (::geteuid() != 0)
            QVERIFY(QFile::setPermissions(m_hot, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ProblemJobManager::instance()->retryJob("Job_" + jobId);
    }
    // Makes the folder writable again. In Qt's flags 0x7755 means read, write and enter for owner
    // and current user, and read and enter for group and others.
    QFile::setPermissions(m_hot, QFileDevice::Permissions(0x7755));
    QVERIFY2(capture.contains(SevWarning, kMoveFailed, copy), qPrintable(capture.dump()));
    // Twenty waits of 1000 ms would take twenty seconds for real; the fake wait function only
    // records them.
    QCOMPARE(waits, QList<int>(20, 1000));
    QCOMPARE(readFile(copy), QByteArray("job"));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!FileManager::instance()->shouldSkip(target)); // the block ended
    QCOMPARE(displayed(jobId).retryState, 2);
}

// ---------------------------------------------------------------------------
// Threads

// A watcher delivers an event, and its observer calls the manager, while a
// retry of the manager moves a job into the watcher's folder: the retry
// ends the block of the target and the watcher's held-back event is
// delivered. Neither waits for the other for ever.
void tst_ProblemJobs::retryRacesWatcherDelivery()
{
    // The instance has to exist before the block ends, or the held-back event would have nobody to
    // send it again.
    WatchFolderManager::instance(); // re-sends held-back events to their watcher
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString target = m_hot + '/' + name;
    const QString copy = problemJobWithDetails(target);
    ProblemJobManager *manager = ProblemJobManager::instance();

    Subject watcher;
    CallingObserver observer;
    QSemaphore delivering;
    QSemaphore moving;
    std::atomic<bool> calledBack{false};
    std::atomic<int> resent{0};
    // The plain event is the delivery that gets stuck on purpose: it reports that it has begun,
    // waits until the move is under way and only then calls the manager. Any other kind is the
    // held-back arrival and is just counted.
    observer.onUpdate = [&](int kind) {
        if (kind != EventPlain) {
            ++resent;
            return;
        }
        delivering.release();
        // The waits are limited to ten seconds, so a step that never comes makes the checks fail
        // instead of hanging the test.
        if (moving.tryAcquire(1, 10000)) {
            manager->listProblemDir(ProblemJobManager::FindPrefix, jobId);
            calledBack = true;
        }
    };
    watcher.addObserver(observer);
    // Lets only the first report about the copy through, since each semaphore is released and
    // awaited for a single meeting of the two threads.
    std::atomic<bool> once{false};
    const int listener = FileHandler::addPathListener(
        [&](const QString &path, FileHandler::PathEvent event) {
            if (event != FileHandler::PathForgotten || path != copy || once.exchange(true))
                return;
            // The watcher sees the job arrive while it is still blocked.
            QString arrived = target;
            // Sent from inside the move, while the target is blocked, so it must not reach the
            // observer now. It arrives after the block ends and brings `resent` to 1.
            watcher.notifyObservers(EventItemAdded, &arrived);
            moving.release();
            delivering.tryAcquire(1, 10000);
        });

    QThread *delivery = QThread::create([&] { watcher.notifyObservers(); });
    QThread *retry = QThread::create([&] { manager->retryJob("Job_" + jobId); });
    delivery->start();
    retry->start();
    joinOrAbort(delivery, retry, "retryJob and a watcher's delivery");
    // Listeners stay registered for the whole process, and this one refers to locals of the test.
    FileHandler::removePathListener(listener);
    QVERIFY(calledBack);
    QCOMPARE(resent.load(), 1); // delivered once the block ended
    QVERIFY(QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(copy));
}

// While a failing move waits between its attempts, the manager serves
// other threads (a removal anywhere looks the prefix up in it).
void tst_ProblemJobs::failingMoveLeavesManagerFree()
{
    // The fake wait function uses the pause between two attempts to call the manager from another
    // thread. If the retry held the lock while waiting, that thread could not finish in time.
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString target = m_hot + '/' + name;
    const QString copy = problemJobWithDetails(target);
    for (const QString &folder : {m_env->root.path(), m_problem, m_problem + "/Flow A", m_hot})
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    // Has the prefix of the job but is not its active file. The manager has to look the prefix up,
    // yet the record stays, as in the second row of jobWasRemoved().
    const QString elsewhere = m_env->root.path() + "/elsewhere/" + name;
    std::unique_ptr<OtherThread> other;
    bool servedDuringMove = false;
    int waits = 0;
    FileHandler::setWaitFunction([&](int) {
        // Only the first pause starts the other thread; the later ones are just counted, up to the
        // expected 20.
        if (waits++ > 0)
            return;
        other = std::make_unique<OtherThread>([&] { callManager(elsewhere); });
        servedDuringMove = other->endsWithin(5000);
    });
    TestSupport::LogCapture capture;
    {
        Unprivileged unprivileged;
        if (::geteuid() != 0)
            QVERIFY(QFile::setPermissions(m_hot, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ProblemJobManager::instance()->retryJob("Job_" + jobId);
    }
    QFile::setPermissions(m_hot, QFileDevice::Permissions(0x7755));
    // Joins the thread before the result is checked. The retry has returned by now, so even a call
    // that was blocked by the lock can finish.
    other.reset();
    QVERIFY2(servedDuringMove, "the manager was locked while the move waited");
    QCOMPARE(waits, 20);
    QVERIFY2(capture.contains(SevWarning, kMoveFailed, copy), qPrintable(capture.dump()));
    QCOMPARE(readFile(copy), QByteArray("job"));
    QCOMPARE(displayed(jobId).retryState, 2);
}

// The flow manager is asked for the element's new folder without the
// manager's lock: flow code may call the manager meanwhile.
void tst_ProblemJobs::retryAsksFlowsWithoutLock()
{
    const QString name = jobName();
    const QString newFolder = m_env->root.makeFolder("new");
    std::unique_ptr<Flow> flow(Flow::openFromString(
        QStringLiteral("<Data Id=\"7\"><Object Id=\"3\" Class=\"object\"><Fields><Type>Folder</Type>"
                       "<Path>%1</Path></Fields></Object></Data>")
            .arg(newFolder)));
    QVERIFY(flow);
    // The stored folder was never created, which makes the retry ask the flow manager where the
    // element's folder is now.
    problemJobWithDetails(m_env->root.path() + "/gone/" + name, "7", "3");
    FakeFlowManager flows;
    flows.flows.insert("7", flow.get());
    std::unique_ptr<OtherThread> other;
    bool served = false;
    flows.onLookup = [&] {
        // Runs while the retry is inside getFlowById(). The reported path shares the prefix but is
        // not the active file, so the record survives the call.
        other = std::make_unique<OtherThread>([&] { callManager(m_hot + '/' + name); });
        served = other->endsWithin(5000);
    };
    ProblemJobManager *manager = ProblemJobManager::instance();
    manager->setFlowManager(&flows);
    manager->retryJob(FileManager::getPrefix(name));
    manager->setFlowManager(nullptr);
    other.reset();
    QVERIFY2(served, "the manager was locked while it asked the flow manager");
    // Being served is not enough: the retry must also have used the folder it was told and
    // completed the move.
    QVERIFY(QFileInfo::exists(newFolder + '/' + name));
}

// Two retries of one job at once: one moves it, the other finds it gone;
// the target is never left blocked.
void tst_ProblemJobs::secondRetryOfOneJobWaits()
{
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString target = m_hot + '/' + name;
    const QString copy = problemJobWithDetails(target);
    ProblemJobManager *manager = ProblemJobManager::instance();
    QSemaphore moving;
    QSemaphore goOn;
    std::atomic<bool> once{false};
    const int listener = FileHandler::addPathListener(
        [&](const QString &path, FileHandler::PathEvent event) {
            if (event != FileHandler::PathForgotten || path != copy || once.exchange(true))
                return;
            // Reports that the copy has left its folder, then holds the first retry inside its
            // move, for ten seconds at most.
            moving.release();
            goOn.tryAcquire(1, 10000);
        });
    TestSupport::LogCapture capture;
    QThread *first = QThread::create([&] { manager->retryJob("Job_" + jobId); });
    first->start();
    // The second retry is started only after the first is known to be inside its move, so their
    // order does not depend on the scheduler.
    QVERIFY(moving.tryAcquire(1, 10000));
    QThread *second = QThread::create([&] { manager->retryJob(jobId); });
    second->start();
    goOn.release();
    joinOrAbort(first, second, "two retries of one job");
    FileHandler::removePathListener(listener);
    QCOMPARE(capture.operations(SevInfo).count(kMoved), 1);
    // The second ran after the first: the job had left the folder.
    QVERIFY2(capture.contains(SevWarning, "Error while retrying job '%1': failed to find job", copy),
             qPrintable(capture.dump()));
    QVERIFY(QFileInfo::exists(target));
    // A block left behind would make later scans skip the target, and the job would lie there
    // untouched.
    QVERIFY(!FileManager::instance()->shouldSkip(target));
}

// finalize() on one thread while a retry is inside the manager on another:
// new calls are refused at once, finalize waits for the retry, and the
// retry ends normally.
void tst_ProblemJobs::finalizeWaitsForRetryInside()
{
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    const QString target = m_hot + '/' + name;
    const QString copy = problemJobWithDetails(target);
    ProblemJobManager *manager = ProblemJobManager::instance();
    QSemaphore moving;
    QSemaphore goOn;
    std::atomic<bool> once{false};
    const int listener = FileHandler::addPathListener(
        [&](const QString &path, FileHandler::PathEvent event) {
            if (event != FileHandler::PathForgotten || path != copy || once.exchange(true))
                return;
            // Holds the retry inside the manager, with the copy gone and the retry not yet
            // finished, so that finalize() meets a call in progress.
            moving.release();
            goOn.tryAcquire(1, 10000);
        });
    TestSupport::LogCapture capture;
    QThread *retry = QThread::create([&] { manager->retryJob("Job_" + jobId); });
    retry->start();
    QVERIFY(moving.tryAcquire(1, 10000));
    QThread *closer = QThread::create([] { ProblemJobManager::finalize(); });
    closer->start();
    // Refused once finalize has begun (the folder path reads empty then).
    QTRY_VERIFY_WITH_TIMEOUT(manager->problemJobFolderPath().isEmpty(), 10000);
    // Must be read before goOn is released, since afterwards the closer may finish at any time. It
    // is checked only after both threads have been joined, so a failure does not leave them
    // running.
    const bool waitedForRetry = !closer->isFinished();
    goOn.release();
    joinOrAbort(retry, closer, "finalize and a retry inside the manager");
    FileHandler::removePathListener(listener);
    QVERIFY(waitedForRetry);
    // The move message shows that the retry ran to its normal end although new calls were already
    // being refused.
    QVERIFY2(capture.contains(SevInfo, kMoved, copy), qPrintable(capture.dump()));
    QVERIFY(QFileInfo::exists(target));
    QVERIFY(!FileManager::instance()->shouldSkip(target));
}

// Callers on another thread while the manager is finalized again and
// again: each call reaches a live manager or is refused (AddressSanitizer
// reports a call that runs on inside a deleted one).
void tst_ProblemJobs::callersRaceFinalize()
{
    const QString name = jobName();
    const QString jobId = FileManager::getPrefix(name);
    problemJobWithDetails(m_hot + '/' + name);
    const QString elsewhere = m_env->root.path() + "/elsewhere/" + name;
    const QString folder = m_problem;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    QThread *caller = QThread::create([&] {
        while (!stop) {
            // The instance is fetched anew for each call, because a stored pointer could belong to
            // a manager that has been deleted since. The folder is set in every round, as a newly
            // made manager has none.
            ProblemJobManager::instance()->setProblemJobFolderPath(folder);
            ProblemJobManager::instance()->getDisplayData();
            ProblemJobManager::instance()->listProblemDir(ProblemJobManager::ScanAdded, QString());
            ProblemJobManager::instance()->queueJobForRetry("Job_" + jobId);
            FileHandler::forgetPath(elsewhere);
            // An id without a job: the call runs through the lookup and fails there, so the one
            // real job stays in place for the check at the end.
            ProblemJobManager::instance()->retryJob("Job_ZZZZZ");
            ++rounds;
        }
    });
    caller->start();
    // Finalized again and again until the caller went round often enough.
    QElapsedTimer timer;
    timer.start();
    // Ends after 300 rounds of the caller or after 20 seconds, so a slow machine does fewer rounds
    // but does not fail for it.
    while (rounds.load() < 300 && timer.elapsed() < 20000)
        ProblemJobManager::finalize();
    stop = true;
    QVERIFY(caller->wait(30000));
    // The thread was made without a parent, so it is deleted by hand, and only after wait() has
    // confirmed that it ended.
    delete caller;
    // The manager made last still works.
    ProblemJobManager::instance()->setProblemJobFolderPath(m_problem);
    ProblemJobManager::instance()->listProblemDir(ProblemJobManager::ListAll, QString());
    QVERIFY(!displayed(jobId).jobId.isEmpty());
}

// stopScanning on one thread while startScanning runs on another: no
// thread is used after it was deleted, and scanning can start again.
void tst_ProblemJobs::startRacesStopScanning()
{
    ProblemJobManager *manager = ProblemJobManager::instance();
    // With an interval of 3600000 the job added at the end can only be found through the explicit
    // wake.
    manager->setScanInterval(3600000);
    std::atomic<bool> stop{false};
    QThread *stopper = QThread::create([&] {
        while (!stop)
            manager->stopScanning();
    });
    stopper->start();
    // Two hundred starts against stops without a pause make the two calls overlap at many
    // different points.
    for (int round = 0; round < 200; ++round)
        manager->startScanning();
    stop = true;
    QVERIFY(stopper->wait(30000));
    delete stopper;
    // Either side may have come last in the race, so one stop and one start lead to a known state:
    // both threads exist.
    manager->stopScanning();
    manager->startScanning();
    QVERIFY(manager->scanThread() && manager->retryThread());
    // A wake right after the start is kept.
    const QString added = jobName();
    QVERIFY(writeFile(m_problem + "/Flow B/" + added, "job"));
    // Called without waiting for the new thread to be up. If such an early wake were lost, the
    // next pass would be an hour away and the check below would fail.
    manager->scanThread()->wakeUp();
    bool found = false;
    QTRY_VERIFY((displayed(FileManager::getPrefix(added), &found), found));
}

// A rescan lists the folder without the manager's lock. What changes
// meanwhile is newer than its listing and stays: a job retried out of the
// folder is not listed again, a job that arrived is not dropped.
void tst_ProblemJobs::scanKeepsChangesMadeDuringListing()
{
    const QString retriedName = jobName();
    const QString retriedId = FileManager::getPrefix(retriedName);
    // This job is in the folder when the listing is taken and gone when the listing is applied, so
    // stale data would bring its record back.
    const QString retriedCopy = problemJobWithDetails(m_hot + '/' + retriedName);
    ProblemJobManager *manager = ProblemJobManager::instance();

    // The rescan thread stops right after its listing (it reads the clock
    // then) until the changes below are made.
    QSemaphore listed;
    QSemaphore goOn;
    // Set by the scanning thread itself before it calls the manager, so the clock function can
    // recognise it from its first reading on.
    std::atomic<QThread *> scanThread{nullptr};
    std::atomic<bool> once{false};
    // The source serves the whole process, so the test thread reads this clock too while it
    // retries and registers jobs. Only the first reading on the scanning thread is held up; the
    // rest get the real time at once.
    Clock::setSource([&] {
        if (QThread::currentThread() == scanThread.load() && !once.exchange(true)) {
            listed.release();
            goOn.tryAcquire(1, 10000);
        }
        return QDateTime::currentDateTime();
    });
    std::unique_ptr<OtherThread> scan = std::make_unique<OtherThread>([&] {
        scanThread = QThread::currentThread();
        manager->scanAddedFiles();
    });
    // Kept for later instead of being checked here: a failure at this point would leave the test
    // while the clock source still refers to its locals.
    const bool paused = listed.tryAcquire(1, 10000);

    TestSupport::LogCapture capture;
    // Runs on the test thread while the scan is held. It could not finish if the rescan kept the
    // manager's lock during its listing.
    manager->retryJob(retriedId);
    const QString arrivedName = jobName();
    const QString arrivedId = FileManager::getPrefix(arrivedName);
    const QString arrivedPath = m_problem + "/Flow B/" + arrivedName;
    QVERIFY(writeFile(arrivedPath, "job"));
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(m_hot + '/' + arrivedName);
    ProblemJobInfo info;
    info.sourceFilePath = m_hot + '/' + arrivedName;
    std::unique_ptr<Logging> log(LogManager::instance()->createLogInterface(
        "Preflight", "Proofs", "Preflight", "7", "5"));
    // This job reaches the folder after the listing was taken. A rescan that trusted its listing
    // alone would take the file for missing and drop the record.
    manager->addProblemJob(&info, log.get(), nullptr, ticket.get(), arrivedPath);
    goOn.release();
    // Joins the scanning thread, so its listing has been applied before the records are checked
    // and the clock source is no longer in use when it is reset.
    scan.reset();
    Clock::setSource({});

    QVERIFY(paused);
    QVERIFY2(capture.contains(SevInfo, kMoved, retriedCopy), qPrintable(capture.dump()));
    bool found = true;
    displayed(retriedId, &found);
    QVERIFY(!found);
    displayed(arrivedId, &found);
    QVERIFY(found);
    QCOMPARE(displayed(arrivedId).pathInProblemJobFolder, arrivedPath);
}

// Runs the tests with a QCoreApplication, so no display or GUI platform is needed.
QTEST_GUILESS_MAIN(tst_ProblemJobs)
#include "tst_problemjobs.moc"
