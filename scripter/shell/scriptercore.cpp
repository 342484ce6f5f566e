/*
 * Sets up and tears down the shared services of the scripting application and answers the look-ups
 * its windows make through the one core object. Construction runs from folders and logging to the
 * shared actions, the first window and the evaluators; destruction ends the running test, then the
 * windows, then the services they read. Log messages from here go through one log interface, which
 * falls back to the global one when none has been created. Messages from later starts arrive as
 * text and either bring the windows forward or pass a package to the import sequence.
 */
#include "scripter/shell/scriptercore.h"
#include "core/environment/envmanager.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pcexchange.h"
#include "core/flow/flow.h"
#include "core/flow/ivariableevaluator.h"
#include "core/flow/validation.h"
#include "core/flow/variablemanager.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include "scripter/editors/preferencesdialog.h"
#include "scripter/fixture/fixture.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/applicationcontroller.h"
#include "scripter/shell/coreactions.h"
#include "scripter/shell/scripterresources.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/shell/pescrappproxy.h"
#include "scripter/test/entrypointsrunner.h"
#include "scripter/test/scripterentriesmanager.h"
#include "scripthost/scriptexpressionevaluator.h"
#include "scripthost/variableevaluator.h"
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

namespace Scripter {

// Set at the very start of the constructor, because windows built later in it reach the core
// through this pointer. The destructor clears it when it still names the object being destroyed.
ScripterCore *ScripterCore::m_Instance = nullptr;
// Either the interface made in initServices, which the core deletes, or the shared Logging
// instance, which it must not delete. The destructor tells them apart by comparing pointers.
DVCore::ILogInterface *ScripterCore::m_pLogInterface = nullptr;

namespace {

// The import sequence's test for a path. A folder or a missing file fails isFile, and the suffix
// is what follows the last dot: "a.b.SSCRIPT" passes, "a.sscript.zip" does not.
bool isPackageFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.suffix().compare(QLatin1String("sscript"), Qt::CaseInsensitive) == 0;
}

// The evaluators register themselves as the process's evaluators and stay
// registered: they live as long as the process.
void makeEvaluators(DVCore::ILogInterface *log)
{
    // Guards against a second pair of evaluators if another core is built in the same process. The
    // flag is raised before the objects are created.
    static bool made = false;
    if (made)
        return;
    made = true;
    GlobalUserPreferences preferences;
    preferences.serverName = QStringLiteral("Wendro Scripter");
    preferences.language = QStringLiteral("English");
    preferences.languageEnvironment = QStringLiteral("Western");
    new ScriptExpressionEvaluator(log, preferences);
    new VariableEvaluator(log, preferences);
}

// Creates `name` below `parent` when missing; its absolute path.
QString subFolder(const QString &parent, const QString &name)
{
    // An existing folder is left alone together with its content; the path is returned whether or
    // not the folder could be made.
    QDir dir(parent);
    if (!dir.exists(name))
        dir.mkpath(name);
    return QFileInfo(dir.filePath(name)).absoluteFilePath();
}

} // namespace

// The import callback captures this and reads m_pProcessor when a package is opened, not now, so
// it may be built before the processor exists. Nothing may be imported before the constructor body
// has set m_pProcessor.
ScripterCore::ScripterCore()
    : m_import(isPackageFile, [this](const QString &path) { m_pProcessor->openPackage(path, nullptr); })
{
    m_Instance = this;
    ScripterResources::initialize();
    m_pRunner = new EntryPointsRunner(this);
    m_pProcessor = new PackageProcessor(this);
    // Has to come before the first window: the ScripterWindow constructor reads the log database
    // path and the temp folder that are settled here.
    initServices();
    m_pEntries = new ScripterEntriesManager();
    // The property editors' host lives as long as the process.
    static PEScrAppProxy *proxy = new PEScrAppProxy();
    Q_UNUSED(proxy);
    // Created ahead of the first window, since windows reach the shared actions through
    // coreActions() when they update the recent files.
    m_pActions = new CoreActions();
    m_pProcessor->createNewWindow();
    if (QFileInfo::exists(QStringLiteral(":/Resources/xml/PcExchange.xml")))
        m_pcExchange = DVCore::PcExchange::createPcExchange(QStringLiteral(":/Resources/xml/PcExchange.xml"));
    makeEvaluators(logInterface());
    m_pIconProvider = std::make_unique<QFileIconProvider>();
}

ScripterCore::~ScripterCore()
{
    // A running test ends first (its entry point is stopped and the thread
    // waited for): it reads the flow of a window's fixture pane.
    delete m_pRunner;
    m_pRunner = nullptr;
    // The windows go next: their panes read the log database.
    delete m_pProcessor;
    m_pProcessor = nullptr;
    // When the entries manager is still the registered instance, finalize disposes of it through
    // the registry; otherwise it is deleted directly, so the registered one is left to its owner.
    if (BaseEntriesManager::instance() == m_pEntries)
        IFrameworkEntriesManager::finalize();
    else
        delete m_pEntries;
    m_pEntries = nullptr;
    if (m_pLogManager) {
        m_pLogManager->stopServerLog();
        m_pLogManager->closeDatabase();
    }
    // The file manager outlives the core, so its pointer to the counters is taken back before they
    // are deleted.
    DVCore::FileManager::instance()->setCountManager(nullptr);
    delete m_pCountManager;
    m_pCountManager = nullptr;
    m_pActions->deleteLater();
    m_pIconProvider.reset();
    DVCore::Validation::finalize();
    DVCore::VariableManager::finalize();
    // Has to run before the pointer is set to null and compares with the shared Logging instance,
    // which belongs to the process and must survive.
    if (m_pLogInterface != DVCore::Logging::instance())
        delete m_pLogInterface;
    m_pLogInterface = nullptr;
    DVCore::LogManager::finalize();
    m_pLogManager = nullptr;
    if (m_Instance == this)
        m_Instance = nullptr;
}

// Does not return an unset pointer: before initServices has made the application's interface, and
// again after the destructor has cleared it, the shared Logging instance is stored and used.
DVCore::ILogInterface *ScripterCore::logInterface()
{
    if (!m_pLogInterface)
        m_pLogInterface = DVCore::Logging::instance();
    return m_pLogInterface;
}

QString ScripterCore::getApplicationDataPath()
{
    const QString company = DVCore::EnvManager::company08(DVCore::CompanyCustomInternal);
    const QString product = DVCore::EnvManager::appName08(DVCore::ProductCustomInternal);
    QDir user(DVCore::AppPaths::userDataFolder());
    user.mkpath(company);
    user.cd(company);
    // The product folder's absence marks the first start. It is created before the copy, so later
    // calls find it and skip the copy.
    if (!user.exists(product)) {
        user.mkpath(product);
        // The data folder of earlier versions, once.
        const QString old = DVCore::AppPaths::systemDataFolder()
            + QStringLiteral("/Tamsel Software/WENDROscripter");
        if (QFileInfo(old).isDir())
            DVCore::FileHandler::copy(old, user.filePath(product));
    }
    return QFileInfo(user.filePath(product)).absoluteFilePath();
}

// Runs once from the constructor. The folders come first, because the counters file and the log
// database are placed in them, and the log interface comes before the steps that may report a
// failure.
void ScripterCore::initServices()
{
    const QString data = getApplicationDataPath();
    m_logsFolder = subFolder(data, QStringLiteral("logs"));
    const QString temp = QDir(data).filePath(QStringLiteral("temp"));
    // The leftovers of the previous run are cleared first; subFolder then makes the folder again
    // if the clean-up took it away as well.
    if (QFileInfo(temp).isDir())
        DVCore::FileHandler::cleanupFolder(temp);
    m_tempFolder = subFolder(data, QStringLiteral("temp"));
    m_settingsFolder = subFolder(data, QStringLiteral("settings"));
    m_problemFilesFolder = subFolder(data, QStringLiteral("ProblemFiles"));
    // This path is only worked out here; the folder itself is not created, unlike the four before
    // it.
    m_recoveryFolder = QFileInfo(QDir(data).filePath(QStringLiteral("Recovery"))).absoluteFilePath();

    m_pLogManager = DVCore::LogManager::instance();
    m_pLogManager->startThread();
    m_pLogInterface = DVCore::LogManager::createLogInterface(QStringLiteral("Scripter control"),
                                                             QString(), QString(), QString(), QString());

    auto *counters = new DVCore::CountManager();
    const QString countersFile = QDir(m_settingsFolder).filePath(QStringLiteral("CountSettings.xml"));
    // On success the file manager gets the counters and the core keeps ownership. On failure the
    // object is deleted, m_pCountManager stays null, and the unreadable settings file is removed
    // so that it does not fail again at the next start.
    if (counters->setFileName(countersFile)) {
        m_pCountManager = counters;
        DVCore::FileManager::instance()->setCountManager(counters);
    } else {
        delete counters;
        DVCore::FileHandler::remove(countersFile, true);
        // The text keeps its %1 and the file path travels separately as the message's argument, so
        // the two are not joined here.
        sendLogMessage(3, QStringLiteral("Can't load counter settings from file '%1'"), QString(),
                       QString(), QString(), QFileInfo(countersFile).absoluteFilePath());
    }
    // A result of 1 means failure. m_logDatabase then stays empty, which makes each new window
    // show a warning and do without a messages pane.
    if (m_pLogManager->setDatabaseFiles(m_logsFolder) != 1) {
        m_logDatabase = m_pLogManager->databasePath();
    } else {
        sendLogMessage(2, QStringLiteral("Can't initialize log database in folder '%1'"), QString(),
                       QString(), QString(), m_logsFolder);
    }
    m_pLogManager->setLogMessaging(DVCore::LogQueued);
    m_pLogManager->setLogDebugMessages(true);
    sendLogMessage(1, QStringLiteral("Scripter started"));
}

QString ScripterCore::logDatabasePath() const
{
    return m_logDatabase;
}

// Packs the arguments into one log entry. The type is cast straight to DVCore::Severity without a
// range check, so callers must pass a number that this enumeration defines.
void ScripterCore::sendLogMessage(int type, const QString &message, const QString &flow,
                                  const QString &element, const QString &file,
                                  const QString &argument) const
{
    DVCore::LogMessage entry;
    entry.severity = DVCore::Severity(type);
    entry.operation = message;
    entry.flow = flow;
    entry.element = element;
    entry.file = file;
    entry.argument = argument;
    logInterface()->log(entry, false);
}

// Climbs from the active widget through its parents, so a dialog whose parent is a script window
// yields that window. The result is null when the application has no active window or the active
// one has no script window above it, as with the parentless preferences dialog.
ScripterWindow *ScripterCore::wsActiveWindow() const
{
    for (QWidget *widget = QApplication::activeWindow(); widget; widget = widget->parentWidget()) {
        if (auto *window = qobject_cast<ScripterWindow *>(widget))
            return window;
    }
    return nullptr;
}

// showNormal takes a minimised or a maximised window back to its normal state before it is raised
// and activated.
void ScripterCore::setActiveWindow(QWidget *window)
{
    if (!window)
        return;
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void ScripterCore::alignDialogToWindow(QDialog *dialog, QWidget *window)
{
    if (!dialog || !window)
        return;
    // The dialog keeps its size and only its centre moves: a 200 by 100 dialog centred on (500,
    // 400) gets its top left corner at (401, 351).
    QRect geometry = dialog->geometry();
    geometry.moveCenter(window->geometry().center());
    dialog->move(geometry.topLeft());
}

// Refills the menu that sent the signal, so it must be called through a connection from a QMenu; a
// direct call finds no sender and does nothing.
void ScripterCore::updateWindowMenu()
{
    auto *menu = qobject_cast<QMenu *>(sender());
    if (!menu)
        return;
    menu->clear();
    const QList<ScripterWindow *> windows = m_pProcessor->windows();
    ScripterWindow *active = wsActiveWindow();
    for (int i = 0; i < windows.size(); ++i) {
        // The first nine windows get a mnemonic: index 8 gives "&9 name", index 9 gives "10 name".
        // The number is filled in before the name, so a "%1" inside a file name is left as it is.
        ScripterWindow *window = windows.at(i);
        const QString text = i < 9 ? tr("&%1 %2").arg(i + 1).arg(window->userFriendlyCurrentFile())
                                   : tr("%1 %2").arg(i + 1).arg(window->userFriendlyCurrentFile());
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(window == active);
        connect(action, &QAction::triggered, this, [this, window] { setActiveWindow(window); });
    }
}

// The dialog is made on first use and then kept, so the accepted signal is connected once. Each
// call loads it anew for the window's current language, which is empty without a window or tab.
void ScripterCore::editPreferences(ScripterWindow *window)
{
    const QString language = window ? window->getCurrentScriptLanguage() : QString();
    if (!m_pPreferences) {
        m_pPreferences = new PreferencesDialog(nullptr);
        connect(m_pPreferences, &QDialog::accepted, this, &ScripterCore::savePreferences);
    }
    m_pPreferences->reInit(language);
    m_pPreferences->show();
}

// Saves before it emits, because the windows answer the signal by reading the stored settings
// again. It needs the dialog that editPreferences creates.
void ScripterCore::savePreferences()
{
    m_pPreferences->save();
    emit preferensesChanged();
}

QList<DVCore::JobDataset> ScripterCore::getJobDatasets(const QString &prefix) const
{
    if (prefix.isEmpty())
        return {};
    // The ticket handed out is owned by this call and freed on return; a prefix without a ticket
    // gives an empty list.
    std::unique_ptr<DVCore::IJT> ticket(DVCore::FileManager::instance()->getFileIJTByPrefix(prefix));
    return ticket ? ticket->getJobDatasets() : QList<DVCore::JobDataset>();
}

// Returns one value per variable in the same order, or an empty list when the window, the context,
// the flow, the ticket or the evaluator is missing. The context fields must all be filled.
QStringList ScripterCore::getVariableValue(const QStringList &variables, const VarInfo &info) const
{
    const QString context = QStringLiteral("Scripter::getVariableValue");
    ScripterWindow *window = wsActiveWindow();
    if (!window) {
        log_assert(QStringLiteral("No active window"), context);
        return {};
    }
    if (variables.isEmpty() || info.flowId.isEmpty() || info.jobPrefix.isEmpty()
        || info.elementObjectId.isEmpty() || info.propertyName.isEmpty()) {
        log_assert(QStringLiteral("Empty variable data"), context);
        return {};
    }
    const DVCore::Flow *flow = window->fixture()->emulationFlow();
    if (!flow) {
        log_assert(QStringLiteral("Flow pointer is null"), context);
        return {};
    }
    std::unique_ptr<DVCore::IJT> ticket(DVCore::FileManager::instance()->getFileIJTByPrefix(info.jobPrefix));
    if (!ticket) {
        log_assert(QStringLiteral("IJT pointer is null"), context);
        return {};
    }
    DVCore::IVariableEvaluator *evaluator = DVCore::IVariableEvaluator::instance();
    QStringList values;
    for (int i = 0; evaluator && i < variables.size(); ++i) {
        // Only the last variable can be a condition: of three variables with isCondition set,
        // indexes 0 and 1 are evaluated as text and index 2 as a condition.
        const bool condition = i == variables.size() - 1 && info.isCondition;
        values << (condition ? evaluator->evaluateCondition(variables.at(i), info.propertyName, flow,
                                                            info.elementObjectId, ticket.get(), logInterface())
                             : evaluator->evaluateText(variables.at(i), info.propertyName, flow,
                                                       info.elementObjectId, ticket.get(), logInterface()));
    }
    return values;
}

// Overwrites flowId with "1", the id that currentEmulationFlow gives to its empty flow. A folder
// that occurs twice appears once in the map, and without an active window the map is empty.
QMap<QString, QString> ScripterCore::getBackingFolders(QString &flowId) const
{
    flowId = QStringLiteral("1");
    QMap<QString, QString> folders;
    if (ScripterWindow *window = wsActiveWindow()) {
        for (const QString &folder : window->fixture()->emulationFolders())
            folders.insert(folder, QStringLiteral("1-/-Script Element"));
    }
    return folders;
}

DVCore::Flow *ScripterCore::currentEmulationFlow(bool &owned) const
{
    // The runner is null once the destructor has deleted it, while windows that are still closing
    // may ask for the flow; they then get an empty one.
    if (ScripterWindow *window = m_pRunner ? m_pRunner->getCurWindow() : nullptr) {
        if (DVCore::Flow *flow = window->fixture()->emulationFlow()) {
            owned = false;
            return flow;
        }
    }
    // The caller must delete this flow, whereas one from a fixture pane stays with the pane.
    owned = true;
    return DVCore::Flow::createEmptyFlow(QStringLiteral("1"));
}

// Takes "act", "ctrl" or the text of a hand-over. "act" makes a window when there is none and
// shows them all, "ctrl" is accepted without effect, and other text goes to the import sequence,
// which says whether to import now.
void ScripterCore::processMessage(const QString &message)
{
    if (message == QLatin1String("act")) {
        if (m_pProcessor->windows().isEmpty())
            m_pProcessor->createNewWindow();
        for (ScripterWindow *window : m_pProcessor->windows()) {
            if (!window->isWindow())
                continue;
            // Only the minimised flag is removed, so a maximised window comes back maximised.
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->raise();
            window->activateWindow();
        }
        return;
    }
    if (message == QLatin1String("ctrl"))
        return;
    if (m_import.take(message, ApplicationController::m_PerformingStartupSequence)) {
        ApplicationController::activateMainWidget();
        performImporting();
    }
}

void ScripterCore::performImporting()
{
    m_import.importQueued();
}

} // namespace Scripter
