// The client service's namespace table (mirabo_namespaces), which the client
// listener installs in its context.
#include "miraboH.h"
#include "mirabo.nsmap"
