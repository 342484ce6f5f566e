// The client service's operation bodies of flows, submit points,
// checkpoints, job information, locks reading, progress and logs (file
// transfer and routing: mirabotransfer.cpp). Each checks the caller
// (MIRABO_FRAME), converts the texts, calls the server core and fills the
// answer; the core answers only for the points the user's group may use.
// Several run at once, each on the serving thread of its connection.
#include "server/service/mirabobodies_p.h"
#include "server/service/mirabowire_p.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include <QDateTime>

using namespace MiraboWire;

namespace {

// Answers a client's questions about flows, their submit points and checkpoints, waiting jobs,
// progress and logs. A handler takes `core` and `caller` from MIRABO_FRAME, passes the user name
// on where the answer depends on the user, and turns the result into wire types with toWire.
// CheckConnect and GetStatus do without the frame, since they also answer callers it would refuse.
// GetFlowList07, GetSubmitPoints07 and GetCheckPoints07 gather in one answer what the older
// operations give piece by piece. The handlers keep no changing state of their own, so calls
// running at once meet only in the core.
const QString kInvalidFlow = QStringLiteral("<invalid flow>");
// Selected by the `iso` flag of basicGetLogData, both to read the client's `lastTime` and to write
// the header row, so a change here alters what clients must send as well as what they get.
const QString kIsoFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ");
const QString kPlainFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");

// One description of a waiting job; a job the core could not describe
// gives the row of a new JobInfo.
mirabo::JobStatus jobStatus(SarocServer *core, const QString &flowId, const QString &checkpointId,
                            const QString &jobId, const QString &userName, bool skipCopied)
{
    JobInfo info;
    // On failure the record is replaced as a whole, so that nothing the core may have filled in
    // before giving up reaches the client.
    if (!core->miraboGetCheckpointJob(flowId, checkpointId, jobId, userName, info, skipCopied))
        info = JobInfo();
    return toWire(info);
}

// The rows of a job list: each id with its description.
std::vector<mirabo::JobIdStatus> jobRows(const QStringList &ids, const QList<JobInfo> &rows)
{
    std::vector<mirabo::JobIdStatus> wire;
    wire.reserve(size_t(ids.size()));
    // Ids and descriptions are paired by position, so both lists must come from the same core
    // call. The ids decide the length: with three ids and two descriptions the third row carries
    // its id and a new JobInfo, and a surplus description is dropped.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        mirabo::JobIdStatus row;
        row.jobId = toWire(ids[i]);
        // The wire type holds the description as a list; it gets exactly one element here, even
        // for a job without a description.
        row.jobInfo.push_back(toWire(i < rows.size() ? rows[i] : JobInfo()));
        wire.push_back(row);
    }
    return wire;
}

} // namespace

namespace mirabo {

// Shows only that the service answers: neither the credentials nor the presence of the server core
// is looked at, so success here says nothing about either.
int mirabo__CheckConnect(struct soap *, int &param_1)
{
    param_1 = 1;
    return SOAP_OK;
}

// The whole check lies in MIRABO_FRAME. Getting past it is the success, and the client reads the
// result from the return code, not from the number.
int mirabo__CheckUserNameAndPass(struct soap *soap, int &)
{
    MIRABO_FRAME(soap)
    Q_UNUSED(core)
    return SOAP_OK;
}

// Nothing is released here; beyond the check of the caller the operation has no effect of its own.
int mirabo__CloseConnection(struct soap *soap, int &)
{
    MIRABO_FRAME(soap)
    Q_UNUSED(core)
    return SOAP_OK;
}

// No fault for refused credentials: a client reads their state here.
int mirabo__GetStatus(struct soap *soap, std::vector<Status> &res)
{
    const ClientConnectionInfo caller = ConnectionManager::getConnectionInfo(soap);
    SarocServer *const core = MiraboBodies::server();
    // Without MIRABO_FRAME this body has to look for the core itself, and must do so before asking
    // it for the server name below.
    if (!core)
        return MiraboBodies::serverMissing(soap);
    Status status;
    status.mServerName = toWire(core->miraboGetServerName());
    status.mStatus = toWire(ConnectionManager::isValidClient(caller)
                                ? QStringLiteral("Connected")
                                : QStringLiteral("Wrong user or password"));
    res.clear();
    res.push_back(status);
    return SOAP_OK;
}

int mirabo__GetCompressClientJobs(struct soap *soap, bool &param_2)
{
    MIRABO_FRAME(soap)
    Q_UNUSED(core)
    // Whether a client is to compress what it sends: never, since a
    // compressed request is refused. The preference "Compress client jobs"
    // now governs only the answers of DownloadFile08.
    param_2 = false;
    return SOAP_OK;
}

// The state travels as the bare number of the core's enumeration, so renumbering those values
// would change what existing clients read.
int mirabo__GetFlowState(struct soap *soap, std::wstring flowId, int &FlowState)
{
    MIRABO_FRAME(soap)
    FlowState = static_cast<int>(core->getFlowState(toQt(flowId), true));
    return SOAP_OK;
}

int mirabo__GetFlowList(struct soap *soap, std::vector<std::wstring> &flowList)
{
    MIRABO_FRAME(soap)
    flowList = toWire(core->listLoadedFlows());
    return SOAP_OK;
}

int mirabo__GetFlowName(struct soap *soap, std::wstring flowId, std::wstring &flowName)
{
    MIRABO_FRAME(soap)
    const QString name = core->getFlowName(toQt(flowId));
    // A flow without a name is answered with the placeholder text and SOAP_OK, not with a fault; a
    // client has to compare the text to notice it.
    flowName = toWire(name.isEmpty() ? kInvalidFlow : name);
    return SOAP_OK;
}

int mirabo__GetFlowList07(struct soap *soap, std::vector<FlowInfo07> &flowList)
{
    MIRABO_FRAME(soap)
    flowList.clear();
    // The list and each name come from separate core calls. An id whose name comes back empty, for
    // instance because its flow went away in between, still keeps its row, with the placeholder as
    // its name.
    for (const QString &id : core->listLoadedFlows()) {
        const QString name = core->getFlowName(id);
        FlowInfo07 flow;
        flow.flowId = toWire(id);
        flow.flowName = toWire(name.isEmpty() ? kInvalidFlow : name);
        flowList.push_back(flow);
    }
    return SOAP_OK;
}

int mirabo__GetSubmitPoints(struct soap *soap, std::wstring flowId,
                            std::vector<std::wstring> &submitPoints)
{
    MIRABO_FRAME(soap)
    QStringList ids;
    core->miraboGetSubmitPoints(toQt(flowId), caller.userName, ids);
    submitPoints = toWire(ids);
    return SOAP_OK;
}

int mirabo__GetCheckPoints(struct soap *soap, std::wstring flowId,
                           std::vector<std::wstring> &checkPoints)
{
    MIRABO_FRAME(soap)
    QStringList ids;
    core->miraboGetCheckpoints(toQt(flowId), caller.userName, ids);
    checkPoints = toWire(ids);
    return SOAP_OK;
}

int mirabo__GetSubmitPointName(struct soap *soap, std::wstring flowId, std::wstring submitPointId,
                               std::vector<SubmitPointData> &submitPointData)
{
    MIRABO_FRAME(soap)
    QList<DVCore::MetadataToFill> fields;
    SubmitPointData data;
    // One core call yields both the name and the metadata fields, so `fields` may be converted
    // only after it.
    data.name = toWire(core->miraboGetSubmitPointName(toQt(flowId), toQt(submitPointId),
                                                      caller.userName, fields));
    data.metadata = toWire(fields);
    submitPointData.clear();
    submitPointData.push_back(data);
    return SOAP_OK;
}

int mirabo__GetCheckPointName(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                              std::wstring &checkPointName)
{
    MIRABO_FRAME(soap)
    QStringList jobIds;
    // The core gives name and jobs together; the job ids are dropped here.
    checkPointName = toWire(core->miraboGetCheckpointNameAndJobs(
        toQt(flowId), toQt(checkPointId), caller.userName, jobIds, false));
    return SOAP_OK;
}

int mirabo__GetCheckpointJobs(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                              std::vector<std::wstring> &jobIds)
{
    MIRABO_FRAME(soap)
    QStringList ids;
    core->miraboGetCheckpointNameAndJobs(toQt(flowId), toQt(checkPointId), caller.userName, ids,
                                         false);
    jobIds = toWire(ids);
    return SOAP_OK;
}

int mirabo__GetCheckpointJobsCount(struct soap *soap, std::wstring flowId,
                                   std::wstring checkPointId, int &jobs)
{
    MIRABO_FRAME(soap)
    QStringList ids;
    core->miraboGetCheckpointNameAndJobs(toQt(flowId), toQt(checkPointId), caller.userName, ids,
                                         false);
    // The count is taken from the full id list, so this costs the core as much as
    // GetCheckpointJobs. The arguments are the same too, which keeps the two answers in step.
    jobs = static_cast<int>(ids.size());
    return SOAP_OK;
}

int mirabo__GetCheckpointJobInfo(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                                 std::wstring jobId, std::vector<JobStatus> &jobInfo)
{
    MIRABO_FRAME(soap)
    jobInfo.clear();
    // The answer has one element even when the core can't describe the job; a client can't tell
    // that case by the length of the list.
    jobInfo.push_back(jobStatus(core, toQt(flowId), toQt(checkPointId), toQt(jobId),
                                caller.userName, false));
    return SOAP_OK;
}

int mirabo__GetCheckpointJobsInfo(struct soap *soap, std::wstring flowId,
                                  std::wstring checkPointId, std::vector<JobIdStatus> &jobInfos)
{
    MIRABO_FRAME(soap)
    QStringList ids;
    QList<JobInfo> rows;
    // Ids and descriptions are fetched in one call, not job by job through jobStatus, so that they
    // belong together when jobRows pairs them.
    core->miraboGetCheckpointJobRows(toQt(flowId), toQt(checkPointId), caller.userName, false,
                                     false, ids, rows);
    jobInfos = jobRows(ids, rows);
    return SOAP_OK;
}

int mirabo__GetCheckPoints07(struct soap *soap, std::vector<std::wstring> flowIds, int withJobs,
                             std::vector<CheckPoints07> &checkPoints)
{
    MIRABO_FRAME(soap)
    checkPoints.clear();
    // The answer follows the request entry by entry: a flow asked for twice appears twice, and one
    // for which the core gives no checkpoints still gets an entry, with an empty list.
    for (const std::wstring &wireId : flowIds) {
        const QString flow = toQt(wireId);
        CheckPoints07 points;
        points.flowId = wireId;
        QStringList cpIds;
        core->miraboGetCheckpoints(flow, caller.userName, cpIds);
        for (const QString &cpId : std::as_const(cpIds)) {
            CheckPointInfo07 point;
            point.cpId = toWire(cpId);
            QStringList jobIds;
            // Any value but zero asks for the job descriptions. With zero, `cpJobs` stays empty
            // while the name and the count are still filled in.
            if (withJobs != 0) {
                QList<JobInfo> rows;
                point.cpName = toWire(core->miraboGetCheckpointJobRows(
                    flow, cpId, caller.userName, true, true, jobIds, rows));
                point.cpJobs = jobRows(jobIds, rows);
            } else {
                point.cpName = toWire(core->miraboGetCheckpointNameAndJobs(
                    flow, cpId, caller.userName, jobIds, true));
            }
            // Both branches fill `jobIds`, so the count holds without descriptions too: four
            // waiting ids and `withJobs` 0 give a count of 4 beside an empty `cpJobs`.
            point.cpJobsCount = static_cast<int>(jobIds.size());
            points.checkPoints.push_back(point);
        }
        checkPoints.push_back(points);
    }
    return SOAP_OK;
}

int mirabo__GetSubmitPoints07(struct soap *soap, std::vector<std::wstring> flowIds,
                              std::vector<SubmitPoints07> &submitPoints)
{
    MIRABO_FRAME(soap)
    submitPoints.clear();
    // As in GetCheckPoints07, each requested id gets its own entry in the order asked, with the
    // client's text sent back unchanged.
    for (const std::wstring &wireId : flowIds) {
        const QString flow = toQt(wireId);
        SubmitPoints07 points;
        points.flowId = wireId;
        QStringList spIds;
        core->miraboGetSubmitPoints(flow, caller.userName, spIds);
        for (const QString &spId : std::as_const(spIds)) {
            SubmitPointInfo07 point;
            point.spId = toWire(spId);
            QList<DVCore::MetadataToFill> fields;
            point.spData.name =
                toWire(core->miraboGetSubmitPointName(flow, spId, caller.userName, fields));
            point.spData.metadata = toWire(fields);
            points.submitPoints.push_back(point);
        }
        submitPoints.push_back(points);
    }
    return SOAP_OK;
}

int mirabo__GetJobLockStatus(struct soap *soap, std::wstring flowId, std::wstring checkPointId,
                             std::wstring jobId, std::wstring &userName)
{
    MIRABO_FRAME(soap)
    bool known = false;
    // Only a job waiting in a checkpoint the user may use is known.
    const QString owner = core->miraboGetCheckpointJobLock(toQt(flowId), toQt(checkPointId),
                                                           toQt(jobId), caller.userName, known);
    // The owner alone can't settle the answer: `known` separates a waiting job whose owner text is
    // empty, which is a success, from a job that isn't waiting there, which is refused.
    userName = toWire(owner);
    if (known)
        return SOAP_OK;
    return BodyFaults::refused(
        soap, MiraboBodies::notWaiting(toQt(flowId), toQt(checkPointId), toQt(jobId)));
}

int mirabo__GetProgressData(struct soap *soap, int lastHours, std::vector<ProgressRecord> &logs)
{
    MIRABO_FRAME(soap)
    QList<MiraboProgress> records;
    // `lastHours` goes to the core as received, zero and negative values included.
    core->miraboGetProgressInfo(caller.userName, lastHours, records);
    logs.clear();
    for (const MiraboProgress &record : std::as_const(records))
        logs.push_back(toWire(record));
    return SOAP_OK;
}

// Shared body of GetLogData and GetLogData07; `iso` selects the time format and is also passed to
// the core. The answer is never empty on success, since a header row with record id 0 precedes the
// log records.
int basicGetLogData(struct soap *soap, const std::wstring &lastTime,
                    std::vector<LoggedRecord> &logs, bool iso)
{
    MIRABO_FRAME(soap)
    const QString format = iso ? kIsoFormat : kPlainFormat;
    // A text that doesn't fit the format gives an invalid QDateTime, not a fault, and the core
    // receives it like that.
    const QDateTime since = QDateTime::fromString(toQt(lastTime), format);
    LoggedRecord header;
    header.recId = 0;
    // The clock is read before the records are fetched. Read afterwards, it could lie past a
    // record that was logged in between and is not in this answer.
    header.timeStamp = toWire(QDateTime::currentDateTime().toString(format));
    QList<MiraboLog> records;
    core->miraboGetLogInfo(caller.userName, since, records, iso);
    logs.clear();
    // In the ISO form the header repeats the time of the last record in the list, which relies on
    // the order the core delivers. With no records the current time set above stays.
    if (iso && !records.isEmpty())
        header.timeStamp = toWire(records.constLast().timeStamp);
    logs.push_back(header);
    for (const MiraboLog &record : std::as_const(records))
        logs.push_back(toWire(record));
    return SOAP_OK;
}

int mirabo__GetLogData(struct soap *soap, std::wstring lastTime, std::vector<LoggedRecord> &logs)
{
    return basicGetLogData(soap, lastTime, logs, false);
}

int mirabo__GetLogData07(struct soap *soap, std::wstring lastTime, std::vector<LoggedRecord> &logs)
{
    return basicGetLogData(soap, lastTime, logs, true);
}

} // namespace mirabo
