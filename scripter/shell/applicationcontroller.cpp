#include "scripter/shell/applicationcontroller.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "core/files/applefiles.h"
#include "guilib/qsa/config.h"
#include "platform/instance/handover.h"
#include "platform/instance/singleinstance.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/openfileeventfilter.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/shell/splashscreen.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>

namespace Scripter {

namespace {

// After SIGTERM, SIGINT or SIGHUP every dialog that opens is closed at once: the
// close paths ask nothing then, and whatever else would wait for an answer
// must not hold the program up.
class TerminationDialogCloser : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && InstanceHandOver::terminationRequested()) {
            if (auto *dialog = qobject_cast<QDialog *>(watched); dialog && dialog->isWindow())
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

// What SIGTERM, SIGINT and SIGHUP do, on the GUI thread: the dialogs open now end
// (a question asked before the event loop runs, on a package named on the
// command line, among them), and every running event loop returns, nested
// ones too. The windows then close after the loop (see startScripter).
void endOnTermination()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
    QCoreApplication::exit(0);
}

} // namespace

const QString ApplicationController::kInstanceId = QStringLiteral("WENDROscripter");
QApplication *ApplicationController::m_ScripterApplication = nullptr;
bool ApplicationController::m_PerformingStartupSequence = false;

QString ApplicationController::instanceKey()
{
    return SingleInstance::keyFor(kInstanceId, DVCore::AppPaths::dataRoot());
}

void ApplicationController::activateMainWidget()
{
    if (!ScripterCore::m_Instance)
        return;
    const QList<ScripterWindow *> windows = ScripterCore::m_Instance->packageProcessor()->windows();
    if (windows.isEmpty())
        return;
    ScripterWindow *main = windows.first();
    main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    main->raise();
    main->activateWindow();
}

int ApplicationController::startScripter(int argc, char **argv)
{
    DVCore::EnvManager::initialize(QString(), QStringLiteral("WendroScripter"), kInstanceId, argv);
    m_PerformingStartupSequence = true;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QApplication application(argc, argv);
    // From here on SIGTERM, SIGINT and SIGHUP end the program in order, also while
    // the start-up still runs (the signal then waits for the first loop).
    InstanceHandOver::callOnTermination(&application, [] { endOnTermination(); });
    TerminationDialogCloser dialogCloser;
    application.installEventFilter(&dialogCloser);
    SingleInstance instance(instanceKey());
    QApplication::setOrganizationName(DVCore::EnvManager::company08(DVCore::CompanyCustomInternal));
    QApplication::setOrganizationDomain(QStringLiteral("corvane.com"));
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (QFileInfo(programFolder + QStringLiteral("/sqldrivers")).isDir())
        QCoreApplication::setLibraryPaths({programFolder});
    QApplication::setQuitOnLastWindowClosed(false);
    DVCore::AppleFiles::setMaximumOpenFiles(10000);
    m_ScripterApplication = &application;
    InitApplescriptSupport();
    OpenFileEventFilter openFiles;
    application.installEventFilter(&openFiles);

    const auto finish = [](int code) {
        m_ScripterApplication = nullptr;
        m_PerformingStartupSequence = false;
        return code;
    };
    if (InstanceHandOver::handOverOrClaim(instance, arguments, [] { suspendThisThread(1000); },
                                          kSendTimeoutMs)
        || InstanceHandOver::terminationRequested())
        return finish(0);
    QObject::connect(&instance, &SingleInstance::messageReceived, &application,
                     [] { activateMainWidget(); });

    Tamsel::LangSupport::initialize(QStringLiteral("Wendro"), Config::language(),
                                    {QStringLiteral("Common*.qm"), QStringLiteral("GuiCommon*.qm"),
                                     QStringLiteral("Scripter*.qm")});
    auto *splash = new SplashScreen(nullptr);
    splash->show();
    int result = 0;
    {
        ScripterCore core;
        QObject::connect(&instance, &SingleInstance::messageReceived, &core, &ScripterCore::processMessage);
        const QList<ScripterWindow *> windows = core.packageProcessor()->windows();
        ScripterWindow *first = windows.value(0);
        if (first) {
            first->show();
            if (argc > 1)
                core.packageProcessor()->openPackage(QString::fromLocal8Bit(argv[1]), first);
        }
        splash->finish(first);
        delete splash;
        m_PerformingStartupSequence = false;
        // Work an earlier run could not save where it belonged is offered.
        if (!InstanceHandOver::terminationRequested())
            core.packageProcessor()->offerRecoveryCopies();
        // A sequence completed during the start-up is imported now.
        if (!InstanceHandOver::terminationRequested() && core.importSequence().readyToImport()) {
            activateMainWidget();
            core.performImporting();
        }
        // A signal that came before the loop has ended the start-up: the
        // loop would forget it and run on.
        if (!InstanceHandOver::terminationRequested())
            result = QApplication::exec();
        // After a signal the windows are still open: they close now, asking
        // nothing and saving their changes (ScripterWindow::closeEvent).
        if (InstanceHandOver::terminationRequested()) {
            result = 0;
            for (ScripterWindow *window : core.packageProcessor()->windows())
                window->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Work that could be kept nowhere ends the program with 1.
            if (core.packageProcessor()->workLost())
                result = 1;
        }
    }
    DVCore::EnvManager::finalize();
    return finish(result);
}

} // namespace Scripter
