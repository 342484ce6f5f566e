#pragma once
// The log database thread. Library-internal: only the log manager posts
// work to it.
#include "core/environment/logmanager.h"
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

class QSqlQuery;
class QEvent;

namespace DVCore {

class LogManagerThread;

// Receives the database requests inside the database thread, runs the
// matching operation and marks the request's token done.
class LogManagerListener : public QObject
{
    Q_OBJECT
public:
    explicit LogManagerListener(LogManagerThread *thread);
    bool event(QEvent *event) override;

private:
    LogManagerThread *m_pThread;
};

// Owns the connection to "ServerLogs.db3" and runs every statement on it.
// The connection has a name of its own and is used only on this thread;
// every operation below runs here, called by the listener.
class LogManagerThread : public QThread
{
    Q_OBJECT
public:
    explicit LogManagerThread(LogManager *manager);
    ~LogManagerThread() override;

    // Waits in steps of `stepMs` until run() has registered the connection
    // and created the listener; false when the thread ended first.
    bool waitUntilReady(unsigned long stepMs);
    LogManagerListener *listener() const;
    // A request is handed over: its fields, written before, are published
    // to this thread. Qt's event queue orders them as well, but under a
    // lock inside Qt that ThreadSanitizer cannot see.
    void handOver() { m_HandOver.fetch_add(1, std::memory_order_release); }
    // The listener takes a request over before it reads it.
    void takeOver() const { m_HandOver.load(std::memory_order_acquire); }
    QString connectionName() const { return m_ConnectionName; }

    // 0 opened, 1 failed, 2 opened but the last stored record is not the
    // end record of a logging period.
    int setDatabaseFiles(const QString &path);
    void addLogItem(const QDateTime &time, const LogMessage &message);
    void addJobStateItem(const QString &state, const QDateTime &since);
    void addFolderStatItem(const QString &folder, const QDateTime &since);
    void deleteLogItems(int seconds);
    void deleteStatisticsItems();
    void setLogMessaging(LogMessaging mode);
    void startServerLog();
    void stopServerLog();
    // Closes and removes the connection and ends the event loop.
    void closeDatabase();
    void getLogRecords(const QString &after, QList<LogRecord> &records, const RecFlags &flags);
    // Executes the prepared `query` and appends one record per row.
    void getLogRecords(QSqlQuery &query, QList<LogRecord> &records);
    // Exports every day from `firstDay` ("yyyy-MM-dd") to yesterday that has
    // not been exported yet.
    void exportToXml(const QString &firstDay, const QString &serverName, const QString &folder);
    // True when the day's file was written.
    bool exportForDate(const QDate &day, const QString &serverName, const QString &folder);
    static QString getTimeStamp(const QDateTime &time);

protected:
    void run() override;

private:
    enum class StatTable { JobState, FolderStat };
    void addStatItem(StatTable table, const QString &key, const QDateTime &since);
    bool execute(QSqlQuery &query);         // reports a failure
    bool execute(const QString &statement); // reports a failure
    void reportSqlError(const QString &databaseText);
    bool openConnection(); // opens on the last database name; reports a failure

    LogManager *const m_pManager;
    const QString m_ConnectionName;
    LogManagerListener *m_pListener = nullptr; // created and deleted by run()
    mutable QMutex m_ReadyMutex; // guards m_pListener
    QWaitCondition m_ReadyCondition;
    std::atomic<bool> m_Ready{false};
    std::atomic<unsigned> m_HandOver{0}; // see handOver()
};

} // namespace DVCore
