#pragma once
#include <QMainWindow>

namespace GuiLib {
class PropertiesExplorer;
}

namespace Omvika {

// The designer's main window: for now the properties pane, docked at the
// right. GUI thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    GuiLib::PropertiesExplorer *propertiesExplorer() const { return m_PropertiesExplorer; }

private:
    GuiLib::PropertiesExplorer *m_PropertiesExplorer = nullptr;
};

} // namespace Omvika
