/*
 * Runs one script entry point per functionCall(): it picks or builds the interpreter, points the
 * objects factory at the current frame, evaluates the source if the interpreter is new, calls the
 * entry point and tidies up. While a call runs, its interpreter is listed in m_Running under a
 * mutex, and through that list other threads reach it to stop it. Script errors arrive by the
 * interpreter's error signal at a listener, which logs them and keeps the first. An interpreter
 * stored in the caller's state outlives the call; a one-shot interpreter dies with it. Loading the
 * library also registers an environment manager.
 */
#include "scripthost/qsascripting.h"
#include "scripthost/qsaobjectsfactory.h"
#include "scripthost/scriptcodeandlang.h"
#include "scripthost/scriptinterpreter.h"
#include "scripthost/scriptutilfactory.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/plugin/environmentmanager.h"
#include "core/environment/logging.h"
#include <QThread>
#include <memory>

namespace {

DVCore::ILogInterface *orControl(DVCore::ILogInterface *log)
{
    return log ? log : DVCore::Logging::instance();
}

void logMessage(DVCore::ILogInterface *log, DVCore::Severity severity, const QString &operation,
                const QString &argument)
{
    DVCore::LogMessage message;
    message.severity = severity;
    message.operation = operation;
    message.argument = argument;
    orControl(log)->log(message, false);
}

// The script host's environment manager, made when the library is loaded;
// the server may end it earlier through EnvironmentManager::finalize().
class BaseEnvironmentManager : public EnvironmentManager
{
public:
    BaseEnvironmentManager() { registerInstance(this); }
    ~BaseEnvironmentManager() override = default;
};

struct BaseEnvironmentManagerHolder
{
    BaseEnvironmentManagerHolder() : manager(new BaseEnvironmentManager) {}
    ~BaseEnvironmentManagerHolder()
    {
        // The server may have ended this manager already, or another one may be registered by now.
        // The pointer is therefore compared and not dereferenced, and finalize() runs just when
        // the registered manager is still this one.
        if (EnvironmentManager::instance() == manager)
            EnvironmentManager::finalize();
    }
    EnvironmentManager *manager;
};

// Built during static initialisation, whose order across source files C++ leaves open, so static
// objects elsewhere cannot count on the manager being registered yet.
const BaseEnvironmentManagerHolder s_environmentManager;

} // namespace

ScriptingComponent::~ScriptingComponent() = default;

ScriptPersistentState::ScriptPersistentState() = default;

ScriptPersistentState::~ScriptPersistentState()
{
    delete interpreter; // frees its factory too
    delete persistent;
}

ScriptListener::ScriptListener(DVCore::ILogInterface *log) : m_pLogInterface(log) {}

ScriptListener::~ScriptListener() = default;

void ScriptListener::report(const QString &operation, const QString &argument)
{
    // Later errors are logged as well but don't replace the first, which is usually the cause of
    // those that follow.
    if (!m_failed) {
        m_failed = true;
        m_firstError.severity = DVCore::SevError;
        m_firstError.operation = operation;
        m_firstError.argument = argument;
    }
    logMessage(m_pLogInterface, DVCore::SevError, operation, argument);
}

void ScriptListener::onError(const QString &message, const QString &scriptName, int lineNumber)
{
    report(QStringLiteral("Error in line %12 of script %13: %11"),
           conv(message) + QLatin1Char(',') + conv(QString::number(lineNumber)) + QLatin1Char(',')
               + conv(scriptName));
}

void ScriptListener::onError(int code, const QString &description, int position,
                             const QString &sourceText)
{
    report(QStringLiteral("Error executing script: code <%11>, description <%12>, "
                          "source position <%13>, source text <%14>"),
           conv(QString::number(code)) + QLatin1Char(',') + conv(description) + QLatin1Char(',')
               + conv(QString::number(position + 1)) + QLatin1Char(',') + conv(sourceText));
}

QSAScripting::QSAScripting(DVCore::ILogInterface *log, const QString &tempFolder)
    : m_pLogInterface(log), m_TempFolder(tempFolder)
{
}

QSAScripting::~QSAScripting() = default;

// The result stays an invalid QVariant when the interpreter belongs to another thread or a stop
// came before the entry point was called. Script errors are not returned; the caller finds them in
// its listener.
QVariant QSAScripting::functionCall(const QString &code, const QString &entryPoint,
                                    const QList<QVariant> &arguments, ScriptListener *listener,
                                    DVCore::ILogInterface *log, IFrameworkEnvironment *environment,
                                    ScriptPersistentState *state, const QString &)
{
    // The call's own log comes first, then the component's; if both are null, logMessage() falls
    // back to the process-wide logger.
    if (!log)
        log = m_pLogInterface;
    logMessage(log, DVCore::SevProgress, QStringLiteral("Executing %1 entry point"), entryPoint);

    std::unique_ptr<ScriptListener> ownListener;
    if (!listener) {
        ownListener = std::make_unique<ScriptListener>(log);
        listener = ownListener.get();
    }

    // Owns the interpreter until it is released into `state`. Without a state it is freed on
    // return, after removeRunning() has taken it off the list.
    std::unique_ptr<ScriptInterpreter> fresh;
    ScriptInterpreter *interpreter = nullptr;
    bool evaluateSource = true;
    if (state && state->interpreter) {
        interpreter = state->interpreter;
        // The kept interpreter already holds the script's functions and globals, so `code` is
        // ignored on this path.
        evaluateSource = false;
        // An engine serves only the thread that made it.
        if (interpreter->thread() != QThread::currentThread()) {
            logMessage(log, DVCore::SevError,
                       QStringLiteral("Cannot run %1 entry point: the element's script runs on "
                                      "another thread"),
                       entryPoint);
            // Nothing is registered or connected yet, so there is nothing to undo.
            return QVariant();
        }
    } else {
        fresh = std::make_unique<ScriptInterpreter>();
        auto *factory = new QSAObjectsFactory(environment, fresh.get());
        fresh->addObjectFactory(new ScriptUtilFactory(ScriptUtilFactory::DirClass));
        fresh->addObjectFactory(factory);
        if (state) {
            state->factory = factory;
            state->interpreter = fresh.release();
            interpreter = state->interpreter;
            // Set before the source is evaluated, so that its top-level code finds the variable
            // defined. Calls that reuse the interpreter skip this and don't reset it.
            interpreter->addTransientVariable(FrameworkConstants::PERSISTENT, QString(QLatin1String("")));
        } else {
            interpreter = fresh.get();
        }
    }
    if (state && state->factory)
        state->factory->setEnvironment(environment);

    // Has to come before addRunning(): from then on another thread may stop this interpreter, and
    // a later reset would wipe out that request.
    interpreter->resetStop();
    addRunning(environment, interpreter);
    // A frame aborted before the call was recorded stops it at once.
    if (environment && environment->isAborting())
        interpreter->stopExecution();
    // Connected before the source is evaluated, so that its syntax errors reach the listener too.
    const QMetaObject::Connection connection = QObject::connect(
        interpreter, &ScriptInterpreter::error, listener,
        qOverload<const QString &, const QString &, int>(&ScriptListener::onError));

    QVariant result;
    bool sourceFailed = false;
    if (evaluateSource) {
        interpreter->evaluate(code, QString());
        // Taken before the entry point runs, so that an error inside the entry point does not cost
        // a persistent element its interpreter.
        sourceFailed = interpreter->failed();
    }
    if (!interpreter->wasStopped())
        result = interpreter->call(entryPoint, arguments);
    const bool stopped = interpreter->wasStopped();

    // A persistent interpreter goes on to serve other calls, and a listener of the caller that is
    // still alive would otherwise receive their errors too.
    QObject::disconnect(connection);
    // Must precede both ways of freeing the interpreter, the delete below and the end of `fresh`,
    // or a stop from another thread could reach a deleted object.
    removeRunning(interpreter);
    if (stopped)
        logMessage(log, DVCore::SevWarning, QStringLiteral("Execution of %1 entry point was stopped"),
                   entryPoint);

    if (state) {
        if (!state->persistent)
            state->persistent = new QVariant();
        *state->persistent = interpreter->variable(FrameworkConstants::PERSISTENT);
        // A source that failed or was stopped half-way is not kept: the
        // next call evaluates it afresh instead of running on without its
        // functions.
        if (sourceFailed) {
            // The factory goes with its interpreter, hence both pointers are cleared. The value
            // just saved in state->persistent stays for the element to read.
            delete state->interpreter;
            state->interpreter = nullptr;
            state->factory = nullptr;
        }
    }
    return result;
}

void QSAScripting::stopExecution()
{
    // Held during the stop calls as well: removeRunning() needs the same lock, so no listed
    // interpreter can be taken off and freed while it is being stopped.
    QMutexLocker locker(&m_RunningMutex);
    for (const RunningCall &call : qAsConst(m_Running))
        call.interpreter->stopExecution();
}

bool QSAScripting::stopExecution(IFrameworkEnvironment *environment)
{
    bool found = false;
    QMutexLocker locker(&m_RunningMutex);
    // Goes through the whole list, because one frame may have several calls running. A null
    // environment matches the calls that were started without one.
    for (const RunningCall &call : qAsConst(m_Running)) {
        if (call.environment == environment) {
            call.interpreter->stopExecution();
            found = true;
        }
    }
    return found;
}

void QSAScripting::addRunning(IFrameworkEnvironment *environment, ScriptInterpreter *interpreter)
{
    QMutexLocker locker(&m_RunningMutex);
    m_Running.append(RunningCall{environment, interpreter});
}

void QSAScripting::removeRunning(ScriptInterpreter *interpreter)
{
    QMutexLocker locker(&m_RunningMutex);
    for (int i = 0; i < m_Running.size(); ++i) {
        if (m_Running.at(i).interpreter == interpreter) {
            m_Running.removeAt(i);
            return;
        }
    }
}

QSAEnvironment::QSAEnvironment(ScriptInterpreter *interpreter, bool basicSuite,
                               FlowElementInterface *element, TimeoutController *timeout,
                               const QString &resourceFolderPath, const QString &applicationPath,
                               const QString &specialText, const GlobalUserPreferences &preferences)
    : BaseFrameworkEnvironment(element, timeout, resourceFolderPath, applicationPath, preferences,
                               RunModeRegular),
      m_pInterpreter(interpreter), m_BasicSuite(basicSuite), m_SpecialText(specialText)
{
}

QSAEnvironment::~QSAEnvironment() = default;

void QSAEnvironment::throwException(const QString &message)
{
    if (m_pInterpreter)
        m_pInterpreter->throwError(message);
}

bool QSAEnvironment::isBasicSuit() const
{
    return m_BasicSuite;
}

IGarbageCollector *QSAEnvironment::getGarbageCollector() const
{
    return BaseFrameworkEnvironment::getGarbageCollector();
}
