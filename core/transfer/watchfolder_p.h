#pragma once

namespace DVCore {

// Connects the watchers to their neighbours: the file manager re-sends
// held-back events and asks for immediate reports through it, the file
// handler takes the folder mutex of a watcher around renames and tells the
// watchers which paths are gone. The hooks hold no state of their own: they
// reach the registry only while it exists.
class WatchRegistryLink
{
public:
    // Installs the hooks; cheap to call again (the file manager's hook is
    // set anew each time, in case the file manager was made anew).
    static void attach();
};

} // namespace DVCore
