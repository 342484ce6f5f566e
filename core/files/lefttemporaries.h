#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace DVCore {

// The file handler's own hidden temporaries that an earlier run of the
// program left where a kill stopped it: a copy under way (".~#~", 16
// hexadecimal digits, "_", the final name) or an item being removed
// (".~#~_del_" and a name), or an output a hand-over staged (".~ho~" and
// its job id) that no committed hand-over names. Such an item is left
// over when its name has that form and its status changed before this
// process started, so that no copy or removal of this run touched it. Every clean-up of such
// leftovers (the watch folders' first listing, the start's clean-up of the
// folders nothing lists, the settings folder) judges them here. Any thread
// may call it.
namespace LeftTemporaries {

// True for a name of that form.
KARNEL_EXPORT bool isTemporaryName(const char *name);
// True when the item at `path` (its bytes), named `name`, is such a
// leftover.
KARNEL_EXPORT bool isLeftOver(const QByteArray &path, const char *name);
// When this process started (UTC ns since the epoch, on the coarse clock
// the file system stamps times with).
KARNEL_EXPORT qint64 processStartNs();
// Removes the leftovers among the entries of `folder` (not below them);
// the paths removed, each logged at debug level with `context`.
KARNEL_EXPORT QStringList removeIn(const QString &folder, const QString &context);

} // namespace LeftTemporaries
} // namespace DVCore
