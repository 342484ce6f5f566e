#pragma once
// The messages a server program stored in its log database, read while it
// runs (read-only, waiting out its writer), for tests of the real program.
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace TestSupport {

// The `columns` of the messages of the log database `database` that match
// `where` (with its bound `values`), oldest first, joined by "|".
inline QStringList loggedColumns(const QString &database, const QStringList &columns, const QString &where,
                                 const QList<QPair<QString, QString>> &values)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("loggedRows"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("select %1 from logmessages where %2 order by id")
                              .arg(columns.join(QStringLiteral(", ")), where));
            for (const auto &value : values)
                query.bindValue(value.first, value.second);
            if (query.exec()) {
                while (query.next()) {
                    QStringList row;
                    for (int i = 0; i < columns.size(); ++i)
                        row << query.value(i).toString();
                    rows << row.join(QLatin1Char('|'));
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("loggedRows"));
    return rows;
}

// "operation|argument|file|outfile" of each message of the log database
// `database` whose type is `type` ("info", "warning", "error", …) and whose
// operation is like `operation` (SQL LIKE), oldest first.
inline QStringList loggedRows(const QString &database, const QString &type, const QString &operation)
{
    return loggedColumns(database, {QStringLiteral("operation"), QStringLiteral("argument"), QStringLiteral("file"),
                                    QStringLiteral("outfile")},
                         QStringLiteral("type = :type and operation like :operation"),
                         {{QStringLiteral(":type"), type}, {QStringLiteral(":operation"), operation}});
}

// "type|operation|argument|element" of each message of any type whose
// operation is like `operation`, oldest first.
inline QStringList loggedRowsOfElements(const QString &database, const QString &operation = QStringLiteral("%"))
{
    return loggedColumns(database, {QStringLiteral("type"), QStringLiteral("operation"), QStringLiteral("argument"),
                                    QStringLiteral("element")},
                         QStringLiteral("operation like :operation"), {{QStringLiteral(":operation"), operation}});
}

} // namespace TestSupport
