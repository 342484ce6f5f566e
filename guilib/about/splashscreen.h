#pragma once
#include "guilib/about/splashaboutdialog.h"

namespace Omvika {

// The designer's splash and about window: the designer's image and its
// version line over the shared splash window. The version line is read from
// the environment each time it is asked for.
class SplashScreen : public GuiLib::SplashAboutDialog
{
    Q_OBJECT
public:
    static const QString kImage; // ":/Images/Splash/img_lomvardSplash.png"

    SplashScreen(QWidget *parent, bool builtInIdentity);
    ~SplashScreen() override;

    QString getVersionString() const override;

private:
    bool m_builtInIdentity;
};

} // namespace Omvika
