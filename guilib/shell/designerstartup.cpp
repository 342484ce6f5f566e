// The designer's start-up. It lives apart from the server control of the
// application controller: only the designer program links the
// single-instance layer it needs.
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "core/files/applefiles.h"
#include "guilib/about/splashscreen.h"
#include "guilib/flowmanager/serveroperationdialog.h"
#include "guilib/ipeappproxy.h"
#include "guilib/shell/applicationcontroller.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/shell/suspendthread.h"
#include "guilib/variables/variablesdialogs.h"
#include "guilib/workspace/workspacecore.h"
#include "guilib/workspace/workspacewindow.h"
#include "platform/instance/handover.h"
#include "platform/instance/importsequence.h"
#include "platform/instance/singleinstance.h"
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

namespace Omvika {

namespace {

// Looks the product name up afresh on each call. Both uses come through showFailure, which
// startDesigner calls only after EnvManager::initialize.
QString displayName()
{
    return DVCore::EnvManager::appName08(DVCore::ProductCustom);
}

// `text` is the untranslated literal marked with QT_TRANSLATE_NOOP, and it is the lookup key, so
// translation has to come before the name is filled in. arg() replaces each %1, so a text that
// names the service twice gets the name in both places. The call blocks until the user closes the
// box.
void showFailure(const char *text)
{
    const QString name = displayName();
    QMessageBox::critical(nullptr,
                          QCoreApplication::translate("Omvika::ApplicationController", "Error Running %1").arg(name),
                          QCoreApplication::translate("Omvika::ApplicationController", text).arg(name),
                          QMessageBox::Ok);
}

// Ends the designer through its window's ordinary close: every modal
// dialog is cancelled first (one per 100 ms, so each closes its own event
// loop), then the main window closes.
void closeWhenIdle(WorkspaceWindow *window)
{
    // The window owns the timer and is the connection's context, so if the window goes first no
    // tick reaches a dead pointer.
    auto *timer = new QTimer(window);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, window, [timer, window] {
        // With two nested dialogs the inner one is rejected at 100 ms, the outer at 200 ms, and
        // the window closes at 300 ms. A dialog that stays open after reject() is asked again at
        // the next tick.
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            modal->reject();
            return;
        }
        // Stopped before close(): a dialog brought up by the closing would run its own event loop,
        // and a further tick would reject it.
        timer->stop();
        timer->deleteLater();
        window->close();
    });
    timer->start();
}

} // namespace

// Built from the data root as well as the fixed id. startDesigner asks for it after the
// environment has been initialized.
QString ApplicationController::instanceKey()
{
    return SingleInstance::keyFor(kInstanceId, DVCore::AppPaths::dataRoot());
}

// Runs the designer from environment set-up to the end of the event loop. The order is: claim the
// single instance, load the language, install and start the service, connect, then import the
// arguments. Each return goes through finish(). A hand-over and a reported failure both give 0;
// another code can come only from exec().
int ApplicationController::startDesigner(int argc, char **argv)
{
    DVCore::EnvManager::initialize(QStringLiteral("UICustomization.xml"), QStringLiteral("Lomvard"),
                                   QStringLiteral("Lomvard"), argv);
    m_PerformingStartupSequence = true;
    // Copied before QApplication is built, because QApplication takes the options it knows out of
    // argc and argv.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lomvard"));
    GuiLib::registerVariablesDialogs();
    // Declared outside the core's block, so it outlives the core that receives its messages.
    SingleInstance instance(instanceKey());
    const QString programFolder = QCoreApplication::applicationDirPath();
    // setLibraryPaths replaces the whole plugin search list, so it is done only when the plugins
    // lie beside the program. Otherwise Qt's default paths stay in force.
    if (QFileInfo(programFolder + QStringLiteral("/sqldrivers")).isDir())
        QCoreApplication::setLibraryPaths({programFolder});
    DVCore::AppleFiles::setMaximumOpenFiles(10000);
    m_OmvikaApplication = &application;
    // Files opened by the system before the workspace core exists are
    // dropped: there is nothing yet to import them into.
    FileOpenForwarder openFiles([](const QString &path) {
        WorkspaceCore *core = WorkspaceCore::m_Instance;
        if (!core)
            return;
        // An import is framed by a start and an end message, the same sequence as for the command
        // line further down.
        core->processMessage(ImportSequence::kStartMessage);
        core->processMessage(path);
        core->processMessage(ImportSequence::kEndMessage);
    });
    // The forwarder is declared after the application and so is destroyed before it, which also
    // takes the filter out.
    application.installEventFilter(&openFiles);

    // Undoes the global state set above. It is evaluated in the return statement, while the
    // application object still exists, so the static pointer is cleared before its target goes.
    const auto finish = [](int code) {
        m_OmvikaApplication = nullptr;
        m_PerformingStartupSequence = false;
        DVCore::EnvManager::finalize();
        return code;
    };
    // A true result ends this process before the splash, the service or the core is touched. The
    // pause passed in blocks this thread for a second without handling events.
    if (InstanceHandOver::handOverOrClaim(instance, arguments, [] { suspendThisThread(1000); },
                                          kSendTimeoutMs))
        return finish(0);

    const QString language =
        ConfigurationManager::getValue(ConfigurationManager::PREF_UI_LANGUAGE, QStringLiteral("English")).toString();
    // Comes before the splash and the first failure message, so that their texts can be looked up
    // in the loaded translations.
    Tamsel::LangSupport::initialize(QStringLiteral("Wendro"), language,
                                    {QStringLiteral("Designer*.qm"), QStringLiteral("GuiCommon*.qm"),
                                     QStringLiteral("Common*.qm")});
    auto *splash = new SplashScreen(nullptr, false);
    splash->show();
    if (!installSarocService()) {
        showFailure(QT_TRANSLATE_NOOP("Omvika::ApplicationController",
                                      "Failed to install %1 service. %1 cannot continue."));
        // The core and leave() do not exist yet, so the splash is deleted directly here.
        delete splash;
        return finish(0);
    }

    int result = 0;
    {
        // The inner block makes the core end before IPEAppProxy::finalize and finish() run.
        WorkspaceCore core;
        setSarocConnection(core.sarocConnection());
        ServerOperationDialog *dialog = core.serverOperationDialog();
        // The request keeps a bare pointer to a dialog obtained from the core, so it must be
        // cleared while the core is alive; leave() does that.
        setStatusRequest([dialog] {
            return dialog->requestString(ServerOperationDialog::WaitForServerStartUp, QString());
        });
        // Runs once on each of the three branches below. On the successful one it comes before the
        // event loop, so the status request covers the start-up only.
        const auto leave = [&](int code) {
            setStatusRequest(StatusRequest());
            delete splash;
            splash = nullptr;
            return code;
        };
        if (!startSarocService()) {
            splash->hide();
            showFailure(QT_TRANSLATE_NOOP("Omvika::ApplicationController",
                                          "Failed to start %1 service. %1 cannot continue."));
            result = leave(0);
        } else {
            core.receiveMessagesFrom(&instance);
            WorkspaceWindow *window = core.mainWindowObject();
            window->show();
            if (!core.connectSaroc()) {
                showFailure(QT_TRANSLATE_NOOP("Omvika::ApplicationController",
                                              "Cannot establish connection with %1 service. %1 cannot continue."));
                result = leave(0);
            } else {
                core.perfromPostConnectionInit();
                // argc is now what QApplication left: with nothing but "-style fusion" it is 1 and
                // no import starts.
                if (argc > 1) {
                    core.processMessage(ImportSequence::kStartMessage);
                    core.processMessage(ImportSequence::joinArguments(arguments));
                    core.processMessage(ImportSequence::kEndMessage);
                }
                QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application,
                                 &QCoreApplication::quit);
                splash->finish(window);
                leave(0);
                m_PerformingStartupSequence = false;
                bool timed = false;
                // `timed` stays false when the variable is unset or not a number. With 5000,
                // closeWhenIdle starts after five seconds and the window closes about 100 ms later
                // if no dialog is open; 0 starts it as soon as events are handled.
                const int quitAfter = qEnvironmentVariableIntValue("LOMVARD_DESIGNER_QUIT_AFTER_MS", &timed);
                if (timed && quitAfter >= 0)
                    QTimer::singleShot(quitAfter, window, [window] { closeWhenIdle(window); });
                // SIGTERM and SIGINT close the window as the user would.
                InstanceHandOver::callOnTermination(window, [window] { closeWhenIdle(window); });
                core.performPostStartupCheck();
                // A quit asked for before exec() would be lost, since there is no loop to leave
                // yet, so the recorded request is checked instead.
                result = core.m_QuitRequested ? 0 : QApplication::exec();
            }
        }
    }
    IPEAppProxy::finalize();
    return finish(result);
}

} // namespace Omvika
