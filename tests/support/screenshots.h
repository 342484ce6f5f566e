#pragma once
#include <QString>

class QWidget;

namespace TestSupport {

// Saves `widget->grab()` as "<build>/test-screenshots/<test>/<name>.png",
// <test> being the running test program's name; the folder is made when
// missing and an older picture of the same name is replaced. Gives the
// path written, or an empty text (and a warning) when nothing was saved.
QString saveScreenshot(QWidget *widget, const QString &name);

// The folder saveScreenshot writes the pictures of this test program into.
QString screenshotFolder();

} // namespace TestSupport
