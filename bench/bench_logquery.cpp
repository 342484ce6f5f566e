// The log database at a busy shop's size (600,000 messages): one page of
// the designer's log query (LogManager::getLogRecords with the page limit,
// after a time half an hour ago, with 250,000 messages after it) against the same
// select along an index on the time in a connection of our own; and the
// retention delete of the oldest 100,000 (LogManager::deleteLogItems, which
// also gives the space back) against the same delete through a connection
// of our own. Each delete runs on a fresh copy of the log, made untimed.
#include "bench/benchsupport.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logmanager.h"
#include "core/environment/logrecord.h"
#include "core/environment/clock.h"
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <vector>

using namespace DVCore;

namespace {
const int kRows = 600000;
const int kOld = 100000; // rows older than the retention
const int kRuns = 3;
// Zero-padded fields of fixed width, largest unit first: comparing two such texts gives the same
// order as comparing the times, which the index and the where clauses on itemtime depend on.
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ");

// A log of kRows messages as the server writes it: the oldest kOld two
// days old, the rest in the last hour, one a few milliseconds apart.
bool makeLog(const QString &file)
{
    const QString connection = QStringLiteral("make");
    bool ok = false;
    {
        // The handle and the query live in this block so that both are gone when the connection is
        // removed below it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        if (!db.open())
            return false;
        QSqlQuery query(db);
        // Has to come before the first table is created: SQLite fixes the auto-vacuum mode then,
        // and a later change needs a full VACUUM. In this mode freed pages can be given back to
        // the file system step by step.
        query.exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"));
        query.exec(QStringLiteral(
            "create table logmessages (id integer primary key autoincrement, itemtime text not null, "
            "type text not null, module text, operation text, argument text, ticket text, flow text, "
            "element text, user text, folder text, outfolder text, file text, outfile text)"));
        // Lets a condition on itemtime seek to its first row and read on in time order, without
        // scanning and sorting the 600,000 rows.
        query.exec(QStringLiteral("create index logmessages_itemtime on logmessages (itemtime)"));
        query.exec(QStringLiteral("create table folderstat (folder text not null unique, first text not null, "
                                  "last text not null, count integer not null, totaltime integer not null)"));
        query.exec(QStringLiteral("create table jobstate (state text not null unique, first text not null, "
                                  "last text not null, count integer not null, totaltime integer not null)"));
        query.exec(QStringLiteral("create table xmlexportdays (exportday text not null unique)"));
        db.transaction();
        // Only time, ticket, file and outfile vary. The %1 in the operation is not filled in, so
        // it is stored as it stands; the doubled quotes are SQL's escape for one quote.
        query.prepare(QStringLiteral(
            "insert into logmessages (itemtime, type, module, operation, argument, ticket, flow, element, "
            "user, folder, outfolder, file, outfile) values (?, 'info', 'Move', 'Moved job to folder ''%1''', "
            "'Out', ?, 'Flow', 'In', '', '/shop/In', '/shop/Out', ?, ?)"));
        // One reading of the clock serves all rows, so the distances between them don't depend on
        // how long the inserts take.
        const QDateTime now = Clock::now();
        const QDateTime old = now.addDays(-2);
        const QDateTime recent = now.addSecs(-3600);
        for (int i = 0; i < kRows; ++i) {
            // Rows 0 to 99,999 lie 1 ms apart and span 100 seconds two days ago. Row 100,000 is
            // exactly an hour old, and row 599,999 comes 499,999 * 6 = 2,999,994 ms later, about
            // ten minutes before now.
            const QDateTime at = i < kOld ? old.addMSecs(i) : recent.addMSecs(qint64(i - kOld) * 6);
            // Row 60,001 becomes "_00001_job 60001.pdf". The five digits repeat after 60,000 rows,
            // so ten rows share each ticket, while the number at the end keeps the file names
            // distinct.
            const QString name = QStringLiteral("_%1_job %2.pdf").arg(i % 60000, 5, 10, QLatin1Char('0')).arg(i);
            query.bindValue(0, at.toString(kTimeFormat));
            // Skips the leading underscore and takes the five digits: "00001" in the example
            // above.
            query.bindValue(1, name.mid(1, 5));
            query.bindValue(2, name);
            query.bindValue(3, name);
            query.exec();
        }
        // One more row in the same transaction, with the highest id and the latest time, so the
        // table holds 600,001 rows.
        query.exec(QStringLiteral("insert into logmessages (itemtime, type, module, operation) "
                                  "values ('%1', 'end', 'Control', 'Finished logging')")
                       .arg(now.toString(kTimeFormat)));
        ok = db.commit();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// Runs `work` on a connection of our own to `file`.
template<class Work> void raw(const QString &file, Work work)
{
    // The name is fixed, so calls must not be nested: a second addDatabase under the same name
    // would replace the connection in use.
    const QString connection = QStringLiteral("raw");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        db.open();
        QSqlQuery query(db);
        work(query);
    }
    QSqlDatabase::removeDatabase(connection);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LocalizeManager::instance();
    // Takes the console output of the log managers in memory. It is declared ahead of them and
    // shared by all the runs below, as they are handed only its address.
    QBuffer console;
    console.open(QIODevice::WriteOnly);
    QTemporaryDir dir;
    // Made once and then only copied or read, so each measurement starts from the same rows.
    const QString master = dir.filePath(QStringLiteral("master.db3"));
    if (!makeLog(master)) {
        Bench::line(QStringLiteral("the log could not be made"));
        return 1;
    }
    // Both sides get this one moment, as a QDateTime here and as text in the stored format below.
    const QDateTime afterTime = Clock::now().addSecs(-1800);
    const QString after = afterTime.toString(kTimeFormat);

    // One page of the query.
    QTemporaryDir queryDir;
    // The copy must be in place under this name before setDatabaseFiles points the manager at the
    // folder.
    QFile::copy(master, queryDir.filePath(QStringLiteral("ServerLogs.db3")));
    LogManager *manager = LogManager::instance();
    manager->setConsoleDevice(&console);
    manager->setDatabaseFiles(queryDir.path());
    RecFlags every;
    int pageSize = 0;
    const double project = Bench::medianSeconds([&] {
        // A new list for each call, so pageSize is the count of one page and not a sum over the
        // runs.
        QList<LogRecord> records;
        LogManager::getLogRecords(afterTime, records, every, LogRecord::kLogQueryPage);
        pageSize = int(records.size());
    });
    manager->closeDatabase();
    LogManager::finalize();
    int rawSize = 0;
    const double plain = Bench::medianSeconds([&] {
        // Opening the connection falls within the timed span on this side, whereas the manager
        // above was set up before its timing began.
        raw(master, [&](QSqlQuery &query) {
            // Has to be set before the query is executed; it spares Qt from caching rows that are
            // read once, front to back.
            query.setForwardOnly(true);
            // The id settles the order of rows with equal times. The column order fixes the
            // indexes used below: 1 is itemtime, 6 file and 7 operation.
            query.prepare(QStringLiteral("select id, itemtime, type, module, flow, element, file, operation, "
                                         "argument, ticket, user, folder, outfolder, outfile from logmessages "
                                         "where itemtime > ? order by itemtime, id limit ?"));
            query.bindValue(0, after);
            query.bindValue(1, LogRecord::kLogQueryPage);
            query.exec();
            rawSize = 0;
            while (query.next()) {
                // Filling a record makes this side pay for fetching and converting text too,
                // though for three fields only.
                LogRecord record;
                record.time = query.value(1).toString();
                record.operation = query.value(7).toString();
                record.file = query.value(6).toString();
                ++rawSize;
            }
        });
    });
    Bench::report("log query, one page of 600000 rows", project, plain, 3);
    Bench::line(QStringLiteral("records in the page: %1 (raw %2)").arg(pageSize).arg(rawSize));

    // The retention delete of the oldest rows, each run on a fresh copy.
    std::vector<double> projectDeletes;
    // Timed by hand, because each run needs its own copy of the log and making it must stay
    // outside the measured span.
    std::vector<double> rawDeletes;
    qint64 sizeAfter = 0;
    for (int run = 0; run < kRuns; ++run) {
        QTemporaryDir runDir;
        const QString file = runDir.filePath(QStringLiteral("ServerLogs.db3"));
        QFile::copy(master, file);
        LogManager *m = LogManager::instance();
        m->setConsoleDevice(&console);
        m->setDatabaseFiles(runDir.path());
        QElapsedTimer timer;
        timer.start();
        // The limit is one day in seconds: the two-day-old rows fall beyond it, while the rest, at
        // most about an hour old, stay.
        m->deleteLogItems(24 * 3600);
        projectDeletes.push_back(timer.nsecsElapsed() / 1e9);
        // Read before closeDatabase, since SQLite normally merges and removes the write-ahead log
        // when the last connection closes. A missing log counts as 0 bytes, and the last run's
        // figure is the one printed.
        sizeAfter = QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size();
        m->closeDatabase();
        LogManager::finalize();

        const QString rawFile = runDir.filePath(QStringLiteral("raw.db3"));
        QFile::copy(master, rawFile);
        // Stops at whole seconds. As text, "12:00:00" sorts before "12:00:00.500Z", so rows from
        // the cut-off second itself are kept; no row of this log lies near it.
        const QString cutOff = Clock::now().addSecs(-24 * 3600).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
        raw(rawFile, [&](QSqlQuery &query) {
            // Switched before the timer starts, so neither opening the file nor changing the
            // journal mode counts towards the delete.
            query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            QElapsedTimer rawTimer;
            rawTimer.start();
            query.prepare(QStringLiteral("delete from logmessages where itemtime < ?"));
            query.bindValue(0, cutOff);
            query.exec();
            rawDeletes.push_back(rawTimer.nsecsElapsed() / 1e9);
        });
    }
    Bench::report("retention delete of 100000 of 600000 rows", Bench::median(projectDeletes),
                  Bench::median(rawDeletes), 2);
    Bench::line(QStringLiteral("log and write-ahead log after the delete: %1 MB (master %2 MB)")
                    .arg(sizeAfter / 1048576.0, 0, 'f', 1)
                    .arg(QFileInfo(master).size() / 1048576.0, 0, 'f', 1));
    // Success depends on the page alone: it must not be empty and may hold up to twice the limit.
    // Neither the timings nor the deletes change the exit status.
    return pageSize > 0 && pageSize <= 2 * LogRecord::kLogQueryPage ? 0 : 1;
}
