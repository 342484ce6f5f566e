/*
 * Holds a list of paths and removes what is left on it in the destructor. Paths come in through
 * the constructors and add, and leave through removeFromList or a successful removeFile. Failures
 * reach the log only when there is one and quiet has been switched off.
 */
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/environment/iloginterface.h"
#include <QFileInfo>

namespace DVCore {

FileAutoCleaner::FileAutoCleaner(ILogInterface *log)
    : m_pLog(log)
{
}

// Taken for a literal nullptr; the log pointer keeps its null default, so nothing is reported.
FileAutoCleaner::FileAutoCleaner(std::nullptr_t)
{
}

FileAutoCleaner::FileAutoCleaner(const QString &path, ILogInterface *log)
    : m_paths{path}
    , m_pLog(log)
{
}

FileAutoCleaner::FileAutoCleaner(const QStringList &paths, ILogInterface *log)
    : m_paths(paths)
    , m_pLog(log)
{
}

FileAutoCleaner::~FileAutoCleaner()
{
    for (const QString &path : std::as_const(m_paths)) {
        // Paths already gone are skipped, so a duplicate entry does no harm: its second turn finds
        // nothing.
        if (path.isEmpty() || !FilePrivate::exists(path))
            continue;
        if (!FileHandler::remove(path, true))
            reportFailure(path);
    }
}

void FileAutoCleaner::add(const QString &path)
{
    m_paths.append(path);
}

void FileAutoCleaner::add(const QStringList &paths)
{
    m_paths.append(paths);
}

bool FileAutoCleaner::removeFromList(const QString &path)
{
    if (!m_paths.contains(path, Qt::CaseInsensitive))
        return false;
    m_paths.removeAll(path);
    return true;
}

bool FileAutoCleaner::removeFile(const QString &path)
{
    if (!FileHandler::remove(path, true)) {
        // The path stays listed after a failure, so the destructor tries it once more.
        reportFailure(path);
        return false;
    }
    removeFromList(path);
    return true;
}

void FileAutoCleaner::reportFailure(const QString &path) const
{
    if (!m_pLog || m_quiet)
        return;
    const QFileInfo info(path);
    LogMessage message;
    message.severity = SevWarning;
    message.operation = QStringLiteral("Failed to remove file or folder '%4' from folder '%3'");
    message.outfile = info.fileName();
    message.outfolder = info.absolutePath();
    m_pLog->log(message, false);
}

} // namespace DVCore
