#include "scriptapi/database/datasource.h"
#include "scriptapi/database/databaseconversion.h"
#include "scriptapi/database/statement.h"
#include "core/environment/iloginterface.h"
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>

namespace {

// Guards the connection-name counter and the check-then-register of a name
// with Qt's SQL module, for every data source of the process. Lock order:
// this mutex, then Qt's own registry lock (Qt never calls back into us).
// Nothing else is done under it: opening a connection may take long and
// runs outside.
QMutex &connectMutex()
{
    static QMutex mutex;
    return mutex;
}

int g_nextConnectionNumber = 0; // guarded by connectMutex()

// One connection opens at a time in the process. ODBC drivers and the
// driver manager keep per-connection texts (file names, configuration
// paths) in static buffers while they connect, so two opens at once would
// overwrite each other's. Taken alone, never with connectMutex().
QMutex &openMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

namespace Database8 {

SDataSource::SDataSource(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log)
{
    setObjectName(QStringLiteral("DataSource"));
}

SDataSource::~SDataSource()
{
    disconnect();
}

QString SDataSource::nextConnectionName()
{
    for (;;) {
        const QString name =
            QStringLiteral("DatabaseClass%1").arg(g_nextConnectionNumber++);
        if (!QSqlDatabase::contains(name))
            return name;
    }
}

bool SDataSource::connect(const QString &dsn, const QString &user, const QString &password,
                          const QString &_queryCodec, const QString &_dataCodec)
{
    // An earlier connection stays open (statements may still use it) until
    // disconnect closes them all.
    if (m_database) {
        m_earlierDatabases.append(*m_database);
        m_earlierNames.append(m_connectionName);
        m_database.reset();
    }
    {
        QMutexLocker locker(&connectMutex());
        m_connectionName = nextConnectionName();
        m_database = std::make_unique<QSqlDatabase>(
            QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connectionName));
    }
    m_queryCodec = _queryCodec;
    m_dataCodec = _dataCodec;

    m_database->setDatabaseName(convertTo(dsn, m_queryCodec));
    if (!user.isEmpty())
        m_database->setUserName(convertTo(user, m_queryCodec));
    if (!password.isEmpty())
        m_database->setPassword(convertTo(password, m_queryCodec));
    bool opened = false;
    {
        QMutexLocker locker(&openMutex());
        opened = m_database->open();
    }
    if (opened)
        return true;

    // Neither the dsn nor the driver's text may carry the password into the
    // log.
    QString error = maskedConnectionText(m_database->lastError().text());
    if (!password.isEmpty()) {
        error.replace(password, QLatin1String("***"));
        error.replace(convertTo(password, m_queryCodec), QLatin1String("***"));
    }
    DVCore::ILogInterface *log = getLogInterface();
    log->log(DVCore::SevDebug, QStringLiteral("Failed to connect to [%1] database."),
             maskedConnectionText(dsn), false);
    log->log(DVCore::SevDebug, QStringLiteral("Database error is [%1]."), error, false);
    return false;
}

bool SDataSource::connect(const QString &dsn, const QString &user, const QString &password,
                          const QString &_queryCodec)
{
    return connect(dsn, user, password, _queryCodec, QString());
}

bool SDataSource::connect(const QString &dsn, const QString &user, const QString &password)
{
    return connect(dsn, user, password, QString(), QString());
}

bool SDataSource::connect(const QString &dsn, const QString &user)
{
    return connect(dsn, user, QString(), QString(), QString());
}

bool SDataSource::connect(const QString &dsn)
{
    return connect(dsn, QString(), QString(), QString(), QString());
}

void SDataSource::disconnect()
{
    // Queries go before their connections: Qt keeps a connection that a
    // query still holds.
    const QList<Statement *> statements = m_statements;
    m_statements.clear();
    for (Statement *statement : statements)
        statement->deleteQuery(true);
    // A statement cut off earlier may still hold a query on a connection.
    const QList<QPointer<Statement>> holders = m_queryHolders;
    m_queryHolders.clear();
    for (const QPointer<Statement> &statement : holders) {
        if (statement)
            statement->deleteQuery(false);
    }

    QStringList names = m_earlierNames;
    if (!m_connectionName.isEmpty())
        names.append(m_connectionName);
    for (QSqlDatabase &database : m_earlierDatabases)
        database.close();
    m_earlierDatabases.clear();
    m_earlierNames.clear();
    if (m_database) {
        m_database->close();
        m_database.reset();
    }
    m_connectionName.clear();
    // Every handle is gone now, so Qt removes the connections silently.
    for (const QString &name : std::as_const(names))
        QSqlDatabase::removeDatabase(name);
}

bool SDataSource::isConnected() const
{
    return m_database && m_database->isOpen();
}

void SDataSource::registerStatement(QObject *inStat)
{
    if (auto *statement = qobject_cast<Statement *>(inStat))
        addStatement(statement);
}

void SDataSource::deleteStatement(QObject *inStat)
{
    if (auto *statement = qobject_cast<Statement *>(inStat))
        removeStatement(statement);
}

void SDataSource::addStatement(Statement *statement)
{
    // A statement links to one data source at a time.
    SDataSource *previous = statement->dataSource();
    if (previous && previous != this)
        previous->removeStatement(statement);
    m_statements.append(statement);
    statement->m_dataSource = this;
}

void SDataSource::removeStatement(Statement *statement)
{
    m_statements.removeAll(statement);
    if (statement->dataSource() == this)
        statement->cutFromDataSource();
}

} // namespace Database8
