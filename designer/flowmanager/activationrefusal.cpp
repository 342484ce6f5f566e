#include "designer/flowmanager/activationrefusal.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <functional>

namespace Omvika::ActivationRefusal {

namespace {

// What the server's activation logs when it refuses, as the texts begin.
const QString kCantActivate = QStringLiteral("Flow '%1' can't be activated: ");
const QString kActivated = QStringLiteral("Flow '%1' was activated");
const QStringList kOtherRefusals{QStringLiteral("Flow '%1' is not ready for activation"),
                                 QStringLiteral("Another flow with a global problem jobs folder is already active")};
constexpr int kMostReasons = 5;

// Runs `read` on a read-only connection of its own to the database.
void withDatabase(const QString &database, const std::function<void(QSqlDatabase &)> &read)
{
    if (database.isEmpty())
        return;
    static std::atomic<int> s_connections{0};
    const QString name = QStringLiteral("ActivationRefusal-%1").arg(++s_connections);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (db.open())
            read(db);
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

QStringList latestReasons(const QString &database, const QString &flowName)
{
    QStringList reasons;
    withDatabase(database, [&](QSqlDatabase &db) {
        // The refusals count from the flow's last activation on.
        qint64 afterId = 0;
        QSqlQuery last(db);
        last.prepare(QStringLiteral("select max(id) from logmessages where operation = :activated and "
                                    "(flow = :flow or argument = :flow)"));
        last.bindValue(QStringLiteral(":activated"), kActivated);
        last.bindValue(QStringLiteral(":flow"), flowName);
        if (last.exec() && last.next() && !last.value(0).isNull())
            afterId = last.value(0).toLongLong();
        QSqlQuery query(db);
        // The flow is named by the record's flow or, for these texts, its
        // argument.
        query.prepare(QStringLiteral("select operation, argument from logmessages where id > :after and "
                                     "(flow = :flow or argument = :flow) order by id desc limit 200"));
        query.bindValue(QStringLiteral(":after"), afterId);
        query.bindValue(QStringLiteral(":flow"), flowName);
        if (!query.exec())
            return;
        while (query.next() && reasons.size() < kMostReasons) {
            const QString operation = query.value(0).toString();
            const QString argument = query.value(1).toString();
            QString reason;
            if (operation.startsWith(kCantActivate))
                reason = operation.mid(kCantActivate.size());
            else if (kOtherRefusals.contains(operation))
                reason = operation;
            if (reason.isEmpty())
                continue;
            reason.replace(QLatin1String("%1"), argument);
            if (!reasons.contains(reason))
                reasons.append(reason);
        }
        std::reverse(reasons.begin(), reasons.end());
    });
    return reasons;
}

} // namespace Omvika::ActivationRefusal
