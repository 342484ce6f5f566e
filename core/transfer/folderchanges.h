#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <functional>

namespace DVCore {

// Tells the scan threads of local watch folders that something arrived in
// their folder (an entry created or moved in, a file written and closed), so
// that a drop is seen at once rather than at the next scan. Only a hint: the
// scans still decide what is ready, and a folder the system can't watch (a
// network volume, the kernel's limit reached) is simply scanned at its
// interval. One kernel watch set and one thread serve the whole process.
// Any thread may call it.
namespace FolderChanges {

// Calls `changed` on the notifier's thread, with the entry's name, whenever
// an entry arrives in `path` (not in its subfolders); after an overflow of
// the kernel's queue the name is empty. Returns a handle, or 0 when the
// folder can't be watched. `changed` must be quick and must not call back
// into FolderChanges.
KARNEL_EXPORT quint64 watch(const QString &path, std::function<void(const QString &name)> changed);
// Ends a watch. Once it returns the callback runs no more, so its target may
// go. A handle of 0 or one already ended is ignored.
KARNEL_EXPORT void unwatch(quint64 handle);
// False once the watched folder went (deleted or moved away): the kernel
// watch ended with it, and the owner may watch the path again.
KARNEL_EXPORT bool alive(quint64 handle);

} // namespace FolderChanges
} // namespace DVCore
