#include "core/environment/freedmemory.h"
#include <cstddef>
#include <dlfcn.h>
#include <malloc.h>

namespace DVCore {

void giveBackFreedMemory()
{
    // Looked up rather than linked: the libraries run under the allocator of
    // whatever program loads them (the server's, a test's, a sanitizer's).
    using Control = int (*)(const char *, void *, size_t *, void *, size_t);
    static const auto control = reinterpret_cast<Control>(::dlsym(RTLD_DEFAULT, "mallctl"));
    if (control) {
        // "4096" stands for all arenas.
        control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
    ::malloc_trim(0);
}

} // namespace DVCore
