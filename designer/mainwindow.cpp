/*
 * Builds the designer's main window in its constructor: a blank label in the centre and the
 * properties pane in a right-hand dock, all owned through Qt parents.
 */
#include "designer/mainwindow.h"

#include "guilib/propertiesexplorer.h"

#include <QDockWidget>
#include <QLabel>

namespace Omvika {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Lomvard"));
    setObjectName(QStringLiteral("MainWindow"));
    auto *canvas = new QLabel(this);
    setCentralWidget(canvas);

    auto *dock = new QDockWidget(tr("Properties"), this);
    // QMainWindow::saveState() and restoreState() identify docks by object name.
    dock->setObjectName(QStringLiteral("PropertiesDock"));
    m_PropertiesExplorer = new GuiLib::PropertiesExplorer(dock);
    dock->setWidget(m_PropertiesExplorer);
    addDockWidget(Qt::RightDockWidgetArea, dock);
}

} // namespace Omvika
