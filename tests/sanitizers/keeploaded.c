/* Preloaded in the AddressSanitizer runs of the tests: shared objects stay
 * loaded once loaded. Libraries that load drivers and plug-ins for a while
 * (the ODBC driver manager loads a driver per connection and unloads it at
 * the disconnect) drop the driver's global state with it; the leak checker
 * then finds that state's blocks referenced by nothing and reports them
 * against a module that is gone. Kept loaded, the blocks stay reachable
 * from the module, as they are in a real process, and a leak of our own
 * still names its code. */
#include <dlfcn.h>

int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
