/*
 * Carries one designer-service request from the issuing thread to the server and back. The
 * constructor stores the first text input and wires finished() to complete(); further inputs are
 * put into data() before the thread is started. run() picks the proxy method for the request, lets
 * the connection execute it through callProxy(), and leaves the code and the answer in the object.
 * complete() then runs on the issuing thread, passes the object to the connection and schedules
 * its deletion. The two threads share SoapCmdData without a lock, so the issuing side must leave
 * it alone from start() until the thread has finished.
 */
#include "designer/connection/soapcmdthread.h"
#include "designer/connection/sarocconnection.h"
#include "designer/connection/sarocproxy_p.h"
#include "designer/connection/soapcmddata_p.h"
#include "server/bindings/designerstatus.h"
#include "core/flow/xmlvalues.h"

using sarocservice::Service;

// The same connection is kept twice on purpose: m_connection is the guarded pointer that
// complete() tests on the issuing thread, m_caller the plain one that run() uses on the request
// thread. The plain one is not cleared when the connection goes, so the connection has to exist
// until run() has returned.
SoapCmdThread::SoapCmdThread(SarocConnection *connection, SoapRequest request,
                             const QString &text)
    : m_request(request)
    , m_data(std::make_unique<SoapCmdData>())
    , m_connection(connection)
    , m_caller(connection)
{
    // Only the first text input comes in here. An operation with more inputs, such as ScanNow with
    // flowId and objectId, needs text2 and the rest set through data() before start().
    m_data->text1 = text.toStdWString();
    // finished() comes from the request thread; the object belongs to the
    // issuing thread, so complete() is queued to that thread's event loop.
    connect(this, &QThread::finished, this, &SoapCmdThread::complete);
}

// Defined here and not in the header because the unique_ptr deletes a SoapCmdData, which the
// header only declares; the full type is known in this file.
SoapCmdThread::~SoapCmdThread() = default;

// Runs on the issuing thread as the last step of a request. The connection may read the result
// code and the data during soapCmdComplete() without a lock, since the request thread has ended by
// then.
void SoapCmdThread::complete()
{
    // finished() comes while the thread still winds down inside Qt; the
    // object is deleted only once the thread has wholly ended (a moment).
    wait();
    // Null when the connection was destroyed before this queued call arrived. The answer is then
    // dropped, but the thread object is still deleted below.
    if (m_connection)
        m_connection->soapCmdComplete(this);
    // Deferred because this is a slot of the object itself, still being delivered; deleting
    // directly would destroy the object under its own running method.
    deleteLater();
}

// Runs on the request thread. Each case below names the kind of call, the inputs in the order of
// the operation's parameters, and the answer field that receives the output.
void SoapCmdThread::run()
{
    m_result = 0;
    SoapCmdData &d = *m_data;
    using Kind = SarocConnection::CallKind;
    // Stores what callProxy() returns as the result of the request. The lambdas handed in capture
    // locals of run() by reference, so they may be used only until callProxy() returns and must
    // not be kept.
    auto call = [this](Kind kind, const SarocConnection::ProxyCall &proxyCall) {
        m_result = m_caller->callProxy(kind, proxyCall);
    };
    // There is no default case: a value without a case, such as 1, makes no call, keeps result
    // code 0 and still reaches unblock(), so the busy flag is released for it as well.
    switch (m_request) {
    case SoapGetFlowList:
        call(Kind::Ordinary, [&](Service &p) {
            // The list is copied out of the local response whatever the code is. If the proxy has
            // no context, the response stays as constructed and the code tells that the call
            // failed, so the code has to be looked at before the list. The other cases with a
            // local response work the same way.
            sarocservice::sarocservice__GetFlowListResponse response;
            const int code = p.sarocservice__GetFlowList(response);
            d.listResult = response.flowList;
            return code;
        });
        break;
    case SoapGetUIXml:
        call(Kind::Ordinary, [&](Service &p) { return p.sarocservice__GetUIXml(d.textResult); });
        break;
    case SoapStartFlow:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__StartFlow(d.text1, d.flagResult); });
        break;
    case SoapStopFlow:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__StopFlow(d.text1, d.flagResult); });
        break;
    case SoapRemoveFlow:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__RemoveFlow(d.text1, d.flagResult); });
        break;
    case SoapSubmitFlow:
        // SubmitFlow, ImportFlow and ExportFlow are made as Long calls and the server status as a
        // Status call; the other requests are Ordinary, SubmitFlowName included.
        call(Kind::Long, [&](Service &p) {
            return p.sarocservice__SubmitFlow(d.text1, d.flag, d.submitResult);
        });
        break;
    case SoapGetUniqueId:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__GetUniqueId(d.textResult); });
        break;
    case SoapSubmitSettings:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__SubmitSettings(d.text1, d.flagResult); });
        break;
    case SoapGetServerSettings:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__GetServerSettings(d.textResult); });
        break;
    case SoapSetHoldProperty:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__SetHoldProperty(d.text1, d.flagResult); });
        break;
    case SoapGetPluginData:
        // The texts are objType, flowXml, objectId, propName and objectInfo, in that order.
        call(Kind::Ordinary, [&](Service &p) {
            sarocservice::sarocservice__GetPluginDataResponse response;
            const int code = p.sarocservice__GetPluginData(d.text1, d.text2, d.text3, d.text4,
                                                           d.text5, response);
            d.listResult = response.values;
            return code;
        });
        break;
    case SoapGetDatabase:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__GetDatabase(d.textResult); });
        break;
    case SoapGetProgressInfo:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__GetProgressInfo(d.textResult); });
        break;
    case SoapResetStatistics:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__ResetStatistics(d.flagResult); });
        break;
    case SoapImportFlow:
        call(Kind::Long,
             [&](Service &p) { return p.sarocservice__ImportFlow(d.text1, d.submitResult); });
        break;
    case SoapExportFlow:
        call(Kind::Long, [&](Service &p) {
            return p.sarocservice__ExportFlow(d.text1, d.text2, d.textResult);
        });
        break;
    case SoapSubmitFlowName:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__SubmitFlowName(d.text1, d.submitResult); });
        break;
    case SoapGetUserDatabase:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__GetUserDatabase(d.textResult); });
        break;
    case SoapSetApplicationPath:
        call(Kind::Ordinary, [&](Service &p) {
            return p.sarocservice__SetApplicationPath(d.text1, d.text2, d.flagResult);
        });
        break;
    case SoapClearLogs:
        call(Kind::Ordinary, [&](Service &p) { return p.sarocservice__ClearLogs(d.flagResult); });
        break;
    case SoapRetryJob:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__RetryJob(d.text1, d.flagResult); });
        break;
    case SoapGetDashboardData:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__GetDashboardData(d.textResult); });
        break;
    case SoapGetJobInfo:
        call(Kind::Ordinary, [&](Service &p) {
            return p.sarocservice__GetJobInfo(d.text1, d.customColumns, d.jobInfoResult);
        });
        break;
    case SoapGetDatasets:
        call(Kind::Ordinary, [&](Service &p) {
            sarocservice::sarocservice__GetJobDatasetsResponse response;
            const int code = p.sarocservice__GetJobDatasets(d.text1, response);
            d.datasetsResult = response.datasets;
            return code;
        });
        break;
    case SoapGetJobsInfo:
        call(Kind::Ordinary, [&](Service &p) {
            sarocservice::sarocservice__GetJobsInfoResponse response;
            const int code = p.sarocservice__GetJobsInfo(d.list, d.customColumns, response);
            d.jobsInfoResult = response.jobsInfo;
            return code;
        });
        break;
    case SoapRetryJobs:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__RetryJobs(d.list, d.flagResult); });
        break;
    case SoapRetryDashboardItems:
        call(Kind::Ordinary, [&](Service &p) {
            return p.sarocservice__RetryDashboardItems(d.list, d.flagResult);
        });
        break;
    case SoapSearchForApplication:
        call(Kind::Ordinary, [&](Service &p) {
            return p.sarocservice__SearchForApplication(d.text1, d.textResult);
        });
        break;
    case SoapIsPropertyValid:
        call(Kind::Ordinary, [&](Service &p) {
            return p.sarocservice__IsPropertyValid(d.text1, d.text2, d.text3, d.text4,
                                                   d.flagResult);
        });
        break;
    case SoapGetFlowById:
        call(Kind::Ordinary, [&](Service &p) { return p.sarocservice__GetFlowById(d.text1, d.textResult); });
        break;
    case SoapGetAllFlows:
        call(Kind::Ordinary, [&](Service &p) {
            sarocservice::sarocservice__GetAllFlows07Response response;
            const int code = p.sarocservice__GetAllFlows07(response);
            d.listResult = response.flowList;
            return code;
        });
        break;
    case SoapGetConnectionData:
        // Unlike GetPluginData, the fourth text is connId here, which moves propName to text5 and
        // objectInfo to text6.
        call(Kind::Ordinary, [&](Service &p) {
            sarocservice::sarocservice__GetConnectionDataResponse response;
            const int code = p.sarocservice__GetConnectionData(d.text1, d.text2, d.text3,
                                                               d.text4, d.text5, d.text6,
                                                               response);
            d.listResult = response.values;
            return code;
        });
        break;
    case SoapIsConnectionPropertyValid:
        // Takes connId as text3, so tag and value are text4 and text5, one place later than in
        // IsPropertyValid.
        call(Kind::Ordinary, [&](Service &p) {
            return p.sarocservice__IsConnectionPropertyValid(d.text1, d.text2, d.text3, d.text4,
                                                             d.text5, d.flagResult);
        });
        break;
    case SoapGetVariableValue:
        call(Kind::Ordinary, [&](Service &p) {
            sarocservice::sarocservice__GetVariableValueResponse response;
            const int code = p.sarocservice__GetVariableValue(d.list, d.variableInfo, response);
            d.listResult = response.values;
            return code;
        });
        break;
    case SoapScanFoldersNow:
        call(Kind::Ordinary,
             [&](Service &p) { return p.sarocservice__ScanFoldersNow(d.text1, d.flagResult); });
        break;
    case SoapScanNow:
        call(Kind::Ordinary, [&](Service &p) {
            return p.sarocservice__ScanNow(d.text1, d.text2, d.flagResult);
        });
        break;
    case SoapGetServerStatusStr:
        call(Kind::Status, [&](Service &p) {
            const int code = p.sarocservice__GetServerStatus(d.textResult);
            const QString status = QString::fromStdWString(d.textResult);
            // A refusal arrives as an ordinary answer: the call succeeds with code 0 and the
            // status text says that the server refused. The text counts only with code 0. The
            // connection is told on the request thread, before callProxy() returns, and the result
            // code stays 0.
            if (code == 0
                && (status == DVCore::XMLValues::INCORRECTSERVER
                    || status == DesignerStatus::secretRefused()))
                m_caller->noteRefusal();
            return code;
        });
        break;
    }
    // The call is over; the answer follows on the issuing thread.
    m_caller->unblock();
}
