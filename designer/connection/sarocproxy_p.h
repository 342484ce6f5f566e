#pragma once
// The designer's client proxy of the designer service: one SOAP runtime
// context and the endpoint, one method per service operation over the
// generated client call of the same name. Knows nothing of Qt. For the
// connection layer only (the binding's headers stay here).
#include "sarocserviceH.h"
#include <string>
#include <vector>

namespace sarocservice {

// One call at a time: the owner (SarocConnection) guarantees that no two
// calls use one proxy together and that a proxy is replaced only while no
// call uses it. Every method returns 0 when the whole answer was read and
// the output set, else a non-zero code: the runtime's, or kNoContext when
// the proxy has no context (nothing sent, the output untouched). The
// answers stay allocated in the context until the proxy is destroyed; the
// owner bounds that by renewing the proxy.
class Service
{
public:
    // The code of every method of a proxy without a context.
    static constexpr int kNoContext = 16;

    // Creates the context with the service's namespace table; endpoint at
    // the built-in default (this machine, port 80). No time-outs, user id or
    // password.
    Service();
    virtual ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    struct soap *soap;    // owned; null when the runtime could not make one
    const char *endpoint; // not owned: the owner keeps the address bytes alive

    virtual int sarocservice__GetFlowById(std::wstring id, std::wstring &flowXml);
    virtual int sarocservice__GetFlowList(sarocservice__GetFlowListResponse &response);
    virtual int sarocservice__GetServerStatus(std::wstring &result);
    virtual int sarocservice__StartFlow(std::wstring id, bool &result);
    virtual int sarocservice__StopFlow(std::wstring id, bool &result);
    virtual int sarocservice__RemoveFlow(std::wstring id, bool &result);
    virtual int sarocservice__SubmitFlow(std::wstring flowXml, bool validate, SubmitResult &result);
    virtual int sarocservice__SubmitFlowName(std::wstring flowXml, SubmitResult &result);
    virtual int sarocservice__SubmitSettings(std::wstring settingsXml, bool &result);
    virtual int sarocservice__GetFlowStatus(std::wstring id, std::wstring &status);
    virtual int sarocservice__GetUIXml(std::wstring &xmlString);
    virtual int sarocservice__GetUniqueId(std::wstring &uniqueId);
    virtual int sarocservice__ShutdownServer(bool &result);
    virtual int sarocservice__SetHoldProperty(std::wstring holdXml, bool &result);
    virtual int sarocservice__GetServerSettings(std::wstring &xmlString);
    virtual int sarocservice__GetVariableValue(std::vector<std::wstring> varList,
                                               VariableInfo varInfo,
                                               sarocservice__GetVariableValueResponse &response);
    virtual int sarocservice__GetPluginData(std::wstring objType, std::wstring flowXml,
                                            std::wstring objectId, std::wstring propName,
                                            std::wstring objectInfo,
                                            sarocservice__GetPluginDataResponse &response);
    virtual int sarocservice__GetConnectionData(std::wstring objType, std::wstring flowXml,
                                                std::wstring objectId, std::wstring connId,
                                                std::wstring propName, std::wstring objectInfo,
                                                sarocservice__GetConnectionDataResponse &response);
    virtual int sarocservice__GetDashboardData(std::wstring &dataXml);
    virtual int sarocservice__IsPropertyValid(std::wstring flowXml, std::wstring objectId,
                                              std::wstring tag, std::wstring value, bool &values);
    virtual int sarocservice__IsConnectionPropertyValid(std::wstring flowXml, std::wstring objectId,
                                                        std::wstring connId, std::wstring tag,
                                                        std::wstring value, bool &values);
    virtual int sarocservice__CleanUpNow(bool &result);
    virtual int sarocservice__GetDatabase(std::wstring &database);
    virtual int sarocservice__GetUserDatabase(std::wstring &database);
    virtual int sarocservice__GetProgressInfo(std::wstring &xmlProgress);
    virtual int sarocservice__ResetStatistics(bool &result);
    virtual int sarocservice__ClearLogs(bool &result);
    virtual int sarocservice__SetApplicationPath(std::wstring pluginName,
                                                 std::wstring applicationPath, bool &result);
    virtual int sarocservice__SearchForApplication(std::wstring pluginName,
                                                   std::wstring &applicationPath);
    virtual int sarocservice__RetryJob(std::wstring jobPath, bool &result);
    virtual int sarocservice__RetryJobs(std::vector<std::wstring> jobsPath, bool &result);
    virtual int sarocservice__RetryDashboardItems(std::vector<std::wstring> itemIds, bool &result);
    virtual int sarocservice__GetJobInfo(std::wstring jobPath, std::vector<CustomColumn> customCols,
                                         FilesPaneJobInfo &result);
    virtual int sarocservice__GetJobsInfo(std::vector<std::wstring> jobsPath,
                                          std::vector<CustomColumn> customCols,
                                          sarocservice__GetJobsInfoResponse &response);
    virtual int sarocservice__ImportFlow(std::wstring filePath, SubmitResult &result);
    virtual int sarocservice__ExportFlow(std::wstring id, std::wstring filePath,
                                         std::wstring &result);
    virtual int sarocservice__GetAllFlows07(sarocservice__GetAllFlows07Response &response);
    virtual int sarocservice__GetFlowElements(std::wstring id,
                                              sarocservice__GetFlowElementsResponse &response);
    virtual int sarocservice__GetKessikLogs(std::wstring lastDateTime,
                                            sarocservice__GetKessikLogsResponse &response);
    virtual int sarocservice__IsNoActivity(bool &result);
    virtual int sarocservice__ClearLeaveOriginalsList(std::wstring flowId, std::wstring objectId,
                                                      bool &result);
    virtual int sarocservice__ScanFoldersNow(std::wstring flowId, bool &result);
    virtual int sarocservice__ScanNow(std::wstring flowId, std::wstring objectId, bool &result);
    virtual int sarocservice__GetJobDatasets(std::wstring jobId,
                                             sarocservice__GetJobDatasetsResponse &response);
    virtual int sarocservice__SetFlowEdited(std::wstring flowId, std::wstring designerId,
                                            std::wstring designerName, bool edited, bool &result);
    virtual int sarocservice__GetFlowEditors(std::wstring flowId, std::wstring designerId,
                                             sarocservice__GetFlowEditorsResponse &response);
};

} // namespace sarocservice
