#pragma once
// The log database thread. Library-internal: only the log manager queues
// work for it.
#include "core/environment/logmanager.h"
#include "core/environment/sqlbatchthread_p.h"
#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <chrono>
#include <optional>

struct sqlite3_stmt;

namespace DVCore {

// Owns the connection to "ServerLogs.db3" and runs every statement on it:
// the only user of the connection, which has a name of its own. Messages
// and the other batched requests are committed in batches (see
// SqlBatchThread); every operation below runs on this thread. Failures are
// reported through the log manager's console and text log (writeDatabaseReport).
//
// While open the file is kept in write-ahead-log mode: a commit appends to
// "ServerLogs.db3-wal" instead of making, writing and deleting a rollback
// journal, and readers in other processes (the designer's panes) neither
// wait for the writer nor make its commits wait. A kill -9 keeps every
// committed row (the log is in the system's cache however synchronous is
// set; the next open replays it). The log is copied into the file itself
// whenever the writer has been idle a moment, and before the file is
// closed, where the file goes back to rollback-journal mode when no other
// connection holds it, so the file alone holds everything once the server
// is quiet or stopped. A file system that cannot hold the log leaves the
// file in rollback-journal mode.
class LogManagerThread : public SqlBatchThread
{
public:
    explicit LogManagerThread(LogManager *manager);
    // Ends the writer after every queued request.
    ~LogManagerThread() override;

    QString connectionName() const { return m_ConnectionName; }

    // The operations. A false result means a statement failed; inside a
    // batch it is not reported and the operation stops there.

    // 0 opened, 1 failed, 2 opened but the last stored record is not the
    // end record of a logging period.
    int setDatabaseFiles(const QString &path);
    bool addLogItem(const QDateTime &time, const LogMessage &message);
    bool addJobStateItem(const QString &state, const QDateTime &since);
    bool addFolderStatItem(const QString &folder, const QDateTime &since);
    bool deleteLogItems(int seconds);
    bool deleteStatisticsItems();
    void setLogMessaging(LogMessaging mode);
    bool startServerLog();
    bool stopServerLog();
    // Closes and removes the connection; the writer ends after the requests
    // already queued.
    void closeDatabase();
    // Replaces `records`.
    bool getLogRecords(const QString &after, QList<LogRecord> &records, const RecFlags &flags,
                       int limit);
    // Executes the prepared `query`, a select of the columns of
    // s_selectRecords, and appends one record per row.
    bool getLogRecords(QSqlQuery &query, QList<LogRecord> &records);
    // Exports every day from `firstDay` ("yyyy-MM-dd") to yesterday that has
    // not been exported yet.
    void exportToXml(const QString &firstDay, const QString &serverName, const QString &folder);
    // True when the day's file was written.
    bool exportForDate(const QDate &day, const QString &serverName, const QString &folder);
    static QString getTimeStamp(const QDateTime &time);

protected:
    void writerStarted() override;
    void writerEnding() override;
    void writerIdle() override; // copies the write-ahead log into the file
    bool execute(SqlBatchRequest &request, bool inBatch) override;
    QSqlDatabase batchConnection() const override;
    void reportCommitFailure(int requests, const QString &error) override;
    void batchCommitted() override;

private:
    enum class StatTable { JobState, FolderStat };
    bool addStatItem(StatTable table, const QString &key, const QDateTime &since);
    // Creates the missing tables and writes the start record; the result of
    // setDatabaseFiles.
    int prepareTables(QSqlDatabase &db);
    bool execute(QSqlQuery &query);         // reports a failure outside a batch
    bool execute(const QString &statement); // reports a failure outside a batch
    // A failure that the file can't be written goes to reportWriteFailure.
    void reportSqlError(const QString &databaseText, int code);
    // The file can't be written (full, read-only): said once, then at most
    // every minute while it lasts, with the rows lost (`row`: one more);
    // never stored itself.
    void reportWriteFailure(const QString &databaseText, bool row);
    // A report of module "Control" to the console and the text log.
    void say(Severity severity, const QString &operation, const QString &argument);
    // A write went through: ends a failing spell with one message.
    void writeSucceeded();
    // After a big delete: the freed pages back to the file system and the
    // write-ahead log cut back.
    void giveSpaceBack();
    // The freed pages back to the file system (a file that can give them
    // back one by one), and the write-ahead log cut back: between the
    // steps of a big delete.
    void givePagesBack();
    // More than half of the file's pages are free.
    bool mostlyFree();
    bool openConnection(); // opens on the last database name; reports a failure
    void releaseConnection(); // forgets the prepared statements, closes and removes
    // Puts the open file into write-ahead-log mode; false (and the file as
    // it was) when SQLite cannot use the log there.
    bool enterWal(QSqlDatabase &db);
    // Copies the log into the file and leaves write-ahead-log mode, so
    // that the file alone is complete; each step that another connection
    // blocks is given up at once. Prepared statements are gone first.
    void leaveWal(QSqlDatabase &db);

    LogManager *const m_pManager;
    const QString m_ConnectionName;
    // Writer thread only:
    bool m_Reporting = true; // false while a batch runs
    // The message insert, prepared on first use per opened file straight on
    // the connection's SQLite handle (binding through QSqlQuery costs more
    // than the insert itself); finalized before the file closes.
    sqlite3_stmt *m_InsertMessage = nullptr;
    void dropInsertMessage();
    bool m_Wal = false; // the open file is in write-ahead-log mode
    bool m_WriteFailing = false; // writes fail since the last report of it
    qint64 m_RowsLost = 0;       // messages not stored in this failing spell
    std::chrono::steady_clock::time_point m_LastFailureReport;
};

} // namespace DVCore
