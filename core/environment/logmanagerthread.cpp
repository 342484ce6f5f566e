#include "core/environment/logmanagerthread.h"
#include "core/environment/clock.h"
#include "core/environment/encode.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logmanager_p.h"
#include "core/environment/logrecord.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTextStream>
#include <array>
#include <atomic>
#include <iterator>
#include <sqlite3.h>
#include <string>
#include <utility>

namespace DVCore {

namespace {

const QString s_dayFormat = QStringLiteral("yyyy-MM-dd");
const QString s_logging = QStringLiteral("Logging");

// The schema is read by other programs; the statements stay exactly so.
const QString s_createLogMessages = QStringLiteral(
    "create table logmessages (id integer primary key autoincrement, itemtime text not null, "
    "type text not null, module text, operation text, argument text, ticket text, flow text, "
    "element text, user text, folder text, outfolder text, file text, outfile text)");
const QString s_createFolderStat = QStringLiteral(
    "create table folderstat (folder text not null unique, first text not null, last text not null, "
    "count integer not null, totaltime integer not null)");
const QString s_createJobState = QStringLiteral(
    "create table jobstate (state text not null unique, first text not null, last text not null, "
    "count integer not null, totaltime integer not null)");
const QString s_createXmlExportDays = QStringLiteral(
    "create table xmlexportdays (exportday text not null unique)");
// What the retention delete and the queries by time look up.
const QString s_createTimeIndex = QStringLiteral(
    "create index if not exists logmessages_itemtime on logmessages (itemtime)");

const QString s_insertPeriodRecord = QStringLiteral(
    "insert into logmessages (itemtime, type, module, operation) "
    "values (:itemtime, :type, :module, :operation)");
const QString s_insertMessage = QStringLiteral(
    "insert into logmessages (itemtime, type, module, operation, argument, ticket, flow, element, "
    "user, folder, outfolder, file, outfile) values (:itemtime, :type, :module, :operation, "
    ":argument, :ticket, :flow, :element, :user, :folder, :outfolder, :file, :outfile)");
const QString s_selectRecords = QStringLiteral(
    "select id, itemtime, type, module, flow, element, file, operation, argument, ticket, user, "
    "folder, outfolder, outfile from logmessages ");

std::atomic<int> s_connectionSerial{0};

// Pages' worth of records of one moment that a page takes after its limit.
constexpr int s_momentPages = 20;
// A delete of this many rows gives the file's space back at once.
constexpr int s_bigDelete = 10000;
// Rows a retention delete takes per step, each step its own transaction
// with its pages given back and the write-ahead log cut after it: the
// delete of any number of rows needs the room of one step only.
constexpr int s_deleteStep = 5000;
// The write-ahead log is cut back to this after a checkpoint.
constexpr int s_walSizeLimit = 4 * 1024 * 1024;
// While the database can't be written this is said at most this often.
constexpr std::chrono::seconds s_writeFailureReportInterval{60};

// SQLite's result codes of a file that can't be written (full, read-only,
// an I/O error).
bool isWriteFailure(int code)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
        return true;
    default:
        return false;
    }
}

int errorCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code : 0;
}

// Rows nobody waits for gather this long for one commit: the log thread
// hands them over in gatherings of its own, and a reader in another
// process sees them this much later at most.
constexpr std::chrono::microseconds s_gatherWindow{5000};

// A null QString binds as SQL NULL; message fields are stored as text.
QString notNull(const QString &text)
{
    return text.isNull() ? QString::fromLatin1("", 0) : text;
}

// The SQLite connection under the Qt connection `db`; null when it is not
// an open SQLite one.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QSqlDriver *driver = db.driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// Binds `text` as text (a null or empty string as the empty text, never
// NULL), as the Qt driver binds a string: UTF-16, read in place during the
// statement's step.
// Binds the text as UTF-8, the database's encoding, from `buffer`, which
// must outlive the statement's step (SQLite converts a UTF-16 text, and
// allocates for it, on every bind).
bool bindText(sqlite3_stmt *statement, int index, const QString &text, std::string &buffer)
{
    Tamsel::Encode::toUtf8Into(text, buffer);
    return sqlite3_bind_text(statement, index, buffer.c_str(), int(buffer.size()), SQLITE_STATIC)
        == SQLITE_OK;
}

QString errorText(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // A copy of its own: the driver keeps the error and frees its text
    // inside Qt, where ThreadSanitizer cannot follow the reference count of
    // a text the log's readers on other threads still share.
    return QString(text.constData(), text.size());
}

} // namespace

LogManagerThread::LogManagerThread(LogManager *manager)
    : m_pManager(manager)
    , m_ConnectionName(QStringLiteral("LogConnection-%1").arg(++s_connectionSerial))
{
    setGatherWindow(s_gatherWindow);
}

LogManagerThread::~LogManagerThread()
{
    stopWriter();
}

void LogManagerThread::writerStarted()
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_ConnectionName);
}

void LogManagerThread::writerEnding()
{
    releaseConnection();
}

void LogManagerThread::writerIdle()
{
    if (!m_Wal)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
    checkpointWriteAheadLog(db);
}

bool LogManagerThread::enterWal(QSqlDatabase &db)
{
    m_Wal = enterWriteAheadLog(db);
    return m_Wal;
}

void LogManagerThread::leaveWal(QSqlDatabase &db)
{
    if (!m_Wal)
        return;
    m_Wal = false;
    leaveWriteAheadLog(db);
}

void LogManagerThread::dropInsertMessage()
{
    sqlite3_finalize(m_InsertMessage); // null is fine
    m_InsertMessage = nullptr;
}

void LogManagerThread::releaseConnection()
{
    dropInsertMessage();
    if (!QSqlDatabase::contains(m_ConnectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
        leaveWal(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_ConnectionName);
}

QSqlDatabase LogManagerThread::batchConnection() const
{
    return QSqlDatabase::database(m_ConnectionName, false);
}

bool LogManagerThread::execute(SqlBatchRequest &request, bool inBatch)
{
    m_Reporting = !inBatch;
    auto &logRequest = static_cast<LogRequest &>(request);
    DVCoreCond::Condition *token = logRequest.m_pCondition;
    switch (request.kind) {
    case JobStateEventType: {
        const auto &r = static_cast<const JobStateRequest &>(request);
        return addJobStateItem(r.m_State, r.m_Since);
    }
    case FolderStatEventType: {
        const auto &r = static_cast<const FolderStatRequest &>(request);
        return addFolderStatItem(r.m_Folder, r.m_Since);
    }
    case LogJobEventType: {
        const auto &r = static_cast<const LogJobRequest &>(request);
        return addLogItem(r.m_Time, r.m_Message);
    }
    case DeleteLogEventType:
        return deleteLogItems(static_cast<const DeleteLogRequest &>(request).m_Seconds);
    case DeleteStatEventType:
        return deleteStatisticsItems();
    case SetDatabaseEventType: {
        const int result = setDatabaseFiles(static_cast<const SetDatabaseRequest &>(request).m_Path);
        if (token)
            token->resultCode = result;
        return true;
    }
    case CloseDatabaseEventType:
        closeDatabase();
        return true;
    case StopLogEventType:
        return stopServerLog();
    case SetLogMessagingEventType:
        setLogMessaging(static_cast<const SetLogMessagingRequest &>(request).m_Mode);
        return true;
    case GetLogRecordsEventType: {
        const auto &r = static_cast<const GetLogRecordsRequest &>(request);
        QList<LogRecord> records;
        const bool ok = getLogRecords(r.m_After, records, r.m_Flags, r.m_Limit);
        if (token)
            token->resultList = records;
        return ok;
    }
    case ExportToXMLEventType: {
        const auto &r = static_cast<const ExportToXMLRequest &>(request);
        exportToXml(r.m_FirstDay, r.m_ServerName, r.m_Folder);
        return true;
    }
    default:
        return true;
    }
}

void LogManagerThread::reportCommitFailure(int requests, const QString &error)
{
    // While the file can't be written the requests, run again, say it.
    if (m_WriteFailing)
        return;
    say(SevError,
        QStringLiteral("Failed to commit %1 log database requests at once; they are written one by one"),
        QString::number(requests));
    reportSqlError(error, 0);
}

void LogManagerThread::say(Severity severity, const QString &operation, const QString &argument)
{
    LogMessage message;
    message.severity = severity;
    message.module = QStringLiteral("Control");
    message.operation = operation;
    message.argument = argument;
    m_pManager->writeDatabaseReport(message);
}

void LogManagerThread::batchCommitted()
{
    writeSucceeded();
}

void LogManagerThread::writeSucceeded()
{
    if (!m_WriteFailing)
        return;
    m_WriteFailing = false;
    say(SevInfo,
        QStringLiteral("The log database is written again; %1 log messages could not be stored meanwhile"),
        QString::number(std::exchange(m_RowsLost, 0)));
}

void LogManagerThread::reportWriteFailure(const QString &databaseText, bool row)
{
    if (row)
        ++m_RowsLost;
    const auto now = std::chrono::steady_clock::now();
    if (!m_WriteFailing) {
        m_WriteFailing = true;
        m_LastFailureReport = now;
        say(SevError,
            QStringLiteral("The log database can't be written: %1; log messages are not stored until it can"),
            databaseText);
    } else if (now - m_LastFailureReport >= s_writeFailureReportInterval) {
        m_LastFailureReport = now;
        say(SevError, QStringLiteral("The log database still can't be written: %1"),
            QStringLiteral("%1; %2 log messages not stored so far").arg(databaseText).arg(m_RowsLost));
    }
}

QString LogManagerThread::getTimeStamp(const QDateTime &time)
{
    return LogRecord::formatTime(time);
}

void LogManagerThread::reportSqlError(const QString &databaseText, int code)
{
    if (isWriteFailure(code)) {
        reportWriteFailure(databaseText, false);
        return;
    }
    say(SevError, QStringLiteral("Error while executing SQL query: %1"), databaseText);
}

bool LogManagerThread::openConnection()
{
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
    if (db.isOpen())
        return true;
    if (db.open())
        return true;
    if (m_Reporting)
        reportSqlError(errorText(db.lastError()), errorCode(db.lastError()));
    return false;
}

bool LogManagerThread::execute(QSqlQuery &query)
{
    if (query.exec()) {
        if (m_Reporting && !query.isSelect())
            writeSucceeded();
        return true;
    }
    if (m_Reporting)
        reportSqlError(errorText(query.lastError()), errorCode(query.lastError()));
    return false;
}

bool LogManagerThread::execute(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    if (query.exec(statement))
        return true;
    if (m_Reporting)
        reportSqlError(errorText(query.lastError()), errorCode(query.lastError()));
    return false;
}

int LogManagerThread::setDatabaseFiles(const QString &path)
{
    if (path.isEmpty())
        return 1;
    dropInsertMessage(); // prepared on the file being closed
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    {
        QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
        if (db.isOpen()) {
            leaveWal(db);
            db.close();
        }
        db.setDatabaseName(absolutePath);
        bool opened = db.open();
        if (!opened && QFileInfo::exists(absolutePath)) {
            // A file SQLite cannot open is kept aside and a new log begins.
            if (!QDir().rename(absolutePath, absolutePath + QStringLiteral(".backup")))
                return 1;
            opened = db.open();
        }
        if (!opened) {
            reportSqlError(errorText(db.lastError()), errorCode(db.lastError()));
            return 1;
        }
    }
    execute(QStringLiteral("PRAGMA legacy_file_format=ON"));
    // A new file gives the pages of deleted rows back to the file system
    // when asked (an existing one keeps its mode until a vacuum).
    execute(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"));
    execute(QStringLiteral("PRAGMA journal_size_limit=%1").arg(s_walSizeLimit));

    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
    enterWal(db);
    // The missing tables and the start record are written in one
    // transaction: one wait for the disk instead of one per statement.
    const bool transaction = db.transaction();
    const int result = prepareTables(db);
    if (!transaction)
        return result;
    if (result == 1) {
        db.rollback();
        return 1;
    }
    if (!db.commit()) {
        reportSqlError(errorText(db.lastError()), errorCode(db.lastError()));
        db.rollback();
        return 1;
    }
    // A file left mostly free (a stop, or a kill, before a big delete gave
    // its pages back) gives them back now.
    if (mostlyFree())
        giveSpaceBack();
    return result;
}

int LogManagerThread::prepareTables(QSqlDatabase &db)
{
    const QStringList tables = db.tables();
    if (!tables.contains(QStringLiteral("folderstat")) && !execute(s_createFolderStat))
        return 1;
    if (!tables.contains(QStringLiteral("jobstate")) && !execute(s_createJobState))
        return 1;
    if (!tables.contains(QStringLiteral("xmlexportdays")) && !execute(s_createXmlExportDays))
        return 1;

    int result = 0;
    if (tables.contains(QStringLiteral("logmessages"))) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("select max(id), type, module from logmessages"))) {
            reportSqlError(errorText(query.lastError()), errorCode(query.lastError()));
            return 1;
        }
        result = 2;
        if (query.next() && query.value(1).toString() == QLatin1String("end")
            && query.value(2).toString() == QLatin1String("Control")) {
            result = 0;
        }
    } else if (!execute(s_createLogMessages)) {
        return 1;
    }
    if (!execute(s_createTimeIndex))
        return 1;
    startServerLog();
    return result;
}

bool LogManagerThread::startServerLog()
{
    if (!openConnection())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(s_insertPeriodRecord);
    query.bindValue(QStringLiteral(":itemtime"), getTimeStamp(Clock::now()));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("start"));
    query.bindValue(QStringLiteral(":module"), QStringLiteral("Control"));
    query.bindValue(QStringLiteral(":operation"), QStringLiteral("Start logging"));
    return execute(query);
}

bool LogManagerThread::stopServerLog()
{
    if (!openConnection())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(s_insertPeriodRecord);
    query.bindValue(QStringLiteral(":itemtime"), getTimeStamp(Clock::now()));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("end"));
    query.bindValue(QStringLiteral(":module"), QStringLiteral("Control"));
    query.bindValue(QStringLiteral(":operation"), QStringLiteral("Finished logging"));
    return execute(query);
}

bool LogManagerThread::addLogItem(const QDateTime &time, const LogMessage &message)
{
    if (!openConnection())
        return false;
    if (!m_InsertMessage) {
        // Prepared once per opened file; SQLite keeps the compiled form.
        sqlite3 *db = sqliteHandle(QSqlDatabase::database(m_ConnectionName, false));
        const QByteArray statement = s_insertMessage.toUtf8();
        if (!db
            || sqlite3_prepare_v2(db, statement.constData(), int(statement.size()),
                                  &m_InsertMessage, nullptr)
                != SQLITE_OK) {
            const QString error = db ? QString::fromUtf8(sqlite3_errmsg(db))
                                     : QStringLiteral("The log database is not an SQLite one");
            dropInsertMessage();
            if (m_Reporting)
                reportSqlError(error, db ? sqlite3_errcode(db) : 0);
            return false;
        }
    }
    // Bound by position, in the order of the statement's placeholders.
    const QString stamp = getTimeStamp(time);
    const QString severity = LogMessage::sevToString(message.severity);
    const QString *const values[] = {&stamp,           &severity,         &message.module,
                                     &message.operation, &message.argument, &message.ticket,
                                     &message.flow,    &message.element,  &message.user,
                                     &message.folder,  &message.outfolder, &message.file,
                                     &message.outfile};
    thread_local std::array<std::string, std::size(values)> buffers;
    bool ok = true;
    for (int i = 0; ok && i < int(std::size(values)); ++i)
        ok = bindText(m_InsertMessage, i + 1, *values[i], buffers[size_t(i)]);
    ok = ok && sqlite3_step(m_InsertMessage) == SQLITE_DONE;
    const QString error =
        ok ? QString() : QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_InsertMessage)));
    const int code = ok ? SQLITE_OK : sqlite3_errcode(sqlite3_db_handle(m_InsertMessage));
    // Reset at once: a statement left active would keep the batch's commit
    // from ending the transaction.
    sqlite3_reset(m_InsertMessage);
    sqlite3_clear_bindings(m_InsertMessage);
    if (!m_Reporting)
        return ok;
    if (!ok && isWriteFailure(code))
        reportWriteFailure(error, true); // a row lost: said now and then, never stored itself
    else if (!ok)
        reportSqlError(error, code);
    else
        writeSucceeded();
    return ok;
}

bool LogManagerThread::addJobStateItem(const QString &state, const QDateTime &since)
{
    return addStatItem(StatTable::JobState, state, since);
}

bool LogManagerThread::addFolderStatItem(const QString &folder, const QDateTime &since)
{
    return addStatItem(StatTable::FolderStat, folder, since);
}

bool LogManagerThread::addStatItem(StatTable table, const QString &key, const QDateTime &since)
{
    if (!openConnection())
        return false;
    const bool jobState = table == StatTable::JobState;
    const QString keyName = jobState ? QStringLiteral(":state") : QStringLiteral(":folder");
    const QDateTime now = Clock::now();

    QString first = getTimeStamp(since);
    qint64 count = 0;
    qint64 total = 0;
    {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.prepare(jobState
                          ? QStringLiteral("select state, first, last, count, totaltime from jobstate where state = :state")
                          : QStringLiteral("select folder, first, last, count, totaltime from folderstat where folder = :folder"));
        query.bindValue(keyName, notNull(key));
        if (execute(query)) {
            if (query.next()) {
                first = query.value(1).toString();
                count = query.value(3).toLongLong();
                total = query.value(4).toLongLong();
            }
        } else if (!m_Reporting) {
            return false;
        }
    }
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(jobState
                      ? QStringLiteral("insert or replace into jobstate (state, first, last, count, totaltime) "
                                       "values (:state, :first, :last, :count, :totaltime)")
                      : QStringLiteral("insert or replace into folderstat (folder, first, last, count, totaltime) "
                                       "values (:folder, :first, :last, :count, :totaltime)"));
    query.bindValue(keyName, notNull(key));
    query.bindValue(QStringLiteral(":first"), first);
    query.bindValue(QStringLiteral(":last"), getTimeStamp(now));
    query.bindValue(QStringLiteral(":count"), count + 1);
    query.bindValue(QStringLiteral(":totaltime"), total + since.secsTo(now));
    return execute(query);
}

bool LogManagerThread::deleteLogItems(int seconds)
{
    if (!openConnection())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    const bool all = seconds == -1;
    if (!query.prepare(all ? QStringLiteral("delete from logmessages where rowid in "
                                            "(select rowid from logmessages limit :step)")
                           : QStringLiteral("delete from logmessages where rowid in "
                                            "(select rowid from logmessages where itemtime < :itemtime "
                                            "limit :step)"))) {
        if (m_Reporting)
            reportSqlError(errorText(query.lastError()), errorCode(query.lastError()));
        return false;
    }
    // Whole seconds without "Z": a message stored within the cut-off second
    // sorts after it and stays. One cut-off for all steps.
    const QString cutOff =
        all ? QString() : Clock::now().addSecs(-qint64(seconds)).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    qint64 total = 0;
    for (;;) {
        query.bindValue(QStringLiteral(":step"), s_deleteStep);
        if (!all)
            query.bindValue(QStringLiteral(":itemtime"), cutOff);
        if (!execute(query))
            return false;
        const int deleted = query.numRowsAffected();
        query.finish();
        total += deleted;
        if (deleted < s_deleteStep)
            break;
        // The step's pages go back to the file system and the write-ahead
        // log that carried it is cut before the next one.
        givePagesBack();
    }
    if (total >= s_bigDelete)
        giveSpaceBack();
    return true;
}

void LogManagerThread::givePagesBack()
{
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
    // Each step of the pragma frees one page: run to its end.
    if (sqlite3 *handle = sqliteHandle(db))
        sqlite3_exec(handle, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    query.finish();
}

bool LogManagerThread::mostlyFree()
{
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    qint64 pages = 0;
    qint64 free = 0;
    if (query.exec(QStringLiteral("PRAGMA page_count")) && query.next())
        pages = query.value(0).toLongLong();
    if (query.exec(QStringLiteral("PRAGMA freelist_count")) && query.next())
        free = query.value(0).toLongLong();
    query.finish();
    return free > 0 && free * 2 > pages;
}

void LogManagerThread::giveSpaceBack()
{
    // Runs alone, outside a transaction: the freed pages go back to the
    // file system, and the write-ahead log that carried the delete is cut.
    givePagesBack();
    // A file made before it could give pages back: rebuilt once most of it
    // is free, which also lets it give them back from then on.
    if (mostlyFree()) {
        dropInsertMessage(); // a vacuum needs no statement of ours pending
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.exec(QStringLiteral("VACUUM"));
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        query.finish();
    }
}

bool LogManagerThread::deleteStatisticsItems()
{
    if (!openConnection())
        return false;
    // Alone, the second statement runs whatever became of the first.
    const bool folders = execute(QStringLiteral("delete from folderstat"));
    if (!folders && !m_Reporting)
        return false;
    return execute(QStringLiteral("delete from jobstate")) && folders;
}

void LogManagerThread::setLogMessaging(LogMessaging mode)
{
    if (mode != LogQueued && mode != LogImmediate)
        return;
    if (!openConnection())
        return;
    execute(mode == LogQueued ? QStringLiteral("PRAGMA synchronous = OFF")
                              : QStringLiteral("PRAGMA synchronous = FULL"));
}

void LogManagerThread::closeDatabase()
{
    releaseConnection();
    refuseFurtherRequests(); // the writer ends after the requests already queued
}

bool LogManagerThread::getLogRecords(const QString &after, QList<LogRecord> &records,
                                     const RecFlags &flags, int limit)
{
    records.clear();
    if (!openConnection())
        return false;
    const struct
    {
        bool selected;
        const char *type;
    } kinds[] = {
        {flags.info, "info"},   {flags.warning, "warning"}, {flags.error, "error"},
        {flags.assertion, "assert"}, {flags.debug, "debug"}, {flags.start, "start"},
        {flags.progress, "progress"}, {flags.end, "end"},
    };
    QStringList conditions;
    QStringList types;
    for (const auto &kind : kinds) {
        if (!kind.selected)
            continue;
        conditions.append(QStringLiteral(" type = :type%1 ").arg(types.size()));
        types.append(QString::fromLatin1(kind.type));
    }
    QString clause;
    if (!conditions.isEmpty())
        clause = QStringLiteral(" and (") + conditions.join(QStringLiteral("or")) + QStringLiteral(") ");

    const auto bindTypes = [&types](QSqlQuery &query) {
        for (int i = 0; i < types.size(); ++i)
            query.bindValue(QStringLiteral(":type%1").arg(i), types.at(i));
    };
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.setForwardOnly(true); // read once, front to back: no row cache
    if (limit <= 0) {
        query.prepare(s_selectRecords + QStringLiteral("where itemtime>:itemtime %1 order by id").arg(clause));
        query.bindValue(QStringLiteral(":itemtime"), notNull(after));
        bindTypes(query);
        return getLogRecords(query, records);
    }
    // A page in the order of time, read along the time index.
    query.prepare(s_selectRecords
                  + QStringLiteral("where itemtime>:itemtime %1 order by itemtime, id limit :limit").arg(clause));
    query.bindValue(QStringLiteral(":itemtime"), notNull(after));
    query.bindValue(QStringLiteral(":limit"), limit);
    bindTypes(query);
    if (!getLogRecords(query, records))
        return false;
    if (records.size() < limit)
        return true;
    // The rest of the last record's moment: the next page starts after it.
    QSqlQuery rest(QSqlDatabase::database(m_ConnectionName, false));
    rest.setForwardOnly(true);
    rest.prepare(s_selectRecords
                 + QStringLiteral("where itemtime=:itemtime and id>:id %1 order by id limit :limit").arg(clause));
    rest.bindValue(QStringLiteral(":itemtime"), records.constLast().time);
    rest.bindValue(QStringLiteral(":id"), records.constLast().id);
    // Bounded as well: a moment of more than that many messages (some
    // thousands in one millisecond) is cut there.
    rest.bindValue(QStringLiteral(":limit"), qint64(limit) * s_momentPages);
    bindTypes(rest);
    return getLogRecords(rest, records);
}

bool LogManagerThread::getLogRecords(QSqlQuery &query, QList<LogRecord> &records)
{
    if (!execute(query))
        return false;
    // The columns in the order of s_selectRecords, read by position: a look-up
    // by name per field costs more than the row itself.
    while (query.next()) {
        LogRecord record;
        record.id = query.value(0).toString().toInt();
        record.time = query.value(1).toString();
        record.type = query.value(2).toString();
        record.module = query.value(3).toString();
        record.flow = query.value(4).toString();
        record.element = query.value(5).toString();
        record.file = query.value(6).toString();
        record.operation = query.value(7).toString();
        record.argument = query.value(8).toString();
        record.ticket = query.value(9).toString();
        record.user = query.value(10).toString();
        record.folder = query.value(11).toString();
        record.outfolder = query.value(12).toString();
        record.outfile = query.value(13).toString();
        records.append(std::move(record));
    }
    query.finish();
    return true;
}

void LogManagerThread::exportToXml(const QString &firstDay, const QString &serverName,
                                   const QString &folder)
{
    const QDate today = Clock::today();
    if (firstDay.isEmpty() || !(firstDay < today.toString(s_dayFormat)))
        return;
    QDate day = QDate::fromString(firstDay, s_dayFormat);
    if (!day.isValid() || !openConnection())
        return;

    QSet<QString> exported;
    {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.prepare(QStringLiteral("select exportday from xmlexportdays where exportday>=:exportday"));
        query.bindValue(QStringLiteral(":exportday"), firstDay);
        if (execute(query)) {
            while (query.next())
                exported.insert(query.value(0).toString());
        }
    }
    for (; day < today; day = day.addDays(1)) {
        const QString dayText = day.toString(s_dayFormat);
        if (exported.contains(dayText))
            continue;
        if (!exportForDate(day, serverName, folder)) {
            // Not recorded as exported, so the next request tries it again.
            say(SevError, QStringLiteral("Failed to export logs to XML file for date %1"), dayText);
            continue;
        }
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.prepare(QStringLiteral("insert into xmlexportdays (exportday) values (:exportday)"));
        query.bindValue(QStringLiteral(":exportday"), dayText);
        if (!execute(query))
            return;
    }
}

bool LogManagerThread::exportForDate(const QDate &day, const QString &serverName,
                                     const QString &folder)
{
    const QString dayText = day.toString(s_dayFormat);
    QList<LogRecord> records;
    {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.setForwardOnly(true);
        query.prepare(s_selectRecords
                      + QStringLiteral("where itemtime>=:starttime and itemtime<:endtime order by id"));
        // Midnight written as text: a day whose midnight does not exist in
        // local time still gets its bounds.
        query.bindValue(QStringLiteral(":starttime"), dayText + QStringLiteral("T00:00:00.000Z"));
        query.bindValue(QStringLiteral(":endtime"),
                        day.addDays(1).toString(s_dayFormat) + QStringLiteral("T00:00:00.000Z"));
        getLogRecords(query, records);
    }
    if (folder.isEmpty() || !QDir(folder).exists())
        return false;

    const LocalizeManager *localize = LocalizeManager::exists() ? LocalizeManager::instance() : nullptr;
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("message-list"));
    document.appendChild(root);
    for (const LogRecord &record : std::as_const(records)) {
        QDomElement element = document.createElement(QStringLiteral("message"));
        record.saveToDomElement(element);
        QString text = record.operation;
        if (localize) {
            const QString type = localize->getLocalizedType(record.type, s_logging);
            if (type != record.type)
                element.setAttribute(QStringLiteral("localized-type"), type);
            const QString module = localize->getLocalizedModule(record.module, s_logging);
            if (module != record.module)
                element.setAttribute(QStringLiteral("localized-module"), module);
            text = localize->getMessage(record, s_logging);
        }
        element.appendChild(document.createTextNode(text));
        root.appendChild(element);
    }

    QFile file(QDir(folder).filePath(serverName + QStringLiteral(" logs ") + dayText
                                     + QStringLiteral(".xml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream stream(&file);
    document.save(stream, 4);
    stream.flush();
    file.close();
    return file.error() == QFileDevice::NoError;
}

} // namespace DVCore
