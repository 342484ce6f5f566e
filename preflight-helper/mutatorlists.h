#pragma once
#include "preflight-helper/palloxrecords.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QString>

// The preflight profiles and action lists ("mutators") by name, and the
// cache of mutator names by file path and modification time that spares
// opening each file in the library, kept on disk between helper processes.
// One thread (the helper's) uses it.
namespace PalloxMutators {

struct MutatorCache
{
    QDateTime modification;
    QString name;
};

// The commands "ListProfiles" and "ListActions".
void listProfiles();
void listActions();
// Refill one map; 0 or a library code.
qint32 fillInPdfProfiles();
qint32 fillInActionLists();
// The absolute path of the named file; the name itself when there is none.
QString getProfilePath(const QString &name);
QString getActionPath(const QString &name);
// The mutator name of one file, through the cache; 0 or a library code.
qint32 getName(const QString &path, int32_t itemType, QString &name);

// The cache file: read at start, written at the end when anything changed,
// through a temporary file of its own and one rename.
void LoadMutatorCache();
bool WriteMutatorCache();
QString GetCacheFileName();
// The entries read or added so far (for tests and diagnostics).
const QMap<QString, MutatorCache> &cache();

} // namespace PalloxMutators
