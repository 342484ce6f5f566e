/*
 * Runs the job database service against real SQLite files and checks it from two sides: through
 * its own reads and through separate connections that look into the file. Changes are only queued
 * when a call returns, while a read is answered after the changes before it are committed, so
 * tests ask for a read before they look at the file or the log. Failures reach the caller as log
 * messages of severity SevAssert, which a LogCapture collects. Every test gets a folder of its
 * own, and the service is ended before that folder is removed.
 */
#include "core/environment/logmanager.h"
#include "core/jobs/jobdbmanager.h"
#include "core/jobs/tests/dbtestfixture.h"
#include "core/jobs/tests/fdlimit.h"
#include "core/jobs/tests/sqlitetool.h"
#include "tests/support/failingwal.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>

using namespace DVCore;

namespace {

// Serves twice: to build a file that exists before the service opens it, and as the statement
// expected in a file the service created. It therefore has to agree with the table the service
// makes, column for column.
const QString kSchema = QStringLiteral(
    "create table jobs (id integer primary key autoincrement, username text, jobid text not "
    "null unique)");

// A trigger that refuses one job id, as a constraint refuses a bad row.
const QString kPoison = QStringLiteral(
    "create trigger poison before insert on jobs when new.jobid = 'BAD' "
    "begin select raise(abort, 'poisoned job'); end");

// "jobid=user" texts of a list, sorted, for comparisons that ignore row order.
QStringList pairs(const QList<JobDBInfo> &jobs)
{
    // A user that is NULL in the table comes out like an empty one, as "J3=". Where the difference
    // matters, rows() shows it.
    QStringList result;
    for (const JobDBInfo &job : jobs)
        result.append(job.jobId + QLatin1Char('=') + job.userName);
    result.sort();
    return result;
}

} // namespace

// Tests that look at the file while the service is running rely on the read barrier in rows() or
// make a read of their own first. Those that end the service beforehand need none.
class tst_JobDatabase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newFolder();
    void existingFileKeepsRows();
    void unreadableFileIsSetAside();
    void unreadableFileBackupNameTaken();
    void unopenableFileIsKept();
    void createTableFails();
    void requestsBeforeSetDatabaseFiles();

    void addJob_data();
    void addJob();
    void removeJobs();
    void cleanupJobs();
    void getJobs();
    void getUserJobs_data();
    void getUserJobs();
    void getUserJobsManyNames();
    void twoThreadsGetTheirOwnAnswers();
    void requestsAfterCloseDoNothing();
    void finalizeWhileAsking();

    void burstLosesNoRow_data();
    void burstLosesNoRow();
    void readsSeeEarlierChanges();
    void badRowInBatch();
    void failedCommitRunsOneByOne();
    void readerNeverHoldsUpTheWriter();
    void twoWritersAndAReader();

private:
    QString folder() const { return m_Folders.folder(); }
    QString file() const { return m_Folders.file(); }
    // The rows in the file, read through a connection of our own once
    // every request made before is committed (a read is answered only
    // then).
    QString rows() const
    {
        // The list is thrown away; the call is made only for its waiting. With no database open it
        // returns at once and the query below shows the file as it was left.
        QList<JobDBInfo> committed;
        JobDBManager::getJobs(committed);
        // ifnull() turns a missing user into the word NULL, so that "J1=" can only mean an empty
        // text.
        return SqliteTool::run(file(), QStringLiteral("select jobid || '=' || ifnull(username, "
                                                      "'NULL') from jobs order by jobid;"));
    }

    DBTest::Folders m_Folders{QStringLiteral("JobDatabase.db3")};
};

void tst_JobDatabase::initTestCase()
{
    m_Folders.makeRoot();
}

void tst_JobDatabase::init()
{
    // When this check fails, Qt Test does not run the test function, so no test works without its
    // folder.
    QVERIFY(m_Folders.makeFolder());
}

void tst_JobDatabase::cleanup()
{
    // The service goes first, since it may still hold the file open and have requests queued; only
    // then can the folder go. This runs after a failed test as well, so the next one starts with a
    // new front.
    DBTest::endService<JobDBManager>();
    m_Folders.removeFolder();
}

// ----------------------------------------------------------------- opening

void tst_JobDatabase::newFolder()
{
    TestSupport::LogCapture capture;
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    QCOMPARE(capture.operations(SevAssert), QStringList());
    QCOMPARE(SqliteTool::tables(file()), QStringList{"jobs"});
    // Compared with the form SQLite itself stores for the schema, not with the raw text.
    QCOMPARE(SqliteTool::createStatement(file(), QStringLiteral("jobs")),
             SqliteTool::storedForm(kSchema));
    // Octal 0600: reading and writing for the owner, nothing for group and others.
    QCOMPARE(TestSupport::mode(file()), 0600);
}

void tst_JobDatabase::existingFileKeepsRows()
{
    SqliteTool::run(file(), kSchema + QStringLiteral("; insert into jobs (username, jobid) "
                                                     "values ('u', 'J0001');"));
    // The four hex digits are owner, user, group and others, and 6 is read plus write (4 + 2). The
    // file starts open to everyone, and opening it must narrow it to 0600.
    QFile::setPermissions(file(), QFileDevice::Permissions(0x6666));
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    QList<JobDBInfo> jobs;
    JobDBManager::instance()->getJobs(jobs);
    QCOMPARE(pairs(jobs), QStringList{"J0001=u"});
    QCOMPARE(TestSupport::mode(file()), 0600);
}

void tst_JobDatabase::unreadableFileIsSetAside()
{
    // A run of one repeated byte lacks the header that an SQLite file begins with, so SQLite
    // refuses it as a database.
    const QByteArray garbage(2048, '\x7f');
    QVERIFY(TestSupport::writeFile(file(), garbage));
    // The result tells the cases apart: 0 for a database that opened, 2 for one set aside and
    // replaced by a new one, 1 for a service left without a usable database.
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 2);
    QCOMPARE(TestSupport::readFile(file() + QStringLiteral(".backup")), garbage);
    QCOMPARE(SqliteTool::createStatement(file(), QStringLiteral("jobs")),
             SqliteTool::storedForm(kSchema));
    // The replacement has to be a working database, not merely an empty file with the right name.
    JobDBManager::instance()->addJob(QStringLiteral("J1"), QStringLiteral("u"));
    QCOMPARE(rows(), QStringLiteral("J1=u"));
}

void tst_JobDatabase::unreadableFileBackupNameTaken()
{
    const QByteArray garbage(2048, '\x7f');
    QVERIFY(TestSupport::writeFile(file(), garbage));
    // The name the service wants to move the file to is already in use.
    QVERIFY(TestSupport::writeFile(file() + QStringLiteral(".backup"), "older"));
    TestSupport::LogCapture capture;
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 1);
    QVERIFY2(capture.contains(SevAssert, QStringLiteral("Can't backup old database file"),
                              QStringLiteral("JobDBManagerThread::setDatabaseFiles")),
             qPrintable(capture.dump()));
    // When the file cannot be set aside it stays where it is with its bytes unchanged, and no new
    // database is written over it.
    QCOMPARE(TestSupport::readFile(file()), garbage);
}

// A sound database that cannot be opened this time (no file descriptor
// left) is kept where it is, not set aside, and opens with its rows later.
void tst_JobDatabase::unopenableFileIsKept()
{
    SqliteTool::run(file(), kSchema + QStringLiteral("; insert into jobs (username, jobid) "
                                                     "values ('u', 'J0001');"));
    const QByteArray before = TestSupport::readFile(file());
    DVCore::LogManager::instance(); // its threads need descriptors
    // Fetched while descriptors are still to be had, so that the opening is the step that meets
    // the shortage.
    JobDBManager *jobs = JobDBManager::instance();
    TestSupport::LogCapture capture;
    {
        // The shortage lasts to the end of this block only. The checks after it open files
        // themselves and need descriptors again.
        TestSupport::DescriptorsExhausted exhausted;
        QVERIFY(exhausted.isActive());
        QCOMPARE(jobs->setDatabaseFiles(folder()), 1);
    }
    bool reported = false;
    // The message goes on with the reason SQLite gives, so only its fixed beginning is compared,
    // together with severity and origin.
    for (const LogMessage &m : capture.messages())
        reported = reported
            || (m.severity == SevAssert && m.operation.startsWith(QStringLiteral("Can't open database: "))
                && m.argument == QStringLiteral("JobDBManagerThread::setDatabaseFiles"));
    QVERIFY2(reported, qPrintable(capture.dump()));
    QVERIFY(!QFileInfo::exists(file() + QStringLiteral(".backup")));
    QCOMPARE(TestSupport::readFile(file()), before);

    // The same front can open the database after a failed try; no finalize is needed in between.
    QCOMPARE(jobs->setDatabaseFiles(folder()), 0);
    QList<JobDBInfo> list;
    jobs->getJobs(list);
    QCOMPARE(pairs(list), QStringList{"J0001=u"});
}

void tst_JobDatabase::createTableFails()
{
    // A view takes the name of the table. The file is a sound database, so it opens, but creating
    // the table in it fails, which leads to 1 and not to the set-aside result 2.
    SqliteTool::run(file(), QStringLiteral("create view jobs as select 1 as id;"));
    TestSupport::LogCapture capture;
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 1);
    QVERIFY2(capture.contains(SevAssert,
                              QStringLiteral("Failed to create table in database: view jobs "
                                             "already exists"),
                              QStringLiteral("JobDBManagerThread::setDatabaseFiles")),
             qPrintable(capture.dump()));
    // Later requests reach the thread, fail and only log (reported by the
    // time a later read is answered).
    capture.clear();
    JobDBManager::instance()->addJob(QStringLiteral("J1"), QStringLiteral("u"));
    QList<JobDBInfo> list;
    // The add returned before it was carried out. This read is queued behind it, so once it comes
    // back the failure of the add has been logged.
    JobDBManager::instance()->getJobs(list);
    QVERIFY(!capture.operations(SevAssert).isEmpty());
    bool addReported = false;
    for (const LogMessage &m : capture.messages())
        addReported = addReported
            || (m.severity == SevAssert
                && m.operation.startsWith(QStringLiteral("Failed to add job into database: "))
                && m.argument == QStringLiteral("JobDBManagerThread::addJob"));
    QVERIFY2(addReported, qPrintable(capture.dump()));
}

void tst_JobDatabase::requestsBeforeSetDatabaseFiles()
{
    JobDBManager *jobs = JobDBManager::instance();
    TestSupport::LogCapture capture;
    jobs->addJob(QStringLiteral("J1"), QStringLiteral("u"));
    jobs->removeJobs({QStringLiteral("J1")});
    jobs->cleanupJobs();
    // A filled list tells "left alone" from "answered with nothing": a request without a database
    // must not even clear it.
    QList<JobDBInfo> list{JobDBInfo{QStringLiteral("old"), QStringLiteral("keep")}};
    jobs->getJobs(list);
    QCOMPARE(pairs(list), QStringList{"old=keep"});
    jobs->getUserJobs({QStringLiteral("u")}, list);
    QCOMPARE(pairs(list), QStringList{"old=keep"});
    QCOMPARE(capture.operations(SevAssert), QStringList());

    // An empty folder names no file: the requests still do nothing.
    QCOMPARE(jobs->setDatabaseFiles(QString()), 1);
    // A failed setDatabaseFiles() leaves the service as it was before any call, and the list keeps
    // its old entry.
    jobs->getJobs(list);
    QCOMPARE(pairs(list), QStringList{"old=keep"});
}

// ----------------------------------------------------------------- records

void tst_JobDatabase::addJob_data()
{
    QTest::addColumn<QStringList>("adds"); // "jobid=user" in order
    QTest::addColumn<QString>("rows");
    QTest::newRow("one") << QStringList{"J1=u"} << "J1=u";
    // A job has one row, and adding it for another user replaces the user. The next two cases add
    // the same pair again and change the user twice, and still one row remains.
    QTest::newRow("second user wins") << QStringList{"J1=u", "J1=v"} << "J1=v";
    QTest::newRow("same pair twice") << QStringList{"J1=u", "J1=u"} << "J1=u";
    QTest::newRow("back and forth") << QStringList{"J1=u", "J1=v", "J1=u"} << "J1=u";
    QTest::newRow("two jobs") << QStringList{"J2=u", "J1=u"} << "J1=u\nJ2=u";
    // The user is stored as an empty text; a NULL would show up as "J1=NULL".
    QTest::newRow("empty user") << QStringList{"J1="} << "J1=";
    QTest::newRow("quotes") << QStringList{"J'1=O'Brien"} << "J'1=O'Brien";
    // Ids that differ only in case are two jobs. The capital one comes first because SQLite
    // compares text byte by byte.
    QTest::newRow("letter case") << QStringList{"J1=u", "j1=U"} << "J1=u\nj1=U";
}

void tst_JobDatabase::addJob()
{
    QFETCH(QStringList, adds);
    QFETCH(QString, rows);
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    TestSupport::LogCapture capture;
    for (const QString &add : adds) {
        // Split at the first equals sign, so "J'1=O'Brien" gives the id J'1 and the user O'Brien.
        const qsizetype split = add.indexOf(QLatin1Char('='));
        JobDBManager::instance()->addJob(add.left(split), add.mid(split + 1));
    }
    // The fetched column hides the method of the same name, hence the explicit this.
    QCOMPARE(this->rows(), rows);
    QCOMPARE(capture.operations(SevAssert), QStringList());
}

void tst_JobDatabase::removeJobs()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager *jobs = JobDBManager::instance();
    jobs->addJob(QStringLiteral("J1"), QStringLiteral("u"));
    jobs->addJob(QStringLiteral("J2"), QStringLiteral("u"));
    jobs->addJob(QStringLiteral("J3"), QStringLiteral("v"));

    TestSupport::LogCapture capture;
    // The second id would match every row if it were pasted into the statement. As a plain value
    // it matches none, so all three jobs stay.
    jobs->removeJobs({QStringLiteral("X1"), QStringLiteral("' OR '1'='1")});
    QCOMPARE(rows(), QStringLiteral("J1=u\nJ2=u\nJ3=v"));
    // An unknown id in the middle does not stop the removal of the ids after it.
    jobs->removeJobs({QStringLiteral("J1"), QStringLiteral("X1"), QStringLiteral("J3")});
    QCOMPARE(rows(), QStringLiteral("J2=u"));
    // An empty list is a quiet no-op here: nothing is removed and nothing logged, whereas
    // getUserJobs() reports an empty list of names.
    jobs->removeJobs({});
    QCOMPARE(rows(), QStringLiteral("J2=u"));
    QCOMPARE(capture.operations(SevAssert), QStringList());
}

void tst_JobDatabase::cleanupJobs()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager::instance()->addJob(QStringLiteral("J1"), QStringLiteral("u"));
    JobDBManager::instance()->addJob(QStringLiteral("J2"), QStringLiteral("v"));
    JobDBManager::instance()->cleanupJobs();
    QCOMPARE(rows(), QString());
    // Only the rows go; the table stays for later adds.
    QCOMPARE(SqliteTool::tables(file()), QStringList{"jobs"});
}

void tst_JobDatabase::getJobs()
{
    // The rows are written directly, because the table allows a user of NULL and addJob() takes a
    // text.
    SqliteTool::run(file(), kSchema + QStringLiteral(
        "; insert into jobs (username, jobid) values ('u', 'J1'), ('v', 'J2'), (NULL, 'J3');"));
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    // The stale entry must be gone afterwards: an answered read replaces the list and does not
    // append to it.
    QList<JobDBInfo> jobs{JobDBInfo{QStringLiteral("stale"), QStringLiteral("x")}};
    JobDBManager::instance()->getJobs(jobs);
    QCOMPARE(jobs.size(), 3);
    QCOMPARE(pairs(jobs), (QStringList{"J1=u", "J2=v", "J3="}));
    for (const JobDBInfo &job : std::as_const(jobs)) {
        if (job.jobId == QLatin1String("J1"))
            QCOMPARE(job.userName, QStringLiteral("u"));
    }
}

void tst_JobDatabase::getUserJobs_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one name") << QStringList{"A"} << QStringList{"J1=A"};
    // Two names give three rows, as B owns both J2 and J6.
    QTest::newRow("two names") << QStringList{"A", "B"} << QStringList{"J1=A", "J2=B", "J6=B"};
    QTest::newRow("quote") << QStringList{"O'Brien"} << QStringList{"J3=O'Brien"};
    // Pasted between quotes, this name would close the text and add a condition that is true for
    // every row. Bound as a value, it finds only J5, whose user has exactly this name.
    QTest::newRow("quote cannot widen") << QStringList{"x' OR '1'='1"}
                                        << QStringList{"J5=x' OR '1'='1"};
    QTest::newRow("comment cannot widen") << QStringList{"' OR 1=1 --"} << QStringList{};
    QTest::newRow("letter case") << QStringList{"a"} << QStringList{"J4=a"};
    // A name given twice does not return its jobs twice.
    QTest::newRow("duplicate name") << QStringList{"A", "A"} << QStringList{"J1=A"};
    QTest::newRow("unknown") << QStringList{"Z"} << QStringList{};
    // The empty name is a name like others and finds J7, whose user is the empty text.
    QTest::newRow("empty name") << QStringList{""} << QStringList{"J7="};
}

void tst_JobDatabase::getUserJobs()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    // A doubled quote is how SQL writes one quote inside a text, so J3 belongs to O'Brien and J5
    // to the name with the condition in it.
    SqliteTool::run(file(), kSchema + QStringLiteral(
        "; insert into jobs (username, jobid) values ('A', 'J1'), ('B', 'J2'), "
        "('O''Brien', 'J3'), ('a', 'J4'), ('x'' OR ''1''=''1', 'J5'), ('B', 'J6'), ('', 'J7');"));
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    TestSupport::LogCapture capture;
    QList<JobDBInfo> jobs{JobDBInfo{QStringLiteral("stale"), QStringLiteral("x")}};
    JobDBManager::instance()->getUserJobs(names, jobs);
    QCOMPARE(pairs(jobs), expected);
    QCOMPARE(capture.operations(SevAssert), QStringList());
}

void tst_JobDatabase::getUserJobsManyNames()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager *jobs = JobDBManager::instance();
    QStringList names;
    // The jobs sit at the first name, the last (1699) and one between (600), so a long list that
    // is cut short or loses names when handled in portions shows up. J4 belongs to nobody in the
    // list and must stay out.
    for (int i = 0; i < 1700; ++i)
        names.append(QStringLiteral("user%1").arg(i));
    jobs->addJob(QStringLiteral("J1"), QStringLiteral("user0"));
    jobs->addJob(QStringLiteral("J2"), QStringLiteral("user1699"));
    jobs->addJob(QStringLiteral("J3"), QStringLiteral("user600"));
    jobs->addJob(QStringLiteral("J4"), QStringLiteral("other"));
    QList<JobDBInfo> list;
    jobs->getUserJobs(names, list);
    QCOMPARE(pairs(list), (QStringList{"J1=user0", "J2=user1699", "J3=user600"}));

    // An empty list selects nothing and says so.
    TestSupport::LogCapture capture;
    // In contrast to a request without a database, this one is answered: the stale entry goes, and
    // the list is empty.
    list = {JobDBInfo{QStringLiteral("stale"), QStringLiteral("x")}};
    jobs->getUserJobs({}, list);
    QVERIFY(list.isEmpty());
    QVERIFY2(capture.contains(SevAssert, QStringLiteral("Empty user name list"),
                              QStringLiteral("JobDBManagerThread::getUserJobs")),
             qPrintable(capture.dump()));
}

void tst_JobDatabase::twoThreadsGetTheirOwnAnswers()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager *jobs = JobDBManager::instance();
    // A failing QCOMPARE would only return from the worker's lambda, so the workers count their
    // errors and the test thread judges the sum.
    QAtomicInt wrong;
    auto worker = [&](const QString &user) {
        for (int i = 0; i < 120; ++i) {
            jobs->addJob(user + QString::number(i), user);
            QList<JobDBInfo> list;
            jobs->getUserJobs({user}, list);
            const bool allMine = std::all_of(list.cbegin(), list.cend(), [&](const JobDBInfo &job) {
                return job.userName == user && job.jobId.startsWith(user);
            });
            // After round i the thread has added i + 1 jobs and must find exactly these: 1 in
            // round 0, 120 in round 119. An answer meant for the other thread fails on the names
            // or on the size.
            if (list.size() != i + 1 || !allMine)
                wrong.fetchAndAddRelaxed(1);
        }
    };
    QVERIFY(DBTest::runTogether([&] { worker(QStringLiteral("alice")); },
                                [&] { worker(QStringLiteral("bob")); }));
    QCOMPARE(wrong.loadRelaxed(), 0);
    // Two workers with 120 jobs each.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select count(*) from jobs;")),
             QStringLiteral("240"));
}

// A thread asks without pause while the front is finalized again and
// again: finalize waits for the request inside, and no request touches a
// deleted front (AddressSanitizer would report it).
void tst_JobDatabase::finalizeWhileAsking()
{
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    // The lambda uses locals of this function by reference, so the thread has to end before the
    // function does; wait() below sees to that.
    QThread *asker = QThread::create([&] {
        while (!stop) {
            // instance() is asked anew for every request. A pointer kept from an earlier round
            // would outlive the front that finalize() deleted.
            JobDBManager::instance()->addJob(QStringLiteral("J%1").arg(asked.load()),
                                             QStringLiteral("u"));
            QList<JobDBInfo> list;
            JobDBManager::instance()->getJobs(list);
            ++asked;
        }
    });
    asker->start();
    for (int round = 0; round < 20; ++round) {
        // Without an open database the requests do nothing, so each round opens the file again to
        // give finalize() real work to interrupt.
        JobDBManager::instance()->setDatabaseFiles(folder());
        const int before = asked;
        const QDeadlineTimer deadline(30000);
        // Lets the asker get through three more rounds of add and read before the front goes away.
        // The deadline of 30 seconds keeps a stuck asker from hanging the test here.
        while (asked < before + 3 && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        JobDBManager::finalize();
    }
    // Read at the top of the asker's loop, so a request already begun is finished first.
    stop = true;
    QVERIFY(asker->wait(60000));
    delete asker;
    QVERIFY(asked >= 20);
}

void tst_JobDatabase::requestsAfterCloseDoNothing()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager *jobs = JobDBManager::instance();
    jobs->addJob(QStringLiteral("J1"), QStringLiteral("u"));
    jobs->closeDatabase();
    // Made after the close, so neither this add nor the cleanup below may reach the file; J1 is
    // still there at the end, alone.
    jobs->addJob(QStringLiteral("J2"), QStringLiteral("u"));
    jobs->cleanupJobs();
    QList<JobDBInfo> list{JobDBInfo{QStringLiteral("old"), QStringLiteral("keep")}};
    jobs->getJobs(list);
    QCOMPARE(pairs(list), QStringList{"old=keep"});
    QCOMPARE(rows(), QStringLiteral("J1=u"));
}

// ------------------------------------------------------------- batches

// Adding is queued without waiting for the commit; whatever ends the
// service right after the burst, every job is in the file.
void tst_JobDatabase::burstLosesNoRow_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("finalize right after") << false;
    QTest::newRow("close right after") << true;
}

void tst_JobDatabase::burstLosesNoRow()
{
    QFETCH(bool, close);
    constexpr int kJobs = 10000;
    JobDBManager *jobs = JobDBManager::instance();
    QCOMPARE(jobs->setDatabaseFiles(folder()), 0);
    TestSupport::LogCapture capture;
    // Ids are padded to five digits, J00000 to J09999, and the users repeat every seven jobs.
    for (int i = 0; i < kJobs; ++i)
        jobs->addJob(QStringLiteral("J%1").arg(i, 5, 10, QLatin1Char('0')),
                     QStringLiteral("user%1").arg(i % 7));
    if (close)
        jobs->closeDatabase();
    // Called in both cases. With a close before it there is nothing left to write; without one it
    // is finalize() itself that has to bring the whole queue into the file.
    JobDBManager::finalize();
    // Total and distinct ids are compared at once: "10000|10000" means that no job is missing and
    // none is there twice.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select count(*), count(distinct jobid) "
                                                    "from jobs;")),
             QStringLiteral("%1|%1").arg(kJobs));
    // The last job of the burst, the one most easily lost: 9999 = 7 * 1428 + 3, so its user is
    // user3.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select username from jobs where jobid = "
                                                    "'J09999';")),
             QStringLiteral("user3"));
    QCOMPARE(capture.operations(SevAssert), QStringList());
}

// Adds, removals and reads keep the order they were asked in: every read
// sees the changes before it, and is answered only once they are
// committed (the file shows them as well).
void tst_JobDatabase::readsSeeEarlierChanges()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager *jobs = JobDBManager::instance();
    // Follows each request as it is made, so at a checkpoint it holds what the table must hold if
    // the order was kept.
    QMap<QString, QString> model; // jobid -> user
    for (int i = 0; i < 300; ++i) {
        const QString id = QStringLiteral("J%1").arg(i);
        const QString user = i % 2 ? QStringLiteral("odd") : QStringLiteral("even");
        jobs->addJob(id, user);
        model.insert(id, user);
        // Every third step removes the job added just before: step 2 adds J2 and removes J1. The
        // removal must not overtake that add, or J1 would stay in the table.
        if (i % 3 == 2) {
            const QString earlier = QStringLiteral("J%1").arg(i - 1);
            jobs->removeJobs({earlier});
            model.remove(earlier);
        }
        if (i % 10 == 5) {
            // The same job again, for the other user: the last one counts.
            jobs->addJob(id, QStringLiteral("odd"));
            model.insert(id, QStringLiteral("odd"));
        }
        // Compares after steps 49, 99 and so on up to 299. At the first one 50 jobs were added and
        // 16 removed, so 34 rows are expected.
        if (i % 50 != 49)
            continue;
        QStringList expected;
        for (auto it = model.cbegin(); it != model.cend(); ++it)
            expected.append(it.key() + QLatin1Char('=') + it.value());
        // The order of the map is not that of the texts: the key J1 comes before J10, but "J10="
        // sorts before "J1=" because the digit is less than the equals sign.
        expected.sort();
        QList<JobDBInfo> list;
        jobs->getJobs(list);
        QCOMPARE(pairs(list), expected);
        // Asked through another connection, which sees committed rows only.
        QCOMPARE(SqliteTool::run(file(), QStringLiteral("select count(*) from jobs;")),
                 QString::number(model.size()));
        jobs->getUserJobs({QStringLiteral("even")}, list);
        QCOMPARE(list.size(), int(std::count(model.cbegin(), model.cend(), QStringLiteral("even"))));
    }
    // The add made after the cleanup must survive it, which fails if the two change places in a
    // batch.
    jobs->cleanupJobs();
    jobs->addJob(QStringLiteral("after"), QStringLiteral("u"));
    QList<JobDBInfo> list;
    jobs->getJobs(list);
    QCOMPARE(pairs(list), QStringList{"after=u"});
}

// One refused row in a batch is reported and lost alone: the rows before
// and after it in the same batch are written.
void tst_JobDatabase::badRowInBatch()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager *jobs = JobDBManager::instance();
    // Installed only now, as the trigger needs the table that setDatabaseFiles() has created.
    QCOMPARE(SqliteTool::run(file(), kPoison, true), QString());
    TestSupport::LogCapture capture;
    QStringList expected;
    {
        // While the file is locked the writer waits, and the adds queue up
        // into one batch.
        DBTest::LockHolder lock(file(), QStringLiteral("begin exclusive"));
        QVERIFY(lock.isHeld());
        for (int i = 0; i < 200; ++i) {
            // Padding to three digits keeps the ids in text order, so the expected list needs no
            // sorting. The refused job sits in the middle, with 100 jobs before it and 99 after.
            const QString id = i == 100 ? QStringLiteral("BAD") : QStringLiteral("J%1").arg(i, 3, 10, QLatin1Char('0'));
            jobs->addJob(id, QStringLiteral("u"));
            if (i != 100)
                expected.append(id + QStringLiteral("=u"));
        }
    }
    QList<JobDBInfo> list;
    // Has to come after the block: while the lock is held the adds cannot be committed, and the
    // read waits for them.
    jobs->getJobs(list);
    QCOMPARE(pairs(list), expected);
    const QStringList reports = capture.operations(SevAssert);
    // Exactly one report: the good rows beside the refused one must not be reported as failed.
    QCOMPARE(reports, QStringList{"Failed to add job into database: poisoned job"});
    QVERIFY(capture.contains(SevAssert, reports.value(0), QStringLiteral("JobDBManagerThread::addJob")));
}

// A batch that cannot be committed (the disk refuses the write of the
// log at the commit) is reported and run again one request at a time:
// every row is written.
void tst_JobDatabase::failedCommitRunsOneByOne()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager *jobs = JobDBManager::instance();
    TestSupport::LogCapture capture;
    // The middle of the message varies, so it is matched by its beginning and its end, which
    // carries the reason from SQLite.
    const auto commitFailed = [&capture] {
        for (const LogMessage &m : capture.messages()) {
            if (m.severity == SevAssert
                && m.operation.startsWith(QStringLiteral("Failed to commit "))
                && m.operation.endsWith(QStringLiteral(" one by one: disk I/O error"))
                && m.argument == QStringLiteral("JobDBManagerThread::commit"))
                return true;
        }
        return false;
    };
    // Set after the database is open, so that the one failing write hits the commit of the adds
    // and not the set-up.
    FailingWal::s_failedLogWrites = 1;
    for (int i = 0; i < 50; ++i)
        jobs->addJob(QStringLiteral("J%1").arg(i), QStringLiteral("u"));
    QList<JobDBInfo> list;
    jobs->getJobs(list);
    // Zero shows that the failure was really used up; otherwise the rows would prove nothing about
    // the second run.
    QCOMPARE(FailingWal::s_failedLogWrites.load(), 0);
    QVERIFY2(commitFailed(), qPrintable(capture.dump()));
    QCOMPARE(list.size(), 50);
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select count(*) from jobs;")),
             QStringLiteral("50"));
}

// A reader of another connection in the middle of a read holds up no
// write: the adds are committed meanwhile, without a failure. A closed
// file alone holds every row, in rollback-journal mode again.
void tst_JobDatabase::readerNeverHoldsUpTheWriter()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    JobDBManager *jobs = JobDBManager::instance();
    TestSupport::LogCapture capture;
    {
        // In SQLite a plain begin takes no lock yet. The select after it starts the read and keeps
        // a snapshot open until the block ends.
        DBTest::LockHolder reader(file(), QStringLiteral("begin"),
                                  QStringLiteral("select count(*) from jobs"));
        QVERIFY(reader.isHeld());
        for (int i = 0; i < 50; ++i)
            jobs->addJob(QStringLiteral("J%1").arg(i), QStringLiteral("u"));
        QList<JobDBInfo> list;
        // Asked while the other reader is still in its transaction: the answer comes only once the
        // adds are committed, so they cannot have waited for that reader.
        jobs->getJobs(list);
        QCOMPARE(list.size(), 50);
    }
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select count(*) from jobs;")),
             QStringLiteral("50"));
    // Nothing of any severity may be logged, so a write that was first refused and then tried
    // again would show as well.
    QCOMPARE(capture.messages().size(), 0);
    QVERIFY(QFileInfo::exists(file() + QStringLiteral("-wal")));
    // Leaving write-ahead mode needs the file without other users, and the foreign reader ended
    // with its block.
    jobs->closeDatabase();
    QVERIFY(!QFileInfo::exists(file() + QStringLiteral("-wal")));
    // The write-ahead mode is recorded in the database file and would outlast a plain close, so
    // "delete" shows that the mode was switched back.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("delete"));
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select count(*) from jobs;")),
             QStringLiteral("50"));
}

// Two threads add while a third reads: each reader sees the jobs of each
// writer in the order they were added (a prefix of them), never fewer than
// before; each writer sees all its own jobs once it asks.
void tst_JobDatabase::twoWritersAndAReader()
{
    QCOMPARE(JobDBManager::instance()->setDatabaseFiles(folder()), 0);
    constexpr int kPerWriter = 1500;
    QAtomicInt wrong;
    // Number of writers still at work; the reader makes its final read once this is zero.
    std::atomic<int> writing{2};
    const auto writer = [&](const QString &user) {
        for (int i = 0; i < kPerWriter; ++i)
            JobDBManager::addJob(user + QString::number(i), user);
        QList<JobDBInfo> mine;
        JobDBManager::getUserJobs({user}, mine);
        if (mine.size() != kPerWriter)
            wrong.fetchAndAddRelaxed(1);
        // Counted down only after the writer's own read was answered, so at zero all jobs of both
        // writers are committed.
        --writing;
    };
    int reads = 0;
    const auto reader = [&] {
        QMap<QString, int> lastSeen;
        bool last = false;
        while (!last) {
            // Taken before the read, not after it. If it were looked at afterwards, the writers
            // could end between the two and the final read would lack their last jobs.
            last = writing.load() == 0; // one more read after both ended
            QList<JobDBInfo> list;
            JobDBManager::getJobs(list);
            ++reads;
            QMap<QString, QSet<int>> seen;
            // The number is what follows the user in the id: "alice12" gives 12 for alice.
            for (const JobDBInfo &job : std::as_const(list))
                seen[job.userName].insert(job.jobId.mid(job.userName.size()).toInt());
            for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
                const int count = int(it.value().size());
                // Jobs are numbered from 0 in the order they were added, so a prefix of 5 has to
                // contain both 0 and 4. If an earlier job were missing, the highest number would
                // be above count - 1.
                const bool prefix = it.value().contains(0) && it.value().contains(count - 1);
                // A count below that of the previous read would mean that committed jobs vanished
                // from view.
                if (!prefix || count < lastSeen.value(it.key()))
                    wrong.fetchAndAddRelaxed(1);
                lastSeen[it.key()] = count;
            }
        }
        // Judged after the final read, which began when both writers were done and so must show
        // everything.
        if (lastSeen.value(QStringLiteral("alice")) != kPerWriter
            || lastSeen.value(QStringLiteral("bob")) != kPerWriter)
            wrong.fetchAndAddRelaxed(1);
    };
    QVERIFY(DBTest::runTogether({[&] { writer(QStringLiteral("alice")); },
                                 [&] { writer(QStringLiteral("bob")); }, reader}));
    QCOMPARE(wrong.loadRelaxed(), 0);
    // Two reads mean that the first began while a writer was still at work, so the reader did run
    // beside the writers.
    QVERIFY(reads >= 2);
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select count(*) from jobs;")),
             QString::number(2 * kPerWriter));
}

// Written out in place of a Qt Test macro because the failing log layer has to be installed before
// anything else runs; without it failedCommitRunsOneByOne() could not make a commit fail, so the
// program ends at once.
int main(int argc, char **argv)
{
    // Before any connection, so that every connection of the process runs
    // over it.
    if (!FailingWal::install())
        return 4;
    QCoreApplication app(argc, argv);
    tst_JobDatabase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_jobdatabase.moc"
