// The designer service's operation bodies of the problem dashboard, the
// designer's data requests to element implementations, and the queries of
// jobs and log messages. Like every body they check the caller
// (DESIGNER_FRAME) first; failures inside the core come back as ordinary
// answers (empty texts and lists, an invalid job record), never as faults.
#include "server/service/designerframe_p.h"
#include "server/service/designerwire_p.h"
#include "server/core/sarocserver.h"
#include "core/jobs/ijtrecords.h"

using namespace DesignerWire;

namespace sarocservice {

// --- problem dashboard ------------------------------------------------------------------------

int sarocservice__GetDashboardData(struct soap *soap, std::wstring &dataXml)
{
    DESIGNER_FRAME(soap)
    dataXml = toWire(core->getDashboardData());
    return SOAP_OK;
}

// Items are retried in order until one fails; the ones after it are left
// alone. The retry thread is woken in every case, an empty list included.
int sarocservice__RetryDashboardItems(struct soap *soap, std::vector<std::wstring> itemIds,
                                      bool &result)
{
    DESIGNER_FRAME(soap)
    result = true;
    for (const std::wstring &item : itemIds) {
        if (!result)
            break;
        result = core->retryDashboardItem(toQt(item));
    }
    DesignerFrame::wakeRetryThread();
    return SOAP_OK;
}

// --- data requests to element implementations ----------------------------------------------

// The core takes its arguments in another order than the request.
int sarocservice__GetConnectionData(struct soap *soap, std::wstring objType, std::wstring flowXml,
                                    std::wstring objectId, std::wstring connId,
                                    std::wstring propName, std::wstring objectInfo,
                                    sarocservice__GetConnectionDataResponse &response)
{
    DESIGNER_FRAME(soap)
    response.values = toWire(core->getConnectionData(toQt(objType), toQt(propName),
                                                     toQt(objectInfo), toQt(flowXml),
                                                     toQt(objectId), toQt(connId)));
    return SOAP_OK;
}

// The core takes its arguments in another order than the request.
int sarocservice__GetPluginData(struct soap *soap, std::wstring objType, std::wstring flowXml,
                                std::wstring objectId, std::wstring propName,
                                std::wstring objectInfo,
                                sarocservice__GetPluginDataResponse &response)
{
    DESIGNER_FRAME(soap)
    response.values = toWire(core->getPluginData(toQt(objType), toQt(propName), toQt(objectInfo),
                                                 toQt(flowXml), toQt(objectId)));
    return SOAP_OK;
}

// --- jobs and log messages --------------------------------------------------------------------

// A time that does not match the wire format reaches the core invalid. The
// answer is one page, oldest first: a caller that gets a full page
// (LogRecord::kLogQueryPage or more) asks again after its last record's time.
int sarocservice__GetKessikLogs(struct soap *soap, std::wstring lastDateTime,
                                sarocservice__GetKessikLogsResponse &response)
{
    DESIGNER_FRAME(soap)
    QList<KessikLog> logs;
    core->kessikGetLogInfo(logTime(toQt(lastDateTime)), logs);
    response.kessikLogs.clear();
    response.kessikLogs.reserve(static_cast<size_t>(logs.size()));
    for (const KessikLog &log : logs)
        response.kessikLogs.push_back(toWire(log));
    return SOAP_OK;
}

int sarocservice__GetJobDatasets(struct soap *soap, std::wstring jobId,
                                 sarocservice__GetJobDatasetsResponse &response)
{
    DESIGNER_FRAME(soap)
    const QList<DVCore::JobDataset> datasets = core->getJobDatasets(toQt(jobId));
    response.datasets.clear();
    for (const DVCore::JobDataset &dataset : datasets) {
        DatasetInfo info;
        info.name = toWire(dataset.name);
        info.model = toWire(dataset.model);
        info.error = toWire(dataset.error);
        info.body = toWireBytes(dataset.body);
        response.datasets.push_back(info);
    }
    return SOAP_OK;
}

int sarocservice__GetJobsInfo(struct soap *soap, std::vector<std::wstring> jobsPath,
                              std::vector<CustomColumn> customCols,
                              sarocservice__GetJobsInfoResponse &response)
{
    DESIGNER_FRAME(soap)
    const QList<MCustomColumn> columns = toQt(customCols);
    response.jobsInfo.clear();
    for (const std::wstring &path : jobsPath)
        response.jobsInfo.push_back(toWire(core->getJobInfo(toQt(path), columns)));
    return SOAP_OK;
}

int sarocservice__GetJobInfo(struct soap *soap, std::wstring jobPath,
                             std::vector<CustomColumn> customCols, FilesPaneJobInfo &result)
{
    DESIGNER_FRAME(soap)
    result = toWire(core->getJobInfo(toQt(jobPath), toQt(customCols)));
    return SOAP_OK;
}

// An empty list is answered without asking the core.
int sarocservice__GetVariableValue(struct soap *soap, std::vector<std::wstring> varList,
                                   VariableInfo varInfo,
                                   sarocservice__GetVariableValueResponse &response)
{
    DESIGNER_FRAME(soap)
    response.values.clear();
    if (varList.empty())
        return SOAP_OK;
    response.values = toWire(core->getVariableValue(toQt(varList), toQt(varInfo)));
    return SOAP_OK;
}

} // namespace sarocservice
