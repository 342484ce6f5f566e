#pragma once
#include "core/environment/spinmutex.h"

namespace DVCore {

// The one lock of the flow model. Flow documents are shared by handles
// (flows, objects, fields) that job threads read while the server or a
// reader with creation on changes them, and the element-defaults caches are
// filled from whatever thread asks first; the DOM itself is not safe for
// such use. Every handle operation that touches a flow document or the
// caches holds this lock. It is recursive because the operations nest
// (a field read with creation on fills the caches and adds a field).
// Nothing that waits on other threads or on files is done under it, and
// its holds are short, so a waiter spins before it sleeps. The field-text
// cache (fieldtextcache_p.h) keeps its list of uncontrolled documents and
// releases its element handles under it; it has no lock of its own.
SpinRecursiveMutex &flowModelMutex();

} // namespace DVCore
