#pragma once
#include "scripthost/objectmodel/aedesc.h"
#include "scripthost/quarro_export.h"
#include "scripthost/scriptingcomponent.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <memory>

class OSAComponent;

// The AppleScript scripting component: runs one entry point of an
// AppleScript package. Source text is compiled with the compiler program
// (a setting, by default "/usr/bin/osacompile") in a fresh private folder;
// the compiled script is loaded into the OSA component, which executes a
// subroutine call named after the entry point (lower-cased) whose
// parameters stand for the arguments. While the handler runs, the events
// the script sends back are answered on the calling thread by the object
// model, which finds the run's flow element, job and environment there.
// Any thread may call it; loading and executing are one at a time.
class QUARRO_EXPORT AppleScripting : public ScriptingComponent
{
public:
    // The OSA component over the script program of the setting (none when
    // that program is missing).
    AppleScripting(DVCore::ILogInterface *log, const QString &tempFolder);
    // With the component given (null: none).
    AppleScripting(DVCore::ILogInterface *log, const QString &tempFolder,
                   std::unique_ptr<OSAComponent> component);
    ~AppleScripting() override;

    // The handler's result: a flag, a string list, text, or invalid when
    // it returned nothing. A failed run gives an invalid result too; its
    // reason (where there is one) goes to the runner's log interface with
    // the error.
    QVariant functionCall(const QString &code, const QString &entryPoint,
                          const QList<QVariant> &arguments, ScriptListener *listener,
                          DVCore::ILogInterface *log, IFrameworkEnvironment *environment,
                          ScriptPersistentState *state,
                          const QString &compiledScriptPath) override;

    // Any thread: aborts the handler runs in progress (their script
    // programs are killed); the calls then return an invalid result.
    void abort();

    // Compiles `source` and runs `handler` of it; true when both succeeded.
    bool runOSAAppleScript(const QString &source, const QString &handler, QVariant &result,
                           const QList<AEDesc> &parameters);
    // Runs `handler` of the compiled script file; true when it succeeded.
    bool runCompiledAppleScript(const QString &path, const QString &handler,
                                const QList<AEDesc> &parameters, QVariant &result);
    // The subroutine call ('ascr'/'psbr') of the handler with the parameters.
    static OSErr createMessageEvent(AEDesc &event, const QString &handler,
                                    const QList<AEDesc> &parameters);
    // Executes the event on the script (type 'scpt': compiled; else source).
    OSErr lowRunCompiledAppleScriptEvent(const AEDesc &script, const AEDesc &event,
                                         AEDesc *reply);
    // Rewrites the placeholder application names to the host's name.
    static void checkApplicationName(QString &source);
    // Sets "Current_Wendro_Server" to the host application's name.
    static void setApplicationNameVariable();
    // The environment of the programs the runner starts: the process's, with
    // "Current_Wendro_Server" as last set.
    static QProcessEnvironment programEnvironment();

    // --- Settings (any thread may call them) ---------------------------------------
    // The compiler program ("" restores "/usr/bin/osacompile").
    static void setCompilerProgram(const QString &program);
    static QString compilerProgram();
    // How long the compiler may take to start (per attempt, 5 attempts) and
    // to finish; 0 or less restores 20000 and 7200000 ms. A compiler that
    // does not finish in time is killed.
    static void setCompilerWaits(int startMilliseconds, int finishMilliseconds);
    // Where compile folders are made ("" restores the private temporary
    // folder).
    static void setCompileFolderParent(const QString &folder);

private:
    DVCore::ILogInterface *m_pLogInterface; // not owned
    QString m_TempFolder;
    QMutex m_ComponentMutex; // one load and execution on m_pComponent at a time
    std::unique_ptr<OSAComponent> m_pComponent; // null: no component
};

// The run frame of AppleScript runs: no flow element, no timeout
// controller, default preferences, regular run mode; scripts get no
// exceptions from it.
class QUARRO_EXPORT ApplescriptEnvironment : public BaseFrameworkEnvironment
{
public:
    explicit ApplescriptEnvironment(bool basicSuite);
    ~ApplescriptEnvironment() override;

    bool isBasicSuit() const override;
    void throwException(const QString &message) override; // does nothing
    IGarbageCollector *getGarbageCollector() const override;

private:
    bool m_basicSuite;
};
