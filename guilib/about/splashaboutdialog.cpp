#include "guilib/about/splashaboutdialog.h"
#include "core/environment/envmanager.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTextStream>

namespace GuiLib {

namespace {

const QRect kTextBox(335, 20, 145, 395);
const QString kRevisionResource = QStringLiteral(":/Resources/SVNRevision.txt");
const QString kChange = QStringLiteral("Change ");

QFont fontOf(const QString &key)
{
    DVCore::CFont font = DVCore::CFontInfo(key).font;
    if (DVCore::EnvManager *env = DVCore::EnvManager::instance())
        font = env->getCustomFont(key);
    QFont result(font.family, font.pointSize);
    result.setWeight(QFont::Weight(font.openTypeWeight()));
    result.setItalic(font.italic);
    return result;
}

QColor colourOf(const QString &key)
{
    DVCore::CColor colour = DVCore::CFontInfo(key).color;
    if (DVCore::EnvManager *env = DVCore::EnvManager::instance())
        colour = env->getCustomColor(key);
    return colour.isValid() ? QColor::fromRgba(colour.rgba()) : QColor(Qt::black);
}

// The change number of the build from its revision description: the rest
// of the first line starting with "Change " up to its first blank; the last
// line read when none starts so.
QString changeNumber()
{
    QFile file(kRevisionResource);
    if (file.size() == 0 || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    QString line;
    while (!stream.atEnd()) {
        line = stream.readLine();
        if (line.startsWith(kChange)) {
            line.remove(kChange, Qt::CaseInsensitive);
            const int blank = line.indexOf(QLatin1Char(' '));
            return blank < 0 ? line : line.left(blank);
        }
    }
    return line;
}

// The built-in rights notice (after the copyright sign).
QString builtInNotice()
{
    return QCoreApplication::translate(
        "GuiLib::SplashAboutDialog",
        "2026 Corvane\nContact your Corvane reseller for support");
}

} // namespace

SplashAboutDialog::SplashAboutDialog(QWidget *parent, const QString &image,
                                     bool ignoreCustomisation)
    : QDialog(parent, Qt::SplashScreen)
    , m_ignoreCustomisation(ignoreCustomisation)
    , m_imagePath(ignoreCustomisation ? image : DVCore::EnvManager::appCustomSplash(image))
{
    setModal(true);
}

QString SplashAboutDialog::getVersionString() const
{
    return QString();
}

QString SplashAboutDialog::coBrandingDir()
{
    // A missing folder means no co-branding images (never the images that
    // happen to lie beside the program's folder).
    QDir dir(QCoreApplication::applicationDirPath());
    if (!dir.cdUp() || !dir.cd(QStringLiteral("CoBranding")))
        return QString();
    return dir.absolutePath();
}

void SplashAboutDialog::initialShow()
{
    const QPixmap product(m_imagePath);
    QList<QPixmap> coBranding;
    int height = kImageHeight;
    const QString folder = coBrandingDir();
    if (!folder.isEmpty()) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({QStringLiteral("*.png"), QStringLiteral("*.jpg")},
                                       QDir::Files | QDir::Readable, QDir::NoSort);
        for (const QFileInfo &file : files) {
            QPixmap image(file.absoluteFilePath());
            if (image.isNull())
                continue;
            height += image.height();
            coBranding.append(image);
        }
    }

    QPixmap canvas(kWidth, height);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!product.isNull())
        painter.drawPixmap(QRect(0, 0, kWidth, kImageHeight), product);
    int y = kImageHeight;
    for (const QPixmap &image : std::as_const(coBranding)) {
        painter.drawPixmap(QRect(0, y, kWidth, image.height()), image);
        y += image.height();
    }

    QString version = getVersionString();
    if (m_showRevision) {
        const QString change = changeNumber();
        if (!change.isNull())
            version += QStringLiteral(" - ") + change;
    }
    m_drawnVersion = version;
    const QString versionKey = QStringLiteral("VersionString");
    painter.setFont(fontOf(versionKey));
    painter.setPen(colourOf(versionKey));
    painter.drawText(kTextBox, Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, version);

    QString notice = builtInNotice();
    if (!m_ignoreCustomisation) {
        const QString custom = DVCore::EnvManager::appCustomCopyright();
        if (!custom.isEmpty())
            notice = custom;
    }
    m_drawnNotice = QChar(0x00A9) + notice;
    const QString noticeKey = QStringLiteral("CopyRight");
    painter.setFont(fontOf(noticeKey));
    painter.setPen(colourOf(noticeKey));
    painter.drawText(kTextBox, Qt::AlignBottom | Qt::AlignLeft | Qt::TextWordWrap, m_drawnNotice);
    painter.end();

    m_picture = canvas;
    QPalette palette = this->palette();
    palette.setBrush(QPalette::All, backgroundRole(), QBrush(m_picture));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(m_picture.size());
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), m_picture.size());
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
    show();
    repaint();
}

int SplashAboutDialog::exec()
{
    // Until the application's own loop runs, Qt processes pending events
    // while it shows a window of the splash type (so that a start-up splash
    // is drawn at once). A close that comes in then (a click, a timer) hides
    // the window before QDialog::exec() has made the loop that a hide ends,
    // and that loop would then wait for a window nobody can close. So the
    // window is shown here first, and the modal loop runs only for a window
    // still shown; QDialog::exec() then finds it shown and processes nothing
    // before its loop starts.
    setResult(Rejected);
    const QPointer<SplashAboutDialog> guard(this);
    show();
    if (!guard)
        return Rejected;
    if (isHidden())
        return result();
    return QDialog::exec();
}

void SplashAboutDialog::showMessage(const QString &)
{
    QPalette palette = this->palette();
    palette.setBrush(QPalette::All, backgroundRole(), QBrush(m_picture));
    setPalette(palette);
    repaint();
}

void SplashAboutDialog::finish(QWidget *)
{
    close();
}

void SplashAboutDialog::repaint()
{
    QWidget::repaint();
    QCoreApplication::sendPostedEvents();
}

QRect SplashAboutDialog::versionHitRect() const
{
    QFont font(QStringLiteral("Verdana"), 12);
    font.setBold(true);
    QRect rect = QFontMetrics(font).boundingRect(getVersionString());
    rect.moveTopLeft(kTextBox.topLeft());
    return rect;
}

void SplashAboutDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->modifiers() == Qt::ControlModifier
        && versionHitRect().contains(event->position().toPoint())) {
        m_showRevision = true;
        initialShow();
        return;
    }
    hide();
}

} // namespace GuiLib
