#pragma once
// Reads and prepares database files through the sqlite3 command-line tool,
// independently of the library's own readers.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace SqliteTool {

// Runs `sql` on `file`; NULL values print as "NULL", columns are joined by
// "|" and rows by "\n". Fails the current test when the tool fails.
inline QString run(const QString &file, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {QStringLiteral("-batch"), QStringLiteral("-nullvalue"), QStringLiteral("NULL"),
                   file, sql});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning("sqlite3 failed on %s: %s", qPrintable(sql),
                 process.readAllStandardError().constData());
        return QStringLiteral("<sqlite3 failed>");
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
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
