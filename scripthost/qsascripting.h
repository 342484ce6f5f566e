#pragma once
#include "scripthost/quarro_export.h"
#include "scripthost/scriptingcomponent.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "core/environment/logmessage.h"
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class ScriptInterpreter;
namespace DVCore {
class ILogInterface;
}

// Logs the errors of an interpreter through a log interface and keeps the
// first one, which the caller of the call reads back. Lives for one call,
// on the call's thread.
class QUARRO_EXPORT ScriptListener : public QObject
{
    Q_OBJECT
public:
    // `log` is not owned; null: the process-wide "Control" logger.
    explicit ScriptListener(DVCore::ILogInterface *log);
    ~ScriptListener() override;

    DVCore::ILogInterface *logInterface() const { return m_pLogInterface; }
    // Whether the script failed (an uncaught exception, a syntax error).
    bool failed() const { return m_failed; }
    // The first error as it was logged (severity, operation, argument);
    // empty while none was.
    const DVCore::LogMessage &firstError() const { return m_firstError; }

public slots:
    // "Error in line %12 of script %13: %11".
    void onError(const QString &message, const QString &scriptName, int lineNumber);
    // "Error executing script: code <%11>, ..." with the position counted
    // from 1.
    void onError(int code, const QString &description, int position, const QString &sourceText);

private:
    void report(const QString &operation, const QString &argument);

    DVCore::ILogInterface *m_pLogInterface; // not owned, may be null
    bool m_failed = false;
    DVCore::LogMessage m_firstError;
};

// The JavaScript scripting component: one functionCall runs one entry point
// in a fresh interpreter, or in the persistent interpreter of an element.
// Any thread may call it; calls run in parallel, each on its own engine. A
// persistent interpreter runs only on the thread that made it.
class QUARRO_EXPORT QSAScripting : public ScriptingComponent
{
public:
    QSAScripting(DVCore::ILogInterface *log, const QString &tempFolder);
    ~QSAScripting() override;
    QSAScripting(const QSAScripting &) = delete;
    QSAScripting &operator=(const QSAScripting &) = delete;

    QVariant functionCall(const QString &code, const QString &entryPoint,
                          const QList<QVariant> &arguments, ScriptListener *listener,
                          DVCore::ILogInterface *log, IFrameworkEnvironment *environment,
                          ScriptPersistentState *state,
                          const QString &compiledScriptPath) override;

    // Any thread: stops every call that runs now (the script tester's stop
    // button; it runs one call at a time).
    void stopExecution();
    // Any thread: stops the calls that run for this frame (an overdue job).
    // False when none runs for it.
    bool stopExecution(IFrameworkEnvironment *environment);

private:
    struct RunningCall
    {
        IFrameworkEnvironment *environment;
        ScriptInterpreter *interpreter;
    };
    void addRunning(IFrameworkEnvironment *environment, ScriptInterpreter *interpreter);
    void removeRunning(ScriptInterpreter *interpreter);

    DVCore::ILogInterface *m_pLogInterface; // not owned
    QString m_TempFolder;                   // kept; the runs don't use it
    QMutex m_RunningMutex;                  // guards m_Running; a leaf lock
    QList<RunningCall> m_Running;           // the calls in progress
};

// The run frame of an interpreter that belongs to no element run: the
// evaluators' and the script editors'. Its run mode is always regular.
class QUARRO_EXPORT QSAEnvironment : public BaseFrameworkEnvironment
{
public:
    // `interpreter`, `element` and `timeout` are not owned; each may be
    // null. `specialText` is kept and not used.
    QSAEnvironment(ScriptInterpreter *interpreter, bool basicSuite, FlowElementInterface *element,
                   TimeoutController *timeout, const QString &resourceFolderPath,
                   const QString &applicationPath, const QString &specialText,
                   const GlobalUserPreferences &preferences);
    ~QSAEnvironment() override;

    // Raises the script error in the interpreter.
    void throwException(const QString &message) override;
    bool isBasicSuit() const override;
    IGarbageCollector *getGarbageCollector() const override;

    ScriptInterpreter *interpreter() const { return m_pInterpreter; }

private:
    ScriptInterpreter *m_pInterpreter; // not owned
    bool m_BasicSuite;
    QString m_SpecialText;
};
