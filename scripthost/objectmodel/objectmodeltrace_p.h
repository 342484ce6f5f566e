#pragma once
#include <QLoggingCategory>

// The object model's trace lines for the debug console; off unless the
// category "lomvard.objectmodel" is enabled for debug messages.
Q_DECLARE_LOGGING_CATEGORY(lcObjectModelTrace)
