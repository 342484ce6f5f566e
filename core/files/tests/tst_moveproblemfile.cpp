/*
 * Checks how FileHandler::moveProblemFile takes a failed job out of the hot folder into the
 * problem jobs folder, and what it logs, registers and queues as alerts. init() builds a fresh
 * environment with both folders and a flow; makeJob() adds a job file, its ticket and a logger;
 * infoFor() turns the logger's record into the argument of the call. The tests then look at the
 * files, the captured messages and the two singletons that keep problem jobs and alerts. infoFor()
 * needs the logger that makeJob() sets, and a log capture starts after the set-up so that it holds
 * just the messages of the call.
 */
#include "core/environment/alertmanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWaitCondition>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace DVCore;
using TicketTest::Environment;
using TestSupport::Unprivileged;
using TestSupport::writeFile;
using TestSupport::writeFileOrFail;

namespace {

const QString kContext = QStringLiteral("FileHandler::moveProblemFile");
// The texts are compared with their place markers still in them, because a captured message keeps
// the template in operation and the values in fields of their own. The tests read the reason from
// argument (%1), the folder from outfolder (%3) and the file name from outfile (%4).
const QString kCantMove =
    QStringLiteral("File or folder '%4' in folder '%3' can't be moved to the problem jobs folder: %1");
const QString kWithReason = QStringLiteral(
    "Job '%4' was moved from folder '%3' to the problem jobs folder. Reason: %1");
const QString kNoReason = QStringLiteral("Job '%4' was moved from folder '%3' to the problem jobs "
                                         "folder. Reason: see previous log message(s)");

// Builds the exact text expected in the alert queue. The headline has to bring its own line break,
// as both callers do. With the message "Preflight failed" the text ends in the lines "Error
// message:" and "Preflight failed", without a final line break; with an empty message it ends
// after the folder line.
QString alertText(const QString &headline, const QString &job, const QString &folder,
                  const QString &message)
{
    QString text = headline + "Problem job: " + job + "\nProblem jobs folder: " + folder + "\n";
    if (!message.isEmpty())
        text += "Error message:\n" + message;
    return text;
}

} // namespace

class tst_MoveProblemFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void noProblemFolder_data();
    void noProblemFolder();
    void moves_data();
    void moves();
    void subFolderCantBeMade();
    void moveFails_data();
    void moveFails();
    void nothingToMove_data();
    void nothingToMove();
    void sameJobFailsAgain();
    void jobWithoutPrefixKeepsOtherJob_data();
    void jobWithoutPrefixKeepsOtherJob();
    void jobsWithoutPrefixFailTogether();

private:
    // A job in the hot folder with its saved ticket.
    QString makeJob(const QString &name = QStringLiteral("a.pdf"));
    ProblemJobInfo infoFor(const QString &path, const QString &reason = QString(),
                           const QString &message = QString());

    // cleanup() releases these by hand, the logger first and the environment last. Keep the
    // declaration order too: members are destroyed in reverse, which gives the same sequence if
    // the object goes away with them still set.
    std::unique_ptr<Environment> m_env;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<IJT> m_ticket;
    std::unique_ptr<Logging> m_log;
    // Both folders lie below the environment's root, except in the row of
    // jobWithoutPrefixKeepsOtherJob() that points m_problem at another volume.
    QString m_problem;
    QString m_hot;
};

void tst_MoveProblemFile::init()
{
    m_env = std::make_unique<Environment>();
    m_problem = m_env->root.makeFolder("problem");
    m_hot = m_env->root.makeFolder("hot");
    // The file handler and the problem job manager are each told the folder. A test that changes
    // it for the move alone calls just the first setter again.
    FileHandler::setProblemFolder(m_problem);
    ProblemJobManager::instance()->setProblemJobFolderPath(m_problem);
    // A move that fails is tried again after a wait. The empty function makes these waits take no
    // time; moveFails() puts in one that records them.
    FileHandler::setWaitFunction([](int) {});
    // The tests expect alerts to be queued unless a row of moves() switches them off.
    AlertManager::instance()->setAcceptMessage(true);
    // "Proofs" is the name that messages carry in their flow field, while "Invoices" is the flow
    // folder and so the subfolder in which jobs land below the problem folder.
    m_flow.reset(Flow::openFromString(
        "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name><FlowFolder>Invoices</FlowFolder>"
        "</Fields></Header><Object Id=\"5\"><Fields><Name>Preflight</Name></Fields></Object>"
        "</Data>"));
    QVERIFY(m_flow);
}

void tst_MoveProblemFile::cleanup()
{
    // The logger was made from plain pointers to the ticket and the flow, so it has to go before
    // both of them.
    m_log.reset();
    m_ticket.reset();
    m_flow.reset();
    // The singletons live longer than one test. Ending them here keeps the jobs and alerts of one
    // test out of the counts of the next.
    ProblemJobManager::finalize();
    AlertManager::finalize();
    // The handler's settings are static and would otherwise still name a folder that goes away
    // with the environment below.
    FileHandler::setProblemFolder(QString());
    FileHandler::setWaitFunction({});
    m_env.reset();
}

// Puts a job with a generated, prefixed name into the hot folder, saves its ticket and makes the
// logger for it. The ticket is completed before setFileIJT() so that the saved one has the action.
// Each test calls this once, since it replaces the ticket and the logger held by the members.
QString tst_MoveProblemFile::makeJob(const QString &name)
{
    const QString path = m_hot + '/' + FileManager::instance()->generateFileName(name, false, false);
    writeFileOrFail(path, "job");
    m_ticket.reset(IJT::createEmptyIJT());
    // The "5" matches the id of the Preflight object in the flow opened by init().
    m_ticket->addAction("3", "5", path, "Script", "Normal");
    m_ticket->setActiveActionId("1");
    FileManager::instance()->setFileIJT(path, m_ticket.get());
    m_log.reset(LogManager::instance()->createLogInterface("Preflight", m_ticket.get(), m_flow.get()));
    return path;
}

// Takes a copy of the logger's own record and overwrites the three values that a test varies.
// makeJob() must have run, as m_log is null before it. The path is passed in because some tests
// move a file other than the one made by makeJob().
ProblemJobInfo tst_MoveProblemFile::infoFor(const QString &path, const QString &reason,
                                            const QString &message)
{
    ProblemJobInfo info = *m_log->getProblemJobInfo();
    info.sourceFilePath = path;
    info.reason = reason;
    info.message = message;
    return info;
}

void tst_MoveProblemFile::noProblemFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("not configured") << QString();
    QTest::newRow("missing") << "/nonexistent/problem";
}

// Without a usable problem folder the job must stay where it is, with one error in the log and
// neither a registered job nor an alert. The unset folder and the folder that doesn't exist give
// the same message, with the configured value as its folder.
void tst_MoveProblemFile::noProblemFolder()
{
    QFETCH(QString, folder);
    FileHandler::setProblemFolder(folder);
    const QString job = makeJob();
    const ProblemJobInfo info = infoFor(job, "bad fonts");
    TestSupport::LogCapture capture;
    FileHandler::moveProblemFile(&info, m_log.get(), m_flow.get(), m_ticket.get());
    // The %3 stays in the text that is searched for; the folder itself is checked through
    // outfolder below.
    const LogMessage message = capture.find("Problem jobs folder '%3' does not exist");
    QCOMPARE(message.severity, SevError);
    QCOMPARE(message.outfolder, folder);
    QCOMPARE(message.outfile, QFileInfo(job).fileName());
    QCOMPARE(message.flow, QStringLiteral("Proofs"));
    QVERIFY(QFileInfo::exists(job));
    QVERIFY(ProblemJobManager::instance()->getDisplayData().isEmpty());
    QVERIFY(AlertManager::instance()->takeMessages().isEmpty());
}

void tst_MoveProblemFile::moves_data()
{
    QTest::addColumn<QString>("flowFolder"); // "-" for a call without flow
    QTest::addColumn<QString>("subFolder");   // where the job lands, below the problem folder
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("alerts");
    QTest::newRow("reason") << "Invoices" << "Invoices" << "bad fonts" << "Preflight failed" << true;
    QTest::newRow("no reason") << "Invoices" << "Invoices" << "" << "" << true;
    QTest::newRow("alerts off") << "Invoices" << "Invoices" << "bad fonts" << "Preflight failed"
                                << false;
    // Without a flow there is no folder name to use, so the job lands directly in the problem
    // folder. A flow with an empty folder name gives the same result in the next row.
    QTest::newRow("no flow") << "-" << "" << "bad fonts" << "" << true;
    QTest::newRow("flow without folder name") << "" << "" << "" << "" << true;
    // Each slash becomes an underscore, so "a/../b" is one folder called "a_.._b" and can't lead
    // to a place outside the problem folder.
    QTest::newRow("folder name with separators") << "a/../b" << "a_.._b" << "" << "" << true;
}

void tst_MoveProblemFile::moves()
{
    QFETCH(QString, flowFolder);
    QFETCH(QString, subFolder);
    QFETCH(QString, reason);
    QFETCH(QString, message);
    QFETCH(bool, alerts);
    // Has to be set before the move, because that is when the alert is queued or dropped.
    AlertManager::instance()->setAcceptMessage(alerts);
    if (flowFolder != "-")
        m_flow->setFolderName(flowFolder);
    const QString job = makeJob();
    const QString name = QFileInfo(job).fileName();
    const QString jobId = FileManager::getPrefix(name);
    const ProblemJobInfo info = infoFor(job, reason, message);
    // An empty subFolder must not leave a doubled slash, since the target is compared as text with
    // the registered path. For the flow folder "Invoices" the target is the problem folder, then
    // "Invoices", then the unchanged job name.
    const QString destination = subFolder.isEmpty() ? m_problem : m_problem + '/' + subFolder;
    const QString target = destination + '/' + name;

    TestSupport::LogCapture capture;
    FileHandler::moveProblemFile(&info, m_log.get(), flowFolder == "-" ? nullptr : m_flow.get(),
                                 m_ticket.get());

    QVERIFY(!QFileInfo::exists(job));
    QVERIFY(QFileInfo(target).isFile());
    QVERIFY(!FileManager::instance()->shouldSkip(target)); // unblocked
    const QString operation = reason.isEmpty() ? kNoReason : kWithReason;
    const LogMessage moved = capture.find(operation);
    // Compared once more by hand so that a miss prints everything that was captured.
    QVERIFY2(moved.operation == operation, qPrintable(capture.dump()));
    QCOMPARE(moved.severity, SevError);
    QCOMPARE(moved.argument, reason);
    QCOMPARE(moved.outfile, name);
    // The message names the folder the job came from, not the one it went to.
    QCOMPARE(moved.outfolder, m_hot);

    // Registered, and the ticket (kept) records the problem.
    const QList<ProblemJobDetails> listed = ProblemJobManager::instance()->getDisplayData();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().jobId, jobId);
    QCOMPARE(listed.first().pathInProblemJobFolder, target);
    // The old place in the hot folder is kept as the path for a retry.
    QCOMPARE(listed.first().retryJobPath, job);
    // Read back through the manager by prefix, which shows that the change was saved and not just
    // made in the ticket object that was passed in.
    std::unique_ptr<IJT> saved(FileManager::instance()->getFileIJTByPrefix(jobId));
    QVERIFY(saved);
    ProblemJobDetails details;
    QVERIFY(saved->getProblemJobDetails(details));
    QCOMPARE(details.pathInProblemJobFolder, target);
    QCOMPARE(saved->getOccurenceList("Failed").size(), 1);

    const QStringList queued = AlertManager::instance()->takeMessages();
    // With alerts off, the move, the log and the registration checked above are the same; just the
    // queue stays empty.
    if (!alerts) {
        QVERIFY(queued.isEmpty());
        return;
    }
    // Comparing whole lists also proves that there is exactly one alert. It names the full old
    // path of the job, but for the new place just the folder.
    QCOMPARE(queued, QStringList(alertText("Job was moved to problem jobs folder\n", job,
                                           destination, message)));
}

// A plain file called "Invoices" stands where the subfolder is needed. The job must not be stuck
// because of that: the error is logged with the system's reason, and the job goes directly into
// the problem folder and is registered as usual.
void tst_MoveProblemFile::subFolderCantBeMade()
{
    QVERIFY(writeFile(m_problem + "/Invoices", "not a folder"));
    const QString job = makeJob();
    const QString name = QFileInfo(job).fileName();
    const ProblemJobInfo info = infoFor(job);
    TestSupport::LogCapture capture;
    FileHandler::moveProblemFile(&info, m_log.get(), m_flow.get(), m_ticket.get());
    const LogMessage error = capture.find("Failed to create problem jobs folder '%3': %1");
    QCOMPARE(error.severity, SevError);
    // The expected text comes from strerror() and isn't spelled out, so it follows the wording of
    // the system's C library.
    QCOMPARE(error.argument, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    QCOMPARE(error.outfolder, m_problem + "/Invoices");
    QCOMPARE(error.outfile, name);
    QVERIFY(QFileInfo(m_problem + '/' + name).isFile());
    QCOMPARE(ProblemJobManager::instance()->getDisplayData().size(), 1);
}

void tst_MoveProblemFile::moveFails_data()
{
    QTest::addColumn<bool>("olderCopy");
    QTest::newRow("nothing at the target") << false;
    QTest::newRow("older copy at the target") << true;
}

// Makes the rename fail for lack of rights and checks that nothing is lost: the job stays in the
// hot folder, an older copy at the target keeps its content, and no problem job is registered. The
// user still gets an alert, with the headline for a failed move.
void tst_MoveProblemFile::moveFails()
{
    QFETCH(bool, olderCopy);
    const QString job = makeJob();
    const QString name = QFileInfo(job).fileName();
    const QString destination = m_problem + "/Invoices";
    const QString target = destination + '/' + name;
    QDir().mkpath(destination);
    if (olderCopy)
        QVERIFY(writeFile(target, "older"));
    const ProblemJobInfo info = infoFor(job, "bad fonts", "Preflight failed");
    // The hexadecimal digits are Qt's owner, user, group and other rights, so 0x7755 means
    // rwxr-xr-x. Folders made for one user alone would stop the unprivileged call on its way to
    // the files, and the failure would then have another cause than the one tested.
    for (const QString &folder : {m_env->root.path(), m_hot, m_problem, destination})
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    // Renaming a file out of a folder needs the right to write to that folder, not to the file.
    // Root passes such checks, which is why the call is made unprivileged; in that case the mode
    // set above already denies writing to users other than the owner.
    if (::geteuid() != 0)
        QVERIFY(QFile::setPermissions(m_hot, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QList<int> waits;
    // Records each wait instead of sleeping. The lambda refers to the local list, so cleanup() has
    // to take it out before another test can wait.
    FileHandler::setWaitFunction([&waits](int ms) { waits.append(ms); });
    TestSupport::LogCapture capture;
    {
        // The block ends this object's life right after the call, so the checks below run without
        // it.
        Unprivileged unprivileged;
        QVERIFY(!FileHandler::moveProblemFile(&info, m_log.get(), m_flow.get(), m_ticket.get()));
    }
    // Given back before the checks, because a failed check returns from the function and the
    // folder must be writable to be emptied and removed.
    QFile::setPermissions(m_hot, QFileDevice::Permissions(0x7755));

    // Twenty waits of 1000 ms each: the move is tried for about 20 seconds of real time before it
    // is given up.
    QCOMPARE(waits, QList<int>(20, 1000));
    // The message gives the system's reason.
    const LogMessage error = capture.find(kCantMove);
    QVERIFY2(error.operation == kCantMove, qPrintable(capture.dump()));
    QCOMPARE(error.argument, QStringLiteral("Permission denied"));
    QCOMPARE(error.severity, SevError);
    QCOMPARE(error.outfile, name);
    QCOMPARE(error.outfolder, m_hot);
    QCOMPARE(error.flow, QStringLiteral("Proofs"));
    QCOMPARE(TestSupport::readFile(job), QByteArray("job"));
    QCOMPARE(QFileInfo::exists(target), olderCopy); // an older copy is not deleted
    if (olderCopy)
        QCOMPARE(TestSupport::readFile(target), QByteArray("older"));
    // The target must not stay blocked after a failed move, or a later job of that name would be
    // passed over there.
    QVERIFY(!FileManager::instance()->shouldSkip(target));
    QVERIFY(ProblemJobManager::instance()->getDisplayData().isEmpty());
    QCOMPARE(AlertManager::instance()->takeMessages(),
             QStringList(alertText("Job failed but can not be moved to problem jobs folder\n", job,
                                   destination, "Preflight failed")));
}

void tst_MoveProblemFile::nothingToMove_data()
{
    QTest::addColumn<bool>("withInfo");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("operation");
    QTest::newRow("no info") << false << int(SevAssert) << "Problem job info is empty";
    QTest::newRow("job gone") << true << int(SevDebug) << "Problem file does not exist: ";
}

// Covers the two calls that have no file to work on. A missing info is reported as an assert, a
// job that is already gone just as a debug message. Either way there is exactly one message, and
// nothing is registered or queued.
void tst_MoveProblemFile::nothingToMove()
{
    QFETCH(bool, withInfo);
    QFETCH(int, severity);
    QFETCH(QString, operation);
    const QString job = makeJob();
    QVERIFY(QFile::remove(job));
    const ProblemJobInfo info = infoFor(job);
    // The message for a job that is gone ends with its full path, which is known only here and not
    // in the data table.
    if (withInfo)
        operation += job;
    TestSupport::LogCapture capture;
    FileHandler::moveProblemFile(withInfo ? &info : nullptr, m_log.get(), m_flow.get(),
                                 m_ticket.get());
    QCOMPARE(capture.count(), 1);
    QVERIFY2(capture.contains(Severity(severity), operation, kContext), qPrintable(capture.dump()));
    QVERIFY(ProblemJobManager::instance()->getDisplayData().isEmpty());
    QVERIFY(AlertManager::instance()->takeMessages().isEmpty());
}

void tst_MoveProblemFile::sameJobFailsAgain()
{
    // The job failed once; a copy was brought back into the flow by hand and
    // failed again. The second move replaces the first copy, which must not
    // be taken for a stale duplicate and deleted.
    const QString job = makeJob();
    const QString name = QFileInfo(job).fileName();
    const QString target = m_problem + "/Invoices/" + name;
    ProblemJobInfo info = infoFor(job);
    FileHandler::moveProblemFile(&info, m_log.get(), m_flow.get(), m_ticket.get());
    QVERIFY(QFileInfo::exists(target));
    QVERIFY(writeFile(job, "second"));
    // The same info is used again, as the job has the same name and prefix as before. Both moves
    // therefore aim at one target.
    FileHandler::moveProblemFile(&info, m_log.get(), m_flow.get(), m_ticket.get());
    QCOMPARE(TestSupport::readFile(target), QByteArray("second"));
    QVERIFY(!QFileInfo::exists(job));
    const QList<ProblemJobDetails> listed = ProblemJobManager::instance()->getDisplayData();
    // The second move must update the entry of the job and not add another one for the same file.
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().pathInProblemJobFolder, target);
}

void tst_MoveProblemFile::jobWithoutPrefixKeepsOtherJob_data()
{
    QTest::addColumn<bool>("acrossVolumes");
    QTest::newRow("same volume") << false;
    QTest::newRow("across volumes") << true;
}

void tst_MoveProblemFile::jobWithoutPrefixKeepsOtherJob()
{
    // A job that failed before it got its unique prefix clashes with another
    // failed job of the same name: that one stays, the new one gets a free
    // name, and its companion follows it there.
    QFETCH(bool, acrossVolumes);
    // A rename can't cross file systems, so on a second volume the move has to copy the file, and
    // finding a free name must work there too. The folder in shared memory serves as that volume.
    QTemporaryDir other(QStringLiteral("/dev/shm/tst_moveproblemfile-XXXXXX"));
    if (acrossVolumes) {
        struct stat a, b;
        // Equal device numbers would mean one volume, and the row would pass without testing
        // anything new.
        if (!other.isValid() || ::stat(QFile::encodeName(m_hot).constData(), &a) != 0
            || ::stat(QFile::encodeName(other.path()).constData(), &b) != 0
            || a.st_dev == b.st_dev)
            QSKIP("no second volume");
        m_problem = other.path();
        FileHandler::setProblemFolder(m_problem);
    }
    // Just m_log is needed from this call. The job moved below is a second file without a prefix,
    // and it is passed without a ticket.
    makeJob(); // the logger
    const QString folder = m_problem + "/Invoices";
    QVERIFY(writeFile(folder + "/report.pdf", "earlier job"));
    // With "report.pdf" and "report2.pdf" both taken, the first free name is "report3.pdf". The
    // companion of the second one makes sure that "._report2.pdf" isn't overwritten either.
    QVERIFY(writeFile(folder + "/report2.pdf", "second earlier job"));
    QVERIFY(writeFile(folder + "/._report2.pdf", "its companion"));
    const QString job = m_hot + "/report.pdf";
    QVERIFY(writeFile(job, "this job"));
    QVERIFY(writeFile(m_hot + "/._report.pdf", "companion"));
    const ProblemJobInfo info = infoFor(job, "bad fonts");
    TestSupport::LogCapture capture;
    FileHandler::moveProblemFile(&info, m_log.get(), m_flow.get(), nullptr);
    QCOMPARE(TestSupport::readFile(folder + "/report.pdf"), QByteArray("earlier job"));
    QCOMPARE(TestSupport::readFile(folder + "/report2.pdf"), QByteArray("second earlier job"));
    QCOMPARE(TestSupport::readFile(folder + "/._report2.pdf"), QByteArray("its companion"));
    QCOMPARE(TestSupport::readFile(folder + "/report3.pdf"), QByteArray("this job"));
    QCOMPARE(TestSupport::readFile(folder + "/._report3.pdf"), QByteArray("companion"));
    QVERIFY(!QFileInfo::exists(job));
    QVERIFY(!QFileInfo::exists(m_hot + "/._report.pdf"));
    // Names that were tried and found taken must be unblocked as well, not just the one that was
    // used in the end.
    for (const char *name : {"report.pdf", "report2.pdf", "report3.pdf", "._report3.pdf"})
        QVERIFY(!FileManager::instance()->shouldSkip(folder + '/' + name));
    QVERIFY2(capture.find(kWithReason).operation == kWithReason, qPrintable(capture.dump()));
    QCOMPARE(AlertManager::instance()->takeMessages().size(), 1);
}

void tst_MoveProblemFile::jobsWithoutPrefixFailTogether()
{
    // Two jobs of one name without prefix fail at the same moment: the
    // second moves while the first waits right before its rename. Both end
    // in the problem jobs folder.
    makeJob();
    // Made beforehand, so that the two threads meet over the file name and not over creating the
    // folder.
    const QString folder = m_problem + "/Invoices";
    QDir().mkpath(folder);
    const QString jobs[2] = {m_hot + "/a/report.pdf", m_hot + "/b/report.pdf"};
    const QByteArray contents[2] = {"job a", "job b"};
    // Filled with nothing but the path; without a prefix and a ticket there is no saved job to
    // refer to.
    ProblemJobInfo infos[2];
    for (int i = 0; i < 2; ++i) {
        QVERIFY(writeFile(jobs[i], contents[i]));
        infos[i].sourceFilePath = jobs[i];
    }
    QMutex mutex;
    QWaitCondition changed;
    int arrivals = 0;
    // Stands in for the folder lock and uses it as a meeting point. The first caller waits until a
    // second one has arrived, and wait() releases the mutex meanwhile so that the second can count
    // itself. The second finds arrival at 2, doesn't wait and goes on to its rename. The deadline
    // of 10 seconds keeps the first from hanging if nobody else comes. The null result means that
    // no lock is held.
    FileHandler::setFolderLocker([&](const QString &) -> FileHandler::FolderLock {
        QMutexLocker locker(&mutex);
        const int arrival = ++arrivals;
        changed.wakeAll();
        QDeadlineTimer deadline(10000);
        while (arrival == 1 && arrivals < 2 && changed.wait(&mutex, deadline)) {
        }
        return nullptr;
    });
    QList<QThread *> threads;
    for (int i = 0; i < 2; ++i) {
        threads.append(QThread::create([&, i] {
            // Each thread has a logger of its own; the flow is shared between them.
            Logging log("Preflight");
            FileHandler::moveProblemFile(&infos[i], &log, m_flow.get(), nullptr);
        }));
    }
    threads[0]->start();
    {
        // Waits until the first thread stands in the locker before the second is started. Without
        // this, either thread could arrive first and the order would change from run to run.
        QMutexLocker locker(&mutex);
        QDeadlineTimer deadline(10000);
        while (arrivals < 1 && changed.wait(&mutex, deadline)) {
        }
        QCOMPARE(arrivals, 1);
    }
    threads[1]->start();
    for (QThread *thread : threads) {
        // Longer than the deadline in the locker, so a first thread left alone there comes out by
        // itself before this gives up.
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    // The locker refers to local variables of this function and must be taken out before they go.
    FileHandler::setFolderLocker(FileHandler::FolderLocker());
    QSet<QByteArray> landed;
    for (const char *name : {"report.pdf", "report2.pdf"})
        landed.insert(TestSupport::readFile(folder + '/' + name));
    // Compared as a set, because it doesn't matter which job gets which name. If one had replaced
    // the other, just one of the two contents would be found.
    QCOMPARE(landed, QSet<QByteArray>({contents[0], contents[1]}));
    QVERIFY(!QFileInfo::exists(jobs[0]) && !QFileInfo::exists(jobs[1]));
}

// Runs with a core application, without a display. The moc output is included below because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_MoveProblemFile)
#include "tst_moveproblemfile.moc"
