#pragma once
#include <QString>

// The helper's per-process temporary folder "PalloxHelper_<pid>" inside the
// temporary folder the helper is given (TMPDIR). The preflight element
// computes the same name from the process id and removes the folder after
// the helper ended.
namespace PalloxHelperFolder {

// Creates the folder owner-only and remembers it. An existing folder of this
// user is used (and made owner-only); an existing entry that is a link, not
// a folder, or another user's is refused. False (and an empty path) then.
bool makeTempFolder(const QString &parent);
// The folder's absolute path; empty until made.
QString tempPath();
// Removes the folder when it is empty.
void removeTempFolder();

} // namespace PalloxHelperFolder
