/*
 * Sends each request to the server as a blocking SOAP call over one gSOAP context that the Service
 * object creates, shares between its calls and frees. A call passes its arguments with the shared
 * context and endpoint to the stub of the same name, which sends the request, waits for the answer
 * and decodes it into the last parameter. The int returned is the stub's own code, or kNoContext
 * when the context could not be created. A gSOAP context holds the state of the exchange in
 * progress, so two threads must not make calls on one Service at the same time.
 */
#include "guilib/connection/sarocproxy_p.h"

// Declared at global scope on purpose: inside the namespace below, the same line would name a
// different variable and the program would not link against the global table.
extern struct Namespace sarocservice_namespaces[];

namespace sarocservice {

namespace {
// A static array, so a pointer to it stays valid for the whole run of the program.
const char kDefaultEndpoint[] = "http://localhost:80";
} // namespace

// soap_new() returns null when memory runs out. The constructor doesn't report this; the object
// stays usable and its calls answer kNoContext instead.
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
    // The order matters: soap_destroy() deletes the C++ objects that the context manages,
    // soap_end() releases its remaining data, and only then may soap_free() release the context
    // itself. Anything in a result that still points to memory managed by the context is invalid
    // from here on.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

// Each call passes a null SOAP action: the runtime then sends the header
// "SOAPAction" with an empty quoted value.

int Service::sarocservice__GetFlowById(std::wstring id, std::wstring &flowXml)
{
    // Without a context the stub is never entered, so the output parameter keeps the value the
    // caller gave it. The same check guards the calls below.
    if (!soap)
        return kNoContext;
    // The code is passed on unchanged: SOAP_OK (0) means that the answer arrived and was decoded,
    // and only then is the output meaningful. After a failure the context keeps the details until
    // it is used again.
    return soap_call_sarocservice__GetFlowById(soap, endpoint, nullptr, id, flowXml);
}

// An answer that is more than one plain value comes in a response structure, which the stub fills
// in place. The other calls with a "Response" parameter work the same way.
int Service::sarocservice__GetFlowList(sarocservice__GetFlowListResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetFlowList(soap, endpoint, nullptr, response);
}

int Service::sarocservice__GetServerStatus(std::wstring &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetServerStatus(soap, endpoint, nullptr, result);
}

// There are two levels of success. The returned code tells whether the exchange worked, and
// `result` is what the server answered: 0 with `result` false means that the request arrived and
// was answered with false. With any other code `result` says nothing.
int Service::sarocservice__StartFlow(std::wstring id, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__StartFlow(soap, endpoint, nullptr, id, result);
}

int Service::sarocservice__StopFlow(std::wstring id, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__StopFlow(soap, endpoint, nullptr, id, result);
}

int Service::sarocservice__RemoveFlow(std::wstring id, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__RemoveFlow(soap, endpoint, nullptr, id, result);
}

// The stub takes its arguments in the order of this signature, with `validate` between the text
// and the output. SubmitResult is filled in place, as in SubmitFlowName and ImportFlow.
int Service::sarocservice__SubmitFlow(std::wstring flowXml, bool validate, SubmitResult &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SubmitFlow(soap, endpoint, nullptr, flowXml, validate, result);
}

// Unlike SubmitFlow, this request has no `validate` flag, so a caller can't choose validation
// here.
int Service::sarocservice__SubmitFlowName(std::wstring flowXml, SubmitResult &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SubmitFlowName(soap, endpoint, nullptr, flowXml, result);
}

// The XML travels as an ordinary string: the stub escapes its markup, so the document needs no
// preparation by the caller and can't break the envelope around it.
int Service::sarocservice__SubmitSettings(std::wstring settingsXml, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SubmitSettings(soap, endpoint, nullptr, settingsXml, result);
}

// `status` is text from the server and is separate from the returned int, which only describes the
// exchange.
int Service::sarocservice__GetFlowStatus(std::wstring id, std::wstring &status)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetFlowStatus(soap, endpoint, nullptr, id, status);
}

int Service::sarocservice__GetUIXml(std::wstring &xmlString)
{
    // The same guard as in the other calls, written as one expression: the stub is evaluated only
    // when there is a context.
    return soap ? soap_call_sarocservice__GetUIXml(soap, endpoint, nullptr, xmlString) : kNoContext;
}

int Service::sarocservice__GetUniqueId(std::wstring &uniqueId)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetUniqueId(soap, endpoint, nullptr, uniqueId);
}

// This only sends a request. The local context and endpoint stay as they are, so later calls still
// go to the same address and the object is destroyed as usual.
int Service::sarocservice__ShutdownServer(bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ShutdownServer(soap, endpoint, nullptr, result);
}

int Service::sarocservice__SetHoldProperty(std::wstring holdXml, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SetHoldProperty(soap, endpoint, nullptr, holdXml, result);
}

int Service::sarocservice__GetServerSettings(std::wstring &xmlString)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetServerSettings(soap, endpoint, nullptr, xmlString);
}

// The list and `varInfo` are taken by value, so the stub works on copies and the caller's objects
// stay unchanged.
int Service::sarocservice__GetVariableValue(std::vector<std::wstring> varList, VariableInfo varInfo,
                                            sarocservice__GetVariableValueResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetVariableValue(soap, endpoint, nullptr, varList, varInfo,
                                                    response);
}

// Five strings in a row: the compiler can't notice two that are swapped, so keep the order the
// same here, in the stub call and at the callers.
int Service::sarocservice__GetPluginData(std::wstring objType, std::wstring flowXml,
                                         std::wstring objectId, std::wstring propName,
                                         std::wstring objectInfo,
                                         sarocservice__GetPluginDataResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetPluginData(soap, endpoint, nullptr, objType, flowXml,
                                                 objectId, propName, objectInfo, response);
}

// Takes the strings of GetPluginData with `connId` added in fourth place, between `objectId` and
// `propName`.
int Service::sarocservice__GetConnectionData(std::wstring objType, std::wstring flowXml,
                                             std::wstring objectId, std::wstring connId,
                                             std::wstring propName, std::wstring objectInfo,
                                             sarocservice__GetConnectionDataResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetConnectionData(soap, endpoint, nullptr, objType, flowXml,
                                                     objectId, connId, propName, objectInfo,
                                                     response);
}

int Service::sarocservice__GetDashboardData(std::wstring &dataXml)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetDashboardData(soap, endpoint, nullptr, dataXml);
}

// Despite its plural name, `values` is a single bool, the server's answer for the one `tag` and
// `value` pair.
int Service::sarocservice__IsPropertyValid(std::wstring flowXml, std::wstring objectId,
                                           std::wstring tag, std::wstring value, bool &values)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__IsPropertyValid(soap, endpoint, nullptr, flowXml, objectId, tag,
                                                   value, values);
}

// Here `connId` comes third, which moves `tag` and `value` one place on compared with
// IsPropertyValid.
int Service::sarocservice__IsConnectionPropertyValid(std::wstring flowXml, std::wstring objectId,
                                                     std::wstring connId, std::wstring tag,
                                                     std::wstring value, bool &values)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__IsConnectionPropertyValid(soap, endpoint, nullptr, flowXml,
                                                             objectId, connId, tag, value, values);
}

int Service::sarocservice__CleanUpNow(bool &result)
{
    return soap ? soap_call_sarocservice__CleanUpNow(soap, endpoint, nullptr, result) : kNoContext;
}

int Service::sarocservice__GetDatabase(std::wstring &database)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetDatabase(soap, endpoint, nullptr, database);
}

int Service::sarocservice__GetUserDatabase(std::wstring &database)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetUserDatabase(soap, endpoint, nullptr, database);
}

int Service::sarocservice__GetProgressInfo(std::wstring &xmlProgress)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetProgressInfo(soap, endpoint, nullptr, xmlProgress);
}

int Service::sarocservice__ResetStatistics(bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ResetStatistics(soap, endpoint, nullptr, result);
}

int Service::sarocservice__ClearLogs(bool &result)
{
    return soap ? soap_call_sarocservice__ClearLogs(soap, endpoint, nullptr, result) : kNoContext;
}

// Here `applicationPath` is an input that is sent to the server; in SearchForApplication the
// parameter of the same name is the output.
int Service::sarocservice__SetApplicationPath(std::wstring pluginName, std::wstring applicationPath,
                                              bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SetApplicationPath(soap, endpoint, nullptr, pluginName,
                                                      applicationPath, result);
}

int Service::sarocservice__SearchForApplication(std::wstring pluginName,
                                                std::wstring &applicationPath)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__SearchForApplication(soap, endpoint, nullptr, pluginName,
                                                        applicationPath);
}

int Service::sarocservice__RetryJob(std::wstring jobPath, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__RetryJob(soap, endpoint, nullptr, jobPath, result);
}

// One request carries the whole list and one bool comes back for it, so a caller can't tell from
// `result` which path was refused. RetryDashboardItems answers its list of ids in the same way.
int Service::sarocservice__RetryJobs(std::vector<std::wstring> jobsPath, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__RetryJobs(soap, endpoint, nullptr, jobsPath, result);
}

int Service::sarocservice__RetryDashboardItems(std::vector<std::wstring> itemIds, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__RetryDashboardItems(soap, endpoint, nullptr, itemIds, result);
}

// The answer for a single job is decoded straight into a FilesPaneJobInfo, while GetJobsInfo needs
// a response structure for its list of jobs.
int Service::sarocservice__GetJobInfo(std::wstring jobPath, std::vector<CustomColumn> customCols,
                                      FilesPaneJobInfo &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetJobInfo(soap, endpoint, nullptr, jobPath, customCols, result);
}

int Service::sarocservice__GetJobsInfo(std::vector<std::wstring> jobsPath,
                                       std::vector<CustomColumn> customCols,
                                       sarocservice__GetJobsInfoResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetJobsInfo(soap, endpoint, nullptr, jobsPath, customCols,
                                               response);
}

// Only the path is sent. No file is opened on this side, so the path has to make sense to the
// server.
int Service::sarocservice__ImportFlow(std::wstring filePath, SubmitResult &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ImportFlow(soap, endpoint, nullptr, filePath, result);
}

// As with ImportFlow, only the path text is sent and nothing is written here. The answer is a
// string, not a bool.
int Service::sarocservice__ExportFlow(std::wstring id, std::wstring filePath, std::wstring &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ExportFlow(soap, endpoint, nullptr, id, filePath, result);
}

int Service::sarocservice__GetAllFlows07(sarocservice__GetAllFlows07Response &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetAllFlows07(soap, endpoint, nullptr, response);
}

int Service::sarocservice__GetFlowElements(std::wstring id,
                                           sarocservice__GetFlowElementsResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetFlowElements(soap, endpoint, nullptr, id, response);
}

// `lastDateTime` is sent as the caller wrote it; its format isn't checked here.
int Service::sarocservice__GetKessikLogs(std::wstring lastDateTime,
                                         sarocservice__GetKessikLogsResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetKessikLogs(soap, endpoint, nullptr, lastDateTime, response);
}

int Service::sarocservice__IsNoActivity(bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__IsNoActivity(soap, endpoint, nullptr, result);
}

// Both ids are strings, so a swap would compile: the flow comes first, then the object, as in
// ScanNow.
int Service::sarocservice__ClearLeaveOriginalsList(std::wstring flowId, std::wstring objectId,
                                                   bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ClearLeaveOriginalsList(soap, endpoint, nullptr, flowId,
                                                           objectId, result);
}

// Names only a flow; ScanNow also takes the id of an object in it.
int Service::sarocservice__ScanFoldersNow(std::wstring flowId, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ScanFoldersNow(soap, endpoint, nullptr, flowId, result);
}

int Service::sarocservice__ScanNow(std::wstring flowId, std::wstring objectId, bool &result)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__ScanNow(soap, endpoint, nullptr, flowId, objectId, result);
}

int Service::sarocservice__GetJobDatasets(std::wstring jobId,
                                          sarocservice__GetJobDatasetsResponse &response)
{
    if (!soap)
        return kNoContext;
    return soap_call_sarocservice__GetJobDatasets(soap, endpoint, nullptr, jobId, response);
}
} // namespace sarocservice
