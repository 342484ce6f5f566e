/*
 * Builds the splash dialog from a bundled image and composes its version line from the environment
 * manager's product name and the class's own constants.
 */
#include "scripter/shell/splashscreen.h"
#include "core/environment/envmanager.h"
#include "scripter/shell/scripterresources.h"

namespace Scripter {

namespace {

const QString &splashImage()
{
    // Runs while the base-class arguments are evaluated, so the resources are initialized before
    // the base constructor receives the image path.
    ScripterResources::initialize();
    return SplashScreen::kImage;
}

} // namespace

const QString SplashScreen::kReleaseType;
const QString SplashScreen::kImage = QStringLiteral(":/Images/Ui_scripter/img_scripterSplash.png");

SplashScreen::SplashScreen(QWidget *parent) : GuiLib::SplashAboutDialog(parent, splashImage(), true)
{
    initialShow();
}

QString SplashScreen::versionString(const QString &product, int version, int update,
                                    const QString &releaseType, int releaseTypeNumber)
{
    const QString number = QString::number(version);
    // Pads to two digits: version 8 chops one zero and gives " 08", version 12 chops both and
    // gives " 12".
    QString line = product + QStringLiteral(" 00");
    line.chop(number.size());
    line += number;
    if (update != 0)
        line += tr(", update %1").arg(update);
    if (!releaseType.isEmpty())
        line += QStringLiteral(" (%1 %2)").arg(releaseType).arg(releaseTypeNumber);
    return line;
}

QString SplashScreen::getVersionString() const
{
    return versionString(DVCore::EnvManager::appName08(DVCore::ProductCustom), kVersion, kUpdate,
                         kReleaseType, kReleaseTypeNumber);
}

} // namespace Scripter
