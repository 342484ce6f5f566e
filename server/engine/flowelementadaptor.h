#pragma once
#include "core/plugin/idravonplugin.h"
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class AdaptorAbortHolds;
class BaseFrameworkEnvironment;
class Connection;
class Environment;
class ExecutionGroupLocker;
class FlowElementInterface;
class FlowElementPersistent;
class IFrameworkEnvironment;
class Job;
class PEController;
class TimeoutController;
class Wendro;

namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
class ScriptPackageDeclaration;
} // namespace DVCore

// What an element timer hands the element adaptor for one tick. The timer
// creates and deletes the frame; the ticket is null for timer ticks.
struct WendroInfo
{
    DVCore::Flow *flow = nullptr;
    QString elementId;
    IFrameworkEnvironment *environment = nullptr;
    DVCore::IJT *ticket = nullptr;
    DVCore::ILogInterface *log = nullptr;
    // Shared by a call the tick gives up (a persistent element's call
    // released by an abort) until it returns; the timer frees the frame
    // only after that. May be null.
    std::shared_ptr<void> keep;
};

// The engine's element for one flow element implementation written against
// the script API (a native plug-in's implementation or an opened script
// package): reads the implementation's declaration for names, execution
// mode, group and catalogue entry, builds the script objects of every job
// and timer tick, runs the entry points on the calling thread (modes 0 and
// 1) or on the element's persistent thread (mode 2), and aborts an overdue
// job on the watchdog's request.
//
// Threads: job threads, element timers, the dispatch loop, the watchdog and
// the designer's request threads call one adaptor at the same time. Lock
// order: m_pairsMutex before the base part's m_mutex (acquirePlugin);
// m_jobsMutex before a job's abort-holds mutex (abortWork); the other
// mutexes are leaves. None is held while the element, the log, a script
// object or another class's registry is called.
class FlowElementAdaptor : public DVCore::IDravonPlugin
{
public:
    // One job running on the adaptor. Nothing is owned.
    struct JobInfo
    {
        DVCore::IJT *ticket = nullptr;
        Wendro *wendro = nullptr;
        Job *job = nullptr;
        IFrameworkEnvironment *environment = nullptr;
        // The aborts still using wendro and environment; the job's thread
        // frees them only once none is left. Shared with the abort threads,
        // so that one the watchdog abandoned can still report its end.
        std::shared_ptr<AdaptorAbortHolds> holds;
    };

    // `ownsElement`: the adaptor deletes the implementation (opened script
    // packages). A native plug-in keeps its implementations: its adaptor
    // gets false.
    FlowElementAdaptor(FlowElementInterface *element, bool isScript, bool ownsElement = true);
    ~FlowElementAdaptor() override;
    FlowElementAdaptor(const FlowElementAdaptor &) = delete;
    FlowElementAdaptor &operator=(const FlowElementAdaptor &) = delete;

    // The declaration's formal, short and full name; empty without one.
    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    QString getExecutionGroup() override;
    // The declaration has the element field "ApplicationPath".
    bool isSettableAppPath() override;
    // The element has the entry point "findApplicationPath".
    bool isSearchableAppPath() override;
    // Modes 0 and 2: the base part's one-job flag; mode 1: always true.
    // Mode 2 refuses while an abandoned call of the element still runs.
    bool acquirePlugin() override;
    // With both ids: refused while the (flow, element) pair is acquired,
    // else acquirePlugin() and the pair is recorded. The ticket is unused.
    bool acquirePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    void releasePlugin() override;
    // With both ids only a holder of the pair releases (the pair and the
    // base part's flag); a caller that holds no such pair changes nothing.
    // Without ids: releasePlugin().
    void releasePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    // The element-catalogue entry ("Object").
    QString getUIXml() override;
    // The declaration's default-properties and injected-properties
    // documents; always true.
    bool getPluginXml(QString &description, QString &injected) override;
    QString getApplicationPath() override;
    void setApplicationPath(const QString &path) override;
    QString searchForApplication() override; // run mode 2
    QString getElementsPaneSection() override;
    QString getElementsPanePosition() override;
    DVCore::TaskCategory getTaskCategory() override;
    // The watchdog's abort of the job whose source file is `filePath`: the
    // frame is marked aborting, the element's abort entry point runs on an
    // abort thread (waited AbortExecutionThread::waitMilliseconds()), then the frame's JavaScript is
    // interrupted and its processes killed. False when no such job runs on
    // the adaptor or the abort entry point did not end in time (its thread
    // is abandoned, never terminated).
    bool abortWork(const QString &filePath) override;
    // Mode 2: ends the element's processing and leaves the persistent pool.
    void finalize() override;
    int getExecutionMode() override;
    // Modes 0 and 1 (through IDravonPlugin::executeJob); in mode 2 the job
    // goes to executeJobPersistent.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // Searches for the element's application once after loading when the
    // stored state asks for it, and sets the ready flag from the state.
    virtual void initState();
    // Sets the ready flag from the stored state without a search (the
    // further instances of an element, once the first has searched).
    void takeStoredState();
    // The value library of a property / of a connection property. The
    // element XML is not used.
    virtual QStringList getData(const QString &tag, DVCore::ILogInterface *log,
                                const QString &elementXml, const QString &flowXml,
                                const QString &elementId, bool runTime);
    virtual QStringList getData2(const QString &tag, DVCore::ILogInterface *log,
                                 const QString &elementXml, const QString &flowXml,
                                 const QString &elementId, const QString &connectionId,
                                 bool runTime);
    // Mode 2: the job's entry points run on the element's persistent thread.
    virtual DVCore::JobResult executeJobPersistent(const DVCore::Flow *flow,
                                                   const DVCore::IJT *ticket,
                                                   DVCore::ILogInterface *log);
    // One timer tick on the timer's thread. Mode 0 waits (500 ms polls)
    // for the element and then its execution group in `locker`, held under
    // the address of `info`.
    virtual void runTimerFired(WendroInfo &info, ExecutionGroupLocker *locker);
    virtual bool isScript();

    using DVCore::IDravonPlugin::getData;
    using DVCore::IDravonPlugin::getData2;

    bool isPropertyValid(DVCore::Flow *flow, const QString &elementId, const QString &tag,
                         const QString &value, bool runTime, DVCore::IJT *ticket);
    bool isConnectionPropertyValid(DVCore::Flow *flow, const QString &elementId,
                                   const QString &connectionId, const QString &tag,
                                   const QString &value, bool runTime);
    QString searchForApplication(int runMode);
    // The ready flag from a stored application-path state.
    void SetIsReady(const QString &state);

    // A script adaptor's task category follows its jobs' durations: three
    // quick jobs (at most 1500 ms) in a row give 3, one slow job gives 2.
    void updateTaskCategory(int milliseconds);

    FlowElementInterface *getElement() const { return m_pElement; }
    // A share of the implementation, for a call that may outlive the
    // adaptor (an abandoned abort); an implementation the adaptor does not
    // own is shared without ownership.
    std::shared_ptr<FlowElementInterface> sharedElement() const { return m_element; }
    QString getResourceFolderPath() const;
    virtual void setResourceFolderPath(const QString &path);

    // How long a timer tick in mode 0 waits between attempts (500 ms).
    static void setTimerRetryMs(int milliseconds);

protected:
    // A frame on the element (run mode 2); the caller owns it.
    BaseFrameworkEnvironment *createEnvironment(TimeoutController *timeoutController);
    // The frame, Wendro and Job of a job. `ready` false: the job ends with
    // the result (0 already processed, 2 corrupt ticket) and nothing was
    // made. `ready` true: `environment` (owned by the caller) is made and
    // the objects are built on it, or left null when they could not be.
    int initParams(const DVCore::Flow *flow, const DVCore::IJT *ticket, DVCore::ILogInterface *log,
                   Wendro *&wendro, Job *&job, bool &ready, PEController *controller,
                   std::unique_ptr<TimeoutController> &deadline,
                   IFrameworkEnvironment *&environment);
    // The run-time check of the element's dynamic properties.
    bool validateRunTime(Wendro *wendro, Job *job, DVCore::ILogInterface *log);
    // A share of the persistent element's controller, or null with the
    // assertion logged in `context`. The caller keeps the controller alive
    // while it holds the share, also when the pool ends meanwhile (the
    // controller then refuses every call).
    std::shared_ptr<PEController> persistentController(const QString &context);

private:
    // The shared part of executeJobImpl and executeJobPersistent.
    DVCore::JobResult runJob(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                             DVCore::ILogInterface *log, PEController *controller,
                             const QString &context);
    void registerJob(const QString &jobId, const JobInfo &info);
    // Forgets the job, then waits until no abort uses its objects.
    void unregisterJob(const QString &jobId);
    bool abortWithThread(const std::shared_ptr<AdaptorAbortHolds> &holds, Environment *object);
    // A hold on a running job's objects, given back when the last share
    // goes; it shares the implementation too.
    std::shared_ptr<void> jobShare(const std::shared_ptr<AdaptorAbortHolds> &holds) const;

    QMutex m_pairsMutex; // guards m_acquiredPairs; taken before the base's m_mutex
    QList<QPair<QString, QString>> m_acquiredPairs;
    // Shared with abort calls; deleted with the last share when the
    // adaptor owns it. m_pElement is the same pointer.
    std::shared_ptr<FlowElementInterface> m_element;
    FlowElementInterface *m_pElement;
    DVCore::ScriptPackageDeclaration *m_pDeclaration; // owned
    int m_executionMode = DVCore::ExecutionSerialized; // fixed at construction
    QString m_executionGroup;                          // fixed at construction
    mutable QMutex m_resourceMutex; // guards m_resourceFolderPath (a leaf)
    QString m_resourceFolderPath;
    bool m_isScript;
    bool m_ownsElement;
    QMutex m_categoryMutex; // guards m_taskCategory and m_quickRuns (a leaf)
    int m_taskCategory = DVCore::TaskCategoryExternalProcesses;
    int m_quickRuns = 0;
    // Guards m_runningJobs; a job's AdaptorAbortHolds mutex nests inside it.
    QMutex m_jobsMutex;
    QMap<QString, JobInfo> m_runningJobs; // by job id
};
