// A burst of 10,000 JobDBManager::addJob calls until stored (the database
// closed, which writes everything queued), against the same rows inserted
// in one transaction with a prepared statement. The stored rows are counted
// afterwards, untimed, through a connection of our own.
#include "bench/benchsql.h"
#include "bench/benchsupport.h"
#include "core/jobs/jobdbmanager.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

using namespace DVCore;

namespace {
// 10,000 rows also keep the ids within what jobId can pad: four base-36 digits already reach
// 1,679,615.
const int kJobs = 10000;
const int kRuns = 5;

QString jobId(int i)
{
    // Number 9999 is 7PR in base 36 and becomes 007PR. Ids must differ for each i, because jobid
    // is a primary key and a repeated id would replace a row instead of adding one.
    return QString::number(i, 36).toUpper().rightJustified(5, QLatin1Char('0'));
}

// The rows of the job database in `folder`.
int storedIn(const QString &folder)
{
    return Bench::countRows(QDir(folder).filePath(QStringLiteral("JobDatabase.db3")),
                            QStringLiteral("select count(*) from jobs"));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int lost = 0;
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        // A folder for each run, so the count below sees this run's rows alone; it is deleted at
        // the end of the pass, after the count.
        QTemporaryDir dir;
        QElapsedTimer timer;
        timer.start();
        JobDBManager *manager = JobDBManager::instance();
        manager->setDatabaseFiles(dir.path());
        for (int i = 0; i < kJobs; ++i)
            manager->addJob(jobId(i), QStringLiteral("user%1").arg(i % 50));
        // Closing and finalizing come before the timer is read, so the queued writes are part of
        // the measured time.
        manager->closeDatabase();
        JobDBManager::finalize();
        times.push_back(timer.nsecsElapsed() / 1e9);
        // Sums over the runs: one that stored 9,990 rows adds 10.
        lost += kJobs - storedIn(dir.path());
    }
    const double project = Bench::median(times);
    QTemporaryDir rawDir;
    const double raw = Bench::medianSeconds([&] {
        const QString connection = QStringLiteral("raw");
        {
            // The inner block destroys the query and the database handle before removeDatabase,
            // which Qt requires; otherwise the connection would still be in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(rawDir.filePath(QStringLiteral("raw.db3")));
            db.open();
            QSqlQuery query(db);
            // The raw file outlives one call of this lambda, so a repeated call has to start from
            // an empty table.
            query.exec(QStringLiteral("drop table if exists jobs"));
            query.exec(QStringLiteral("create table jobs (jobid text primary key, username text)"));
            // Without the explicit transaction SQLite would commit after each insert.
            db.transaction();
            query.prepare(QStringLiteral("insert or replace into jobs (jobid, username) values (?, ?)"));
            for (int i = 0; i < kJobs; ++i) {
                query.bindValue(0, jobId(i));
                query.bindValue(1, QStringLiteral("user%1").arg(i % 50));
                query.exec();
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase(connection);
    });
    Bench::report("addJob burst (10000)", project, raw, 3);
    Bench::line(QStringLiteral("lost rows: %1").arg(lost));
    // Only lost rows make the program fail; the timings never do.
    return lost == 0 ? 0 : 1;
}
