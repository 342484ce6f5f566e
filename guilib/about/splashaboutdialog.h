#pragma once
#include <QDialog>
#include <QPixmap>
#include <QString>

namespace GuiLib {

// The borderless picture window shown while a GUI program starts and as its
// "about" window: the product image, any co-branding images found beside
// the program, the version text and a rights notice. A derived class gives
// the version text and calls initialShow(). GUI thread only.
class SplashAboutDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kImageHeight = 425;

    SplashAboutDialog(QWidget *parent, const QString &image, bool ignoreCustomisation);

    void initialShow();
    // Runs the window modally until it is hidden and returns its result, as
    // QDialog::exec() does; a close that comes while the window is still
    // being shown ends the run at once instead of leaving a modal loop with
    // no window to close.
    int exec() override;
    virtual QString getVersionString() const;
    void showMessage(const QString &message);
    void finish(QWidget *mainWindow);
    void repaint();

    QPixmap picture() const { return m_picture; }
    QString imagePath() const { return m_imagePath; }
    bool showRevision() const { return m_showRevision; }
    // The version text as drawn (with the change number once asked for).
    QString drawnVersion() const { return m_drawnVersion; }
    QString drawnNotice() const { return m_drawnNotice; }
    // The folder of co-branding images: "CoBranding" beside the program's
    // folder; empty when there is none.
    static QString coBrandingDir();
    // The area of the version text that a Control-click hits.
    QRect versionHitRect() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_ignoreCustomisation;
    QString m_imagePath;
    QPixmap m_picture;
    bool m_showRevision = false;
    QString m_drawnVersion;
    QString m_drawnNotice;
};

} // namespace GuiLib
