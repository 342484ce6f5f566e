/*
 * Drives LogManager from the outside: messages go in through Logging objects and are then looked
 * for in the console buffer, the text log, the database, the progress XML or a LogCapture. The
 * fixture supplies the manager, the folder in m_dir and the console buffer, and init and cleanup
 * renew them around every case. A typical case calls initialize, changes settings, logs, and calls
 * finalize before it reads the text log, because queued messages may not be written until then.
 * Cases that must see the effect of a call at once switch to LogImmediate first. Others run logger
 * threads against finalize, log rotation, the writer's waiting and progress reads, and compare
 * sequence numbers to find lost, repeated or reordered messages.
 */
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logrecord.h"
#include "core/environment/tests/logmanagerfixture.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <ctime>
#include <memory>
#include <vector>

using DVCore::LogManager;
using DVCore::LogMessage;
using DVCore::Logging;
using DVCore::Severity;

// Lets a LogMessage be a column value in formatMessage_data. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(DVCore::LogMessage)

class tst_LogManager : public QObject, public LogTest::ManagerFixture
{
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each data row as well as around each plain slot, so a
    // row can't build on what the row before it left in the manager.
    void init();
    void cleanup();

    void fixSpecialCharacters_data();
    void fixSpecialCharacters();
    void formatMessage_data();
    void formatMessage();
    void consoleOutput();
    void textLogLines();
    void textLogControlMessages_data();
    void textLogControlMessages();
    void earlierTextLogNames_data();
    void earlierTextLogNames();
    void earlierTextLogsKept_data();
    void earlierTextLogsKept();
    void routing_data();
    void routing();
    void noTextLogWithoutOne_data();
    void noTextLogWithoutOne();
    void textLogRotatesBySize_data();
    void textLogRotatesBySize();
    void observersSeeStampedMessages();
    void emptyProgressInfo();
    void progressInfoNeedsLocalization();
    void progressCacheRules();
    void queuedModeWritesAllBeforeFinished();
    void queuedMessagesWaitForWriter();
    void immediateModeWithoutWriter();
    void problemCallFillsProblemInfo();
    void jobLoggerFields();
    void loggerNumbersAreUnique();
    void freshManagerAfterFinalize();
    void exportSettings();
    void requestsAfterCloseDoNotHang();
    void finalizeWhileLogging();
    void finalizeWhileCalling();
    void systemClockTimes_data();
    void systemClockTimes();
    void lonelyMessagesWakeTheWriter();
    void burstsOfManyThreadsAreWrittenInOrder();

private:
    // Builds the path only. Whether a file is there depends on the case, and
    // requestsAfterCloseDoNotHang checks that there is none.
    QString textLogPath() const { return m_dir->filePath(QStringLiteral("ServerLog.txt")); }
    QString readTextLog() const;
    // Rows of the database file, read through a connection of our own.
    QStringList storedOperations(const QString &folder) const;
};

namespace {

// The moment a FakeClock is set to. Day, month, hour, minute and second have one digit and the
// milliseconds two, so the expected "01.03.2026 09:05:07.042" also checks the padding with zeros.
const QDateTime s_start(QDate(2026, 3, 1), QTime(9, 5, 7, 42));

// Leaves the remaining fields empty, so an expected text contains just what a case sets itself.
LogMessage message(Severity severity, const QString &operation)
{
    LogMessage m;
    m.severity = severity;
    m.operation = operation;
    return m;
}

} // namespace

void tst_LogManager::init()
{
    setUp();
}

void tst_LogManager::cleanup()
{
    tearDown();
}

QString tst_LogManager::readTextLog() const
{
    return QString::fromUtf8(TestSupport::readFile(textLogPath()));
}

// Returns the operations in the order of their row ids, or an empty list if the database file
// can't be opened. It works after finalize too, since the rows are read without the manager's own
// connection.
QStringList tst_LogManager::storedOperations(const QString &folder) const
{
    // A read is answered once every message handed to the database before
    // it is committed.
    QList<LogRecord> committed;
    // The records are thrown away; the call is made for its wait. The year 2000 lies before any
    // message a case logs.
    LogManager::getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), committed,
                              DVCore::RecFlags());
    QStringList result;
    const QString name = QStringLiteral("peek");
    {
        // A connection name of its own keeps this apart from the default connection and from those
        // the manager may hold.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(folder + QStringLiteral("/ServerLogs.db3"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("select operation from logmessages order by id"));
            while (query.next())
                result.append(query.value(0).toString());
        }
        db.close();
    }
    // Comes after the inner block because db and query must be destroyed first. Qt warns when a
    // connection is removed while objects still use it.
    QSqlDatabase::removeDatabase(name);
    return result;
}

// A field is put in quotes when it contains a quote, a comma, a line feed or a carriage return;
// otherwise it is written unchanged. Quotes inside are doubled. A semicolon needs nothing, as the
// columns are separated by commas.
void tst_LogManager::fixSpecialCharacters_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "plain text" << "plain text";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    // One quote becomes four: the opening one, the doubled original and the closing one.
    QTest::newRow("only quote") << "\"" << "\"\"\"\"";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
    QTest::newRow("semicolon") << "a;b" << "a;b";
}

void tst_LogManager::fixSpecialCharacters()
{
    QFETCH(QString, field);
    QFETCH(QString, written);
    QCOMPARE(DVCore::fixSpecialCharacters(field), written);
}

// The expected layout is a line with time, severity and module, followed by one indented line per
// field that is not empty. The order of these lines is fixed: operation, argument, flow, element,
// ticket, file, folder, outfile, outfolder, user.
void tst_LogManager::formatMessage_data()
{
    QTest::addColumn<LogMessage>("message");
    QTest::addColumn<QString>("text");

    LogMessage closed = message(DVCore::SevInfo, QStringLiteral("Closed log database"));
    closed.module = QStringLiteral("Control");
    QTest::newRow("control") << closed
                             << "01.03.2026 09:05:07.042 info Control\n"
                                "    Operation: Closed log database\n";

    // Every field holds a value named after itself, so two swapped fields show up in the text. The
    // assignments follow another order than the output on purpose of the comparison: the order
    // must come from formatMessage.
    LogMessage full = message(DVCore::SevError, QStringLiteral("op"));
    full.module = QStringLiteral("FTP");
    full.argument = QStringLiteral("arg");
    full.ticket = QStringLiteral("_00001_");
    full.flow = QStringLiteral("flow");
    full.element = QStringLiteral("element");
    full.user = QStringLiteral("user");
    full.folder = QStringLiteral("folder");
    full.outfolder = QStringLiteral("outfolder");
    full.file = QStringLiteral("file");
    full.outfile = QStringLiteral("outfile");
    QTest::newRow("every field") << full
                                 << "01.03.2026 09:05:07.042 error FTP\n"
                                    "    Operation: op\n"
                                    "    Argument: arg\n"
                                    "    Flow: flow\n"
                                    "    Element: element\n"
                                    "    Ticket: _00001_\n"
                                    "    File: file\n"
                                    "    Folder: folder\n"
                                    "    Outfile: outfile\n"
                                    "    Outfolder: outfolder\n"
                                    "    User: user\n";

    // The operation reads as the designer shows it: placeholders filled.
    LogMessage filled = message(DVCore::SevError,
                                QStringLiteral("Can't move '%1' from '%2' to '%3/%4' for %5"));
    // The row shows which field feeds which placeholder: %1 the argument, %2 the folder, %3 the
    // outfolder, %4 the outfile and %5 the user. Filling them does not use the fields up; they
    // still get lines of their own below.
    filled.module = QStringLiteral("Move");
    filled.argument = QStringLiteral("a.pdf");
    filled.folder = QStringLiteral("/in");
    filled.outfolder = QStringLiteral("/out");
    filled.outfile = QStringLiteral("b.pdf");
    filled.user = QStringLiteral("ann");
    QTest::newRow("placeholders filled")
        << filled
        << "01.03.2026 09:05:07.042 error Move\n"
           "    Operation: Can't move 'a.pdf' from '/in' to '/out/b.pdf' for ann\n"
           "    Argument: a.pdf\n"
           "    Folder: /in\n"
           "    Outfile: b.pdf\n"
           "    Outfolder: /out\n"
           "    User: ann\n";
    // An argument can be a list separated by commas, and %11 and %12 take its first and second
    // item. Were %11 read as %1 followed by a 1, the text would say 'a.pdf,31' instead of 'a.pdf'.
    LogMessage list = message(DVCore::SevInfo, QStringLiteral("Job '%11' of %12 moved"));
    list.argument = QStringLiteral("a.pdf,3");
    QTest::newRow("list placeholders filled")
        << list
        << "01.03.2026 09:05:07.042 info \n"
           "    Operation: Job 'a.pdf' of 3 moved\n"
           "    Argument: a.pdf,3\n";

    // With an empty operation there is no Operation line at all. The first line is always written,
    // and without a module it ends in the blank after the severity.
    LogMessage some = message(DVCore::SevDebug, QString());
    some.file = QStringLiteral("a.pdf");
    QTest::newRow("empty fields skipped") << some
                                          << "01.03.2026 09:05:07.042 debug \n"
                                             "    File: a.pdf\n";
    // A default message reads as info, the same fallback the severity names use.
    QTest::newRow("empty message") << LogMessage() << "01.03.2026 09:05:07.042 info \n";
}

void tst_LogManager::formatMessage()
{
    // Declares a local variable that hides the helper function message() in this slot.
    QFETCH(LogMessage, message);
    QFETCH(QString, text);
    QCOMPARE(LogManager::formatMessage(s_start, message), text);
}

void tst_LogManager::consoleOutput()
{
    // With the clock standing still, the time in the console text and the one passed to
    // formatMessage below are equal to the millisecond.
    TestSupport::FakeClock clock(s_start);
    // The first flag forces a text log, the second turns on the console output. Here only the
    // console is wanted.
    manager()->initialize(false, true, textLogPath());
    Logging logger(QStringLiteral("FTP"));
    // The umlaut checks that the console receives UTF-8, as the buffer is decoded that way below.
    logger.log(DVCore::SevWarning, QStringLiteral("Disk is füll"), QStringLiteral("/x"), false);
    LogManager::finalize();

    const QString console = QString::fromUtf8(m_console.data());
    LogMessage expected = message(DVCore::SevWarning, QStringLiteral("Disk is füll"));
    expected.module = QStringLiteral("FTP");
    expected.argument = QStringLiteral("/x");
    // On the console each message is the text of formatMessage plus one empty line, which
    // separates it from the next.
    const QString block = LogManager::formatMessage(s_start, expected) + QLatin1Char('\n');
    QVERIFY2(console.contains(block), qPrintable(console));
    // Control messages always reach the console; the writer's last word is
    // "Finished logging", followed by the empty line.
    QVERIFY(console.startsWith(QStringLiteral("01.03.2026 09:05:07.042 info Control\n"
                                              "    Operation: Basic application startup completed\n\n")));
    QVERIFY(console.endsWith(QStringLiteral("    Operation: Finished logging\n\n")));
}

// Compares the whole file, so the header, the column order, the quoting and the two control
// messages around the logged one are all fixed here. In contrast to the console, the text log
// keeps the operation raw: %1 stays %1 and the argument has its own column.
void tst_LogManager::textLogLines()
{
    TestSupport::FakeClock clock(s_start);
    manager()->initialize(true, false, textLogPath());
    LogMessage m = message(DVCore::SevError, QStringLiteral("Can't copy \"%1\""));
    m.argument = QStringLiteral("a,b");
    m.flow = QStringLiteral("line\nbreak");
    m.user = QStringLiteral("cr\rhere");
    m.file = QStringLiteral("plain.pdf");
    Logging(QStringLiteral("Move")).log(m, false);
    LogManager::finalize();

    const QString text = readTextLog();
    // There are 13 columns, and the operation is number 7 counted from 0. Later cases rely on that
    // when they cut it out with section(',', 7, 7), so a moved column has to be followed there.
    // Line breaks inside a quoted field are written as they are, so one message can span several
    // lines of the file.
    const QString expected = QStringLiteral(
        "Time,Type,Module,Flow,Element,File,Ticket,Operation,Argument,Folder,Outfolder,Outfile,User\n"
        "01.03.2026 09:05:07.042,info,Control,,,,,Basic application startup completed,,,,,\n"
        "01.03.2026 09:05:07.042,error,Move,\"line\nbreak\",,plain.pdf,,\"Can't copy \"\"%1\"\"\","
        "\"a,b\",,,,\"cr\rhere\"\n"
        "01.03.2026 09:05:07.042,info,Control,,,,,Finished logging,,,,,\n");
    QCOMPARE(text, expected);
}

// Both rows make initialize fail to set up the text log: once without a path, and once with a
// folder that does not exist.
void tst_LogManager::textLogControlMessages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("outfile");
    QTest::newRow("empty path") << QString() << "Path to the text log file is empty" << QString();
    // A text log is made at once only when it is forced (-csv).
    QTest::newRow("missing folder") << "missing/ServerLog.txt"
                                    << "Can't create text log file '%4' in folder '%3'"
                                    << "ServerLog.txt";
}

void tst_LogManager::textLogControlMessages()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QString, outfile);
    // Has to exist before initialize, because the error is logged during that call.
    TestSupport::LogCapture capture;
    // An empty path is passed on as it is; joined with the folder it would no longer be empty.
    const QString fullPath = path.isEmpty() ? path : m_dir->filePath(path);
    manager()->initialize(true, false, fullPath);
    QVERIFY2(capture.contains(DVCore::SevError, operation), qPrintable(capture.dump()));
    const LogMessage reported = capture.find(operation);
    QCOMPARE(reported.module, QStringLiteral("Control"));
    // The failing path is reported in two parts, the file name as outfile and its folder as
    // outfolder. For the empty path the outfile stays empty as well.
    QCOMPARE(reported.outfile, outfile);
    if (!outfile.isEmpty())
        QCOMPARE(reported.outfolder, m_dir->filePath(QStringLiteral("missing")));
    // The console shows the text with its placeholders filled.
    QString shown = operation;
    // Fills the placeholders by hand, %4 with ServerLog.txt and %3 with the missing folder. The
    // text for the empty path has none and stays as it is. The check for a left over percent sign
    // guards against a new placeholder being overlooked here.
    shown.replace(QStringLiteral("%4"), reported.outfile).replace(QStringLiteral("%3"), reported.outfolder);
    QVERIFY(!shown.contains(QLatin1Char('%')));
    QVERIFY2(QString::fromUtf8(m_console.data()).contains(QStringLiteral("    Operation: ") + shown + QLatin1Char('\n')),
             m_console.data().constData());
    QVERIFY(!manager()->isRunning()); // no writer without a text log
}

// The run number goes in front of the last suffix of the file name. Without a suffix it is
// appended.
void tst_LogManager::earlierTextLogNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("run");
    QTest::addColumn<QString>("earlier");
    QTest::newRow("suffix") << "/logs/ServerLog.txt" << 1 << "/logs/ServerLog.1.txt";
    QTest::newRow("two digits") << "/logs/ServerLog.txt" << 12 << "/logs/ServerLog.12.txt";
    // The dot in "a.b" belongs to the folder and must not be taken for the start of a suffix.
    QTest::newRow("dots in the folder") << "/a.b/log" << 2 << "/a.b/log.2";
    // A leading dot marks a hidden file, not a suffix, so the number goes to the end: ".log"
    // becomes ".log.3".
    QTest::newRow("hidden name") << "/logs/.log" << 3 << "/logs/.log.3";
    QTest::newRow("two suffixes") << "/logs/x.tar.gz" << 1 << "/logs/x.tar.1.gz";
}

void tst_LogManager::earlierTextLogNames()
{
    QFETCH(QString, path);
    QFETCH(int, run);
    QFETCH(QString, earlier);
    QCOMPARE(LogManager::earlierTextLogPath(path, run), earlier);
}

void tst_LogManager::earlierTextLogsKept_data()
{
    // What lies beside the text log before the start: the runs whose logs
    // are there ("0" the text log itself, "d5" a folder in the place of the
    // fifth), and what lies there afterwards: the run each kept file came
    // from, by place ("-" none, "new" this run's).
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("appended");
    QTest::newRow("first start") << QStringList{} << QStringList{"new", "-", "-", "-", "-", "-"}
                                 << false;
    QTest::newRow("one earlier") << QStringList{"0"} << QStringList{"new", "0", "-", "-", "-", "-"}
                                 << false;
    QTest::newRow("two earlier") << QStringList{"0", "1"}
                                 << QStringList{"new", "0", "1", "-", "-", "-"} << false;
    // Place 2 is free, so 1 moves to 2 and 0 to 1, and that is enough. The log in place 3 is not
    // touched, although the runs are then numbered without the gap.
    QTest::newRow("a gap stops the moves") << QStringList{"0", "1", "3"}
                                           << QStringList{"new", "0", "1", "3", "-", "-"} << false;
    // With all places taken, run 5 is dropped and each of the others moves up by one, 4 to place 5
    // and so on down to 0, which moves to place 1.
    QTest::newRow("all places taken: the oldest dropped")
        << QStringList{"0", "1", "2", "3", "4", "5"} << QStringList{"new", "0", "1", "2", "3", "4"}
        << false;
    // A folder with something in it blocks place 5. Then nothing is moved at all: 1 to 4 keep
    // their places, and this run's messages go to the end of log 0.
    QTest::newRow("the oldest can't be dropped: appended")
        << QStringList{"0", "1", "2", "3", "4", "d5"}
        << QStringList{"0+new", "1", "2", "3", "4", "d5"} << true;
}

void tst_LogManager::earlierTextLogsKept()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, appended);
    // Gives the path for a place, where 0 is the text log itself and higher numbers are the
    // earlier ones.
    const auto place = [this](int run) {
        return run == 0 ? textLogPath() : LogManager::earlierTextLogPath(textLogPath(), run);
    };
    for (const QString &entry : before) {
        if (entry.startsWith('d')) {
            // Creating "inside" also creates the folder that stands in for the log. Since that
            // folder is not empty, it can't simply be removed like a file.
            QVERIFY(QDir().mkpath(place(entry.mid(1).toInt()) + "/inside"));
            continue;
        }
        // Each file carries its own run number as content, so after the moves it still tells where
        // it came from.
        QVERIFY(TestSupport::writeFile(place(entry.toInt()), "run " + entry.toUtf8() + "\n"));
    }
    TestSupport::LogCapture capture;
    TestSupport::FakeClock clock(s_start);
    manager()->initialize(true, false, textLogPath());
    Logging(QStringLiteral("Move")).log(message(DVCore::SevInfo, QStringLiteral("this run")), false);
    LogManager::finalize();

    // The bound is inclusive because place 0 comes on top of the kept ones. Each row needs an
    // entry in "after" for every place, so a larger kKeptTextLogs calls for longer rows.
    for (int run = 0; run <= LogManager::kKeptTextLogs; ++run) {
        const QString expected = after.at(run);
        const QString path = place(run);
        if (expected == "-") {
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        } else if (expected.startsWith('d')) {
            QVERIFY(QFileInfo::exists(path + "/inside"));
        } else {
            const QString text = QString::fromUtf8(TestSupport::readFile(path));
            // "0+new" stands for a file with both contents: it must begin with "run 0" and also
            // contain this run's message. An entry without "new" must not contain that message.
            const bool hasNew = expected.endsWith("new");
            QVERIFY2(text.contains("this run") == hasNew, qPrintable(path + ": " + text));
            // The part before the plus sign names the original run; for an entry such as "3"
            // section() returns the whole string. A file that is new must begin with the header
            // instead, so no earlier content may precede it.
            if (expected != "new")
                QVERIFY2(text.startsWith("run " + expected.section('+', 0, 0) + "\n"),
                         qPrintable(path + ": " + text));
            else
                QVERIFY2(text.startsWith("Time,Type,"), qPrintable(text));
        }
    }
    const QString warning = QStringLiteral("The previous text log '%4' in folder '%3' can't be kept "
                                           "apart (%1); this run's messages are appended to it");
    // The comparison works both ways: the warning must appear when the logs couldn't be moved, and
    // must not appear in the other rows.
    QCOMPARE(capture.contains(DVCore::SevWarning, warning), appended);
    if (appended) {
        // The argument has to name the place that blocked the move, here the fifth.
        QVERIFY2(capture.find(warning).argument.contains(place(5)), qPrintable(capture.dump()));
        // The warning is written to the log it is about as well, so a reader of that file learns
        // why two runs are in it.
        QVERIFY(readTextLog().contains("The previous text log"));
    }
}

// Each row sets the switches and says where one message must arrive. The database takes it if it
// is open, but debug, progress and assert messages only with the debug flag. The text log takes it
// if the database is closed, or if the text log is forced or chosen by the setting. The debug flag
// has no say in the text log or on the console.
void tst_LogManager::routing_data()
{
    QTest::addColumn<bool>("databaseOpen");
    // Forcing is decided in initialize, while logToTextFile is a setting made afterwards. Either
    // of them is enough to get a text log next to an open database.
    QTest::addColumn<bool>("textLogForced");
    QTest::addColumn<bool>("logToTextFile");
    QTest::addColumn<bool>("logDebug");
    QTest::addColumn<bool>("console");
    QTest::addColumn<int>("severity");
    QTest::addColumn<bool>("inText");
    QTest::addColumn<bool>("inDatabase");

    QTest::newRow("closed database, no text flags") << false << false << false << false << false << 1 << true << false;
    QTest::newRow("open database, no text flags") << true << false << false << false << false << 1 << false << true;
    QTest::newRow("open database, -csv") << true << true << false << false << false << 2 << true << true;
    QTest::newRow("open database, setting") << true << false << true << false << false << 3 << true << true;
    // Severity -1 without the flag is kept out of the database but still reaches the forced text
    // log and the console.
    QTest::newRow("debug without flag") << true << true << false << false << true << -1 << true << false;
    QTest::newRow("debug with flag") << true << false << false << true << false << -1 << false << true;
    QTest::newRow("progress without flag") << true << true << false << false << false << 5 << true << false;
    QTest::newRow("progress with flag") << true << false << false << true << false << 5 << false << true;
    // With the database open, no text log and no debug flag, the message is stored nowhere.
    QTest::newRow("assert without flag") << true << false << false << false << false << -2 << false << false;
    QTest::newRow("debug, closed database") << false << false << false << true << true << -1 << true << false;
}

void tst_LogManager::routing()
{
    QFETCH(bool, databaseOpen);
    QFETCH(bool, textLogForced);
    QFETCH(bool, logToTextFile);
    QFETCH(bool, logDebug);
    QFETCH(bool, console);
    QFETCH(int, severity);
    QFETCH(bool, inText);
    QFETCH(bool, inDatabase);

    LogManager *m = manager();
    m->initialize(textLogForced, console, textLogPath());
    // The settings are made before the database is opened and before the message is logged, so
    // that they are in force when its way is decided.
    m->setLogToTextFile(logToTextFile);
    m->setLogDebugMessages(logDebug);
    // A return value of 0 means the database was opened; noTextLogWithoutOne expects 1 for a
    // folder that does not exist.
    if (databaseOpen)
        QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    // In the default queued mode the message could still be waiting when the records are read
    // below.
    m->setLogMessaging(DVCore::LogImmediate);
    const QString operation = QStringLiteral("routed message");
    Logging(QStringLiteral("Test")).log(Severity(severity), operation, false);

    QList<LogRecord> records;
    m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), records, DVCore::RecFlags());
    bool stored = false;
    // The list can also hold control messages, so the case looks for its own operation and does
    // not count records. With the database closed nothing may be found.
    for (const LogRecord &record : std::as_const(records))
        stored = stored || record.operation == operation;
    QCOMPARE(stored, inDatabase);

    // The text log is read after finalize, when what was still held back has been written.
    LogManager::finalize();
    QCOMPARE(readTextLog().contains(operation), inText);
    QCOMPARE(QString::fromUtf8(m_console.data()).contains(QStringLiteral("Operation: ") + operation),
             console);
}

void tst_LogManager::noTextLogWithoutOne_data()
{
    QTest::addColumn<bool>("textLogForced");
    QTest::addColumn<bool>("logToTextFile");
    QTest::addColumn<bool>("databaseOpens");
    QTest::addColumn<bool>("written"); // a text log of this run, the earlier one moved on
    QTest::newRow("no text log, database open") << false << false << true << false;
    QTest::newRow("-csv") << true << false << true << true;
    QTest::newRow("preference") << false << true << true << true;
    // The database can't be opened, so the text log takes over although neither switch asks for
    // it.
    QTest::newRow("database fails") << false << false << false << true;
}

// A run that keeps no text log writes none and leaves the earlier ones
// where they are; one that keeps one (or whose database fails) sets the
// earlier aside and writes its own, from its first message.
void tst_LogManager::noTextLogWithoutOne()
{
    QFETCH(bool, textLogForced);
    QFETCH(bool, logToTextFile);
    QFETCH(bool, databaseOpens);
    QFETCH(bool, written);
    // Stands for the log of an earlier run. Its place afterwards tells whether this run started a
    // text log: untouched if not, moved to place 1 if so.
    QVERIFY(TestSupport::writeFile(textLogPath(), "the -csv run\n"));
    LogManager *m = manager();
    m->initialize(textLogForced, false, textLogPath());
    m->setLogToTextFile(logToTextFile);
    // "no/such" is never created, which makes setDatabaseFiles fail with 1.
    const QString folder = databaseOpens ? m_dir->path() : m_dir->filePath(QStringLiteral("no/such"));
    QCOMPARE(m->setDatabaseFiles(folder), databaseOpens ? 0 : 1);
    m->setLogMessaging(DVCore::LogImmediate);
    Logging(QStringLiteral("Test")).log(DVCore::SevInfo, QStringLiteral("a message"), false);
    // Goes through the full shutdown, server log first, then database, then manager, because the
    // control messages of these steps must not bring a text log into being either.
    m->stopServerLog();
    m->closeDatabase();
    LogManager::finalize();
    const QString earlier = LogManager::earlierTextLogPath(textLogPath(), 1);
    if (!written) {
        // The content is compared as a whole, so a single appended line would fail the case.
        QCOMPARE(readTextLog(), QStringLiteral("the -csv run\n"));
        QVERIFY(!QFileInfo::exists(earlier));
        return;
    }
    QCOMPARE(TestSupport::readFile(earlier), QByteArray("the -csv run\n"));
    const QString text = readTextLog();
    QVERIFY2(text.startsWith(QStringLiteral("Time,Type,")), qPrintable(text));
    // The startup message comes from initialize, before the preference was set or the database
    // failed. Finding it here means that it was held back until it was clear that a text log is
    // needed.
    QVERIFY2(text.contains(QStringLiteral("Basic application startup completed")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(",a message,")), qPrintable(text));
}

void tst_LogManager::textLogRotatesBySize_data()
{
    QTest::addColumn<int>("loggers"); // threads logging at once
    QTest::addColumn<int>("lines");   // each
    QTest::addColumn<int>("limit");
    QTest::newRow("one logger, more than the kept logs hold") << 1 << 600 << 4000;
    // 800 lines come to about 43000 bytes, while six files of 12000 hold 72000. The log still
    // rotates several times, but nothing may be dropped.
    QTest::newRow("two loggers, all kept") << 2 << 400 << 12000;
}

// A text log that reaches the size limit is set aside like a previous
// run's, and a fresh one goes on: no line is split, the newest are kept in
// order, and two threads logging across the rotations lose none.
void tst_LogManager::textLogRotatesBySize()
{
    QFETCH(int, loggers);
    QFETCH(int, lines);
    QFETCH(int, limit);
    LogManager *m = manager();
    m->initialize(true, false, textLogPath());
    // Set after initialize, which has already opened the log, so the limit applies to a log in
    // use.
    m->setTextLogSizeLimit(limit);
    m->setLogMessaging(DVCore::LogImmediate);
    QList<QThread *> workers;
    for (int t = 0; t < loggers; ++t) {
        workers.append(QThread::create([t, lines] {
            // Each thread has a logger of its own. The thread number in the text tells the lines
            // apart when they are read back.
            Logging logger(QStringLiteral("Test"));
            for (int i = 0; i < lines; ++i)
                logger.log(DVCore::SevInfo, QStringLiteral("line %1 %2").arg(t).arg(i), false);
        }));
    }
    for (QThread *worker : std::as_const(workers))
        worker->start();
    for (QThread *worker : std::as_const(workers)) {
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    LogManager::finalize();
    QList<QList<int>> seen(loggers);
    // Goes from the oldest kept log down to the current one, so the numbers are collected in the
    // order they were written, across the file borders.
    for (int run = LogManager::kKeptTextLogs; run >= 0; --run) {
        const QString path = run == 0 ? textLogPath() : LogManager::earlierTextLogPath(textLogPath(), run);
        if (!QFileInfo::exists(path))
            continue; // fewer logs than the places kept
        const QByteArray text = TestSupport::readFile(path);
        // Allows 200 bytes above the limit, which leaves room for the line that crosses it.
        QVERIFY2(text.size() < limit + 200, qPrintable(path));
        QVERIFY(text.startsWith("Time,Type,"));
        for (const QByteArray &line : text.split('\n')) {
            // Header and control lines don't contain ",line " and are skipped.
            const int at = line.indexOf(",line ");
            if (at < 0)
                continue;
            const QList<QByteArray> words = line.mid(at + 1).split(',').first().split(' ');
            QCOMPARE(words.size(), 3);
            seen[words.at(1).toInt()].append(words.at(2).toInt());
        }
    }
    // One place beyond the kept ones must stay empty, so the oldest log is really dropped and not
    // just moved on.
    QVERIFY(!QFileInfo::exists(LogManager::earlierTextLogPath(textLogPath(), LogManager::kKeptTextLogs + 1)));
    for (const QList<int> &numbers : std::as_const(seen)) {
        // Each logger's newest lines, in order and whole; with one logger
        // the oldest went with the logs beyond the kept ones.
        QVERIFY(numbers.size() > 100);
        // The newest line must have survived the rotations in any case, such as number 599 in the
        // first row.
        QCOMPARE(numbers.constLast(), lines - 1);
        if (loggers > 1)
            QCOMPARE(numbers.size(), lines);
        // Each number must be one more than the one before. That rules out gaps, repeats and
        // swapped lines at once.
        for (int i = 1; i < numbers.size(); ++i)
            QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);
    }
}

void tst_LogManager::observersSeeStampedMessages()
{
    TestSupport::FakeClock clock(s_start);
    TestSupport::LogCapture capture;
    // The caller owns the logger that createLogInterface returns, hence the unique_ptr. The
    // arguments are module, flow, element and the ids of flow and element.
    std::unique_ptr<Logging> job(manager()->createLogInterface(QStringLiteral("Zip"), QStringLiteral("F"),
                                                               QStringLiteral("E"), QString(), QString()));
    job->log(DVCore::SevInfo, QStringLiteral("seen"), false);
    const QList<TestSupport::LogCapture::Entry> entries = capture.entries();
    // The manager was not initialized here, so no startup message is mixed in with the one entry
    // expected.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().time, s_start);
    // An observer receives the logger's number and the time along with the message. The number
    // lets it tell loggers with equal names apart.
    QCOMPARE(entries.first().loggerNumber, job->sequence());
    QCOMPARE(entries.first().message.flow, QStringLiteral("F"));
}

void tst_LogManager::emptyProgressInfo()
{
    QCOMPARE(manager()->getProgressInfo(), QStringLiteral("<ProgressInfo/>\n"));
}

// Without the localization there is no progress text to build, and the result is an empty string.
// That differs from the empty ProgressInfo element returned when there is merely no job.
void tst_LogManager::progressInfoNeedsLocalization()
{
    DVCore::LocalizeManager::finalize();
    QCOMPARE(manager()->getProgressInfo(), QString());
    // Asks for the localization again, so that it is present after this case has taken it away.
    DVCore::LocalizeManager::instance();
}

// Follows one entry of the progress list through its life. A start message from a job logger
// creates it, a further start replaces its start time and argument, later progress and end
// messages replace the last message, and destroying the logger removes it.
void tst_LogManager::progressCacheRules()
{
    TestSupport::FakeClock clock(s_start);
    LogManager *m = manager();
    std::unique_ptr<Logging> job(m->createLogInterface(QStringLiteral("Compress"), QStringLiteral("Flow A"),
                                                       QStringLiteral("Zip"), QString(), QString()));
    Logging module(QStringLiteral("Control"));

    // Nothing before a start message; module loggers never.
    job->log(DVCore::SevProgress, QStringLiteral("%1 of %m"), QStringLiteral("1"), false);
    // An end without a start must not create an entry either.
    job->log(DVCore::SevEnd, QStringLiteral("done"), false);
    // Module loggers are left out even when they send a proper start message.
    module.log(DVCore::SevStart, QStringLiteral("module start"), QStringLiteral("3"), false);
    QCOMPARE(m->getProgressInfo(), QStringLiteral("<ProgressInfo/>\n"));

    LogMessage fileMessage;
    fileMessage.file = QStringLiteral("a.zip");
    job->log(DVCore::SevStart, QStringLiteral("Compressing"), QStringLiteral("4"), fileMessage, false);
    clock.advanceSecs(5);
    // Taken before the second start is logged. The clock moves only when told to, so this is
    // exactly the time of that message.
    const QDateTime secondStart = clock.now();
    job->log(DVCore::SevStart, QStringLiteral("Compressing again"), QStringLiteral("8"), fileMessage, false);
    clock.advanceSecs(1);
    job->log(DVCore::SevProgress, QStringLiteral("%1 of %m"), QStringLiteral("6"), fileMessage, false);
    job->log(DVCore::SevEnd, QStringLiteral("Compressed"), fileMessage, false);

    // Builds by hand what the list should hold: time and argument of the second start together
    // with the final message. The texts expected below are computed from it, so the case does not
    // depend on the wording of a translation.
    DVCore::JobProgress expected;
    expected.startTime = secondStart;
    expected.startArgument = QStringLiteral("8");
    expected.lastMessage = *job->getLastMessage();
    QCOMPARE(expected.lastMessage.severity, DVCore::SevEnd);

    const DVCore::LocalizeManager *localize = DVCore::LocalizeManager::instance();
    QDomDocument document;
    QVERIFY(document.setContent(m->getProgressInfo()));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("ProgressInfo"));
    // Two start messages of the same logger still make one item.
    QCOMPARE(root.childNodes().count(), 1);
    const QDomElement item = root.firstChildElement();
    QCOMPARE(item.tagName(), QStringLiteral("ProgressItem"));
    QCOMPARE(item.attributes().count(), 6);
    // 09:05:07.042 plus five seconds: the time of the second start. The first start would give
    // 07.042 and the end message 13.042.
    QCOMPARE(item.attribute(QStringLiteral("TimeStamp")), QStringLiteral("2026-03-01T09:05:12.042Z"));
    QCOMPARE(item.attribute(QStringLiteral("Module")),
             localize->getLocalizedModule(QStringLiteral("Compress"), QStringLiteral("Logging")));
    QCOMPARE(item.attribute(QStringLiteral("FlowName")), QStringLiteral("Flow A"));
    QCOMPARE(item.attribute(QStringLiteral("ElementName")), QStringLiteral("Zip"));
    QCOMPARE(item.attribute(QStringLiteral("FileName")), QStringLiteral("a.zip"));
    QCOMPARE(item.attribute(QStringLiteral("ProgressValue")),
             localize->getProgress(expected, QStringLiteral("Logging")));
    QCOMPARE(item.text(), localize->getStatus(expected, QStringLiteral("Logging")));

    // The entry lives until its logger is destroyed.
    job.reset();
    QCOMPARE(m->getProgressInfo(), QStringLiteral("<ProgressInfo/>\n"));
}

void tst_LogManager::queuedModeWritesAllBeforeFinished()
{
    LogManager *m = manager();
    m->initialize(true, false, textLogPath());
    // Nothing has chosen a mode so far, which makes queued the one in force after initialize.
    QCOMPARE(m->logMessaging(), DVCore::LogQueued);
    constexpr int threads = 4;
    constexpr int perThread = 150; // more than one batch of 50
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([t] {
            Logging logger(QStringLiteral("Worker"));
            for (int i = 0; i < perThread; ++i)
                logger.log(DVCore::SevInfo, QStringLiteral("queued %1-%2").arg(t).arg(i), false);
        }));
        // Each thread starts as soon as it is made, so the first may already be logging while the
        // last is created.
        workers.last()->start();
    }
    for (QThread *worker : std::as_const(workers)) {
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    // Has to write out whatever is still queued before it returns, as the file is read right after
    // it.
    LogManager::finalize();

    QStringList lines = readTextLog().split(QLatin1Char('\n'));
    // Splitting text that ends in a line feed leaves an empty last part. Taking it off makes
    // lines.last() the last real line.
    QCOMPARE(lines.takeLast(), QString()); // the file ends with a line feed
    // "Finished logging" must be the very last line, so no queued message may be written behind
    // it.
    QVERIFY(lines.last().contains(QStringLiteral(",Finished logging,")));
    int written = 0;
    QSet<QString> seen;
    for (const QString &line : std::as_const(lines)) {
        if (line.contains(QStringLiteral(",queued "))) {
            ++written;
            // Column 7 is the operation. Cutting at plain commas works because none of the columns
            // before it contains a comma here.
            seen.insert(line.section(QLatin1Char(','), 7, 7));
        }
    }
    // Two figures are compared with 600. The number of lines alone would miss one message lost and
    // another written twice; the number of different texts reveals that.
    QCOMPARE(written, threads * perThread);
    QCOMPARE(seen.size(), threads * perThread);
}

void tst_LogManager::queuedMessagesWaitForWriter()
{
    LogManager *m = manager();
    // Opens the database without calling initialize, so there is no writer to empty the queue.
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    Logging(QStringLiteral("Test")).log(DVCore::SevInfo, QStringLiteral("waiting"), false);
    QVERIFY(!m->isRunning());
    // The message was accepted but must not be in the database yet. storedOperations waits for
    // what was handed to the database, and a message still in the queue does not count as that.
    QVERIFY(!storedOperations(m_dir->path()).contains(QStringLiteral("waiting")));
    // Without a writer the queue is written when logging finishes.
    LogManager::finalize();
    QVERIFY(storedOperations(m_dir->path()).contains(QStringLiteral("waiting")));
}

void tst_LogManager::immediateModeWithoutWriter()
{
    LogManager *m = manager();
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    // The one difference from queuedMessagesWaitForWriter. In this mode the message must be stored
    // without a writer and without waiting for finalize.
    m->setLogMessaging(DVCore::LogImmediate);
    Logging(QStringLiteral("Test")).log(DVCore::SevInfo, QStringLiteral("at once"), false);
    QVERIFY(!m->isRunning());
    QVERIFY(storedOperations(m_dir->path()).contains(QStringLiteral("at once")));
}

void tst_LogManager::problemCallFillsProblemInfo()
{
    TestSupport::FakeClock clock(s_start);
    // The manager creates the problem record together with the job logger, so the case does not
    // have to supply one.
    std::unique_ptr<Logging> job(manager()->createLogInterface(QStringLiteral("Move"), QStringLiteral("Flow"),
                                                               QStringLiteral("Out"), QStringLiteral("7"),
                                                               QStringLiteral("12")));
    ProblemJobInfo *problem = job->getProblemJobInfo();
    QVERIFY(problem);
    problem->reason = QStringLiteral("old reason");
    job->log(DVCore::SevError, QStringLiteral("Can't remove file '%1'"), QStringLiteral("/tmp/x"), true);

    const LogMessage *last = job->getLastMessage();
    // The record holds the message in its final form, with module, flow and element filled in from
    // the job.
    QCOMPARE(problem->logMessage, *last);
    // Text and time must come from the same moment. With the clock standing still both can be
    // compared exactly.
    QCOMPARE(problem->message, LogManager::formatMessage(s_start, *last));
    QCOMPARE(problem->time, QStringLiteral("01.03.2026 09:05:07.042"));
    QVERIFY(problem->reason.isEmpty());
    QCOMPARE(last->module, QStringLiteral("Move"));
    QCOMPARE(last->flow, QStringLiteral("Flow"));
    QCOMPARE(last->element, QStringLiteral("Out"));

    // A call that is not a problem call leaves the record alone.
    problem->reason = QStringLiteral("kept");
    job->log(DVCore::SevError, QStringLiteral("Other"), false);
    QCOMPARE(problem->reason, QStringLiteral("kept"));
    QCOMPARE(problem->logMessage.operation, QStringLiteral("Can't remove file '%1'"));
}

void tst_LogManager::jobLoggerFields()
{
    std::unique_ptr<Logging> job(manager()->createLogInterface(QStringLiteral("Script"), QStringLiteral("Flow X"),
                                                               QStringLiteral("Step"), QStringLiteral("f1"),
                                                               QStringLiteral("e2")));
    // Numbers of job loggers start above 0; loggerNumbersAreUnique relies on that as well.
    QVERIFY(job->sequence() > 0);
    QCOMPARE(job->jobRecord().module, QStringLiteral("Script"));
    QCOMPARE(job->jobRecord().flow, QStringLiteral("Flow X"));
    QCOMPARE(job->jobRecord().element, QStringLiteral("Step"));
    const ProblemJobInfo *problem = job->getProblemJobInfo();
    // The problem record gets the module and the two ids, f1 and e2, while the job record above
    // holds the readable names of flow and element.
    QCOMPARE(problem->module, QStringLiteral("Script"));
    QCOMPARE(problem->flowId, QStringLiteral("f1"));
    QCOMPARE(problem->elementId, QStringLiteral("e2"));
}

void tst_LogManager::loggerNumbersAreUnique()
{
    LogManager *m = manager();
    constexpr int perThread = 500;
    // One list for each thread, so the threads can append without a lock.
    QList<Logging *> made[2];
    QList<QThread *> workers;
    for (int t = 0; t < 2; ++t) {
        // The pointer is taken here and captured by value, because t has moved on by the time the
        // thread runs.
        QList<Logging *> *target = &made[t];
        workers.append(QThread::create([m, target] {
            for (int i = 0; i < perThread; ++i)
                target->append(m->createLogInterface(QStringLiteral("M"), QString(), QString(), QString(), QString()));
        }));
    }
    for (QThread *worker : std::as_const(workers))
        worker->start();
    for (QThread *worker : std::as_const(workers)) {
        // The lists may be read only after this, when their thread has ended.
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    QSet<unsigned> numbers;
    for (const QList<Logging *> &list : made) {
        for (Logging *logger : list) {
            QVERIFY(logger->sequence() != 0);
            numbers.insert(logger->sequence());
        }
    }
    // A set drops repeated values, so 1000 entries for 1000 loggers mean that no number was given
    // twice.
    QCOMPARE(numbers.size(), 2 * perThread);
    // The loggers belong to the caller and have to be deleted here.
    for (const QList<Logging *> &list : made)
        qDeleteAll(list);
}

void tst_LogManager::freshManagerAfterFinalize()
{
    // Registered under the first manager, and expected to hear the second one as well.
    TestSupport::LogCapture capture;
    QCOMPARE(manager()->setDatabaseFiles(m_dir->path()), 0);
    LogManager::finalize();

    // A second folder makes it certain that the message found later was written by the new manager
    // and not left over from the old one.
    QTemporaryDir second;
    LogManager *m = manager();
    // The new manager must not take over the open database of the one before.
    QVERIFY(!m->isDatabaseOpen());
    QCOMPARE(m->setDatabaseFiles(second.path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    Logging(QStringLiteral("Test")).log(DVCore::SevInfo, QStringLiteral("second life"), false);
    QVERIFY(storedOperations(second.path()).contains(QStringLiteral("second life")));
    // Observers are kept across managers.
    QVERIFY(capture.contains(DVCore::SevInfo, QStringLiteral("second life")));
    LogManager::finalize();
}

void tst_LogManager::exportSettings()
{
    TestSupport::LogCapture capture;
    LogManager *m = manager();
    m->setLogMessaging(DVCore::LogImmediate);
    const QDate from(2026, 2, 1);
    QDate read;

    // Server name and folder are both empty, which gives two separate messages. The settings are
    // kept nevertheless: export reads back as switched on, with the date that was passed.
    m->setXMLExport(true, QString(), QString(), from);
    QVERIFY(capture.contains(DVCore::SevError, QStringLiteral("Can't export logs to XML file: folder path is empty")));
    QVERIFY(capture.contains(DVCore::SevWarning,
                             QStringLiteral("Server name should be non-empty when exporting logs to XML file")));
    QVERIFY(m->getXMLExport(read));
    QCOMPARE(read, from);

    // Emptied before each step, so that the counts below cover a single call.
    capture.clear();
    const QString missing = m_dir->filePath(QStringLiteral("missing"));
    m->setXMLExport(true, QStringLiteral("Press1"), missing, from);
    QVERIFY(capture.contains(DVCore::SevError,
                             QStringLiteral("Can't export logs to XML file: folder '%1' does not exist"), missing));
    // With a server name given, the missing folder must be the only complaint.
    QCOMPARE(capture.count(), 1);

    capture.clear();
    m->setXMLExport(true, QStringLiteral("Press1"), m_dir->path(), from);
    // Valid settings are accepted without a message.
    QCOMPARE(capture.count(), 0);

    m->setXMLExport(false, QString(), QString(), QDate());
    // With the export switched off, getXMLExport returns false and leaves the date alone. A
    // recognizable date is put in first, so that any write to it would show.
    QDate untouched(2000, 1, 1);
    QVERIFY(!m->getXMLExport(untouched));
    QCOMPARE(untouched, QDate(2000, 1, 1));
    QCOMPARE(m->exportTimerInterval(), 300000);
}

void tst_LogManager::requestsAfterCloseDoNotHang()
{
    TestSupport::LogCapture capture;
    LogManager *m = manager();
    m->initialize(false, false, textLogPath());
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    m->setLogMessaging(DVCore::LogImmediate);
    // The calls that follow have to return although the database is closed. A request that waited
    // for an answer from it would block the test here.
    m->closeDatabase(); // without stopServerLog
    QVERIFY(capture.contains(DVCore::SevInfo, QStringLiteral("Closed log database")));
    QVERIFY(!m->isDatabaseOpen());

    Logging(QStringLiteral("Test")).log(DVCore::SevInfo, QStringLiteral("after close"), false);
    m->deleteLogItems(-1);
    m->addJobStateItem(QStringLiteral("Waiting"), QDateTime::currentDateTime());
    QList<LogRecord> records;
    // One record is put in beforehand. The empty list afterwards proves that the call clears its
    // output even when there is no database to read.
    records.append(LogRecord());
    m->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), records, DVCore::RecFlags());
    QVERIFY(records.isEmpty());
    // Closing a second time must do no harm and must return as well.
    m->closeDatabase();
    LogManager::finalize();
    // A run that keeps no text log makes none for what comes after the
    // database closed (the console has it).
    QVERIFY(!QFileInfo::exists(textLogPath()));
}

// A logger thread logs without pause while the manager is finalized again
// and again, each manager writing a text log of its own: no message is lost
// or written twice, and none reaches a manager after it was deleted
// (AddressSanitizer would report that).
void tst_LogManager::finalizeWhileLogging()
{
    constexpr int rounds = 10;
    // One path per manager: Log0 for the first and Log1 to Log10 for the rounds. Reading them in
    // this order later gives the messages in the order they were logged.
    QStringList logs{m_dir->filePath(QStringLiteral("Log0.txt"))};
    manager()->initialize(true, false, logs.last());
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    QThread *logger = QThread::create([&] {
        // This one logger is used throughout, so it must not hold on to a manager that has been
        // deleted.
        Logging log(QStringLiteral("Racer"));
        for (int i = 0; !stop; ++i) {
            log.log(DVCore::SevInfo, QStringLiteral("race %1").arg(i), false);
            // Raised after log has returned, so it counts messages that were really handed over.
            logged = i + 1;
        }
    });
    logger->start();
    for (int round = 1; round <= rounds; ++round) {
        // Finalize while the logger is busy.
        const int before = logged;
        const QDeadlineTimer deadline(30000);
        // Waits for 20 more messages, so each finalize meets a thread that is logging. The
        // deadline keeps a stuck logger from hanging the test.
        while (logged < before + 20 && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        LogManager::finalize();
        // A new path for every manager, so none of them has to move or extend the log of its
        // predecessor.
        logs << m_dir->filePath(QStringLiteral("Log%1.txt").arg(round));
        // Messages that came meanwhile wait in the next manager's queue and
        // are written once it starts.
        LogManager::instance()->initialize(true, false, logs.last());
    }
    stop = true;
    QVERIFY(logger->wait(60000));
    delete logger;
    // Read after the thread has ended, when the count can't change any more.
    const int total = logged;
    LogManager::finalize();

    QStringList seen;
    for (const QString &path : std::as_const(logs)) {
        const QStringList lines = QString::fromUtf8(TestSupport::readFile(path))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Each manager must have brought its own log to a proper end. A missing last line would
        // mean that its writer was cut off.
        QVERIFY2(!lines.isEmpty() && lines.last().contains(QStringLiteral(",Finished logging,")),
                 qPrintable(path));
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral(",Racer,")))
                seen.append(line.section(QLatin1Char(','), 7, 7));
        }
    }
    // Together with the loop below this shows that "race 0" to the last number appear once each
    // and in order across the eleven files. A message logged between two managers has to turn up
    // in the later one.
    QCOMPARE(seen.size(), total);
    for (int i = 0; i < total; ++i)
        QCOMPARE(seen.at(i), QStringLiteral("race %1").arg(i));
}

// The other entries any thread calls race finalize too: loggers are made,
// progress and records are read, statistics added and job loggers end while
// the manager goes away and comes back.
void tst_LogManager::finalizeWhileCalling()
{
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    QThread *caller = QThread::create([&] {
        while (!stop) {
            // The manager is fetched anew for each call, because finalize may have deleted the one
            // used a moment ago. instance() also creates the next manager, so the main thread
            // doesn't have to. The logger lives for one pass, which brings its creation and
            // destruction into the race too.
            std::unique_ptr<Logging> job(LogManager::instance()->createLogInterface(
                QStringLiteral("Job"), QStringLiteral("F"), QStringLiteral("E"), QStringLiteral("1"),
                QStringLiteral("2")));
            if (!job)
                return; // a failure the main thread reports
            job->log(DVCore::SevStart, QStringLiteral("Processing"), false);
            LogManager::instance()->getProgressInfo();
            QList<LogRecord> records;
            LogManager::instance()->getLogRecords(QDateTime(QDate(2000, 1, 1), QTime(0, 0)),
                                                  records, DVCore::RecFlags());
            LogManager::instance()->addJobStateItem(QStringLiteral("Waiting"),
                                                    QDateTime::currentDateTime());
            ++calls;
        }
    });
    caller->start();
    for (int round = 0; round < 50; ++round) {
        const int before = calls;
        const QDeadlineTimer deadline(30000);
        // Lets the caller finish two more passes before the next finalize. Asking whether it still
        // runs ends the wait early if it gave up because no logger was made.
        while (calls < before + 2 && !deadline.hasExpired() && caller->isRunning())
            QThread::yieldCurrentThread();
        LogManager::finalize();
    }
    stop = true;
    QVERIFY(caller->wait(60000));
    delete caller;
    QVERIFY(calls > 0);
}

void tst_LogManager::systemClockTimes_data()
{
    QTest::addColumn<QByteArray>("zone"); // TZ while the test runs
    QTest::newRow("UTC") << QByteArray("UTC");
    // Kolkata is 5:30 hours ahead of UTC and St. John's 3:30 behind in winter. Such zones reveal
    // code that counts on whole hours or loses the sign of the offset.
    QTest::newRow("half an hour east") << QByteArray("Asia/Kolkata");
    QTest::newRow("half an hour west") << QByteArray("America/St_Johns");
}

void tst_LogManager::systemClockTimes()
{
    // Without a test clock: a message's time is the local time (with its
    // zone) of the moment it came in, in every form it is kept or shown.
    QFETCH(QByteArray, zone);
    // Noted separately because qgetenv returns an empty array both for an unset and for an empty
    // variable, and the two must be restored differently.
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray old = qgetenv("TZ");
    qputenv("TZ", zone);
    ::tzset();
    // A failing QVERIFY or QCOMPARE returns from the slot at once. The guard puts the zone back on
    // that way too, so later cases don't run in a foreign one.
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("TZ", old);
        else
            qunsetenv("TZ");
        ::tzset();
    });

    LogManager *m = manager();
    m->initialize(true, false, textLogPath());
    QCOMPARE(m->setDatabaseFiles(m_dir->path()), 0);
    // Made after initialize and setDatabaseFiles, so the control messages of these calls are not
    // among the two entries counted below.
    TestSupport::LogCapture capture;
    std::unique_ptr<Logging> job(m->createLogInterface(QStringLiteral("Zip"), QStringLiteral("F"),
                                                       QStringLiteral("E"), QString(), QString()));
    // The moments before and after enclose the two messages, which allows a check of the times
    // without a fixed clock.
    const QDateTime before = QDateTime::currentDateTime();
    job->log(DVCore::SevStart, QStringLiteral("clock start"), QStringLiteral("2"), false);
    job->log(DVCore::SevError, QStringLiteral("clock problem"), true);
    const QDateTime after = QDateTime::currentDateTime();

    const QList<TestSupport::LogCapture::Entry> entries = capture.entries();
    QCOMPARE(entries.size(), 2);
    for (const TestSupport::LogCapture::Entry &entry : entries) {
        QCOMPARE(entry.time.timeSpec(), Qt::LocalTime);
        // Comparing offset and abbreviation as well catches a time that is the right moment but
        // was labelled with another zone.
        QCOMPARE(entry.time.offsetFromUtc(), before.offsetFromUtc());
        QCOMPARE(entry.time.timeZoneAbbreviation(), before.timeZoneAbbreviation());
        QVERIFY(before <= entry.time && entry.time <= after);
    }
    const QDateTime started = entries.at(0).time;
    const QDateTime problem = entries.at(1).time;
    const QString textForm = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
    // The job keeps the time of the problem message, not that of the start before it, and the
    // readable text must be built from that same time.
    QCOMPARE(job->getProblemJobInfo()->time, problem.toString(textForm));
    QCOMPARE(job->getProblemJobInfo()->message, LogManager::formatMessage(problem, *job->getLastMessage()));

    QDomDocument progress;
    QVERIFY(progress.setContent(m->getProgressInfo()));
    // The progress shows the time of the start message, in the form LogRecord uses for the
    // database.
    QCOMPARE(progress.documentElement().firstChildElement().attribute(QStringLiteral("TimeStamp")),
             LogRecord::formatTime(started));

    LogManager::finalize();

    // Written by the writer: the database row and the text log line.
    QStringList stored;
    const QString name = QStringLiteral("times");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_dir->filePath(QStringLiteral("ServerLogs.db3")));
        // The file is opened after finalize, when the writer has stored its rows and the manager
        // is done with the database.
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("select operation, itemtime from logmessages order by id")));
        // Joins operation and time, so one lookup proves that the right message has the right
        // time.
        while (query.next())
            stored << query.value(0).toString() + QLatin1Char('@') + query.value(1).toString();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    QVERIFY2(stored.contains(QStringLiteral("clock problem@") + LogRecord::formatTime(problem)),
             qPrintable(stored.join(QLatin1Char('\n'))));

    const QString text = readTextLog();
    // Each line begins with the time in its text form, followed by severity, module, flow and
    // element. Both messages must therefore agree with what the observer was given.
    QVERIFY2(text.contains(problem.toString(textForm) + QStringLiteral(",error,Zip,F,E,")), qPrintable(text));
    QVERIFY2(text.contains(started.toString(textForm) + QStringLiteral(",start,Zip,F,E,")), qPrintable(text));
}

void tst_LogManager::lonelyMessagesWakeTheWriter()
{
    // Two threads log one message at a time, pausing so that the writer
    // goes back to waiting in between: each message must be written soon
    // after it came, not when the writer's long wait ends by itself.
    manager()->initialize(true, false, textLogPath());
    std::atomic<int> late{0};
    // Run by two threads, with 1 and 2 as their numbers. late is captured by reference and is
    // atomic because both may raise it.
    const auto logger = [&](int thread) {
        Logging logging(QStringLiteral("Lonely"));
        for (int i = 0; i < 40; ++i) {
            const QString operation = QStringLiteral("lonely %1-%2").arg(thread).arg(i);
            logging.log(DVCore::SevInfo, operation, false);
            // One second is the limit for a message to show up in the file. It starts anew for
            // each message.
            const QDeadlineTimer deadline(1000);
            while (!readTextLog().contains(operation)) {
                if (deadline.hasExpired()) {
                    // A late message is only counted here. The main thread compares the count with
                    // 0 after both threads have ended.
                    ++late;
                    break;
                }
                QThread::msleep(1);
            }
            // Pauses 0 to 3 ms in a changing pattern: thread 1 waits 1, 0, 3, 2 and thread 2 waits
            // 2, 1, 0, 3. The two thus meet the writer at different points of falling asleep and
            // waking.
            QThread::msleep((i * 7 + thread) % 4);
        }
    };
    std::unique_ptr<QThread> first(QThread::create(logger, 1));
    std::unique_ptr<QThread> second(QThread::create(logger, 2));
    first->start();
    second->start();
    // Even if all 40 messages took their full second, a thread would end after about 40 seconds,
    // well within this limit.
    QVERIFY(first->wait(120000));
    QVERIFY(second->wait(120000));
    QCOMPARE(late.load(), 0);
}

// Job threads log in bursts far beyond what the writer takes in one batch,
// their progress too, while another thread reads the progress: whatever the
// writer's batches and however it holds the loggers back, every message
// reaches the text log once, each thread's in its order.
void tst_LogManager::burstsOfManyThreadsAreWrittenInOrder()
{
    manager()->initialize(true, false, textLogPath());
    constexpr int threads = 4;
    constexpr int each = 3000;
    // Lets the main thread read the progress for as long as any logger is at work.
    std::atomic<int> running{threads};
    std::vector<std::unique_ptr<QThread>> loggers;
    for (int t = 0; t < threads; ++t) {
        loggers.emplace_back(QThread::create([t, &running] {
            // Belongs to the thread and is destroyed when its function ends, which also removes
            // its progress entry.
            const std::unique_ptr<Logging> job(LogManager::instance()->createLogInterface(
                QStringLiteral("Burst"), QStringLiteral("F"), QStringLiteral("E"), QString(), QString()));
            job->log(DVCore::SevStart, QStringLiteral("Processing"), QString::number(t), false);
            for (int i = 0; i < each; ++i) {
                job->log(DVCore::SevInfo, QStringLiteral("burst %1-%2").arg(t).arg(i), false);
                // Adds 300 progress messages to the 3000 of each thread. They go through the same
                // queue but are passed over in the final count.
                if (i % 10 == 0)
                    job->log(DVCore::SevProgress, QStringLiteral("%1 of %m"), QString::number(i), false);
            }
            --running;
        }));
    }
    for (const std::unique_ptr<QThread> &logger : loggers)
        logger->start();
    int reads = 0;
    while (running > 0) {
        QDomDocument progress;
        // Every read must give a well-formed document, even while entries are being added, changed
        // and removed.
        QVERIFY(progress.setContent(LogManager::instance()->getProgressInfo()));
        // There is one job logger in each thread, so more than four items would mean that one was
        // listed twice.
        QVERIFY(progress.documentElement().childNodes().count() <= threads);
        ++reads;
    }
    // The counter drops shortly before a thread destroys its logger, so a count of 0 is not
    // enough. Only after these waits must the progress list be empty.
    for (const std::unique_ptr<QThread> &logger : loggers)
        QVERIFY(logger->wait(120000));
    QVERIFY(reads > 0);
    // The job loggers are gone, and their progress with them.
    QCOMPARE(LogManager::instance()->getProgressInfo(), QStringLiteral("<ProgressInfo/>\n"));
    LogManager::finalize();

    QList<int> next(threads, 0);
    const QStringList lines = readTextLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString operation = line.section(QLatin1Char(','), 7, 7);
        if (!operation.startsWith(QLatin1String("burst ")))
            continue;
        // Turns "burst 2-17" into "2-17" by cutting six characters, and then into thread 2 and
        // number 17.
        const QStringList numbers = operation.mid(6).split(QLatin1Char('-'));
        QCOMPARE(numbers.size(), 2);
        const int thread = numbers.at(0).toInt();
        QVERIFY(thread >= 0 && thread < threads);
        // Lines of different threads may alternate, but within one thread each number must follow
        // the one before.
        QCOMPARE(numbers.at(1).toInt(), next[thread]);
        ++next[thread];
    }
    // Every counter must have reached 3000, which also catches messages missing at the end of a
    // burst.
    QCOMPARE(next, QList<int>(threads, each));
}

QTEST_GUILESS_MAIN(tst_LogManager)
#include "tst_logmanager.moc"
