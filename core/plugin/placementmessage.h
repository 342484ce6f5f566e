#pragma once
#include "core/environment/logmessage.h"
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// The fields of a message about a job placed (or not placed) at `path`:
// the output file and folder of the path and, as the argument, the name of
// the folder ("Job '%4' was placed in folder '%1'").
KARNEL_EXPORT LogMessage placementMessage(const QString &path);

} // namespace DVCore
