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
#include <QDir>
#include <QTimer>

namespace Scripter {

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
                                          kSendTimeoutMs))
        return finish(0);
    QObject::connect(&instance, &SingleInstance::messageReceived, &application,
                     [] { activateMainWidget(); });
    InstanceHandOver::callOnTermination(&application, [] { QApplication::quit(); });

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
        // A sequence completed during the start-up is imported now.
        if (core.importSequence().readyToImport()) {
            activateMainWidget();
            core.performImporting();
        }
        result = QApplication::exec();
    }
    DVCore::EnvManager::finalize();
    return finish(result);
}

} // namespace Scripter
