#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>

namespace DVCore {

// How a damaged file is named once set aside beside itself.
enum class AsideName {
    Stamped, // "<file>.damaged-yyyyMMdd-hhmmss", then "-1", "-2", ... when taken
    Backup,  // "<file>.backup"; refused when that name is taken
};

// Sets a file proven damaged (a parse error, a wrong root, "not a database")
// out of the way, beside itself: nothing is deleted and nothing already there
// is replaced (the rename refuses an existing target). With `expected`, the
// file is set aside only while it still holds exactly those bytes, so a file
// rewritten since it was judged damaged stays. Returns the new path, empty
// when nothing was moved. Never logs: the caller says what was set aside.
// Callers decide damage; a file that merely failed to open is not damaged.
// Any thread may call it.
KARNEL_EXPORT QString setAsideDamagedFile(const QString &path, AsideName form,
                                          const QByteArray *expected = nullptr);

} // namespace DVCore
