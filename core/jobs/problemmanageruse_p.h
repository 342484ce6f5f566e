#pragma once
#include "core/environment/lifegate.h"

namespace DVCore {

// A use of one of the problem managers held for the length of a public
// call: refused once finalize() has begun, and refused when `self` is not
// the live instance (so a pointer from before a finalize() never reaches
// the instance made after it). While it is held, finalize() waits and the
// manager stays alive.
template <class Manager>
using ProblemManagerUse = InstanceUse<Manager>;

} // namespace DVCore
