#pragma once
// Shared by the database benchmarks: reads back what a run stored, through
// a connection of its own, after the project's manager has closed the file.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace Bench {

// The number `countQuery` ("select count(*) ...") gives on the SQLite file
// `file`; -1 when the file can't be opened or the query fails.
inline int countRows(const QString &file, const QString &countQuery)
{
    const QString connection = QStringLiteral("count");
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(countQuery) && query.next())
                count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return count;
}

} // namespace Bench
