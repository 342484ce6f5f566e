/*
 * Prepares and checks SQLite database files around a connection: a missing file is made empty and
 * owner-only before SQLite opens it, and an opened one is probed with a read so that a file which
 * is no database can be moved aside.
 */
#include "core/jobs/sqlitefile_p.h"
#include "core/files/damagedfile.h"
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace DVCore::SqliteFile {

namespace {
// SQLite's result code for "file is not a database".
const QLatin1String kNotADatabase("26");
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

bool createOwnerOnly(const QString &path)
{
    // exists() follows links, so a dangling link needs the second test.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
        return false;
    file.close();
    return true;
}

bool restrictToOwner(const QString &path)
{
    return QFile::setPermissions(path, kOwnerOnly);
}

bool isNotADatabase(const QSqlDatabase &database)
{
    if (!database.isOpen())
        return false;
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("select count(*) from sqlite_master")))
        return false;
    // Other failures, such as a locked file, give false and leave the database in place.
    return query.lastError().nativeErrorCode() == kNotADatabase;
}

bool setAside(const QString &path)
{
    return !setAsideDamagedFile(path, AsideName::Backup).isEmpty();
}

} // namespace DVCore::SqliteFile
