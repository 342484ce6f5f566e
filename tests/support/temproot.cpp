/*
 * Redirects the application's data paths, a setting shared through static calls, to a temporary
 * folder.
 */
#include "tests/support/temproot.h"
#include "core/environment/apppaths.h"
#include "tests/support/files.h"
#include <QDir>

namespace TestSupport {

TempRoot::TempRoot()
{
    if (m_dir.isValid())
        DVCore::AppPaths::setDataRoot(m_dir.path());
}

TempRoot::~TempRoot()
{
    // Runs before m_dir is destroyed, so the paths leave the folder before it is deleted. An empty
    // root is set, not the previous one, so nested roots don't restore each other.
    DVCore::AppPaths::setDataRoot(QString());
}

QString TempRoot::makeFolder(const QString &relative) const
{
    const QString path = filePath(relative);
    QDir().mkpath(path);
    return path;
}

QString TempRoot::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString path = filePath(relative);
    TestSupport::writeFile(path, content);
    return path;
}

} // namespace TestSupport
