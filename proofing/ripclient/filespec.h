#pragma once
// A file or folder named by its POSIX path. Results follow the stream codes:
// 0 for success, kStreamFileNotFound when the item is missing.
#include <string>

class CFileSpec
{
public:
    CFileSpec() = default;
    // Takes the path; answers 0 when a file or folder exists there.
    int Make(const std::string &path);
    // Names a file in `folder` that does not exist yet: "name.extension",
    // else "name N.extension" with the lowest free N from 1. `name` must be a
    // single name without separators.
    int MakeUnique(const CFileSpec &folder, const std::string &name, const std::string &extension);
    // Creates the file, failing when it exists already. The Mac creator and
    // type codes have no place on Linux files and are accepted only.
    int Create();
    int Create(unsigned creator, unsigned type);
    // Creates the file like Create and hands over its descriptor (open for
    // reading and writing), so that what is written next goes to this very
    // file and never to whatever takes its name meanwhile.
    int CreateOpen(int &fd);
    // Names and creates (as CreateOpen) a temporary file of its own in the
    // folder of `target`, for a save that replaces `target` with RenameTo.
    int CreateBeside(const CFileSpec &target, int &fd);
    // Renames this file over `target` in one step and takes its path.
    int RenameTo(const CFileSpec &target);
    int Delete();
    bool Exists() const;
    bool IsFolder() const;
    std::string FileTitle() const; // the last path component
    std::string GetPOSIXName() const { return FileTitle(); }
    const std::string &GetPOSIXPath() const { return m_path; }

    // The application's data folder, "$XDG_DATA_HOME/RipQueueClient" (or
    // "~/.local/share/RipQueueClient"), created owner-only when missing.
    int MakeApplicationDirectory();
    static void TempFileUID(const char *prefix);
    static std::string TempFilePrefix();

private:
    std::string m_path;
};
