#pragma once
// The log database thread. Library-internal: only the log manager queues
// work for it.
#include "core/environment/logmanager.h"
#include "core/environment/sqlbatchthread_p.h"
#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <optional>

namespace DVCore {

// Owns the connection to "ServerLogs.db3" and runs every statement on it:
// the only user of the connection, which has a name of its own. Messages
// and the other batched requests are committed in batches (see
// SqlBatchThread); every operation below runs on this thread. Failures are
// reported through the log manager's console and text log (writeDatabaseReport).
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
    bool getLogRecords(const QString &after, QList<LogRecord> &records, const RecFlags &flags);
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
    bool execute(SqlBatchRequest &request, bool inBatch) override;
    QSqlDatabase batchConnection() const override;
    void reportCommitFailure(int requests, const QString &error) override;

private:
    enum class StatTable { JobState, FolderStat };
    bool addStatItem(StatTable table, const QString &key, const QDateTime &since);
    // Creates the missing tables and writes the start record; the result of
    // setDatabaseFiles.
    int prepareTables(QSqlDatabase &db);
    bool execute(QSqlQuery &query);         // reports a failure outside a batch
    bool execute(const QString &statement); // reports a failure outside a batch
    void reportSqlError(const QString &databaseText);
    bool openConnection(); // opens on the last database name; reports a failure
    void releaseConnection(); // forgets the prepared statements, closes and removes

    LogManager *const m_pManager;
    const QString m_ConnectionName;
    // Writer thread only:
    bool m_Reporting = true; // false while a batch runs
    std::optional<QSqlQuery> m_InsertMessage; // prepared on first use per opened file
};

} // namespace DVCore
