#pragma once

namespace DVCore {
class IJT;
}

// The whole seconds the job thread running `ticket` has left; false when
// no job thread attached its deadline to the ticket.
bool adaptorJobSecondsLeft(const DVCore::IJT *ticket, int &seconds);
