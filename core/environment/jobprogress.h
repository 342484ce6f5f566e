#pragma once
#include "core/environment/logmessage.h"
#include <QDateTime>

namespace DVCore {

// Progress of one running job logger, kept by the log manager from the
// job's start, progress and end messages.
struct JobProgress
{
    QDateTime startTime;   // time of the start message
    QString startArgument; // argument of the start message: the total count
    LogMessage lastMessage; // last start, progress or end message
};

} // namespace DVCore
