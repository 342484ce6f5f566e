// Flow activation and deactivation: the requests queue a flow and change
// its state; the service thread builds, stops and removes its running
// objects through the flow processor.
#include "server/core/sarocserver.h"
#include "server/core/sarochousekeeping.h"
#include "server/engine/flowprocessor.h"
#include "server/flowcheck/flowvalidator.h"
#include "server/core/sarocjobstarter.h"
#include "server/settings/sarocsettings.h"
#include "server/settings/settingsrecords.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/progressinfomanager.h"
#include <QDir>
#include <QFileInfo>
#include <QSettings>

using namespace DVCore;

namespace {

void logAll(const QList<LogMessage> &messages)
{
    for (const LogMessage &message : messages) {
        if (message.severity == SevDebug)
            log_debug(message.operation, message.argument);
        else
            SarocServer::logInterface()->log(message, false);
    }
}

LogMessage debugMessage(const QString &text, const QString &context)
{
    LogMessage message;
    message.severity = SevDebug;
    message.operation = text;
    message.argument = context; // the context, for logAll
    return message;
}

// The folders of the shop a flow takes its jobs from: the user-managed
// folders and submit hierarchies without incoming connections, each as a
// clean absolute path in composed form (read from the flow alone).
// The input folders of the flow that take their jobs (watchers of shop's
// folders with no incoming connection), with, for each, whether it leaves
// its originals in place.
QMap<QString, bool> watchedInputFolders(const Flow &flow)
{
    QMap<QString, bool> folders;
    for (const QString &type : {XMLValues::FOLDER, XMLValues::SUBMITHIERARCHY}) {
        for (const FlowObject &element : flow.getFlowObjects(type)) {
            const QString path = element.getFieldAsString(XMLKey::PATH);
            if (path.isEmpty() || path == XMLValues::AUTOMANAGED || !QDir::isAbsolutePath(path)
                || !flow.getIncomingConnections(element.getProperty(XMLKey::ID_)).isEmpty())
                continue;
            const QString folder = QDir::cleanPath(path).normalized(QString::NormalizationForm_C);
            const bool leaves = element.getFieldAsBool(XMLKey::LEAVEORIGINALS);
            // A folder two elements watch leaves its originals only if both do.
            const auto known = folders.constFind(folder);
            folders.insert(folder, leaves && (known == folders.cend() || *known));
        }
    }
    return folders;
}

} // namespace

LogMessage SarocServer::flowMessage(Severity severity, const QString &operation,
                                    const QString &argument, const QString &flowName)
{
    LogMessage message;
    message.severity = severity;
    message.operation = operation;
    message.argument = argument;
    message.flow = flowName;
    return message;
}

bool SarocServer::flowContainsGlobalProblemFolder(Flow *flow)
{
    if (!flow)
        return false;
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::PROBLEMFILESFOLDER)) {
        if (element.getFieldAsString(XMLKey::PROBLEMFILESFOLDERSCOPE) == XMLValues::GLOBAL)
            return true;
    }
    return false;
}

void SarocServer::removeStripFolders(Flow *flow)
{
    if (!flow)
        return;
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::FOLDER)) {
        const QString id = element.getUniqueId();
        if (FileHandler::isStripFolder(id))
            FileHandler::removeStripFolders(id);
    }
}

bool SarocServer::startFlowLocked(Flow *flow, QList<LogMessage> &messages)
{
    if (!flow)
        return false;
    const QString id = flow->getId();
    const QString name = flow->getFlowName();
    if (getFlowState(id, false) != FlowReady || m_flowsBeingReplaced.contains(id)) {
        messages << flowMessage(SevError, QStringLiteral("Flow '%1' is not ready for activation"),
                                name, name);
        return false;
    }
    // A connection with no folder at either end would fail every job.
    const QStringList unfolded = FlowValidator::connectionsWithoutFolder(*flow);
    if (!unfolded.isEmpty()) {
        for (const QString &connection : unfolded) {
            LogMessage message = flowMessage(SevError, QStringLiteral("Flow '%1' can't be activated: %2"),
                                             name, name);
            message.operation = message.operation.arg(
                QStringLiteral("%1"), FlowValidator::connectionWithoutFolderMessage(*flow, connection));
            messages << message;
        }
        return false;
    }
    // Two flows that take the jobs of one folder would race for each job;
    // flows that all leave the originals of a folder in place each take
    // every item (with a list and stand-ins of their own) and run side by
    // side.
    const QMap<QString, bool> inputs = watchedInputFolders(*flow);
    for (auto it = m_flows.cbegin(); it != m_flows.cend() && !inputs.isEmpty(); ++it) {
        if (it.key() == id || !it->flow
            || (it->state != FlowStarting && it->state != FlowRunning && it->state != FlowStopping))
            continue;
        const QMap<QString, bool> theirs = watchedInputFolders(*it->flow);
        for (auto folderIt = theirs.cbegin(); folderIt != theirs.cend(); ++folderIt) {
            const QString &folder = folderIt.key();
            const auto ours = inputs.constFind(folder);
            if (ours == inputs.cend() || (*ours && *folderIt))
                continue;
            LogMessage message = flowMessage(
                SevError,
                QStringLiteral("Flow '%1' can't be activated: its input folder '%2' is already watched "
                               "by the active flow '%3'"),
                name, name);
            message.operation = message.operation.arg(QStringLiteral("%1"), folder, it->flow->getFlowName());
            message.folder = folder;
            messages << message;
            return false;
        }
    }
    const bool global = flowContainsGlobalProblemFolder(flow);
    if (m_globalProblemFolderActive && global) {
        messages << flowMessage(
            SevError,
            QStringLiteral("Another flow with a global problem jobs folder is already active"),
            QString(), name);
        return false;
    }
    if (global)
        m_globalProblemFolderActive = true;
    ProgressInfoManager::invalidateItemsForFlow(id);
    setFlowState(id, FlowStarting, false);
    m_pJobQueue->addFlowIJT(id);
    m_queuedFlows.append(flow);
    messages << debugMessage(QStringLiteral("Flow has been scheduled for starting: ") + name,
                             QStringLiteral("SarocServer::startFlow"));
    return true;
}

bool SarocServer::stopFlowLocked(Flow *flow, QList<LogMessage> &messages)
{
    if (!flow)
        return false;
    const QString id = flow->getId();
    const QString name = flow->getFlowName();
    if (getFlowState(id, false) != FlowRunning) {
        messages << flowMessage(SevError, QStringLiteral("Flow '%1' is not active"), name, name);
        return false;
    }
    setFlowState(id, FlowStopping, false);
    m_stoppingFlows.insert(flow, false);
    messages << debugMessage(QStringLiteral("Flow has been scheduled for stopping: ") + name,
                             QStringLiteral("SarocServer::stopFlow"));
    return true;
}

bool SarocServer::startFlow(Flow *flow)
{
    QList<LogMessage> messages;
    const bool queued = startFlowLocked(flow, messages);
    logAll(messages);
    return queued;
}

bool SarocServer::stopFlow(Flow *flow)
{
    QList<LogMessage> messages;
    const bool queued = stopFlowLocked(flow, messages);
    logAll(messages);
    return queued;
}

void SarocServer::requestFlowChange(const QString &key, bool byName, bool start)
{
    QList<LogMessage> messages;
    bool queued = false;
    {
        QMutexLocker locker(&m_flowsMutex);
        Flow *flow = byName ? getFlowByName(key, false) : getFlowById(key, false);
        if (!flow) {
            messages << flowMessage(SevError,
                                    byName ? QStringLiteral("Flow '%1' is not loaded")
                                           : QStringLiteral("Flow with internal ID = %1 is not loaded"),
                                    key, QString());
        } else {
            queued = start ? startFlowLocked(flow, messages) : stopFlowLocked(flow, messages);
            if (!queued) {
                const QString name = flow->getFlowName();
                messages << flowMessage(SevError,
                                        start ? QStringLiteral("Flow '%1' can't be activated")
                                              : QStringLiteral("Flow '%1' can't be deactivated"),
                                        name, name);
            }
        }
    }
    logAll(messages);
    if (!queued)
        return;
    QMutexLocker locker(&m_housekeepingMutex);
    if (m_pServiceThread)
        m_pServiceThread->wake();
    if (start && m_pActivityMonitor)
        m_pActivityMonitor->reset();
    locker.unlock();
    wakeDispatcher();
}

void SarocServer::startFlowById(const QString &id)
{
    requestFlowChange(id, false, true);
}

void SarocServer::startFlowByName(const QString &name)
{
    requestFlowChange(name, true, true);
}

void SarocServer::stopFlowById(const QString &id)
{
    requestFlowChange(id, false, false);
}

void SarocServer::stopFlowByName(const QString &name)
{
    requestFlowChange(name, true, false);
}

bool SarocServer::stopAllFlows(QStringList &pending)
{
    pending.clear();
    QList<LogMessage> messages;
    {
        QMutexLocker locker(&m_flowsMutex);
        for (auto it = m_flows.begin(); it != m_flows.end(); ++it) {
            const FlowState state = it->state;
            if (state == FlowRunning && it->flow)
                stopFlowLocked(it->flow, messages);
            if (state == FlowStarting || state == FlowRunning || state == FlowStopping)
                pending.append(it.key());
        }
    }
    logAll(messages);
    if (!pending.isEmpty()) {
        // The service thread takes the flows down: at once, not at its next tick.
        QMutexLocker locker(&m_housekeepingMutex);
        if (m_pServiceThread)
            m_pServiceThread->wake();
    }
    return pending.isEmpty();
}

int SarocServer::flowsStillStopping() const
{
    QMutexLocker locker(&m_flowsMutex);
    int count = 0;
    for (auto it = m_flows.cbegin(); it != m_flows.cend(); ++it) {
        const FlowState state = it->state;
        if (state == FlowStarting || state == FlowRunning || state == FlowStopping)
            ++count;
    }
    return count;
}

// --- Service thread ---------------------------------------------------------------------

void SarocServer::processQueuedFlows()
{
    // The flows are taken from the queues under the flows lock and built or
    // taken down without it: the engine starts watchers and logs, and a
    // flow that is starting or stopping can be neither changed nor removed,
    // so its object stays valid meanwhile.
    for (;;) {
        Flow *flow = nullptr;
        {
            QMutexLocker locker(&m_flowsMutex);
            if (m_queuedFlows.isEmpty())
                break;
            flow = m_queuedFlows.takeFirst();
        }
        processStartingFlow(flow);
        startFlowTimers(flow);
    }
    QList<Flow *> stopping;
    {
        QMutexLocker locker(&m_flowsMutex);
        stopping = m_stoppingFlows.keys();
    }
    for (Flow *flow : std::as_const(stopping))
        processStoppingFlow(flow);
}

void SarocServer::processStartingFlow(Flow *flow)
{
    if (!flow) {
        log_assert(QStringLiteral("Invalid pointer to the flow"),
                   QStringLiteral("SarocServer::processStartingFlow"));
        return;
    }
    const QString name = flow->getFlowName();
    // Every activation (a designer's, one at the start) meets the check a
    // designer's submission meets, and says what it refuses.
    const bool valid = FlowValidator::validateStoredFlow(*flow);
    const QString refusal = valid ? QString() : FlowValidator::describeErrors(*flow);
    const bool built = valid && m_pFlowProcessor->process(flow);
    {
        QMutexLocker locker(&m_flowsMutex);
        if (!built && flowContainsGlobalProblemFolder(flow))
            m_globalProblemFolderActive = false;
        setFlowState(flow->getId(), built ? FlowRunning : FlowReady, false);
    }
    LogMessage told = flowMessage(built ? SevInfo : SevError,
                                  built ? QStringLiteral("Flow '%1' was activated")
                                        : QStringLiteral("Flow '%1' can't be activated"),
                                  name, name);
    if (!refusal.isEmpty())
        told.operation += QStringLiteral(": ") + refusal;
    logAll({told});
}

void SarocServer::startFlowTimers(Flow *flow)
{
    if (flow && getFlowState(flow->getId(), true) == FlowRunning)
        m_pFlowProcessor->startTimers(flow->getId());
}

void SarocServer::processStoppingFlow(Flow *flow)
{
    const QString context = QStringLiteral("SarocServer::processStoppingFlow");
    if (!flow) {
        log_assert(QStringLiteral("Invalid pointer to the flow"), context);
        return;
    }
    bool told = false;
    {
        QMutexLocker locker(&m_flowsMutex);
        const auto it = m_stoppingFlows.constFind(flow);
        if (it == m_stoppingFlows.constEnd()) {
            locker.unlock();
            log_assert(QStringLiteral("Flow has been already stopped"), context);
            return;
        }
        told = it.value();
    }
    const QString id = flow->getId();
    const QString name = flow->getFlowName();
    if (!told) {
        if (!m_pFlowProcessor->stop(id))
            logAll({flowMessage(SevError, QStringLiteral("Flow '%1' can't be deactivated"), name,
                                name)});
        {
            QMutexLocker locker(&m_flowsMutex);
            m_stoppingFlows.insert(flow, true);
        }
        log_debug(QStringLiteral("Flow IJT generation has been stopped. Waiting for all IJTProcessors: ")
                      + name,
                  context);
    }
    const bool jobs = m_pJobStarter && m_pJobStarter->containsJobs(id);
    const bool tickets = m_pJobQueue->containsActiveIJTs(id);
    if (jobs)
        log_debug(QStringLiteral("Stopped flow still contains Jobs: ") + name, context);
    if (tickets)
        log_debug(QStringLiteral("Stopped flow still contains active IJTs: ") + name, context);
    if (jobs || tickets)
        return;
    {
        QMutexLocker locker(&m_flowsMutex);
        m_stoppingFlows.remove(flow);
    }
    m_pJobQueue->removeFlowIJT(id);
    removeStripFolders(flow);
    m_pFlowProcessor->releaseScriptElements(flow);
    m_pFlowProcessor->remove(id);
    {
        QMutexLocker locker(&m_flowsMutex);
        if (flowContainsGlobalProblemFolder(flow))
            m_globalProblemFolderActive = false;
        setFlowState(id, FlowReady, false);
    }
    logAll({flowMessage(SevInfo, QStringLiteral("Flow '%1' was deactivated"), name, name)});
}

// --- Reactivation ---------------------------------------------------------------------------

void SarocServer::reactivateMemorizedFlows(bool afterCrash)
{
    const QString reactivateKey = QStringLiteral("FlowsToReactivate");
    const QString skipKey = QStringLiteral("FlowsToSkip");
    QString toReactivate;
    QString toSkip;
    // Read before the store is made: the preferences' lock is taken before
    // a store's, never under it.
    const bool reactivate = mServerSettings.getReactivateFlows();
    {
        const auto records = SettingsRecords::serverStore(QSettings::UserScope);
        toReactivate = SettingsRecords::text(*records, reactivateKey);
        toSkip = SettingsRecords::text(*records, skipKey);
        if (!reactivate || toReactivate.isEmpty()) {
            records->setValue(reactivateKey, QString());
            records->setValue(skipKey, QString());
            return;
        }
    }
    const QStringList skipped = toSkip.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &id : toReactivate.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString reason;
        if (afterCrash && skipped.contains(id)) {
            reason = QStringLiteral(
                "Flow %1 is not automatically reactivated since the server was terminated unexpectedly");
        } else if (getFlowState(id, true) != FlowReady) {
            reason = QStringLiteral("Flow %1 is not automatically reactivated since it is not ready");
        } else if (Flow *flow = getFlowById(id, true)) {
            // The folders are made (and tickets rewritten) without the flows
            // lock; the client lock keeps submissions and removals out.
            QMutexLocker client(&m_clientLock);
            if (!prepareFlowFolders(flow)) {
                const QString why = FlowValidator::describeErrors(*flow);
                reason = QStringLiteral("Flow %1 is not automatically reactivated since it is invalid");
                if (!why.isEmpty())
                    reason += QStringLiteral(": ") + why;
            }
        } else {
            reason = QStringLiteral("Flow %1 is not automatically reactivated since it can be found");
        }
        if (reason.isEmpty()) {
            log_debug(QStringLiteral("Reactivating memorized flow: ") + id,
                      QStringLiteral("SarocServer::reactivateMemorizedFlows"));
            startFlowById(id);
        } else {
            const QString name = getFlowName(id);
            logAll({flowMessage(SevWarning, reason, name, name)});
        }
    }
}

bool SarocServer::prepareFlowFolders(Flow *flow)
{
    if (!flow)
        return false;
    // The passes write the folders' paths into the flow; the flow file keeps
    // them, as a submission's does, so that the next start finds the same
    // folders (and the jobs waiting in them) instead of making new ones.
    const QString before = flow->toXmlString();
    const bool prepared = FlowValidator::setAutomanagedFolders(flow, true);
    if (flow->toXmlString() != before)
        storeFlowFile(*flow);
    return prepared;
}

bool SarocServer::storeFlowFile(const Flow &flow)
{
    const QString name = flow.getFlowName();
    const QString fileName = flow.getFileName();
    const QString folder = mServerSettings.getFlowsFolder();
    // The file is written under a name of its own and renamed over the old
    // one: a failed store leaves the old file as it was.
    if (fileName.isEmpty() || QFileInfo(fileName).fileName() != fileName || folder.isEmpty()
        || !flow.save(QDir(folder).filePath(fileName), false)) {
        LogMessage message = flowMessage(
            SevError,
            QStringLiteral("Flow file '%1' can't be stored with the paths of the flow's folders; the "
                           "old file is kept"),
            QDir(folder).filePath(fileName), name);
        logInterface()->log(message, false);
        return false;
    }
    return true;
}
