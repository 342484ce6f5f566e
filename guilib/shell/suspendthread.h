#pragma once

namespace Omvika {

// Blocks the calling thread for `milliseconds` without processing events
// (a timed wait on a condition nothing signals). Any thread may call it.
void suspendThisThread(int milliseconds);

} // namespace Omvika
