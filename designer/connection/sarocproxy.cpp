#include "designer/connection/sarocproxy_p.h"

extern struct Namespace sarocservice_namespaces[];

namespace sarocservice {

namespace {
const char kDefaultEndpoint[] = "http://localhost:80";
// An empty action: the runtime then sends the SOAP 1.1 header "SOAPAction"
// with an empty quoted value (a null action would leave the header out).
const char kAction[] = "";
} // namespace

Service::Service()
    : soap(soap_new())
    , endpoint(kDefaultEndpoint)
{
    // The runtime starts a context on the program's global table, which is
    // empty here: every context gets its service's own.
    if (soap)
        soap_set_namespaces(soap, sarocservice_namespaces);
}

Service::~Service()
{
    if (!soap)
        return;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

int Service::sarocservice__GetFlowById(std::wstring id, std::wstring &flowXml)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetFlowById(soap, endpoint, kAction, id, flowXml);
}

int Service::sarocservice__GetFlowList(sarocservice__GetFlowListResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetFlowList(soap, endpoint, kAction, response);
}

int Service::sarocservice__GetServerStatus(std::wstring &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetServerStatus(soap, endpoint, kAction, result);
}

int Service::sarocservice__StartFlow(std::wstring id, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__StartFlow(soap, endpoint, kAction, id, result);
}

int Service::sarocservice__StopFlow(std::wstring id, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__StopFlow(soap, endpoint, kAction, id, result);
}

int Service::sarocservice__RemoveFlow(std::wstring id, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__RemoveFlow(soap, endpoint, kAction, id, result);
}

int Service::sarocservice__SubmitFlow(std::wstring flowXml, bool validate, SubmitResult &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SubmitFlow(soap, endpoint, kAction, flowXml, validate, result);
}

int Service::sarocservice__SubmitFlowName(std::wstring flowXml, SubmitResult &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SubmitFlowName(soap, endpoint, kAction, flowXml, result);
}

int Service::sarocservice__SubmitSettings(std::wstring settingsXml, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SubmitSettings(soap, endpoint, kAction, settingsXml, result);
}

int Service::sarocservice__GetFlowStatus(std::wstring id, std::wstring &status)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetFlowStatus(soap, endpoint, kAction, id, status);
}

int Service::sarocservice__GetUIXml(std::wstring &xmlString)
{
    return soap ? soap_call_sarocservice__GetUIXml(soap, endpoint, kAction, xmlString) : kNoContext;
}

int Service::sarocservice__GetUniqueId(std::wstring &uniqueId)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetUniqueId(soap, endpoint, kAction, uniqueId);
}

int Service::sarocservice__ShutdownServer(bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ShutdownServer(soap, endpoint, kAction, result);
}

int Service::sarocservice__SetHoldProperty(std::wstring holdXml, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SetHoldProperty(soap, endpoint, kAction, holdXml, result);
}

int Service::sarocservice__GetServerSettings(std::wstring &xmlString)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetServerSettings(soap, endpoint, kAction, xmlString);
}

int Service::sarocservice__GetVariableValue(std::vector<std::wstring> varList, VariableInfo varInfo,
                                            sarocservice__GetVariableValueResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetVariableValue(soap, endpoint, kAction, varList, varInfo,
                                                    response);
}

int Service::sarocservice__GetPluginData(std::wstring objType, std::wstring flowXml,
                                         std::wstring objectId, std::wstring propName,
                                         std::wstring objectInfo,
                                         sarocservice__GetPluginDataResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetPluginData(soap, endpoint, kAction, objType, flowXml,
                                                 objectId, propName, objectInfo, response);
}

int Service::sarocservice__GetConnectionData(std::wstring objType, std::wstring flowXml,
                                             std::wstring objectId, std::wstring connId,
                                             std::wstring propName, std::wstring objectInfo,
                                             sarocservice__GetConnectionDataResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetConnectionData(soap, endpoint, kAction, objType, flowXml,
                                                     objectId, connId, propName, objectInfo,
                                                     response);
}

int Service::sarocservice__GetDashboardData(std::wstring &dataXml)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetDashboardData(soap, endpoint, kAction, dataXml);
}

int Service::sarocservice__IsPropertyValid(std::wstring flowXml, std::wstring objectId,
                                           std::wstring tag, std::wstring value, bool &values)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__IsPropertyValid(soap, endpoint, kAction, flowXml, objectId, tag,
                                                   value, values);
}

int Service::sarocservice__IsConnectionPropertyValid(std::wstring flowXml, std::wstring objectId,
                                                     std::wstring connId, std::wstring tag,
                                                     std::wstring value, bool &values)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__IsConnectionPropertyValid(soap, endpoint, kAction, flowXml,
                                                             objectId, connId, tag, value, values);
}

int Service::sarocservice__CleanUpNow(bool &result)
{
    return soap ? soap_call_sarocservice__CleanUpNow(soap, endpoint, kAction, result) : kNoContext;
}

int Service::sarocservice__GetDatabase(std::wstring &database)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetDatabase(soap, endpoint, kAction, database);
}

int Service::sarocservice__GetUserDatabase(std::wstring &database)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetUserDatabase(soap, endpoint, kAction, database);
}

int Service::sarocservice__GetProgressInfo(std::wstring &xmlProgress)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetProgressInfo(soap, endpoint, kAction, xmlProgress);
}

int Service::sarocservice__ResetStatistics(bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ResetStatistics(soap, endpoint, kAction, result);
}

int Service::sarocservice__ClearLogs(bool &result)
{
    return soap ? soap_call_sarocservice__ClearLogs(soap, endpoint, kAction, result) : kNoContext;
}

int Service::sarocservice__SetApplicationPath(std::wstring pluginName, std::wstring applicationPath,
                                              bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SetApplicationPath(soap, endpoint, kAction, pluginName,
                                                      applicationPath, result);
}

int Service::sarocservice__SearchForApplication(std::wstring pluginName,
                                                std::wstring &applicationPath)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SearchForApplication(soap, endpoint, kAction, pluginName,
                                                        applicationPath);
}

int Service::sarocservice__RetryJob(std::wstring jobPath, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__RetryJob(soap, endpoint, kAction, jobPath, result);
}

int Service::sarocservice__RetryJobs(std::vector<std::wstring> jobsPath, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__RetryJobs(soap, endpoint, kAction, jobsPath, result);
}

int Service::sarocservice__RetryDashboardItems(std::vector<std::wstring> itemIds, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__RetryDashboardItems(soap, endpoint, kAction, itemIds, result);
}

int Service::sarocservice__GetJobInfo(std::wstring jobPath, std::vector<CustomColumn> customCols,
                                      FilesPaneJobInfo &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetJobInfo(soap, endpoint, kAction, jobPath, customCols, result);
}

int Service::sarocservice__GetJobsInfo(std::vector<std::wstring> jobsPath,
                                       std::vector<CustomColumn> customCols,
                                       sarocservice__GetJobsInfoResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetJobsInfo(soap, endpoint, kAction, jobsPath, customCols,
                                               response);
}

int Service::sarocservice__ImportFlow(std::wstring filePath, SubmitResult &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ImportFlow(soap, endpoint, kAction, filePath, result);
}

int Service::sarocservice__ExportFlow(std::wstring id, std::wstring filePath, std::wstring &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ExportFlow(soap, endpoint, kAction, id, filePath, result);
}

int Service::sarocservice__GetAllFlows07(sarocservice__GetAllFlows07Response &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetAllFlows07(soap, endpoint, kAction, response);
}

int Service::sarocservice__GetFlowElements(std::wstring id,
                                           sarocservice__GetFlowElementsResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetFlowElements(soap, endpoint, kAction, id, response);
}

int Service::sarocservice__GetKessikLogs(std::wstring lastDateTime,
                                         sarocservice__GetKessikLogsResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetKessikLogs(soap, endpoint, kAction, lastDateTime, response);
}

int Service::sarocservice__IsNoActivity(bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__IsNoActivity(soap, endpoint, kAction, result);
}

int Service::sarocservice__ClearLeaveOriginalsList(std::wstring flowId, std::wstring objectId,
                                                   bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ClearLeaveOriginalsList(soap, endpoint, kAction, flowId,
                                                           objectId, result);
}

int Service::sarocservice__ScanFoldersNow(std::wstring flowId, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ScanFoldersNow(soap, endpoint, kAction, flowId, result);
}

int Service::sarocservice__ScanNow(std::wstring flowId, std::wstring objectId, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ScanNow(soap, endpoint, kAction, flowId, objectId, result);
}

int Service::sarocservice__GetJobDatasets(std::wstring jobId,
                                          sarocservice__GetJobDatasetsResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetJobDatasets(soap, endpoint, kAction, jobId, response);
}

int Service::sarocservice__SetFlowEdited(std::wstring flowId, std::wstring designerId,
                                         std::wstring designerName, bool edited, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SetFlowEdited(soap, endpoint, kAction, flowId, designerId,
                                                 designerName, edited, result);
}

int Service::sarocservice__GetFlowEditors(std::wstring flowId, std::wstring designerId,
                                          sarocservice__GetFlowEditorsResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetFlowEditors(soap, endpoint, kAction, flowId, designerId,
                                                  response);
}
} // namespace sarocservice
