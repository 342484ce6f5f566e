#pragma once
#include "core/jobs/jobhandover.h"
#include "core/plugin/idravonplugin.h"
#include <QFileInfo>
#include <QList>
#include <QString>

class SarocServer;

namespace DVCore {
class Flow;
class FlowObject;
class IJT;
class ILogInterface;
} // namespace DVCore

// The job dismantler ("JobDismantler"): takes a job folder apart. Every
// file and folder found down to the element's "SubfolderLevels" is renamed
// into the element's backing folder under a fresh unique name prefix and
// gets a child ticket whose "Arrival" action, queued at once, sends it on
// along the dismantler's outgoing connections. The parts go into the
// backing folder through the hand-over (JobHandOver), and the job folder
// goes with its last step; a run that a kill cut short after the hand-over
// was recorded is finished when the job runs again, and its parts already
// in the backing folder go on from there at the start. When an item can't
// be moved the job is marked as a problem job and the rest of it goes to
// the problem jobs folder. Folders that are symbolic links are never entered: a link is one
// item, so nothing outside the job folder is moved.
//
// Threads: a job thread runs executeJobImpl. The members below describe the
// job in progress; the element runs one job at a time (the dispatcher
// acquires it for each job, execution mode 0), so they need no lock.
// processDismantledJobs runs on the service thread at flow activation and
// uses no member.
class ActionDismantleJob : public DVCore::IDravonPlugin
{
public:
    // `server` (not owned) receives the child tickets; it outlives the
    // element.
    explicit ActionDismantleJob(SarocServer *server);

    QString getName() override;      // "JobDismantler"
    QString getShortName() override; // "Job dismantler"
    // JobFinished: dismantled, or marked as a problem job when something
    // stayed behind; JobFailed: a corrupt ticket, a missing job or element;
    // JobHeld: the backing folder is missing (the element is then a
    // problem object until it is back).
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // Turns the items (emptied as they are handled) into jobs; folders
    // above the subfolder levels are opened and their entries handled at
    // `level` + 1. False only when the backing folder is missing.
    bool handleJobItems(QList<QFileInfo> &items, int level, const DVCore::IJT *ticket,
                        DVCore::ILogInterface *log, const DVCore::FlowObject &dismantler,
                        const DVCore::Flow *flow);

    // The location path of an item of the job: `levels` folder names of the
    // item's folder below the job folder, the top-most (`fromTop`) or those
    // nearest the item, with a leading "/"; "/" for an item directly in the
    // job folder or for 0 levels; empty for an item outside the job folder.
    static QString getLocationPath(const QString &itemPath, const QString &jobPath, int levels,
                                   bool fromTop);
    // `path` without `base` at its start (case-sensitive); empty when it
    // does not start with it.
    static QString getFullItemPath(const QString &path, const QString &base);
    // The element's "InjectedPath" when it is set and the folder exists;
    // empty otherwise.
    static QString getDismantlerTempFolder(const DVCore::FlowObject &dismantler);
    // At flow activation: queues again the jobs left in the dismantler's
    // backing folder, each executable or held as its ticket says. Logs
    // through the server's log; stops at the first job whose connection or
    // destination is gone from the flow.
    static void processDismantledJobs(const DVCore::FlowObject &dismantler,
                                      const DVCore::Flow *flow, SarocServer *server);

private:
    // Adds one item, to go into the backing folder, with its child ticket
    // to the parts to hand on; false when there is no backing folder.
    bool dismantleItem(const QFileInfo &item, const DVCore::IJT *ticket,
                       DVCore::ILogInterface *log, const DVCore::FlowObject &dismantler,
                       const DVCore::Flow *flow);

    SarocServer *m_pServer = nullptr; // not owned
    bool m_attachHierarchyInfo = false;
    int m_subfolderLevels = 1;
    bool m_allItemsMoved = true;
    QString m_dismantlerId;
    QString m_jobName;     // without prefix; empty for a single-file job
    QString m_jobPath;
    QString m_backingFolder; // empty when missing
    // The parts found so far, handed on together once all are found.
    QList<DVCore::HandOverOutput> m_outputs;
};
