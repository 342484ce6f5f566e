/*
 * Tests how the outputs a script sends are recorded during the call and placed in their folders
 * afterwards. makeJob() puts a job in the input folder, and send() records a copy task on the
 * frame without touching the disk. Tests may then mark files for removal or the ticket as
 * modified. prepareGeneratedJobsToRename() sorts the tasks and picks those that can move their
 * source, copyGeneratedJobs() carries them out, and removeMarked() plays the clean-up that
 * follows. The results are read back from the folders, the saved tickets, the log and the frame's
 * lists of problem and removed files.
 */
#include "flowtestsupport.h"
#include "scriptapi/frame/copytask.h"
#include "scriptapi/job/jobbasic.h"
#include "core/files/filehandler.h"
#include "core/jobs/ijt.h"
#include "core/plugin/jobdeadline.h"
#include "tests/support/logcapture.h"
#include <QScopeGuard>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace FlowTest;
using DVCore::FileManager;
using DVCore::IJT;

namespace {

// The occurrence that goes with each copy task. Tests later count the "Processed" entries in the
// output tickets to see that it was written once.
DVCore::OccurrenceFullInfo processed(const QString &module)
{
    DVCore::OccurrenceFullInfo occurrence;
    occurrence.Type = QStringLiteral("Processed");
    occurrence.Module = module;
    return occurrence;
}

// The names in a folder (visible ones).
QStringList namesIn(const QString &folder)
{
    // Sorted by name, so a whole list can be compared. Subfolders are listed too, and a folder
    // that does not exist gives an empty list, just like an empty one.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// Reads the attribute straight from the ticket's XML root. The tests use it for "ChildJob", which
// is "No" on an output that was sent out as a new job.
QString rootAttribute(const IJT &ticket, const QString &name)
{
    return ticket.getDocument()->getDocumentElement().attribute(name);
}

// What the entries manager does after the commit: delete what is marked.
void removeMarked(BaseFrameworkEnvironment &frame)
{
    // A file that was moved out earlier may be gone by now; the tests expect that to do no harm.
    for (const QString &path : frame.getRemovedFiles())
        DVCore::FileHandler::remove(path, false);
}

} // namespace

class tst_CopyTasks : public QObject, protected CallSetup
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs before each test function and each data row, so no copy tasks, marks or log messages
    // carry over from one to the next.
    void init();
    void cleanup();

    void recordedWithAbsolutePaths();
    void jobSentOnTwoConnections();
    void sentAndRemovedIsMovedOnItsVolume();
    void sentAndRemovedIsCopiedThenRemovedAcrossVolumes();
    void otherVolumeFirstAndMoveLast();
    void abortedRunCommitsNothing_data();
    void abortedRunCommitsNothing();
    void ticketChangedBetweenTwoSends();
    void logFileIsNeverMoved();
    void attachedLogBecomesDataset();
    void onlyNewJobOutputsMarkJobProcessed();
    void destinationPrefixIsKept();
    void strippingFolderFilesTheTicket();
    void alreadyFailedTicketCommitsNothing();
    void cancelledJobKeepsItsFiles();
    void failedCopyFailsJobAndNamesOutput();
    void secondCommitDoesNothing();

private:
    // A job object over the saved ticket of a job file in the input folder.
    JobBasic *makeJob(const QString &name, QString *path);
    // Records one output and copies nothing yet. An empty `name` keeps the file name of the
    // source, including a job's unique prefix. With `newJob` false the output may continue the
    // job; with true it goes out under a prefix and ticket of its own. `attachLog` adds the log
    // file to the output's ticket as the dataset named `dataset`.
    void send(JobBasic *job, const QString &source, const QString &folder,
              const QString &name = QString(), bool newJob = false, bool attachLog = false,
              const QString &dataset = QString());
    // The saved ticket of the output in `folder` whose name ends in `name`.
    std::unique_ptr<IJT> outputTicket(const QString &folder, const QString &name,
                                      QString *outputName = nullptr);

};

void tst_CopyTasks::initTestCase()
{
    setUpProgram();
}

void tst_CopyTasks::cleanupTestCase()
{
    tearDownProgram();
}

void tst_CopyTasks::init()
{
    setUpCall();
}

void tst_CopyTasks::cleanup()
{
    tearDownCall();
}

JobBasic *tst_CopyTasks::makeJob(const QString &name, QString *path)
{
    *path = m_fixture->makeJob(m_fixture->in, name, QStringLiteral("2"));
    IJT *ticket = m_fixture->ticketOf(*path);
    // QVERIFY cannot be used in a function that returns a value, so a failure is passed on as
    // nullptr and each test checks it.
    if (!ticket)
        return nullptr;
    return new JobBasic(ticket, m_frame.get(), m_log.get(), true);
}

void tst_CopyTasks::send(JobBasic *job, const QString &source, const QString &folder,
                         const QString &name, bool newJob, bool attachLog,
                         const QString &dataset)
{
    DVCore::OccurrenceFullInfo occurrence = processed(QStringLiteral("Script"));
    const QString fileName = name.isEmpty() ? QFileInfo(source).fileName() : name;
    // "5_3" is the id under which a strip folder may be registered.
    // strippingFolderFilesTheTicket() registers the same id, so the two must stay equal.
    m_frame->addJobCopyTask(job, source, folder + QLatin1Char('/') + fileName,
                            QStringLiteral("5_3"), attachLog, dataset, newJob, occurrence);
}

// New jobs get a prefix that a test cannot know beforehand, so the output is found by the end of
// its name: "_report.pdf" matches any prefix in front of it. The first match in name order wins
// and the caller owns the ticket. Without a match the result is null and `outputName` is left as
// it was.
std::unique_ptr<IJT> tst_CopyTasks::outputTicket(const QString &folder, const QString &name,
                                                 QString *outputName)
{
    for (const QString &entry : namesIn(folder)) {
        if (!entry.endsWith(name))
            continue;
        if (outputName)
            *outputName = entry;
        return std::unique_ptr<IJT>(m_fixture->ticketOf(folder + QLatin1Char('/') + entry));
    }
    return nullptr;
}

void tst_CopyTasks::recordedWithAbsolutePaths()
{
    QString path;
    JobBasic *job = makeJob("a.pdf", &path);
    QVERIFY(job);
    const QString cwd = QDir::currentPath();
    // The relative paths below have a meaning only while the input folder is the current one.
    QDir::setCurrent(m_fixture->in);
    DVCore::OccurrenceFullInfo occurrence = processed("Script");
    m_frame->addJobCopyTask(job, QFileInfo(path).fileName(), "../outA/x.pdf", "5_3", true,
                            "Log", true, occurrence);
    // Restored before the checks: the paths must have been made absolute when the task was
    // recorded, not when it is read. From the input folder "../outA/x.pdf" becomes the clean path
    // of x.pdf in outA.
    QDir::setCurrent(cwd);
    const QList<CopyTask> tasks = m_frame->getCopyTasks(job->ticket());
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks.first().source, path);
    QCOMPARE(tasks.first().destination, m_fixture->outA + "/x.pdf");
    QCOMPARE(tasks.first().stripFolderId, QString("5_3"));
    QVERIFY(tasks.first().attachLog && tasks.first().newJob);
    QCOMPARE(tasks.first().datasetName, QString("Log"));
    QCOMPARE(tasks.first().job, job);
    // A new task neither moves its source nor has a frozen ticket. prepareGeneratedJobsToRename()
    // and markModifiedJob() set these flags later.
    QVERIFY(!tasks.first().move && !tasks.first().frozen);
    QCOMPARE(tasks.first().occurrence.Module, QString("Script"));
}

void tst_CopyTasks::jobSentOnTwoConnections()
{
    QString path;
    JobBasic *job = makeJob("report.pdf", &path);
    QVERIFY(job);
    // The job's file is named "_<prefix>_report.pdf", and the prefix between the underscores is
    // what identifies the job. It is noted now to tell a continued job from a new one later.
    const QString prefix = FileManager::getPrefix(QFileInfo(path).fileName());
    send(job, path, m_fixture->outA);
    send(job, path, m_fixture->outB);
    m_frame->copyGeneratedJobs();

    // The first output continues the job: its prefix and a copy of its ticket.
    QString nameA;
    std::unique_ptr<IJT> a = outputTicket(m_fixture->outA, "_report.pdf", &nameA);
    QVERIFY(a);
    QCOMPARE(nameA, "_" + prefix + "_report.pdf");
    QCOMPARE(a->getActiveFileName(), m_fixture->outA + "/" + nameA);
    QCOMPARE(a->getState(), DVCore::IJTStateMoved);
    QVERIFY(!a->isChildJob());
    // Each output carries the occurrence once, here and in the second ticket: it is not added up
    // over the two sends.
    QCOMPARE(a->getOccurenceList("Processed").size(), 1);

    // The second is a new job: a new prefix and a child ticket marked "No".
    QString nameB;
    std::unique_ptr<IJT> b = outputTicket(m_fixture->outB, "_report.pdf", &nameB);
    QVERIFY(b);
    const QString otherPrefix = FileManager::getPrefix(nameB);
    QVERIFY(FileManager::isJobId(otherPrefix));
    QVERIFY(otherPrefix != prefix);
    QCOMPARE(rootAttribute(*b, "ChildJob"), QString("No"));
    QCOMPARE(b->getState(), DVCore::IJTStateMoved);
    QCOMPARE(b->getOccurenceList("Processed").size(), 1);
    QCOMPARE(TestSupport::readFile(m_fixture->outB + "/" + nameB), QByteArray("job data"));

    // Nothing was marked for removal: the source stays; both outputs logged.
    QVERIFY(QFileInfo::exists(path));
    // Counted in a loop because find() returns a single message and there must be exactly one for
    // each output.
    int placed = 0;
    for (const DVCore::LogMessage &message : m_log->messages()) {
        if (message.operation != "Job %11 was placed in folder %12")
            continue;
        ++placed;
        QCOMPARE(message.severity, DVCore::SevInfo);
    }
    QCOMPARE(placed, 2);
    // The argument holds the name the file was placed under and the bare folder name, joined by a
    // comma.
    QCOMPARE(m_log->find("Job %11 was placed in folder %12").argument,
             nameA + ",outA");
    QVERIFY(m_frame->getProblemFiles().isEmpty());
}

void tst_CopyTasks::sentAndRemovedIsMovedOnItsVolume()
{
    QString path;
    JobBasic *job = makeJob("moved.pdf", &path);
    QVERIFY(job);
    send(job, path, m_fixture->outA);
    // Has to precede the prepare step, which turns a copy into a move when the source is marked
    // for removal and lies on the same volume as the destination.
    m_frame->markForRemoval(path);
    m_frame->prepareGeneratedJobsToRename();
    QVERIFY(m_frame->getCopyTasks(job->ticket()).first().move);
    m_frame->copyGeneratedJobs();
    QVERIFY(!QFileInfo::exists(path)); // moved, not copied
    QCOMPARE(namesIn(m_fixture->outA).size(), 1);
    // The mark may outlast the move. Deleting by the old path must not touch the file that now
    // stands in the output folder.
    removeMarked(*m_frame); // finds nothing left to delete
    QCOMPARE(namesIn(m_fixture->outA).size(), 1);
}

void tst_CopyTasks::sentAndRemovedIsCopiedThenRemovedAcrossVolumes()
{
    // /dev/shm is usually a memory file system of its own, which gives a second volume without any
    // set-up. Where it is missing or shares the volume, the test is skipped, as it would prove
    // nothing.
    QTemporaryDir other(QStringLiteral("/dev/shm/copytasks-XXXXXX"));
    if (!other.isValid())
        QSKIP("/dev/shm is not writable here");
    if (DVCore::FileHandler::checkSameVolume(m_fixture->in, other.path()))
        QSKIP("/dev/shm is on the same volume as the test's data root");
    QString path;
    JobBasic *job = makeJob("far.pdf", &path);
    QVERIFY(job);
    const QString prefix = FileManager::getPrefix(QFileInfo(path).fileName());
    send(job, path, other.path());
    m_frame->markForRemoval(path);
    m_frame->prepareGeneratedJobsToRename();
    // A rename cannot cross volumes, so the task stays a copy although its source is marked for
    // removal.
    QVERIFY(!m_frame->getCopyTasks(job->ticket()).first().move);
    m_frame->copyGeneratedJobs();
    // Copied, then the job's file released by the same hand-over, once the
    // copy stands under its name.
    QCOMPARE(namesIn(other.path()), QStringList{"_" + prefix + "_far.pdf"});
    // The source is already gone before removeMarked() runs: the commit itself deletes it after
    // the copy. The second check shows that the later clean-up copes with that.
    QVERIFY(!QFileInfo::exists(path));
    removeMarked(*m_frame);
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(TestSupport::readFile(other.path() + "/_" + prefix + "_far.pdf"),
             QByteArray("job data"));
}

void tst_CopyTasks::otherVolumeFirstAndMoveLast()
{
    QTemporaryDir other(QStringLiteral("/dev/shm/copytasks-XXXXXX"));
    if (!other.isValid())
        QSKIP("/dev/shm is not writable here");
    if (DVCore::FileHandler::checkSameVolume(m_fixture->in, other.path()))
        QSKIP("/dev/shm is on the same volume as the test's data root");
    QString path;
    JobBasic *job = makeJob("split.pdf", &path);
    QVERIFY(job);
    const QString prefix = FileManager::getPrefix(QFileInfo(path).fileName());
    // Sent in the order outA, other volume, outB, so the order found after the prepare step can be
    // told apart from the order of sending.
    send(job, path, m_fixture->outA);
    send(job, path, other.path());
    send(job, path, m_fixture->outB);
    m_frame->markForRemoval(path);
    m_frame->prepareGeneratedJobsToRename();
    const QList<CopyTask> tasks = m_frame->getCopyTasks(job->ticket());
    QCOMPARE(tasks.size(), 3);
    QVERIFY(tasks.at(0).destination.startsWith(other.path()));
    // The move has to be last, since the other tasks still need to read the source. The copy to
    // the other volume is put first.
    QVERIFY(!tasks.at(0).move && !tasks.at(1).move);
    QVERIFY(tasks.at(2).move); // the last task of the source moves it
    m_frame->copyGeneratedJobs();
    // The first in commit order, the other volume, continues the job.
    QCOMPARE(namesIn(other.path()), QStringList{"_" + prefix + "_split.pdf"});
    QCOMPARE(namesIn(m_fixture->outA).size(), 1);
    QCOMPARE(namesIn(m_fixture->outB).size(), 1);
    // outA was sent to first but comes later in the commit, so it gets a new prefix. The commit
    // order decides which output continues the job, not the order of the script's calls.
    QVERIFY(!namesIn(m_fixture->outA).first().startsWith("_" + prefix));
    QVERIFY(!QFileInfo::exists(path));
}

namespace {

// A run the watchdog has given up at its time-out before the call
// returned: its frame was not told yet, but the claim is the watchdog's.
class GivenUpRun : public DVCore::JobDeadline
{
public:
    // The commit asks for this claim before it places anything. The refusal must have the same
    // effect as a frame that is already aborting.
    bool claimResults() override { return false; }
};

} // namespace

void tst_CopyTasks::abortedRunCommitsNothing_data()
{
    QTest::addColumn<bool>("givenUp");
    QTest::newRow("the frame is aborting") << false;
    QTest::newRow("the watchdog has claimed the run") << true;
}

void tst_CopyTasks::abortedRunCommitsNothing()
{
    QFETCH(bool, givenUp);
    QString path;
    JobBasic *job = makeJob("aborted.pdf", &path);
    QVERIFY(job);
    GivenUpRun run;
    // The ticket may hold a pointer to `run`, a local object. Declared after it, the guard is
    // destroyed first and clears the pointer in time, also when a failing QVERIFY leaves the
    // function early.
    const auto detach = qScopeGuard([job] { job->ticket()->setData(nullptr); });
    send(job, path, m_fixture->outA);
    // Together with the line above this covers both kinds of output, one that continues the job
    // and one that is a new job.
    send(job, path, m_fixture->outB, QString(), true);
    m_frame->markModifiedJob(job->ticket());
    m_frame->markForRemoval(path);
    // The two rows differ here. In one the frame knows that it is aborting; in the other it learns
    // so from the refused claim, which is why isAborting() is checked for both after the commit.
    if (givenUp)
        job->ticket()->setData(&run);
    else
        m_frame->setAborting();
    m_frame->copyGeneratedJobs();
    QVERIFY(m_frame->isAborting());
    QVERIFY(namesIn(m_fixture->outA).isEmpty());
    QVERIFY(namesIn(m_fixture->outB).isEmpty());
    QVERIFY(m_frame->getProblemFiles().isEmpty());
    QVERIFY(!m_log->contains("Job %11 was placed in folder %12"));
    // Nothing went out, so the job's file is not removed after the call.
    QVERIFY(!m_frame->getRemovedFiles().contains(path));
    removeMarked(*m_frame);
    QVERIFY(QFileInfo::exists(path));
    std::unique_ptr<IJT> saved(m_fixture->ticketOf(path));
    QVERIFY(saved);
    // Read back from disk: the saved ticket must not say that the job was processed, since no
    // output of it exists.
    QVERIFY(saved->getActiveAction().getProperty("AlreadyProcessed").isEmpty());
}

void tst_CopyTasks::ticketChangedBetweenTwoSends()
{
    QString path;
    JobBasic *job = makeJob("changed.pdf", &path);
    QVERIFY(job);
    IJT *ticket = job->ticket();
    QVERIFY(ticket->setLocationPath("/first"));
    send(job, path, m_fixture->outA);
    // Freezes the ticket for the tasks recorded so far. The output in outA thus keeps "/first",
    // whatever happens to the ticket afterwards.
    m_frame->markModifiedJob(ticket); // before the change
    QVERIFY(ticket->setLocationPath("/second"));
    // If this froze the task again, outA would get "/second".
    m_frame->markModifiedJob(ticket); // a task is frozen once only
    QVERIFY(ticket->setLocationPath("/third"));
    send(job, path, m_fixture->outB);
    const QList<CopyTask> tasks = m_frame->getCopyTasks(ticket);
    // The frozen task keeps a ticket for either role, continuing the job or being a new one,
    // because the order that decides between them can still change before the commit. The second
    // task was sent after the last freeze and uses the live ticket, hence "/third".
    QVERIFY(tasks.at(0).frozen && tasks.at(0).frozenContinuation && tasks.at(0).frozenNewJob);
    QVERIFY(!tasks.at(1).frozen);
    m_frame->copyGeneratedJobs();
    std::unique_ptr<IJT> a = outputTicket(m_fixture->outA, "_changed.pdf");
    std::unique_ptr<IJT> b = outputTicket(m_fixture->outB, "_changed.pdf");
    QVERIFY(a && b);
    QCOMPARE(a->getLocationPath(), QString("/first"));
    QCOMPARE(b->getLocationPath(), QString("/third"));
    QCOMPARE(rootAttribute(*b, "ChildJob"), QString("No"));
}

void tst_CopyTasks::logFileIsNeverMoved()
{
    QString path;
    JobBasic *job = makeJob("main.pdf", &path);
    QVERIFY(job);
    const QString logFile = m_fixture->env.root.writeFile("work/run.log", "log text");
    m_frame->setLogFile(logFile);
    // Sent and marked like the file in sentAndRemovedIsMovedOnItsVolume(). Being the frame's log
    // file is what keeps it from being moved here.
    m_frame->markForRemoval(logFile);
    send(job, logFile, m_fixture->outB, QString(), true);
    m_frame->prepareGeneratedJobsToRename();
    QVERIFY(!m_frame->getCopyTasks(job->ticket()).first().move);
    m_frame->copyGeneratedJobs();
    QVERIFY(QFileInfo::exists(logFile));
    QString name;
    std::unique_ptr<IJT> out = outputTicket(m_fixture->outB, "_run.log", &name);
    QVERIFY(out);
    // "run.log" has no prefix of its own, so the new job's prefix is put in front, giving
    // "_<prefix>_run.log". It must be a valid id and differ from that of the job that sent it.
    const QString prefix = FileManager::getPrefix(name);
    QVERIFY(FileManager::isJobId(prefix));
    QVERIFY(prefix != FileManager::getPrefix(QFileInfo(path).fileName()));
    QCOMPARE(rootAttribute(*out, "ChildJob"), QString("No"));
}

void tst_CopyTasks::attachedLogBecomesDataset()
{
    QString path;
    JobBasic *job = makeJob("withlog.pdf", &path);
    QVERIFY(job);
    const QString logFile = m_fixture->env.root.writeFile("work/check.log", "checked");
    // The log file is read at the commit, so it may be set after the send.
    send(job, path, m_fixture->outA, QString(), false, true, "Report");
    m_frame->setLogFile(logFile);
    m_frame->copyGeneratedJobs();
    std::unique_ptr<IJT> out = outputTicket(m_fixture->outA, "_withlog.pdf");
    QVERIFY(out);
    // Looked up in the ticket saved with the output, which shows that the dataset was attached
    // before that ticket was written.
    QVERIFY(out->getAllDatasetTags().contains("Report"));
    const DVCore::LogMessage attached =
        m_log->find("Attached log file to job as metadata dataset %1");
    QCOMPARE(attached.severity, DVCore::SevInfo);
    QCOMPARE(attached.argument, QString("Report"));
}

void tst_CopyTasks::onlyNewJobOutputsMarkJobProcessed()
{
    QString path;
    JobBasic *job = makeJob("source.pdf", &path);
    QVERIFY(job);
    // With newJob true no output continues the job, so the job ends here and its own ticket has to
    // record that.
    send(job, path, m_fixture->outA, QString(), true);
    m_frame->copyGeneratedJobs();
    QCOMPARE(namesIn(m_fixture->outA).size(), 1);
    std::unique_ptr<IJT> saved(m_fixture->ticketOf(path));
    QVERIFY(saved);
    // The ticket is loaded again from disk, so both marks must have been saved by the commit and
    // not just set in memory.
    QCOMPARE(saved->getActiveAction().getProperty("AlreadyProcessed"), QString("Yes"));
    QCOMPARE(saved->getHiddenMark(), QString("Yes"));
}

void tst_CopyTasks::destinationPrefixIsKept()
{
    QString path;
    JobBasic *job = makeJob("keep.pdf", &path);
    QVERIFY(job);
    // The given name already starts with a prefix, so it is used as it stands: neither the job's
    // prefix nor a new one is added, although newJob is false.
    send(job, path, m_fixture->outA, "_00ZZZ_named.pdf");
    m_frame->copyGeneratedJobs();
    QCOMPARE(namesIn(m_fixture->outA), QStringList{"_00ZZZ_named.pdf"});
    // No output carries the job's own prefix: the job itself is done.
    std::unique_ptr<IJT> saved(m_fixture->ticketOf(path));
    QVERIFY(saved);
    QCOMPARE(saved->getActiveAction().getProperty("AlreadyProcessed"), QString("Yes"));
}

void tst_CopyTasks::strippingFolderFilesTheTicket()
{
    // An end folder that strips the unique name prefix: the file arrives
    // under its plain name, and its ticket is filed under the name it was
    // placed with (no "Empty IJT file name" assert).
    QString path;
    JobBasic *job = makeJob("plain.pdf", &path);
    QVERIFY(job);
    // Registered for the same id that send() passes, which is how the commit learns that files in
    // outA lose their prefix: "_<prefix>_plain.pdf" arrives as "plain.pdf".
    DVCore::FileHandler::addStripFolder(QStringLiteral("5_3"),
                                        DVCore::StripFolder(m_fixture->outA, DVCore::AddVersionNumber));
    // The registration is static and would outlast this test, so the guard removes it on every way
    // out. Left in place, it would strip the names that later tests look for in outA.
    const auto unregister = qScopeGuard([] { DVCore::FileHandler::removeStripFolders(QStringLiteral("5_3")); });
    // Must exist before the commit in order to catch what is logged during it.
    TestSupport::LogCapture capture;
    send(job, path, m_fixture->outA);
    m_frame->copyGeneratedJobs();
    QCOMPARE(namesIn(m_fixture->outA), QStringList{"plain.pdf"});
    QVERIFY2(!capture.contains(QStringLiteral("Empty IJT file name")), qPrintable(capture.dump()));
}

void tst_CopyTasks::alreadyFailedTicketCommitsNothing()
{
    QString path;
    JobBasic *job = makeJob("failed.pdf", &path);
    QVERIFY(job);
    send(job, path, m_fixture->outA);
    m_frame->markForRemoval(path);
    // The ticket fails after the send but before the commit, so the recorded task is there and has
    // to be ignored.
    job->ticket()->setState(DVCore::IJTStateFailed);
    m_frame->copyGeneratedJobs();
    QVERIFY(namesIn(m_fixture->outA).isEmpty());
    QVERIFY(QFileInfo::exists(path)); // not moved
    // The commit adds no problem entry for a job that had failed earlier. It does so for a failure
    // it meets itself, as in failedCopyFailsJobAndNamesOutput().
    QVERIFY(m_frame->getProblemFiles().isEmpty());
}

void tst_CopyTasks::cancelledJobKeepsItsFiles()
{
    QString path;
    JobBasic *job = makeJob("cancel.pdf", &path);
    QVERIFY(job);
    const QString made = m_fixture->env.root.writeFile("work/made.pdf", "made");
    // Marked for removal but not sent by the job. This is what sets it apart from made.pdf, which
    // lies in the same folder.
    const QString unrelated = m_fixture->env.root.writeFile("work/other.tmp", "x");
    send(job, path, m_fixture->outA);
    send(job, made, m_fixture->outB, QString(), true);
    m_frame->markForRemoval(path);
    m_frame->markForRemoval(made);
    m_frame->markForRemoval(unrelated);
    // Freezes the tasks first, so the cancel has to drop frozen tasks as well.
    m_frame->markModifiedJob(job->ticket());

    m_frame->cancelJob(job->ticket());
    QVERIFY(m_frame->getCopyTasks(job->ticket()).isEmpty());
    // Cancelling takes back the marks on files that the job's tasks were to send, here the job's
    // own file and made.pdf. A mark on any other file stays, so other.tmp is still deleted below.
    QCOMPARE(m_frame->getRemovedFiles(), QStringList{unrelated});

    m_frame->copyGeneratedJobs();
    removeMarked(*m_frame);
    QVERIFY(namesIn(m_fixture->outA).isEmpty());
    QVERIFY(namesIn(m_fixture->outB).isEmpty());
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(QFileInfo::exists(made));
    QVERIFY(!QFileInfo::exists(unrelated));
}

void tst_CopyTasks::failedCopyFailsJobAndNamesOutput()
{
    QString path;
    JobBasic *job = makeJob("broken.pdf", &path);
    QVERIFY(job);
    // A file stands where the target folder should be.
    const QString notFolder = m_fixture->env.root.writeFile("flow/notafolder", "x");
    // This output cannot be placed, while the next one could. Together they show whether one
    // failure holds back the other.
    send(job, path, notFolder);
    send(job, path, m_fixture->outB, QString(), true);
    m_frame->markForRemoval(path);
    m_frame->copyGeneratedJobs();

    QCOMPARE(job->ticket()->getState(), DVCore::IJTStateFailed);
    const QList<ProblemFile> problems = m_frame->getProblemFiles();
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.first().ticket, job->ticket());
    QCOMPARE(problems.first().info.sourceFilePath, path);
    DVCore::LogMessage error;
    // The message is matched by its start and the argument by its end, so the text after the
    // folder name and the job's unique prefix do not matter. The argument has the same form as for
    // a placed job: file name, comma, folder name.
    for (const DVCore::LogMessage &message : m_log->messages())
        if (message.operation.startsWith(QLatin1String("Job %11 could not be placed in folder %12"))
            && message.argument.endsWith(QLatin1String("_broken.pdf,notafolder")))
            error = message;
    QCOMPARE(error.severity, DVCore::SevError);
    // The outputs of one run go out together or not at all: the other one
    // is not made either; the job's file stays for the problem jobs folder.
    QCOMPARE(namesIn(m_fixture->outB).size(), 0);
    // The mark set before the commit must have been withdrawn, otherwise the clean-up would delete
    // the one file left of the job.
    QVERIFY(!m_frame->getRemovedFiles().contains(path));
    QVERIFY(QFileInfo::exists(path));
}

void tst_CopyTasks::secondCommitDoesNothing()
{
    QString path;
    JobBasic *job = makeJob("once.pdf", &path);
    QVERIFY(job);
    send(job, path, m_fixture->outA);
    send(job, path, m_fixture->outB);
    // Includes a frozen ticket in the first commit, so the check covers tasks that carry one.
    m_frame->markModifiedJob(job->ticket());
    m_frame->copyGeneratedJobs();
    QVERIFY(m_frame->getCopyTasks(job->ticket()).isEmpty());
    // The first commit has emptied the task list. A repeat would not simply overwrite: the output
    // in outB gets a new prefix each time, so it would show up there as a second file.
    m_frame->copyGeneratedJobs();
    QCOMPARE(namesIn(m_fixture->outA).size(), 1);
    QCOMPARE(namesIn(m_fixture->outB).size(), 1);
}

QTEST_MAIN(tst_CopyTasks)
#include "tst_copytasks.moc"
