#pragma once
#include "scriptapi/frame/copytask.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/vespid_export.h"
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <atomic>

class BaseGarbageCollector;
class TimeoutController;

// The run frame that the server's element adaptor, the script host and the
// script tester construct for one call (see IFrameworkEnvironment). It
// lives on the call's thread; the watchdog thread may call setAborting,
// isAborting and killAllExternalProcesses while the call runs.
class VESPID_EXPORT BaseFrameworkEnvironment : public IFrameworkEnvironment
{
public:
    // `element` and `timeout` are not owned and may be null.
    BaseFrameworkEnvironment(FlowElementInterface *element, TimeoutController *timeout,
                             const QString &resourceFolderPath,
                             const QString &applicationPath,
                             const GlobalUserPreferences &preferences,
                             FrameworkRunMode runMode = RunModeRegular);
    // Frees every object and logger of the call (the collector's
    // releaseAll), then the collector, then frozen tickets a commit did not
    // free.
    ~BaseFrameworkEnvironment() override;
    BaseFrameworkEnvironment(const BaseFrameworkEnvironment &) = delete;
    BaseFrameworkEnvironment &operator=(const BaseFrameworkEnvironment &) = delete;

    void throwException(const QString &message) override; // nothing here
    bool isBasicSuit() const override;                     // false
    FrameworkRunMode getRunMode() const override;
    bool isSpecialProperty(const QString &name) const override;
    QString getSpecialProperty(const QString &name) const override;
    IGarbageCollector *getGarbageCollector() const override;
    // The absolute path, once; an empty path is refused with a debug log.
    void markForRemoval(const QString &path) override;
    void markProblemFile(const ProblemFile &problem) override;
    void addJobCopyTask(JobBasic *job, const QString &source, const QString &destination,
                        const QString &stripFolderId, bool attachLog,
                        const QString &datasetName, bool newJob,
                        DVCore::OccurrenceFullInfo &occurrence) override;
    void addRetriedFile(JobBasic *job) override;
    void setLogFile(const QString &path) override;
    // The job outputs (recording, freezing, cancelling and committing them)
    // live in frameoutputs.cpp.
    // Forgets the job's pending outputs. The job failed and keeps its file:
    // its active file and the sources of the forgotten outputs leave the
    // removal set.
    void cancelJob(DVCore::IJT *ticket) override;
    void markModifiedJob(DVCore::IJT *ticket) override;
    // Commits every pending output once (a second call finds none); an
    // aborting frame commits nothing and keeps the files of the jobs it
    // would have output. Frees the frozen tickets in either case.
    void copyGeneratedJobs() override;
    QStringList getRemovedFiles() override;   // in the order marked
    QList<ProblemFile> getProblemFiles() override;
    QList<JobBasic *> getRetriedFiles() override;
    FlowElementInterface *getFlowElementInterface() override;
    int getSecondsLeft() override;
    QString getResourceFolderPath() override;
    GlobalUserPreferences *getGlobalUserPreferences() override;
    void addExternalProcess(QProcess *process) override;
    void removeExternalProcess(QProcess *process) override;
    // Asks every tracked process to terminate, waits the grace period, kills
    // those still tracked and forgets them all; true when there were any.
    // No lock is held during the grace period, so the call's thread may
    // remove (and then delete) a process meanwhile; a removed process is
    // never signalled again.
    bool killAllExternalProcesses() override;
    bool isAborting() override;
    void setAborting() override; // never cleared

    virtual void setRunMode(FrameworkRunMode mode);

    // The pause between terminate and kill (3000 ms); tests shorten it.
    void setKillGracePeriod(int milliseconds);
    // The run's log file; empty when none was set.
    QString getLogFile() const;

    // The first step of the commit: orders each job's tasks (outputs to
    // another volume first) and marks as moves the tasks that may move
    // their source (the last of its source, on the source's volume, the
    // source marked for removal and not the run's log file).
    void prepareGeneratedJobsToRename();
    // The pending outputs of a ticket, in commit order once prepared.
    QList<CopyTask> getCopyTasks(DVCore::IJT *ticket) const;

protected:
    FrameworkRunMode m_RunMode;
    TimeoutController *m_pTimeoutController; // not owned, may be null
    QList<ProblemFile> m_ProblemFiles;
    QList<JobBasic *> m_RetriedFiles; // not owned
    QString m_LogFile;                // absolute
    FlowElementInterface *m_pElement; // not owned, may be null
    QString m_ResourceFolderPath;
    QString m_ApplicationPath;
    GlobalUserPreferences m_Preferences;
    BaseGarbageCollector *m_pCollector; // owned
    QStringList m_RemovedFiles;         // absolute paths, each once
    // The pending outputs by producing ticket (not owned), and the tickets
    // frozen for them (owned).
    QMap<DVCore::IJT *, QList<CopyTask>> m_CopyTasks;
    QSet<DVCore::IJT *> m_FrozenTickets;

private:
    QMutex m_ProcessMutex;           // guards m_ExternalProcesses; a leaf lock
    QSet<QProcess *> m_ExternalProcesses; // not owned
    std::atomic<bool> m_Aborting{false};
    std::atomic<int> m_KillGraceMs{3000};
};
