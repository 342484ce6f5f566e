// The designer's start-up. It lives apart from the server control of the
// application controller: only the designer program links the
// single-instance layer it needs.
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "core/files/applefiles.h"
#include "guilib/about/splashscreen.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "guilib/property/ipeappproxy.h"
#include "designer/shell/applicationcontroller.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/shell/suspendthread.h"
#include "guilib/variables/variablesdialogs.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "platform/instance/handover.h"
#include "platform/instance/importsequence.h"
#include "platform/instance/singleinstance.h"
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdio>

namespace Omvika {

namespace {

QString displayName()
{
    return DVCore::EnvManager::appName08(DVCore::ProductCustom);
}

void showFailure(const char *text, const QString &reason = QString())
{
    const QString name = displayName();
    QString shown = QCoreApplication::translate("Omvika::ApplicationController", text).arg(name);
    if (!reason.isEmpty())
        shown += QStringLiteral("\n\n") + reason;
    // Said on the standard error too: an unattended run has nobody to read
    // the box.
    qWarning("%s", qPrintable(shown));
    if (InstanceHandOver::terminationRequested())
        return;
    QMessageBox box(QMessageBox::Critical,
                    QCoreApplication::translate("Omvika::ApplicationController", "Error Running %1").arg(name),
                    shown, QMessageBox::Ok);
    // An unattended run (LOMVARD_DESIGNER_QUIT_AFTER_MS) does not wait on
    // the box: it closes after that time, as the main window would. A
    // signal rejects it (onTermination).
    bool timed = false;
    const int quitAfter = qEnvironmentVariableIntValue("LOMVARD_DESIGNER_QUIT_AFTER_MS", &timed);
    if (timed && quitAfter >= 0)
        QTimer::singleShot(quitAfter, &box, &QMessageBox::reject);
    box.exec();
}

// The window that SIGTERM and SIGINT close, once the start-up has built and
// connected it; before that a signal only cancels the dialog open (a
// failure box, a wait) and the start-up ends at its next step.
QPointer<WorkspaceWindow> s_closedOnTermination;

void onTermination()
{
    if (s_closedOnTermination) {
        s_closedOnTermination->closeUnattended();
        return;
    }
    if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
        modal->reject();
}

// LOMVARD_DESIGNER_OPEN_AT_START, for unattended runs that check the
// designer's ending from outside (like LOMVARD_DESIGNER_QUIT_AFTER_MS):
// once the start-up is over the designer opens "wizard" (the new-flow
// wizard, as "New" does), "preferences" (as Preferences does) or
// "close-question" (closes its window as the user does, which asks the
// close question when flows run), and writes "Lomvard: <value> open" to
// its standard error once that dialog is up, so that the run knows when
// to send its signal. Any other value opens nothing.
void openAtStart(WorkspaceWindow *window)
{
    const QString what = qEnvironmentVariable("LOMVARD_DESIGNER_OPEN_AT_START");
    const char *dialogClass = what == QLatin1String("wizard")        ? "Omvika::FlowWizard"
        : what == QLatin1String("preferences")                       ? "Omvika::UserPreferencesDialog"
        : what == QLatin1String("close-question")                    ? "GuiLib::CheckMessageBox"
                                                                     : nullptr;
    if (!dialogClass)
        return;
    QTimer::singleShot(0, window, [window, what, dialogClass] {
        // The watch runs in the dialog's own loop; it stops with the first
        // report, or with the window.
        auto *watch = new QTimer(window);
        watch->setInterval(50);
        QObject::connect(watch, &QTimer::timeout, watch, [watch, what, dialogClass] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || !modal->inherits(dialogClass))
                return;
            std::fprintf(stderr, "Lomvard: %s open\n", qPrintable(what));
            std::fflush(stderr);
            watch->stop();
            watch->deleteLater();
        });
        watch->start();
        // What the menu entries run, whether or not the actions are enabled
        // yet (they follow the server checker's first answer).
        WorkspaceCore *core = WorkspaceCore::m_Instance;
        if (what == QLatin1String("close-question"))
            window->close();
        else if (core && what == QLatin1String("wizard"))
            core->flowManagerObject()->createNewFlow();
        else if (core)
            core->actions()->editPreferencesClick();
    });
}

} // namespace

QString ApplicationController::instanceKey()
{
    return SingleInstance::keyFor(kInstanceId, DVCore::AppPaths::dataRoot());
}

int ApplicationController::startDesigner(int argc, char **argv)
{
    DVCore::EnvManager::initialize(QStringLiteral("UICustomization.xml"), QStringLiteral("Lomvard"),
                                   QStringLiteral("Lomvard"), argv);
    m_PerformingStartupSequence = true;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lomvard"));
    GuiLib::registerVariablesDialogs();
    SingleInstance instance(instanceKey());
    const QString programFolder = QCoreApplication::applicationDirPath();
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
        core->processMessage(ImportSequence::kStartMessage);
        core->processMessage(path);
        core->processMessage(ImportSequence::kEndMessage);
    });
    application.installEventFilter(&openFiles);

    const auto finish = [](int code) {
        m_OmvikaApplication = nullptr;
        m_PerformingStartupSequence = false;
        DVCore::EnvManager::finalize();
        return code;
    };
    if (InstanceHandOver::handOverOrClaim(instance, arguments, [] { suspendThisThread(1000); },
                                          kSendTimeoutMs)) {
        // Said where it was started: the running designer does the work.
        const QString said = arguments.size() > 1
                                 ? QStringLiteral("The designer runs already on this data root (process %1): "
                                                  "the files given go to it to import.\n")
                                 : QStringLiteral("The designer runs already on this data root (process %1): "
                                                  "its window comes to the front.\n");
        std::fputs(said.arg(SingleInstance::runningPid(instanceKey())).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return finish(0);
    }
    // From here on SIGTERM and SIGINT end the designer in order, whatever
    // it is doing.
    InstanceHandOver::callOnTermination(&application, onTermination);
    const auto terminated = [] { return InstanceHandOver::terminationRequested(); };

    const QString language =
        ConfigurationManager::getValue(ConfigurationManager::PREF_UI_LANGUAGE, QStringLiteral("English")).toString();
    Tamsel::LangSupport::initialize(QStringLiteral("Wendro"), language,
                                    {QStringLiteral("Designer*.qm"), QStringLiteral("GuiCommon*.qm"),
                                     QStringLiteral("Common*.qm")});
    auto *splash = new SplashScreen(nullptr, false);
    splash->show();
    if (terminated()) {
        delete splash;
        return finish(0);
    }
    if (!installSarocService()) {
        showFailure(QT_TRANSLATE_NOOP("Omvika::ApplicationController",
                                      "Failed to install %1 service. %1 cannot continue."));
        delete splash;
        return finish(0);
    }

    int result = 0;
    {
        WorkspaceCore core;
        setSarocConnection(core.sarocConnection());
        ServerOperationDialog *dialog = core.serverOperationDialog();
        setStatusRequest([dialog] {
            return dialog->requestString(ServerOperationDialog::WaitForServerStartUp, QString());
        });
        const auto leave = [&](int code) {
            setStatusRequest(StatusRequest());
            delete splash;
            splash = nullptr;
            return code;
        };
        if (!startSarocService()) {
            splash->hide();
            if (!terminated())
                showFailure(QT_TRANSLATE_NOOP("Omvika::ApplicationController",
                                              "Failed to start %1 service. %1 cannot continue."),
                            startProblem());
            result = leave(0);
        } else {
            core.receiveMessagesFrom(&instance);
            WorkspaceWindow *window = core.mainWindowObject();
            window->show();
            if (!core.connectSaroc()) {
                if (!terminated())
                    showFailure(QT_TRANSLATE_NOOP("Omvika::ApplicationController",
                                                  "Cannot establish connection with %1 service. %1 cannot "
                                                  "continue."));
                result = leave(0);
            } else {
                core.perfromPostConnectionInit();
                if (argc > 1) {
                    core.processMessage(ImportSequence::kStartMessage);
                    core.processMessage(ImportSequence::joinArguments(arguments));
                    core.processMessage(ImportSequence::kEndMessage);
                }
                QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application,
                                 &QCoreApplication::quit);
                // Another window left up (a box of a work still under way)
                // does not keep the program going once its window closed.
                QObject::connect(window, &WorkspaceWindow::closed, &application, &QCoreApplication::quit,
                                 Qt::QueuedConnection);
                splash->finish(window);
                leave(0);
                m_PerformingStartupSequence = false;
                bool timed = false;
                const int quitAfter = qEnvironmentVariableIntValue("LOMVARD_DESIGNER_QUIT_AFTER_MS", &timed);
                if (timed && quitAfter >= 0)
                    QTimer::singleShot(quitAfter, window, [window] { window->closeUnattended(); });
                // SIGTERM and SIGINT close the window without a question;
                // one that came during the start-up closes it now.
                s_closedOnTermination = window;
                if (terminated())
                    window->closeUnattended();
                core.performPostStartupCheck();
                openAtStart(window);
                // A close during the check (a signal in the first-start
                // wizard) has already ended the window.
                result = core.m_QuitRequested || window->hasClosed() ? 0 : QApplication::exec();
                s_closedOnTermination = nullptr;
            }
        }
    }
    IPEAppProxy::finalize();
    return finish(result);
}

} // namespace Omvika
