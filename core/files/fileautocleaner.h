#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QStringList>
#include <cstddef>

namespace DVCore {

class ILogInterface;

// Scope guard for temporary files and folders: whatever is still listed
// when it goes out of scope is removed (FileHandler::remove with the path
// forgotten), on every way out of the function. Take a path off the list to
// keep it. One object belongs to one thread.
class KARNEL_EXPORT FileAutoCleaner
{
public:
    // The log interface is not owned and may be null.
    explicit FileAutoCleaner(ILogInterface *log = nullptr);
    explicit FileAutoCleaner(std::nullptr_t);
    FileAutoCleaner(const QString &path, ILogInterface *log);
    FileAutoCleaner(const QStringList &paths, ILogInterface *log);
    ~FileAutoCleaner();
    FileAutoCleaner(const FileAutoCleaner &) = delete;
    FileAutoCleaner &operator=(const FileAutoCleaner &) = delete;

    // Appends (duplicates allowed).
    void add(const QString &path);
    void add(const QStringList &paths);
    // When the list holds the path compared without regard to case, removes
    // every entry equal to it exactly and returns true; else false.
    bool removeFromList(const QString &path);
    // Removes the path now; on success takes it off the list.
    bool removeFile(const QString &path);
    QStringList paths() const { return m_paths; }
    // Every object starts quiet: a path it cannot remove is not reported.
    // A job's clean-up list clears it to have each failed removal logged as
    // a warning on its log interface.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool isQuiet() const { return m_quiet; }

private:
    void reportFailure(const QString &path) const;

    QStringList m_paths;
    ILogInterface *m_pLog = nullptr;
    bool m_quiet = true;
};

} // namespace DVCore
