#include "server/core/sarocserver.h"
#include "server/core/checkpointtimeoutthread.h"
#include "server/service/connectionmanager.h"
#include "server/elements/persistentexecution.h"
#include "server/elements/scriptentriesmanager.h"
#include "server/engine/executiongrouplocker.h"
#include "server/engine/flowprocessor.h"
#include "server/flowcheck/flowvalidator.h"
#include "server/engine/ijtprocessorspool.h"
#include "server/engine/watchfolderobserver.h"
#include "server/core/sarocjobstarter.h"
#include "server/core/sarocshutdownthread_p.h"
#include "server/settings/datarootupdate.h"
#include "server/settings/sarocsettings.h"
#include "server/settings/settingsapplier.h"
#include "server/settings/settingsrecords.h"
#include "scripthost/applescripting.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include "scripthost/osacomponent.h"
#include "scripthost/scriptexpressionevaluator.h"
#include "scripthost/variableevaluator.h"
#include "core/environment/lifeshare.h"
#include "core/environment/alertmanager.h"
#include "core/environment/envmanager.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/pcexchange.h"
#include "core/files/remounterthread.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/variablemanager.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobdbmanager.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/jobs/progressinfomanager.h"
#include "core/jobs/userdbmanager.h"
#include "core/metadata/metadatamanager.h"
#include "core/plugin/idravonplugin.h"
#include "core/transfer/watchfolder.h"
#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <utility>

using namespace DVCore;

SarocSettings SarocServer::mServerSettings;
ILogInterface *SarocServer::m_pLogInterface = nullptr;

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString kContextStart = QStringLiteral("SarocServer::startWork");

bool isActive(SarocServer::FlowState state)
{
    return state == SarocServer::FlowStarting || state == SarocServer::FlowRunning
        || state == SarocServer::FlowStopping;
}

QString localized(const QString &text, const char *context)
{
    return LocalizeManager::instance()->getLocalizedAdminAlert(text, QLatin1String(context));
}

} // namespace

QString SarocServer::flowStateText(FlowState state)
{
    switch (state) {
    case SarocServer::FlowReady:
        return QStringLiteral("Ready");
    case SarocServer::FlowStarting:
        return QStringLiteral("Starting");
    case SarocServer::FlowRunning:
        return QStringLiteral("Running");
    case SarocServer::FlowStopping:
        return QStringLiteral("Stopping");
    case SarocServer::FlowCheckedOut:
        return QStringLiteral("CheckedOut");
    }
    return QString();
}

// --- Construction and tear-down ---------------------------------------------------

SarocServer::SarocServer()
{
    // Execution groups and the listener threads of the two network services
    // are made here once their parts exist.
    m_pLogManager = LogManager::instance();
    MetadataManager::instance();
    m_pUserDBManager = UserDBManager::instance();
    m_pJobDBManager = JobDBManager::instance();
    m_pLogInterface = Logging::instance();
    FileHandler::setLogInterface(m_pLogInterface);
    ProblemJobManager::instance()->setFlowManager(this);
    m_lastCleanup = QDateTime::fromSecsSinceEpoch(0);
    m_pJobQueue = new IJTQueue;
    ProblemProcessManager::instance()->setJobQueue(m_pJobQueue);
    ProblemProcessManager::instance()->setFlowManager(this);
    m_pGroupLocker = new ExecutionGroupLocker;
    m_pFlowProcessor = new FlowProcessor(this);
    // The retries of failed FTP and mail receives reach the receivers
    // through the flow processor.
    ProblemTransferManager::instance()->setFtpMailManager(m_pFlowProcessor);
    FlowValidator::m_pServer = this;
    m_pProcessorsPool = new IJTProcessorsPool(m_pJobQueue, this);
    m_pJobStarter = m_pProcessorsPool;
    m_pCountManager = new CountManager;
    FileManager::instance()->setCountManager(m_pCountManager);
    FileManager::instance()->setJobDBManager(m_pJobDBManager);
    m_pConnectionManager = new ConnectionManager(this);
}

SarocServer::~SarocServer()
{
    SarocShutDownThread *shutDownThread = nullptr;
    {
        QMutexLocker locker(&m_shutdownMutex);
        shutDownThread = m_pShutDownThread;
        m_pShutDownThread = nullptr;
    }
    if (shutDownThread) {
        shutDownThread->wait();
        delete shutDownThread;
    } else if (isRunning()) {
        // Torn down without a shutdown: the dispatch loop and the threads
        // that log still end before logging does.
        finalizePlugins();
        stopWork();
    }
    // A clean-up pass the loop did not join (it never ran to its end).
    if (!isRunning())
        stopAppDataCleanup();
    // The network services end before anything their operations call goes
    // (both stops do nothing for a service already stopped).
    m_pConnectionManager->stopListening();
    m_pConnectionManager->finalizeNetwork();
    delete m_pConnectionManager;
    m_pConnectionManager = nullptr;

    // The time-out passes use the flows and the engine deleted below.
    if (m_pCheckpointTimeoutThread && m_pCheckpointTimeoutThread->isRunning())
        m_pCheckpointTimeoutThread->stop();
    delete m_pCheckpointTimeoutThread;
    m_pCheckpointTimeoutThread = nullptr;

    SarocServer *self = this;
    FlowValidator::m_pServer.compare_exchange_strong(self, nullptr);
    // Normally gone with stopWork; the watchdog uses the pool deleted below.
    stopWatchDog();
    // Flows still active (a server torn down without stopping them) are
    // taken down while the tools, the remounter and the queue still exist.
    ProblemTransferManager::instance()->setFtpMailManager(nullptr);
    delete m_pFlowProcessor;
    m_pFlowProcessor = nullptr;
    // The dispatch loop has ended: the job threads only finish.
    delete m_pProcessorsPool;
    m_pProcessorsPool = nullptr;
    m_pJobStarter = nullptr;
    // No scan hands over new jobs any more: the threads that finished them
    // end now, with what they kept for themselves, not after their idle time
    // (maybe after the process's end).
    WatchFolderObserver::endNewJobLanes();
    FlowObject::finalize();
    // Tools run jobs too: one still in a call that was abandoned goes with
    // that call's share.
    for (IDravonPlugin *tool : std::as_const(m_tools))
        LifeShare::retire(tool);
    m_tools.clear();
    m_implementations.clear();
    // An element timer abandoned in a call of its element keeps the element
    // (and the group locker below) until the call returns.
    for (IDravonPlugin *plugin : std::as_const(m_plugins))
        LifeShare::retire(plugin);
    m_plugins.clear();
    m_pScriptElement = nullptr;
    // The persistent threads of elements end before the entries manager
    // they run scripts through.
    PersistentThreadPool::finalize();
    // No timer, script element or adaptor is left to use the entries
    // manager; finalize() waits for script objects still inside it.
    if (m_pEntriesManager) {
        if (IFrameworkEntriesManager::instance() == m_pEntriesManager)
            IFrameworkEntriesManager::finalize();
        else
            delete m_pEntriesManager;
        m_pEntriesManager = nullptr;
    }
    LifeShare::retire(m_pGroupLocker);
    m_pGroupLocker = nullptr;

    if (m_pRemounterThread && m_pRemounterThread->isRunning())
        m_pRemounterThread->stop();
    delete m_pRemounterThread;
    m_pRemounterThread = nullptr;

    // The alert thread reads the problem-process manager's records: it ends
    // first. Then the managers that hold this server and the job queue go
    // before the queue and the counters do.
    AlertManager::finalize();
    ProblemJobManager::finalize();
    ProblemProcessManager::finalize();
    ProblemTransferManager::finalize();
    ProgressInfoManager::finalize();
    // No flow, tool, plug-in, timer, job or retry thread is left to
    // evaluate properties; each evaluator gives up its registration as it
    // goes.
    delete m_pScriptExpressionEvaluator;
    m_pScriptExpressionEvaluator = nullptr;
    delete m_pVariableEvaluator;
    m_pVariableEvaluator = nullptr;
    delete m_pJobQueue;
    m_pJobQueue = nullptr;

    // Everything that may still log ends before the log manager is
    // finalised, so no message is lost and no log manager is made anew.
    MetadataManager::finalize();
    UserDBManager::finalize();
    JobDBManager::finalize();
    WatchFolderManager::finalize();
    FileManager::finalize();
    delete m_pCountManager;
    m_pCountManager = nullptr;
    AlertManager::finalize(); // one made meanwhile by a late report
    LogManager::finalize();
    m_pLogManager = nullptr;
    m_pUserDBManager = nullptr;
    m_pJobDBManager = nullptr;

    {
        QMutexLocker locker(&m_flowsMutex);
        for (const FlowEntity &entity : std::as_const(m_flows))
            LifeShare::retire(entity.flow);
        m_flows.clear();
        m_queuedFlows.clear();
        m_stoppingFlows.clear();
    }
    VariableManager::finalize();
    LocalizeManager::finalize();
}

// --- Settings and logging -------------------------------------------------------------

bool SarocServer::loadSettings()
{
    return SettingsApplier(mServerSettings).loadSettings();
}

void SarocServer::initializeLogging(bool textLog, bool console)
{
    // Runs before any other server thread: nothing to lock against.
    SettingsApplier(mServerSettings).initializeLogging(textLog, console);
}

ILogInterface *SarocServer::logInterface()
{
    if (!m_pLogInterface)
        m_pLogInterface = Logging::instance();
    return m_pLogInterface;
}

// --- Start-up ----------------------------------------------------------------------------

bool SarocServer::failStart(const QString &message)
{
    m_lastError = message;
    return false;
}

void SarocServer::restrictPrivateFolders()
{
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &folder : {mServerSettings.getTempFolder(), mServerSettings.getMainFolder()}) {
        if (folder.isEmpty())
            continue;
        if (!QFile::setPermissions(folder, ownerOnly))
            log_assert(QStringLiteral("Can't make the folder owner-only: ") + folder, kContextStart);
    }
}

bool SarocServer::startWork()
{
    ILogInterface *log = logInterface();
    restrictPrivateFolders();

    // 1. The temp folder starts empty.
    FileHandler::cleanupFolder(mServerSettings.getTempFolder());
    // 2. The Mac type/creator table of the program's folder.
    m_pPcExchange = SettingsApplier::initPcExchange(QCoreApplication::applicationDirPath());
    // 3. The script entries manager: every script entry point of the
    // server runs through it.
    // The AppleScript programs are chosen before the runner opens its
    // component; an empty record keeps the default.
    AppleScripting::setCompilerProgram(SarocSettings::getAppleScriptCompiler());
    setOSAScriptProgram(SarocSettings::getAppleScriptRunner());
    if (!m_pEntriesManager)
        m_pEntriesManager = new ScriptEntriesManager(this);
    InitApplescriptSupport(); // the object model AppleScript entry points call back into
    // 4. Script expressions of properties ("scriptexp" values and filters).
    // The first evaluator made in the process is the one the flows use; a
    // test that registered its own keeps it.
    const GlobalUserPreferences preferences = SettingsApplier(mServerSettings).getGlobalUserPreferences();
    if (!m_pScriptExpressionEvaluator)
        m_pScriptExpressionEvaluator = new ScriptExpressionEvaluator(log, preferences);
    // 5. The checkpoint time-out thread, started once the flows run again.
    if (!m_pCheckpointTimeoutThread)
        m_pCheckpointTimeoutThread =
            new CheckpointTimeoutThread(this, static_cast<unsigned long>(m_checkpointTimeoutMs));
    // 6.
    m_pRemounterThread = new RemounterThread(log);
    // 7. Variables and conditions of properties, and the scripts' variable
    // look-ups.
    if (!m_pVariableEvaluator)
        m_pVariableEvaluator = new VariableEvaluator(log, preferences);
    // 8, 9. Tickets and datasets.
    const QString ticketsFolder = mServerSettings.getTicketsFolder();
    IJT::setDir(ticketsFolder);
    // A crash of the last run may have cut ticket writes short; their
    // temporary files go before this run writes any ticket (one server per
    // data root: no one else writes there).
    IJT::removeInterruptedWrites();
    MetadataManager::instance()->setDatasetsFolder(mServerSettings.getDatasetsFolder());

    // 10. Counters. The file is never removed here: a file that can't be
    // read now still holds the ids handed out, and removing it would let
    // them be handed out again.
    const QString mainFolder = mServerSettings.getMainFolder();
    m_pCountManager->setTicketsFolder(ticketsFolder);
    m_pCountManager->setFlowsFolder(mServerSettings.getFlowsFolder());
    const QString countersFile = QFileInfo(QDir(mainFolder), QStringLiteral("CountSettings.xml")).absoluteFilePath();
    if (!m_pCountManager->setFileName(countersFile))
        return failStart(QStringLiteral("Server can't start because counters can't be loaded"));

    // 11. Log database.
    const int logDatabase = m_pLogManager->setDatabaseFiles(mServerSettings.getLogsFolder());
    if (logDatabase == 1)
        return failStart(QStringLiteral("Server can't start because log database can't be initialized"));
    // 12, 13. User and job databases.
    if (UserDBManager::setDatabaseFiles(mainFolder) == 1)
        return failStart(QStringLiteral("Server can't start because user database can't be initialized"));
    log->log(SevInfo, QStringLiteral("Opened user database in folder '%1'"), mainFolder, false);
    if (JobDBManager::setDatabaseFiles(mainFolder) == 1)
        return failStart(QStringLiteral("Server can't start because job database can't be initialized"));
    log->log(SevInfo, QStringLiteral("Opened job database in folder '%1'"), mainFolder, false);

    // 14. Why the defaults were loaded.
    const QString loadMessage = mServerSettings.getLoadMessage();
    if (!loadMessage.isEmpty())
        log->log(SevWarning, QStringLiteral("Error while loading server settings: %1"), loadMessage,
                 false);

    // 15, 16. Tools and plug-ins.
    loadAllTools();
    if (!loadAllPlugins(false))
        return failStart(
            QStringLiteral("Server can't start because flow element implementations can't be loaded"));
    generatePluginsLists();

    // 17. The flow definitions.
    {
        QStringList loaded;
        QStringList duplicates;
        if (!loadAllFlows(loaded, duplicates))
            return failStart(QStringLiteral("Server can't start because flow definitions can't be loaded"));
        const QString flowsFolder = QDir(mServerSettings.getFlowsFolder()).absolutePath();
        const auto logList = [&](const QString &operation, const QStringList &names) {
            if (names.isEmpty())
                return;
            LogMessage message;
            message.severity = SevInfo;
            message.operation = operation;
            message.argument = names.join(QStringLiteral("; "));
            message.folder = flowsFolder;
            log->log(message, false);
        };
        logList(QStringLiteral("Loaded flows: %1"), loaded);
        logList(QStringLiteral("Following duplicate flows can't be loaded: %1"), duplicates);
    }

    // 18. Paths in tickets and flows after a move of the data root.
    QString oldRoot;
    QString newRoot;
    if (mServerSettings.dataRootChanged(oldRoot, newRoot)) {
        QList<Flow *> flows;
        {
            QMutexLocker locker(&m_flowsMutex);
            for (const FlowEntity &entity : std::as_const(m_flows))
                flows.append(entity.flow);
        }
        DataRootUpdater::updateDataRootContents(oldRoot, newRoot, ticketsFolder, flows,
                                                mServerSettings.getFlowsFolder());
    }
    // 19. Property sets no flow uses.
    cleanupPropertySets();

    // 20. Housekeeping threads and alerts.
    startServiceThread();
    // 21, 22. Preferences that need no restart.
    m_cleanupRequested.store(false);
    {
        SettingsApplier applier(mServerSettings);
        applier.setReceiver(this); // the daily clean-up's schedule
        applier.setUnrebootSettings(true);
    }
    // 23. The alert manager reports through the server's log interface.
    AlertManager::instance()->setLogInterface(log);

    // 24. The previous run did not end in order.
    if (logDatabase == 2) {
        const QString text = QStringLiteral(
            "Execution log was not properly finalized; probably the server was terminated unexpectedly");
        log->log(SevWarning, text, false);
        AlertManager *alerts = AlertManager::instance();
        if (alerts->acceptNotFinalizedMessage()) {
            alerts->addMessage(
                localized(text + QLatin1Char('\n'), "Alert")
                + localized(QStringLiteral("The problem was detected during server startup at: %1\n"), "Alert")
                      .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
        }
    }

    // What a client's replacement of a waiting job left half done is
    // settled before the dispatch loop's clean-up judges the tickets and
    // before the flows run, and what a kill left half written goes.
    m_pConnectionManager->settleReplacements();
    removeLeftTemporaries();
    // 25. The dispatch loop.
    start();
    // 26. The flows that ran before.
    reactivateMemorizedFlows(logDatabase == 2);
    // 27. The checkpoint time-outs.
    if (m_pCheckpointTimeoutThread)
        m_pCheckpointTimeoutThread->start();

    // 28, 29.
    log_debug(QStringLiteral("Server has been started successfully: ")
                  + QDateTime::currentDateTime().toString(kTimeFormat),
              kContextStart);
    setStatus(XMLValues::SERVERRUNNING);
    // 30. The listeners of the designer service and the client service; a
    // service that can't listen is logged by its listener and left out.
    m_pConnectionManager->startListening();
    return true;
}

void SarocServer::startServiceThread()
{
    {
        QMutexLocker locker(&m_housekeepingMutex);
        m_pServiceThread = new SarocServiceThread(this, m_serviceTickMs);
        m_pServiceThread->start();
        m_pWatchDog = new WatchDogThread(m_pProcessorsPool, m_pFlowProcessor, m_watchdogTickMs);
        m_pWatchDog->start();
        m_pActivityMonitor = new SarocActivityMonitor(this, m_activityCheckMs); // started on demand
    }
    AlertManager *alerts = AlertManager::instance();
    alerts->setAppName(EnvManager::appName08(ProductCustom));
    alerts->setLogInterface(logInterface());
    SettingsApplier(mServerSettings).setAlertManagerSettings();
    m_alertThreadStarted = alerts->start();
}

void SarocServer::stopServiceThread()
{
    SarocServiceThread *service = nullptr;
    SarocActivityMonitor *monitor = nullptr;
    {
        QMutexLocker locker(&m_housekeepingMutex);
        std::swap(service, m_pServiceThread);
        std::swap(monitor, m_pActivityMonitor);
    }
    // Each is asked to end and waited for; none is terminated. The alert
    // thread stops with the log manager.
    if (service) {
        service->stop();
        while (!service->wait(1000))
            service->wake();
        delete service;
    }
    if (monitor) {
        monitor->stop();
        while (!monitor->wait(1000))
            monitor->wake();
        delete monitor;
    }
}

void SarocServer::stopWatchDog()
{
    WatchDogThread *watchDog = nullptr;
    {
        QMutexLocker locker(&m_housekeepingMutex);
        std::swap(watchDog, m_pWatchDog);
    }
    if (watchDog) {
        watchDog->stopAndWait(); // never terminated
        delete watchDog;
    }
}

bool SarocServer::kessikIsNoActivity()
{
    QMutexLocker locker(&m_housekeepingMutex);
    if (!m_pActivityMonitor)
        return false;
    if (!m_pActivityMonitor->isRunning() && !m_pActivityMonitor->isFinished())
        m_pActivityMonitor->start();
    return !m_pActivityMonitor->isActive();
}

void SarocServer::setCheckIJTTimer(const QTime &at)
{
    QMutexLocker locker(&m_housekeepingMutex);
    if (m_pServiceThread)
        m_pServiceThread->setCheckIJTTimer(at);
}

void SarocServer::cleanOldLogs()
{
    m_pLogManager->deleteLogItems(int(qMin(mServerSettings.getKeepLogPeriod(), 596523u) * 3600u));
}

void SarocServer::requestCleanup()
{
    m_cleanupRequested.store(true);
}

bool SarocServer::activityExists()
{
    for (const QString &id : m_pFlowProcessor->getActiveFlowIds()) {
        if ((m_pJobStarter && m_pJobStarter->containsJobs(id))
            || m_pJobQueue->containsActiveIJTsForKessik(id))
            return true;
    }
    return false;
}

bool SarocServer::checkIntermediateFoldersEmpty()
{
    for (const QString &id : m_pFlowProcessor->getActiveFlowIds()) {
        QStringList paths;
        {
            QMutexLocker locker(&m_flowsMutex);
            Flow *flow = getFlowById(id, false);
            if (!flow)
                continue;
            for (const QString &type : {XMLValues::FOLDER, XMLValues::SUBMITHIERARCHY,
                                        XMLValues::SUBMITPOINT}) {
                for (const FlowObject &element : flow->getFlowObjects(type)) {
                    const QString path = element.getFolderPath(true);
                    if (!path.isEmpty())
                        paths.append(WatchFolderManager::normalizedPath(path));
                }
            }
        }
        // The engine scans them under its own lock, so that a flow being
        // taken down meanwhile can't pull a watcher away.
        if (m_pFlowProcessor->foldersHoldItems(id, paths))
            return false;
    }
    return true;
}

// --- Status ------------------------------------------------------------------------------

QString SarocServer::status() const
{
    QMutexLocker locker(&m_statusMutex);
    return m_status;
}

void SarocServer::setStatus(const QString &status)
{
    QMutexLocker locker(&m_statusMutex);
    m_status = status;
}

bool SarocServer::cleanUp()
{
    m_cleanupRequested.store(true);
    wakeDispatcher();
    return true;
}

// --- Flows -------------------------------------------------------------------------------

bool SarocServer::readyForStop()
{
    QMutexLocker locker(&m_flowsMutex);
    for (const FlowEntity &entity : std::as_const(m_flows)) {
        if (isActive(entity.state))
            return false;
    }
    return true;
}

QString SarocServer::getActiveTasksXml(const QStringList &flowIds) const
{
    if (flowIds.isEmpty() || !m_pProcessorsPool)
        return QString();
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("Data"));
    document.appendChild(root);
    for (const QString &id : flowIds) {
        if (id.isEmpty())
            continue;
        QString name;
        {
            QMutexLocker locker(&m_flowsMutex);
            const auto it = m_flows.constFind(id);
            if (it == m_flows.constEnd() || !it->flow)
                continue;
            name = it->flow->getFlowName();
        }
        QDomElement flowElements = document.createElement(QStringLiteral("FlowElements"));
        flowElements.setAttribute(QStringLiteral("FlowName"), name);
        for (const ProcessorInfo &info : m_pProcessorsPool->getActiveProcInfo(id)) {
            QDomElement action = document.createElement(QStringLiteral("Action"));
            action.setAttribute(QStringLiteral("Plugin"), info.plugin);
            action.setAttribute(QStringLiteral("Object"), info.object);
            action.setAttribute(QStringLiteral("FileName"), info.fileName);
            flowElements.appendChild(action);
        }
        root.appendChild(flowElements);
    }
    return document.toString(1);
}

// --- Dispatch loop ---------------------------------------------------------------------

namespace {
// This thread's WakeHold objects alive, and the loop it asked to wake
// meanwhile (one server per process; the last asked is kept).
thread_local int t_wakeHolds = 0;
thread_local SarocServer *t_wakeWanted = nullptr;
// The loop whose wake-up a hold left to passAfterRun.
thread_local SarocServer *t_passOwed = nullptr;
} // namespace

SarocServer::WakeHold::WakeHold()
{
    ++t_wakeHolds;
}

SarocServer::WakeHold::~WakeHold()
{
    if (--t_wakeHolds > 0)
        return;
    SarocServer *const wanted = t_wakeWanted;
    t_wakeWanted = nullptr;
    if (!wanted)
        return;
    if (m_leave)
        t_passOwed = wanted;
    else
        wanted->wakeDispatcher();
}

void SarocServer::passAfterRun()
{
    SarocServer *const owed = std::exchange(t_passOwed, nullptr);
    if (owed)
        owed->passOnJobThread();
}

void SarocServer::wakeDispatcher()
{
    if (t_wakeHolds > 0) {
        t_wakeWanted = this;
        return;
    }
    // A loop that is not waiting takes up what was recorded before this
    // call at its next look (see m_dispatcherWaiting).
    if (!m_dispatcherWaiting.load(std::memory_order_seq_cst))
        return;
    m_dispatcherWakes.fetch_add(1, std::memory_order_relaxed);
    QMutexLocker locker(&m_dispatchMutex);
    m_dispatchCondition.wakeAll();
}

// --- Shutdown ----------------------------------------------------------------------------

bool SarocServer::shutdown()
{
    SarocShutDownThread *thread = nullptr;
    {
        QMutexLocker locker(&m_shutdownMutex);
        if (m_pShutDownThread)
            return true; // one shutdown is under way
        thread = m_pShutDownThread = new SarocShutDownThread(this);
    }
    setStatus(XMLValues::SERVERSTOPPING);
    // The client service ends first (its open connections are ended and
    // their threads waited for); the designer service answers until the
    // end of the shutdown.
    m_pConnectionManager->stopListening();
    thread->start();
    return true;
}

void SarocServer::stopWork()
{
    // 1. The checkpoint time-outs.
    if (m_pCheckpointTimeoutThread && m_pCheckpointTimeoutThread->isRunning())
        m_pCheckpointTimeoutThread->stop();
    // 2. The remounter.
    if (m_pRemounterThread && m_pRemounterThread->isRunning())
        m_pRemounterThread->stop();
    // 3. Housekeeping.
    stopServiceThread();
    // 4. The dispatch loop ends once no job is active. The watchdog runs
    // until then: a job hung meanwhile is still failed, so the loop ends.
    m_running.store(false);
    wakeDispatcher(); // a loop that sleeps sees the stop now, not after its wait
    while (!wait(1000))
        wakeDispatcher();
    stopWatchDog();
    // 5. Client uploads still at work finish first: their jobs reach the
    // submit points and checkpoints before the logs and databases close.
    while (serverRunnableCount() > 0)
        QThread::msleep(500);
    // Ticket saves that wait for their turn go to their files now.
    IJT::writeDeferredSaves();
    // 6. Alerts, logs and databases.
    stopLogManager();
    // 7. The designer-service listener.
    m_pConnectionManager->finalizeNetwork();
    // 8. After the database is closed the message goes to the text log.
    log_debug(QStringLiteral("Server has been stopped successfully: ")
                  + QDateTime::currentDateTime().toString(kTimeFormat),
              QStringLiteral("SarocServer::stopWork"));
}

void SarocServer::addServerRunnable(Runnable *runnable)
{
    QMutexLocker locker(&m_runnablesMutex);
    m_serverRunnables.append(runnable);
}

void SarocServer::removeServerRunnable(Runnable *runnable)
{
    QMutexLocker locker(&m_runnablesMutex);
    m_serverRunnables.removeAll(runnable);
}

int SarocServer::serverRunnableCount() const
{
    QMutexLocker locker(&m_runnablesMutex);
    return static_cast<int>(m_serverRunnables.size());
}

void SarocServer::stopLogManager()
{
    // The alert thread is stopped by aborting its mailer, never terminated.
    if (m_alertThreadStarted) {
        AlertManager::instance()->abort();
        m_alertThreadStarted = false;
    }
    AlertManager::finalize();
    m_pLogManager->stopServerLog();
    m_pLogManager->closeDatabase();
    UserDBManager::closeDatabase();
    JobDBManager::closeDatabase();
}

// --- The shutdown thread -----------------------------------------------------------------

SarocShutDownThread::SarocShutDownThread(SarocServer *server)
    : m_pServer(server)
{
    // The service's event loop ends once the shutdown is over: queued to the
    // loop's thread through a connection made here, whose slot object the
    // connection owns (a call posted from the thread itself would share its
    // slot object's lifetime between the two threads).
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(this, &QThread::finished, application, &QCoreApplication::quit, Qt::QueuedConnection);
}

void SarocShutDownThread::run()
{
    const QString remembered = m_pServer->status();
    int attempt = 0;
    for (;;) {
        QStringList pending;
        if (m_pServer->stopAllFlows(pending))
            break;
        log_debug(QStringLiteral("Stopping all flows: try number ") + QString::number(attempt),
                  QStringLiteral("SarocShutDownThread::run"));
        ++attempt;
        if (attempt > 20) {
            m_pServer->setStatus(XMLKey::FORCEQUITE + QLatin1Char(':')
                                 + m_pServer->getActiveTasksXml(pending));
            SettingsRecords::serverStore(QSettings::UserScope)
                ->setValue(QStringLiteral("FlowsToSkip"), pending.join(QLatin1Char(';')));
        }
        // The flows stop on the service thread, woken for them: looked at
        // again in short steps until the retry interval is over.
        QDeadlineTimer retry(m_pServer->m_shutdownRetryMs.load());
        while (!retry.hasExpired()) {
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, retry.remainingTime())));
            if (m_pServer->flowsStillStopping() == 0)
                break;
        }
    }
    m_pServer->setStatus(remembered);
    m_pServer->finalizePlugins();
    m_pServer->stopWork();
    m_pServer->m_stopped.store(true);
}
