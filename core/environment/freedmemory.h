#pragma once
#include "core/karnel_export.h"

namespace DVCore {

// Gives the pages of freed memory back to the system, whichever allocator
// the process runs with: jemalloc (the server links it) purges every arena;
// the C library's allocator trims its heaps. For a moment when the process
// has gone idle after a load; it costs a pass over the allocator's free
// memory. Any thread may call it.
KARNEL_EXPORT void giveBackFreedMemory();

} // namespace DVCore
