// Log messages into the log database: 20,000 messages through the log
// manager until they are all stored (the database closed, which writes
// everything queued), against the same rows inserted in one transaction
// with a prepared statement into a copy of the same table. The stored rows
// are counted afterwards, untimed, through a connection of our own.
#include "bench/benchsql.h"
#include "bench/benchsupport.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

using namespace DVCore;

namespace {
const int kMessages = 20000;
const int kRuns = 5;

// The stored messages of the burst in the log database of `folder`.
int storedIn(const QString &folder)
{
    return Bench::countRows(QDir(folder).filePath(QStringLiteral("ServerLogs.db3")),
                            QStringLiteral("select count(*) from logmessages where module = 'Bench'"));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LocalizeManager::instance();
    QBuffer console;
    console.open(QIODevice::WriteOnly);
    int lost = 0;
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        QTemporaryDir dir;
        QElapsedTimer timer;
        timer.start();
        LogManager *manager = LogManager::instance();
        manager->setConsoleDevice(&console);
        manager->setLogToTextFile(false);
        manager->setDatabaseFiles(dir.path());
        manager->setLogMessaging(LogImmediate);
        {
            Logging logger(QStringLiteral("Bench"));
            for (int i = 0; i < kMessages; ++i)
                logger.log(SevInfo, QStringLiteral("Message %1 of the burst").arg(i), false);
        }
        manager->closeDatabase();
        LogManager::finalize();
        times.push_back(timer.nsecsElapsed() / 1e9);
        lost += kMessages - storedIn(dir.path());
    }
    const double project = Bench::median(times);
    // The same rows in one transaction into a table of the same form.
    QTemporaryDir rawDir;
    const double raw = Bench::medianSeconds([&] {
        const QString connection = QStringLiteral("raw");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(rawDir.filePath(QStringLiteral("raw.db3")));
            db.open();
            QSqlQuery query(db);
            query.exec(QStringLiteral("drop table if exists log"));
            query.exec(QStringLiteral(
                "create table log (id integer primary key autoincrement, time text, type text, "
                "module text, flow text, element text, job text, operation text, argument text)"));
            db.transaction();
            query.prepare(QStringLiteral("insert into log (time, type, module, flow, element, job, "
                                         "operation, argument) values (?, ?, ?, ?, ?, ?, ?, ?)"));
            for (int i = 0; i < kMessages; ++i) {
                query.bindValue(0, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
                query.bindValue(1, QStringLiteral("info"));
                query.bindValue(2, QStringLiteral("Bench"));
                query.bindValue(3, QString());
                query.bindValue(4, QString());
                query.bindValue(5, QString());
                query.bindValue(6, QStringLiteral("Message %1 of the burst").arg(i));
                query.bindValue(7, QString());
                query.exec();
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase(connection);
    });
    Bench::report("log messages (20000)", project, raw, 3);
    Bench::line(QStringLiteral("messages per second: %1 (target >= 50000)")
                    .arg(qRound64(kMessages / project)));
    Bench::line(QStringLiteral("lost rows: %1").arg(lost));
    return lost == 0 ? 0 : 1;
}
