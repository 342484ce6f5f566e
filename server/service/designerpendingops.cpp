// Designer-service operation bodies whose server operations are still being
// built. Each checks the caller like every body and then answers the server
// fault "Operation not available"; the comment above each names the core
// call and how its answer fills the response, so that wiring one is a
// matter of replacing the fault by those lines. The record conversions
// they need are in designerwire_p.h (toWire for KessikLog and
// MFilesPaneJobInfo, toQt for custom columns and VariableInfo, logTime,
// toWireBytes) and the retry wake-up is DesignerFrame::wakeRetryThread.
#include "server/service/designerframe_p.h"
#include "server/service/designerwire_p.h"
#include "server/core/sarocserver.h"

namespace {

int notAvailable(struct soap *soap)
{
    return soap_receiver_fault(soap, "Operation not available", nullptr);
}

} // namespace

namespace sarocservice {

// uniqueId = decimal digits of core->getNextFlowId() (unsigned 64-bit).
int sarocservice__GetUniqueId(struct soap *soap, std::wstring &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// result = core->submitSettings(settingsXml).
int sarocservice__SubmitSettings(struct soap *soap, std::wstring, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// xmlString = core->getServerSettings().
int sarocservice__GetServerSettings(struct soap *soap, std::wstring &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// database = core->getDatabase().
int sarocservice__GetDatabase(struct soap *soap, std::wstring &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// database = core->getUserDatabase().
int sarocservice__GetUserDatabase(struct soap *soap, std::wstring &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// xmlProgress = core->getProgressInfo().
int sarocservice__GetProgressInfo(struct soap *soap, std::wstring &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// result = core->resetStatistics().
int sarocservice__ResetStatistics(struct soap *soap, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// dataXml = core->getDashboardData().
int sarocservice__GetDashboardData(struct soap *soap, std::wstring &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// result = true; for each item in order, while result is true:
// result = core->retryDashboardItem(item); then wakeRetryThread() (also
// after a failed item and for an empty list).
int sarocservice__RetryDashboardItems(struct soap *soap, std::vector<std::wstring>, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// values = core->getConnectionData(objType, propName, objectInfo, flowXml,
// objectId, connId): the core's order differs from the request's.
int sarocservice__GetConnectionData(struct soap *soap, std::wstring, std::wstring, std::wstring,
                                    std::wstring, std::wstring, std::wstring,
                                    sarocservice__GetConnectionDataResponse &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// values = core->getPluginData(objType, propName, objectInfo, flowXml,
// objectId): the core's order differs from the request's.
int sarocservice__GetPluginData(struct soap *soap, std::wstring, std::wstring, std::wstring,
                                std::wstring, std::wstring,
                                sarocservice__GetPluginDataResponse &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// result = core->setHoldProperty(holdXml).
int sarocservice__SetHoldProperty(struct soap *soap, std::wstring, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// elements emptied, then one FlowElement per record of
// core->getFlowElements(id): elementName, elementBackingPath,
// elementInConnection from name, folder path, incoming connections.
int sarocservice__GetFlowElements(struct soap *soap, std::wstring,
                                  sarocservice__GetFlowElementsResponse &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// values = core->isPropertyValid(flowXml, objectId, tag, value).
int sarocservice__IsPropertyValid(struct soap *soap, std::wstring, std::wstring, std::wstring,
                                  std::wstring, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// values = core->isConnectionPropertyValid(flowXml, objectId, connId, tag, value).
int sarocservice__IsConnectionPropertyValid(struct soap *soap, std::wstring, std::wstring,
                                            std::wstring, std::wstring, std::wstring, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// core->scanFoldersNow(flowId, QString()); result = true.
int sarocservice__ScanFoldersNow(struct soap *soap, std::wstring, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// core->scanFoldersNow(flowId, objectId); result = true.
int sarocservice__ScanNow(struct soap *soap, std::wstring, std::wstring, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// core->clearLeaveOriginalsList(flowId, objectId); result = true.
int sarocservice__ClearLeaveOriginalsList(struct soap *soap, std::wstring, std::wstring, bool &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// QList<KessikLog> list; core->kessikGetLogInfo(logTime(lastDateTime), list)
// (an unmatched text passes an invalid time); kessikLogs emptied, then
// toWire of each, in order.
int sarocservice__GetKessikLogs(struct soap *soap, std::wstring,
                                sarocservice__GetKessikLogsResponse &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// datasets emptied, then per dataset of core->getJobDatasets(jobId):
// name, model, error as texts, body = toWireBytes(content).
int sarocservice__GetJobDatasets(struct soap *soap, std::wstring,
                                 sarocservice__GetJobDatasetsResponse &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// columns = toQt(customCols); jobsInfo emptied, then
// toWire(core->getJobInfo(path, columns)) per path of jobsPath, in order.
int sarocservice__GetJobsInfo(struct soap *soap, std::vector<std::wstring>,
                              std::vector<CustomColumn>, sarocservice__GetJobsInfoResponse &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// result = toWire(core->getJobInfo(jobPath, toQt(customCols))).
int sarocservice__GetJobInfo(struct soap *soap, std::wstring, std::vector<CustomColumn>,
                             FilesPaneJobInfo &)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    return notAvailable(soap);
}

// values emptied; an empty varList answers at once without the core;
// otherwise values = toWire(core->getVariableValue(toQt(varList),
// toQt(varInfo))).
int sarocservice__GetVariableValue(struct soap *soap, std::vector<std::wstring> varList,
                                   VariableInfo, sarocservice__GetVariableValueResponse &response)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core)
    response.values.clear();
    if (varList.empty())
        return SOAP_OK;
    return notAvailable(soap);
}

} // namespace sarocservice
