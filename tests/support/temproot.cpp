#include "tests/support/temproot.h"
#include "core/environment/apppaths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

TempRoot::TempRoot()
{
    if (m_dir.isValid())
        DVCore::AppPaths::setDataRoot(m_dir.path());
}

TempRoot::~TempRoot()
{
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

} // namespace TestSupport
