#pragma once
// Process-wide initialisation of the XMP toolkit (exempi). Internal to the
// library.
#include <QString>

namespace DVCore {
namespace XmpToolkit {

// Initialises the toolkit once per process, from whichever thread comes
// first; later calls wait for that and return its result. The toolkit is
// never terminated: datasets may still use it while the process ends.
bool ensureInitialised();

// A readable text for the toolkit's last error code.
QString lastError();

} // namespace XmpToolkit
} // namespace DVCore
