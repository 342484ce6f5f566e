#pragma once
#include "core/jobs/iftpmailmanager.h"
#include "server/engine/watchfolderobserver.h"
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

class SarocServer;
class RecycleBin;
class PickupFileManager;

namespace DVCore {
class FlowObject;
class FtpWatchFolder;
class GAInputFolder;
class IDravonPlugin;
class RemounterThread;
class Runnable;
class TimeWindow;
class Flow;
class WatchFolder;
} // namespace DVCore

// What the flow processor keeps of one active flow: everything it started
// for it.
namespace CheckpointViaMailNS {
class CheckpointViaMail;
} // namespace CheckpointViaMailNS

struct ActiveFlow
{
    DVCore::Flow *flow = nullptr;               // the server's loaded flow (not owned)
    QList<DVCore::Runnable *> runnables;        // owned: deleted by FlowProcessor::remove
    QList<DVCore::IDravonPlugin *> tools;       // one entry per element using the tool (not owned)
    QList<PickupFileManager *> pickupManagers;  // owned
    QStringList remountedPaths;                 // folders handed to the volume remounter
    // The script packages registered for the flow's script elements, one
    // entry per registration: exactly these are released at its stop.
    QStringList scriptPackages;
    // An activation, stop, removal or watchdog pass works on the record
    // (FlowProcessor::m_mapMutex).
    bool busy = false;
};

// Turns an activated flow into running objects (watched folders, submit
// hierarchies, FTP and mail receivers, application hot folders, recycle bins,
// pickup managers, the problem files folder) and takes them down again.
// The server owns one instance.
//
// Threads: the server's service thread calls process, startTimers, stop,
// releaseScriptElements and remove; the watchdog abortHangedRunnables; any
// thread getActiveFlowIds and the look-ups. No lock is held while a flow is
// built, stopped or removed: an operation on a flow claims its record (its
// `busy` flag) and works with the claim alone, so the watchdog and the
// operations on other flows go on meanwhile. A second claim of the same
// record waits (the watchdog passes over it instead), so an activation,
// stop and removal of one flow never overlap and a second activation is
// refused. m_mapMutex, a leaf, guards the map, the flags and the shape of
// the records' lists (the look-ups read them under it); nothing is called
// while it is held. A record is removed only after its flow was stopped
// and its last job ended, so the objects a look-up answers stay valid while
// a job of the flow runs. The server calls process, stop, remove and
// releaseScriptElements without holding its flows lock.
class FlowProcessor : public DVCore::IFtpMailManager
{
public:
    explicit FlowProcessor(SarocServer *server);
    ~FlowProcessor() override;
    FlowProcessor(const FlowProcessor &) = delete;
    FlowProcessor &operator=(const FlowProcessor &) = delete;

    // Activates a flow: builds its running objects in a fixed order and
    // remembers the running flows. False for null or an already active flow.
    bool process(DVCore::Flow *flow);
    // Stops the running objects of an active flow and clears its waiting
    // tickets; the record stays until remove. False when not active.
    bool stop(const QString &flowId);
    // Deletes a stopped flow's objects and its record.
    void remove(const QString &flowId);
    // Starts the element timers of an active flow.
    void startTimers(const QString &flowId);
    // Releases the script packages of the flow's script elements.
    void releaseScriptElements(DVCore::Flow *flow);
    // The ids of the flows that have a record, in id order.
    QStringList getActiveFlowIds();
    // Scans now each watched folder of the active flow whose path is one of
    // `paths`; true when one of them holds an item. Under the lock, so the
    // watchers can't go meanwhile.
    bool foldersHoldItems(const QString &flowId, const QStringList &paths);
    // The watchdog's pass over the running objects of every active flow.
    void abortHangedRunnables();

    // --- Look-ups (no lock; null when nothing matches) ----------------------------
    // The recycle bin of an active flow's element.
    virtual RecycleBin *getRecycleBin(const QString &flowId, const QString &elementId);
    // The pickup manager of an active flow's pickup element.
    virtual PickupFileManager *getPickupFileManager(const QString &flowId,
                                                    const QString &elementId);
    // IFtpMailManager. wakeMailReceive claims the flow's record (a receiver
    // is never deleted while it is woken), waiting while the flow is being
    // activated or stopped.
    DVCore::BasicWatchFolder *getFtpWatchFolder(const QString &flowId,
                                                const QString &elementId) override;
    void wakeMailReceive(const QString &flowId, const QString &elementId) override;

    // The reply processor of an active flow's checkpoint-via-mail element;
    // an unknown flow is asserted ("There is no flow with specified id").
    virtual CheckpointViaMailNS::CheckpointViaMail *getCheckpointViaMail(const QString &flowId,
                                                                         const QString &elementId);

    // The folder observer (also used by the problem files folder).
    WatchFolderObserver &folderObserver() { return m_folderObserver; }
    // The server the processor works for (null in tests without one).
    SarocServer *server() const { return m_pServer; }
    // The remounter that keeps the volumes of activated flows' folders
    // mounted, instead of the server's (not owned; null: the server's).
    // Set before any flow is activated (tests).
    void setRemounter(DVCore::RemounterThread *remounter) { m_pRemounter = remounter; }

protected:
    // The first running object of `kind` whose element id is `elementId`
    // (exact); null with an assertion when the flow is not active.
    DVCore::Runnable *getPlugin(const QString &flowId, const QString &elementId, int kind);

private:
    friend class tst_FlowProcessor;

    // A flow's record claimed for one operation; released when it goes.
    class Claim
    {
    public:
        // Claims the flow's record: waits while another operation has it,
        // or with `wait` false gives none. None when the flow has no record.
        Claim(FlowProcessor &processor, const QString &flowId, bool wait);
        // Adopts a record made claimed.
        Claim(FlowProcessor &processor, ActiveFlow *claimed);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;

        ActiveFlow *record() const { return m_record; }
        // Takes the record out of the map; the caller deletes it.
        ActiveFlow *takeOut(const QString &flowId);

    private:
        FlowProcessor &m_processor;
        ActiveFlow *m_record = nullptr;
    };

    // Appends to a record's list under m_mapMutex, for the look-ups.
    template <class T, class Item>
    void keep(QList<T> &list, const Item &item)
    {
        QMutexLocker mapLocker(&m_mapMutex);
        list.append(T(item));
    }

    ActiveFlow *findRecord(const QString &flowId);
    void initFlowElements(ActiveFlow *record);
    void initRecycleBins(ActiveFlow *record);
    void initPickupManagers(ActiveFlow *record);
    void initSubmitPoints(ActiveFlow *record);
    void initScriptElements(ActiveFlow *record);
    void initScriptedPlugins(ActiveFlow *record);
    void initCheckpoints(ActiveFlow *record);
    void initCheckpointsViaMail(ActiveFlow *record);
    void initJobDismantlers(ActiveFlow *record);
    void initMailReceivers(ActiveFlow *record);
    void initTools(ActiveFlow *record);
    void initGenericApplications(ActiveFlow *record, QStringList &hotFolderIds,
                                 QMap<QString, DVCore::GAInputFolder *> &outputFolders);
    void initFtpReceivers(ActiveFlow *record);
    void initFolders(ActiveFlow *record, const QStringList &hotFolderIds,
                     const QMap<QString, DVCore::GAInputFolder *> &outputFolders);
    void initSubmitHierarchies(ActiveFlow *record);
    void initProblemFilesFolder(ActiveFlow *record);
    void initRemounter(ActiveFlow *record);
    DVCore::RemounterThread *remounter() const;
    DVCore::TimeWindow *createTimeWindow(const DVCore::FlowObject &element);
    // Gives the watcher the element's id, the flow and the folder observer,
    // keeps it with the record and, with `start`, registers and starts it.
    void watch(ActiveFlow *record, DVCore::WatchFolder *watcher, const DVCore::FlowObject &element,
               bool start = true);
    void unregisterProblemFilesFolder(DVCore::Runnable *runnable);
    void deletePickupManagers(ActiveFlow *record);
    // The watchdog's step for the element timer at `index` of the record:
    // an overdue run that refuses to end gets its timer replaced.
    void replaceHungTimer(ActiveFlow *record, int index);
    void stopActiveFlow(ActiveFlow *record);
    void deleteActiveFlow(ActiveFlow *record);
    void memorizeRunningFlows();

    WatchFolderObserver m_folderObserver;
    FtpWatchFolderObserver m_ftpObserver;
    mutable QMutex m_mapMutex;                 // a leaf
    QWaitCondition m_recordFree;               // a claimed record was released
    QMap<QString, ActiveFlow *> m_activeFlows; // guarded by m_mapMutex
    SarocServer *m_pServer = nullptr;          // not owned
    DVCore::RemounterThread *m_pRemounter = nullptr; // not owned; null: the server's
};
