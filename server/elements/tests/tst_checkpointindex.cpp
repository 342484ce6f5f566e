// The index of the jobs waiting in the checkpoints, through real checkpoints
// over a real backing folder and real tickets: lists always match the disk
// (moves by another thread, changes by hand, tickets saved elsewhere), and a
// folder that did not change is not read again.
#include "server/elements/checkpoint.h"
#include "server/elements/checkpointindex.h"
#include "server/elements/tests/remotepointsupport.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <time.h>

using namespace DVCore;
using RemoteTest::fields;

namespace {

// A job made by makeWaiting. The path is where the file was first written; it is not updated when
// a test moves the file.
struct Waiting
{
    // The name prefix of the file at path, and the key by which its ticket is loaded again.
    QString jobId;
    QString path;
};

// The newest of the folder's modification and status change times, in
// nanoseconds since the epoch.
qint64 lastChangeOf(const QString &folder)
{
    struct stat info;
    // A folder that cannot be read counts as changed at the epoch, so it looks long settled to
    // folderSettled.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return 0;
    // The seconds are widened to 64 bits before they are multiplied: 2 s and 5 ns give 2000000005.
    const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    const qint64 changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return std::max(modified, changed);
}

// The real-time clock counts from the same epoch as the file times, so the two can be subtracted;
// a monotonic clock could not be compared with them.
qint64 now()
{
    struct timespec time;
    ::clock_gettime(CLOCK_REALTIME, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Takes a copy, so the caller's list keeps its order. The tests compare sorted lists because the
// order in which jobs are listed is not part of what they check.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class tst_CheckpointIndex : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around every test function and every data row, so each row
    // starts with new folders.
    void init();
    void cleanup();
    void listMatchesDiskWhileAnotherThreadMovesJobs();
    void unchangedFolderIsNotReadAgain();
    void changesByHandShowInTheNextList_data();
    void changesByHandShowInTheNextList();
    void ticketSavedByAnotherThreadShows_data();
    void ticketSavedByAnotherThreadShows();
    void rowsAreWhatJobInfoGives();
    void rowFollowsItsTicket();
    void ignoredEntriesLeftOutAndNotWarned();

private:
    std::unique_ptr<Flow> flow();
    std::unique_ptr<Checkpoint> checkpoint(const Flow *flow);
    Waiting makeWaiting(const QString &name, const QString &user = QString());
    // Moves the job's item to `to` and records it in its ticket, as the
    // engine moves a job: the item first, then its ticket.
    static bool moveJob(const QString &jobId, const QString &from, const QString &to,
                        IJTState state);
    // Changes the ticket and leaves the job's item where it is. Like moveJob it uses no member of
    // the test object, so other threads can call it.
    static bool saveState(const QString &jobId, IJTState state);
    // Waits until the backing folder's last change is old enough for its
    // listing to be trusted.
    bool folderSettled();

    std::unique_ptr<RemoteTest::Fixture> m_fixture;
    // The folder the checkpoint under test is set up with; m_other is the folder of the flow's
    // second object and takes the jobs moved out.
    QString m_backing;
    QString m_other;
};

void tst_CheckpointIndex::init()
{
    // The fixture comes first, as both folders are made in its environment.
    m_fixture = std::make_unique<RemoteTest::Fixture>();
    m_backing = m_fixture->env.folder(QStringLiteral("backing"));
    m_other = m_fixture->env.folder(QStringLiteral("other"));
}

void tst_CheckpointIndex::cleanup()
{
    // The file manager is shared by the whole process, so a job left acquired by a test is
    // released here. This needs the folder's entries and so comes before the fixture goes.
    for (const QString &entry : QDir(m_backing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        FileManager::instance()->releaseJobByCheckpoint(FileManager::getPrefix(entry));
    // The index is shared as well; clearing it keeps one test's folders out of the next.
    CheckpointIndex::instance().clear();
    m_fixture.reset();
}

std::unique_ptr<Flow> tst_CheckpointIndex::flow()
{
    // Object 1 is the checkpoint over the backing folder, and connection 5 leads from it to object
    // 2. The name "Approve" is what rowsAreWhatJobInfoGives looks for in the rows.
    return RemoteTest::makeFlow(
        QStringLiteral("Checkpoint"),
        fields({{QStringLiteral("Name"), QStringLiteral("Check")}, {QStringLiteral("Path"), m_backing}}),
        {{QStringLiteral("2"), m_other}}, {{QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("Approve")}});
}

std::unique_ptr<Checkpoint> tst_CheckpointIndex::checkpoint(const Flow *flow)
{
    // The checkpoint is built on a plain pointer to the flow, so the tests declare the flow first
    // and it is destroyed last.
    return std::make_unique<Checkpoint>(flow->getFlowObject(QStringLiteral("1")), QStringLiteral("ann"), flow,
                                        m_fixture->server.get());
}

Waiting tst_CheckpointIndex::makeWaiting(const QString &name, const QString &user)
{
    Waiting job;
    // The generated name carries the unique prefix that getPrefix cuts out again below; the job id
    // is that prefix.
    job.path = m_backing + QLatin1Char('/') + FileManager::instance()->generateFileName(name, false, false);
    TestSupport::writeFileOrFail(job.path, "job");
    job.jobId = FileManager::getPrefix(QFileInfo(job.path).fileName());
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setFlowInfo(QStringLiteral("7"), QStringLiteral("Proofs"));
    IJFSubmitInfo submit;
    submit.file = name;
    submit.timeStamp = QStringLiteral("01.02.2026 10:00:00.000");
    submit.object = QStringLiteral("Entry");
    submit.userName = user;
    ticket->setSubmitInfo(submit);
    // The active action leads to object 1, the checkpoint, and names the job's file. moveJob later
    // takes the file name from it.
    IJTAction action = ticket->addAction(QStringLiteral("0"), QStringLiteral("1"), job.path,
                                         QStringLiteral("Checkpoint"), QStringLiteral("Normal"));
    ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
    // In these tests a ticket in state Moved means the job waits, and one in state Copied means it
    // was routed while its file is still in the folder.
    ticket->setState(IJTStateMoved);
    ticket->setCheckpointEnterTime();
    // Ties the ticket to the file. From here on getFileIJTByPrefix finds it by the job id, which
    // moveJob and saveState depend on.
    FileManager::instance()->setFileIJT(job.path, ticket.get());
    return job;
}

bool tst_CheckpointIndex::moveJob(const QString &jobId, const QString &from, const QString &to,
                                  IJTState state)
{
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    if (!ticket)
        return false;
    // The name comes from the ticket and stays the same in the new folder, so the prefix, and with
    // it the job id, survives the move.
    const QString name = QFileInfo(ticket->getActiveFileName()).fileName();
    const QString target = QDir(to).absoluteFilePath(name);
    // When the rename fails the ticket is left as it was. Between this rename and the save below,
    // the file is already in its new folder while the saved ticket still tells of the old one; a
    // list made at that moment has to cope with it.
    if (!QFile::rename(QDir(from).absoluteFilePath(name), target))
        return false;
    FileManager::takeJobAt(*ticket, target);
    ticket->setState(state);
    return ticket->save();
}

bool tst_CheckpointIndex::saveState(const QString &jobId, IJTState state)
{
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    if (!ticket)
        return false;
    ticket->setState(state);
    return ticket->save();
}

bool tst_CheckpointIndex::folderSettled()
{
    // Polls for up to 10 seconds until the last change is more than 300 ms old, and gives false if
    // that never happens. Tests that count folder reads call it before their first list: a listing
    // made too soon after a change could be read again, and the count would then rise with nothing
    // changed.
    return QTest::qWaitFor([&] { return now() - lastChangeOf(m_backing) > 300 * 1000 * 1000; }, 10000);
}

void tst_CheckpointIndex::listMatchesDiskWhileAnotherThreadMovesJobs()
{
    // One thread moves jobs in and out and routes them (a ticket saved as
    // routed, then the move out); the other lists meanwhile. A job that no
    // move touched while a list was made is listed exactly when it waits.
    auto flowObject = flow();
    constexpr int kJobs = 12;
    // What the mover expects of one job. The lister compares copies of it taken before and after a
    // list.
    struct Job
    {
        QString id;
        bool waits = true; // in the folder, not routed
        bool inFolder = true;
        // Steps finished on this job, failed ones included. It shows the lister a step that began
        // and ended between its two looks.
        int moves = 0;
        // Set while the mover works on the job's files without holding the mutex, when neither
        // waits nor inFolder can be relied on.
        bool moving = false;
    };
    QList<Job> jobs;
    for (int i = 0; i < kJobs; ++i)
        jobs.append(Job{makeWaiting(QStringLiteral("job-%1.pdf").arg(i)).jobId});
    QMutex mutex; // guards jobs
    std::atomic<bool> done{false};
    QStringList failures; // guarded by mutex
    // Both counters are changed by the lister thread and read after it has ended.
    int checked = 0;
    int listings = 0;

    std::unique_ptr<QThread> mover(QThread::create([&] {
        QElapsedTimer clock;
        clock.start();
        // Goes on until 4 seconds have passed and 300 steps are done, so a slow machine still
        // gives each of the 12 jobs 25 steps.
        for (int step = 0; clock.elapsed() < 4000 || step < 300; ++step) {
            const int i = step % kJobs;
            Job job;
            {
                QMutexLocker locker(&mutex);
                // The job is marked before its files are touched, and the lock is then dropped so
                // that lists can be made in the middle of a move.
                jobs[i].moving = true;
                job = jobs[i];
            }
            bool waits = job.waits;
            bool inFolder = job.inFolder;
            bool ok = true;
            // Each job goes round three steps. Job 0 is routed at step 0, moved out at step 12,
            // moved back in as waiting at step 24, and routed again at step 36.
            if (!inFolder) {
                ok = moveJob(job.id, m_other, m_backing, IJTStateMoved);
                inFolder = waits = ok;
            } else if (waits) {
                ok = saveState(job.id, IJTStateCopied); // routed, still there
                // A step that fails leaves the expectation as it was, here still waiting; the
                // failure itself is reported below.
                waits = !ok;
            } else {
                ok = moveJob(job.id, m_backing, m_other, IJTStateMoved);
                inFolder = !ok;
            }
            // The outcome, the count and the end of the move are published under one lock, so the
            // lister never sees a part of them.
            QMutexLocker locker(&mutex);
            if (!ok)
                failures.append(QStringLiteral("move %1 of job %2 failed").arg(step).arg(job.id));
            jobs[i].waits = waits;
            jobs[i].inFolder = inFolder;
            ++jobs[i].moves;
            jobs[i].moving = false;
        }
        done = true;
    }));
    std::unique_ptr<QThread> lister(QThread::create([&] {
        auto point = checkpoint(flowObject.get());
        while (!done) {
            // The copy is taken before the list and compared with the jobs after it. The list and
            // the rows are made without the lock, or the mover would stand still meanwhile.
            QList<Job> before;
            {
                QMutexLocker locker(&mutex);
                before = jobs;
            }
            QList<QString> ids;
            point->getJobs(ids, QString(), false);
            const QList<JobInfo> rows = point->getJobRows(ids, false);
            QMutexLocker locker(&mutex);
            ++listings;
            for (int i = 0; i < kJobs; ++i) {
                const Job &was = before[i];
                const Job &is = jobs[i];
                // Being at rest at both looks is not enough: a job whose count went from 4 to 5
                // was moved in between, and the list may rightly show either state.
                if (was.moving || is.moving || was.moves != is.moves)
                    continue;
                ++checked;
                const qsizetype at = ids.indexOf(was.id);
                // Checked both ways: a waiting job must be listed, and a routed or moved one must
                // not be.
                if ((at >= 0) != was.waits)
                    failures.append(QStringLiteral("job %1 %2 listed (it %3)")
                                        .arg(was.id, at >= 0 ? "was" : "was not",
                                             was.waits ? "waits" : "does not wait"));
                else if (at >= 0 && rows[at].filePath != QDir(m_backing).absoluteFilePath(rows[at].fileName))
                    failures.append(QStringLiteral("job %1 has the row '%2'").arg(was.id, rows[at].filePath));
            }
        }
    }));
    mover->start();
    lister->start();
    // The mover is awaited first, since the lister stops only once the mover has set done.
    QVERIFY(mover->wait(120000));
    QVERIFY(lister->wait(120000));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 10).join('\n')));
    // Without this the test could pass with nothing compared, if nearly every job had been skipped
    // as moving.
    QVERIFY2(listings > 20 && checked > 100,
             qPrintable(QStringLiteral("%1 lists, %2 jobs checked").arg(listings).arg(checked)));
}

void tst_CheckpointIndex::unchangedFolderIsNotReadAgain()
{
    auto flowObject = flow();
    auto point = checkpoint(flowObject.get());
    const Waiting a = makeWaiting(QStringLiteral("a.pdf"));
    const Waiting b = makeWaiting(QStringLiteral("b.pdf"));
    QVERIFY(folderSettled());
    QList<QString> ids;
    point->getJobs(ids, QString(), false);
    QCOMPARE(sorted(ids), sorted({a.jobId, b.jobId}));
    // Taken after the first list, which may read the folder; nothing below may add to it.
    const quint64 reads = CheckpointIndex::instance().folderReads();
    for (int i = 0; i < 20; ++i) {
        // The last argument alternates. True also lists routed jobs, as rowsAreWhatJobInfoGives
        // shows; both jobs here wait, so the answer is the same either way.
        point->getJobs(ids, QString(), i % 2 == 0);
        QCOMPARE(sorted(ids), sorted({a.jobId, b.jobId}));
        QVERIFY(point->jobExists(a.jobId, QString()));
    }
    QCOMPARE(CheckpointIndex::instance().folderReads(), reads);
    // A job the server takes is left out at once, the folder unchanged.
    FileManager::instance()->acquireJobByCheckpoint(a.jobId);
    point->getJobs(ids, QString(), false);
    QCOMPARE(ids, QList<QString>{b.jobId});
    FileManager::instance()->releaseJobByCheckpoint(a.jobId);
    QCOMPARE(CheckpointIndex::instance().folderReads(), reads);
}

void tst_CheckpointIndex::changesByHandShowInTheNextList_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("removed") << "removed";
    QTest::newRow("renamed without prefix") << "renamed";
    QTest::newRow("moved in") << "moved in";
    QTest::newRow("moved out") << "moved out";
}

void tst_CheckpointIndex::changesByHandShowInTheNextList()
{
    QFETCH(QString, change);
    auto flowObject = flow();
    auto point = checkpoint(flowObject.get());
    const Waiting a = makeWaiting(QStringLiteral("a.pdf"));
    const Waiting b = makeWaiting(QStringLiteral("b.pdf"));
    const Waiting c = makeWaiting(QStringLiteral("c.pdf"));
    // c waits elsewhere, its ticket as it was (an operator's move does not
    // change it).
    const QString aside = QDir(m_other).absoluteFilePath(QFileInfo(c.path).fileName());
    // The ticket was saved before this move, so it still names the path in the backing folder.
    QVERIFY(QFile::rename(c.path, aside));
    QVERIFY(folderSettled());
    QList<QString> ids;
    point->getJobs(ids, QString(), false);
    QCOMPARE(sorted(ids), sorted({a.jobId, b.jobId}));
    point->getJobs(ids, QString(), false);
    // The count is taken once the folder is known to the index, so a higher one at the end comes
    // from the change made below.
    const quint64 reads = CheckpointIndex::instance().folderReads();

    QStringList expected;
    if (change == QLatin1String("removed")) {
        QVERIFY(QFile::remove(b.path));
        expected = {a.jobId};
    } else if (change == QLatin1String("renamed")) {
        // The file is still in the folder, but without a prefix it no longer belongs to the job.
        QVERIFY(QFile::rename(b.path, m_backing + QStringLiteral("/plain.pdf")));
        expected = {a.jobId};
    } else if (change == QLatin1String("moved in")) {
        // Back at the path its ticket names and still in state Moved, so it waits again with no
        // ticket saved.
        QVERIFY(QFile::rename(aside, c.path));
        expected = {a.jobId, b.jobId, c.jobId};
    } else {
        // The ticket still says the job waits here; that the file is gone has to count for more.
        QVERIFY(QFile::rename(b.path, QDir(m_other).absoluteFilePath(QFileInfo(b.path).fileName())));
        expected = {a.jobId};
    }
    // There is no wait for the folder to settle after the change: the very next list must show it.
    point->getJobs(ids, QString(), false);
    QCOMPARE(sorted(ids), sorted(expected));
    QCOMPARE(point->jobExists(b.jobId, QString()), expected.contains(b.jobId));
    QVERIFY(CheckpointIndex::instance().folderReads() > reads);
}

void tst_CheckpointIndex::ticketSavedByAnotherThreadShows_data()
{
    // The state is carried as an int and cast back to IJTState when it is saved; listed tells
    // whether b shows after that save.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("listed");
    QTest::newRow("routed") << int(IJTStateCopied) << false;
    QTest::newRow("waiting again") << int(IJTStateMoved) << true;
}

void tst_CheckpointIndex::ticketSavedByAnotherThreadShows()
{
    QFETCH(int, state);
    QFETCH(bool, listed);
    auto flowObject = flow();
    auto point = checkpoint(flowObject.get());
    const Waiting a = makeWaiting(QStringLiteral("a.pdf"));
    const Waiting b = makeWaiting(QStringLiteral("b.pdf"));
    // b starts in the opposite state, so the save under test has to change the list. In the
    // "routed" row b is first saved as Moved and listed, then saved as Copied and gone.
    if (!listed)
        QVERIFY(saveState(b.jobId, IJTStateMoved));
    else
        QVERIFY(saveState(b.jobId, IJTStateCopied));
    QVERIFY(folderSettled());
    QList<QString> ids;
    point->getJobs(ids, QString(), false);
    QCOMPARE(sorted(ids), listed ? QList<QString>{a.jobId} : sorted({a.jobId, b.jobId}));
    const quint64 reads = CheckpointIndex::instance().folderReads();

    // The save comes from a thread of its own, the folder untouched.
    bool saved = false;
    std::unique_ptr<QThread> saver(
        QThread::create([&] { saved = saveState(b.jobId, IJTState(state)); }));
    saver->start();
    QVERIFY(saver->wait(60000));
    QVERIFY(saved);
    point->getJobs(ids, QString(), false);
    QCOMPARE(sorted(ids), listed ? sorted({a.jobId, b.jobId}) : QList<QString>{a.jobId});
    // The new state must show although the folder was not read again.
    QCOMPARE(CheckpointIndex::instance().folderReads(), reads);
}

void tst_CheckpointIndex::rowsAreWhatJobInfoGives()
{
    auto flowObject = flow();
    auto point = checkpoint(flowObject.get());
    const Waiting a = makeWaiting(QStringLiteral("a.pdf"), QStringLiteral("ann"));
    const Waiting b = makeWaiting(QStringLiteral("b.pdf"), QStringLiteral("bob"));
    const Waiting c = makeWaiting(QStringLiteral("c.pdf"));
    // A routed job makes the two values of skipCopied differ in what they are asked about. It is
    // still listed below because getJobs is called with true.
    QVERIFY(saveState(c.jobId, IJTStateCopied));
    QList<QString> ids;
    point->getJobs(ids, QString(), true);
    QCOMPARE(ids.size(), 3);
    // The second round asks for the same rows again, so a row given repeatedly is compared as well
    // as a first one.
    for (int round = 0; round < 2; ++round) {
        for (const bool skipCopied : {false, true}) {
            const QList<JobInfo> rows = point->getJobRows(ids, skipCopied);
            QCOMPARE(rows.size(), ids.size());
            for (qsizetype i = 0; i < ids.size(); ++i) {
                // A fresh info for every job: when getJobInfo refuses one, its row is compared
                // with whatever that call left in an otherwise empty info.
                JobInfo info;
                const bool described = point->getJobInfo(ids[i], info, skipCopied);
                // A job that cannot be described keeps its place as a row with an empty id, so
                // rows[i] still belongs to ids[i].
                QCOMPARE(rows[i].jobId, described ? ids[i] : QString());
                QCOMPARE(rows[i].jobName, info.jobName);
                QCOMPARE(rows[i].filePath, info.filePath);
                QCOMPARE(rows[i].fullUserName, info.fullUserName);
                QCOMPARE(rows[i].submitTime, info.submitTime);
                QCOMPARE(rows[i].checkpointEnterTime, info.checkpointEnterTime);
                QCOMPARE(rows[i].jobSize, info.jobSize);
                QCOMPARE(rows[i].connections.size(), info.connections.size());
                if (described)
                    QCOMPARE(rows[i].connections.value(0).connectionName, QStringLiteral("Approve"));
            }
        }
    }
}

void tst_CheckpointIndex::rowFollowsItsTicket()
{
    auto flowObject = flow();
    auto point = checkpoint(flowObject.get());
    const Waiting a = makeWaiting(QStringLiteral("a.pdf"), QStringLiteral("ann"));
    QList<QString> ids;
    point->getJobs(ids, QString(), false);
    // Asks for the row once before the ticket changes, so the later call would show it if an old
    // row were given again.
    QCOMPARE(point->getJobRows(ids, false).value(0).submitTime, QStringLiteral("01.02.2026 10:00:00.000"));
    bool saved = false;
    std::unique_ptr<QThread> saver(QThread::create([&] {
        std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(a.jobId));
        IJFSubmitInfo submit;
        // The stored submit info is read first, so the fields not set below keep their values.
        if (!ticket || !ticket->getSubmitInfo(submit))
            return;
        submit.timeStamp = QStringLiteral("03.04.2026 11:00:00.000");
        submit.userName = QStringLiteral("bob");
        ticket->setSubmitInfo(submit);
        saved = ticket->save();
    }));
    saver->start();
    QVERIFY(saver->wait(60000));
    QVERIFY(saved);
    // The ids are not listed again; getJobRows itself has to notice the saved ticket.
    const JobInfo row = point->getJobRows(ids, false).value(0);
    QCOMPARE(row.submitTime, QStringLiteral("03.04.2026 11:00:00.000"));
    QCOMPARE(row.fullUserName, QStringLiteral("bob"));
}

void tst_CheckpointIndex::ignoredEntriesLeftOutAndNotWarned()
{
    auto flowObject = flow();
    auto point = checkpoint(flowObject.get());
    const Waiting a = makeWaiting(QStringLiteral("a.pdf"));
    const Waiting b = makeWaiting(QStringLiteral("b.pdf"));
    const QString plain = m_backing + QStringLiteral("/plain.pdf");
    TestSupport::writeFileOrFail(plain, "x");
    QVERIFY(folderSettled());
    // The expected text keeps its %1, as the capture is compared by the message's pattern and not
    // by the file name filled in.
    const QString noPrefix = QStringLiteral("Checkpoint contains job '%1' without unique name prefix");
    QList<QString> ids;
    point->getJobs(ids, QString(), false);
    QCOMPARE(sorted(ids), sorted({a.jobId, b.jobId}));
    QCOMPARE(m_fixture->capture->operations(SevWarning), QStringList{noPrefix});

    // The server's own files are neither listed nor warned of, the folder
    // unchanged; then they are again.
    FileManager::instance()->addIgnoredFile(plain);
    // b has a good prefix and a waiting ticket, so being ignored is the one reason for it to be
    // left out.
    FileManager::instance()->addIgnoredFile(b.path);
    for (int pass = 0; pass < 2; ++pass) {
        point->getJobs(ids, QString(), pass == 1);
        QCOMPARE(ids, QList<QString>{a.jobId});
    }
    // Still the single warning from the first list: neither pass has added one.
    QCOMPARE(m_fixture->capture->operations(SevWarning), QStringList{noPrefix});
    // With true as second argument the call also takes the file off the ignored ones, which is why
    // b is listed again below.
    FileManager::instance()->isIgnoredFile(plain, true);
    FileManager::instance()->isIgnoredFile(b.path, true);
    point->getJobs(ids, QString(), false);
    QCOMPARE(sorted(ids), sorted({a.jobId, b.jobId}));
    // The plain file is warned of a second time now that it is no longer ignored. The extra
    // parentheses keep the macro from splitting its argument at the comma.
    QCOMPARE(m_fixture->capture->operations(SevWarning), (QStringList{noPrefix, noPrefix}));
}

QTEST_MAIN(tst_CheckpointIndex)
#include "tst_checkpointindex.moc"
