#pragma once

namespace DVCore {

// The shortest pause between two passes of an element that checks a
// server every "Check every (minutes)" (the checkpoint via mail and the
// mail receiver over their mail boxes, the FTP receiver over its site): 0
// means one pass right after another, at least this many seconds apart (a
// twelfth of the minute the elements count their interval in). The
// designer warns of it with this value; each element counts its floor from
// it.
constexpr int kCheckEveryFloorSeconds = 5;
constexpr int kMailCheckpointFloorSeconds = kCheckEveryFloorSeconds;

} // namespace DVCore
