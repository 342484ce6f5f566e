#include "designer/mainwindow.h"
#include "guilib/variables/variablesdialogs.h"

#include <QApplication>
#include <QTimer>

// The designer. LOMVARD_DESIGNER_QUIT_AFTER_MS (milliseconds) ends it on
// its own once the main window is up, so that tests can start it
// unattended.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lomvard"));
    GuiLib::registerVariablesDialogs();

    Omvika::MainWindow window;
    window.resize(1000, 700);
    window.show();

    bool timed = false;
    const int quitAfter = qEnvironmentVariableIntValue("LOMVARD_DESIGNER_QUIT_AFTER_MS", &timed);
    if (timed && quitAfter >= 0)
        QTimer::singleShot(quitAfter, &application, &QApplication::quit);
    return QApplication::exec();
}
