/*
 * Runs statements on one SQLite connection that Qt's connection registry holds under a name. The
 * object keeps just that name, and an empty name means closed. open() registers and opens the
 * connection, exec() looks it up again for each statement and copies the rows out, and close(),
 * which open() and the destructor also call, unregisters it.
 */
#include "core/environment/sqlreadconnection.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace DVCore {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");

int nativeNumber(const QSqlError &error)
{
    bool ok = false;
    const int number = error.nativeErrorCode().toInt(&ok);
    return ok ? number : -1;
}

} // namespace

SqlReadConnection::~SqlReadConnection()
{
    close();
}

bool SqlReadConnection::open(const QString &name, const QString &path, QString *errorText)
{
    close();
    bool opened = false;
    QString error;
    {
        // The handle lives in an inner block because removeDatabase() must not run while a
        // QSqlDatabase or query of that name is still in use. The error text is copied out before
        // the handle goes.
        QSqlDatabase database = QSqlDatabase::addDatabase(kDriver, name);
        database.setDatabaseName(path);
        opened = database.open();
        if (!opened)
            error = database.lastError().text();
    }
    if (!opened) {
        QSqlDatabase::removeDatabase(name);
        if (errorText)
            *errorText = error;
        return false;
    }
    m_name = name;
    return true;
}

void SqlReadConnection::close()
{
    if (m_name.isEmpty())
        return;
    {
        // With false the lookup does not open a closed connection just to close it again.
        QSqlDatabase database = QSqlDatabase::database(m_name, false);
        if (database.isValid())
            database.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

SqlReadConnection::Result SqlReadConnection::exec(const QString &statement,
                                                  const QVariantList &values) const
{
    Result result;
    if (m_name.isEmpty()) {
        result.errorNumber = -1;
        result.errorText = QStringLiteral("No database connection is open");
        return result;
    }
    // Looked up by name and opened again when the driver closed it.
    QSqlDatabase database = QSqlDatabase::database(m_name, true);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    if (ok) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok) {
        result.errorNumber = nativeNumber(query.lastError());
        result.errorText = query.lastError().text();
        return result;
    }
    // A statement that yields no columns, such as an INSERT, gives 0 here and leaves `rows` empty.
    const int columns = query.record().count();
    while (query.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(query.value(i));
        result.rows.append(row);
    }
    result.ok = true;
    return result;
}

} // namespace DVCore
