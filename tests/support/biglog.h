#pragma once
// A busy shop's log database for tests of the server program: rows of job
// messages written straight into "ServerLogs.db3" as the server stores
// them, and the peak memory of a process. Header only; the test links
// Qt6::Sql.
#include "core/environment/logrecord.h"
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace TestSupport {

// Appends `rows` messages of module "Move", one a millisecond from `start`,
// to the log database `file`, whose job names "_<id>_job <n>.pdf" count up
// from 0; makes the table first (the schema the server writes, without its
// index, as an earlier version left it) when `createTable`. False on any
// failure.
inline bool fillLogMessages(const QString &file, int rows, const QDateTime &start, bool createTable)
{
    const QString connection = QStringLiteral("fillLogMessages");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        QSqlQuery query(db);
        ok = db.open()
            && (!createTable
                || query.exec(QStringLiteral(
                    "create table logmessages (id integer primary key autoincrement, itemtime text not null, "
                    "type text not null, module text, operation text, argument text, ticket text, flow text, "
                    "element text, user text, folder text, outfolder text, file text, outfile text)")))
            && db.transaction()
            && query.prepare(QStringLiteral(
                "insert into logmessages (itemtime, type, module, operation, argument, ticket, flow, element, "
                "user, folder, outfolder, file, outfile) values (?, 'info', 'Move', "
                "'Moved job to folder ''%1''', 'Out', ?, 'Logs', 'In', '', '/shop/In', '/shop/Out', ?, ?)"));
        for (int i = 0; ok && i < rows; ++i) {
            const QString name =
                QStringLiteral("_%1_job %2.pdf").arg(i % 60000, 5, 10, QLatin1Char('0')).arg(i);
            query.bindValue(0, LogRecord::formatTime(start.addMSecs(i)));
            query.bindValue(1, name.mid(1, 5));
            query.bindValue(2, name);
            query.bindValue(3, name);
            ok = query.exec();
        }
        ok = ok && db.commit();
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// The peak resident memory of process `pid` so far (VmHWM), in KiB; -1
// unknown.
inline qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace TestSupport
