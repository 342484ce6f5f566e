#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// Where this installation keeps its data on Linux. Every folder the
// programs write below is derived from the data root, which a setting, the
// environment variable LOMVARD_DATA_ROOT or a test can move.
// Any thread may call it; set overrides before worker threads start.
class KARNEL_EXPORT AppPaths
{
public:
    // The override when set, else $LOMVARD_DATA_ROOT, else the XDG data
    // folder + "/Corvane/Lomvard".
    static QString dataRoot();
    // An empty path restores the default.
    static void setDataRoot(const QString &path);
};

} // namespace DVCore
