// The server side of the remote users' work with submit points and
// checkpoints: listings by the user's rights, submissions, the jobs waiting
// in checkpoints (information, report, routing, replacement), their locks,
// and the time-out pass that routes jobs which waited too long.
//
// No operation holds a lock while it works (file moves, ticket reads and
// saves, logging): each holds a use of its flow (FlowUse), so the flow stays
// loaded and unchanged while it is used (flow submissions and removals wait
// for the uses), and the operations on one checkpoint job hold a claim of
// the job (JobClaim), so they run one at a time for that job while the
// operations on other jobs and flows go on. The submit point and checkpoint
// objects live for one operation only.
#include "server/core/sarocserver.h"
#include "server/elements/checkpoint.h"
#include "server/elements/submitpoint.h"
#include "core/environment/clock.h"
#include "core/environment/encode.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/userdbmanager.h"
#include <QDateTime>
#include <QMutexLocker>
#include <memory>

using namespace DVCore;

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString kInvalidFlow = QStringLiteral("Invalid flow pointer: ");

QString errorText()
{
    return LocalizeManager::instance()->getLocalizedOperation(
        QStringLiteral("Error: see logs for details"), -1, QStringLiteral("Logging"));
}

// The element with exactly this "Id" (ids are unique in a flow) when it is
// of `type`; null otherwise.
FlowObject findElement(const Flow *flow, const QString &type, const QString &elementId)
{
    const FlowObject object = flow->getFlowObject(elementId);
    if (object.isNull() || object.getFieldAsString(XMLKey::TYPE) != type)
        return FlowObject();
    return object;
}

// The ids of the flow's elements of `type` the rights allow.
void listPoints(Flow *flow, const SarocServer::PointRights &rights, const QString &type,
                QStringList &ids)
{
    for (const FlowObject &object : flow->getFlowObjects(type)) {
        const QString id = object.getProperty(QStringLiteral("Id"));
        if (rights.allows(id))
            ids.append(id);
    }
}

// A client's job name becomes one name in the submit point's folder: NFC,
// control and replacement characters as "_". Empty when what is left is
// not one safe name (empty, ".", "..", or a separator in it).
QString cleanJobName(const QString &jobName)
{
    const QString cleaned = Tamsel::Encode::normalizeFilepathForLocal(jobName);
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..")
        || cleaned.contains(QLatin1Char('/')) || cleaned.contains(QChar(0)))
        return QString();
    return cleaned;
}

// The job's ticket says a routing decision has taken it (it waits to be
// moved on).
bool routedAlready(const QString &jobId)
{
    std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJTByPrefix(jobId));
    return ticket && ticket->getState() == IJTStateCopied;
}

// The moment a job that entered a checkpoint at `entered` times out.
QDateTime timeoutDeadline(const QDateTime &entered, int delay, const QString &unit)
{
    if (unit == XMLValues::MINUTES)
        return entered.addSecs(qint64(delay) * 60);
    if (unit == XMLValues::HOURS)
        return entered.addSecs(qint64(delay) * 3600);
    if (unit == XMLValues::DAYS)
        return entered.addDays(delay);
    return entered;
}

} // namespace

// --- Uses of flows and claims of jobs --------------------------------------------------------

SarocServer::FlowUse::FlowUse(SarocServer &server, const QString &flowId)
    : m_server(server), m_flowId(flowId)
{
    // Under the client lock: a removal or submission that holds it waits
    // for the uses taken before and lets no new one start meanwhile.
    QMutexLocker client(&server.m_clientLock);
    m_flow = server.getFlowById(flowId);
    if (!m_flow)
        return;
    QMutexLocker state(&server.m_clientStateMutex);
    ++server.m_flowUses[flowId];
}

SarocServer::FlowUse::~FlowUse()
{
    if (!m_flow)
        return;
    QMutexLocker state(&m_server.m_clientStateMutex);
    const auto it = m_server.m_flowUses.find(m_flowId);
    if (it != m_server.m_flowUses.end() && --it.value() <= 0)
        m_server.m_flowUses.erase(it);
    m_server.m_clientStateChanged.wakeAll();
}

void SarocServer::waitForFlowUses(const QString &flowId)
{
    QMutexLocker state(&m_clientStateMutex);
    while (m_flowUses.value(flowId) > 0)
        m_clientStateChanged.wait(&m_clientStateMutex);
}

SarocServer::JobClaim::JobClaim(SarocServer &server, const QString &jobId)
    : m_server(server), m_key(jobId.toLower())
{
    QMutexLocker state(&server.m_clientStateMutex);
    while (server.m_claimedJobs.contains(m_key))
        server.m_clientStateChanged.wait(&server.m_clientStateMutex);
    server.m_claimedJobs.insert(m_key);
}

SarocServer::JobClaim::~JobClaim()
{
    QMutexLocker state(&m_server.m_clientStateMutex);
    m_server.m_claimedJobs.remove(m_key);
    m_server.m_clientStateChanged.wakeAll();
}

// --- Finding the points ------------------------------------------------------------------

SarocServer::PointRights SarocServer::pointRights(const QString &flowId, const QString &userName,
                                                  const QString &type)
{
    PointRights rights;
    if (type == XMLValues::SUBMITPOINT)
        UserDBManager::selectUserSubmitPoints(userName, flowId, rights.all, rights.ids);
    else
        UserDBManager::selectUserCheckpoints(userName, flowId, rights.all, rights.ids);
    return rights;
}

namespace {

// The element of that type in the flow when the rights allow it; null
// otherwise (an unknown flow is a debug message).
FlowObject allowedElement(const Flow *flow, const QString &type, const QString &flowId,
                          const QString &elementId, const SarocServer::PointRights &rights,
                          const QString &context)
{
    if (!flow) {
        log_debug(kInvalidFlow + flowId, context);
        return FlowObject();
    }
    if (!rights.allows(elementId))
        return FlowObject();
    return findElement(flow, type, elementId);
}

// The point of that type in the flow when the rights allow it, made and
// valid; null otherwise.
template<typename Point>
std::unique_ptr<Point> usablePoint(SarocServer *server, Flow *flow, const QString &type,
                                   const QString &flowId, const QString &elementId,
                                   const QString &userName, const SarocServer::PointRights &rights,
                                   const QString &context)
{
    const FlowObject element = allowedElement(flow, type, flowId, elementId, rights, context);
    if (element.isNull())
        return nullptr;
    auto point = std::make_unique<Point>(element, userName, flow, server);
    if (!point->isValid())
        return nullptr;
    return point;
}

} // namespace

std::unique_ptr<SubmitPoint> SarocServer::miraboGetSubmitPoint(const QString &flowId,
                                                               const QString &elementId,
                                                               const QString &userName,
                                                               const PointRights &rights)
{
    return usablePoint<SubmitPoint>(this, getFlowById(flowId), XMLValues::SUBMITPOINT, flowId,
                                    elementId, userName, rights,
                                    QStringLiteral("SarocServer::miraboGetSubmitPoint"));
}

std::unique_ptr<Checkpoint> SarocServer::miraboGetCheckpoint(const QString &flowId,
                                                             const QString &elementId,
                                                             const QString &userName,
                                                             const PointRights &rights)
{
    return usablePoint<Checkpoint>(this, getFlowById(flowId), XMLValues::CHECKPOINT, flowId,
                                   elementId, userName, rights,
                                   QStringLiteral("SarocServer::miraboGetCheckpoint"));
}

void SarocServer::miraboGetSubmitPoints(const QString &flowId, const QString &userName,
                                        QStringList &ids)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::SUBMITPOINT);
    const FlowUse use(*this, flowId);
    Flow *flow = use.flow();
    if (!flow) {
        log_debug(kInvalidFlow + flowId, QStringLiteral("SarocServer::miraboGetSubmitPoints"));
        return;
    }
    listPoints(flow, rights, XMLValues::SUBMITPOINT, ids);
}

void SarocServer::miraboGetCheckpoints(const QString &flowId, const QString &userName,
                                       QStringList &ids)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    Flow *flow = use.flow();
    if (!flow) {
        log_debug(kInvalidFlow + flowId, QStringLiteral("SarocServer::miraboGetCheckpoints"));
        return;
    }
    listPoints(flow, rights, XMLValues::CHECKPOINT, ids);
}

// --- Submit points -------------------------------------------------------------------------

QString SarocServer::miraboGetSubmitPointName(const QString &flowId, const QString &elementId,
                                              const QString &userName, QList<MetadataToFill> &fields)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::SUBMITPOINT);
    const FlowUse use(*this, flowId);
    QString result = errorText();
    if (std::unique_ptr<SubmitPoint> point =
            miraboGetSubmitPoint(flowId, elementId, userName, rights)) {
        result = point->getName();
        fields = point->getMetadataToFill();
    }
    return result;
}

QString SarocServer::miraboPutSubmitPointJob(const QString &flowId, const QString &elementId,
                                             const QString &jobName, const QString &receivedPath,
                                             const QString &userName,
                                             QList<MetadataToFill> &metadata, const QString &origin)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::SUBMITPOINT);
    const FlowUse use(*this, flowId);
    std::unique_ptr<SubmitPoint> point = miraboGetSubmitPoint(flowId, elementId, userName, rights);
    if (!point)
        return QString();
    const QString name = cleanJobName(jobName);
    if (name.isEmpty()) {
        log_error(QStringLiteral("Invalid job name: ") + jobName,
                  QStringLiteral("SarocServer::miraboPutSubmitPointJob"));
        return QString();
    }
    return point->fireJob(receivedPath, name, userName, metadata, origin);
}

// --- Checkpoints ---------------------------------------------------------------------------

QString SarocServer::miraboGetCheckpointNameAndJobs(const QString &flowId, const QString &elementId,
                                                    const QString &userName, QStringList &jobIds,
                                                    bool all)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    QString result = errorText();
    QString flowName;
    QString backingFolder;
    {
        // Polled often: only what the list needs is read, no checkpoint is
        // made.
        const FlowUse use(*this, flowId);
        const Flow *flow = use.flow();
        const FlowObject element =
            allowedElement(flow, XMLValues::CHECKPOINT, flowId, elementId, rights,
                           QStringLiteral("SarocServer::miraboGetCheckpoint"));
        QString name;
        if (element.isNull() || !Checkpoint::listing(element, flow, name, backingFolder))
            return result;
        result = name;
        flowName = flow->getFlowName();
    }
    // The folder and the tickets are read without the flow: a flow removed
    // meanwhile leaves its folder to be listed. A job routed or moved
    // meanwhile is left out (or still listed) as it would be a moment later
    // (or earlier).
    Checkpoint::listJobs(backingFolder, flowName, result, jobIds, all);
    return result;
}

bool SarocServer::miraboGetCheckpointJob(const QString &flowId, const QString &elementId,
                                         const QString &jobId, const QString &userName,
                                         JobInfo &info, bool skipCopied)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    const JobClaim claim(*this, jobId);
    std::unique_ptr<Checkpoint> point = miraboGetCheckpoint(flowId, elementId, userName, rights);
    return point && point->getJobInfo(jobId, info, skipCopied);
}

QString SarocServer::miraboGetCheckpointJobRows(const QString &flowId, const QString &elementId,
                                               const QString &userName, bool all,
                                               bool skipCopied, QStringList &jobIds,
                                               QList<JobInfo> &rows)
{
    jobIds.clear();
    rows.clear();
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    QString result = errorText();
    // The flow is used for the whole list: the rows are read with it. No
    // job is claimed: a job routed meanwhile is listed as it was a moment
    // before, as in a list of ids.
    const FlowUse use(*this, flowId);
    std::unique_ptr<Checkpoint> point = miraboGetCheckpoint(flowId, elementId, userName, rights);
    if (!point)
        return result;
    result = point->getName();
    point->getJobs(jobIds, userName, all);
    rows = point->getJobRows(jobIds, skipCopied);
    return result;
}

bool SarocServer::miraboGetCheckpointJobReport(const QString &flowId, const QString &elementId,
                                               const QString &jobId, const QString &userName,
                                               QString &reportPath)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    const JobClaim claim(*this, jobId);
    reportPath.clear();
    std::unique_ptr<Checkpoint> point = miraboGetCheckpoint(flowId, elementId, userName, rights);
    if (!point)
        return false;
    JobInfo info;
    if (!point->getJobInfo(jobId, info, false))
        return false;
    reportPath = point->getReportDataset(info);
    return true;
}

bool SarocServer::miraboPushCheckpointJob(const QString &flowId, const QString &elementId,
                                          const QString &jobId, const QString &userName,
                                          const PushJobInfo &decision, QString *refusal)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    const JobClaim claim(*this, jobId);
    std::unique_ptr<Checkpoint> point = miraboGetCheckpoint(flowId, elementId, userName, rights);
    if (!point || !use.flow())
        return false;
    // A decision that names none of the checkpoint's outgoing connections
    // leaves the job waiting: the checkpoint would park it in the problem
    // jobs as taken by no connection. Other ids beside one of them are not
    // followed, as ever.
    QStringList outgoing;
    for (const FlowObject &connection : use.flow()->getOutgoingConnections(elementId))
        outgoing.append(connection.getProperty(QStringLiteral("Id")));
    bool followed = false;
    for (const QString &id : decision.connectionIds)
        followed = followed || outgoing.contains(id);
    if (!followed) {
        QString reason;
        if (decision.connectionIds.isEmpty())
            reason = QStringLiteral("The routing of job '%1' names no connection").arg(jobId);
        else if (decision.connectionIds.size() == 1)
            reason = QStringLiteral("Connection '%1' is not an outgoing connection of checkpoint "
                                    "'%2'")
                         .arg(decision.connectionIds.first(), elementId);
        else
            reason = QStringLiteral("None of the connections '%1' is an outgoing connection of "
                                    "checkpoint '%2'")
                         .arg(decision.connectionIds.join(QStringLiteral("', '")), elementId);
        log_error(reason + QStringLiteral("; job %1 stays waiting").arg(jobId),
                  QStringLiteral("SarocServer::miraboPushCheckpointJob"));
        if (refusal)
            *refusal = reason;
        return false;
    }
    return point->fireJob(jobId, decision, true);
}

bool SarocServer::miraboReplaceCheckpointJob(const QString &flowId, const QString &elementId,
                                             const QString &jobId, const QString &userName,
                                             const QString &receivedPath,
                                             const PushJobInfo &decision)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    const JobClaim claim(*this, jobId);
    // A user who may not use the checkpoint changes nothing of the job.
    if (!rights.allows(elementId))
        return false;
    bool result = false;
    std::unique_ptr<Checkpoint> point = miraboGetCheckpoint(flowId, elementId, userName, rights);
    if (point && routedAlready(jobId)) {
        // A user's routing came first: replacing now would route the job a
        // second time, with the new file behind the first routing's back.
        log_error(QStringLiteral("Job has already been routed: ") + jobId,
                  QStringLiteral("SarocServer::miraboReplaceCheckpointJob"));
    } else if (point) {
        result = point->replaceJob(jobId, receivedPath, false);
        if (result)
            result = point->fireJob(jobId, decision, false);
    }
    point.reset();
    miraboSetJobRelockableImpl(jobId);
    if (!result && !jobId.isEmpty()) {
        // The client service took the job before the upload; a job that was
        // not routed is offered again. A job already routed (its ticket says
        // so) keeps its mark: offering it again would route it twice.
        if (!routedAlready(jobId))
            FileManager::instance()->releaseJobByCheckpoint(jobId);
    }
    return result;
}

// --- Job locks -------------------------------------------------------------------------------

bool SarocServer::userMayUseCheckpointJob(const QString &flowId, const QString &elementId,
                                          const QString &jobId, const QString &userName,
                                          const PointRights &rights)
{
    if (jobId.isEmpty())
        return false;
    std::unique_ptr<Checkpoint> point = miraboGetCheckpoint(flowId, elementId, userName, rights);
    return point && point->jobExists(jobId, QString());
}

QString SarocServer::miraboGetCheckpointJobLockImpl(const QString &jobId, bool &known)
{
    known = false;
    FileManager *files = FileManager::instance();
    if (files->jobIsAcquiredByCheckpoint(jobId))
        return QString();
    std::unique_ptr<IJT> ticket(files->getFileIJTByPrefix(jobId));
    if (!ticket)
        return QString();
    known = true;
    return ticket->getCheckpointLock();
}

bool SarocServer::miraboSetCheckpointJobLockImpl(const QString &jobId, const QString &lockText)
{
    FileManager *files = FileManager::instance();
    if (files->jobIsAcquiredByCheckpoint(jobId))
        return false;
    std::unique_ptr<IJT> ticket(files->getFileIJTByPrefix(jobId));
    if (!ticket || miraboIsJobUnrelockableImpl(jobId))
        return false;
    ticket->setCheckpointLock(lockText);
    return ticket->save();
}

bool SarocServer::miraboIsJobUnrelockableImpl(const QString &jobId) const
{
    QMutexLocker state(&m_clientStateMutex);
    return m_unrelockableJobs.contains(jobId, Qt::CaseInsensitive);
}

bool SarocServer::miraboSetJobUnrelockableImpl(const QString &jobId, const QString &lockText)
{
    bool known = false;
    const QString lock = miraboGetCheckpointJobLockImpl(jobId, known);
    if (!known || lock != lockText)
        return false;
    QMutexLocker state(&m_clientStateMutex);
    if (m_unrelockableJobs.contains(jobId, Qt::CaseInsensitive))
        return false;
    m_unrelockableJobs.append(jobId);
    return true;
}

bool SarocServer::miraboSetJobRelockableImpl(const QString &jobId)
{
    QMutexLocker state(&m_clientStateMutex);
    // Every spelling of the id goes: one left behind would keep the job
    // unrelockable after it was reported relockable.
    return m_unrelockableJobs.removeIf(
               [&jobId](const QString &id) { return id.compare(jobId, Qt::CaseInsensitive) == 0; })
        > 0;
}

QString SarocServer::miraboGetCheckpointJobLock(const QString &flowId, const QString &elementId,
                                                const QString &jobId, const QString &userName,
                                                bool &known)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    const JobClaim claim(*this, jobId);
    known = false;
    if (!userMayUseCheckpointJob(flowId, elementId, jobId, userName, rights))
        return QString();
    return miraboGetCheckpointJobLockImpl(jobId, known);
}

QString SarocServer::checkpointLockUser(const QString &lockText)
{
    // The address in parentheses comes last and holds no " (": the user
    // name is everything before the last one.
    const qsizetype open = lockText.lastIndexOf(QLatin1String(" ("));
    if (open < 0 || !lockText.endsWith(QLatin1Char(')')))
        return lockText;
    return lockText.left(open);
}

bool SarocServer::miraboSetCheckpointJobLock(const QString &flowId, const QString &elementId,
                                             const QString &jobId, const QString &userName,
                                             const QString &lockText, QString *heldBy)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    // Under the job's claim no other client call comes between the check
    // of the current lock and the write.
    const JobClaim claim(*this, jobId);
    if (!userMayUseCheckpointJob(flowId, elementId, jobId, userName, rights))
        return false;
    bool known = false;
    const QString current = miraboGetCheckpointJobLockImpl(jobId, known);
    if (known && !current.isEmpty() && checkpointLockUser(current) != userName) {
        if (heldBy)
            *heldBy = current;
        return false;
    }
    return miraboSetCheckpointJobLockImpl(jobId, lockText);
}

bool SarocServer::miraboSetJobUnrelockable(const QString &flowId, const QString &elementId,
                                           const QString &jobId, const QString &userName,
                                           const QString &lockText)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    const JobClaim claim(*this, jobId);
    return userMayUseCheckpointJob(flowId, elementId, jobId, userName, rights)
        && miraboSetJobUnrelockableImpl(jobId, lockText);
}

bool SarocServer::miraboSetJobRelockable(const QString &flowId, const QString &elementId,
                                         const QString &jobId, const QString &userName)
{
    const PointRights rights = pointRights(flowId, userName, XMLValues::CHECKPOINT);
    const FlowUse use(*this, flowId);
    const JobClaim claim(*this, jobId);
    return userMayUseCheckpointJob(flowId, elementId, jobId, userName, rights)
        && miraboSetJobRelockableImpl(jobId);
}

// --- Time-outs -------------------------------------------------------------------------------

void SarocServer::timeoutPushJob(const QString &flowId)
{
    const FlowUse use(*this, flowId);
    const QString context = QStringLiteral("SarocServer::timeoutPushJob");
    Flow *flow = use.flow();
    if (!flow) {
        log_debug(kInvalidFlow + flowId, context);
        return;
    }
    for (const FlowObject &element : flow->getFlowObjects(XMLValues::CHECKPOINT)) {
        if (!element.getFieldAsBool(XMLKey::FAILJOBSAFTERTIMEOUT))
            continue;
        const QString failConnection = element.getFieldAsString(XMLKey::FAILCONNECTION);
        const int delay = element.getFieldAsInt(XMLKey::TIMEOUTDELAY);
        const QString unit = element.getFieldAsString(XMLKey::UNIT);
        // No time-out, or a negative one that would fail every job at once.
        if (delay <= 0)
            continue;
        // The pass acts for no user: the checkpoint is built without the
        // rights test of the client operations.
        Checkpoint point(element, QString(), flow, this);
        if (!point.isValid())
            continue;
        QList<QString> jobIds;
        point.getJobs(jobIds, QString(), false);
        const QDateTime now = Clock::now();
        for (const QString &jobId : std::as_const(jobIds)) {
            // A user's routing of the job waits, or comes first and leaves
            // it routed (skipped below).
            const JobClaim claim(*this, jobId);
            JobInfo info;
            if (!point.getJobInfo(jobId, info, true))
                continue;
            const QDateTime entered = QDateTime::fromString(info.checkpointEnterTime, kTimeFormat);
            if (!entered.isValid()) {
                // Without a readable enter time the job's wait can't be
                // measured; it stays for the users to decide.
                log_debug(QStringLiteral("Checkpoint enter time can't be read: ") + jobId, context);
                continue;
            }
            if (now < timeoutDeadline(entered, delay, unit))
                continue;
            PushJobInfo decision;
            decision.jobName = info.jobName;
            if (!failConnection.isEmpty()) {
                for (const ConnectionInfo &connection : std::as_const(info.connections)) {
                    if (connection.connectionName == failConnection)
                        decision.connectionIds.append(connection.connectionId);
                }
            }
            if (point.getRequiresMetadata())
                decision.metadata = info.metadataToFill;
            point.fireJob(jobId, decision, true);
        }
    }
}
