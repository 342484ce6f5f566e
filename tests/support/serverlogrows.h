#pragma once
// The rows of a server's log database (the "logmessages" table of
// "logs/ServerLogs.db3" in its application data folder), read while the
// server runs, for tests that run the server program. The test links
// Qt6::Sql.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace TestSupport {

// "type|operation|argument|element" of every row whose operation matches
// `operation` (SQL "like", "%" for all), oldest first; empty when the
// database can't be read yet.
inline QStringList serverLogRows(const QString &appData, const QString &operation = QStringLiteral("%"))
{
    const QString connection = QStringLiteral("serverLogRows");
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(appData + QStringLiteral("/logs/ServerLogs.db3"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("select type, operation, argument, element from logmessages "
                                         "where operation like :operation order by id"));
            query.bindValue(QStringLiteral(":operation"), operation);
            if (query.exec()) {
                while (query.next())
                    rows << query.value(0).toString() + QLatin1Char('|') + query.value(1).toString()
                            + QLatin1Char('|') + query.value(2).toString() + QLatin1Char('|')
                            + query.value(3).toString();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

} // namespace TestSupport
