#pragma once
// Reads and prepares database files through a connection of the test's
// own, independently of the library's readers. In-process on purpose: a
// child process (the sqlite3 tool) forks the multi-threaded test, and
// ThreadSanitizer loses track of the test's earlier accesses after a fork.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <atomic>

namespace SqliteTool {

// The statements of `sql`, cut at the semicolons outside quotes.
inline QStringList statements(const QString &sql)
{
    QStringList result;
    QString current;
    QChar quote;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            if (!current.trimmed().isEmpty())
                result.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.trimmed().isEmpty())
        result.append(current.trimmed());
    return result;
}

// Runs `sql` on `file` (made when missing), statement by statement; NULL
// values print as "NULL", columns are joined by "|" and rows by "\n".
// "<sqlite3 failed>", with a warning, when a statement fails. With
// `whole`, `sql` is one statement that may hold semicolons (a trigger).
inline QString run(const QString &file, const QString &sql, bool whole = false)
{
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("sqlitetool-%1").arg(++serial);
    QStringList rows;
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            for (const QString &statement : whole ? QStringList{sql} : statements(sql)) {
                QSqlQuery query(db);
                if (!query.exec(statement)) {
                    error = query.lastError().text();
                    break;
                }
                while (query.next()) {
                    QStringList columns;
                    for (int i = 0; i < query.record().count(); ++i) {
                        const QVariant value = query.value(i);
                        columns.append(value.isNull() ? QStringLiteral("NULL") : value.toString());
                    }
                    rows.append(columns.join(QLatin1Char('|')));
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!error.isEmpty()) {
        qWarning("sqlite3 failed on %s: %s", qPrintable(sql), qPrintable(error));
        return QStringLiteral("<sqlite3 failed>");
    }
    return rows.join(QLatin1Char('\n')).trimmed();
}

// The statement that made `table`, as SQLite keeps it.
inline QString createStatement(const QString &file, const QString &table)
{
    return run(file, QStringLiteral("select sql from sqlite_master where type = 'table' "
                                    "and name = '%1';").arg(table));
}

inline QStringList tables(const QString &file)
{
    const QString out = run(file, QStringLiteral("select name from sqlite_master where type = "
                                                 "'table' and name not like 'sqlite_%' order "
                                                 "by name;"));
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

// The five create statements of the user database.
inline const QStringList &userSchema()
{
    static const QStringList statements = {
        QStringLiteral("create table users (id integer primary key autoincrement, name text not "
                       "null unique, fullname text, email text, usersgroup integer not null, "
                       "password text)"),
        QStringLiteral("create table groups (id integer primary key autoincrement, name text "
                       "not null unique, allgroups integer, allsubmitpoints integer, "
                       "allcheckpoints integer)"),
        QStringLiteral("create table cansee (parent integer not null, child integer not null)"),
        QStringLiteral("create table points (id integer primary key autoincrement, flowid text "
                       "not null, elementid text not null, type text not null, pointexists "
                       "integer)"),
        QStringLiteral("create table permissions (usersgroup integer not null, point integer "
                       "not null)"),
    };
    return statements;
}

// A create statement as SQLite keeps it in its schema: the leading
// keywords in capitals, the rest byte for byte.
inline QString storedForm(const QString &statement)
{
    QString stored = statement;
    if (stored.startsWith(QLatin1String("create table ")))
        stored.replace(0, 13, QStringLiteral("CREATE TABLE "));
    return stored;
}

// Creates the user database tables named (all when `only` is empty).
inline void createUserSchema(const QString &file, const QStringList &only = {})
{
    const QStringList names = {QStringLiteral("users"), QStringLiteral("groups"),
                               QStringLiteral("cansee"), QStringLiteral("points"),
                               QStringLiteral("permissions")};
    QString sql;
    for (int i = 0; i < names.size(); ++i) {
        if (only.isEmpty() || only.contains(names.at(i)))
            sql += userSchema().at(i) + QStringLiteral(";\n");
    }
    run(file, sql);
}

} // namespace SqliteTool
