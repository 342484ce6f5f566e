#pragma once
// Keeping names from outside (archive entries, stream items) inside the
// folder they are written to. Internal to the library; visible to its tests.
#include "core/karnel_export.h"
#include <QString>

namespace DestinationPathPrivate {

// Reduces a "/"-separated name to a relative path of plain components
// ("." and empty components dropped). False for absolute names, drive
// letters ("C:"), ".." components and embedded NUL characters.
KARNEL_EXPORT bool relativeBelow(const QString &name, QString *relative);

// True when no existing component from `destination` down to `relative` is
// a symbolic link, so that writing there stays inside the destination.
KARNEL_EXPORT bool staysInside(const QString &destination, const QString &relative);

} // namespace DestinationPathPrivate
