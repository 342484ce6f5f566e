#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// The one place where the core decides how two spellings of a path compare.
// The file handler, the watch folders and the problem managers all go
// through these. Any thread may call them.
namespace PathNames {

// Absolute (from the current folder), with ".", "..", doubled and trailing
// separators removed. Touches the file system only to read the current
// folder; symbolic links are kept as written. Empty stays empty.
KARNEL_EXPORT QString cleanAbsolute(const QString &path);

// What QFileInfo(path).absolutePath() and fileName() give: the folder the
// item is in (absolute) and its name. A clean absolute path (the common
// one, made by the core) is only cut at its last separator.
KARNEL_EXPORT void folderAndName(const QString &path, QString &folder, QString &name);

// What QFileInfo(path).fileName() gives: what follows the last separator.
KARNEL_EXPORT QString fileName(const QString &path);

// The form in which two spellings of one existing item compare equal: the
// canonical path (links resolved) when the item exists, else cleanAbsolute().
KARNEL_EXPORT QString comparable(const QString &path);

// True when both paths are one item by comparable(). Empty paths are never
// the same as anything.
KARNEL_EXPORT bool samePath(const QString &a, const QString &b);

// True when `path` lies strictly below `root`, both compared by comparable()
// at a separator boundary ("/a/bc" is not inside "/a/b").
KARNEL_EXPORT bool isInside(const QString &path, const QString &root);

} // namespace PathNames
} // namespace DVCore
