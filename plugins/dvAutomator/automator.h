#pragma once
// The Automator element: runs the operator's Automator workflow on each job
// through a template workflow in a job folder of its own ("Input",
// "Output"), and passes every item the workflow leaves in "Output" on to
// the folder of its outgoing connection, in place of the job.
//
// Threads: the job step runs on the job thread, one job at a time (the
// base's acquisition) and keeps its data in locals; abortWork comes from
// the engine's watchdog thread: it raises the job's flag in m_aborts (the
// runner is stopped and nothing of the job is placed) and kills processes.
#include "core/plugin/idravonplugin.h"
#include "core/plugin/jobaborts.h"
#include <QObject>

class Automator : public QObject, public DVCore::IDravonPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    Automator();

    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    // Stops the runner of the job of `source` (nothing of the job is placed
    // afterwards) and kills every running process named "Automator"; false
    // only when a kill failed.
    bool abortWork(const QString &source) override;
    // External processes: the server's "Abort processes after" applies.
    DVCore::TaskCategory getTaskCategory() override;
    void initBeforeStart() override;
    void cleanupBeforeExit() override;
    void cleanupAfterCrash() override;
    void cleanupAfterTermination() override;
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    virtual QString getAppleAppName(); // "Automator"
    virtual bool isExtApplication();   // true

    // Makes the job folder "Automator_<base name>" in `tempFolder` with
    // "Input" (a copy of the job), "Output" and the template workflow whose
    // placeholders name them and the operator's workflow (the template from
    // the plug-ins folder). Its absolute path, or empty when the folder can't
    // be made; `failedCopy` names the template or job file that could not be
    // copied into it (empty when all went well).
    QString createWorkflowFromTemplate(const QString &jobFile, const QString &userWorkflow,
                                       const QString &tempFolder, QString &failedCopy);
    // The AppleScript that has Automator execute the job folder's workflow.
    static QString workflowScript(const QString &jobFolder);
    // The system version that picks the template ("10.5" takes the older
    // one); the running system's unless set. Empty restores it.
    static void setSystemVersion(const QString &version);

private:
    // How a result item is placed and its placement logged.
    static Placement resultPlacement();
    DVCore::JobAborts m_aborts; // the job running now
};
