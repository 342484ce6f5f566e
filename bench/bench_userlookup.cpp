// User look-up at 1,000 users: UserDBManager::existsUser against one
// indexed select of the same name on a connection of its own.
#include "bench/benchsupport.h"
#include "core/jobs/userdatabase.h"
#include "core/jobs/userdbmanager.h"
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

using namespace DVCore;

// Fills a temporary database through the editor class, then times the same run of names through
// the manager and through a bare SQLite query.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int users = 1000;
    const int lookups = 5000;
    {
        ClientUserDBManager editor;
        if (!editor.openDatabase(dir.filePath(QStringLiteral("UserDatabase.db3"))))
            return 1;
        std::unique_ptr<MiraboGroup> group(editor.createGroup(QStringLiteral("Staff")));
        for (int i = 0; i < users; ++i)
            delete editor.createUser(QStringLiteral("user%1").arg(i), group.get());
        editor.closeDatabase();
    }
    UserDBManager *manager = UserDBManager::instance();
    if (manager->setDatabaseFiles(dir.path()) == 1)
        return 1;
    // Steps through 1,100 numbers for 1,000 users, so one name in eleven is a miss: i = 1 gives
    // 7919 % 1100 = 219, a hit, while a result of 1000 to 1099 finds nobody.
    auto name = [users](int i) { return QStringLiteral("user%1").arg((i * 7919) % (users + 100)); };
    int found = 0;
    const double project = Bench::medianSeconds([&] {
        for (int i = 0; i < lookups; ++i)
            found += manager->existsUser(name(i));
    });
    {
        // The block ends the lives of db and query before removeDatabase, which needs a connection
        // no longer in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(dir.filePath(QStringLiteral("UserDatabase.db3")));
        db.open();
        QSqlQuery query(db);
        // Prepared once outside the timing, so the raw figure covers only bind, exec and fetching
        // the first row.
        query.prepare(QStringLiteral("select id from users where name = ?"));
        const double raw = Bench::medianSeconds([&] {
            for (int i = 0; i < lookups; ++i) {
                query.bindValue(0, name(i));
                query.exec();
                found += query.next();
            }
        });
        query.finish();
        Bench::report("existsUser at 1000 users", project, raw, 3);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    manager->closeDatabase();
    UserDBManager::finalize();
    // Both sides add to found, so the exit code is 1 only if neither hit a user.
    return found > 0 ? 0 : 1;
}
