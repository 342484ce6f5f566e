#pragma once
#include "designer/userspane/userspane.h"
#include "core/jobs/userdatabase.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

// A users database file made by a test, read and written through a
// connection of its own (as the server's would be).
class UserDbFixture
{
public:
    // Qt keeps connections by name, and adding a name again replaces the older connection. The
    // shared counter keeps them apart: the first fixture is "fixture-1", the next "fixture-2".
    explicit UserDbFixture(const QString &path)
        : m_path(path)
        , m_name(QStringLiteral("fixture-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~UserDbFixture()
    {
        // The false keeps Qt from opening the connection again just to close it. The temporary
        // handle is gone at the end of this statement, as removeDatabase needs no handle to be in
        // use.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // The tables the server creates.
    bool create()
    {
        // The chain stops at the first statement that fails. A second call on the same file fails
        // too, since the tables are there already.
        return run(QStringLiteral(
                   "create table users (id integer primary key autoincrement, name text not null "
                   "unique, fullname text, email text, usersgroup integer not null, password text)"))
            && run(QStringLiteral("create table groups (id integer primary key autoincrement, "
                                  "name text not null unique, allgroups integer, allsubmitpoints "
                                  "integer, allcheckpoints integer)"))
            && run(QStringLiteral("create table cansee (parent integer not null, child integer not null)"))
            && run(QStringLiteral("create table points (id integer primary key autoincrement, "
                                  "flowid text not null, elementid text not null, type text not "
                                  "null, pointexists integer)"))
            && run(QStringLiteral("create table permissions (usersgroup integer not null, point "
                                  "integer not null)"));
    }

    bool run(const QString &statement, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        query.prepare(statement);
        // Values are bound by position, so their order must match the placeholders in the
        // statement.
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec()) {
            qWarning("fixture: %s", qPrintable(query.lastError().text()));
            return false;
        }
        return true;
    }

    // Each row's columns joined by "|".
    QStringList rows(const QString &select)
    {
        QStringList result;
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (!query.exec(select)) {
            qWarning("fixture: %s", qPrintable(query.lastError().text()));
            // A failed query gives one odd row, so a test does not mistake it for an empty table.
            return {QStringLiteral("<error>")};
        }
        while (query.next()) {
            QStringList columns;
            // A NULL column becomes an empty text: id 1, name "a" and a NULL give "1|a|".
            for (int c = 0; c < query.record().count(); ++c)
                columns << query.value(c).toString();
            result << columns.join(QLatin1Char('|'));
        }
        return result;
    }

    QString value(const QString &select)
    {
        // Takes the first row. No rows give an empty string, a failed query "<error>".
        const QStringList all = rows(select);
        return all.isEmpty() ? QString() : all.first();
    }

private:
    QString m_path;
    QString m_name;
    static inline int s_count = 0;
};

// The flow manager's side: points of flows and their names.
class FakePoints : public Omvika::UsersPanePoints
{
public:
    struct Point
    {
        QString flowId;
        QString elementId;
        DVCore::PointType type;
        QString name;
    };
    // Set to false, it makes loadUserData leave the stored points alone.
    bool holds = true;
    QList<Point> points;
    QMap<QString, QString> flowNames;
    // Counts the getPointList calls.
    int listed = 0;

    bool holdsServerFlows() const override { return holds; }
    // The points are new objects on each call and belong to the caller, which deletes them.
    QList<DVCore::MiraboPoint *> getPointList() override
    {
        ++listed;
        QList<DVCore::MiraboPoint *> list;
        for (const Point &p : std::as_const(points))
            list.append(new DVCore::MiraboPoint(p.flowId, p.elementId, p.type));
        return list;
    }
    QString getObjectName(const QString &flowId, const QString &elementId) override
    {
        // Both ids must match; an unknown point gives an empty name.
        for (const Point &p : std::as_const(points))
            if (p.flowId == flowId && p.elementId == elementId)
                return p.name;
        return QString();
    }
    QString getFlowName(const QString &flowId) override { return flowNames.value(flowId); }
};

// The pane with its warnings recorded and its password dialog answered.
class RecordingUsersPane : public Omvika::UsersPane
{
public:
    using Omvika::UsersPane::UsersPane;
    QStringList warnings; // "title: text"
    bool realDialogs = false;
    QString password;     // the answer when not real; empty: cancelled

protected:
    void showWarning(const QString &title, const QString &text) override
    {
        // Recorded before a real dialog opens, as that one blocks until it is closed.
        warnings << title + QStringLiteral(": ") + text;
        if (realDialogs)
            Omvika::UsersPane::showWarning(title, text);
    }
    bool askPassword(QString &answer) override
    {
        if (realDialogs)
            return Omvika::UsersPane::askPassword(answer);
        // The answer is written even when it is empty; the return value is what tells the pane to
        // stop.
        answer = password;
        return !password.isEmpty();
    }
};
