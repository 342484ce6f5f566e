#pragma once

namespace TestSupport {

// How many times longer a liveness bound of a test ("answered within 2 s")
// may take in this build. Sanitizer builds run our code several times
// slower; a bound still catches a service that hangs or waits for a peer.
int timeScale();

// `milliseconds` of a plain build, scaled for this build.
inline int scaledMs(int milliseconds)
{
    return milliseconds * timeScale();
}

} // namespace TestSupport
