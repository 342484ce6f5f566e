/*
 * Tests the log manager's database file end to end: they log through the manager, then read the
 * SQLite file back over a connection of their own, Peek, and compare the rows with what was
 * logged. A test first opens the database with setDatabaseFiles, picks immediate or queued
 * messaging, logs, and then makes sure the rows are committed, by a read through the manager, a
 * close, finalize, or polling. The single-topic tests come first and cover schema, return codes,
 * fields, retention and XML export; the later ones cover batching, failed writes, paging, file
 * size, a killed process and several threads. A replacement SQLite file layer, installed in main
 * before any connection opens, lets two tests make writes of the log fail. The same program also
 * serves as the child process that one test kills, chosen in main by a command-line option.
 */
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logrecord.h"
#include "core/environment/tests/logmanagerfixture.h"
#include "tests/support/biglog.h"
#include "tests/support/failingwal.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/killedchild.h"
#include "tests/support/logcapture.h"
#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QDeadlineTimer>
#include <QProcess>
#include <QMap>
#include <QSemaphore>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <sqlite3.h>
#include <memory>
#include <vector>
#include <csignal>
#include <unistd.h>

using DVCore::LogManager;
using DVCore::LogMessage;
using DVCore::Logging;
using DVCore::RecFlags;
using DVCore::Severity;

// QTest::addColumn and QFETCH carry values as QVariant, so the flags need a meta type before
// recordsByType_data can use them as a column. The macro has to stand outside any namespace, which
// is why it comes before the anonymous one.
Q_DECLARE_METATYPE(DVCore::RecFlags)

namespace {

// The start time of many tests. Expected stamps are written out from it, so
// 2026-03-04T12:00:00.000Z in a comparison is this moment, and moving it means changing those
// literals too.
const QDateTime s_noon(QDate(2026, 3, 4), QTime(12, 0));

// A connection of the test's own to the database file, so that what the
// manager wrote is checked independently of its readers.
class Peek
{
public:
    // Opening may fail, and the constructor does not report it; a test that depends on the
    // connection asks isOpen. SQLite creates a missing file here, which emptyMessageTableGivesTwo
    // uses to build a database before the manager sees it.
    explicit Peek(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_open = db.open();
    }
    ~Peek()
    {
        {
            // The handle lives in a block of its own because removeDatabase warns that the
            // connection is still in use while any QSqlDatabase copy of it exists. The argument
            // false asks for the connection without opening it again.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    bool exec(const QString &sql) const
    {
        // Runs a statement whose rows don't matter, such as begin, commit or a trigger. A failure
        // is printed with its SQL and turned into false, so the caller's QVERIFY fails with the
        // reason in the output.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (query.exec(sql))
            return true;
        qWarning() << "statement failed:" << sql << query.lastError().text();
        return false;
    }
    // Every row of `sql`, each as its columns; null values as "NULL".
    QList<QStringList> rows(const QString &sql) const
    {
        QList<QStringList> result;
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        // A failed query gives an empty list, the same as a query without rows, so the warning is
        // the only thing that tells the two apart when a comparison fails.
        if (!query.exec(sql)) {
            qWarning() << "query failed:" << sql << query.lastError().text();
            return result;
        }
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.value(i).isNull() ? QStringLiteral("NULL") : query.value(i).toString());
            result.append(row);
        }
        return result;
    }
    QStringList column(const QString &sql) const
    {
        QStringList result;
        // Keeps the first column of each row. value(0) gives an empty string instead of asserting
        // if a row had no columns.
        for (const QStringList &row : rows(sql))
            result.append(row.value(0));
        return result;
    }

private:
    // All objects of this class share one connection name, and adding a connection under a name in
    // use replaces the first. Only one Peek may therefore exist at a time, which is why tests put
    // it in a block or use a temporary before calling storedOperations, which makes its own.
    const QString m_name = QStringLiteral("peek");
    bool m_open = false;
};


} // namespace

// QtTest runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the one it is named after. QObject has to stay the first base class, as moc
// requires. The fixture provides manager() and the folder m_dir that the tests work in.
class tst_LogDatabase : public QObject, public LogTest::ManagerFixture
{
    Q_OBJECT
private slots:
    // QtTest calls this pair around each test function and around each row of a data-driven one,
    // so no row meets the database of the row before.
    void init();
    void cleanup();

    void schema();
    void startAndEndRecords();
    void reopenAfterStopGivesZero();
    void reopenUnclosedGivesTwo();
    void emptyMessageTableGivesTwo();
    void corruptFile();
    void missingFolder();
    void unopenableFileIsKeptAside();
    void permissions();
    void storedMessageFields();
    void statistics();
    void recordsByType_data();
    void recordsByType();
    void recordsStrictlyAfter();
    void ageCleanup();
    void dailyExport();
    void exportFromTodayDoesNothing();
    void exportToMissingFolder();

    void burstLosesNoRow_data();
    void burstLosesNoRow();
    void badRowInBatch();
    void failedCommitWritesOneByOne();
    void readerNeverHoldsUpTheWriter();
    void unwritableDatabaseSaysSoOnce();
    void pagedRecordsMissNothing_data();
    void pagedRecordsMissNothing();
    void bigDeleteGivesSpaceBack();
    void mostlyFreeFileShrinksAtOpen();
    void fileAloneHoldsEveryRowWhenQuiet();
    void quietWriterGivesBackItsCache();
    void killedWriterKeepsCommittedRows();
    void twoLoggersAndAReader();
    void queuedLoggersOnTwoThreads();
    void stopComesAfterWhatWasLogged_data();
    void stopComesAfterWhatWasLogged();
    void heldMessagesEnd_data();
    void heldMessagesEnd();

private:
    // The name has to equal the one the manager gives its file inside the folder passed to
    // setDatabaseFiles. A test can so prepare the file before the manager opens it, or inspect it
    // afterwards.
    QString dbPath() const { return m_dir->filePath(QStringLiteral("ServerLogs.db3")); }
    // The operations of the stored messages of `module`, in row order.
    QStringList storedOperations(const QString &module) const
    {
        // The ids come from an autoincrement key and grow with each insert, so ordering by id
        // gives the order in which the rows were written, whatever their time stamps say. The Peek
        // is a temporary and its connection is closed again when the statement ends.
        return Peek(dbPath()).column(QStringLiteral("select operation from logmessages where "
                                                    "module = '%1' order by id").arg(module));
    }
    void log(Severity severity, const QString &operation);
};

void tst_LogDatabase::init()
{
    setUp();
}

void tst_LogDatabase::cleanup()
{
    tearDown();
}

void tst_LogDatabase::log(Severity severity, const QString &operation)
{
    // Messages logged here carry the module 'Test', which the queries below filter on to leave out
    // the manager's own 'Control' records.
    Logging(QStringLiteral("Test")).log(severity, operation, false);
}

void tst_LogDatabase::schema()
{
    QCOMPARE(manager()->setDatabaseFiles(m_dir->path()), 0);
    Peek peek(dbPath());
    QVERIFY(peek.isOpen());
    // The filter on sqlite_ leaves out SQLite's internal tables, such as sqlite_sequence, which it
    // creates for the autoincrement key. The rest is compared as text, so a changed column, type
    // or constraint, or even different spacing, fails the test.
    QList<QStringList> tables =
        peek.rows(QStringLiteral("select name, sql from sqlite_master where type = 'table' "
                                 "and name not like 'sqlite_%' order by name"));
    QCOMPARE(tables.size(), 4);
    // SQLite stores the statement as given except for its leading keywords,
    // which it writes in upper case.
    for (QStringList &row : tables) {
        QVERIFY(row.at(1).startsWith(QStringLiteral("CREATE TABLE ")));
        // "CREATE TABLE " is 13 characters long, so mid(13) is the statement from the table name
        // on, and the expected texts can stay in lower case.
        row[1] = QStringLiteral("create table ") + row.at(1).mid(13);
    }
    QCOMPARE(tables.at(0), (QStringList{
        QStringLiteral("folderstat"),
        QStringLiteral("create table folderstat (folder text not null unique, first text not null, "
                       "last text not null, count integer not null, totaltime integer not null)")}));
    QCOMPARE(tables.at(1), (QStringList{
        QStringLiteral("jobstate"),
        QStringLiteral("create table jobstate (state text not null unique, first text not null, "
                       "last text not null, count integer not null, totaltime integer not null)")}));
    QCOMPARE(tables.at(2), (QStringList{
        QStringLiteral("logmessages"),
        QStringLiteral("create table logmessages (id integer primary key autoincrement, itemtime text not null, "
                       "type text not null, module text, operation text, argument text, ticket text, "
                       "flow text, element text, user text, folder text, outfolder text, file text, "
                       "outfile text)")}));
    QCOMPARE(tables.at(3), (QStringList{
        QStringLiteral("xmlexportdays"),
        QStringLiteral("create table xmlexportdays (exportday text not null unique)")}));
    // Besides the indexes SQLite makes itself for the unique columns, the
    // one on the messages' time (the retention delete and the queries).
    QCOMPARE(peek.column(QStringLiteral("select sql from sqlite_master where type = 'index' "
                                        "and sql is not null")),
             QStringList{QStringLiteral("CREATE INDEX logmessages_itemtime on logmessages (itemtime)")});
}

void tst_LogDatabase::startAndEndRecords()
{
    TestSupport::FakeClock clock(s_noon);
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    QVERIFY(m->isDatabaseOpen());
    // The stop writes the closing records and closes the database as well. The rows are read only
    // after that, so the end record is among them.
    m->stopServerLog();
    QVERIFY(!m->isDatabaseOpen());

    Peek peek(dbPath());
    const QList<QStringList> rows = peek.rows(QStringLiteral(
        "select itemtime, type, module, operation, argument, outfolder, outfile from logmessages order by id"));
    QCOMPARE(rows.size(), 4);
    const QString stamp = QStringLiteral("2026-03-04T12:00:00.000Z");
    const QString folder = QDir(m_dir->path()).absolutePath();
    // The start and end records leave their unused columns null, while the info rows between them
    // hold empty text. Peek writes the first as "NULL" and the second as "", so the two can't be
    // mixed up here.
    QCOMPARE(rows.at(0), (QStringList{stamp, "start", "Control", "Start logging", "NULL", "NULL", "NULL"}));
    QCOMPARE(rows.at(1), (QStringList{stamp, "info", "Control",
                                      "Successfully opened log database '%4' in folder '%3'", "", folder,
                                      "ServerLogs.db3"}));
    QCOMPARE(rows.at(2), (QStringList{stamp, "info", "Control", "Finished logging to log database", "", "", ""}));
    QCOMPARE(rows.at(3), (QStringList{stamp, "end", "Control", "Finished logging", "NULL", "NULL", "NULL"}));
}

void tst_LogDatabase::reopenAfterStopGivesZero()
{
    // The return values told apart in these tests are 0 for a database ready to use, 1 for one
    // that could not be opened, and 2 for one that is used although its last log period has no
    // proper end. Here stopServerLog wrote the end record, so the second opening gives 0 again.
    QCOMPARE(manager()->setDatabaseFiles(m_dir->path()), 0);
    manager()->stopServerLog();
    manager()->closeDatabase();
    LogManager::finalize();
    QCOMPARE(manager()->setDatabaseFiles(m_dir->path()), 0);
}

void tst_LogDatabase::reopenUnclosedGivesTwo()
{
    QCOMPARE(manager()->setDatabaseFiles(m_dir->path()), 0);
    LogManager::finalize(); // as after a crash: no end record
    // The capture starts after the first manager is gone, so the success message found below can
    // only come from the second opening.
    TestSupport::LogCapture capture;
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 2);
    // The database is used all the same.
    QVERIFY(m->isDatabaseOpen());
    QVERIFY(capture.contains(DVCore::SevInfo, QStringLiteral("Successfully opened log database '%4' in folder '%3'")));
}

void tst_LogDatabase::emptyMessageTableGivesTwo()
{
    {
        // The table is made by hand and has no rows, thus no end record either, and the opening
        // has to answer as for a log that was not ended. The block closes this connection before
        // the manager opens the file.
        Peek peek(dbPath());
        QVERIFY(peek.isOpen());
        peek.rows(QStringLiteral("create table logmessages (id integer primary key autoincrement, "
                                 "itemtime text not null, type text not null, module text, operation text, "
                                 "argument text, ticket text, flow text, element text, user text, folder text, "
                                 "outfolder text, file text, outfile text)"));
    }
    QCOMPARE(manager()->setDatabaseFiles(m_dir->path()), 2);
    Peek peek(dbPath());
    // The manager adds the three tables the prepared file did not have and keeps the one that was
    // there.
    QCOMPARE(peek.column(QStringLiteral("select name from sqlite_master where type = 'table' "
                                        "and name not like 'sqlite_%' order by name")),
             (QStringList{"folderstat", "jobstate", "logmessages", "xmlexportdays"}));
}

void tst_LogDatabase::corruptFile()
{
    // 512 bytes of a fixed pattern, beginning 11, 48, 85. They don't start with SQLite's file
    // header, so the file is refused as a database, and because the pattern is fixed its bytes can
    // be compared again at the end.
    QByteArray garbage;
    for (int i = 0; i < 512; ++i)
        garbage.append(char((i * 37 + 11) % 256));
    QVERIFY(TestSupport::writeFile(dbPath(), garbage));
    TestSupport::LogCapture capture;
    LogManager *m = manager();
    const QString textLog = m_dir->filePath(QStringLiteral("ServerLog.txt"));
    // The text log is set up before the database fails to open, so that the errors of that failure
    // have somewhere to go.
    m->initialize(false, false, textLog);
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 1);
    QVERIFY(!m->isDatabaseOpen());

    const QString sqlError = QStringLiteral("Error while executing SQL query: %1");
    QVERIFY2(capture.contains(DVCore::SevError, sqlError), qPrintable(capture.dump()));
    QVERIFY(!capture.find(sqlError).argument.isEmpty());
    const LogMessage failed = capture.find(QStringLiteral("Failed to open log database '%4' in folder '%3'"));
    QCOMPARE(failed.severity, DVCore::SevError);
    QCOMPARE(failed.outfile, QStringLiteral("ServerLogs.db3"));
    QCOMPARE(failed.outfolder, QDir(m_dir->path()).absolutePath());

    // Logging goes on in the text log; the damaged file is left as it was.
    log(DVCore::SevInfo, QStringLiteral("still logging"));
    // Ends the manager before its text log is read, so that the check sees what was written up to
    // the end.
    LogManager::finalize();
    QFile text(textLog);
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(text.readAll());
    QVERIFY(content.contains(QStringLiteral(",still logging,")));
    QVERIFY(content.contains(QStringLiteral(",Error while executing SQL query: %1,")));
    QVERIFY(content.contains(QStringLiteral("Failed to open log database '%4' in folder '%3'")));
    QFile file(dbPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
}

void tst_LogDatabase::missingFolder()
{
    TestSupport::LogCapture capture;
    // SQLite creates a missing file but not the folders above it, so the opening fails. The two
    // errors are the same as for a corrupt file: the SQL error first names the cause, the second
    // message names the file and folder.
    QCOMPARE(manager()->setDatabaseFiles(m_dir->filePath(QStringLiteral("no/such/folder"))), 1);
    QVERIFY(capture.contains(DVCore::SevError, QStringLiteral("Error while executing SQL query: %1")));
    QVERIFY(capture.contains(DVCore::SevError, QStringLiteral("Failed to open log database '%4' in folder '%3'")));
}

void tst_LogDatabase::unopenableFileIsKeptAside()
{
    // A folder in place of the file cannot be opened as a database.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("ServerLogs.db3")));
    QVERIFY(TestSupport::writeFile(dbPath() + QStringLiteral("/kept.txt"), "keep me"));
    // The outcome differs from that of a corrupt file, which is left in place with result 1. Here
    // the obstacle is renamed to ServerLogs.db3.backup with its contents, a new database takes its
    // place, and the result is 0.
    QCOMPARE(manager()->setDatabaseFiles(m_dir->path()), 0);
    QVERIFY(QFileInfo::exists(dbPath() + QStringLiteral(".backup/kept.txt")));
    QVERIFY(QFileInfo(dbPath()).isFile());
}

void tst_LogDatabase::permissions()
{
    {
        // The file exists beforehand with wide permissions, so the test shows that the manager
        // narrows them itself and does not just profit from the umask of the process. SQLite takes
        // a file of zero bytes as an empty database, so the opening still gives 0.
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::Permissions(0x6666))); // rw for everyone
    }
    QCOMPARE(manager()->setDatabaseFiles(m_dir->path()), 0);
    const QFileDevice::Permissions p = QFileInfo(dbPath()).permissions();
    QVERIFY(p.testFlag(QFileDevice::ReadOwner));
    QVERIFY(p.testFlag(QFileDevice::WriteOwner));
    QVERIFY(!p.testFlag(QFileDevice::WriteGroup));
    QVERIFY(!p.testFlag(QFileDevice::WriteOther));
    QVERIFY(!p.testFlag(QFileDevice::ReadOther));
    // The write-ahead log and its index hold rows too.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString companion = dbPath() + QLatin1String(suffix);
        QVERIFY2(QFileInfo::exists(companion), suffix);
        const QFileDevice::Permissions c = QFileInfo(companion).permissions();
        QVERIFY(c.testFlag(QFileDevice::ReadOwner));
        QVERIFY(c.testFlag(QFileDevice::ReadGroup));
        QVERIFY(!c.testFlag(QFileDevice::WriteGroup));
        QVERIFY(!c.testFlag(QFileDevice::WriteOther));
        QVERIFY(!c.testFlag(QFileDevice::ReadOther));
    }
}

void tst_LogDatabase::storedMessageFields()
{
    TestSupport::FakeClock clock(s_noon);
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    LogMessage message;
    message.severity = DVCore::SevWarning;
    // Pasted into a statement, this text would end the quoted value and drop the table. It has to
    // come back as plain text, which shows that the values are bound and not joined into the SQL.
    message.operation = QStringLiteral("x'); drop table logmessages; --");
    message.argument = QStringLiteral("arg");
    message.ticket = QStringLiteral("_0000A_");
    // Texts beyond ASCII (one outside the basic plane) and an empty one,
    // stored as text rather than null.
    message.flow = QStringLiteral("Fl\u00fcsse \u2013 \u6d41\u308c \U0001F4C4");
    message.element = QStringLiteral("element");
    // A null QString on purpose: the column has to hold empty text, so typeof below must say text
    // and not null.
    message.user = QString();
    message.folder = QStringLiteral("folder");
    message.outfolder = QStringLiteral("outfolder");
    message.file = QStringLiteral("file");
    message.outfile = QStringLiteral("outfile");
    // Moves the message 1 ms past noon. The stamp becomes 12:00:00.001, and the read that waits
    // for the commit, which takes only records after its moment, has something to return.
    clock.advanceMs(1);
    Logging(QStringLiteral("FTP")).log(message, false);
    QList<LogRecord> committed; // answered once the message is committed
    m->getLogRecords(s_noon, committed, RecFlags());

    Peek peek(dbPath());
    const QList<QStringList> rows = peek.rows(QStringLiteral(
        "select itemtime, type, module, operation, argument, ticket, flow, element, user, folder, "
        "outfolder, file, outfile from logmessages where module = 'FTP'"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first(), (QStringList{"2026-03-04T12:00:00.001Z", "warning", "FTP", message.operation,
                                        "arg", "_0000A_", message.flow, "element", "", "folder",
                                        "outfolder", "file", "outfile"}));
    // SQLite's length counts code points: six letters, a space, the dash, a space, two Japanese
    // characters, a space and the page symbol make 13. QString would count 14, since the last
    // symbol takes two UTF-16 units, so 13 also shows that it was stored as one character.
    QCOMPARE(peek.rows(QStringLiteral("select typeof(user), length(flow) from logmessages "
                                      "where module = 'FTP'")),
             (QList<QStringList>{{"text", "13"}}));
}

void tst_LogDatabase::statistics()
{
    TestSupport::FakeClock clock(s_noon);
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    // An item is given by its start and lasts until the clock's now. Both end at noon, after 10 s
    // and 20 s, which makes a count of 2 and a total of 30. The column first stays at 11:59:50
    // from the first item, although the second one started earlier.
    m->addJobStateItem(QStringLiteral("Waiting"), s_noon.addSecs(-10));
    m->addJobStateItem(QStringLiteral("Waiting"), s_noon.addSecs(-20));
    m->addFolderStatItem(QStringLiteral("/in"), s_noon.addSecs(-5));
    clock.advanceSecs(60);
    // This item runs from 12:00:00 to 12:01:00, so 60 s join the 5 s of the one before to make 65,
    // and last moves on to 12:01:00.
    m->addFolderStatItem(QStringLiteral("/in"), s_noon);

    {
        Peek peek(dbPath());
        QCOMPARE(peek.rows(QStringLiteral("select state, first, last, count, totaltime from jobstate")),
                 (QList<QStringList>{{"Waiting", "2026-03-04T11:59:50.000Z", "2026-03-04T12:00:00.000Z", "2", "30"}}));
        QCOMPARE(peek.rows(QStringLiteral("select folder, first, last, count, totaltime from folderstat")),
                 (QList<QStringList>{{"/in", "2026-03-04T11:59:55.000Z", "2026-03-04T12:01:00.000Z", "2", "65"}}));
    }
    // Empties both statistics tables. The Peek above had to go out of scope first, as the next one
    // uses the same connection name.
    m->deleteStatisticsItems();
    Peek peek(dbPath());
    QCOMPARE(peek.column(QStringLiteral("select count(*) from jobstate")), QStringList{"0"});
    QCOMPARE(peek.column(QStringLiteral("select count(*) from folderstat")), QStringList{"0"});
}

void tst_LogDatabase::recordsByType_data()
{
    QTest::addColumn<RecFlags>("flags");
    QTest::addColumn<QStringList>("types");
    // Lists the types in the order recordsByType logs them, because the read returns rows in that
    // order. The order in which flags are set has no influence: assertion is set before debug
    // below, yet debug is expected first.
    const QStringList all{"info", "warning", "error", "start", "progress", "end", "debug", "assert"};
    QTest::newRow("no flag reads all") << RecFlags() << all;
    RecFlags infoError;
    infoError.info = true;
    infoError.error = true;
    QTest::newRow("info and error") << infoError << QStringList{"info", "error"};
    RecFlags debugAssert;
    debugAssert.assertion = true;
    debugAssert.debug = true;
    QTest::newRow("debug and assert") << debugAssert << QStringList{"debug", "assert"};
    RecFlags progress;
    progress.start = true;
    progress.progress = true;
    progress.end = true;
    QTest::newRow("progress kinds") << progress << QStringList{"start", "progress", "end"};
    RecFlags every;
    every.info = every.warning = every.error = every.assertion = every.debug = every.start
        = every.progress = every.end = true;
    QTest::newRow("every flag") << every << all;
}

void tst_LogDatabase::recordsByType()
{
    QFETCH(RecFlags, flags);
    QFETCH(QStringList, types);
    TestSupport::FakeClock clock(s_noon);
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    // Debug messages have to be switched on, or the rows that expect the type debug would find
    // none.
    m->setLogDebugMessages(true);
    m->setLogMessaging(DVCore::LogImmediate);
    const QList<Severity> severities{DVCore::SevInfo,     DVCore::SevWarning, DVCore::SevError,
                                     DVCore::SevStart,    DVCore::SevProgress, DVCore::SevEnd,
                                     DVCore::SevDebug,    DVCore::SevAssert};
    for (Severity severity : severities) {
        // One second per message gives each its own stamp, from 12:00:01 to 12:00:08.
        clock.advanceSecs(1);
        log(severity, LogMessage::sevToString(severity) + QStringLiteral(" message"));
    }
    QList<LogRecord> records;
    // Half a second after noon lies between the records of the opening, stamped at noon, and the
    // first message at 12:00:01, so only the eight messages can match.
    m->getLogRecords(s_noon.addMSecs(500), records, flags);
    QStringList read;
    for (const LogRecord &record : std::as_const(records)) {
        read.append(record.type);
        QCOMPARE(record.operation, record.type + QStringLiteral(" message"));
        QVERIFY(record.id > 0);
    }
    QCOMPARE(read, types);
}

void tst_LogDatabase::recordsStrictlyAfter()
{
    TestSupport::FakeClock clock(s_noon);
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    clock.advanceSecs(1);
    const QDateTime at = clock.now();
    log(DVCore::SevInfo, QStringLiteral("at the moment"));
    clock.advanceMs(1);
    log(DVCore::SevInfo, QStringLiteral("just after"));

    QList<LogRecord> records;
    // The bound itself is excluded: the message at 12:00:01.000 is left out and the one at
    // 12:00:01.001 is returned. Paging depends on this, since it asks for what follows the last
    // record it has.
    m->getLogRecords(at, records, RecFlags());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().operation, QStringLiteral("just after"));
    QCOMPARE(records.first().time, QStringLiteral("2026-03-04T12:00:01.001Z"));
    QCOMPARE(records.first().module, QStringLiteral("Test"));
}

void tst_LogDatabase::ageCleanup()
{
    const QDateTime t0(QDate(2026, 3, 4), QTime(10, 0));
    TestSupport::FakeClock clock(t0.addSecs(-3600));
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0); // control records an hour earlier
    m->setLogMessaging(DVCore::LogImmediate);
    clock.set(t0);
    log(DVCore::SevInfo, QStringLiteral("old"));
    clock.set(t0.addMSecs(5500));
    log(DVCore::SevInfo, QStringLiteral("in the cut-off second"));
    clock.set(t0.addSecs(10));
    log(DVCore::SevInfo, QStringLiteral("newer"));
    // Sets the now of the deletes below to 10:00:20.250. An age of 15 s then reaches back to
    // 10:00:05, which removes the control records of 9:00 and "old" from 10:00:00.
    clock.set(t0.addMSecs(20250));
    log(DVCore::SevInfo, QStringLiteral("now"));

    const QString query = QStringLiteral("select operation from logmessages order by id");
    // Cut-off 10:00:05: the message at 10:00:05.500 is kept.
    m->deleteLogItems(15);
    QCOMPARE(Peek(dbPath()).column(query),
             (QStringList{"in the cut-off second", "newer", "now"}));
    // 0 deletes everything before the current second.
    m->deleteLogItems(0);
    QCOMPARE(Peek(dbPath()).column(query), QStringList{"now"});
    // A negative age moves the cut-off to 10:00:21, ahead of the clock, so even the message just
    // logged is deleted and the table ends up empty.
    m->deleteLogItems(-1);
    QCOMPARE(Peek(dbPath()).column(query), QStringList());
}

void tst_LogDatabase::dailyExport()
{
    // The opening records fall on 28 February, a day before the first day to export, so they can't
    // get into any of the files.
    TestSupport::FakeClock clock(QDateTime(QDate(2026, 2, 28), QTime(23, 0)));
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    clock.set(QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0, 1)));
    LogMessage first;
    first.severity = DVCore::SevWarning;
    first.operation = QStringLiteral("Checking folder '%1'");
    first.argument = QStringLiteral("/in");
    first.file = QStringLiteral("a & b.pdf");
    Logging(QStringLiteral("FTP")).log(first, false);
    // The last millisecond of 3 March and, next, the first moment of 4 March test both sides of
    // midnight: "late" belongs to the third, "today" to the fourth.
    clock.set(QDateTime(QDate(2026, 3, 3), QTime(23, 59, 59, 999)));
    log(DVCore::SevError, QStringLiteral("late"));
    clock.set(QDateTime(QDate(2026, 3, 4), QTime(0, 0)));
    log(DVCore::SevInfo, QStringLiteral("today"));

    const QString exportDir = m_dir->filePath(QStringLiteral("export"));
    QVERIFY(QDir().mkpath(exportDir));
    clock.set(QDateTime(QDate(2026, 3, 4), QTime(10, 0)));
    m->setXMLExport(true, QStringLiteral("Press1"), exportDir, QDate(2026, 3, 1));
    // One tick exports each finished day from the start date on, here 1 to 3 March. The current
    // day is still growing and gets no file yet.
    m->onTimer();

    const auto fileOf = [&](const QString &day) {
        return exportDir + QStringLiteral("/Press1 logs ") + day + QStringLiteral(".xml");
    };
    QCOMPARE(QDir(exportDir).entryList(QDir::Files),
             (QStringList{"Press1 logs 2026-03-01.xml", "Press1 logs 2026-03-02.xml", "Press1 logs 2026-03-03.xml"}));
    {
        // A day without messages still gets a file, with an empty root element, so a day without a
        // file is one that was not exported.
        QFile empty(fileOf(QStringLiteral("2026-03-02")));
        QVERIFY(empty.open(QIODevice::ReadOnly));
        QCOMPARE(empty.readAll(), QByteArray("<message-list/>\n"));
    }
    {
        QFile file(fileOf(QStringLiteral("2026-03-01")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.startsWith("<?xml"));
        QDomDocument document;
        QVERIFY(document.setContent(bytes));
        const QDomElement root = document.documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("message-list"));
        QCOMPARE(root.childNodes().count(), 1);
        const QDomElement message = root.firstChildElement(QStringLiteral("message"));
        QCOMPARE(message.attribute(QStringLiteral("time")), QStringLiteral("2026-03-01T09:00:00.001Z"));
        QCOMPARE(message.attribute(QStringLiteral("type")), QStringLiteral("warning"));
        QCOMPARE(message.attribute(QStringLiteral("module")), QStringLiteral("FTP"));
        QCOMPARE(message.attribute(QStringLiteral("operation")), first.operation);
        QCOMPARE(message.attribute(QStringLiteral("argument")), QStringLiteral("/in"));
        QCOMPARE(message.attribute(QStringLiteral("file")), QStringLiteral("a & b.pdf"));
        QVERIFY(!message.hasAttribute(QStringLiteral("user"))); // empty fields are left out
        QVERIFY(!message.hasAttribute(QStringLiteral("id")));

        LogRecord record;
        // The record is rebuilt from the element's attributes and localized again, so the
        // element's text is compared with what the localizer makes of the same data. The check
        // therefore holds in whatever language is active.
        record.restoreFromDomElement(message);
        const DVCore::LocalizeManager *localize = DVCore::LocalizeManager::instance();
        const QString logging = QStringLiteral("Logging");
        const QString type = localize->getLocalizedType(QStringLiteral("warning"), logging);
        // The localized attributes are written only where the translation differs from the raw
        // name, so the test asks the localizer first and then expects the attribute to be present
        // or absent.
        QCOMPARE(message.hasAttribute(QStringLiteral("localized-type")), type != QStringLiteral("warning"));
        if (type != QStringLiteral("warning"))
            QCOMPARE(message.attribute(QStringLiteral("localized-type")), type);
        const QString module = localize->getLocalizedModule(QStringLiteral("FTP"), logging);
        QCOMPARE(message.hasAttribute(QStringLiteral("localized-module")), module != QStringLiteral("FTP"));
        QCOMPARE(message.text(), localize->getMessage(record, logging));
    }
    {
        Peek peek(dbPath());
        QCOMPARE(peek.column(QStringLiteral("select exportday from xmlexportdays order by exportday")),
                 (QStringList{"2026-03-01", "2026-03-02", "2026-03-03"}));
    }

    // The next tick of the same day does nothing; the next day exports only
    // the day that was not exported yet.
    for (const QString &name : QDir(exportDir).entryList(QDir::Files))
        QVERIFY(QFile::remove(exportDir + QLatin1Char('/') + name));
    // The files were just removed, so a second export of the same days would show up as new files.
    // Their days are recorded as done in xmlexportdays, and nothing may appear.
    clock.advanceSecs(300);
    m->onTimer();
    QCOMPARE(QDir(exportDir).entryList(QDir::Files), QStringList());
    // One minute into 5 March the fourth is a finished day and the only one not yet recorded, so
    // exactly one file is written.
    clock.set(QDateTime(QDate(2026, 3, 5), QTime(0, 1)));
    m->onTimer();
    QCOMPARE(QDir(exportDir).entryList(QDir::Files), QStringList{"Press1 logs 2026-03-04.xml"});
    QFile file(fileOf(QStringLiteral("2026-03-04")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.contains("operation=\"today\""));
    QVERIFY(!bytes.contains("operation=\"late\""));
}

void tst_LogDatabase::exportFromTodayDoesNothing()
{
    TestSupport::FakeClock clock(s_noon);
    TestSupport::LogCapture capture;
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    // With today as the start date there is no finished day to export. That is an empty range and
    // not an error, so there is neither a file nor a failure message.
    m->setXMLExport(true, QStringLiteral("Press1"), m_dir->path(), s_noon.date());
    m->onTimer();
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.xml")}, QDir::Files), QStringList());
    QVERIFY(!capture.contains(QStringLiteral("Failed to export logs to XML file for date %1")));
}

void tst_LogDatabase::exportToMissingFolder()
{
    TestSupport::FakeClock clock(s_noon);
    TestSupport::LogCapture capture;
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setXMLExport(true, QStringLiteral("Press1"), m_dir->filePath(QStringLiteral("gone")), QDate(2026, 3, 1));
    const QString failed = QStringLiteral("Failed to export logs to XML file for date %1");
    m->onTimer();
    // One error for each of the three finished days, 1 to 3 March: a day that fails does not keep
    // the following ones from being tried. None is recorded as exported, so they remain due.
    QCOMPARE(capture.operations(DVCore::SevError).count(failed), 3);
    for (const QString &day : {QStringLiteral("2026-03-01"), QStringLiteral("2026-03-02"), QStringLiteral("2026-03-03")})
        QVERIFY(capture.contains(DVCore::SevError, failed, day));
    {
        Peek peek(dbPath());
        QCOMPARE(peek.column(QStringLiteral("select count(*) from xmlexportdays")), QStringList{"0"});
    }
    // Once per calendar day, however often the timer fires.
    m->onTimer();
    m->onTimer();
    QCOMPARE(capture.operations(DVCore::SevError).count(failed), 3);
    // On the next day the three failed days are tried again together with 4 March, so four more
    // errors join the first three to make 7.
    clock.advanceDays(1);
    m->onTimer();
    QCOMPARE(capture.operations(DVCore::SevError).count(failed), 7);
}

// ------------------------------------------------------------- batches

namespace {

QStringList numbers(int count, int skip = -1)
{
    // The texts "0" to count - 1 without the one at skip, so numbers(4, 2) gives 0, 1, 3. The
    // default of -1 matches no index and leaves nothing out.
    QStringList result;
    for (int i = 0; i < count; ++i) {
        if (i != skip)
            result.append(QString::number(i));
    }
    return result;
}

} // namespace

// Messages are queued for the database without waiting for their commit;
// whatever ends the logging right after the burst, every message is
// stored, in order.
void tst_LogDatabase::burstLosesNoRow_data()
{
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<bool>("close");
    QTest::newRow("immediate, finalize right after") << true << false;
    QTest::newRow("immediate, close right after") << true << true;
    QTest::newRow("queued, finalize right after") << false << false;
}

void tst_LogDatabase::burstLosesNoRow()
{
    QFETCH(bool, immediate);
    QFETCH(bool, close);
    constexpr int kMessages = 100000;
    LogManager *m = manager();
    // Queued messaging needs the writer thread, which takes the messages from the queue. It is
    // started for the immediate rows as well, so the rows differ only in the mode and in the way
    // the logging ends.
    m->startThread();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(immediate ? DVCore::LogImmediate : DVCore::LogQueued);
    TestSupport::LogCapture capture;
    {
        Logging logger(QStringLiteral("Burst"));
        for (int i = 0; i < kMessages; ++i)
            logger.log(DVCore::SevInfo, QString::number(i), false);
    }
    if (close)
        m->closeDatabase();
    // Finalize has to wait until the backlog is written. The manager is gone when the rows are
    // read, so they come from the file and not from memory.
    LogManager::finalize();
    const QStringList stored = storedOperations(QStringLiteral("Burst"));
    QCOMPARE(stored.size(), kMessages);
    QVERIFY(stored == numbers(kMessages));
    QCOMPARE(capture.operations(DVCore::SevError), QStringList());
}

// One refused row in a batch is reported and lost alone: the rows before
// and after it in the same batch are stored, in order.
void tst_LogDatabase::badRowInBatch()
{
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    TestSupport::LogCapture capture;
    {
        // The trigger refuses the row '100' with raise(abort), which undoes that single insert but
        // leaves the surrounding transaction open. That is what lets the other rows of the batch
        // be committed.
        Peek lock(dbPath());
        QVERIFY(lock.exec(QStringLiteral(
            "create trigger poison before insert on logmessages when new.operation = '100' "
            "begin select raise(abort, 'poisoned row'); end")));
        // While the file is locked the writer waits, and the messages queue
        // up into one batch.
        QVERIFY(lock.exec(QStringLiteral("begin exclusive")));
        for (int i = 0; i < 200; ++i)
            log(DVCore::SevInfo, QString::number(i));
        QVERIFY(lock.exec(QStringLiteral("commit")));
    }
    QList<LogRecord> committed; // answered once everything before is committed
    m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), committed, RecFlags());
    // Of the 200 messages 199 are stored, 0 to 99 and 101 to 199, and there is a single error,
    // carrying the trigger's own text.
    QCOMPARE(storedOperations(QStringLiteral("Test")), numbers(200, 100));
    const QString sqlError = QStringLiteral("Error while executing SQL query: %1");
    QCOMPARE(capture.operations(DVCore::SevError), QStringList{sqlError});
    QCOMPARE(capture.find(sqlError).argument, QStringLiteral("poisoned row"));
}

// A batch that cannot be committed (the disk refuses the write of the
// log at the commit) is reported and written again one message at a time:
// every message is stored, in order.
void tst_LogDatabase::failedCommitWritesOneByOne()
{
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    // The messages share one batch, ended by the read below.
    m->setDatabaseGatherWindow(std::chrono::hours(1));
    // What the opening wrote is committed first: a batch it began under
    // the short window ends when the window changes, and it would take in
    // the first of the messages below.
    QList<LogRecord> opened;
    m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), opened, RecFlags());
    TestSupport::LogCapture capture;
    const QString failed = QStringLiteral("Failed to commit %1 log database requests at once; "
                                          "they are written one by one");
    // The number of log writes still to be refused. It counts down with each refusal, so the first
    // commit fails and the writes of the retry pass; the check for 0 below proves that the failure
    // really took place.
    FailingWal::s_failedLogWrites = 1;
    for (int i = 0; i < 50; ++i)
        log(DVCore::SevInfo, QString::number(i));
    QList<LogRecord> committed;
    m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), committed, RecFlags());
    QCOMPARE(FailingWal::s_failedLogWrites.load(), 0);
    QVERIFY2(capture.contains(DVCore::SevError, failed), qPrintable(capture.dump()));
    // The read travels in the same queue as the messages, so it is part of the failed batch and
    // counts as its 51st request. It is answered all the same, after the messages were written
    // again.
    QCOMPARE(capture.find(failed).argument, QStringLiteral("51")); // the messages and the read
    QCOMPARE(capture.find(QStringLiteral("Error while executing SQL query: %1")).argument,
             QStringLiteral("disk I/O error"));
    QCOMPARE(std::count_if(committed.cbegin(), committed.cend(),
                           [](const LogRecord &r) { return r.module == QLatin1String("Test"); }),
             50);
    QCOMPARE(storedOperations(QStringLiteral("Test")), numbers(50));
}

// A database that can't be written (the disk refuses every write) is said
// once, not once per message, and no report of it becomes a row to write;
// once it takes writes again one message says so with the count lost.
void tst_LogDatabase::unwritableDatabaseSaysSoOnce()
{
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    TestSupport::LogCapture capture;
    // Far more refusals than the test has writes, so the database stays unwritable until the
    // counter is set back to 0.
    FailingWal::s_failedLogWrites = 1000000;
    QList<LogRecord> records;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 30; ++i)
            log(DVCore::SevInfo, QString::number(round * 30 + i));
        // The read ends the round's batch, so the writer runs into the failure once per round, ten
        // times in all, and would have ten chances to repeat its report.
        m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), records, RecFlags());
    }
    FailingWal::s_failedLogWrites = 0;
    const QStringList errors = capture.operations(DVCore::SevError);
    // Leaves room for the few reports of the first failure, but not for one per round or per
    // message.
    QVERIFY2(errors.size() <= 3, qPrintable(capture.dump()));
    const QString cannot = QStringLiteral("The log database can't be written: %1; log messages "
                                          "are not stored until it can");
    QCOMPARE(errors.count(cannot), 1);
    QCOMPARE(capture.find(cannot).argument, QStringLiteral("disk I/O error"));

    log(DVCore::SevInfo, QStringLiteral("room again"));
    m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), records, RecFlags());
    const QString again = QStringLiteral("The log database is written again; %1 log messages "
                                         "could not be stored meanwhile");
    QVERIFY2(capture.contains(DVCore::SevInfo, again), qPrintable(capture.dump()));
    // At least the 10 rounds of 30 messages have to be counted as lost. They are not kept for
    // later: the next check finds only "room again" in the table.
    QVERIFY(capture.find(again).argument.toInt() >= 300);
    QCOMPARE(storedOperations(QStringLiteral("Test")), QStringList{QStringLiteral("room again")});
    QCOMPARE(Peek(dbPath()).column(QStringLiteral("select count(*) from logmessages where module = 'Control' "
                                                  "and operation like 'The log database%'")),
             QStringList{QStringLiteral("0")});
}

void tst_LogDatabase::pagedRecordsMissNothing_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("perMoment"); // rows that share one time stamp
    QTest::addColumn<int>("limit");
    QTest::newRow("fewer than a page") << 5 << 1 << 10;
    QTest::newRow("exactly a page") << 10 << 1 << 10;
    QTest::newRow("pages of distinct moments") << 95 << 1 << 10;
    QTest::newRow("moments across the page ends") << 95 << 4 << 10;
    QTest::newRow("a moment larger than a page") << 60 << 25 << 10;
}

// Page after page, each asked after the last record's time of the one
// before, reads every row once, in order; a page holds the limit and the
// rest of its last moment at most.
void tst_LogDatabase::pagedRecordsMissNothing()
{
    QFETCH(int, rows);
    QFETCH(int, perMoment);
    QFETCH(int, limit);
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    {
        TestSupport::FakeClock clock(s_noon);
        for (int i = 0; i < rows; ++i) {
            // Starts a new moment after each perMoment rows. With 4, rows 0 to 3 share noon, rows
            // 4 to 7 share the millisecond after it, and so on.
            if (i > 0 && i % perMoment == 0)
                clock.advanceMs(1);
            log(DVCore::SevInfo, QString::number(i));
        }
    }
    RecFlags flags;
    flags.info = true;
    QDateTime after = s_noon.addSecs(-1);
    QStringList seen;
    int pages = 0;
    // A correct run leaves at the first short page; the bound only ends a reader that would return
    // the same page again and again.
    for (; pages < rows + 2; ++pages) {
        QList<LogRecord> page;
        m->getLogRecords(after, page, flags, limit);
        // A page may go past the limit to complete its last moment. With 25 rows per moment and a
        // limit of 10 the first page has to hold all 25: cut at 10, it would lose the other 15,
        // because the next page starts strictly after that moment.
        QVERIFY(page.size() <= limit + qMax(perMoment, 1));
        for (const LogRecord &record : std::as_const(page)) {
            // The opening ran on the real clock and may have left an info record of its own later
            // than these rows, so only the module of the test is collected.
            if (record.module == QLatin1String("Test"))
                seen.append(record.operation);
        }
        if (page.size() < limit)
            break;
        // The quoted 'Z' in the format is matched as a letter and not read as a time zone, so the
        // parsed time has exactly the digits of the stamp and can be used as the next lower bound.
        after = QDateTime::fromString(page.constLast().time,
                                      QStringLiteral("yyyy-MM-dd'T'hh:mm:ss.zzz'Z'"));
    }
    QCOMPARE(seen, numbers(rows));
    QVERIFY(pages <= rows / limit + 1);
}

// Deleting most of a big log gives its space back: the file and its
// write-ahead log shrink to what the rest needs.
void tst_LogDatabase::bigDeleteGivesSpaceBack()
{
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    {
        // The clock is set back three days for these messages only, so that they are old enough
        // for the delete, which runs under another clock at noon.
        TestSupport::FakeClock clock(s_noon.addDays(-3));
        for (int i = 0; i < 40000; ++i)
            log(DVCore::SevInfo, QStringLiteral("old message %1 with a text of some length").arg(i));
        QList<LogRecord> records;
        // Asks for records after a moment later than all these messages, so it waits for their
        // commit without loading 40000 rows.
        m->getLogRecords(s_noon.addDays(1), records, RecFlags()); // all committed
    }
    // The write-ahead log is counted too, since pages may have moved there instead of being given
    // back. A file that does not exist counts as 0.
    const auto size = [this] {
        return QFileInfo(dbPath()).size() + QFileInfo(dbPath() + QStringLiteral("-wal")).size();
    };
    const qint64 full = size();
    // Makes sure there is enough to give back; with a small file the comparison with a quarter
    // would prove little.
    QVERIFY2(full > 2 * 1024 * 1024, qPrintable(QString::number(full)));
    TestSupport::FakeClock clock(s_noon);
    m->deleteLogItems(3600);
    QVERIFY2(size() < full / 4, qPrintable(QStringLiteral("%1 -> %2").arg(full).arg(size())));
    QCOMPARE(Peek(dbPath()).column(QStringLiteral("select count(*) from logmessages where module = 'Test'")),
             QStringList{QStringLiteral("0")});
}

// A file found mostly free when it is opened (a stop, or a kill, came
// before a big delete gave its pages back) gives them back then.
void tst_LogDatabase::mostlyFreeFileShrinksAtOpen()
{
    QVERIFY(TestSupport::fillLogMessages(dbPath(), 60000, s_noon.addDays(-3), true));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("emptied"));
        db.setDatabaseName(dbPath());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Leaves 100 of the 60000 rows. Without a vacuum SQLite keeps the freed pages inside the
        // file, so it stays at its full size, as the check on before confirms.
        QVERIFY(query.exec(QStringLiteral("delete from logmessages where id > 100")));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("emptied"));
    const qint64 before = QFileInfo(dbPath()).size();
    QVERIFY2(before > 4 * 1024 * 1024, qPrintable(QString::number(before)));
    LogManager *m = manager();
    // Any result but a failed opening will do, since this test is about the size and not about how
    // the prepared log ended.
    QVERIFY(m->setDatabaseFiles(m_dir->path()) != 1);
    const qint64 after = QFileInfo(dbPath()).size() + QFileInfo(dbPath() + QStringLiteral("-wal")).size();
    QVERIFY2(after < before / 4, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    QCOMPARE(Peek(dbPath()).column(QStringLiteral("select count(*) from logmessages where module = 'Move'")),
             QStringList{QStringLiteral("100")});
}

// A reader of another connection in the middle of a read neither makes the
// writer wait nor fails its commits: the messages are committed meanwhile,
// the reader keeps its view until it ends the read, then sees them all.
void tst_LogDatabase::readerNeverHoldsUpTheWriter()
{
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    TestSupport::LogCapture capture;
    const QString count = QStringLiteral("select count(*) from logmessages where module = 'Test'");
    Peek reader(dbPath());
    QVERIFY(reader.exec(QStringLiteral("begin")));
    // A plain begin takes no snapshot yet; the first select does. Without this read the view would
    // start only after the messages were committed, and the later check for "0" would fail.
    QCOMPARE(reader.column(count), QStringList{"0"});
    for (int i = 0; i < 50; ++i)
        log(DVCore::SevInfo, QString::number(i));
    QList<LogRecord> committed;
    m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), committed, RecFlags());
    QCOMPARE(std::count_if(committed.cbegin(), committed.cend(),
                           [](const LogRecord &r) { return r.module == QLatin1String("Test"); }),
             50);
    QCOMPARE(reader.column(count), QStringList{"0"});
    // Ending the transaction gives up the snapshot, so the next select sees the 50 rows that were
    // committed during the read.
    QVERIFY(reader.exec(QStringLiteral("commit")));
    QCOMPARE(reader.column(count), QStringList{"50"});
    QCOMPARE(capture.operations(DVCore::SevError), QStringList());
}

// Commits go to the write-ahead log beside the file; once the writer has
// been idle a moment a copy of the file alone holds every row, and a
// closed database is one file in rollback-journal mode again.
void tst_LogDatabase::fileAloneHoldsEveryRowWhenQuiet()
{
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    for (int i = 0; i < 100; ++i)
        log(DVCore::SevInfo, QString::number(i));
    QList<LogRecord> committed;
    m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), committed, RecFlags());
    QVERIFY(QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
    QCOMPARE(Peek(dbPath()).column(QStringLiteral("PRAGMA journal_mode")), QStringList{"wal"});

    const QString copy = m_dir->filePath(QStringLiteral("copy.db3"));
    // Copies the main file alone and reads the copy. Companions of an earlier copy are removed
    // first, as SQLite would otherwise read them together with the new one.
    const auto copiedRows = [&] {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(copy + QLatin1String(suffix));
        if (!QFile::copy(dbPath(), copy))
            return QStringList{QStringLiteral("copy failed")};
        const Peek peek(copy);
        // A copy made while pages are being moved into the file can be inconsistent. It is then
        // reported as a list of one text, which is not 100 rows, so the loop below just tries
        // again.
        if (peek.column(QStringLiteral("PRAGMA integrity_check")) != QStringList{"ok"})
            return QStringList{QStringLiteral("damaged copy")};
        return peek.column(QStringLiteral("select operation from logmessages where module = 'Test' "
                                          "order by id"));
    };
    QStringList copied;
    const QDeadlineTimer bound(120000);
    while ((copied = copiedRows()).size() != 100 && !bound.hasExpired())
        QThread::msleep(20);
    QCOMPARE(copied, numbers(100));

    log(DVCore::SevInfo, QStringLiteral("last"));
    // Closing brings the write-ahead log into the file, removes it and switches the journal mode
    // back, so even the message logged right before is in the single file at once, without
    // polling.
    m->closeDatabase();
    QVERIFY(!QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
    QCOMPARE(Peek(dbPath()).column(QStringLiteral("PRAGMA journal_mode")), QStringList{"delete"});
    QCOMPARE(copiedRows(), numbers(100) << QStringLiteral("last"));
}

// The pages a burst of rows brought into the writer's cache go back once
// the writer has been quiet a moment, not when the database closes: a
// drained server comes back near its idle size.
void tst_LogDatabase::quietWriterGivesBackItsCache()
{
    LogManager *m = manager();
    m->startThread();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogQueued);
    // What SQLite holds in this process (the log writer's connection and
    // any reader's), before and at the burst's height.
    const auto sqliteBytes = [] {
        sqlite3_int64 now = 0;
        sqlite3_int64 highest = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &highest, 0);
        return now;
    };
    const sqlite3_int64 before = sqliteBytes();
    // 6000 rows of more than 400 characters are over 2 MB of text, well above the 1 MB by which
    // the memory must have grown for the test to mean anything.
    const QString text(400, QLatin1Char('x'));
    {
        Logging logger(QStringLiteral("Cache"));
        for (int i = 0; i < 6000; ++i)
            logger.log(DVCore::SevInfo, text + QString::number(i), false);
    }
    // Until the last row is stored; the cache fills as the rows go in.
    sqlite3_int64 height = 0;
    const QDeadlineTimer stored(120000);
    while (storedOperations(QStringLiteral("Cache")).size() != 6000 && !stored.hasExpired()) {
        // The Peek behind storedOperations is closed before the memory is read, so its own page
        // cache does not count towards the height.
        height = std::max(height, sqliteBytes());
        QThread::msleep(5);
    }
    height = std::max(height, sqliteBytes());
    QCOMPARE(storedOperations(QStringLiteral("Cache")).size(), 6000);
    QVERIFY2(height - before > 1024 * 1024,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(height)));
    // Quiet now: within the idle delay and a margin, back below half of
    // what the burst added.
    sqlite3_int64 after = sqliteBytes();
    const QDeadlineTimer quiet(10000);
    // Waits up to ten seconds for at least half of the growth to go. If the memory went from 1 MB
    // to 5 MB, it has to come back to 3 MB or less while the database stays open.
    while ((after = sqliteBytes()) - before > (height - before) / 2 && !quiet.hasExpired())
        QThread::msleep(20);
    QVERIFY2(after - before <= (height - before) / 2,
             qPrintable(QStringLiteral("before %1, height %2, after %3")
                            .arg(before)
                            .arg(height)
                            .arg(after)));
    // The writer goes on as before.
    log(DVCore::SevInfo, QStringLiteral("later"));
    const QDeadlineTimer later(120000);
    while (storedOperations(QStringLiteral("Test")) != QStringList{QStringLiteral("later")}
           && !later.hasExpired())
        QThread::msleep(20);
    QCOMPARE(storedOperations(QStringLiteral("Test")), QStringList{QStringLiteral("later")});
}

namespace {

// The option that makes this program the child of
// killedWriterKeepsCommittedRows: it logs numbered messages until killed.
const char kLogUntilKilledOption[] = "--log-until-killed";

// The child's loop: as the server logs (queued messages, the database
// unsynced), in rounds of 50 numbered messages; once a round's last
// message reads back from the database, "C <count>" is printed. Bounded,
// though it is killed long before the end.
int logUntilKilled(const QString &folder)
{
    LogManager *m = LogManager::instance();
    m->startThread();
    // The exit codes 2 and 3 tell a database that did not open as new from a line that could not
    // be written.
    if (m->setDatabaseFiles(folder) != 0)
        return 2;
    m->setLogMessaging(DVCore::LogQueued);
    Logging logger(QStringLiteral("Kill"));
    int next = 0;
    for (int round = 0; round < 100000; ++round) {
        // The read returns only what comes strictly after its moment, so the bound is set 10 ms
        // back; otherwise messages stamped in this very millisecond would be missed.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-10);
        for (int i = 0; i < 50; ++i, ++next)
            logger.log(DVCore::SevInfo, QString::number(next), false);
        const QString last = QString::number(next - 1);
        for (bool stored = false; !stored;) {
            QList<LogRecord> records;
            LogManager::getLogRecords(before, records, RecFlags());
            // Messages are stored in order, so once the round's last one can be read, all before
            // it are committed as well and the count may be printed.
            stored = std::any_of(records.cbegin(), records.cend(), [&](const LogRecord &r) {
                return r.module == QLatin1String("Kill") && r.operation == last;
            });
        }
        const QByteArray line = "C " + QByteArray::number(next) + '\n';
        // Goes straight to the file descriptor, without a stdio buffer, so a confirmed count is
        // out of the process at once and isn't lost with the kill.
        if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) != line.size())
            return 3;
    }
    return 0;
}

} // namespace

// A server killed (SIGKILL) while it logs: the database opens sound, with
// every message it had committed, in order and without a gap, and the next
// server goes on logging into it.
void tst_LogDatabase::killedWriterKeepsCommittedRows()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kLogUntilKilledOption), m_dir->path()});
    QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
    int confirmed = 0;
    TestSupport::killWhenEnough(
        child,
        [&](const QByteArray &line) {
            // The count is the number of messages committed so far, so "C 3000" comes after 60
            // rounds. The kill follows once this has been reached, while the child is still
            // logging.
            if (line.startsWith("C "))
                confirmed = qMax(confirmed, line.mid(2).toInt());
        },
        [&] { return confirmed >= 3000; });
    // A failed check inside the helper returns only from the helper, so the test has to ask for it
    // and leave by itself.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(confirmed >= 3000);

    {
        const Peek peek(dbPath());
        QCOMPARE(peek.column(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    }
    const QStringList stored = storedOperations(QStringLiteral("Kill"));
    // There may be more rows than confirmed, because the child goes on logging after its last
    // line, but never fewer. The comparison with numbers then shows that nothing is missing in
    // between.
    QVERIFY2(stored.size() >= confirmed, qPrintable(QString::number(stored.size())));
    QVERIFY(stored == numbers(int(stored.size())));

    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 2); // no end record
    m->setLogMessaging(DVCore::LogImmediate);
    Logging(QStringLiteral("Kill")).log(DVCore::SevInfo, QStringLiteral("after"), false);
    m->closeDatabase();
    QCOMPARE(storedOperations(QStringLiteral("Kill")), stored + QStringList{"after"});
}

// Two threads log while a third reads: every read holds the messages of
// each logger in the order they were logged (a prefix of them), never
// fewer than the read before; a logger that reads sees all its own.
void tst_LogDatabase::twoLoggersAndAReader()
{
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    constexpr int kPerLogger = 2000;
    const QDateTime since(QDate(2000, 1, 1), QTime(0, 0));
    // The threads count their failed checks here and the main thread compares the sum with 0,
    // since QCOMPARE in a lambda would only return from that lambda.
    QAtomicInt wrong;
    std::atomic<int> logging{2};
    const auto logger = [&](const QString &module) {
        Logging log(module);
        for (int i = 0; i < kPerLogger; ++i)
            log.log(DVCore::SevInfo, QString::number(i), false);
        QList<LogRecord> records;
        // The read is queued behind this thread's own messages, so it has to return all 2000 of
        // them, however far the other logger has come.
        LogManager::getLogRecords(since, records, RecFlags());
        const auto mine = std::count_if(records.cbegin(), records.cend(),
                                        [&](const LogRecord &r) { return r.module == module; });
        if (mine != kPerLogger)
            wrong.fetchAndAddRelaxed(1);
        --logging;
    };
    std::atomic<int> reads{0};
    const auto reader = [&] {
        QMap<QString, int> lastSeen;
        bool last = false;
        while (!last) {
            // Set before the read and not after it: the read that follows a 0 starts when both
            // loggers have finished, so it has to hold everything. Asked afterwards, messages
            // logged during the read could be missed.
            last = logging.load() == 0; // one more read after both ended
            QList<LogRecord> records;
            LogManager::getLogRecords(since, records, RecFlags());
            ++reads;
            QMap<QString, int> seen;
            for (const LogRecord &record : std::as_const(records)) {
                if (record.module != QLatin1String("A") && record.module != QLatin1String("B"))
                    continue;
                int &next = seen[record.module];
                // For each module the records must count up from 0. A gap, a repeat or a swap
                // makes the text differ from the expected number and is counted as wrong.
                if (record.operation != QString::number(next))
                    wrong.fetchAndAddRelaxed(1);
                ++next;
            }
            for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
                // A later read may not show fewer messages of a logger than an earlier one did, or
                // rows already seen would have vanished.
                if (it.value() < lastSeen.value(it.key()))
                    wrong.fetchAndAddRelaxed(1);
                lastSeen[it.key()] = it.value();
            }
        }
        if (lastSeen.value(QStringLiteral("A")) != kPerLogger
            || lastSeen.value(QStringLiteral("B")) != kPerLogger)
            wrong.fetchAndAddRelaxed(1);
    };
    QSemaphore start;
    std::vector<std::unique_ptr<QThread>> threads;
    for (const std::function<void()> &task : {std::function<void()>([&] { logger(QStringLiteral("A")); }),
                                              std::function<void()>([&] { logger(QStringLiteral("B")); }),
                                              std::function<void()>(reader)}) {
        // The task is copied into the thread, because the loop's reference points into a temporary
        // list that is gone after the loop. All three threads then wait at the semaphore and are
        // let go together.
        threads.emplace_back(QThread::create([&start, task] {
            start.acquire();
            task();
        }));
        threads.back()->start();
    }
    start.release(3);
    for (const std::unique_ptr<QThread> &thread : threads)
        QVERIFY(thread->wait(QDeadlineTimer(120000)));
    QCOMPARE(wrong.loadRelaxed(), 0);
    // Two reads mean that the first one began while a logger was still running, so reading and
    // logging did overlap.
    QVERIFY(reads >= 2);
    QCOMPARE(storedOperations(QStringLiteral("A")), numbers(kPerLogger));
    QCOMPARE(storedOperations(QStringLiteral("B")), numbers(kPerLogger));
}

// Two threads log in queued mode, as the server's job threads do: the
// writer thread gathers their messages and hands each gathering to the
// database thread at once; every message of each is stored, in order.
void tst_LogDatabase::queuedLoggersOnTwoThreads()
{
    LogManager *m = manager();
    m->startThread();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogQueued);
    constexpr int kPerLogger = 5000;
    QSemaphore start;
    std::vector<std::unique_ptr<QThread>> threads;
    for (const QString &module : {QStringLiteral("A"), QStringLiteral("B")}) {
        threads.emplace_back(QThread::create([&start, module] {
            start.acquire();
            Logging log(module);
            for (int i = 0; i < kPerLogger; ++i) {
                log.log(DVCore::SevInfo, QString::number(i), false);
                // Ten pauses per logger, at 0, 500 and so on up to 4500, so the writer has to wake
                // up again as well as keep up with a steady flow.
                if (i % 500 == 0)
                    QThread::msleep(1); // now and then a quiet moment: the writer sleeps
            }
        }));
        threads.back()->start();
    }
    start.release(2);
    for (const std::unique_ptr<QThread> &thread : threads)
        QVERIFY(thread->wait(QDeadlineTimer(120000)));
    // The loggers have returned, but some of their messages may still be queued. Finalize has to
    // write those before the rows are counted.
    LogManager::finalize();
    QCOMPARE(storedOperations(QStringLiteral("A")), numbers(kPerLogger));
    QCOMPARE(storedOperations(QStringLiteral("B")), numbers(kPerLogger));
}

void tst_LogDatabase::stopComesAfterWhatWasLogged_data()
{
    QTest::addColumn<bool>("writer"); // the writer thread runs
    // Without the writer thread the queued messages stay where they are until the stop, which then
    // has to write them itself.
    QTest::newRow("a logger still logging") << true;
    QTest::newRow("no writer") << false;
}

// The end of the logging period, as the server's stop makes it: every
// message logged before it is stored ahead of its end record, even those
// still queued for the writer; one logged after it is not stored at all.
void tst_LogDatabase::stopComesAfterWhatWasLogged()
{
    QFETCH(bool, writer);
    LogManager *m = manager();
    if (writer)
        m->startThread();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogQueued);
    constexpr int kWithoutWriter = 500;
    std::atomic<int> logged{-1}; // the last message whose call returned
    std::atomic<bool> stop{false};
    std::unique_ptr<QThread> logger(QThread::create([&] {
        Logging log(QStringLiteral("A"));
        // With the writer the loop runs on until it is told to end, so messages are still being
        // logged during the stop. Without it the loop logs a fixed 500 and is over before the
        // stop.
        for (int i = 0; writer ? !stop.load() : i < kWithoutWriter; ++i) {
            log.log(DVCore::SevInfo, QString::number(i), false);
            logged.store(i);
        }
    }));
    logger->start();
    if (writer)
        QVERIFY(QTest::qWaitFor([&] { return logged.load() >= 2000; }, 60000));
    else
        QVERIFY(logger->wait(QDeadlineTimer(60000)));
    // Taken before the stop: the calls for messages 0 to before have returned, so at least before
    // + 1 rows must be stored. A value of 2000 asks for 2001 rows; those logged while the stop ran
    // may come on top.
    const int before = logged.load();
    // Still queued, as a job thread's last words are when the stop comes.
    Logging(QStringLiteral("B")).log(DVCore::SevInfo, QStringLiteral("just before"), false);
    m->stopServerLog();
    // Set only after stopServerLog has returned, so some messages are also logged after the end
    // record. None of them may reach the table.
    stop.store(true);
    QVERIFY(logger->wait(QDeadlineTimer(60000)));

    const QStringList stored = storedOperations(QStringLiteral("A"));
    QVERIFY2(stored.size() >= before + 1, qPrintable(QStringLiteral("%1 stored of the %2 before the stop")
                                                         .arg(stored.size()).arg(before + 1)));
    QCOMPARE(stored, numbers(int(stored.size())));
    QCOMPARE(storedOperations(QStringLiteral("B")), QStringList{QStringLiteral("just before")});
    Peek peek(dbPath());
    // The id of the end record serves as the dividing line: no row of A may have a higher id, and
    // the row of B must have a lower one.
    const QStringList end = peek.column(QStringLiteral(
        "select id from logmessages where operation = 'Finished logging to log database'"));
    QCOMPARE(end.size(), 1);
    QCOMPARE(peek.column(QStringLiteral("select count(*) from logmessages where module = 'A' and id > %1")
                             .arg(end.first())),
             QStringList{QStringLiteral("0")});
    QVERIFY(peek.column(QStringLiteral("select id from logmessages where module = 'B'")).first().toInt()
            < end.first().toInt());
}

// Messages nobody waits for are held by the database thread for those that
// follow to share their commit. The hold ends by itself, and at once for a
// read, a close or the end of the manager: with a window of an hour each
// of these still finds every message before it stored, in order.
void tst_LogDatabase::heldMessagesEnd_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("windowMs");
    // Only this row has a short window, 20 ms, since nothing else ends the hold there. In the
    // others the window of 3600 * 1000 ms can't run out during the test, so rows that are found
    // were released by the action itself.
    QTest::newRow("by itself") << "none" << 20;
    QTest::newRow("read") << "read" << 3600 * 1000;
    QTest::newRow("close") << "close" << 3600 * 1000;
    QTest::newRow("finalize") << "finalize" << 3600 * 1000;
}

void tst_LogDatabase::heldMessagesEnd()
{
    QFETCH(QString, end);
    QFETCH(int, windowMs);
    constexpr int kMessages = 20;
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate); // queued for the database on this thread
    m->setDatabaseGatherWindow(std::chrono::milliseconds(windowMs));
    for (int i = 0; i < kMessages; ++i)
        log(DVCore::SevInfo, QString::number(i));
    if (end == QLatin1String("none")) {
        const QDeadlineTimer bound(120000);
        // Polls over a connection of the test's own, because a read through the manager would
        // itself end the hold and hide a window that never closes.
        while (storedOperations(QStringLiteral("Test")).size() < kMessages && !bound.hasExpired())
            QThread::msleep(5);
    } else {
        // On a thread of its own, so that a hold that does not end fails
        // the check instead of hanging the test.
        QList<LogRecord> records;
        std::unique_ptr<QThread> ender(QThread::create([&] {
            if (end == QLatin1String("read"))
                LogManager::getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), records,
                                          RecFlags());
            else if (end == QLatin1String("close"))
                m->closeDatabase();
            else
                LogManager::finalize();
        }));
        ender->start();
        QVERIFY(ender->wait(QDeadlineTimer(120000)));
        // The records were filled on the other thread; they are touched here only after wait has
        // confirmed its end, so no lock is needed.
        if (end == QLatin1String("read")) {
            QStringList read;
            for (const LogRecord &record : std::as_const(records)) {
                if (record.module == QLatin1String("Test"))
                    read.append(record.operation);
            }
            QCOMPARE(read, numbers(kMessages));
        }
    }
    QCOMPARE(storedOperations(QStringLiteral("Test")), numbers(kMessages));
}

int main(int argc, char **argv)
{
    // Before any connection, so that every connection of the process runs
    // over it.
    if (!FailingWal::install())
        return 4;
    QCoreApplication app(argc, argv);
    // Has to come before qExec, which would take the option for an argument of its own and refuse
    // it. The count of 3 is the program, the option and the folder of the database.
    if (argc == 3 && qstrcmp(argv[1], kLogUntilKilledOption) == 0)
        return logUntilKilled(QString::fromLocal8Bit(argv[2]));
    tst_LogDatabase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logdatabase.moc"
