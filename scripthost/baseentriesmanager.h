#pragma once
#include "scripthost/quarro_export.h"
#include "scripthost/scriptcodeandlang.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class AppleScripting;
class Connection;
class Environment;
class FrameworkObject;
class Job;
class QSAScripting;
class ScriptingComponent;
class UserGlobalData;
class Wendro;
namespace DVCore {
class LogMessage;
class TimerThread;
} // namespace DVCore

// The one object through which programs run the entry points of script
// packages: it builds each entry point's arguments, picks the scripting
// component by the script's language and converts the result. It also
// keeps the scripts' global data, the element timers, the counters of the
// jobs' temporary folders, and commits a job's call when its entry point
// has returned. Each program derives its own manager and makes one at
// start-up; the first one made is the process-wide instance. Any thread may
// run entry points through it.
class QUARRO_EXPORT BaseEntriesManager : public IFrameworkEntriesManager
{
public:
    // `tempFolder`: root of the jobs' temporary folders (may be empty);
    // `dataFolder`: where "UserGlobalData.xml" lives; `log` (not owned):
    // the manager's own log interface.
    BaseEntriesManager(const QString &tempFolder, const QString &dataFolder,
                       DVCore::ILogInterface *log);
    // Frees the components and the global data; the timers are not touched.
    ~BaseEntriesManager() override;

    // The process-wide manager; null before the first one is made and after
    // it was finalized.
    static BaseEntriesManager *instance();

    // IFrameworkEntriesManager
    int getTimerInterval(const QString &flowId, const QString &elementId) override;
    void setTimerInterval(const QString &flowId, const QString &elementId, int seconds) override;
    UserGlobalData *getUserGlobalData() override;
    QString getTempFolderForJob(DVCore::IJT *ticket, const QString &elementId,
                                IFrameworkEnvironment *environment) override;
    // A problem file that can't be moved stays where it is, and its ticket
    // (in memory, not saved) is bound for the problem jobs
    // (bindForProblemJobs).
    void finishEntryPoint(IFrameworkEnvironment *environment, const DVCore::Flow *flow,
                          DVCore::ILogInterface *log) override;
    void debugMessage(int level, const QString &message, const QStringList &arguments) override;
    DVCore::ILogInterface *logInterface() override;

    // Entry points. Each runs the script's function of the same name; an
    // invalid result gives an empty text, false or an empty list.
    // `failure` (may be null) gets the first script error of the call (an
    // uncaught exception, a syntax error) as it was logged; its severity
    // stays SevNone when the script did not fail.
    virtual QString jobArrived(Wendro *s, Job *job, const ScriptCodeAndLangStruct &script,
                               ScriptPersistentState *state,
                               DVCore::LogMessage *failure = nullptr);
    virtual QString timerFired(Wendro *s, const ScriptCodeAndLangStruct &script,
                               ScriptPersistentState *state);
    virtual QStringList getLibraryForProperty(ScriptCodeAndLangStruct &script, Wendro *s,
                                              const QString &tag);
    // For an AppleScript only the handler's own text runs; an empty text
    // when it has none.
    virtual QString findApplicationPath(ScriptCodeAndLangStruct &script, Environment *e,
                                        bool flag);
    virtual void abort(ScriptCodeAndLangStruct &script, Environment *e);
    virtual void cleanupAfterAbort(ScriptCodeAndLangStruct &script, Environment *e);
    virtual bool isPropertyValid(ScriptCodeAndLangStruct &script, Wendro *s, const QString &tag,
                                 const QString &value);
    virtual QStringList getLibraryForConnectionProperty(ScriptCodeAndLangStruct &script,
                                                        Wendro *s, Connection *c,
                                                        const QString &tag);
    virtual bool isConnectionPropertyValid(ScriptCodeAndLangStruct &script, Wendro *s,
                                           Connection *c, const QString &tag,
                                           const QString &value);
    virtual bool initializeProcessing(Environment *e, const ScriptCodeAndLangStruct &script,
                                      ScriptPersistentState *state);
    virtual void finalizeProcessing(Environment *e, const ScriptCodeAndLangStruct &script,
                                    ScriptPersistentState *state);
    virtual void cleanupAfterAbort(Environment *e, const ScriptCodeAndLangStruct &script,
                                   ScriptPersistentState *state);
    // Does nothing here; the script tester stops its JavaScript run.
    virtual void stopExecution(ScriptType type);

    // Any thread: interrupts the JavaScript calls that run for this frame
    // (the server's abort of an overdue job). False when none runs.
    bool stopExecution(IFrameworkEnvironment *environment);

    // The JavaScript component for true, the AppleScript component for
    // false.
    ScriptingComponent *getScriptingComponent(bool javaScript) const;
    QSAScripting *javaScriptComponent() const { return m_pQSA.get(); }
    AppleScripting *appleScriptComponent() const { return m_pAppleScript.get(); }
    // Records the element's timer (not owned) under flow id and element id,
    // replacing an earlier one.
    void registerTimer(const QString &flowId, const QString &elementId, DVCore::TimerThread *timer);
    // Removes the element's temporary folders of the job's flow below the
    // "TempServerFolder" of the ticket's active action.
    void clearTempFolderForJob(DVCore::IJT *ticket, const QString &elementId);

    // The handler `name` of an AppleScript source (comments removed) from
    // its "on name(...)" line through its "end name" line, each line
    // followed by a line end; empty when there is none.
    static QString extractAppleScriptHandler(const QString &source, const QString &name);

protected:
    // Replaces the global-data store by the one of "UserGlobalData.xml" in
    // `dataFolder`. Only while no entry point runs: a running script holds
    // the old store.
    void resetUserGlobalData(const QString &dataFolder);

    // Runs one entry point: the call's log interface is that of `logOwner`,
    // the frame that of `frameOwner`; `failure` as for jobArrived.
    QVariant runEntryPoint(const ScriptCodeAndLangStruct &script, const QString &entryPoint,
                           const QList<QVariant> &arguments, FrameworkObject *logOwner,
                           FrameworkObject *frameOwner, ScriptPersistentState *state,
                           DVCore::LogMessage *failure = nullptr);

private:
    mutable QMutex m_Mutex;                         // guards the two maps; a leaf lock
    QMap<QString, DVCore::TimerThread *> m_Timers; // not owned
    QHash<QString, int> m_TempFolderCounters;
    std::unique_ptr<UserGlobalData> m_pUserGlobalData;
    std::unique_ptr<QSAScripting> m_pQSA;
    QString m_TempFolder;
    QString m_DataFolder;
    DVCore::ILogInterface *m_pLogInterface; // not owned
    std::unique_ptr<AppleScripting> m_pAppleScript;
};
