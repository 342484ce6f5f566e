#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class QSqlDatabase;

namespace Database8 {

class Statement;

// The script class "DataSource": one connection to an ODBC data source
// through Qt's "QODBC" driver, registered with Qt's SQL module under a
// process-wide unique name "DatabaseClass%1". It carries the codec names of
// text sent to the database (query codec) and read from it (data codec),
// which its statements copy. Used on the thread of its call (Qt's database
// handles are bound to the thread that made them); connect() may run on
// several threads at once.
class VESPID_EXPORT SDataSource : public FrameworkObject
{
    Q_OBJECT
public:
    SDataSource(IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    // Disconnects.
    ~SDataSource() override;
    SDataSource(const SDataSource &) = delete;
    SDataSource &operator=(const SDataSource &) = delete;

    // The name of the newest connection; empty before connect and after
    // disconnect.
    QString connectionName() const { return m_connectionName; }
    // The newest connection; null before connect and after disconnect.
    QSqlDatabase *database() const { return m_database.get(); }
    QString queryCodec() const { return m_queryCodec; }
    QString dataCodec() const { return m_dataCodec; }
    QList<Statement *> statements() const { return m_statements; }

    // The name the next connection gets: "DatabaseClass%1" with the first
    // unused number from a process-wide counter that never goes back. Only
    // the counter is process-wide; the caller must hold the connect mutex
    // until the name is registered (connect() does).
    static QString nextConnectionName();

public slots:
    // Opens a new connection to the dsn (a data source name or a full ODBC
    // connection string) and makes it the newest; an earlier connection
    // stays open until disconnect. False when it did not open, after two
    // debug messages (dsn and driver error, with password values masked).
    bool connect(const QString &dsn, const QString &user, const QString &password,
                 const QString &_queryCodec, const QString &_dataCodec);
    bool connect(const QString &dsn, const QString &user, const QString &password,
                 const QString &_queryCodec);
    bool connect(const QString &dsn, const QString &user, const QString &password);
    bool connect(const QString &dsn, const QString &user);
    bool connect(const QString &dsn);
    // Ends the queries of every registered statement and cuts them off,
    // then closes and unregisters every connection of this data source.
    void disconnect();
    // Whether the newest connection exists and is open.
    bool isConnected() const;
    // Appends the statement (again when it is already listed).
    void registerStatement(QObject *inStat);
    // Removes every occurrence of the statement and cuts its link here.
    void deleteStatement(QObject *inStat);

private:
    friend class Statement;
    void addStatement(Statement *statement);
    void removeStatement(Statement *statement);

    std::unique_ptr<QSqlDatabase> m_database; // the newest connection
    QString m_connectionName;
    // Connections an earlier connect made, closed by disconnect.
    QList<QSqlDatabase> m_earlierDatabases;
    QStringList m_earlierNames;
    QList<Statement *> m_statements; // not owned
    // Every statement that made a query on one of these connections, listed
    // or not: disconnect ends their queries before the connections go.
    QList<QPointer<Statement>> m_queryHolders;
    QString m_queryCodec;
    QString m_dataCodec;
};

} // namespace Database8
