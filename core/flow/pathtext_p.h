#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// `text` with every path that is the folder `from` or lies below it moved
// to `to`: an occurrence counts only where a path starts (at the start of
// the text, or after white space or a quote) and where a path element ends
// (at the end of the text or before "/"). Compared case-sensitively, as the
// file system names files. A trailing "/" of `from` names the same folder.
// An empty `from`, or "/", changes nothing.
KARNEL_EXPORT QString replaceFolderPath(const QString &text, const QString &from, const QString &to);

} // namespace DVCore
