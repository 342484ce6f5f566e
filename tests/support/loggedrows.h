#pragma once
// The messages a server program stored in its log database, read while it
// runs (read-only, waiting out its writer), for tests of the real program.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace TestSupport {

// "operation|argument|file|outfile" of each message of the log database
// `database` whose type is `type` ("info", "warning", "error", …) and whose
// operation is like `operation` (SQL LIKE), oldest first.
inline QStringList loggedRows(const QString &database, const QString &type, const QString &operation)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("loggedRows"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("select operation, argument, file, outfile from logmessages "
                                         "where type = :type and operation like :operation order by id"));
            query.bindValue(QStringLiteral(":type"), type);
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
    QSqlDatabase::removeDatabase(QStringLiteral("loggedRows"));
    return rows;
}

} // namespace TestSupport
