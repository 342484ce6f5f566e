#pragma once
#include "core/environment/logrecord.h"
#include <QDateTime>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

// A second process that writes a log database the way the server does: the
// sqlite3 command-line program runs each statement on the file.
class LogDbWriter
{
public:
    explicit LogDbWriter(const QString &path)
        : m_path(path)
    {
    }

    // Runs `sql` in its own sqlite3 process; true when it succeeded.
    bool run(const QString &sql) const
    {
        QProcess process;
        process.start(QStringLiteral("sqlite3"), {m_path, sql});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            qWarning("sqlite3 failed: %s", process.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    bool create() const
    {
        return run(QStringLiteral(
            "create table logmessages (id integer primary key autoincrement, itemtime text not "
            "null, type text not null, module text, operation text, argument text, ticket text, "
            "flow text, element text, user text, folder text, outfolder text, file text, outfile "
            "text);"));
    }

    // One row `minutesAgo` minutes old; texts are test data without quotes.
    static QString insert(const QString &type, const QString &operation, int minutesAgo = 1,
                          const QString &flow = QString(), const QString &file = QString(),
                          const QString &module = QStringLiteral("Tool"))
    {
        const QString time =
            LogRecord::formatTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
        return QStringLiteral("insert into logmessages (itemtime, type, module, operation, flow, "
                              "file) values ('%1', '%2', '%3', '%4', '%5', '%6');")
            .arg(time, type, module, operation, flow, file);
    }

    bool append(const QStringList &inserts) const { return run(inserts.join(QLatin1Char(' '))); }

private:
    QString m_path;
};
