#pragma once
#include <QString>

#include <functional>

class QWidget;

namespace GuiLib {

// Asks the user for one existing file: (parent, caption, starting path,
// filter) to the chosen file's full path, or an empty text when the user
// chose none. Dialogs take one so that tests can answer in place of the
// user; the default shows the platform's open-file dialog.
using OpenFileChooser = std::function<QString(QWidget *parent, const QString &caption,
                                              const QString &startPath, const QString &filter)>;

// The open-file dialog as a window of its own (never a sheet).
QString chooseOpenFile(QWidget *parent, const QString &caption, const QString &startPath,
                       const QString &filter);

} // namespace GuiLib
