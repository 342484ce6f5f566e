// The designer service: declaration of its operations and records for the
// SOAP code generator (soapcpp2). The build generates the binding from this
// file into the build tree; the server and the designer compile the same
// binding. Operations are listed in the order the dispatcher compares them.
// Every answer is literal; element children are unqualified.

//gsoap sarocservice service name: sarocservice
//gsoap sarocservice service style: rpc
//gsoap sarocservice service encoding: literal
//gsoap sarocservice service namespace: urn:lomvard:sarocservice
//gsoap sarocservice schema namespace: urn:lomvard:sarocservice
//gsoap sarocservice schema elementForm: unqualified
//gsoap sarocservice schema attributeForm: unqualified

#import "stlvector.h"

// Texts, booleans and integers have writers and readers of their own
// (sarocservicevalues.cpp): every answer is pure ASCII, and a reader checks
// the xsi:type a child carries.
extern typedef std::wstring xsd__wstring;
extern typedef std::string xsd__string;
extern typedef bool xsd__bool;
extern typedef int xsd__int;

// The answer of SubmitFlow, SubmitFlowName and ImportFlow.
class SubmitResult
{
public:
    xsd__wstring outputFlowXml;
    xsd__wstring resultXml;
};

// One folder-like element of a flow.
class FlowElement
{
public:
    xsd__wstring elementName;
    xsd__wstring elementBackingPath;
    xsd__int elementInConnection;
};

// One log message for the designer's message view.
class KessikLoggedRecord
{
public:
    xsd__int recId;
    xsd__wstring timeStamp;
    xsd__wstring module;
    xsd__wstring flowName;
    xsd__wstring jobName;
    xsd__wstring message;
    xsd__wstring type;
};

// One metadata dataset of a job.
class DatasetInfo
{
public:
    xsd__wstring name;
    xsd__wstring model;
    xsd__string body;
    xsd__wstring error;
};

// What the designer's files pane shows of one job file.
class FilesPaneJobInfo
{
public:
    xsd__wstring jobPath;
    xsd__wstring jobPrefix;
    xsd__bool jobTicketIsValid;
    xsd__wstring waitingSince;
    xsd__wstring jobState;
    xsd__wstring enteredState;
    xsd__wstring submitPoint;
    xsd__wstring submitted;
    xsd__wstring userName;
    xsd__wstring custom1;
    xsd__wstring custom2;
    xsd__wstring custom3;
    xsd__wstring custom4;
    xsd__wstring custom5;
};

// One user-defined column of the files pane.
class CustomColumn
{
public:
    xsd__wstring editorType;
    xsd__wstring expression;
};

// The context in which GetVariableValue evaluates its texts.
class VariableInfo
{
public:
    xsd__wstring jobPrefix;
    xsd__wstring flowId;
    xsd__wstring propName;
    xsd__wstring objectId;
    xsd__bool isCondition;
};

// Responses that carry a list.
struct sarocservice__GetFlowListResponse { std::vector<xsd__wstring> flowList; };
struct sarocservice__GetVariableValueResponse { std::vector<xsd__wstring> values; };
struct sarocservice__GetPluginDataResponse { std::vector<xsd__wstring> values; };
struct sarocservice__GetConnectionDataResponse { std::vector<xsd__wstring> values; };
struct sarocservice__GetJobsInfoResponse { std::vector<FilesPaneJobInfo> jobsInfo; };
struct sarocservice__GetAllFlows07Response { std::vector<xsd__wstring> flowList; };
struct sarocservice__GetFlowElementsResponse { std::vector<FlowElement> elements; };
struct sarocservice__GetKessikLogsResponse { std::vector<KessikLoggedRecord> kessikLogs; };
struct sarocservice__GetJobDatasetsResponse { std::vector<DatasetInfo> datasets; };
struct sarocservice__GetFlowEditorsResponse { std::vector<xsd__wstring> editors; };

int sarocservice__GetFlowById(xsd__wstring id, xsd__wstring &flowXml);
int sarocservice__GetFlowList(struct sarocservice__GetFlowListResponse &response);
int sarocservice__GetServerStatus(xsd__wstring &result);
int sarocservice__StartFlow(xsd__wstring id, xsd__bool &result);
int sarocservice__StopFlow(xsd__wstring id, xsd__bool &result);
int sarocservice__RemoveFlow(xsd__wstring id, xsd__bool &result);
int sarocservice__SubmitFlow(xsd__wstring flowXml, xsd__bool validate, SubmitResult &result);
int sarocservice__SubmitFlowName(xsd__wstring flowXml, SubmitResult &result);
int sarocservice__SubmitSettings(xsd__wstring settingsXml, xsd__bool &result);
int sarocservice__GetFlowStatus(xsd__wstring id, xsd__wstring &status);
int sarocservice__GetUIXml(xsd__wstring &xmlString);
int sarocservice__GetUniqueId(xsd__wstring &uniqueId);
int sarocservice__ShutdownServer(xsd__bool &result);
int sarocservice__SetHoldProperty(xsd__wstring holdXml, xsd__bool &result);
int sarocservice__GetServerSettings(xsd__wstring &xmlString);
int sarocservice__GetVariableValue(std::vector<xsd__wstring> varList, VariableInfo varInfo,
                                   struct sarocservice__GetVariableValueResponse &response);
int sarocservice__GetPluginData(xsd__wstring objType, xsd__wstring flowXml, xsd__wstring objectId,
                                xsd__wstring propName, xsd__wstring objectInfo,
                                struct sarocservice__GetPluginDataResponse &response);
int sarocservice__GetConnectionData(xsd__wstring objType, xsd__wstring flowXml,
                                    xsd__wstring objectId, xsd__wstring connId,
                                    xsd__wstring propName, xsd__wstring objectInfo,
                                    struct sarocservice__GetConnectionDataResponse &response);
int sarocservice__GetDashboardData(xsd__wstring &dataXml);
int sarocservice__IsPropertyValid(xsd__wstring flowXml, xsd__wstring objectId, xsd__wstring tag,
                                  xsd__wstring value, xsd__bool &values);
int sarocservice__IsConnectionPropertyValid(xsd__wstring flowXml, xsd__wstring objectId,
                                            xsd__wstring connId, xsd__wstring tag,
                                            xsd__wstring value, xsd__bool &values);
int sarocservice__CleanUpNow(xsd__bool &result);
int sarocservice__GetDatabase(xsd__wstring &database);
int sarocservice__GetUserDatabase(xsd__wstring &database);
int sarocservice__GetProgressInfo(xsd__wstring &xmlProgress);
int sarocservice__ResetStatistics(xsd__bool &result);
int sarocservice__ClearLogs(xsd__bool &result);
int sarocservice__SetApplicationPath(xsd__wstring pluginName, xsd__wstring applicationPath,
                                     xsd__bool &result);
int sarocservice__SearchForApplication(xsd__wstring pluginName, xsd__wstring &applicationPath);
int sarocservice__RetryJob(xsd__wstring jobPath, xsd__bool &result);
int sarocservice__RetryJobs(std::vector<xsd__wstring> jobsPath, xsd__bool &result);
int sarocservice__RetryDashboardItems(std::vector<xsd__wstring> itemIds, xsd__bool &result);
int sarocservice__GetJobInfo(xsd__wstring jobPath, std::vector<CustomColumn> customCols,
                             FilesPaneJobInfo &result);
int sarocservice__GetJobsInfo(std::vector<xsd__wstring> jobsPath,
                              std::vector<CustomColumn> customCols,
                              struct sarocservice__GetJobsInfoResponse &response);
int sarocservice__ImportFlow(xsd__wstring filePath, SubmitResult &result);
int sarocservice__ExportFlow(xsd__wstring id, xsd__wstring filePath, xsd__wstring &result);
int sarocservice__GetAllFlows07(struct sarocservice__GetAllFlows07Response &response);
int sarocservice__GetFlowElements(xsd__wstring id,
                                  struct sarocservice__GetFlowElementsResponse &response);
int sarocservice__GetKessikLogs(xsd__wstring lastDateTime,
                                struct sarocservice__GetKessikLogsResponse &response);
int sarocservice__IsNoActivity(xsd__bool &result);
int sarocservice__ClearLeaveOriginalsList(xsd__wstring flowId, xsd__wstring objectId,
                                          xsd__bool &result);
int sarocservice__ScanFoldersNow(xsd__wstring flowId, xsd__bool &result);
int sarocservice__ScanNow(xsd__wstring flowId, xsd__wstring objectId, xsd__bool &result);
int sarocservice__GetJobDatasets(xsd__wstring jobId,
                                 struct sarocservice__GetJobDatasetsResponse &response);
// A designer (its session id, and a name to show others) holds edits of the
// flow that the server does not have, or no longer does.
int sarocservice__SetFlowEdited(xsd__wstring flowId, xsd__wstring designerId,
                                xsd__wstring designerName, xsd__bool edited, xsd__bool &result);
// The names of the designers other than `designerId` that hold edits of
// the flow.
int sarocservice__GetFlowEditors(xsd__wstring flowId, xsd__wstring designerId,
                                 struct sarocservice__GetFlowEditorsResponse &response);
