/*
 * Runs one entry point of a script package against the fixture's emulation flow, on a separate
 * thread so that it can be aborted. The runner saves the package, reads the program from the
 * window, gathers the job or parameter the test needs, hands it all to the thread with initTest
 * and starts it. The thread calls the entries manager, logs the outcome and releases the script
 * objects. A busy flag says whether a test is on; it clears just before the thread itself ends, so
 * the runner waits for the thread before each new set-up.
 */
#include "scripter/test/entrypointsrunner.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/flow.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "scripthost/scriptexpressionevaluator.h"
#include "core/jobs/ijt.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/job/job.h"
#include "scripter/declaration/declaration.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/fixture/fixture.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scriptermessagepane.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/test/entrypointscombo.h"
#include "scripter/test/scripterentriesmanager.h"
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

namespace Scripter {

namespace {

// Shared by all runners. While it is set, askParameter calls it in place of the modal dialog, and
// an empty answer counts as a cancel.
EntryPointsRunner::ValueChooser s_chooser;

// How often an abort is repeated until the thread has returned: an abort
// that comes before the entry point started running finds nothing to stop.
constexpr int kAbortRepeatMs = 50;

ScripterEntriesManager *manager()
{
    return ScripterCore::m_Instance ? ScripterCore::m_Instance->entriesManager() : nullptr;
}

// The message is passed on with its %1 still in it and the argument beside it; the text is not
// filled in here. In this file severity 1 goes with progress and results, 2 with requests that are
// refused, and 3 with errors. Without a core instance the message is dropped.
void send(int severity, const QString &message, const QString &flow = QString(),
          const QString &element = QString(), const QString &file = QString(),
          const QString &argument = QString())
{
    if (ScripterCore::m_Instance)
        ScripterCore::m_Instance->sendLogMessage(severity, message, flow, element, file, argument);
}

// Each language has its own editor in the window. An unknown language gives an empty text, which
// the callers report in the same way as an empty program.
QString programText(ScripterWindow *window, const QString &language)
{
    if (language == QLatin1String("JavaScript"))
        return window->javaScriptEditor()->text();
    if (language == QLatin1String("VBScript"))
        return window->vbScriptEditor()->editor()->toPlainText();
    if (language == QLatin1String("AppleScript"))
        return window->appleScriptEditor()->editor()->toPlainText();
    return QString();
}

struct TestTexts
{
    ScriptTest test;
    const char *start;
    const char *status;
    const char *end;
};

// One row per test that can run: runTest refuses a test that has none. The start and end texts go
// to the log untranslated. The status text is marked for translation in the context of
// EntryPointsRunner, because runTest passes it to that class's tr(); under another context the
// translation would not be found.
const TestTexts kTexts[] = {
    {TestJobArrived, "Start jobArrived entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the jobArrived entry point"),
     "End jobArrived entry point with the test fixture"},
    {TestTimerFired, "Start timerFired entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the timerFired entry point"),
     "End timerFired entry point with the test fixture"},
    {TestScriptExpression, "Start evaluate the script body as a script expression",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Evaluating the script body as a script expression"),
     "End evaluate the script body as a script expression"},
    {TestInitializeProcessing, "Start initializeProcessing entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the initializeProcessing entry point"),
     "End initializeProcessing entry point with the test fixture"},
    {TestFinalizeProcessing, "Start finalizeProcessing entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the finalizeProcessing entry point"),
     "End finalizeProcessing entry point with the test fixture"},
    {TestCleanupAfterAbort, "Start cleanupAfterAbort entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the cleanupAfterAbort entry point"),
     "End cleanupAfterAbort entry point with the test fixture"},
    {TestIsPropertyValid, "Start isPropertyValid entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the isPropertyValid entry point"),
     "End isPropertyValid entry point with the test fixture"},
    {TestGetLibraryForProperty, "Start getLibraryForProperty entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the getLibraryForProperty entry point"),
     "End getLibraryForProperty entry point with the test fixture"},
    {TestFindApplicationPath, "Start findApplicationPath entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the findApplicationPath entry point"),
     "End findApplicationPath entry point with the test fixture"},
    {TestIsConnectionPropertyValid, "Start isConnectionPropertyValid entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the isConnectionPropertyValid entry point"),
     "End isConnectionPropertyValid entry point with the test fixture"},
    {TestGetLibraryForConnectionProperty,
     "Start getLibraryForConnectionProperty entry point with the test fixture",
     QT_TRANSLATE_NOOP("Scripter::EntryPointsRunner", "Executing the getLibraryForConnectionProperty entry point"),
     "End getLibraryForConnectionProperty entry point with the test fixture"},
};

const TestTexts *textsOf(ScriptTest test)
{
    for (const TestTexts &texts : kTexts) {
        if (texts.test == test)
            return &texts;
    }
    return nullptr;
}

// Names for the tests that need a parameter, used in askParameter's warnings; the others get an
// empty name.
QString entryPointName(ScriptTest test)
{
    switch (test) {
    case TestIsPropertyValid:
        return QStringLiteral("isPropertyValid");
    case TestGetLibraryForProperty:
        return QStringLiteral("getLibraryForProperty");
    case TestFindApplicationPath:
        return QStringLiteral("findApplicationPath");
    case TestIsConnectionPropertyValid:
        return QStringLiteral("isConnectionPropertyValid");
    case TestGetLibraryForConnectionProperty:
        return QStringLiteral("getLibraryForConnectionProperty");
    default:
        return QString();
    }
}

// Asks for the parameter of a test; empty when there is none to use.
QString askParameter(ScriptTest test, ScripterWindow *window, bool &asked)
{
    asked = true;
    QStringList choices;
    Declaration *declaration = window->declaration();
    // The choices are the properties declared for the flow element or for the connection. The
    // remaining case is findApplicationPath, whose parameter is a plain true or false, so its list
    // can't be empty.
    if (test == TestIsPropertyValid || test == TestGetLibraryForProperty)
        choices = declaration->injectedElementFields();
    else if (test == TestIsConnectionPropertyValid || test == TestGetLibraryForConnectionProperty)
        choices = declaration->injectedConnectionFields();
    else
        choices = {QStringLiteral("true"), QStringLiteral("false")};
    const QString name = entryPointName(test);
    auto warn = [window](const QString &text) {
        QMessageBox::warning(window, EntryPointsRunner::tr("Entry point error"), text, QMessageBox::Ok);
    };
    // With no property declared there is nothing to choose from, so the user is told where to add
    // one and no dialog opens.
    if (choices.isEmpty()) {
        warn(EntryPointsRunner::tr("Entry point %1 can not be started.\nAdd flow element property in Declaration pane.").arg(name));
        return QString();
    }
    QString value;
    bool accepted = false;
    if (s_chooser) {
        value = s_chooser(choices, test, window);
        accepted = !value.isEmpty();
    } else {
        // The dialog's value is read after an accept and not otherwise, because reading it also
        // writes it to the settings.
        EntryPointDialog dialog(choices, test, window);
        accepted = dialog.exec() == QDialog::Accepted;
        if (accepted)
            value = dialog.getPropertyValue();
    }
    // A cancelled choice is reported as well. The value is still empty then, and the empty value
    // is what makes runTest give up.
    if (!accepted)
        warn(EntryPointsRunner::tr("Entry point %1 can not be started.").arg(name));
    return value;
}

} // namespace

// --- EntryPointThread ------------------------------------------------------------------------

EntryPointThread::EntryPointThread() = default;

EntryPointThread::~EntryPointThread()
{
    release();
}

void EntryPointThread::release()
{
    // The environment alone is deleted; the other pointers are just cleared and must not be used
    // after this. Clearing them makes a second call harmless, which matters as run(), initTest and
    // the destructor all call it.
    delete m_pEnvironment;
    m_pEnvironment = nullptr;
    m_pWendro = nullptr;
    m_pJob = nullptr;
    m_pConnection = nullptr;
    m_pEnvObject = nullptr;
}

void EntryPointThread::initTest(DVCore::Flow *flow, DVCore::IJT *ticket, ScriptTest test,
                                const QString &packagePath, const QString &language,
                                const QString &program, const DVCore::FlowObject &connection,
                                QMap<QString, QString> parameters, const QString &compiledScriptPath)
{
    release();
    // The script objects find the flow by name as they are made.
    if (ScripterEntriesManager *entries = manager())
        entries->setEmulationFlow(flow);
    // The thread keeps plain pointers to the flow and the ticket and never deletes them, so both
    // have to outlive the run.
    m_pFlow = flow;
    m_pTicket = ticket;
    m_test = test;
    m_program.code = program;
    m_program.javaScript = language == QLatin1String("JavaScript");
    m_program.compiledScriptPath = compiledScriptPath;
    m_packagePath = packagePath;
    m_parameters = std::move(parameters);
    // The data is kept per package path and survives release(). A path found by one
    // findApplicationPath test is thus given to the environment of the next test of the same
    // package; a package seen for the first time starts with an empty record.
    if (!m_envData.contains(packagePath))
        m_envData.insert(packagePath, EnvData());

    GlobalUserPreferences preferences;
    preferences.serverName = QStringLiteral("Wendro Scripter");
    preferences.language = QStringLiteral("English");
    preferences.languageEnvironment = QStringLiteral("Western");
    // The environment gets the folder that holds the package: for "/a/b/c.pkg" that is "/a/b". It
    // starts in regular run mode; the property tests switch it to RunModeNone before they call the
    // script.
    m_pEnvironment = new BaseFrameworkEnvironment(nullptr, nullptr, QFileInfo(packagePath).absolutePath(),
                                                  m_envData.value(packagePath).applicationPath,
                                                  preferences, RunModeRegular);
    DVCore::Logging *log = DVCore::LogManager::createLogInterface(QString(), ticket, flow);
    // The interface may be null; the objects below are then made with a null log.
    if (log) {
        log->Update(ScripterCore::logInterface());
        m_pEnvironment->getGarbageCollector()->addLogInterface(log);
    }
    m_pWendro = new Wendro(flow, QStringLiteral("1"), m_pEnvironment, ticket, log);
    // Without a ticket there is no job object. runTest makes sure of a ticket for the two tests
    // that work on a job.
    if (ticket)
        m_pJob = new Job(ticket, m_pEnvironment, log, false);
    // The connection object is made for the two connection tests and stays null for the others.
    if (test == TestIsConnectionPropertyValid || test == TestGetLibraryForConnectionProperty)
        m_pConnection = new Connection(connection, m_pWendro);
    m_pEnvObject = new Environment(m_pEnvironment, log);
}

QString EntryPointThread::flowName() const
{
    return m_pFlow ? m_pFlow->getFlowName() : QString();
}

QString EntryPointThread::elementName() const
{
    if (!m_pFlow)
        return QString();
    // "1" is the same element id that initTest gives to the Wendro, so the log names the element
    // the script works on.
    const DVCore::FlowObject element = m_pFlow->getFlowObject(QStringLiteral("1"));
    return element.isNull() ? QString() : element.getField(QStringLiteral("Name")).getValue();
}

QString EntryPointThread::jobName() const
{
    // The bare file name is logged: "/tmp/in/a.pdf" gives "a.pdf".
    return m_pTicket ? QFileInfo(m_pTicket->getActiveFileName()).fileName() : QString();
}

void EntryPointThread::logInfo(const QString &message, const QString &argument) const
{
    send(1, message, flowName(), elementName(), jobName(), argument);
}

void EntryPointThread::logError(const QString &message) const
{
    send(3, message, flowName(), elementName());
}

void EntryPointThread::startTest()
{
    // A finished run may still be leaving the thread: start() would do
    // nothing until it has.
    wait();
    // Set before the thread starts, so that isTestRunning() is true as soon as this method
    // returns. Were it set in run(), a poll in between would take the test for finished.
    m_busy.store(true, std::memory_order_release);
    start(QThread::InheritPriority);
}

void EntryPointThread::run()
{
    // Clears the flag on every way out of run(), the early return included. It is declared first
    // and so destroyed last: whoever sees the flag cleared, with acquire order, also sees the
    // results of the release() at the end.
    struct Done
    {
        std::atomic<bool> &busy;
        ~Done() { busy.store(false, std::memory_order_release); }
    } done{m_busy};
    BaseEntriesManager *entries = BaseEntriesManager::instance();
    if (!entries || !m_pEnvironment)
        return;
    const TestTexts *texts = textsOf(m_test);
    const QString result = QStringLiteral("Script evaluation result: %1");
    switch (m_test) {
    case TestJobArrived:
        entries->jobArrived(m_pWendro, m_pJob, m_program, nullptr);
        break;
    case TestScriptExpression: {
        QString shown;
        if (DVCore::IScriptExpressionEvaluator *evaluator = DVCore::IScriptExpressionEvaluator::instance()) {
            // The script host's evaluator keeps the value's own type; any
            // other gives its text.
            auto *host = dynamic_cast<ScriptExpressionEvaluator *>(evaluator);
            const QVariant value = host
                ? host->evaluateValue(m_program.code, m_pFlow, QStringLiteral("1"), m_pTicket, elementName(),
                                      ScripterCore::logInterface())
                : evaluator->evaluate(m_program.code, m_pFlow, QStringLiteral("1"), m_pTicket, elementName(),
                                      ScripterCore::logInterface());
            // undefined and null hold no value.
            const QString type = value.isValid() && !value.isNull() ? QString::fromLatin1(value.typeName())
                                                                    : QStringLiteral("undefined");
            // The text "5" of an int is shown as "5 [type: int]", and an empty text of an invalid
            // value as "null [type: undefined]". The bare text "error" is shown without a type.
            // Without an evaluator the shown text stays empty.
            const QString text = host ? ScriptExpressionEvaluator::valueText(value) : value.toString();
            if (text.isEmpty())
                shown = QStringLiteral("null [type: %1]").arg(type);
            else if (text == QLatin1String("error"))
                shown = text;
            else
                shown = text + QStringLiteral(" [type: %1]").arg(type);
        }
        logInfo(result, shown);
        break;
    }
    case TestTimerFired:
        entries->timerFired(m_pWendro, m_program, nullptr);
        break;
    case TestInitializeProcessing: {
        const bool ok = entries->initializeProcessing(m_pEnvObject, m_program, nullptr);
        logInfo(result, ok ? QStringLiteral("Processing was initialized")
                           : QStringLiteral("Failed to initialize processing"));
        break;
    }
    case TestFinalizeProcessing:
        entries->finalizeProcessing(m_pEnvObject, m_program, nullptr);
        break;
    case TestCleanupAfterAbort:
        entries->cleanupAfterAbort(m_pEnvObject, m_program, nullptr);
        break;
    case TestIsPropertyValid:
    case TestIsConnectionPropertyValid: {
        m_pEnvironment->setRunMode(RunModeNone);
        const QString tag = m_parameters.value(QStringLiteral("tag"));
        const bool dynamic = !m_pWendro->isPropertyValueStatic(tag).toBool() && m_pConnection
            && !m_pConnection->isPropertyValueStatic(tag).toBool();
        // This break leaves just the switch, so the end message is still logged and the entry
        // point is still finished and released below.
        if (dynamic) {
            logError(QStringLiteral("Dynamic value can not be validated in design mode"));
            break;
        }
        bool valid = false;
        QString value;
        // The tested value comes from the flow element for a flow property and from the connection
        // for a connection property; the script gets the tag together with that value, and both
        // appear in the result line.
        if (m_test == TestIsPropertyValid) {
            value = m_pWendro->getPropertyValue(tag, nullptr).toString();
            valid = entries->isPropertyValid(m_program, m_pWendro, tag, value);
        } else {
            value = m_pConnection ? m_pConnection->getPropertyValue(tag).toString() : QString();
            valid = entries->isConnectionPropertyValid(m_program, m_pWendro, m_pConnection, tag, value);
        }
        logInfo(result, (valid ? EntryPointsRunner::tr("Valid property '%1' with value '%2'")
                               : EntryPointsRunner::tr("Invalid property '%1' with value '%2'"))
                            .arg(tag, value));
        break;
    }
    case TestGetLibraryForProperty:
    case TestGetLibraryForConnectionProperty: {
        m_pEnvironment->setRunMode(RunModeNone);
        const QString tag = m_parameters.value(QStringLiteral("tag"));
        // The libraries are logged as one line: "a" and "b" become "a;b", and an empty list
        // becomes an empty text.
        const QStringList list = m_test == TestGetLibraryForProperty
            ? entries->getLibraryForProperty(m_program, m_pWendro, tag)
            : entries->getLibraryForConnectionProperty(m_program, m_pWendro, m_pConnection, tag);
        logInfo(result, list.join(QLatin1Char(';')));
        break;
    }
    case TestFindApplicationPath: {
        // The parameter is one of the words from askParameter, "true" or "false"; anything other
        // than "true", in whatever case, counts as false.
        const bool startup = m_parameters.value(QStringLiteral("startup")).toLower() == QLatin1String("true");
        const QString path = entries->findApplicationPath(m_program, m_pEnvObject, startup);
        // Kept under the package's path for the environment of its next test. This runs on the
        // test thread, and initTest reads the map on the caller's thread, which is why the runner
        // waits for the thread before it calls initTest.
        m_envData[m_packagePath].applicationPath = path;
        logInfo(result, path);
        break;
    }
    default:
        break;
    }
    // Logged after the result for each test that has a row in the table.
    if (texts)
        logInfo(QStringLiteral("Script evaluation message: %1"), QString::fromLatin1(texts->end));
    // Must come before release(), which deletes the environment and clears the Wendro whose log
    // interface is passed here.
    entries->finishEntryPoint(m_pEnvironment, m_pFlow, m_pWendro ? m_pWendro->getLogInterface() : nullptr);
    release();
}

// Runs on the caller's thread, not through run(): the busy flag is not set, and the caller blocks
// until the script returns. It uses what initTest made and releases it, so each call needs an
// initTest before it.
QStringList EntryPointThread::getLibraryForProperty(const QString &tag)
{
    BaseEntriesManager *entries = BaseEntriesManager::instance();
    if (!entries || !m_pEnvironment)
        return QStringList();
    m_pEnvironment->setRunMode(RunModeNone);
    const QStringList list = entries->getLibraryForProperty(m_program, m_pWendro, tag);
    release();
    return list;
}

// Called from the runner's side while run() is at work. It stops the entry point by language and
// also any script expression being evaluated on this thread, whichever test is on, so the caller
// needn't know which of the two applies.
void EntryPointThread::abortExecution()
{
    if (BaseEntriesManager *entries = BaseEntriesManager::instance())
        entries->stopExecution(m_program.javaScript ? ScriptTypeJavaScript : ScriptTypeAppleScript);
    // The script-expression test evaluates in an interpreter of its own.
    ScriptExpressionEvaluator::stopEvaluationOn(this);
}

// --- EntryPointsRunner ---------------------------------------------------------------------

EntryPointsRunner::EntryPointsRunner(QObject *parent)
    : QObject(parent), m_pThread(new EntryPointThread()), m_pAbortTimer(new QTimer(this))
{
    m_pAbortTimer->setInterval(kAbortRepeatMs);
    connect(m_pAbortTimer, &QTimer::timeout, this, &EntryPointsRunner::repeatAbort);
}

EntryPointsRunner::~EntryPointsRunner()
{
    // The thread returns once its entry point does: ask it to, then wait.
    while (!m_pThread->wait(kAbortRepeatMs))
        m_pThread->abortExecution();
    delete m_pThread;
}

void EntryPointsRunner::setValueChooser(ValueChooser chooser)
{
    s_chooser = std::move(chooser);
}

bool EntryPointsRunner::isTestRunning() const
{
    return m_pThread->isBusy();
}

bool EntryPointsRunner::prepare(ScripterWindow *window, QString &language, QString &program)
{
    // The test runs what was saved: where the save failed or was cancelled,
    // the window's text is no package and nothing runs.
    PackageProcessor *processor = ScripterCore::m_Instance->packageProcessor();
    // Saving comes before everything else. The language and the program are read from the window
    // after it, so they match what was just written.
    if (!processor->savePackage(window, SaveBeforeTest)) {
        const QString why = processor->lastSaveError();
        QMessageBox::warning(window, tr("Test"),
                             tr("The test was not run: the script package could not be saved before it.\n%1")
                                 .arg(why.isEmpty() ? tr("See the message log for more information.") : why),
                             QMessageBox::Ok);
        return false;
    }
    language = window->getCurrentScriptLanguage();
    if (language.isEmpty()) {
        send(3, QStringLiteral("Can't find script for test"));
        return false;
    }
    // The program may be empty even though this returns true; both callers test for that
    // themselves.
    program = programText(window, language);
    return true;
}

void EntryPointsRunner::runTest(ScriptTest test, ScripterWindow *window)
{
    if (!window || isTestRunning())
        return;
    // Remembered so that abortTest can name the flow, element and job in its message.
    m_pWindow = window;
    QString language;
    QString program;
    if (!prepare(window, language, program))
        return;
    // An expression is evaluated by a JavaScript evaluator only, so the other languages are turned
    // away before a flow or a job is prepared.
    if (test == TestScriptExpression && language != QLatin1String("JavaScript")) {
        send(3, QStringLiteral("Can't evaluate script %1"), QString(), QString(), QString(), language);
        return;
    }
    if (program.isEmpty()) {
        send(3, QStringLiteral("Text of the script is empty"));
        return;
    }
    Fixture *fixture = window->fixture();
    // The flow has to exist before its name is read and before emulationFlow() is handed to the
    // thread.
    if (!fixture->createEmulationFlow())
        return;
    const QString flow = fixture->getCurrentFlowName();
    const QString element = fixture->getCurrentElementName();
    // A test without a row is refused just below, so the start and status texts can be used
    // afterwards without a null check.
    const TestTexts *texts = textsOf(test);
    // Only JavaScript and AppleScript programs can run here.
    if (int(test) > 12 || !texts || language == QLatin1String("VBScript")) {
        send(2, QStringLiteral("This entry point is currently not supported (%1)"), flow, element, QString(), language);
        return;
    }
    DVCore::IJT *ticket = nullptr;
    QMap<QString, QString> parameters;
    // Each kind of test gets just what it needs: a job for jobArrived and the script expression, a
    // tag for the property tests, the startup word for findApplicationPath. Timer, initialise,
    // finalise and clean-up tests go on with a null ticket and no parameters.
    if (test == TestJobArrived || test == TestScriptExpression) {
        ticket = fixture->getIJT(true);
        if (!ticket) {
            send(3, QStringLiteral("No file or folder selected to serve as current job"), flow, element);
            return;
        }
    } else if (test == TestIsPropertyValid || test == TestGetLibraryForProperty
               || test == TestIsConnectionPropertyValid || test == TestGetLibraryForConnectionProperty) {
        bool asked = false;
        const QString tag = askParameter(test, window, asked);
        // No message here: askParameter has already told the user.
        if (tag.isEmpty())
            return;
        parameters.insert(QStringLiteral("tag"), tag);
    } else if (test == TestFindApplicationPath) {
        bool asked = false;
        const QString startup = askParameter(test, window, asked);
        if (startup.isEmpty())
            return;
        parameters.insert(QStringLiteral("startup"), startup);
    }
    const QString jobName = ticket ? QFileInfo(ticket->getActiveFileName()).fileName() : QString();
    send(1, QStringLiteral("Starting evaluating script: %11 (%12)"), flow, element, jobName,
         conv(QString::fromLatin1(texts->start)) + QLatin1Char(',') + conv(language));
    const DVCore::FlowObject connection =
        (test == TestIsConnectionPropertyValid || test == TestGetLibraryForConnectionProperty)
        ? fixture->currentConnection()
        : DVCore::FlowObject();
    m_pThread->wait(); // a finished test's thread has left
    // Safe to call only once the wait above is over, as it first deletes the objects of the
    // previous test.
    m_pThread->initTest(fixture->emulationFlow(), ticket, test, window->packagePath(), language, program,
                        connection, parameters, window->appleBinaryPath());
    window->showStatusMessage(tr(texts->status), 0);
    // Input is blocked and polling begins before the thread starts, so even a test that ends at
    // once finds the window prepared. This method does not enable the window again.
    window->setWindowEnabled(false);
    window->startTestPolling();
    m_pThread->startTest();
    if (window->messagePane())
        window->messagePane()->refreshLogs();
    // The marks are the save's business: it cleared them when it wrote the
    // user's package, and left them when it could not or when the package
    // was never saved (its copy in the temporary folder is not the user's).
}

void EntryPointsRunner::abortTest()
{
    if (!isTestRunning())
        return;
    // The first abort goes out at once; the timer then repeats it every 50 ms until the test is
    // over, since the entry point may not have begun running yet.
    m_pThread->abortExecution();
    m_pAbortTimer->start();
    Fixture *fixture = m_pWindow ? m_pWindow->fixture() : nullptr;
    send(1, QStringLiteral("Test was aborted by the user"), fixture ? fixture->getCurrentFlowName() : QString(),
         fixture ? fixture->getCurrentElementName() : QString(),
         fixture ? fixture->getCurrentIJTActiveFileName(false) : QString());
}

void EntryPointsRunner::abortTestAndWait()
{
    // The caller's thread is blocked in the loop, so the abort timer can't fire meanwhile and the
    // loop repeats the abort itself. With no test running, abortTest does nothing and the wait
    // just lets a finished thread leave.
    abortTest();
    while (!m_pThread->wait(kAbortRepeatMs))
        m_pThread->abortExecution();
}

void EntryPointsRunner::repeatAbort()
{
    // The timer stops itself at the first tick after the test has ended; abortTest starts it again
    // when needed.
    if (!isTestRunning()) {
        m_pAbortTimer->stop();
        return;
    }
    m_pThread->abortExecution();
}

QStringList EntryPointsRunner::getLibraryForProperty(const QString &tag, ScripterWindow *window)
{
    if (!window)
        return QStringList();
    // The lookup uses the same thread object and script objects as a test, so the two can't
    // overlap. This is checked before prepare(), which would save the package.
    if (isTestRunning()) {
        send(2, QStringLiteral("A test is running: the library of property '%1' is not available now"),
             QString(), QString(), QString(), tag);
        return QStringList();
    }
    QString language;
    QString program;
    if (!prepare(window, language, program))
        return QStringList();
    if (program.isEmpty()) {
        send(3, QStringLiteral("Text of the script is empty"));
        return QStringList();
    }
    Fixture *fixture = window->fixture();
    if (!fixture->createEmulationFlow())
        return QStringList();
    m_pThread->wait(); // a finished test's thread has left
    // No ticket and no connection are given, so no job object and no connection object are made.
    // The test number serves just to set up the script objects; no thread is started.
    m_pThread->initTest(fixture->emulationFlow(), nullptr, TestGetLibraryForProperty, window->packagePath(),
                        language, program, DVCore::FlowObject(), {}, window->appleBinaryPath());
    const QStringList list = m_pThread->getLibraryForProperty(tag);
    if (window->messagePane())
        window->messagePane()->refreshLogs();
    return list;
}

} // namespace Scripter
