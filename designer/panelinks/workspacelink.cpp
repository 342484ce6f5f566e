#include "designer/panelinks/workspacelink.h"

namespace Omvika {

namespace {
WorkspaceLink *s_instance = nullptr; // GUI thread only
}

WorkspaceLink *WorkspaceLink::instance()
{
    return s_instance;
}

void WorkspaceLink::setInstance(WorkspaceLink *link)
{
    s_instance = link;
}

} // namespace Omvika
