/*
 * Keeps a record for each activated flow and creates, starts, stops and deletes the workers its
 * elements need, such as folder, FTP and mail watchers, hot folders and element timers. process()
 * enters a claimed record in m_activeFlows and lets the init functions fill it in a fixed order;
 * startTimers() later starts the element timers, which activation only creates. stop() ends the
 * workers but leaves the record in the map, and remove() takes it out and deletes it. m_mapMutex
 * guards the map and the busy marks, while a Claim reserves one record for a long operation
 * without holding that mutex, so other flows stay usable.
 */
#include "server/engine/flowprocessor.h"
#include "server/engine/actionarrival.h"
#include "server/elements/checkpoint.h"
#include "server/elements/checkpointviamail.h"
#include "server/engine/actiondismantlejob.h"
#include "server/engine/fetimer.h"
#include "server/engine/flowelementadaptor.h"
#include "server/engine/problemfilesfolder.h"
#include "server/elements/mailreceive.h"
#include "server/elements/pickupfilemanager.h"
#include "server/elements/recyclebin.h"
#include "server/elements/scriptelement.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "server/settings/settingsrecords.h"
#include "scripthost/baseentriesmanager.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/remounterthread.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/leaveoriginals.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/plugin/mailcheckpointpause.h"
#include "core/plugin/idravonplugin.h"
#include "core/transfer/ftpwatchfolder.h"
#include "core/transfer/gafolders.h"
#include "core/transfer/runnable.h"
#include "core/transfer/submithierarchy.h"
#include "core/transfer/timewindow.h"
#include "core/transfer/watchfolder.h"
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <memory>

using namespace DVCore;

namespace {

const QString kNoSuchFlow = QStringLiteral("There is no flow with specified id");
const QString kInvalidRecord = QStringLiteral("Invalid pointer to ActiveFlow");
const QString kNotActive = QStringLiteral("Flow is not active");
// The %1 is not filled in here: callers hand the path to logForFlow as a separate argument.
const QString kNoFolder = QStringLiteral("Folder '%1' does not exist");
const QString kCantCreateFolder = QStringLiteral("Folder '%1' can't be created");
const QString kListFailed = QStringLiteral("Can't create or open leaveOriginals list");

// Names the place of an assertion: context("process") gives "FlowProcessor::process".
QString context(const char *operation)
{
    return QStringLiteral("FlowProcessor::") + QLatin1String(operation);
}

// Reports under a flow's name. The flow name may be empty, as when stop() is called for an id that
// the server doesn't know either.
void logForFlow(Severity severity, const QString &operation, const QString &argument,
                const QString &flowName)
{
    SarocServer::logInterface()->log(
        SarocServer::flowMessage(severity, operation, argument, flowName), false);
}

// A path that names a file gives false as well, so such an element is reported as having no folder
// and gets no watcher.
bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The scan period of an element that takes jobs in: its own "ScanEvery"
// when set, else the input period.
unsigned inputPeriod(const FlowObject &element)
{
    const QString every = element.getFieldAsString(QStringLiteral("ScanEvery"));
    // "30" gives 30 seconds. Empty, "Default" and "0" mean the server's period, and so does text
    // that is no unsigned number, such as "abc" or "-5", because toUInt then leaves ok false.
    if (!every.isEmpty() && every != QLatin1String("Default") && every != QLatin1String("0")) {
        bool ok = false;
        const unsigned seconds = every.toUInt(&ok);
        if (ok)
            return seconds;
    }
    return SarocServer::mServerSettings.getScanInputFoldersPeriod();
}

// The originals the tickets of the element's jobs name, each with the time
// its latest job of it was made (the element's first entry in the job's
// history): a folder's job names the original by its name in the folder, a
// hierarchy's by its path below the top folder, an FTP receiver's by the
// remote path of its first action. Read once, for a list an earlier
// release wrote (LeaveOriginalsList::fromEarlierRelease).
QMap<QString, QDateTime> originalsNamedByJobs(const Flow *flow, const FlowObject &element,
                                              BasicWatchFolder *watcher, const QString &folderPath)
{
    // An empty result means there is nothing to take up. It is also the answer when the element
    // has no id or the tickets folder is not known, since no ticket could be matched then.
    QMap<QString, QDateTime> named;
    const QString elementId = element.getProperty(QStringLiteral("Id"));
    if (!flow || elementId.isEmpty() || IJT::getDir().isEmpty())
        return named;
    const QString flowId = flow->getId();
    // The kind of watcher decides which property of a ticket names the original. The casts are
    // tried on the real object, so a plain folder watcher is the case where both give null.
    const bool ftp = dynamic_cast<FtpWatchFolder *>(watcher) != nullptr;
    const bool hierarchy = dynamic_cast<SubmitHierarchy *>(watcher) != nullptr;
    QDirIterator it(IJT::getDir(), {QStringLiteral("*.ijt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The unique_ptr frees each ticket before the next is opened, so a large tickets folder
        // does not pile up in memory. Tickets of other flows are dropped here, because the search
        // covers the whole tickets folder and its subfolders.
        const std::unique_ptr<IJT> ticket(IJT::openHolding(it.next(), true, elementId));
        if (!ticket || ticket->getFlowId() != flowId)
            continue;
        // The earliest valid time of this element within one ticket. With entries at 10:00 and
        // 10:05 the result is 10:00, the moment the job came in and not a later event at the same
        // element.
        QDateTime made;
        for (const OccurrenceFullInfo &occurrence : ticket->getOccurenceList()) {
            if (occurrence.ElementId == elementId && occurrence.Time.isValid()
                && (!made.isValid() || occurrence.Time < made))
                made = occurrence.Time;
        }
        // No dated entry of this element: the job can't be said to have been made here, so it
        // names no original.
        if (!made.isValid())
            continue;
        QString original;
        if (ftp) {
            // Only the first action of this element counts; a later one by the same element is not
            // looked at.
            for (const IJTAction &action : ticket->getActionList()) {
                if (action.getProperty(XMLKey::OBJECTID) == elementId) {
                    original = action.getProperty(XMLKey::SOURCEFILENAME);
                    break;
                }
            }
        } else if (hierarchy) {
            // The ticket's path starts below the top folder: "/sub/a.pdf" under "/in" gives
            // "/in/sub/a.pdf". A path without the leading slash is not of that form and leaves
            // `original` empty, which skips the ticket.
            const QString below = ticket->getOriginalPath();
            if (below.startsWith(QLatin1Char('/')))
                original = QDir::cleanPath(folderPath + below);
        } else {
            // The name must be a plain entry of the folder. One with a slash, "." or ".." would
            // lead to something other than a file the watcher lists there.
            const QString name = ticket->getOriginalFileName();
            if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..")
                && name != QLatin1String("."))
                original = QDir(folderPath).absoluteFilePath(name);
        }
        if (original.isEmpty())
            continue;
        // Several jobs can come from one original. If two tickets name "/in/a.pdf", made at 10:00
        // and at 12:00, 12:00 is kept whichever ticket is read first.
        const auto known = named.constFind(original);
        if (known == named.cend() || *known < made)
            named.insert(original, made);
    }
    return named;
}

// A list an earlier release wrote may lack the originals its last run took
// (see LeaveOriginalsList::fromEarlierRelease): those the tickets of their
// jobs name, unchanged since, are recorded as taken before the watcher
// lists; an FTP receiver's are looked at as its first listing finds them.
void takeUpEarlierRelease(LeaveOriginalsList *list, const Flow *flow, const FlowObject &element,
                          BasicWatchFolder *watcher, const QString &folderPath)
{
    // Checked first because reading every ticket is slow; a list that needs no take-up costs
    // nothing more at activation.
    if (!list->fromEarlierRelease())
        return;
    const QMap<QString, QDateTime> named = originalsNamedByJobs(flow, element, watcher, folderPath);
    list->setNamedByJobs(named);
    // For an FTP receiver the names stay set in the list, since its originals are remote and can't
    // be examined with QFileInfo here. An empty map leaves nothing to examine.
    if (named.isEmpty() || dynamic_cast<FtpWatchFolder *>(watcher))
        return;
    for (auto it = named.cbegin(); it != named.cend(); ++it) {
        const QFileInfo original(it.key());
        if (!original.exists())
            continue;
        // A folder can be an original too. Its size is the total that WatchFolderItem computes, as
        // the size QFileInfo gives for a directory says nothing about its contents.
        const qint64 size =
            original.isDir() ? WatchFolderItem::calculateDirSize(it.key()) : original.size();
        list->takeUpNamed(it.key(), original.lastModified(), size);
    }
    // Every name has been dealt with by now, so the list need not hold them any longer.
    list->setNamedByJobs({});
}

// Hands the element's leave-originals settings to the watcher. False (with
// the assertion) when the list can neither be opened nor made: the watcher
// must then not start. `compare` false keeps a stored list whatever folder
// it was made for.
bool prepareLeaveOriginals(BasicWatchFolder *watcher, const FlowObject &element,
                           const QString &backingKey, bool compare, const Flow *flow)
{
    // The outcome depends on the setting and the stored file. With the setting off, a left-over
    // list is removed and the watcher may start. With it on, the list is opened, or created if
    // there is no file, or replaced if it belongs to another folder.
    const QString listPath = element.getFieldAsString(QStringLiteral("LeaveOriginalsListPath"));
    if (!element.getFieldAsBool(QStringLiteral("LeaveOriginals"))) {
        // Without this a list kept from before would still count when the setting is turned on
        // again, and originals recorded in it would be passed over.
        if (!listPath.isEmpty() && QFileInfo::exists(listPath))
            FileHandler::remove(listPath, false);
        return true;
    }
    LeaveOriginalsList *list = nullptr;
    if (QFileInfo::exists(listPath)) {
        // A list file that can't be read is not replaced by an empty list:
        // every original would then be taken again as a new job.
        list = LeaveOriginalsList::open(listPath);
        // A list made for another folder says nothing about the originals in this one. If the
        // element moved from "/in" to "/new", the "/in" list is dropped and an empty one is made
        // under the same list path.
        if (list && compare && list->getBackingFolderPath() != backingKey) {
            delete list;
            list = LeaveOriginalsList::create(listPath, backingKey);
        }
    } else {
        list = LeaveOriginalsList::create(listPath, backingKey);
    }
    if (!list) {
        log_assert(kListFailed, context("prepareLeaveOriginals"));
        return false;
    }
    // Has to come before the watcher gets the list, so that its first listing already finds the
    // taken-up originals recorded.
    takeUpEarlierRelease(list, flow, element, watcher, backingKey);
    watcher->setLeaveOriginals(true, list);
    return true;
}

// The leave-originals list of a mail receiver: message ids, made for no
// folder ("unnecessary") and never compared.
bool prepareMailLeaveOriginals(MailReceive *receiver, const FlowObject &element)
{
    const QString listPath = element.getFieldAsString(QStringLiteral("LeaveOriginalsListPath"));
    // The setting is off: a list from an earlier activation is deleted and the receiver goes on
    // without one.
    if (!element.getFieldAsBool(QStringLiteral("LeaveOriginals"))) {
        if (!listPath.isEmpty() && QFileInfo::exists(listPath))
            FileHandler::remove(listPath, false);
        return true;
    }
    // A file that exists but can't be opened gives null, not a new list, so message ids already
    // recorded are never silently forgotten. The caller then leaves the receiver out.
    LeaveOriginalsList *list = QFileInfo::exists(listPath)
        ? LeaveOriginalsList::open(listPath)
        : LeaveOriginalsList::create(listPath, QStringLiteral("unnecessary"));
    if (!list) {
        log_assert(kListFailed, context("prepareLeaveOriginals"));
        return false;
    }
    receiver->setLeaveOriginals(true, list);
    return true;
}

} // namespace

FlowProcessor::FlowProcessor(SarocServer *server)
    : m_folderObserver(this, server), m_ftpObserver(this, server), m_pServer(server)
{
}

FlowProcessor::~FlowProcessor()
{
    // Flows that are still active are stopped and deleted here. A flow that was stopped but never
    // removed is still in the map, so stopActiveFlow runs for it a second time.
    QMap<QString, ActiveFlow *> records;
    {
        // An operation still working on a record ends first.
        QMutexLocker mapLocker(&m_mapMutex);
        const auto anyBusy = [this] {
            return std::any_of(m_activeFlows.cbegin(), m_activeFlows.cend(),
                               [](const ActiveFlow *record) { return record->busy; });
        };
        // wait() gives up the mutex while it sleeps, which lets the other threads end their
        // claims. The condition is tested again after each wake-up, because a wake-up only tells
        // that some record became free.
        while (anyBusy())
            m_recordFree.wait(&m_mapMutex);
        // The map is emptied under the mutex and the workers are stopped outside it. Stopping can
        // take long, and a look-up made meanwhile finds no record instead of a half-deleted one.
        records.swap(m_activeFlows);
    }
    for (ActiveFlow *record : std::as_const(records)) {
        stopActiveFlow(record);
        deleteActiveFlow(record);
        delete record;
    }
}

// The pointer is only as good as the record's life: nothing here keeps remove() from deleting it
// once the mutex is released. An operation that works on the record takes a Claim.
ActiveFlow *FlowProcessor::findRecord(const QString &flowId)
{
    QMutexLocker locker(&m_mapMutex);
    return m_activeFlows.value(flowId, nullptr);
}

// --- Claims -----------------------------------------------------------------------------------

FlowProcessor::Claim::Claim(FlowProcessor &processor, const QString &flowId, bool wait)
    : m_processor(processor)
{
    // Reserves the flow's record, or ends with none when the flow has no record. Claims don't
    // nest: a thread that holds one and asks with `wait` for the same flow waits for itself
    // forever. Code run under a claim must therefore not call stop(), remove(), startTimers() or
    // the like for that flow.
    QMutexLocker locker(&processor.m_mapMutex);
    for (;;) {
        // Looked up afresh after every wake-up, since the record waited for may have been taken
        // out and deleted meanwhile.
        ActiveFlow *record = processor.m_activeFlows.value(flowId, nullptr);
        if (!record || !record->busy) {
            m_record = record;
            break;
        }
        // Without waiting, a busy record looks the same to the caller as a missing one: record()
        // gives null for both.
        if (!wait)
            return;
        processor.m_recordFree.wait(&processor.m_mapMutex);
    }
    if (m_record)
        m_record->busy = true;
}

// Takes over a record that its maker has already marked busy, as process() does. It sets nothing
// itself; the destructor frees the record.
FlowProcessor::Claim::Claim(FlowProcessor &processor, ActiveFlow *claimed)
    : m_processor(processor), m_record(claimed)
{
}

FlowProcessor::Claim::~Claim()
{
    // Nothing to free: either no record was claimed or takeOut() has handed it over.
    if (!m_record)
        return;
    QMutexLocker locker(&m_processor.m_mapMutex);
    m_record->busy = false;
    // All waiters are woken because one condition serves every flow and the destructor. Waking a
    // single one could pick a thread that waits for another flow, and the right one would sleep
    // on.
    m_processor.m_recordFree.wakeAll();
}

// Ends the claim by removing the record from the map and makes the caller its owner. May be called
// only when record() is not null.
ActiveFlow *FlowProcessor::Claim::takeOut(const QString &flowId)
{
    ActiveFlow *record = m_record;
    QMutexLocker locker(&m_processor.m_mapMutex);
    m_processor.m_activeFlows.remove(flowId);
    // Keeps the destructor from writing `busy` into a record the caller has deleted by then, as
    // remove() does.
    m_record = nullptr;
    // Who waits for it finds no record now.
    m_processor.m_recordFree.wakeAll();
    return record;
}

// --- Activation ----------------------------------------------------------------------------

bool FlowProcessor::process(Flow *flow)
{
    // Returns true once the record was made and the init functions have run. An element that could
    // not be set up is logged and left out, and the flow still counts as active.
    if (!flow) {
        log_assert(QStringLiteral("Invalid pointer to flow"), context("process"));
        return false;
    }
    const QString flowId = flow->getId();
    ActiveFlow *record = nullptr;
    {
        // Check and insert happen under one lock, so of two threads activating the same flow just
        // one gets a record; the other finds the id and reports an error.
        QMutexLocker mapLocker(&m_mapMutex);
        if (!m_activeFlows.contains(flowId)) {
            // In the map at once and claimed: a second activation is refused
            // and a stop waits until this one is done.
            record = new ActiveFlow;
            record->flow = flow;
            record->busy = true;
            m_activeFlows.insert(flowId, record);
        }
    }
    if (!record) {
        logForFlow(SevError, QStringLiteral("Flow is already active"), QString(),
                   flow->getFlowName());
        return false;
    }
    // Declared before the slow part, so the record is freed on every way out of the function. The
    // mutex is no longer held here, and other flows can be worked on during the activation.
    const Claim claim(*this, record);
    ProblemProcessManager::instance()->resetFlow(flowId);
    ProblemTransferManager::instance()->resetFlow(flowId);
    initFlowElements(record);
    memorizeRunningFlows();
    return true;
}

void FlowProcessor::initFlowElements(ActiveFlow *record)
{
    if (!record || !record->flow) {
        log_assert(kInvalidRecord, context("initFlowElements"));
        return;
    }
    // Filled by initGenericApplications and read by initFolders: the folders that serve as an
    // application's input, and the hot folder behind each of its output folders. The applications
    // must therefore come before the folders.
    QStringList hotFolderIds;
    QMap<QString, GAInputFolder *> outputFolders;
    // Before any watcher lists a folder: the copies a kill cut short.
    ActionArrival::settleCopies(record->flow, m_pServer ? SarocServer::logInterface() : nullptr);
    initRecycleBins(record);
    initPickupManagers(record);
    initSubmitPoints(record);
    initScriptElements(record);
    initCheckpoints(record);
    initCheckpointsViaMail(record);
    initJobDismantlers(record);
    initScriptedPlugins(record);
    initMailReceivers(record);
    initTools(record);
    initGenericApplications(record, hotFolderIds, outputFolders);
    initFtpReceivers(record);
    initFolders(record, hotFolderIds, outputFolders);
    initSubmitHierarchies(record);
    initProblemFilesFolder(record);
    initRemounter(record);
}

void FlowProcessor::initRecycleBins(ActiveFlow *record)
{
    for (const FlowObject &element : record->flow->getFlowObjects(XMLValues::RECYCLEBIN)) {
        auto *bin = new RecycleBin(element, record->flow, this);
        // In the record before it starts, as for the other runnables here: the record owns it from
        // then on, and deleteActiveFlow deletes it.
        keep(record->runnables, bin);
        bin->start();
    }
}

void FlowProcessor::initPickupManagers(ActiveFlow *record)
{
    // A manager starts its own time-out thread when it has a time-out.
    for (const QString &type : {QStringLiteral("XMLPickup"), QStringLiteral("JDFPickup"),
                                QStringLiteral("XMPPickup"), QStringLiteral("OpaquePickup")}) {
        // Pickup managers have a list of their own. They are found through getPickupFileManager
        // and deleted by deletePickupManagers, and stopActiveFlow does not touch them.
        for (const FlowObject &element : record->flow->getFlowObjects(type))
            keep(record->pickupManagers, new PickupFileManager(
                element.getProperty(QStringLiteral("Id")), record->flow,
                element.getFieldAsInt(QStringLiteral("TimeoutDelay"))));
    }
}

void FlowProcessor::initScriptElements(ActiveFlow *record)
{
    ScriptElement *scripts = m_pServer ? m_pServer->scriptElement() : nullptr;
    if (!scripts)
        return;
    Flow *flow = record->flow;
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::SCRIPTELEMENT)) {
        const QString path = element.getFieldAsString(QStringLiteral("ScriptPackage"));
        QString error;
        FlowElementAdaptor *adaptor =
            scripts->registerScriptPackage(path, SarocServer::logInterface(), &error);
        // A package that can't be registered costs only its own element. The path is not kept, so
        // releaseScriptElements will not release a use that was never counted.
        if (!adaptor) {
            logForFlow(SevError, error, path, flow->getFlowName());
            continue;
        }
        keep(record->scriptPackages, path);
        FlowElementInterface *implementation = adaptor->getElement();
        // Only a script with a timerFired entry point needs a timer. The timer is created but not
        // started; it waits in the record for startTimers().
        if (implementation && implementation->isEntryPointPresent(FrameworkConstants::TIMERFIRED))
            keep(record->runnables, new FETimer(0, element, flow, BaseEntriesManager::instance(),
                                                 adaptor, m_pServer->executionGroupLocker()));
    }
}

void FlowProcessor::initScriptedPlugins(ActiveFlow *record)
{
    if (!m_pServer)
        return;
    Flow *flow = record->flow;
    for (const QString &type : m_pServer->allElementTypes()) {
        // dynamic_cast gives null for a server element that is no FlowElementAdaptor, and for a
        // type with no plug-in at all, so both are passed over.
        auto *adaptor = dynamic_cast<FlowElementAdaptor *>(m_pServer->getPlugin(type));
        FlowElementInterface *implementation = adaptor ? adaptor->getElement() : nullptr;
        if (!implementation || !implementation->isEntryPointPresent(FrameworkConstants::TIMERFIRED))
            continue;
        // One timer for each element of the type in the flow, while the adaptor is shared by all
        // of them.
        for (const FlowObject &element : flow->getFlowObjects(type))
            keep(record->runnables, new FETimer(0, element, flow, BaseEntriesManager::instance(),
                                                 adaptor, m_pServer->executionGroupLocker()));
    }
}

void FlowProcessor::initCheckpoints(ActiveFlow *record)
{
    // Jobs routed before the flow last stopped go on from the backing folder.
    for (const FlowObject &element : record->flow->getFlowObjects(XMLValues::CHECKPOINT))
        Checkpoint::processCopiedJobs(element, record->flow, m_pServer);
}

void FlowProcessor::initCheckpointsViaMail(ActiveFlow *record)
{
    for (const FlowObject &element : record->flow->getFlowObjects(XMLValues::CHECKPOINTVIAMAIL)) {
        auto *processor = new CheckpointViaMailNS::CheckpointViaMail(element, record->flow, this);
        keep(record->runnables, processor);
        processor->start();
    }
}

CheckpointViaMailNS::CheckpointViaMail *FlowProcessor::getCheckpointViaMail(const QString &flowId,
                                                                            const QString &elementId)
{
    // The cast rests on the kind: getPlugin returns only a runnable whose getType() is the one
    // asked for, or null, which stays null.
    return static_cast<CheckpointViaMailNS::CheckpointViaMail *>(
        getPlugin(flowId, elementId, RunnableCheckpointViaMail));
}

void FlowProcessor::initJobDismantlers(ActiveFlow *record)
{
    // The jobs left in a dismantler's backing folder go on.
    for (const FlowObject &element : record->flow->getFlowObjects(XMLValues::JOBDISMANTLER))
        ActionDismantleJob::processDismantledJobs(element, record->flow, m_pServer);
}

void FlowProcessor::initProblemFilesFolder(ActiveFlow *record)
{
    // Only the first problem files element with somewhere to send its jobs.
    Flow *flow = record->flow;
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::PROBLEMFILESFOLDER)) {
        // An element without outgoing connections could not pass its jobs on, so the search goes
        // to the next one.
        if (flow->getOutgoingConnections(element.getProperty(QStringLiteral("Id"))).isEmpty())
            continue;
        auto *problems = new ProblemFilesFolder(element, flow, m_folderObserver);
        // Without a watcher the search ends here; a second problem files element is not tried in
        // its place.
        if (!problems->watcher()) {
            delete problems;
            return;
        }
        keep(record->runnables, problems);
        // What gets registered is the inner watcher, as the ProblemFilesFolder itself is a
        // different kind of runnable. That is why stopping goes through
        // unregisterProblemFilesFolder.
        WatchFolderManager::instance()->registerWatchFolder(problems->watcher());
        problems->start();
        return;
    }
}

void FlowProcessor::initSubmitPoints(ActiveFlow *record)
{
    Flow *flow = record->flow;
    const unsigned period = SarocServer::mServerSettings.getScanInputFoldersPeriod();
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::SUBMITPOINT)) {
        const QString path = element.getFolderPath(false);
        // A missing folder is a warning and not an error of the flow. The element is not looked at
        // again later in this activation.
        if (!isFolder(path)) {
            logForFlow(SevWarning, kNoFolder, path, flow->getFlowName());
            continue;
        }
        watch(record, new WatchFolder(path, period), element);
    }
}

void FlowProcessor::watch(ActiveFlow *record, WatchFolder *watcher, const FlowObject &element,
                          bool start)
{
    // Flow, element id and observer are set before start(), so that the first scan already has
    // someone to report to and knows where its jobs belong.
    watcher->setFlow(record->flow, element.getProperty(QStringLiteral("Id")));
    watcher->addObserver(m_folderObserver);
    keep(record->runnables, watcher);
    // With `start` false the watcher only belongs to the record: it is neither registered nor
    // scanning, but is deleted with the record.
    if (!start)
        return;
    WatchFolderManager::instance()->registerWatchFolder(watcher);
    watcher->start();
}

void FlowProcessor::initMailReceivers(ActiveFlow *record)
{
    Flow *flow = record->flow;
    for (const FlowObject &element : flow->getFlowObjects(QStringLiteral("MailReceive"))) {
        auto *receiver = new MailReceive(element, flow, this);
        // The download folder is not emptied: every file in it is a job
        // whose ticket was saved before the file was placed, and whose
        // message may be gone from the server.
        if (receiver->setDownloadFolder(element.getFieldAsString(QStringLiteral("InjectedPath")))) {
            receiver->setTimeWindow(createTimeWindow(element));
            // Decided before anything is put into the record, so the receiver can simply be
            // deleted here. After keep() the record would own it and delete it again.
            if (!prepareMailLeaveOriginals(receiver, element)) {
                delete receiver;
                continue;
            }
            // The receiver only brings messages down; this second watcher on the download folder
            // turns the files into jobs. It has no time window, so jobs already fetched go on
            // outside the receiver's hours.
            watch(record,
                  new WatchFolder(receiver->downloadFolder(),
                                  SarocServer::mServerSettings.getScanInputFoldersPeriod()),
                  element);
        } else {
            logForFlow(SevError, kCantCreateFolder, receiver->downloadFolder(),
                       flow->getFlowName());
        }
        keep(record->runnables, receiver);
        receiver->start();
    }
}

void FlowProcessor::initTools(ActiveFlow *record)
{
    if (!m_pServer)
        return;
    const QMap<QString, IDravonPlugin *> tools = m_pServer->getAvailableTools();
    for (auto it = tools.cbegin(); it != tools.cend(); ++it) {
        // The plug-in is kept once for each element that uses it. The tools belong to the server:
        // a stop tells them the flow's id, and deleteActiveFlow leaves them alone.
        const int uses = record->flow->getFlowObjects(it.key()).size();
        for (int i = 0; i < uses; ++i)
            keep(record->tools, it.value());
    }
}

void FlowProcessor::initGenericApplications(ActiveFlow *record, QStringList &hotFolderIds,
                                            QMap<QString, GAInputFolder *> &outputFolders)
{
    Flow *flow = record->flow;
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::APPLICATION)) {
        const QString id = element.getProperty(QStringLiteral("Id"));
        const QList<FlowObject> incoming = flow->getIncomingConnections(id);
        // More than one input is only noted, and the first connection is used. With none there is
        // no hot folder, yet the application may still be launched below.
        if (incoming.size() != 1)
            log_debug(QStringLiteral("Generic application should have only one input connection"),
                      context("initGenericApplications"));
        GAInputFolder *hotFolder = nullptr;
        if (!incoming.isEmpty()) {
            // The folder in front of the application is its hot folder. The application takes the
            // files from there itself, which is why initFolders must not watch it as well.
            const FlowObject source = flow->getFlowObject(
                incoming.first().getFieldAsString(QStringLiteral("Sourceobject")));
            hotFolder = new GAInputFolder(source.getFolderPath(false),
                                          element.getFieldAsBool(QStringLiteral("Cleanup")),
                                          element.getFieldAsInt(QStringLiteral("DetectOut")),
                                          element.getFieldAsInt(QStringLiteral("After")));
            keep(record->runnables, hotFolder);
            hotFolder->start();
            hotFolderIds.append(source.getProperty(QStringLiteral("Id")));
            // Every folder behind the application leads back to the same hot folder: with outputs
            // F2 and F3 both ids map to it, and initFolders makes a GAOutputFolder for each.
            for (const FlowObject &connection : flow->getOutgoingConnections(id))
                outputFolders.insert(connection.getFieldAsString(QStringLiteral("Destobject")),
                                     hotFolder);
        }
        // The launch needs both fields. Leaving here skips only the start of the application; the
        // hot folder made above stays in use.
        if (!element.getFieldAsBool(QStringLiteral("KnownApp"))
            || !element.getFieldAsBool(QStringLiteral("LaunchApp")))
            continue;
        const QString appPath = element.getFieldAsString(QStringLiteral("Path"));
        if (!QFileInfo::exists(appPath)) {
            log_assert(QStringLiteral("Incorrect application path: ") + appPath,
                       context("initGenericApplications"));
            continue;
        }
        const QString failed = QStringLiteral("Failed to start generic application: ") + appPath;
        // With "AbortApp" the application is started in a way that yields its process, which
        // abortHangedRunnables needs to end it through the hot folder. Otherwise it is started and
        // not followed.
        if (element.getFieldAsBool(QStringLiteral("AbortApp"))) {
            qint64 process = 0;
            if (!AppleFiles::startAppAndGetProcessInfo(appPath, process)) {
                log_assert(failed, context("initGenericApplications"));
            } else if (hotFolder) {
                hotFolder->setProcessInfo(process);
                // The setting is in minutes and addSecs takes seconds: 10 gives a time 600 seconds
                // from now. The time runs from the application's start.
                hotFolder->setKillTime(QDateTime::currentDateTime().addSecs(
                    qint64(SarocServer::mServerSettings.getAbortProcessAfter()) * 60));
            }
        } else if (!AppleFiles::startApplication(appPath)) {
            log_assert(failed, context("initGenericApplications"));
        }
    }
}

void FlowProcessor::initFtpReceivers(ActiveFlow *record)
{
    Flow *flow = record->flow;
    const SarocSettings &settings = SarocServer::mServerSettings;
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::FTPRECEIVE)) {
        const QString server = element.getFieldAsString(QStringLiteral("FTPServer"));
        const QString login = element.getFieldAsString(QStringLiteral("FTPLogin"));
        QString directory = element.getFieldAsString(QStringLiteral("FTPDirectory"));
        // "/" alone stays as it is. Otherwise the leading slashes go, so "//in/jobs" becomes
        // "in/jobs". The list key below uses the result, and both spellings therefore mean the
        // same list.
        if (directory != QLatin1String("/")) {
            while (directory.startsWith(QLatin1Char('/')))
                directory.remove(0, 1);
        }
        ILogInterface *log = LogManager::createLogInterface(
            QStringLiteral("FTP receive"), flow->getFlowName(),
            element.getFieldAsString(QStringLiteral("Name")), flow->getId(),
            element.getProperty(QStringLiteral("Id")));
        auto *watcher = new FtpWatchFolder(
            log, login, element.getFieldAsString(QStringLiteral("FTPPassword")), server, directory,
            element.getFieldAsString(QStringLiteral("ProcessSubfolderRange")),
            element.getFieldAsString(QStringLiteral("SkipSubfolderRange")),
            int(element.getFieldAsString(QStringLiteral("FTPPort")).toUInt()),
            element.getFieldAsInt(QStringLiteral("SubfolderLevels")),
            element.getFieldAsBool(QStringLiteral("FTPPassive")),
            element.getFieldAsBool(QStringLiteral("FTPTransferMode")),
            // "Check every" 0 is one pass after another at the floor all
            // such elements keep, never a log-on at once after the last.
            qMax(element.getFieldAsInt(QStringLiteral("CheckTime")) * 60000, DVCore::kCheckEveryFloorSeconds * 1000));
        // Everything from here to setTimeWindow has to be set before start(), at the end of the
        // loop, because the watcher works by itself from then on.
        watcher->setFlow(flow, element.getProperty(QStringLiteral("Id")));
        watcher->addObserver(m_ftpObserver);
        watcher->setProxySettingsInfo(settings.getProxyServerAddress(), settings.getProxyType(),
                                      settings.getProxyUserName(), settings.getProxyPassword(),
                                      int(settings.getProxyPort()));
        watcher->allowCleanUp(element.getFieldAsBool(QStringLiteral("AllowCleanup")),
                              element.getFieldAsInt(QStringLiteral("StartingLevel")));
        watcher->setTimeWindow(createTimeWindow(element));
        // Directory, server and login together say what the list was made for, such as
        // "in/jobs_host_user". A change in one of them makes prepareLeaveOriginals begin a new
        // list, since the same remote names may then mean other files.
        const QString key = directory + QLatin1Char('_') + server + QLatin1Char('_') + login;
        // Without a usable list the receiver is dropped before the record owns it. Running it
        // would fetch originals again that were already taken.
        if (!prepareLeaveOriginals(watcher, element, key, true, flow)) {
            delete watcher;
            continue;
        }
        if (watcher->setDownloadFolder(element.getFieldAsString(QStringLiteral("InjectedPath")))) {
            // Two watchers work in turn: the FTP watcher fills the download folder, and this local
            // one makes jobs of what arrives there.
            watch(record, new WatchFolder(watcher->downloadFolder(),
                                          SarocServer::mServerSettings.getScanInputFoldersPeriod()),
                  element);
        } else {
            logForFlow(SevError, kCantCreateFolder, watcher->downloadFolder(), flow->getFlowName());
        }
        keep(record->runnables, watcher);
        watcher->start();
    }
}

void FlowProcessor::initFolders(ActiveFlow *record, const QStringList &hotFolderIds,
                                const QMap<QString, GAInputFolder *> &outputFolders)
{
    Flow *flow = record->flow;
    const SarocSettings &settings = SarocServer::mServerSettings;
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::FOLDER)) {
        const QString id = element.getProperty(QStringLiteral("Id"));
        // The input folder of a generic application is already looked after by its GAInputFolder.
        if (hotFolderIds.contains(id))
            continue;
        const QString path = element.getFolderPath(false);
        if (!isFolder(path)) {
            logForFlow(SevWarning, kNoFolder, path, flow->getFlowName());
            continue;
        }
        if (flow->getOutgoingConnections(id).isEmpty()) {
            // An end folder: not watched; it may strip the prefix of the
            // jobs moved into it.
            if (element.getFieldAsString(XMLKey::STRIPUNIKNAME) == XMLValues::YES) {
                const StripNameLogic logic =
                    FileHandler::stripNameLogic(element.getFieldAsString(XMLKey::DUPLICATELOGIC));
                if (!path.isEmpty())
                    FileHandler::addStripFolder(element.getUniqueId(), StripFolder(path, logic));
                else
                    log_assert(QStringLiteral("Automanaged path is empty"), context("initFolders"));
            }
            continue;
        }
        // Input folders have no incoming connection. Only these get a time window, a
        // leave-originals list and a period of their own; jobs inside the flow are moved on at any
        // hour.
        const bool input = flow->getIncomingConnections(id).isEmpty();
        GAInputFolder *hotFolder = outputFolders.value(id, nullptr);
        // Three cases: an input folder uses "ScanEvery" or the input period, an application's
        // output folder the input period, and any other folder between two elements the
        // intermediate period.
        unsigned period = settings.getScanInputFoldersPeriod();
        if (input)
            period = inputPeriod(element);
        else if (!hotFolder)
            period = settings.getScanIntermFoldersPeriod();
        // The output folder's watcher gets the hot folder so that the two can work together on
        // what the application delivers.
        WatchFolder *watcher = hotFolder ? new GAOutputFolder(path, hotFolder, period)
                                         : new WatchFolder(path, period);
        bool start = true;
        if (input) {
            watcher->setTimeWindow(createTimeWindow(element));
            // The record of the originals taken first: its jobs that a run
            // ended before naming are named before any watcher of the
            // element lists a folder (and clears what copies left there).
            start = prepareLeaveOriginals(watcher, element, path, true, flow);
        }
        // When originals stay in place, the jobs are made from copies in the "InjectedPath"
        // folder, which needs a watcher too. It runs even if the list failed, so copies already
        // there still go on.
        if (input && element.getFieldAsBool(QStringLiteral("LeaveOriginals")))
            watch(record,
                  new WatchFolder(element.getFieldAsString(QStringLiteral("InjectedPath")), period),
                  element);
        // Not yet given to the record, so it is deleted here; the failure itself has been reported
        // by prepareLeaveOriginals.
        if (!start) {
            delete watcher;
            continue;
        }
        watch(record, watcher, element);
    }
}

void FlowProcessor::initSubmitHierarchies(ActiveFlow *record)
{
    Flow *flow = record->flow;
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::SUBMITHIERARCHY)) {
        const QString path = element.getFolderPath(false);
        if (!isFolder(path)) {
            logForFlow(SevWarning, kNoFolder, path, flow->getFlowName());
            continue;
        }
        // One period for both watchers of the element: the hierarchy and, if originals are left,
        // the folder with the copies.
        const unsigned period = inputPeriod(element);
        auto *hierarchy = new SubmitHierarchy(
            path, element.getFieldAsString(QStringLiteral("Name")),
            element.getFieldAsInt(QStringLiteral("SubfolderLevels")),
            element.getFieldAsString(QStringLiteral("ProcessSubfolderRange")),
            element.getFieldAsString(QStringLiteral("SkipSubfolderRange")), period);
        hierarchy->attachHierarchyInfo(element.getFieldAsBool(QStringLiteral("AttachHierarchyInfo")),
                                       element.getFieldAsBool(QStringLiteral("IncludeHierarchyName")),
                                       element.getFieldAsInt(QStringLiteral("IncludeSubfolderLevels")),
                                       element.getFieldAsBool(QStringLiteral("SaveTopSubfolders")));
        hierarchy->allowCleanUp(element.getFieldAsBool(QStringLiteral("AllowCleanup")),
                                element.getFieldAsInt(QStringLiteral("StartingLevel")));
        hierarchy->setTimeWindow(createTimeWindow(element));
        // As for a folder: the record first, then the watchers.
        const bool prepared = prepareLeaveOriginals(hierarchy, element, path, true, flow);
        if (element.getFieldAsBool(QStringLiteral("LeaveOriginals")))
            watch(record,
                  new WatchFolder(element.getFieldAsString(QStringLiteral("InjectedPath")), period),
                  element);
        // Only the hierarchy is given up when its list fails. The watcher on the copies belongs to
        // the record by now and keeps running.
        if (!prepared) {
            delete hierarchy;
            continue;
        }
        watch(record, hierarchy, element);
    }
}

RemounterThread *FlowProcessor::remounter() const
{
    // A remounter set on the processor itself comes first, then the server's. Null means there is
    // none, and both callers then skip the remounting work.
    if (m_pRemounter)
        return m_pRemounter;
    return m_pServer ? m_pServer->remounter() : nullptr;
}

void FlowProcessor::initRemounter(ActiveFlow *record)
{
    // The `this->` is needed: the new variable has the same name and already hides the method in
    // its own initialiser.
    RemounterThread *remounter = this->remounter();
    if (!remounter)
        return;
    // Folders on mounted shares (below /mnt, /media, /run/media, gvfs and
    // the Mac volumes root) are watched for their volume going away.
    for (const QString &type : {XMLValues::FOLDER, XMLValues::SUBMITHIERARCHY,
                                QStringLiteral("ArchiveHierarchy")}) {
        for (const FlowObject &element : record->flow->getFlowObjects(type)) {
            const QString path = element.getFolderPath(true);
            // Only paths the remounter accepted are kept, because stopActiveFlow takes back
            // exactly those in the list.
            if (RemounterThread::isServerVolumePath(path) && remounter->addPath(path))
                keep(record->remountedPaths, path);
        }
    }
}

TimeWindow *FlowProcessor::createTimeWindow(const FlowObject &element)
{
    // The caller always gets a new window. The three limits are independent and can be combined;
    // without any of the fields set, it is returned as constructed.
    auto *window = new TimeWindow;
    if (element.getFieldAsBool(QStringLiteral("TimeOfDayWindow")))
        window->setTimeOfDayWindow(element.getFieldAsString(QStringLiteral("AllowFromHour")),
                                   element.getFieldAsString(QStringLiteral("AllowToHour")));
    if (element.getFieldAsBool(QStringLiteral("DayOfWeekWindow")))
        window->setDayOfWeekWindow(element.getFieldAsString(QStringLiteral("AllowFromDay")),
                                   element.getFieldAsString(QStringLiteral("AllowToDay")));
    if (element.getFieldAsBool(QStringLiteral("DayOfMonthWindow"))) {
        const int day = element.getFieldAsInt(QStringLiteral("Day"));
        // A day such as 0 or 32 is reported and the day-of-month limit is left out, while the
        // other limits of the window still hold.
        if (day >= 1 && day <= 31)
            window->setDayOfMonthWindow(day, element.getFieldAsString(QStringLiteral("RelativeTo")));
        else
            log_assert(QStringLiteral("Day-of-month window is invalid"), context("createTimeWindow"));
    }
    return window;
}

void FlowProcessor::startTimers(const QString &flowId)
{
    // Waits for a running activation to end, so that all timers of the flow are in the list before
    // it is walked.
    const Claim claim(*this, flowId, true);
    ActiveFlow *record = claim.record();
    if (!record) {
        log_assert(QStringLiteral("Flow is not running: ") + flowId, context("startTimers"));
        return;
    }
    for (Runnable *runnable : std::as_const(record->runnables)) {
        if (runnable->getType() == RunnableElementTimer)
            runnable->start();
    }
}

// --- Stop and removal ------------------------------------------------------------------------

bool FlowProcessor::stop(const QString &flowId)
{
    // Held until the function returns: a remove() or a second stop from another thread waits, and
    // the watchdog passes the flow over meanwhile.
    const Claim claim(*this, flowId, true);
    ActiveFlow *record = claim.record();
    if (!record) {
        // The flow may exist without being active, so its name is asked from the server for the
        // message only.
        Flow *flow = m_pServer ? m_pServer->getFlowById(flowId) : nullptr;
        logForFlow(SevError, kNotActive, QString(), flow ? flow->getFlowName() : QString());
        return false;
    }
    stopActiveFlow(record);
    // Comes after the workers were told to stop. If the queue were cleared first, a watcher still
    // scanning could add further jobs of this flow to it.
    if (m_pServer && m_pServer->jobQueue())
        m_pServer->jobQueue()->clearFlowIJT(flowId);
    return true;
}

void FlowProcessor::stopActiveFlow(ActiveFlow *record)
{
    if (!record) {
        log_assert(kInvalidRecord, context("stopActiveFlow"));
        return;
    }
    // Ends the record's workers without deleting them, so pointers from the look-ups stay valid
    // until remove(). The caller must hold the claim or, like the destructor, have taken the
    // record out of the map.
    if (RemounterThread *remounter = this->remounter()) {
        for (const QString &path : std::as_const(record->remountedPaths))
            remounter->removePath(path);
    }
    const QString flowId = record->flow->getId();
    for (IDravonPlugin *tool : std::as_const(record->tools))
        tool->stop(flowId);
    QList<FETimer *> timers;
    // A first pass for the workers that may be slow to end: FTP watchers are told to abort, and
    // the timers are gathered so they can be stopped in one call.
    for (Runnable *runnable : std::as_const(record->runnables)) {
        if (runnable->getType() == RunnableFtpWatcher)
            static_cast<FtpWatchFolder *>(runnable)->abort();
        else if (runnable->getType() == RunnableElementTimer)
            timers.append(static_cast<FETimer *>(runnable));
    }
    // The element timers together: their hung runs are waited for and
    // aborted side by side, not one after another.
    FETimer::stopAll(timers);
    for (Runnable *runnable : std::as_const(record->runnables)) {
        const int kind = runnable->getType();
        // Both kinds were dealt with above and must not be stopped again one at a time.
        if (kind == RunnableFtpWatcher || kind == RunnableElementTimer)
            continue;
        runnable->stop();
        // Unregistered once stopped, so the manager holds no pointer to a watcher that
        // deleteActiveFlow is about to delete. Both kinds named here are WatchFolders, which the
        // cast relies on.
        if (kind == RunnableLocalWatcher || kind == RunnableSubmitHierarchy)
            WatchFolderManager::instance()->uregisterWatchFolder(
                static_cast<WatchFolder *>(runnable));
        else if (kind == RunnableProblemFilesFolder)
            unregisterProblemFilesFolder(runnable);
    }
}

void FlowProcessor::remove(const QString &flowId)
{
    // Expects the flow to have been stopped: nothing is stopped here, the workers are just
    // deleted. Not const like the other claims, because takeOut() changes it.
    Claim claim(*this, flowId, true);
    if (!claim.record()) {
        Flow *flow = m_pServer ? m_pServer->getFlowById(flowId) : nullptr;
        logForFlow(SevError, kNotActive, QString(), flow ? flow->getFlowName() : QString());
        return;
    }
    // From here no look-up finds the flow any more, so its workers can be deleted without the
    // mutex.
    ActiveFlow *record = claim.takeOut(flowId);
    deleteActiveFlow(record);
    delete record;
    // After the record has left the map, so that the stored list of running flows no longer names
    // this one.
    memorizeRunningFlows();
}

void FlowProcessor::deleteActiveFlow(ActiveFlow *record)
{
    // Both callers have taken the record out of the map before, so getPlugin can't hand out a
    // worker while it is being deleted.
    for (Runnable *runnable : std::as_const(record->runnables)) {
        // A timer whose hung run did not end at stop is left to end by
        // itself: its thread is never terminated.
        if (runnable->getType() == RunnableElementTimer)
            FETimer::release(static_cast<FETimer *>(runnable));
        else
            delete runnable;
    }
    record->runnables.clear();
    deletePickupManagers(record);
}

void FlowProcessor::releaseScriptElements(Flow *flow)
{
    ScriptElement *scripts = m_pServer ? m_pServer->scriptElement() : nullptr;
    if (!scripts || !flow)
        return;
    // Only what this flow's activation registered: a package that failed
    // to open then must not lower another flow's use of it. Taken once, so
    // a second call releases nothing.
    QStringList packages;
    {
        // The list is swapped out under the mutex and the packages are released without it. The
        // record must still be in the map: after remove() nothing is found and nothing released,
        // so this has to be called before it.
        QMutexLocker mapLocker(&m_mapMutex);
        if (ActiveFlow *record = m_activeFlows.value(flow->getId(), nullptr))
            packages.swap(record->scriptPackages);
    }
    for (const QString &path : std::as_const(packages))
        scripts->releaseScriptPackage(path, SarocServer::logInterface());
}

QStringList FlowProcessor::getActiveFlowIds()
{
    // Counts every flow with a record, including one still being activated and one that is stopped
    // but not removed.
    QMutexLocker mapLocker(&m_mapMutex);
    return m_activeFlows.keys();
}

void FlowProcessor::memorizeRunningFlows()
{
    // While the server is in another state the stored list stays as it is. Flows removed in that
    // time therefore remain among those to reactivate.
    if (!m_pServer || m_pServer->status() != XMLValues::SERVERRUNNING)
        return;
    QStringList ids;
    {
        QMutexLocker mapLocker(&m_mapMutex);
        ids = m_activeFlows.keys();
    }
    const auto records = SettingsRecords::serverStore(QSettings::UserScope);
    // Written as one string: the ids "3" and "7" give "3;7".
    records->setValue(QStringLiteral("FlowsToReactivate"), ids.join(QLatin1Char(';')));
    records->setValue(QStringLiteral("FlowsToSkip"), QString());
}

bool FlowProcessor::foldersHoldItems(const QString &flowId, const QStringList &paths)
{
    // Tells whether one of the flow's watched folders among `paths` has items waiting. The paths
    // must be normalised in the manner of normalizedPath, as they are compared as text. An
    // inactive flow gives false.
    const Claim claim(*this, flowId, true);
    ActiveFlow *record = claim.record();
    if (!record)
        return false;
    for (Runnable *runnable : std::as_const(record->runnables)) {
        auto *watcher = dynamic_cast<WatchFolder *>(runnable);
        if (!watcher || !paths.contains(WatchFolderManager::normalizedPath(watcher->path())))
            continue;
        // Scans first, so that the count tells what is in the folder now and not what the last
        // periodic scan found.
        watcher->checkFolder();
        if (watcher->getNumberOfItems() > 0)
            return true;
    }
    return false;
}

void FlowProcessor::abortHangedRunnables()
{
    // One flow at a time; a flow that is being activated, stopped or
    // removed is passed over until the next pass, so a long activation
    // holds up no other flow's watchdog.
    for (const QString &flowId : getActiveFlowIds()) {
        // The claim lasts for one turn of the loop, so each flow is free again before the next one
        // is looked at. Ids come from a copy of the map's keys; a flow removed since then gives a
        // null record.
        const Claim claim(*this, flowId, false);
        ActiveFlow *record = claim.record();
        if (!record)
            continue;
        // Goes by index because replaceHungTimer puts another timer into the same place of the
        // list.
        for (int i = 0; i < record->runnables.size(); ++i) {
            Runnable *runnable = record->runnables.at(i);
            if (runnable->getType() == RunnableMailReceiver)
                static_cast<MailReceive *>(runnable)->abortWorkIfHanged();
            else if (runnable->getType() == RunnableInputHotFolder)
                static_cast<GAInputFolder *>(runnable)->killExternalApp();
            else if (runnable->getType() == RunnableElementTimer)
                replaceHungTimer(record, i);
        }
    }
    // Done without a claim, since abandoned timers no longer belong to any record.
    FETimer::reapAbandoned();
}

void FlowProcessor::replaceHungTimer(ActiveFlow *record, int index)
{
    auto *timer = static_cast<FETimer *>(record->runnables.at(index));
    // tryAbort is asked only of an overdue timer. If the run is in time, or is overdue but gives
    // in, the timer stays where it is.
    if (!timer->isOverdue() || timer->tryAbort())
        return;
    // The run ignored every request to end: a copy takes the timer's place
    // (and its entry with the entries manager) and runs at once; the old
    // thread is abandoned, never terminated, and deleted once it ends.
    FETimer *copy = FETimer::restartTimer(timer);
    {
        QMutexLocker mapLocker(&m_mapMutex); // the look-ups read the list
        // Replaced in place under the mutex: the length of the list is unchanged, and a look-up
        // finds either the old timer or the copy, never a gap.
        record->runnables[index] = copy;
    }
    // Read now, because the timer must not be used after release() below, while the name is still
    // needed for the message.
    const QString name = timer->getPluginName();
    copy->start();
    timer->requestStop(); // its loop ends when the hung run returns
    FETimer::release(timer);
    ILogInterface *log = SarocServer::logInterface();
    // The event is recorded even when the server has no log of its own.
    if (!log)
        log = Logging::instance();
    log->log(SevError,
             QStringLiteral("timerFired thread for %1 has been abandoned because of timeout"), name,
             false);
}

// --- Look-ups ------------------------------------------------------------------------------

Runnable *FlowProcessor::getPlugin(const QString &flowId, const QString &elementId, int kind)
{
    // The mutex covers only the search, not the use of the result. A caller that works with the
    // pointer needs the flow's claim as well, as wakeMailReceive takes it; otherwise remove() may
    // delete the object.
    QMutexLocker mapLocker(&m_mapMutex);
    ActiveFlow *record = m_activeFlows.value(flowId, nullptr);
    if (!record) {
        // Released first, so that no logging code runs while the mutex is held.
        mapLocker.unlock();
        log_assert(kNoSuchFlow, context("getPlugin"));
        return nullptr;
    }
    for (Runnable *runnable : std::as_const(record->runnables)) {
        // The kind must match as well as the element, because one element can have several
        // runnables: an FTP receiver has its own watcher and the one on its download folder, both
        // with its id.
        if (runnable->getType() == kind && runnable->getElementId() == elementId)
            return runnable;
    }
    // The flow is active but has no such runnable, for example because its set-up failed. This is
    // not reported, unlike an unknown flow.
    return nullptr;
}

RecycleBin *FlowProcessor::getRecycleBin(const QString &flowId, const QString &elementId)
{
    return static_cast<RecycleBin *>(getPlugin(flowId, elementId, RunnableRecycleBin));
}

PickupFileManager *FlowProcessor::getPickupFileManager(const QString &flowId,
                                                       const QString &elementId)
{
    // A search of its own, as pickup managers are not among the runnables that getPlugin looks
    // through. The same limits on using the result apply.
    QMutexLocker mapLocker(&m_mapMutex);
    ActiveFlow *record = m_activeFlows.value(flowId, nullptr);
    if (!record) {
        mapLocker.unlock();
        log_assert(kNoSuchFlow, context("getPickupFileManager"));
        return nullptr;
    }
    for (PickupFileManager *manager : std::as_const(record->pickupManagers)) {
        if (manager->elementId() == elementId)
            return manager;
    }
    return nullptr;
}

BasicWatchFolder *FlowProcessor::getFtpWatchFolder(const QString &flowId, const QString &elementId)
{
    // Gives the watcher that talks to the server, not the local one on the download folder, and
    // null when the receiver was left out at activation.
    return static_cast<FtpWatchFolder *>(getPlugin(flowId, elementId, RunnableFtpWatcher));
}

void FlowProcessor::wakeMailReceive(const QString &flowId, const QString &elementId)
{
    // With the record claimed: remove() can't delete the receiver meanwhile.
    const Claim claim(*this, flowId, true);
    // getPlugin takes the mutex itself, which works here because a claim doesn't hold it.
    if (auto *receiver =
            static_cast<MailReceive *>(getPlugin(flowId, elementId, RunnableMailReceiver)))
        receiver->wake();
}

void FlowProcessor::unregisterProblemFilesFolder(Runnable *runnable)
{
    auto *problems = static_cast<ProblemFilesFolder *>(runnable);
    // Called after the runnable was stopped and before it is deleted, while its inner watcher
    // still exists.
    if (problems->watcher())
        WatchFolderManager::instance()->uregisterWatchFolder(problems->watcher());
}

void FlowProcessor::deletePickupManagers(ActiveFlow *record)
{
    qDeleteAll(record->pickupManagers);
    // Emptied at once, so the list holds no deleted pointers.
    record->pickupManagers.clear();
}
