#pragma once
#include "core/environment/logmessage.h"
#include <QList>
#include <QString>
#include <QStringList>

class FlowElementInterface;
class IGarbageCollector;
class JobBasic;
class QProcess;
struct GlobalUserPreferences;

namespace DVCore {
class IJT;
struct OccurrenceFullInfo;
} // namespace DVCore

// What a script call is run for; element property accessors and the
// application search read it.
enum FrameworkRunMode : int {
    // Property values are read without a job ticket.
    RunModeNone = 0,
    // The automatic search for an element's application while the element is
    // set up: `findApplicationPath` is told so, and the environment object's
    // `findApplicationOnDisk` finds nothing.
    RunModeApplicationSetUp = 1,
    // Every other call: jobs, timers, property checks, aborts, explicit
    // application searches, tests and script expressions.
    RunModeRegular = 2,
};

// A job to move to the problem jobs folder once the call has returned: the
// problem information (its source file path is the job's active file) and
// the job's ticket (not owned).
struct ProblemFile
{
    ProblemJobInfo info;
    DVCore::IJT *ticket = nullptr;
};

// The run frame of one script or plug-in call: every script object of the
// call holds it. It owns the call's collector, knows the deadline, tracks
// the outside processes the call started and records what is to happen to
// files and jobs once the call returns (the entries manager commits that).
// A frame belongs to the thread of its call; isAborting, setAborting and
// killAllExternalProcesses may also come from the server's watchdog thread.
// The slot order is part of the plug-in contract: keep it.
class IFrameworkEnvironment
{
public:
    // Raises a script error in the interpreter that runs the call; a frame
    // without an interpreter does nothing.
    virtual void throwException(const QString &message) = 0;
    // True when the call may only read (script expressions).
    virtual bool isBasicSuit() const = 0;
    virtual FrameworkRunMode getRunMode() const = 0;
    // "ApplicationPath" is the one special property.
    virtual bool isSpecialProperty(const QString &name) const = 0;
    virtual QString getSpecialProperty(const QString &name) const = 0;
    virtual IGarbageCollector *getGarbageCollector() const = 0;
    // A file or folder to delete after the call.
    virtual void markForRemoval(const QString &path) = 0;
    // A job to move to the problem jobs folder after the call.
    virtual void markProblemFile(const ProblemFile &problem) = 0;
    // A pending output of a job, committed after the call.
    virtual void addJobCopyTask(JobBasic *job, const QString &source, const QString &destination,
                                const QString &stripFolderId, bool attachLog,
                                const QString &datasetName, bool newJob,
                                DVCore::OccurrenceFullInfo &occurrence) = 0;
    // A job that failed and asked to be retried.
    virtual void addRetriedFile(JobBasic *job) = 0;
    // The run's log file (stored as an absolute path).
    virtual void setLogFile(const QString &path) = 0;
    // Forgets every pending output of the job.
    virtual void cancelJob(DVCore::IJT *ticket) = 0;
    // Freezes the tickets of the job's pending outputs as they are now.
    virtual void markModifiedJob(DVCore::IJT *ticket) = 0;
    // Commits the pending outputs.
    virtual void copyGeneratedJobs() = 0;
    virtual QStringList getRemovedFiles() = 0;
    virtual QList<ProblemFile> getProblemFiles() = 0;
    virtual QList<JobBasic *> getRetriedFiles() = 0;
    // The element implementation that runs; may be null.
    virtual FlowElementInterface *getFlowElementInterface() = 0;
    // Seconds until the deadline; 0 without a deadline.
    virtual int getSecondsLeft() = 0;
    virtual QString getResourceFolderPath() = 0;
    virtual GlobalUserPreferences *getGlobalUserPreferences() = 0;
    // Tracks a process the call started (not owned) until it is removed.
    virtual void addExternalProcess(QProcess *process) = 0;
    virtual void removeExternalProcess(QProcess *process) = 0;
    // Ends every tracked process; true when there were any.
    virtual bool killAllExternalProcesses() = 0;
    virtual bool isAborting() { return false; }
    virtual void setAborting() {}
    virtual ~IFrameworkEnvironment() = default;
};
