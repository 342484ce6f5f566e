#pragma once
#include "core/environment/logmessage.h"
#include "core/flow/flowobject.h"
#include "core/karnel_export.h"
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtPlugin>
#include <atomic>
#include <functional>

class QFileInfo;

namespace DVCore {

class FileManager;
class Flow;
class IJT;
class ILogInterface;
struct OccurrenceFullInfo;

// The result of one job run of an element. The job thread acts on it; the
// numbers are part of the plug-in contract.
enum JobResult : int {
    JobFinished = 0, // the ticket is finished in the job queue
    JobReturned = 1, // the ticket goes back to the queue and runs again later
    JobFailed = 2,   // the ticket is set Failed, saved and discarded; the job
                     // has been moved to the problem jobs folder
    JobHeld = 3,     // the ticket is set Copied, saved and held in the queue
};

// Which pool of task slots an element's jobs take.
enum TaskCategory : int {
    TaskCategoryDefault = 0,           // limit 3
    TaskCategoryFileTransfers = 1,     // "Processing/ConcurrentFileTransfers"
    TaskCategoryExternalProcesses = 2, // "Processing/ConcurrentExternalProcesses"
    TaskCategoryQuickScripted = 3,     // the larger of 5 and external processes + 3
};

// How the engine runs the jobs of an element (getExecutionMode); the
// declaration words are "Serialized", "Concurrent", "Persistent".
enum ExecutionMode : int {
    ExecutionSerialized = 0, // one job at a time per execution group
    ExecutionConcurrent = 1, // jobs run side by side
    ExecutionPersistent = 2, // element adaptors kept alive across jobs
};

// What the Adobe configurator base hands to the custom part of a concrete
// configurator (IAdobeConfigurator::executeJobImplCustomPart). A plain value.
struct KARNEL_EXPORT PluginInfo
{
    FlowObject element;    // the configurator element of the job
    QString inputFile;     // the working copy of the job in the temporary folder
    QString spare;         // unused
    QString tempFolder;    // the job's temporary folder
    QString scriptSection1; // the nine sections of the JavaScript, joined
    QString scriptSection2; // in this order with "\n"
    QString scriptSection3;
    QString scriptSection4;
    QString scriptSection5;
    QString scriptSection6;
    QString scriptSection7;
    QString scriptSection8;
    QString scriptSection9;
    QString cleanupPath;   // deleted at the end of a run whose script succeeded
    QString replaceTarget; // the single result file is moved here
};

// The base of every flow element that processes jobs: built-in tools,
// element adaptors and configurator plug-ins. The engine calls, per job:
// acquirePlugin (dispatch loop), then on the job thread initJobExecution,
// executeJob, finalizeJobExecution and releasePlugin. A plug-in class
// derives from QObject first and from this class second and is loaded
// through QPluginLoader under the interface id "com.tamsel.IDravonPlugin/1.0".
//
// Threads: the dispatch loop calls acquirePlugin and getExecutionGroup, each
// job runs on its own job thread, the designer-service threads call the
// query operations. m_mutex guards m_pFileManager and m_acquired and is held
// only inside initPlugin, acquirePlugin(), releasePlugin() and fileManager(),
// never across a job nor while the element's own code runs. A derived class that keeps state
// across jobs guards it itself. The order of the virtual operations below is
// part of the plug-in contract: keep it.
class KARNEL_EXPORT IDravonPlugin
{
public:
    IDravonPlugin();
    virtual ~IDravonPlugin();
    IDravonPlugin(const IDravonPlugin &) = delete;
    IDravonPlugin &operator=(const IDravonPlugin &) = delete;

    // The element type name: the key of the server's tool and plug-in maps,
    // the text of a ticket's action type and the root of the plug-in's
    // resources (resourcePath).
    virtual QString getName() = 0;
    // Short display name, used in messages.
    virtual QString getShortName() = 0;
    // Full name; its translation is the catalogue's display name.
    virtual QString getFullName();
    // "com.tamsel.builtin." + getName().
    virtual QString getExecutionGroup();
    virtual bool isSettableAppPath();
    virtual bool isSearchableAppPath();
    // True (the job is held) while the element is a registered problem
    // object of the problem-process manager.
    virtual bool isProblemObject(const Flow *flow, const IJT *ticket);
    // Takes the element for one job; false while it is taken (while it runs
    // m_maxAcquired jobs).
    virtual bool acquirePlugin();
    virtual bool acquirePlugin(const QString &flowId, const QString &elementId, const IJT *ticket);
    virtual void releasePlugin();
    virtual void releasePlugin(const QString &flowId, const QString &elementId, const IJT *ticket);
    // The element-catalogue entry ("Object"); empty without an icon.
    virtual QString getUIXml();
    // The default and injected property documents; false when either is
    // missing or does not parse (outputs already filled stay filled).
    virtual bool getPluginXml(QString &defaults, QString &injected);
    virtual QStringList getData(const QString &name, ILogInterface *log, const QString &info);
    virtual QStringList getData2(const QString &name, ILogInterface *log, const QString &info);
    virtual QString getApplicationPath();
    virtual void setApplicationPath(const QString &path);
    virtual QString searchForApplication();
    virtual QString getElementsPaneSection(); // "Processing"
    // The translated full name in lower case.
    virtual QString getElementsPanePosition();
    virtual bool isReadyForUse(); // m_ready
    virtual TaskCategory getTaskCategory();
    virtual void stop(const QString &text);
    // Asks the element to end the work of the job thread named by `thread`
    // now; true when it did. The default cannot abort.
    virtual bool abortWork(const QString &thread);
    virtual void finalize();
    virtual bool libraryRequiresAdditionalInfo();
    // True only when "OutgoingConnections" carries "RequireAtLeastOne" =
    // "Yes" (exact).
    virtual bool needsOutgoingConnection(const FlowObject &element);
    virtual bool hasProperty(const QString &value, const QString &other);
    virtual bool exportProperty(QString &value, const QString &exportFolder, QString &exportedPath,
                                bool &isFile);
    virtual bool importProperty(const QString &value, QString &carriedFile);
    virtual int getExecutionMode(); // ExecutionMode
    virtual bool moveProblemJobOnLogError();
    // Moves a produced file to `target` and gives it a ticket: an updated
    // copy of `ticket`, or a child ticket with `child`; with `addOccurrence`
    // the occurrence is appended to it. `elementId` is the unique id of the
    // destination element (prefix stripping). Logs "Job '%4' was placed in
    // folder '%1'" or "Failed to place job '%4' in folder '%1'" (with the
    // problem information). 0 on success, JobFailed on failure; calls
    // cleanupBeforeExit() last in both cases.
    virtual int moveFile(const QFileInfo &source, const QFileInfo &target, const IJT *ticket,
                         ILogInterface *log, const QString &elementId, bool child,
                         bool addOccurrence, const OccurrenceFullInfo *occurrence);
    // A file a job's run hands on: the item, where it goes (its full path),
    // the destination element's unique id, and whether it goes under a
    // child ticket rather than an updated copy of the job's.
    struct HandedFile
    {
        QString from;
        QString to;
        QString folderId;
        bool child = false;
    };
    // Hands the results of a job's run on together, as moveFile() each
    // (`occurrence` appended to their tickets when given), and releases the
    // job: its input (the ticket's source file) goes with the hand-over's
    // last step, recorded in its ticket first, so that a start after a kill
    // finishes the hand-over rather than run the job again and make its
    // results twice. Whenever one of them is not placed, the job stays (and
    // before any gets its name, a failure takes them all back). 0, or
    // JobFailed; calls cleanupBeforeExit() last.
    int placeResults(const QList<HandedFile> &files, const IJT *ticket, ILogInterface *log,
                     const OccurrenceFullInfo *occurrence);
    virtual void initBeforeStart();
    virtual void cleanupBeforeExit();
    virtual void cleanupAfterCrash();       // cleanupBeforeExit()
    virtual void cleanupAfterTermination(); // cleanupBeforeExit()
    // The element's own processing of one job.
    virtual JobResult executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log) = 0;

    // --- The job frame (not virtual) ------------------------------------------

    // Binds the element to the server's file manager; once, by the loader.
    void initPlugin(FileManager *fileManager);
    // After the watchdog ended a job that ran too long.
    void terminatePlugin();
    // True while the element can take no further job: it runs m_maxAcquired
    // jobs (a snapshot; the dispatch loop reads it to decide whether a
    // wake-up, or another pass, is useful).
    bool isAcquired();
    // Asserts "Missing ActiveAction: " + type name when the ticket has none.
    void initJobExecution(const IJT *ticket);
    // JobFailed when the element is not ready (logged as the job's problem:
    // "%1 is not ready for use ..."), JobHeld for a problem object,
    // otherwise executeJobImpl's result. Nothing thrown by executeJobImpl
    // leaves: it is logged as "Unhandled exception in plugin %1 occurred --
    // job failed", cleanupAfterCrash() runs and the job fails.
    JobResult executeJob(const Flow *flow, const IJT *ticket, ILogInterface *log);
    // Moves a failed job, or one its logger marked as a problem, into the
    // problem jobs folder (not for "FTPReceive"). False when such a job
    // could not be moved (the move said why): it is still where it was.
    // False at once, without a move, when the element tried the move itself
    // and bound the ticket for the problem jobs (bindForProblemJobs).
    bool finalizeJobExecution(JobResult result, ILogInterface *log, const Flow *flow, IJT *ticket);

    // --- Resources --------------------------------------------------------------

    // The resource folder of this element type: ":/plugins/" + getName().
    // Every plug-in keeps its resources under a root of its own, because Qt
    // resolves a resource path to the first library that registered it:
    //   xml/Defaults.xml      default properties of a new element
    //   xml/Defaults_mac.xml  used instead of Defaults.xml when present
    //   xml/Injected.xml      fields injected into outgoing connections
    //   xml/Description.xml   root "Description" holding the description
    //   images/Color.png      the colour icon
    QString resourceRoot();
    // resourceRoot() + "/" + relative, e.g. "xml/Defaults.xml".
    QString resourcePath(const QString &relative);

protected:
    // The file manager set by initPlugin, or the singleton when none was
    // set (it is then remembered). Takes m_mutex for the look-up only.
    FileManager *fileManager();
    // An error about the element's short name ("%1" in `operation`) that
    // fails the job: to the job's log as its problem, else to the core log.
    void logJobFailure(ILogInterface *log, const QString &operation);

    // How placeFile reports a placement and what it adds to the placed
    // file's ticket.
    struct Placement
    {
        QString placedText = QStringLiteral("Job '%4' was placed in folder '%1'");
        QString failedText = QStringLiteral("Failed to place job '%4' in folder '%1'");
        // The message fields of a placement of the item `from` at `path`
        // (the target when the move failed, else where the item went).
        std::function<LogMessage(const QString &from, const QString &path)> message;
        bool child = false;     // a child ticket instead of an updated copy
        bool logMove = true;    // the move's own errors go to the job's log too
        // Adds to the ticket (marked moved) before it is stored; called only
        // when there is a ticket.
        std::function<void(IJT *placed)> prepare;
    };
    // Moves `from` to `to` through the hand-over (JobHandOver: the ticket
    // names the file where it lands, a stripped name included, before the
    // file gets its name), logs the outcome and calls cleanupBeforeExit()
    // last. When `from` is the job itself (its ticket's source file, not a
    // child), its ticket records the move before the file goes, and a start
    // after a kill finishes it; a file the run made is staged in the next
    // folder and, cut short, removed there while the job stays to run again.
    // `folderId` is the destination element's unique id (prefix stripping).
    // 0, or JobFailed when the move failed or the job's run was given up
    // at its time-out before the move (JobDeadline::claimResults: nothing
    // is moved then).
    int placeFile(const QString &from, const QString &to, const QString &folderId,
                  const IJT *ticket, ILogInterface *log, const Placement &placement);
    // Hands `files` on together through one hand-over, as placeFile() one:
    // each gets a ticket of its own (`placement`; a child ticket where the
    // placement or the file asks for one), each placement or
    // failure is logged. With `releasesJob`, the job's input (its ticket's
    // source file) goes with the hand-over's last step and its ticket
    // records the hand-over first, so that a start after a kill finishes it
    // rather than run the job again; without, the input stays.
    int placeFiles(const QList<HandedFile> &files, bool releasesJob, const IJT *ticket,
                   ILogInterface *log, const Placement &placement);

    FileManager *m_pFileManager = nullptr; // guarded by m_mutex
    int m_acquired = 0;                    // jobs taken now; guarded by m_mutex
    // How many jobs the plain acquirePlugin() lets the element run at once:
    // 1 (the default), or more for an element that keeps no state of its own
    // per job. Set by the derived class's constructor, read-only afterwards.
    // The task slots of the element's category still bound its jobs.
    int m_maxAcquired = 1;
    QMutex m_mutex;
    // Set by the derived class when the element can run jobs; the designer's
    // threads may change it (a new application path) while jobs read it.
    std::atomic<bool> m_ready{false};
};

} // namespace DVCore

#define IDravonPlugin_iid "com.tamsel.IDravonPlugin/1.0"
Q_DECLARE_INTERFACE(DVCore::IDravonPlugin, IDravonPlugin_iid)
