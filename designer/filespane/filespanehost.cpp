/*
 * Holds one pointer that setInstance() replaces and instance() hands out, without any locking.
 */
#include "designer/filespane/filespanehost.h"

namespace Omvika {

namespace {
FilesPaneHost *s_host = nullptr; // GUI thread only
}

FilesPaneHost *FilesPaneHost::instance()
{
    return s_host;
}

void FilesPaneHost::setInstance(FilesPaneHost *host)
{
    s_host = host;
}

} // namespace Omvika
