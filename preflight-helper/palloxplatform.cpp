#include "preflight-helper/palloxplatform.h"

#include "core/files/applefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace PalloxPlatform {

using DVCore::AppleFiles;

QString findApplicationBundle(const QString &bundleId, const QString &name)
{
    const QString program = AppleFiles::getApplicationPath(name, bundleId);
    if (program.isEmpty())
        return QString();
    QDir dir = QFileInfo(program).absoluteDir();
    // The program sits in "<bundle>.app/Contents/MacOS"; walk up to the bundle.
    for (int depth = 0; depth < 8; ++depth) {
        if (dir.dirName().endsWith(QLatin1String(".app")) && QFileInfo(dir.path()).isDir())
            return dir.absolutePath();
        if (!dir.cdUp())
            break;
    }
    return QString();
}

QString colorProfilesFolder(Domain domain)
{
    const QStringList data = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    QString folder;
    switch (domain) {
    case Domain::Local:
        if (data.size() > 1)
            folder = data.at(1) + QStringLiteral("/color/icc");
        break;
    case Domain::System:
        if (data.size() > 2)
            folder = data.last() + QStringLiteral("/color/icc");
        break;
    case Domain::Network:
        break;
    case Domain::User:
        if (!data.isEmpty())
            folder = data.first() + QStringLiteral("/color/icc");
        break;
    }
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? QDir::cleanPath(folder) : QString();
}

QString applicationSupportFolder(bool userDomain)
{
    return AppleFiles::getSpecialFolder(AppleFiles::ApplicationSupportFolder, userDomain);
}

QString preferencesFolder(bool userDomain)
{
    return AppleFiles::getSpecialFolder(AppleFiles::PreferencesFolder, userDomain);
}

QString userApplicationSupportPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace PalloxPlatform
