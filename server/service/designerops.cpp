// The designer service's operation bodies of the server, settings and
// maintenance, flows and their elements, and the retry of problem jobs
// (dashboard and job queries: designerjobops.cpp).
// Each checks the caller (DESIGNER_FRAME), converts the texts, calls the
// server core and fills the answer; failures inside the core come back as
// ordinary answers, never as faults. They all run on the designer-service
// listener thread, one request at a time.
#include "server/service/designerframe_p.h"
#include "server/service/designerwire_p.h"
#include "server/bindings/designerstatus.h"
#include "server/core/sarocserver.h"
#include "core/flow/xmlvalues.h"
#include "core/environment/logging.h"
#include "core/jobs/problemjobmanager.h"
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QStringList>

using namespace DesignerWire;
using DesignerFrame::wakeRetryThread;

void DesignerFrame::wakeRetryThread()
{
    if (DVCore::ProblemJobManager *manager = DVCore::ProblemJobManager::instance()) {
        if (DVCore::RetryTimerThread *thread = manager->retryThread())
            thread->wakeUp();
    }
}

namespace {

// What the designers said of the flows they hold edits of: flow id, then
// designer session id, then the name shown and when it was said. Kept in
// memory only; a mark nobody renewed for kEditMarkHours (a designer that
// ended without saying) counts no more. Any service thread.
constexpr int kEditMarkHours = 12;
constexpr qsizetype kEditMarksMost = 4096; // marks of all flows together
constexpr qsizetype kEditTextMost = 256;   // ids and names
struct EditMark
{
    QString name;
    QDateTime when;
};
QMutex s_editMarksMutex; // guards s_editMarks
QHash<QString, QHash<QString, EditMark>> s_editMarks;

qsizetype editMarkCount()
{
    qsizetype count = 0;
    for (const auto &marks : std::as_const(s_editMarks))
        count += marks.size();
    return count;
}

void dropStaleEditMarks(const QDateTime &now)
{
    for (auto flow = s_editMarks.begin(); flow != s_editMarks.end();) {
        for (auto mark = flow->begin(); mark != flow->end();) {
            if (mark->when.secsTo(now) > qint64(kEditMarkHours) * 3600)
                mark = flow->erase(mark);
            else
                ++mark;
        }
        flow = flow->isEmpty() ? s_editMarks.erase(flow) : std::next(flow);
    }
}

} // namespace

namespace sarocservice {

// --- edits the designers hold ----------------------------------------------------------------

int sarocservice__SetFlowEdited(struct soap *soap, std::wstring flowId, std::wstring designerId,
                                std::wstring designerName, bool edited, bool &result)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core);
    const QString flow = toQt(flowId).left(kEditTextMost);
    const QString designer = toQt(designerId).left(kEditTextMost);
    result = !flow.isEmpty() && !designer.isEmpty();
    if (!result)
        return SOAP_OK;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QMutexLocker locker(&s_editMarksMutex);
    dropStaleEditMarks(now);
    if (!edited) {
        auto marks = s_editMarks.find(flow);
        if (marks != s_editMarks.end() && marks->remove(designer) && marks->isEmpty())
            s_editMarks.erase(marks);
        return SOAP_OK;
    }
    const bool known = s_editMarks.value(flow).contains(designer);
    if (!known && editMarkCount() >= kEditMarksMost) {
        result = false;
        return SOAP_OK;
    }
    s_editMarks[flow].insert(designer, {toQt(designerName).left(kEditTextMost), now});
    return SOAP_OK;
}

int sarocservice__GetFlowEditors(struct soap *soap, std::wstring flowId, std::wstring designerId,
                                 sarocservice__GetFlowEditorsResponse &response)
{
    DESIGNER_FRAME(soap)
    Q_UNUSED(core);
    const QString flow = toQt(flowId);
    const QString designer = toQt(designerId);
    QStringList names;
    {
        QMutexLocker locker(&s_editMarksMutex);
        dropStaleEditMarks(QDateTime::currentDateTimeUtc());
        const QHash<QString, EditMark> marks = s_editMarks.value(flow);
        for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
            if (it.key() != designer)
                names.append(it->name);
        }
    }
    names.sort();
    response.editors = toWire(names);
    return SOAP_OK;
}

// --- server, settings and maintenance ----------------------------------------------------------

// No fault for another flavour: a designer of another server on this port
// learns that another server occupies it. A designer whose secret is not
// accepted is told that, so that it reads its secret again.
int sarocservice__GetServerStatus(struct soap *soap, std::wstring &result)
{
    SarocServer *const core = DesignerFrame::server();
    const ClientConnectionInfo caller = ConnectionManager::getConnectionInfo(soap);
    if (ConnectionManager::isValidFlavor(caller) && !ConnectionManager::isDesigner(caller)) {
        result = toWire(DesignerStatus::secretRefused());
        return SOAP_OK;
    }
    if (!ConnectionManager::isDesigner(caller) || !core) {
        result = toWire(DVCore::XMLValues::INCORRECTSERVER);
        return SOAP_OK;
    }
    result = toWire(core->status());
    return SOAP_OK;
}

int sarocservice__GetUIXml(struct soap *soap, std::wstring &xmlString)
{
    DESIGNER_FRAME(soap)
    xmlString = toWire(core->getUIXml());
    return SOAP_OK;
}

int sarocservice__ShutdownServer(struct soap *soap, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->shutdown();
    return SOAP_OK;
}

int sarocservice__CleanUpNow(struct soap *soap, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->cleanUp();
    return SOAP_OK;
}

int sarocservice__ClearLogs(struct soap *soap, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->cleanAllLogs();
    return SOAP_OK;
}

int sarocservice__SetApplicationPath(struct soap *soap, std::wstring pluginName,
                                     std::wstring applicationPath, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->setPluginAppPath(toQt(pluginName), toQt(applicationPath));
    return SOAP_OK;
}

int sarocservice__SearchForApplication(struct soap *soap, std::wstring pluginName,
                                       std::wstring &applicationPath)
{
    DESIGNER_FRAME(soap)
    applicationPath = toWire(core->searchForApplication(toQt(pluginName)));
    return SOAP_OK;
}

int sarocservice__IsNoActivity(struct soap *soap, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->kessikIsNoActivity();
    return SOAP_OK;
}

// Decimal digits without sign or padding.
int sarocservice__GetUniqueId(struct soap *soap, std::wstring &uniqueId)
{
    DESIGNER_FRAME(soap)
    uniqueId = toWire(QString::number(core->getNextFlowId()));
    return SOAP_OK;
}

int sarocservice__SubmitSettings(struct soap *soap, std::wstring settingsXml, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->submitSettings(toQt(settingsXml));
    return SOAP_OK;
}

int sarocservice__GetServerSettings(struct soap *soap, std::wstring &xmlString)
{
    DESIGNER_FRAME(soap)
    xmlString = toWire(SarocServer::getServerSettings());
    return SOAP_OK;
}

int sarocservice__GetDatabase(struct soap *soap, std::wstring &database)
{
    DESIGNER_FRAME(soap)
    database = toWire(core->getDatabase());
    return SOAP_OK;
}

int sarocservice__GetUserDatabase(struct soap *soap, std::wstring &database)
{
    DESIGNER_FRAME(soap)
    database = toWire(core->getUserDatabase());
    return SOAP_OK;
}

int sarocservice__GetProgressInfo(struct soap *soap, std::wstring &xmlProgress)
{
    DESIGNER_FRAME(soap)
    xmlProgress = toWire(core->getProgressInfo());
    return SOAP_OK;
}

int sarocservice__ResetStatistics(struct soap *soap, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->resetStatistics();
    return SOAP_OK;
}

// --- flows ----------------------------------------------------------------------------------

int sarocservice__GetFlowById(struct soap *soap, std::wstring id, std::wstring &flowXml)
{
    DESIGNER_FRAME(soap)
    flowXml.clear();
    flowXml = toWire(core->getFlowByIdAsXML(toQt(id)));
    return SOAP_OK;
}

int sarocservice__GetAllFlows07(struct soap *soap, sarocservice__GetAllFlows07Response &response)
{
    DESIGNER_FRAME(soap)
    response.flowList.clear();
    for (const QString &id : core->listLoadedFlows())
        response.flowList.push_back(toWire(core->getFlowByIdAsXML(id)));
    return SOAP_OK;
}

int sarocservice__GetFlowList(struct soap *soap, sarocservice__GetFlowListResponse &response)
{
    DESIGNER_FRAME(soap)
    response.flowList = toWire(core->listLoadedFlows());
    return SOAP_OK;
}

int sarocservice__StartFlow(struct soap *soap, std::wstring id, bool &result)
{
    DESIGNER_FRAME(soap)
    core->startFlowById(toQt(id));
    result = true;
    return SOAP_OK;
}

int sarocservice__StopFlow(struct soap *soap, std::wstring id, bool &result)
{
    DESIGNER_FRAME(soap)
    core->stopFlowById(toQt(id));
    result = true;
    return SOAP_OK;
}

int sarocservice__RemoveFlow(struct soap *soap, std::wstring id, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->removeFlow(toQt(id));
    if (result) {
        // Nobody holds edits of a flow that is gone.
        QMutexLocker locker(&s_editMarksMutex);
        s_editMarks.remove(toQt(id));
    }
    return SOAP_OK;
}

// The core's success flag is not passed on: its result texts say it all.
int sarocservice__SubmitFlow(struct soap *soap, std::wstring flowXml, bool validate,
                             SubmitResult &result)
{
    DESIGNER_FRAME(soap)
    QString outputFlowXml;
    QString resultXml;
    core->submitFlow(toQt(flowXml), outputFlowXml, resultXml, validate, true);
    result.outputFlowXml = toWire(outputFlowXml);
    result.resultXml = toWire(resultXml);
    return SOAP_OK;
}

int sarocservice__SubmitFlowName(struct soap *soap, std::wstring flowXml, SubmitResult &result)
{
    DESIGNER_FRAME(soap)
    QString outputFlowXml;
    QString resultXml;
    core->submitFlowName(toQt(flowXml), outputFlowXml, resultXml);
    result.outputFlowXml = toWire(outputFlowXml);
    result.resultXml = toWire(resultXml);
    return SOAP_OK;
}

int sarocservice__GetFlowStatus(struct soap *soap, std::wstring id, std::wstring &status)
{
    DESIGNER_FRAME(soap)
    switch (core->getFlowState(toQt(id), true)) {
    case SarocServer::FlowReady: status = L"Ready"; break;
    case SarocServer::FlowStarting: status = L"Starting"; break;
    case SarocServer::FlowRunning: status = L"Running"; break;
    case SarocServer::FlowStopping: status = L"Stopping"; break;
    case SarocServer::FlowCheckedOut: status = L"CheckedOut"; break;
    default: status = L"Undefined"; break;
    }
    return SOAP_OK;
}

int sarocservice__ImportFlow(struct soap *soap, std::wstring filePath, SubmitResult &result)
{
    DESIGNER_FRAME(soap)
    QString outputFlowXml;
    QString resultXml;
    core->importFlow(toQt(filePath), outputFlowXml, resultXml);
    result.outputFlowXml = toWire(outputFlowXml);
    result.resultXml = toWire(resultXml);
    return SOAP_OK;
}

int sarocservice__ExportFlow(struct soap *soap, std::wstring id, std::wstring filePath,
                             std::wstring &result)
{
    DESIGNER_FRAME(soap)
    QString text;
    result = core->exportFlow(toQt(id), toQt(filePath), text)
        ? toWire(text)
        : std::wstring(L"<Data><Abort/></Data>");
    return SOAP_OK;
}

int sarocservice__SetHoldProperty(struct soap *soap, std::wstring holdXml, bool &result)
{
    DESIGNER_FRAME(soap)
    result = core->setHoldProperty(toQt(holdXml));
    return SOAP_OK;
}

// --- flow elements --------------------------------------------------------------------------

int sarocservice__GetFlowElements(struct soap *soap, std::wstring id,
                                  sarocservice__GetFlowElementsResponse &response)
{
    DESIGNER_FRAME(soap)
    response.elements.clear();
    for (const PopulatedFlowElement &element : core->getFlowElements(toQt(id))) {
        FlowElement item;
        item.elementName = toWire(element.name);
        item.elementBackingPath = toWire(element.folderPath);
        item.elementInConnection = element.incomingConnections;
        response.elements.push_back(item);
    }
    return SOAP_OK;
}

int sarocservice__IsPropertyValid(struct soap *soap, std::wstring flowXml, std::wstring objectId,
                                  std::wstring tag, std::wstring value, bool &values)
{
    DESIGNER_FRAME(soap)
    values = core->isPropertyValid(toQt(flowXml), toQt(objectId), toQt(tag), toQt(value));
    return SOAP_OK;
}

int sarocservice__IsConnectionPropertyValid(struct soap *soap, std::wstring flowXml,
                                            std::wstring objectId, std::wstring connId,
                                            std::wstring tag, std::wstring value, bool &values)
{
    DESIGNER_FRAME(soap)
    values = core->isConnectionPropertyValid(toQt(flowXml), toQt(objectId), toQt(connId),
                                             toQt(tag), toQt(value));
    return SOAP_OK;
}

// Every folder of the flow.
int sarocservice__ScanFoldersNow(struct soap *soap, std::wstring flowId, bool &result)
{
    DESIGNER_FRAME(soap)
    core->scanFoldersNow(toQt(flowId), QString());
    result = true;
    return SOAP_OK;
}

// That element's folder only.
int sarocservice__ScanNow(struct soap *soap, std::wstring flowId, std::wstring objectId,
                          bool &result)
{
    DESIGNER_FRAME(soap)
    core->scanFoldersNow(toQt(flowId), toQt(objectId));
    result = true;
    return SOAP_OK;
}

int sarocservice__ClearLeaveOriginalsList(struct soap *soap, std::wstring flowId,
                                          std::wstring objectId, bool &result)
{
    DESIGNER_FRAME(soap)
    core->clearLeaveOriginalsList(toQt(flowId), toQt(objectId));
    result = true;
    return SOAP_OK;
}

// --- retries --------------------------------------------------------------------------------

namespace {

// Queues the retry of a problem job: true once it is recorded and queued.
// A job that can't be moved back (a name that holds no job id, such as an
// upload parked without a job prefix, a job no longer there, one without a
// folder to go back to) is not: false, and the reason is logged.
bool queueRetry(SarocServer *core, const QString &jobPath)
{
    DVCore::LogMessage refusal;
    if (DVCore::ProblemJobManager::retryJobId(jobPath, &refusal).isEmpty()) {
        DVCore::Logging::instance()->log(refusal, false);
        return false;
    }
    return core->retryJob(jobPath);
}

} // namespace

// True when the job was queued for its retry (the retry itself runs on
// the problem job manager's thread and logs its outcome).
int sarocservice__RetryJob(struct soap *soap, std::wstring jobPath, bool &result)
{
    DESIGNER_FRAME(soap)
    result = queueRetry(core, toQt(jobPath));
    wakeRetryThread();
    return SOAP_OK;
}

// True when every job named was queued; the others are queued all the same.
int sarocservice__RetryJobs(struct soap *soap, std::vector<std::wstring> jobsPath, bool &result)
{
    DESIGNER_FRAME(soap)
    result = true;
    for (const std::wstring &path : jobsPath)
        result = queueRetry(core, toQt(path)) && result;
    wakeRetryThread();
    return SOAP_OK;
}

} // namespace sarocservice
