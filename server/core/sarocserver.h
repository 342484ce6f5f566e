#pragma once
#include "server/core/sarochousekeeping.h"
#include "server/core/sarocqueries.h"
#include "server/settings/settingsapplier.h"
#include "core/jobs/iflowmanager.h"
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class ConnectionManager;
class Checkpoint;
class CheckpointTimeoutThread;
class ExecutionGroupLocker;
class FlowProcessor;
class IJTProcessorsPool;
class ScriptElement;
class ScriptEntriesManager;
class ScriptExpressionEvaluator;
class VariableEvaluator;
class WatchDogThread;
class SarocJobStarter;
class SarocSettings;
class SarocShutDownThread;
class SubmitPoint;
struct JobInfo;
struct PushJobInfo;
class tst_Dispatch;
class tst_IJTProcessor;
class tst_SarocServer;
class tst_ElementCatalogue;
class tst_ElementQueries;

namespace DVCore {
enum TaskCategory : int;
enum Severity : int;
class CountManager;
struct EmailInfo;
class Flow;
class IDravonPlugin;
class IJT;
class IJTQueue;
class ILogInterface;
struct JobDataset;
class JobDBManager;
struct MetadataToFill;
class LogManager;
class LogMessage;
class PcExchange;
struct ProgressCacheItem;
class RemounterThread;
class Runnable;
class UserDBManager;
} // namespace DVCore

// The one server object of the server process. The process shell creates
// it, loads the preferences (loadSettings), sets up logging
// (initializeLogging) and calls startWork, which brings every service up in
// a fixed order; shutdown takes them down again on a shutdown thread. The
// object is itself the thread of the job dispatch loop (run).
//
// Threads: the constructor, loadSettings, initializeLogging, startWork and
// the destructor run on the main thread; shutdown may be called from any
// thread (a second call does nothing); status() and the look-ups any thread
// may call. The tool and plug-in maps are filled once during startWork and
// only read afterwards, so the look-ups take no lock.
//
// Locks, outermost first: m_clientLock -> m_flowsMutex; m_clientLock ->
// m_clientStateMutex (a removal waits there for the flow's uses);
// m_dispatchMutex -> m_pluginsToCheckMutex. m_statusMutex, m_submitResultsMutex, mConcurAccess,
// m_runnablesMutex and m_shutdownMutex are leaves: nothing is called while
// one of them is held.
class SarocServer : private QThread,
                    public DVCore::IFlowManager,
                    private SarocServiceWork,
                    private SarocActivitySource,
                    private ISettingsReceiver
{
    Q_OBJECT
public:
    // The state of a loaded flow; its text is written into the flow
    // document's header.
    enum FlowState : int {
        FlowReady = 1,
        FlowStarting = 2,
        FlowRunning = 3,
        FlowStopping = 4,
        FlowCheckedOut = 5,
    };
    // The text a flow's state is written as in its file ("Ready", "Running"…).
    static QString flowStateText(FlowState state);
    // One loaded flow (the registry owns the flow).
    struct FlowEntity
    {
        DVCore::Flow *flow = nullptr;
        FlowState state = FlowReady;
    };

    SarocServer();
    ~SarocServer() override;
    SarocServer(const SarocServer &) = delete;
    SarocServer &operator=(const SarocServer &) = delete;

    // The preferences of the process.
    static SarocSettings mServerSettings;

    // Loads the preferences from the settings file, else the defaults;
    // false only when the defaults fail too.
    static bool loadSettings();
    // The log manager with the text log "ServerLog.txt" in the logs folder.
    void initializeLogging(bool textLog, bool console);
    // Brings the server up; false with lastError() set when a counter file,
    // a database, the plug-ins or the flows can't be loaded (nothing set up
    // so far is undone: the process ends).
    bool startWork();
    // Begins the orderly shutdown on a shutdown thread and returns at once;
    // true. Only the first call starts one.
    bool shutdown();
    // Stops the threads, the dispatch loop, alerts, logging and the
    // databases; the shutdown thread's last step but one.
    void stopWork();
    // Ends the alert thread and closes the log, user and job databases.
    void stopLogManager();
    // True when no loaded flow is starting, running or stopping.
    bool readyForStop();
    // Asks every running flow to stop; `pending` lists the flows still
    // starting, running or stopping. True when there are none.
    bool stopAllFlows(QStringList &pending);
    // The active tasks of the flows as the designer shows them: one
    // "FlowElements" per loaded flow with an "Action" per running job.
    QString getActiveTasksXml(const QStringList &flowIds) const;
    // Requests the application-data clean-up on a later dispatch pass.
    bool cleanUp();

    // --- Dashboard and job queries of the designer ----------------------------------------
    // Called on the designer-service thread, one request at a time; they hold
    // no server lock beyond a flow look-up and release every ticket they open.
    // The problem dashboard: "DashboardData" with one "Process"/"Transfer"
    // item per failing element, one "Job" per problem job and one "Transfer"
    // per job of a failed receive, each with a "LogMessage" child.
    QString getDashboardData();
    // Retries the item of a dashboard key ("Job_", "Process_", "Transfer_");
    // false for an empty key or a "Process_"/"Transfer_" key nothing
    // answers to; true for any other key (nothing is retried).
    bool retryDashboardItem(const QString &key);
    // The files pane's information of one job file; the first five custom
    // columns are evaluated for the job.
    MFilesPaneJobInfo getJobInfo(const QString &jobPath, const QList<MCustomColumn> &columns);
    // The datasets of the job; empty for an empty prefix or without ticket.
    QList<DVCore::JobDataset> getJobDatasets(const QString &jobPrefix);
    // One value per text, evaluated for the job in the context's flow,
    // element and property; empty (with an assertion) when the context is
    // incomplete, the flow is not loaded or the job has no ticket.
    QStringList getVariableValue(const QStringList &texts, const VarInfo &info);
    // One entry: the user's e-mail address (empty when the user has none),
    // an empty body, "UseHtml" "No".
    static QList<DVCore::EmailInfo> getUserEmailInfo(const QString &userName);
    // Pass-throughs: the log manager's progress XML; statistics deleted
    // (true); the absolute paths of the log and user database files.
    QString getProgressInfo();
    bool resetStatistics();
    QString getDatabase();
    QString getUserDatabase();

    // --- Settings and flow ids of the designer ----------------------------------------------
    // The next free flow id from the counters, given the ids of the loaded
    // flows (0, with an assertion, when the counters can't be read).
    quint64 getNextFlowId();
    // Stores the designer's settings document and, when that succeeds,
    // applies the preferences that need no restart; false when it is not
    // stored.
    bool submitSettings(const QString &xml);
    // The stored settings document for the designer (passwords hidden);
    // empty when there is none.
    static QString getServerSettings();

    // --- Flow element queries and controls of the designer ---------------------------------
    // The flow's folder-like elements, the flow's problem jobs folder
    // ("Problems") first; empty for a flow that is not loaded.
    QList<PopulatedFlowElement> getFlowElements(const QString &flowId);
    // A designer data request forwarded to the implementation of `type`
    // (for connection data: of the connection's source element); empty, with
    // "Plugin is missing: " for a type nothing implements or knows.
    QStringList getPluginData(const QString &type, const QString &propertyName,
                              const QString &objectInfo, const QString &flowXml,
                              const QString &elementId);
    QStringList getConnectionData(const QString &type, const QString &propertyName,
                                  const QString &objectInfo, const QString &flowXml,
                                  const QString &elementId, const QString &connectionId);
    // The property check of the element's implementation; true when the flow
    // XML can't be read or the element's type has no check of its own.
    bool isPropertyValid(const QString &flowXml, const QString &elementId,
                         const QString &propertyName, const QString &value);
    bool isConnectionPropertyValid(const QString &flowXml, const QString &elementId,
                                   const QString &connectionId, const QString &propertyName,
                                   const QString &value);
    // Holds ("Yes") or releases ("No") a connection of a loaded flow as the
    // "HoldReleaseDescription" XML says; a release queues the flow's held
    // jobs again where they may go on. False (with an assertion) for bad
    // XML, an unknown flow or connection.
    bool setHoldProperty(const QString &holdXml);
    // Rescans the folders of the flow's "Folder" and "SubmitHierarchy"
    // elements at once (only `elementId`'s when given).
    void scanFoldersNow(const QString &flowId, const QString &elementId);
    // The element's "FTPServer" for the job (the ticket may be null); empty,
    // with an assertion, when the flow or element is unknown.
    QString getFTPPath(const QString &flowId, const QString &elementId, const DVCore::IJT *ticket);
    // Deletes the folder's leave-originals list file.
    void clearLeaveOriginalsList(const QString &flowId, const QString &elementId);

    // --- Progress and log queries -------------------------------------------------------------
    // Fills the progress cache entry of a job from its ticket; false when the
    // job id is empty or its ticket can't be opened. Any thread.
    bool updateProgressCacheItem(const QString &jobId, DVCore::ProgressCacheItem &entry);
    // The progress of the jobs the user may see, submitted within `hours`
    // hours or still on their way; rows whose ticket is gone are dropped from
    // the job database and the cache. Client-service threads, several at a
    // time; no lock is held while the databases and tickets are read, each
    // flow is read holding a use of it (FlowUse).
    void miraboGetProgressInfo(const QString &userName, int hours, QList<MiraboProgress> &records);
    // Info, warning and error records newer than `since`, appended; `raw`
    // gives each message as a "Record" XML element. Client-service threads;
    // no server lock.
    void miraboGetLogInfo(const QString &userName, const QDateTime &since,
                          QList<MiraboLog> &records, bool raw);
    // Tests: called by the progress and log queries just before they read
    // the databases (a test holds a query there); empty: nothing.
    static void setQueryProbe(std::function<void()> probe);
    // Records of every type newer than `since`, appended, oldest first: one
    // page (LogRecord::kLogQueryPage, and the rest of the last record's
    // moment). No server lock.
    void kessikGetLogInfo(const QDateTime &since, QList<KessikLog> &records);
    // The server name preference.
    QString miraboGetServerName() const;

    // --- Submit points and checkpoints of remote users -----------------------------------
    // Client-service connection and upload threads call these, several at a
    // time; each holds a use of its flow (FlowUse) and, for one job, a claim
    // of the job (JobClaim), never a lock while it works. A user sees and uses
    // only the points its group may use (the user database's rights); a
    // point it may not use answers as an unknown one. Job ids are unique
    // name prefixes.
    // The ids of the flow's submit points (checkpoints) the user may use, in
    // document order, appended; the list stays as it was for a flow that is
    // not loaded.
    void miraboGetSubmitPoints(const QString &flowId, const QString &userName, QStringList &ids);
    void miraboGetCheckpoints(const QString &flowId, const QString &userName, QStringList &ids);
    // The submit point's name and its fields to fill; the translated "Error:
    // see logs for details" (fields unchanged) when it can't be used.
    QString miraboGetSubmitPointName(const QString &flowId, const QString &elementId,
                                     const QString &userName, QList<DVCore::MetadataToFill> &fields);
    // Puts the received file (or job folder) into the submit point as a new
    // job; the new job id, or empty text when the point can't be used or
    // the job name is not one safe name.
    QString miraboPutSubmitPointJob(const QString &flowId, const QString &elementId,
                                    const QString &jobName, const QString &receivedPath,
                                    const QString &userName, QList<DVCore::MetadataToFill> &metadata,
                                    const QString &origin);
    // The checkpoint's name and the ids of its waiting jobs (`all`: also the
    // routed ones not yet moved on); the translated error text otherwise.
    QString miraboGetCheckpointNameAndJobs(const QString &flowId, const QString &elementId,
                                           const QString &userName, QStringList &jobIds, bool all);
    bool miraboGetCheckpointJob(const QString &flowId, const QString &elementId,
                                const QString &jobId, const QString &userName, JobInfo &info,
                                bool skipCopied);
    // miraboGetCheckpointNameAndJobs and, for each id listed, what
    // miraboGetCheckpointJob gives (a JobInfo() where it would refuse),
    // with the user's rights checked once and the rows served from the
    // checkpoint index: a job list whose rows are polled.
    QString miraboGetCheckpointJobRows(const QString &flowId, const QString &elementId,
                                       const QString &userName, bool all, bool skipCopied,
                                       QStringList &jobIds, QList<JobInfo> &rows);
    // reportPath: the job's report dataset file, empty when there is none.
    bool miraboGetCheckpointJobReport(const QString &flowId, const QString &elementId,
                                      const QString &jobId, const QString &userName,
                                      QString &reportPath);
    // Routes the job as the user decided; refused while the job is routed.
    // A decision that names no connection, or one that is not an outgoing
    // connection of the checkpoint, is refused with the job left waiting,
    // the reason in `refusal` (may be null; empty for any other refusal).
    bool miraboPushCheckpointJob(const QString &flowId, const QString &elementId,
                                 const QString &jobId, const QString &userName,
                                 const PushJobInfo &decision, QString *refusal = nullptr);
    // Puts the received item in the job's place and routes the job. Either
    // way the job becomes relockable; when the job was not routed its taken
    // mark (set by the client service before the upload) is released, so
    // it is listed again.
    bool miraboReplaceCheckpointJob(const QString &flowId, const QString &elementId,
                                    const QString &jobId, const QString &userName,
                                    const QString &receivedPath, const PushJobInfo &decision);
    // Job locks. Each acts only on a job waiting in a checkpoint the user may
    // use. A job being routed, or without a ticket, is not known (empty
    // text, known false) and can't be locked. An empty lock text unlocks.
    // An unrelockable job can be neither locked nor unlocked until it is
    // made relockable again or its file is replaced.
    QString miraboGetCheckpointJobLock(const QString &flowId, const QString &elementId,
                                       const QString &jobId, const QString &userName, bool &known);
    // A lock another user holds is neither replaced nor lifted: false, and
    // `heldBy` (when given) gets the holder's lock text. A lock text names
    // its user before " (" (the client service writes "user (address)").
    bool miraboSetCheckpointJobLock(const QString &flowId, const QString &elementId,
                                    const QString &jobId, const QString &userName,
                                    const QString &lockText, QString *heldBy = nullptr);
    // The user a lock text names.
    static QString checkpointLockUser(const QString &lockText);
    // Only with the job's exact lock text, once.
    bool miraboSetJobUnrelockable(const QString &flowId, const QString &elementId,
                                  const QString &jobId, const QString &userName,
                                  const QString &lockText);
    bool miraboSetJobRelockable(const QString &flowId, const QString &elementId,
                                const QString &jobId, const QString &userName);
    // What a user's group may use of one flow's submit points or checkpoints.
    // The remote-user operations read it from the user database before they
    // take m_clientLock: the database answers on a thread of its own, and no
    // other client's request waits behind that round trip.
    struct PointRights
    {
        bool all = false; // every point of the type
        QStringList ids;  // else these element ids
        bool allows(const QString &elementId) const { return all || ids.contains(elementId); }
    };
    static PointRights pointRights(const QString &flowId, const QString &userName,
                                   const QString &type);
    // The client service's upload threads: registered before they start,
    // removed by themselves when their work is done; the shutdown waits until
    // none is left. Any thread may call them.
    void addServerRunnable(DVCore::Runnable *runnable);
    void removeServerRunnable(DVCore::Runnable *runnable);
    int serverRunnableCount() const;
    // One pass of the checkpoint time-outs over a loaded flow: the jobs that
    // waited longer than their checkpoint allows leave it along its failure
    // connection. Holds a use of the flow and a claim of each job it routes.
    void timeoutPushJob(const QString &flowId);
    // Milliseconds between two time-out passes (30000); before startWork.
    void setCheckpointTimeoutInterval(int milliseconds) { m_checkpointTimeoutMs = milliseconds; }

    // The server's log interface (the core's "Control" logger).
    static DVCore::ILogInterface *logInterface();
    // A message about a flow: the flow's name in its flow field.
    static DVCore::LogMessage flowMessage(DVCore::Severity severity, const QString &operation,
                                          const QString &argument, const QString &flowName);

    // --- Flow registry ---------------------------------------------------------------
    // One result of a flow submission; object id "Abort" for a result that
    // ends the submission.
    struct SubmitResRecord
    {
        QString message;
        QString flowId;
        QString objectId;
        QString fieldName;
    };

    // Loads every "*.xml" file of the flows folder; false only when the
    // folder is missing. `loaded` and `notLoaded` get flow names.
    bool loadAllFlows(QStringList &loaded, QStringList &notLoaded);
    // Takes ownership on success (state Ready); false for null or a
    // duplicate id.
    bool addFlow(DVCore::Flow *flow);
    // The loaded flow with this id, or null (takes m_flowsMutex).
    DVCore::Flow *getFlowById(const QString &id) override;
    // As above; `lock` false when the caller already holds m_flowsMutex
    // (the mutex is not recursive). The same holds for the other `lock`s.
    DVCore::Flow *getFlowById(const QString &id, bool lock);
    // The first flow in id order with this exact name, or null.
    DVCore::Flow *getFlowByName(const QString &name, bool lock);
    QString getFlowName(const QString &id);
    QList<DVCore::Flow *> getFlows();
    // The id of a registered flow other than `exceptFlowId` whose
    // "FlowFolder" is `folderName`; empty when there is none.
    QString flowIdOwningFolder(const QString &folderName, const QString &exceptFlowId);
    QStringList listLoadedFlows();
    // The text of the flow's file (not the document in memory); empty when
    // unknown or unreadable.
    QString getFlowByIdAsXML(const QString &id);
    // FlowReady for an unknown id (with an assertion).
    FlowState getFlowState(const QString &id, bool lock);
    // Stores the state and writes its text into the flow document (the
    // file is not saved).
    void setFlowState(const QString &id, FlowState state, bool lock);
    // Starting, running or stopping; reads without taking the lock.
    bool isRunning(const QString &id);
    // Stores a new or changed flow ("Flow_N.xml", the lowest free N, for a
    // new one). False with the reasons in outResultXml.
    bool submitFlow(const QString &flowXml, QString &outFlowXml, QString &outResultXml,
                    bool validate, bool assignFolders);
    // The designer renamed a flow: its base and automanaged folders follow
    // the new name on disk; nothing is stored. False with the reasons.
    bool submitFlowName(const QString &flowXml, QString &outFlowXml, QString &outResultXml);
    // Removes a ready flow, its file and its folders below the backing and
    // problem files roots; false when the flow is unknown or not ready.
    bool removeFlow(QString id);
    // --- Activation and deactivation ------------------------------------------------------
    // Queue a flow for activation or deactivation by the service thread;
    // the caller holds m_flowsMutex. False (logged) when the flow is not in
    // the state the request needs, or when a second flow with a problem
    // jobs folder for all flows would become active.
    bool startFlow(DVCore::Flow *flow);
    bool stopFlow(DVCore::Flow *flow);
    // The designer's StartFlow and StopFlow; they take m_flowsMutex and log
    // their failures.
    void startFlowById(const QString &id);
    void startFlowByName(const QString &name);
    void stopFlowById(const QString &id);
    void stopFlowByName(const QString &name);
    // Start-up: activates again the flows that ran when the server last
    // stopped ("FlowsToReactivate"), except, after a crash, those that did
    // not stop in time then ("FlowsToSkip").
    void reactivateMemorizedFlows(bool afterCrash);
    // Whether the flow has a problem jobs folder for all flows.
    static bool flowContainsGlobalProblemFolder(DVCore::Flow *flow);
    // Unregisters the prefix-stripping end folders of the flow.
    static void removeStripFolders(DVCore::Flow *flow);

    // Writes an export package of the flow (a copy of it) to `path`; false
    // for an unknown flow or when the package can't be written. `message`
    // is kept for the designer operation's signature.
    bool exportFlow(const QString &flowId, const QString &path, QString &message);
    // Imports an export package as a new flow; the flow's XML and the
    // findings as result XML come back. True when the flow was stored.
    bool importFlow(const QString &path, QString &flowXml, QString &resultXml);

    // The results of the last submission as the designer reads them.
    QString getSubmitResult() const;
    void addSubmitResult(const QString &message, const QString &flowId, const QString &objectId,
                         const QString &fieldName);
    void addSubmitResult(const QList<SubmitResRecord> &records);

    // "Server is Running", "Server is Stopping", the force-quit text, or
    // empty before the start succeeded.
    QString status() const;
    // The shutdown thread has done its last step.
    bool isStopped() const { return m_stopped.load(); }
    // The start-up failure text.
    QString lastError() const { return m_lastError; }
    // The dispatch loop runs.
    bool isDispatching() const { return isRunning(); }
    // The handle on the designer and client network services (owned).
    ConnectionManager *connectionManager() const { return m_pConnectionManager; }

    // --- Tools and plug-ins ------------------------------------------------------
    void loadAllTools();
    // Fills the plug-in map from the plug-in folders (only the script
    // packages with `scriptedOnly`); false when the "plugins" folder is
    // missing.
    bool loadAllPlugins(bool scriptedOnly);
    void generatePluginsLists();
    // finalize() on every plug-in (not on the tools).
    void finalizePlugins();
    QMap<QString, DVCore::IDravonPlugin *> getAvailableTools() const;
    DVCore::IDravonPlugin *getPlugin(const QString &type) const;
    // The tool of this type, else the plug-in, else null.
    DVCore::IDravonPlugin *getTool(const QString &type) const;
    bool isValidElement(const QString &type) const;
    bool setPluginAppPath(const QString &type, const QString &path);
    QString getPluginAppPath(const QString &type) const;
    QString searchForApplication(const QString &type) const;
    QStringList allElementTypes() const { return m_allElementTypes; }
    // The element types of one task category (0 to 3); empty for others.
    QStringList typesByCategory(int category) const;
    // The element catalogue of the loaded plug-ins for the designer.
    QString getUIXml() const;

    // --- Dispatch loop and task slots ---------------------------------------------
    // Any thread may call these. A slot operation holds mConcurAccess only
    // around the counter; the limit is read before (preferences may change).
    // 3 for the default category, the preferences for file transfers and
    // external processes, the larger of 5 and external processes + 3 for
    // quick scripted work, 0 for anything else.
    static int getTaskCategoryLimit(DVCore::TaskCategory category);
    // Takes a slot when the category is below its limit.
    static bool takeTaskSlot(DVCore::TaskCategory category);
    // Gives one back (an unbalanced release is asserted and still counted).
    static void releaseTaskSlot(DVCore::TaskCategory category);
    // Limit minus taken; negative when a lowered limit is exceeded.
    static int getFreeTaskSlots(DVCore::TaskCategory category);
    // The time-out in seconds written into a ticket as "PluginTimeout".
    static unsigned pluginTimeoutSeconds(DVCore::TaskCategory category, bool elementAdaptor);
    // Writes what every step's action gets as the step starts into the
    // ticket's active action: the server's temporary folder and the
    // step's time-out ("PluginTimeout"). Not saved.
    static void addStepParameters(DVCore::IJT *ticket, DVCore::TaskCategory category,
                                  bool elementAdaptor);

    // Queues a ticket (the job queue owns it) and wakes the loop for its
    // type when that may start something. A ticket of a flow without a
    // queue is deleted; its file stays for the flow's next start.
    void addIJT(DVCore::IJT *ticket);
    // As addIJT for several; the list comes back empty.
    void addIJTs(QList<DVCore::IJT *> &tickets);
    // Whether a ticket of `type` filed now may start something: its element
    // is free and its category has a free slot, or no element serves it.
    // False for want of a slot leaves the wake-up to the category's next
    // released slot (checkReleasedPlugin), whichever type it served.
    bool wakesForNewJob(const QString &type);
    // A pass set a ticket aside because `category` had no free slot: the
    // category's next released slot wakes the loop for all its types (or,
    // when one came free meanwhile, they are recorded now). Otherwise two
    // slots released at once would both find two free, wake only their own
    // types, and the ticket would wait for the next full round.
    void oweWakeForSlot(DVCore::TaskCategory category);
    // A pass left tickets of `types` in the queue because every job thread
    // the server allows was active: the next job thread that ends wakes the
    // loop for them (checkReleasedPlugin), or this call does when one ended
    // meanwhile.
    void oweWakeForThread(const QStringList &types);
    // Holds the ticket in the job queue until its hold is lifted.
    void addHeldIJT(DVCore::IJT *ticket);
    // For a watcher about to make a new job of the flow: blocks while
    // kIntakeAhead or more of the flow's tickets wait to start, until half
    // of them have started, so that a big drop waits as files in its folder
    // rather than as tickets in memory. False when the flow stops or the
    // server ends meanwhile: the item is then left where it is. A job
    // thread handing its ticket on never waits here.
    bool waitForIntakeRoom(const QString &flowId);
    static constexpr int kIntakeAhead = 1024;
    // Records the type ("Move" stands for "Folder" and "Checkpoint") and
    // wakes the loop.
    void checkPluginForNewJobs(const QString &type);
    void checkPluginsForNewJobs(const QStringList &types);
    // A job thread of `implementation` ended (its slot already released):
    // wakes the loop for its type, and for its whole category when that
    // was full until now.
    void checkReleasedPlugin(DVCore::IDravonPlugin *implementation);
    // A job ended whose element was reported when its run ended (its end
    // was handed on): wakes the loop only for the types a pass set aside
    // while every job thread the server allows was active.
    void checkEndedJob();
    // While one lives on a thread, that thread's wake-ups of the loop are
    // held back, and the last one to end wakes the loop once if any was
    // asked for. A job thread holds them from the element's end until its
    // task slot is free: what it hands in meanwhile (the next tickets, the
    // released element, the free slot) is then taken up by one pass. A wake
    // of the loop makes it run at once on this core, ahead of the thread
    // that still holds the slot, for a pass that can start nothing yet.
    // Not for waits on the loop: the loop looks by itself once a second.
    class WakeHold
    {
    public:
        WakeHold();
        ~WakeHold();
        WakeHold(const WakeHold &) = delete;
        WakeHold &operator=(const WakeHold &) = delete;
        // The wake-up asked for while this (outermost) hold lived is not
        // given at its end but left to passAfterRun on this thread: a job
        // thread about to end its run.
        void leaveToPassAfterRun() { m_leave = true; }

    private:
        bool m_leave = false;
    };
    // On a job thread whose run has ended: the wake-up its hold left (see
    // WakeHold::leaveToPassAfterRun) becomes a pass of the dispatch loop's
    // made here, when no other pass is under way; the job thread pool runs
    // the first job it starts on this thread next. When a pass is under
    // way, its thread makes this one as well once it is done (the loop, at
    // its next look at the recorded types). When the loop has ended, the
    // loop is woken instead. Nothing without a wake-up left.
    static void passAfterRun();
    // At start, before the flows run: removes the half-written temporary
    // copies an earlier run left (LeftTemporaries) in the settings folder
    // and in the folders of the loaded flows' end folders and checkpoints.
    // The number removed.
    int removeLeftTemporaries();
    // Queues a problem job for a retry: true once recorded and queued;
    // false (the reason logged) for an empty id or a job that can't be
    // moved back.
    bool retryJob(const QString &jobId);
    // The engine's job starter; set before the start, not owned. Without
    // one the loop hands out no ticket.
    void setJobStarter(SarocJobStarter *starter) { m_pJobStarter = starter; }
    // The job queue (owned), the flow processor (owned) and the volume
    // remounter (owned; null before the start).
    DVCore::IJTQueue *jobQueue() const { return m_pJobQueue; }
    FlowProcessor *flowProcessor() const { return m_pFlowProcessor; }
    DVCore::RemounterThread *remounter() const { return m_pRemounterThread; }
    // The server-wide execution groups (owned).
    ExecutionGroupLocker *executionGroupLocker() const { return m_pGroupLocker; }
    // The implementation of the "ScriptElement" tool (owned by the tools
    // map); null before loadAllTools.
    ScriptElement *scriptElement() const { return m_pScriptElement; }

    // Seconds between two dispatch passes over all element types (5; tests
    // lengthen it so that only wake-ups start jobs).
    void setFullRoundInterval(int seconds) { m_fullRoundSeconds.store(seconds); }
    // --- Clean-ups ---------------------------------------------------------------------
    // Starts the application-data clean-up on a thread of its own when it
    // is due (its period passed, or requested) and none runs: new jobs
    // start and run beside it, none waits for it. Joins a pass that ended;
    // once the server stops, asks a running pass to end. Dispatch thread.
    void performAppDataCleanup();
    // Asks a running clean-up pass to end and waits for it; the pass ends
    // at its next ticket. Dispatch thread, as the loop ends.
    void stopAppDataCleanup();
    // One clean-up pass: immobile tickets, unreferenced datasets, old log
    // messages; `log` takes the pass's start and end. The clean-up's thread.
    void runAppDataCleanup(DVCore::ILogInterface *log);
    // Deletes tickets immobile longer than the keeping period and those
    // whose job is gone (no file, no problem job, no checkpoint holds it),
    // and the dataset files no remaining ticket names. Tickets of jobs
    // alive in this process are never deleted; a ticket that can't be read
    // stays (one proven damaged was set aside by IJT::open). Marks are set
    // and cleared through IJT::changeFile, so no writer's save is undone.
    void cleanImmobileIJTs();
    // All log messages; true.
    bool cleanAllLogs();
    // Deletes the property-set folders no loaded flow refers to; start-up.
    void cleanupPropertySets();

    // --- Housekeeping ------------------------------------------------------------------
    // The designer's IsNoActivity: starts the activity monitor on the first
    // question; true once the monitor found the server idle.
    bool kessikIsNoActivity();
    // Ticks of the service thread and checks of the activity monitor made
    // from now on (1000 and 5000 ms; tests shorten them).
    void setHousekeepingIntervals(int serviceTickMs, int activityCheckMs)
    {
        m_serviceTickMs = serviceTickMs;
        m_activityCheckMs = activityCheckMs;
    }

    // The watchdog's tick (10000 ms); tests shorten it. Before startWork.
    void setWatchdogInterval(int milliseconds) { m_watchdogTickMs = milliseconds; }
    // The process time-out of every element in seconds, in place of the
    // preferences (negative: the preferences, the default); tests shorten it.
    static void setProcessTimeoutSeconds(int seconds);

    // Pause between two attempts of the shutdown thread to stop the flows
    // (500 ms; tests shorten it).
    void setShutdownRetryInterval(int milliseconds) { m_shutdownRetryMs.store(milliseconds); }
    // Flows starting, running or stopping (what the shutdown waits for).
    int flowsStillStopping() const;

protected:
    // The dispatch loop.
    void run() override;

private:
    friend class SarocShutDownThread;
    friend class ::tst_SarocServer;
    friend class ::tst_Dispatch;
    friend class ::tst_IJTProcessor;
    friend class ::tst_ElementCatalogue;
    friend class ::tst_ElementQueries;

    using QThread::isRunning;
    void setStatus(const QString &status);
    static void queryProbe(); // see setQueryProbe
    // A loaded flow held for one client operation: while the use lives the
    // flow stays loaded and unchanged (removeFlow and submitFlow wait for
    // the uses of the flow they change). No lock is held meanwhile. Taken
    // before any JobClaim.
    class FlowUse
    {
    public:
        FlowUse(SarocServer &server, const QString &flowId);
        ~FlowUse();
        FlowUse(const FlowUse &) = delete;
        FlowUse &operator=(const FlowUse &) = delete;
        // Null when the flow is not loaded.
        DVCore::Flow *flow() const { return m_flow; }

    private:
        SarocServer &m_server;
        const QString m_flowId;
        DVCore::Flow *m_flow = nullptr;
    };
    // One checkpoint job (its id, whatever its letter case) claimed by one
    // client operation or time-out routing: the operations on a job run one
    // at a time, so a lock is never written from a ticket read before the
    // job was routed, and a job is never routed twice.
    class JobClaim
    {
    public:
        JobClaim(SarocServer &server, const QString &jobId);
        ~JobClaim();
        JobClaim(const JobClaim &) = delete;
        JobClaim &operator=(const JobClaim &) = delete;

    private:
        SarocServer &m_server;
        const QString m_key;
    };
    // Waits until no FlowUse of the flow is left; the caller holds
    // m_clientLock, so none starts meanwhile.
    void waitForFlowUses(const QString &flowId);
    // The submit point or checkpoint `elementId` of a loaded flow for the
    // user (owned by the caller); null when the flow is not loaded, the
    // element unknown or not valid, or the rights do not allow it. The
    // caller holds a FlowUse of the flow.
    std::unique_ptr<SubmitPoint> miraboGetSubmitPoint(const QString &flowId, const QString &elementId,
                                                      const QString &userName,
                                                      const PointRights &rights);
    std::unique_ptr<Checkpoint> miraboGetCheckpoint(const QString &flowId, const QString &elementId,
                                                    const QString &userName,
                                                    const PointRights &rights);
    // The job lies in a checkpoint the rights allow.
    bool userMayUseCheckpointJob(const QString &flowId, const QString &elementId,
                                 const QString &jobId, const QString &userName,
                                 const PointRights &rights);
    // The lock work for callers holding a JobClaim of the job.
    QString miraboGetCheckpointJobLockImpl(const QString &jobId, bool &known);
    bool miraboSetCheckpointJobLockImpl(const QString &jobId, const QString &lockText);
    bool miraboSetJobUnrelockableImpl(const QString &jobId, const QString &lockText);
    bool miraboSetJobRelockableImpl(const QString &jobId);
    bool miraboIsJobUnrelockableImpl(const QString &jobId) const;
    // Fails the start with `message`.
    bool failStart(const QString &message);
    // Owner-only permissions for the folders that hold the server's own
    // files (temporary files, settings, counters, user and job databases).
    void restrictPrivateFolders();
    void startServiceThread();
    void stopServiceThread();
    void stopWatchDog();
    void wakeDispatcher();
    // SarocServiceWork, SarocActivitySource, ISettingsReceiver.
    void processQueuedFlows() override;
    // One queued flow is built, one stopping flow advanced; the caller holds
    // no lock (the engine is called without m_flowsMutex).
    void processStartingFlow(DVCore::Flow *flow);
    void processStoppingFlow(DVCore::Flow *flow);
    void startFlowTimers(DVCore::Flow *flow);
    // startFlow and stopFlow with their messages kept for the caller to log
    // once m_flowsMutex is released (held by the caller).
    bool startFlowLocked(DVCore::Flow *flow, QList<DVCore::LogMessage> &messages);
    bool stopFlowLocked(DVCore::Flow *flow, QList<DVCore::LogMessage> &messages);
    // StartFlow or StopFlow of a flow named by id or by name.
    void requestFlowChange(const QString &key, bool byName, bool start);
    // Makes the automanaged folders of a flow about to be reactivated and
    // stores the flow's file when the paths in it changed; false when the
    // folders can't be made.
    bool prepareFlowFolders(DVCore::Flow *flow);
    // Writes the flow to its file in the flows folder (temporary name and
    // rename); false, logged with the file's path, when it could not be
    // written and the old file stays.
    bool storeFlowFile(const DVCore::Flow &flow);
    // Logs each of the validator's records with `operation` ("%1": the
    // record's message).
    static void logValidatorRecords(const QList<SubmitResRecord> &records, const QString &operation,
                                    const DVCore::Flow &flow);
    void cleanOldLogs() override;
    void requestCleanup() override;
    // What the clean-up does with one ticket (cleanImmobileIJTs). Relink:
    // the job lies in a folder of a flow (`found`, by upper-case job id)
    // while its ticket names a place where nothing is (a crash lost the
    // save that followed its move): the ticket is made to name it there.
    enum class TicketVerdict { Keep, Mark, ClearMark, RemoveExpired, RemoveGone, Relink };
    TicketVerdict judgeTicket(DVCore::IJT &ticket, const QSet<QString> &problemJobs,
                              qint64 keepSeconds,
                              const QHash<QString, QString> &found = QHash<QString, QString>());
    // Where each job with a unique name prefix lies in the folders of the
    // loaded flows (the elements' folders, and every folder below the flows'
    // base folders, such as a folder kept for its jobs after its element
    // went), by upper-case job id.
    QHash<QString, QString> jobsInFlowFolders();
    // Makes the ticket at `path` name the job at `jobPath`, as long as it
    // still names `judged` and nothing is there (see TicketVerdict).
    void relinkTicket(const QString &path, const QString &judged, const QString &jobPath);
    // Sets or clears the ticket's "DeletionCheckTime" through IJT::changeFile.
    void changeCheckTime(const QString &path, bool mark);
    // Deletes the ticket file judged so, unless its job is alive in this
    // process or the ticket changed since; true when it was deleted.
    bool removeTicket(const QString &path, std::unique_ptr<DVCore::IJT> ticket,
                      TicketVerdict verdict, const QSet<QString> &problemJobs, qint64 keepSeconds);
    bool removeOldDamagedTicket(const QFileInfo &file, qint64 keepSeconds);
    void keepDatasetsOfJob(const QString &jobId, QList<QString> &keep);
    // Deletes the dataset files that no ticket names, of no job alive now,
    // older than `passStart`.
    void removeUnreferencedDatasets(QList<QString> keep, const QDateTime &passStart);
    bool activityExists() override;
    bool checkIntermediateFoldersEmpty() override;
    void setCheckIJTTimer(const QTime &at) override;
    // One pass over the types' queues: what can start starts (under
    // m_passMutex, held by the caller).
    void runPass(const QStringList &types);
    // passAfterRun's pass, on a job thread.
    void passOnJobThread();
    // Starts what it can of the handed-out tickets and gives the rest back
    // to the queue; true when a started job's element is concurrent.
    bool tryExecuteJobs(QList<DVCore::IJT *> &tickets);
    // The loop takes no ticket while this many job threads are active.
    static constexpr int kMaxActiveJobs = 50;
    // The types owed a job thread's end (see oweWakeForThread), once: empty
    // when none are.
    QStringList takeTypesOwedAThread();
    // The element types of a pass, each once, without those whose element
    // runs one job at a time and is running one now: a ticket taken for
    // them would only be set aside again. Their release names them anew.
    QStringList startableTypes(const QStringList &types) const;
    // Gives a ticket that can't start yet back to its queue's suspended set.
    void suspendTicket(DVCore::IJT *ticket, const QString &flowId);
    // Logs why the ticket can't run and drops it from the queue.
    void discardTicket(DVCore::IJT *ticket, const QString &flowId, const QString &operation,
                       const QString &argument, const QString &flowName);
    void addPluginToCheck(const QString &type);
    void addPluginsToCheck(const QStringList &types);
    // The recorded types, emptied.
    QStringList getPluginsToCheck();
    bool isExistsPluginsToCheck();
    // Registers one built-in tool under `key` (its type name when empty);
    // the server owns it from then on.
    void registerTool(DVCore::IDravonPlugin *tool, const QString &key = QString());
    // Makes m_implementations anew from the tools and the plug-ins.
    void indexImplementations();

    static DVCore::ILogInterface *m_pLogInterface;
    // Taken task slots per category; guarded by mConcurAccess (a leaf).
    static int mConcurTasks[4];
    // Per category: a ticket waits for one of its slots without a wake-up
    // of the loop recorded for it (filed, or passed over, while all were
    // taken); the category's next released slot wakes the loop for all its
    // types (see wakesForNewJob, oweWakeForSlot, checkReleasedPlugin).
    static std::atomic<bool> mWakeOwed[4];
    static QMutex mConcurAccess;
    // Tickets wait for a job thread to end without a wake-up of the loop
    // recorded for them (see oweWakeForThread); their types, guarded by
    // m_typesOwedAThreadMutex (a leaf).
    std::atomic<bool> m_threadWakeOwed{false};
    QMutex m_typesOwedAThreadMutex;
    QStringList m_typesOwedAThread;

    std::atomic<bool> m_stopped{false};
    QString m_lastError; // written by startWork only
    // Serialises the flow submissions and removals and the taking of
    // FlowUses; taken before m_flowsMutex and m_clientStateMutex. Never held
    // across a database query, a file operation or logging.
    QMutex m_clientLock;
    // A leaf: guards m_flowUses, m_claimedJobs and m_unrelockableJobs.
    mutable QMutex m_clientStateMutex;
    QWaitCondition m_clientStateChanged; // a use ended or a claim was released
    QMap<QString, int> m_flowUses;       // flow id -> FlowUses alive
    QSet<QString> m_claimedJobs;         // lower-cased job ids
    // Job ids that may not be locked or unlocked again (compared without
    // regard to case); memory only, empty at every start.
    QStringList m_unrelockableJobs;
    // The ids of the flows deleted here, oldest first, at most
    // kMostDeletedFlows: a designer's copy of one is refused, also after a
    // restart, as the list lives in "DeletedFlows.xml" of the main folder
    // (read by loadAllFlows, written by removeFlow before the flow goes).
    static constexpr qsizetype kMostDeletedFlows = 10000;
    void loadDeletedFlows();
    bool wasDeleted(const QString &flowId) const;
    // Adds the id (or takes it out again) and writes the list; false, said
    // in the log, when the file could not be written (it keeps its old
    // content then, and the list in memory too). Only removeFlow calls it,
    // under m_clientLock, so one write follows the other.
    bool recordDeletedFlow(const QString &flowId, bool deleted);
    // Removes a deleted flow's file (a name in the flows folder) and then
    // its folders; false when the file stays (nothing else is removed).
    bool removeDeletedFlowFiles(const QString &fileName, const QString &folderName,
                                const QString &flowName);
    // Removes a deleted flow's base and problem jobs folders, saying what
    // went with them.
    void removeFlowFolders(const QString &folderName, const QString &flowName);
    // At a start (loadAllFlows, after loadDeletedFlows): finishes the
    // deletions recorded as begun and not as finished (a kill between the
    // record and the removal), and records them finished.
    void finishCutDeletions();
    mutable QMutex m_deletedFlowsMutex; // guards the two below; a leaf
    QStringList m_deletedFlowIds;
    // The deletions recorded and not yet finished: flow id -> the flow's
    // file and folder names, kept in the list's file with the id.
    QHash<QString, QPair<QString, QString>> m_unfinishedDeletions;
    mutable QMutex m_runnablesMutex;             // guards m_serverRunnables; a leaf
    QList<DVCore::Runnable *> m_serverRunnables; // not owned
    CheckpointTimeoutThread *m_pCheckpointTimeoutThread = nullptr; // owned; made by startWork
    int m_checkpointTimeoutMs = 30000; // main thread, before the start
    QMap<QString, DVCore::IDravonPlugin *> m_plugins; // owned; filled at start-up only
    QMap<QString, DVCore::IDravonPlugin *> m_tools;   // owned; filled at start-up only
    // Both by type, a tool before a plug-in (see getTool); made anew with them.
    QHash<QString, DVCore::IDravonPlugin *> m_implementations;
    QStringList m_allElementTypes;
    QStringList m_typesByCategory[4];
    mutable QMutex m_flowsMutex; // guards m_flows, m_queuedFlows, m_stoppingFlows
    // Only around the dispatch loop's look at m_pluginsToCheck and its wait;
    // m_pluginsToCheckMutex nests inside it, nothing else.
    QMutex m_dispatchMutex;
    QMutex m_pluginsToCheckMutex; // guards m_pluginsToCheck
    QStringList m_pluginsToCheck;  // duplicates allowed
    // m_pluginsToCheck is not empty; written under its mutex, read by the
    // dispatch loop's brief spin before it sleeps and by its last look
    // before the wait (sequentially consistent, see m_dispatcherWaiting).
    std::atomic<bool> m_pluginsPending{false};
    // The dispatch loop is in (or entering, under m_dispatchMutex) its wait.
    // A waker records its type first and then reads this flag; the loop sets
    // it and then reads m_pluginsPending (both sequentially consistent), so
    // either the waker sees the loop waiting and wakes it, or the loop sees
    // the type and does not wait. A waker that finds the loop busy spares
    // itself the mutex and the wake-up.
    std::atomic<bool> m_dispatcherWaiting{false};
    std::atomic<int> m_dispatcherWakes{0}; // wake-ups given to a waiting loop; for tests
    // One pass at a time hands out tickets: the loop's, or a job thread's
    // after its run (passAfterRun), which only tries to take it (and
    // leaves its pass to the holder, see m_passOwed). Taken before the
    // queue's, the pool's and the elements' locks.
    QMutex m_passMutex;
    // Passes may run; false once the loop has ended. Guarded by m_passMutex.
    bool m_passesOpen = false;
    // A job thread's pass is owed: set by a job thread before it tries to
    // take m_passMutex, cleared by the thread that then makes the pass (see
    // passOnJobThread).
    std::atomic<bool> m_passOwed{false};
    // The most passes a job thread makes in a row (its own and those left
    // to it).
    static constexpr int kOwedPassesMost = 8;
    SarocJobStarter *m_pJobStarter = nullptr; // set before the start; used by passes
    QWaitCondition m_dispatchCondition;
    QMap<QString, FlowEntity> m_flows;
    mutable QMutex m_submitResultsMutex; // guards m_submitResults; a leaf
    QList<SubmitResRecord> m_submitResults;
    QList<DVCore::Flow *> m_queuedFlows;
    // Ids of loaded flows whose file and document submitFlow is replacing:
    // they are not activated meanwhile. Guarded by m_flowsMutex.
    QSet<QString> m_flowsBeingReplaced;
    QMap<DVCore::Flow *, bool> m_stoppingFlows;
    // A starting or running flow has a problem jobs folder for all flows;
    // guarded by m_flowsMutex.
    bool m_globalProblemFolderActive = false;
    FlowProcessor *m_pFlowProcessor = nullptr; // owned
    ExecutionGroupLocker *m_pGroupLocker = nullptr; // owned
    ScriptElement *m_pScriptElement = nullptr;      // in m_tools; set by loadAllTools only
    // Made by startWork (then the process's entries manager), finalized
    // by the destructor once the flows, tools and plug-ins are gone.
    ScriptEntriesManager *m_pEntriesManager = nullptr;
    // Made by startWork, deleted by the destructor once nothing evaluates
    // properties any more.
    ScriptExpressionEvaluator *m_pScriptExpressionEvaluator = nullptr;
    VariableEvaluator *m_pVariableEvaluator = nullptr;
    IJTProcessorsPool *m_pProcessorsPool = nullptr; // owned; the job starter unless a test sets one
    DVCore::IJTQueue *m_pJobQueue = nullptr; // owned
    std::atomic<bool> m_running{true};
    DVCore::LogManager *m_pLogManager = nullptr;   // the core singleton
    DVCore::UserDBManager *m_pUserDBManager = nullptr; // the core singleton
    DVCore::JobDBManager *m_pJobDBManager = nullptr;   // the core singleton
    DVCore::CountManager *m_pCountManager = nullptr;   // owned
    QDateTime m_lastCleanup; // the dispatch thread's (and a test's before the loop)
    std::atomic<bool> m_cleanupRequested{false};
    // The thread of the clean-up pass that runs or ended unjoined; made and
    // joined by the dispatch thread only. The pass clears m_cleanupRunning
    // as it ends; m_cleanupStop asks it to end early (then it deletes no
    // datasets: it did not see every ticket that may name one).
    std::thread m_cleanupThread;
    std::atomic<bool> m_cleanupRunning{false};
    std::atomic<bool> m_cleanupStop{false};
    mutable QMutex m_statusMutex; // guards m_status
    QString m_status;
    std::shared_ptr<const DVCore::PcExchange> m_pPcExchange;
    DVCore::RemounterThread *m_pRemounterThread = nullptr; // owned
    bool m_alertThreadStarted = false; // main and shutdown thread, one after the other
    QMutex m_shutdownMutex; // guards m_pShutDownThread
    SarocShutDownThread *m_pShutDownThread = nullptr; // owned
    std::atomic<int> m_shutdownRetryMs{500};
    std::atomic<int> m_fullRoundSeconds{5};
    // Guards the two housekeeping pointers (made by startServiceThread,
    // deleted by stopServiceThread) against designer-service threads; only
    // the threads' own leaf locks are taken under it.
    QMutex m_housekeepingMutex;
    SarocServiceThread *m_pServiceThread = nullptr;   // owned
    SarocActivityMonitor *m_pActivityMonitor = nullptr; // owned
    WatchDogThread *m_pWatchDog = nullptr;              // owned
    ConnectionManager *m_pConnectionManager = nullptr;  // owned; made by the constructor
    int m_serviceTickMs = 1000;   // main thread, before the start
    int m_activityCheckMs = 5000; // main thread, before the start
    int m_watchdogTickMs = 10000; // main thread, before the start
};
