#pragma once
#include "designer/connection/sarocrecords.h"
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include "designer/panelinks/workspacelink.h"
#include <functional>
#include <memory>

class QTimer;
class SarocConnection;

namespace GuiLib {
class IProperty;
class PropertiesExplorer;
}

namespace DVCore {
class Flow;
class MiraboPoint;
}

namespace Omvika {

class FlowDesignArea;
class FlowStatusFollower;
class FlowView;
class ServerOperationDialog;

// The flows pane as the flow manager sees it.
class FlowPaneLink
{
public:
    virtual ~FlowPaneLink() = default;
    virtual void addFlow(FlowView *view) = 0;
    virtual void removeFlow(FlowView *view) = 0;
    // The selected flows, in the pane's order.
    virtual QList<FlowView *> selectedFlows() const = 0;
    // Remembers the selected groups, then removes them once the flows are gone.
    virtual void cacheSelectedGroupsForRemoval() {}
    virtual void removeCachedGroups() {}
    virtual void refresh() {}
    // The flow's row shows the view's name and state again (its groups'
    // rows too): announced to the pane's model, so that every view of it
    // follows.
    virtual void refreshFlow(FlowView *view)
    {
        Q_UNUSED(view);
        refresh();
    }
    // The ids of the flows the saved layout marks as running.
    virtual QStringList initialActivationList() const { return {}; }
    // While the flows are reloaded in bulk the pane remembers where each
    // flow stood, so that a flow that comes back takes its old place.
    virtual void markSelectedFlows(const QString &markerId) { Q_UNUSED(markerId); }
    virtual void startFlowOrderCaching() {}
    virtual void stopFlowOrderCaching() {}
    // Selects the rows of what the canvas shows.
    virtual void syncSelectionWithCanvas() {}
    // Shows the property tree that matches the selection.
    virtual void syncPropertiesWithSelection() {}
};

// The new-flow wizard as the flow manager sees it: run modally, it ends
// with a flow it built, or with none and a list of flow packages to
// import, or cancelled.
class NewFlowWizardLink
{
public:
    virtual ~NewFlowWizardLink() = default;
    // False when the user cancelled.
    virtual bool run() = 0;
    // The flow built, handed to the caller; null when the wizard built none.
    virtual std::unique_ptr<DVCore::Flow> takeFlow() = 0;
    // The packages chosen for import when no flow was built.
    virtual QStringList importList() const = 0;
};

// The designer's keeper of flows: one view per flow the server holds, one
// copy of each flow in the cache folder of the server host ("Managed
// Flows/Remote Flows/<host>/flows NNNNN.xml"), and the polling of flow
// states (every 500 ms while a flow has not settled). Every request that
// needs an answer goes through the please-wait dialog; only the state
// polling talks to the connection directly. The workspace panes reach it
// as their FlowManagerLink. GUI thread only.
class FlowManager : public QObject, public FlowManagerLink
{
    Q_OBJECT
public:
    static constexpr int kStatusIntervalMs = 500;

    // `dataFolder` is the application data folder that holds "Managed
    // Flows"; `dialog` and `connection` are not owned.
    FlowManager(ServerOperationDialog *dialog, SarocConnection *connection,
                const QString &dataFolder);
    ~FlowManager() override;

    void setFlowPane(FlowPaneLink *pane) { m_pane = pane; }
    FlowPaneLink *flowPane() const { return m_pane; }
    // The canvas and the properties pane; either may be missing.
    void setDesignArea(FlowDesignArea *area) { m_designArea = area; }
    FlowDesignArea *designArea() const { return m_designArea; }
    void setPropertiesExplorer(GuiLib::PropertiesExplorer *explorer) { m_properties = explorer; }
    GuiLib::PropertiesExplorer *propertiesExplorer() const { return m_properties; }
    // Shows a job in the files pane when that pane is visible.
    using JobShower = std::function<void(const QString &jobPath)>;
    void setJobShower(JobShower shower) { m_jobShower = std::move(shower); }
    // Shows the views as thumbnail tiles.
    void previewFlows(QList<FlowView *> views, bool syncPane);
    // The flow shown at full size on the canvas; null when none.
    FlowView *activeFlow() const { return m_activeView; }
    // FlowManagerLink: the flow shown at full size, and every loaded view
    // redrawing its configurator icons.
    FlowCanvasLink *currentFlow() override;
    void updateFlowElementIcons() override;
    // Reloads the users pane when it is shown; called after an operation
    // touched a flow with a submit point or checkpoint.
    using PaneRefresher = std::function<void()>;
    void setUsersPaneReloader(PaneRefresher reloader) { m_usersReloader = std::move(reloader); }
    // Loads `root` into the properties pane (none: empties it).
    void showProperties(GuiLib::IProperty *root);
    // The property tree of the flow itself (name, description, images).
    static GuiLib::IProperty *flowPropertyTree(FlowView *view);
    // The parent of the manager's message boxes.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }
    // Makes the new-flow wizard for `parent`; without one, creating a new
    // flow does nothing.
    using WizardFactory = std::function<std::unique_ptr<NewFlowWizardLink>(QWidget *parent)>;
    void setWizardFactory(WizardFactory factory) { m_wizardFactory = std::move(factory); }
    // Writes one kept flow to the cache; replaceable for tests.
    using CacheWriter = std::function<bool(const DVCore::Flow &flow, const QString &path)>;
    void setCacheWriter(CacheWriter writer);

    // The next free cache file name in the managed folder; never the same
    // twice in one program run.
    QString generateManagedFilePath();
    // Reconciles the server's flows with the host cache (the later time
    // stamp wins, the server on a tie; cached flows the server lacks are
    // dropped) and loads one view per flow. Every kept flow is written
    // before any old cache file is deleted, so a failure leaves the old
    // cache in place. False when anything failed; nothing is loaded then.
    bool startManager(QList<QString> *flows);

    void loadManagedFlow(FlowView *view, bool noPane);
    FlowView *loadManagedFlow(const QString &path, bool noPane, const DVCore::Flow *flow);
    void loadManagedFlows(const QMap<QString, DVCore::Flow *> &flows);
    // Gives `flow` a server id, caches and submits it and registers its
    // view; null when any step failed (the user was told).
    FlowView *addManagedFlow(DVCore::Flow *flow, bool keepCanvas, bool noPane,
                             bool noValidation);
    bool submitFlow(FlowView *view, bool validate);
    // Adds a copy of the flow, named "<name> [Copy<n>]" with n the number of
    // managed flows already named so (left out when 0), without its flow
    // folder; null when the server did not take it.
    FlowView *duplicateFlow(FlowView *view, bool keepCanvas, bool noPane);
    // Renames the flow: its cache file first, then the server when the
    // flow is ready. An empty name (after trimming) or a locked or running
    // flow is refused (false); the old name is kept then. A name another
    // flow has gets the first free " (n)" and the user is told.
    bool renameFlow(FlowView *view, const QString &name);
    // Submits each flow (fetches it with `refresh`) and starts those the
    // server accepted; they are polled until they settle.
    void startMultipleFlows(const QList<FlowView *> &views, bool refresh);
    // Stops each flow (and submits it with `submit`); polled until settled.
    void stopMultipleFlows(const QList<FlowView *> &views, bool submit);
    // Imports each package as a new managed flow under the id the server
    // gave it; packages the server refuses are reported and left out.
    void importFlows(const QStringList &files);
    // Exports one view to the file `target`, or several views (all flows
    // for an empty list) into the folder `target`, one package per flow
    // named by its name made a safe file name (else its id). Flows the
    // designer changed are submitted first.
    void exportFlows(const QString &target, const QList<FlowView *> &views);
    // The file name a package of this flow gets inside an export folder.
    static QString packageFileName(const QString &flowName, const QString &flowId);
    void unloadFlow(FlowView *view);
    // Drops a flow the server no longer holds (another designer deleted
    // it): its view, its cache file, its polling.
    void dropDeletedFlow(FlowView *view);
    // The same for a flow edited here since the server's copy: the user is
    // told, and may keep this version as a new flow (a new id and flow
    // folder) or discard it.
    void offerToKeepDeletedFlow(FlowView *view);

    QMap<QString, FlowView *> managedFlows() const { return m_flows; }
    QDir managedFolder() const { return m_managedFolder; }
    QMap<QString, bool> watchList() const { return m_watchList; }
    bool isPolling() const;
    QString getFlowName(const QString &flowId) const;
    // The backing folders of the flow's folder elements (path to
    // "<element id>-/-<name>"); empty for a flow that is not managed.
    QMultiMap<QString, QString> getAllBackingPaths(const QString &flowId) const;
    // The "Name" of the element with that object id; empty when the flow or
    // element is not managed. Makes the view's canvas items first.
    QString getObjectName(const QString &flowId, const QString &objectId) const;
    // One new remote-client point (owned by the caller) per checkpoint and
    // submit point of every managed flow, by flow id, then object id.
    QList<DVCore::MiraboPoint *> getPointList() const;
    // True once the manager holds the server's flows (after startManager).
    bool holdsServerFlows() const { return m_holdsServerFlows; }
    bool hasActiveFlows() const;
    // True while a flow loaded from the server has not had the server's
    // first answer on its state (startManager marks them "Undefined"): the
    // server may be running it.
    bool hasFlowsOfUnknownState() const;
    bool hasStoppingFlows() const;
    bool isAdjusting() const { return m_adjusting; }

    // The counter behind the cache file names; tests start from 0.
    static void resetFileCounter() { s_fileCounter = 0; }

    // True when "General/IsProcessing" holds "Yes" (also when it is absent).
    static bool isProcessing();
    // The name a new flow gets: `name` (or "New flow" when empty), with
    // the smallest free number appended when a managed flow has it.
    QString uniqueNewFlowName(const QString &name) const;
    // The same, also passing over the names in `alsoTaken`.
    QString uniqueNewFlowName(const QString &name, const QSet<QString> &alsoTaken) const;
    // How many names a new flow tries when the server still has a folder
    // of the name.
    static constexpr int kNameAttempts = 10;

    // The version adjustment: asks first (Cancel asks the shell to quit
    // through `quitRequested`), then exports every flow into a dated
    // folder under "backup" in the data folder, one package per flow named
    // by its name and id, and only when every package exists removes the
    // flows from the server and imports this run's packages again. Flows
    // whose backup or removal failed stay as they were. False when nothing
    // was adjusted.
    bool adjustExistingFlows();
    // The folder of the last adjustment's packages.
    QString lastBackupFolder() const { return m_lastBackup; }
    // Bounds the wait for stopping flows during the adjustment (tests).
    void setStopWaitLimit(int steps) { m_stopWaitSteps = steps; }

public slots:
    // Shows the view at full size (null: clears the canvas); with
    // `syncPane` the flows pane follows.
    void activateFlow(FlowView *view, bool syncPane);
    // Brings an element (or connection) of a managed flow into view and
    // selects it alone.
    void showFlowElement(const QString &flowId, const QString &elementId);
    // Shows the flow's problem-files folder (else the element) and the job
    // in the files pane.
    void showJob(const QString &flowId, const QString &elementId, const QString &jobPath);
    // Selects every item of the active flow.
    void selectAll();
    // A view's selection changed: the properties pane follows the active one.
    void flowSelectedItemChanged();
    void createNewFlow();
    void duplicateSelectedFlows();
    void deleteSelectedFlows();
    void lockSelectedFlows();
    void unlockSelectedFlows();
    void startSelectedFlows();
    void stopSelectedFlows();
    void startLastActiveFlows();
    // Asks the server again for the state of every flow it runs or holds
    // ready, or whose state is not known (after the server came back):
    // each view then shows what the server says. Flows the designer holds
    // for editing are left alone.
    void reloadFlowStates();
    void startProcessing(bool refresh = false);
    void stopProcessing(bool submit = false);
    // Marks the selected rows of the flows pane with the data text of the
    // triggering action ("00".."15", empty to clear); nothing for another
    // sender.
    void markSelectedFlows();

signals:
    // The backing folders of what is selected on the canvas changed (an
    // empty flow id and map: nothing shown at full size).
    void selectedBackingFoldersChanged(const QString &flowId,
                                       const QMultiMap<QString, QString> &folders);
    void flowsChanged();
    void flowChanged(bool redrawRequired);
    // The user declined the version adjustment: the designer must quit.
    void quitRequested();

protected slots:
    void statusCheckTimerTick();
    // Asks the state of every settled flow once per status interval: a
    // flow another client started or stopped shows the server's state.
    void followTimerTick();
    void flowStatusReply(const QString &flowId, const QString &status);
    // A round of the follower: the states, and the flows the server no
    // longer holds (deleted by another designer) dropped.
    void followerAnswered(bool ok, const QStringList &held, const QMap<QString, QString> &states,
                          const QStringList &asked);

private:
    void watch(const QString &flowId);
    // Runs one flow-control operation of the please-wait dialog over
    // `views` (every flow flagged); gives the flow ids in the order used.
    // Exports each flow of `targets` (id to package path), submitting the
    // changed ones first; the ids whose submission or export failed go to
    // `failed`. False when the sequence failed as a whole.
    bool exportToTargets(const QMap<QString, QString> &targets, QStringList &failed);
    QList<QString> controlFlows(const QList<FlowView *> &views, int operation, QString text,
                                bool validate, QMap<QString, QString> &output,
                                QMap<QString, QString> &results);
    void warn(const QString &title, const QString &text);
    // Tells why the server refused the start of the flow (its log since
    // the flow's last activation, read through the service off the
    // window's thread), reading again a while until the reason is there.
    void tellActivationRefused(const QString &flowId, int attempt);
    // A reading of the server's log for tellActivationRefused; `tag` is
    // "<attempt>:<flow id>".
    void refusalLogRead(const QString &tag, bool ok, const KessikLogRecordList &records);
    // addManagedFlow without the box of a refusal: the server's reasons go
    // to `refusal` (left empty for a failure that was reported).
    FlowView *addFlow(DVCore::Flow *flow, bool keepCanvas, bool noPane, bool noValidation,
                      QStringList *refusal);
    void reportRefusal(const QStringList &reasons);
    // Tells the user why the server did not take a submission of the
    // flow; a copy that another designer's change made out of date can be
    // reloaded from the server there.
    void tellRefusal(FlowView *view, const QString &resultXml);
    // Replaces the flow's copy by the server's; false (the user told) when
    // it could not be fetched.
    bool reloadFlow(FlowView *view);
    // A lock or unlock reaches the server with a submission.
    void submitLock(FlowView *view);

    ServerOperationDialog *m_dialog;
    SarocConnection *m_connection;
    FlowPaneLink *m_pane = nullptr;
    QWidget *m_mainWindow = nullptr;
    QMap<QString, FlowView *> m_flows;
    FlowView *m_activeView = nullptr;
    FlowDesignArea *m_designArea = nullptr;
    GuiLib::PropertiesExplorer *m_properties = nullptr;
    JobShower m_jobShower;
    QDir m_managedFolder;
    QString m_programFolder;
    QMap<QString, bool> m_watchList;
    // Flows loaded by startManager whose state the server has not answered.
    QSet<QString> m_awaitingFirstState;
    QTimer *m_statusTimer;
    QTimer *m_followTimer;
    // The settled flows asked for their state without an answer yet, with
    // the ticks since.
    QHash<QString, int> m_followPending;
    // The flows whose start was asked and has not settled yet, with the
    // time (UTC) it was asked.
    QHash<QString, QDateTime> m_startsAsked;
    // The refused starts whose reasons are being read, with the time the
    // start was asked.
    QHash<QString, QDateTime> m_refusalReads;
    static constexpr int kRefusalReadAttempts = 20;
    static constexpr int kRefusalReadDelayMs = 250;
    static constexpr int kRefusalClockSlackSecs = 120;
    // The flows a round of the follower saw on the server.
    QSet<QString> m_seenOnServer;
    QSet<QString> m_offeringToKeep; // deleted flows whose keep question is open
    // Asks the states off the window's thread; none without a connection.
    std::unique_ptr<FlowStatusFollower> m_follower;
    static constexpr int kFollowRetryTicks = 20;
    bool m_adjusting = false;
    bool m_holdsServerFlows = false;
    QString m_dataFolder;
    QString m_lastBackup;
    int m_stopWaitSteps = -1;
    WizardFactory m_wizardFactory;
    CacheWriter m_cacheWriter;
    PaneRefresher m_usersReloader;
    static int s_fileCounter;
};

} // namespace Omvika
