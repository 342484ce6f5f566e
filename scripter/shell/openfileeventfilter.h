#pragma once
#include "platform/instance/handover.h"

namespace Scripter {

// Hands the system's file-open events (a package opened from the desktop)
// to the core as a one-path import sequence; the event is also processed
// normally. Events before the core exists are left alone.
class OpenFileEventFilter : public FileOpenForwarder
{
    Q_OBJECT
public:
    OpenFileEventFilter();
};

} // namespace Scripter
