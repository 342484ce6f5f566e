/*
 * Supplies the shared splash window with a built-in image and a version line put together from the
 * environment, and shows the window from the constructor, which makes the base class call back
 * into getVersionString().
 */
#include "guilib/about/splashscreen.h"
#include "core/environment/envmanager.h"

// The splash image lives in the static library's own resource file.
static void initSplashResources()
{
    // The static runs the registration once. The macro must stand outside any namespace, hence
    // this global function.
    static const bool done = [] {
        Q_INIT_RESOURCE(guilibabout);
        return true;
    }();
    Q_UNUSED(done);
}

namespace Omvika {

namespace {

uint unsignedOrZero(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    return ok ? value : 0;
}

const QString &builtInImagePath()
{
    initSplashResources();
    return SplashScreen::kImage;
}

} // namespace

const QString SplashScreen::kImage = QStringLiteral(":/Images/Splash/img_lomvardSplash.png");

SplashScreen::SplashScreen(QWidget *parent, bool builtInIdentity)
    : GuiLib::SplashAboutDialog(parent, builtInImagePath(), builtInIdentity)
    , m_builtInIdentity(builtInIdentity)
{
    // Must wait for this constructor body: only now does the virtual getVersionString() resolve to
    // this class, and it reads m_builtInIdentity.
    initialShow();
}

SplashScreen::~SplashScreen() = default;

QString SplashScreen::getVersionString() const
{
    using DVCore::EnvManager;
    const QString name = EnvManager::appName08(m_builtInIdentity ? DVCore::ProductDefault
                                                                 : DVCore::ProductCustom);
    QString line = QStringLiteral("%1 00").arg(name);
    QString release = QStringLiteral("8");
    uint update = 8;
    QString releaseType;
    uint releaseTypeNumber = 1;
    if (!m_builtInIdentity && EnvManager::isCustomizedProductName()) {
        release = EnvManager::appCustomReleaseVN();
        update = unsignedOrZero(EnvManager::appCustomUpdateVN());
        releaseType = EnvManager::appCustomReleaseType();
        releaseTypeNumber = unsignedOrZero(EnvManager::appCustomReleaseTypeN());
    }
    // The release overwrites the end of "00": "Lomvard 00" with "8" gives "Lomvard 08", and "10"
    // replaces both digits.
    line.chop(release.size());
    line += release;
    if (update != 0)
        line += tr(", update %1").arg(update);
    if (!releaseType.isEmpty())
        line += QStringLiteral(" (%1 %2)").arg(releaseType).arg(releaseTypeNumber);
    return line;
}

} // namespace Omvika
