/*
 * Grabs a widget into a PNG under a folder for each test program; a failed step warns and returns
 * an empty path instead of stopping the test.
 */
#include "tests/support/screenshots.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QTest>
#include <QWidget>

namespace TestSupport {

QString screenshotFolder()
{
    // Only the last path part is kept, so a program started as bin/tst_a gets the folder tst_a.
    return QDir(QStringLiteral(LOMVARD_SCREENSHOT_ROOT))
        .filePath(QFileInfo(QString::fromLocal8Bit(QTest::currentAppName())).fileName());
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    // Keeps the picture directly inside the folder: "../a" is refused.
    if (!widget || name.isEmpty() || name.contains(QLatin1Char('/'))
        || name.startsWith(QLatin1Char('.'))) {
        qWarning("saveScreenshot: no widget or no plain file name given");
        return {};
    }
    const QString folder = screenshotFolder();
    if (!QDir().mkpath(folder)) {
        qWarning("saveScreenshot: cannot make %s", qPrintable(folder));
        return {};
    }
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path, "PNG")) {
        qWarning("saveScreenshot: cannot write %s", qPrintable(path));
        return {};
    }
    return path;
}

} // namespace TestSupport
