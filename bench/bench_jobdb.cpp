// A burst of 10,000 JobDBManager::addJob calls until stored, against the
// same rows inserted in one transaction with a prepared statement.
#include "bench/benchsupport.h"
#include "core/jobs/jobdbmanager.h"
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace DVCore;

namespace {
const int kJobs = 10000;
QString jobId(int i)
{
    return QString::number(i, 36).toUpper().rightJustified(5, QLatin1Char('0'));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int lost = 0;
    const double project = Bench::medianSeconds([&] {
        QTemporaryDir dir;
        JobDBManager *manager = JobDBManager::instance();
        manager->setDatabaseFiles(dir.path());
        for (int i = 0; i < kJobs; ++i)
            manager->addJob(jobId(i), QStringLiteral("user%1").arg(i % 50));
        QList<JobDBInfo> jobs;
        manager->getJobs(jobs); // answered after every earlier request
        lost += kJobs - jobs.size();
        manager->closeDatabase();
        JobDBManager::finalize();
    });
    QTemporaryDir rawDir;
    const double raw = Bench::medianSeconds([&] {
        const QString connection = QStringLiteral("raw");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(rawDir.filePath(QStringLiteral("raw.db3")));
            db.open();
            QSqlQuery query(db);
            query.exec(QStringLiteral("drop table if exists jobs"));
            query.exec(QStringLiteral("create table jobs (jobid text primary key, username text)"));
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
    return lost == 0 ? 0 : 1;
}
