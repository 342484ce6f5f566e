/*
 * Returns the build's scale: at 3, scaledMs(2000) gives 6000.
 */
#include "tests/support/timescale.h"

namespace TestSupport {

int timeScale()
{
    return LOMVARD_TEST_TIME_SCALE;
}

} // namespace TestSupport
