#pragma once

namespace DVCore {
namespace FilePrivate {

// Closes a descriptor on a thread of its own, soon. A save that replaces a
// file keeps the replaced one open across the rename and closes it here:
// the last close frees the old file's blocks, which a file system mounted
// with online discard does while the closing thread waits for the device,
// and that wait then falls on this thread rather than on the job's. When
// many closes wait already, the caller closes at once.
void closeLater(int fd);

} // namespace FilePrivate
} // namespace DVCore
