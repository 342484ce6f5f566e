#pragma once
#include "guilib/about/splashaboutdialog.h"

namespace Scripter {

// The splash and about window of the script development application: its
// own image (never replaced by a customised one) and its version line.
class SplashScreen : public GuiLib::SplashAboutDialog
{
    Q_OBJECT
public:
    static constexpr int kVersion = 8;
    static constexpr int kUpdate = 8;
    static constexpr int kReleaseTypeNumber = 1;
    static const QString kReleaseType; // empty
    static const QString kImage;       // ":/Images/Ui_scripter/img_scripterSplash.png"

    explicit SplashScreen(QWidget *parent);

    QString getVersionString() const override;
    // The version line for these numbers: the product name, " 00" with the
    // version's digits replacing as many zeros, the update and release.
    static QString versionString(const QString &product, int version, int update,
                                 const QString &releaseType, int releaseTypeNumber);
};

} // namespace Scripter
