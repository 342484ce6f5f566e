#pragma once
#include <QSqlDatabase>
#include <QString>

// File handling shared by the SQLite databases of the client service (user
// and job databases). Internal to the library.
namespace DVCore::SqliteFile {

// Creates `path` as an empty file readable and writable by its owner only,
// when nothing exists there yet. SQLite takes an empty file for a new
// database and gives its journal files the database file's permissions, so
// the data is never readable by others, not even for a moment. True when
// the file was created here.
bool createOwnerOnly(const QString &path);

// Restricts an existing file to read and write by its owner.
bool restrictToOwner(const QString &path);

// True when the open connection's file exists but is no SQLite database:
// SQLite opens such a file lazily and fails only at the first read.
bool isNotADatabase(const QSqlDatabase &database);

// Moves the file at `path`, proven no database, to `path` + ".backup" in
// the same folder. Fails (and keeps both) when the backup name is taken.
bool setAside(const QString &path);

} // namespace DVCore::SqliteFile
