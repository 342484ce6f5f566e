#include "guilib/valuedialogs/filechooser.h"

#include <QFileDialog>

namespace GuiLib {

QString chooseOpenFile(QWidget *parent, const QString &caption, const QString &startPath,
                       const QString &filter)
{
    // The static dialog runs as a window of its own, never as a sheet.
    return QFileDialog::getOpenFileName(parent, caption, startPath, filter);
}

} // namespace GuiLib
