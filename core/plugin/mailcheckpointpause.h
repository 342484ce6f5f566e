#pragma once

namespace DVCore {

// The shortest pause between two passes of a checkpoint via mail over its
// mail box: its "Check every (minutes)" of 0 means one pass right after
// another, at least this many seconds apart (a twelfth of the minute the
// element counts its interval in). The designer warns of it with this
// value; the server's element counts its floor from it.
constexpr int kMailCheckpointFloorSeconds = 5;

} // namespace DVCore
