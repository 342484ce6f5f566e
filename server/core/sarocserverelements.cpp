// The designer's questions about single flow elements and its small
// element-level commands: the folders of a flow, data and property checks
// that only an element's implementation answers, holding and releasing a
// connection, rescanning folders, the FTP server of an element and the
// leave-originals list of a folder.
#include "server/core/sarocserver.h"
#include "server/elements/scriptelement.h"
#include "server/engine/flowelementadaptor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobqueue.h"
#include "core/transfer/watchfolder.h"
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <memory>

using namespace DVCore;

namespace {

// Answers questions about single flow elements and carries out small commands on them. Flows are
// looked up in the server's registry by id, while the property checks parse the flow XML they are
// given and never touch the registry. Data requests and property checks find the implementation
// from the element's type and treat the script element, adaptor-based elements and other plugins
// differently. The commands that change or scan something take m_flowsMutex, copy out what they
// need, and do their logging, file and watch folder work after it is released.
const QString kHoldContext = QStringLiteral("SarocServer::setHoldProperty");

// A name that stays one folder below its parent.
bool isPlainFolderName(const QString &name)
{
    // An empty name or "." would mean the parent itself and ".." the folder above it. Both
    // separators are refused on every platform. "Jobs" and "a..b" pass, "a/b" and "..\x" do not.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

QList<PopulatedFlowElement> SarocServer::getFlowElements(const QString &flowId)
{
    // This overload takes m_flowsMutex for the look-up itself. An unknown id gives an empty list,
    // without even the problems entry.
    Flow *flow = getFlowById(flowId);
    if (!flow)
        return {};
    // The order of the types here is the order of the answer: folders come before recycle bins,
    // and so on, whatever their order in the flow.
    QList<FlowObject> objects;
    for (const QString &type : {XMLValues::FOLDER, XMLValues::RECYCLEBIN, XMLValues::SUBMITHIERARCHY,
                                XMLValues::ARCHIVEHIERARCHY, XMLValues::SUBMITPOINT,
                                XMLValues::CHECKPOINT})
        objects.append(flow->getFlowObjects(type));

    // The flow's problem jobs folder comes first. Its folder carries the
    // flow's folder name (the flow's name unless renamed since); a name that
    // would leave the problem files folder gives no path.
    QString folderName = flow->getFolderName();
    if (folderName.isEmpty())
        folderName = flow->getFlowName();
    PopulatedFlowElement problems;
    problems.name = QStringLiteral("Problems");
    // With a refused name the entry is still returned, but its folderPath stays empty, so callers
    // must expect that in the first entry.
    if (isPlainFolderName(folderName)) {
        const QString root = mServerSettings.getProblemFilesFolder();
        problems.folderPath = QFileInfo(QDir(root), folderName).absoluteFilePath();
    }
    // No flow object stands behind this entry, so there are no connections to count and the number
    // is fixed.
    problems.incomingConnections = 1;
    QList<PopulatedFlowElement> elements{problems};

    for (const FlowObject &object : std::as_const(objects)) {
        PopulatedFlowElement entry;
        entry.folderPath = object.getFolderPath(true);
        // Unlike the problems entry, an element without a folder path is left out altogether, so
        // the answer can be shorter than the flow's element list.
        if (entry.folderPath.isEmpty())
            continue;
        entry.name = object.getFieldAsString(XMLKey::NAME);
        entry.incomingConnections =
            flow->getIncomingConnections(object.getProperty(QStringLiteral("Id"))).size();
        elements.append(entry);
    }
    return elements;
}

// --- Data requests and property checks ----------------------------------------------------------

namespace {

// Which of the implementation's data requests a call forwards.
struct DataRequest
{
    // The type picks the implementation and is not passed on to it. The flow XML and the ids reach
    // only the script element and adaptors; other plugins get just the property name and the
    // object info.
    QString type;
    QString propertyName;
    QString objectInfo;
    QString flowXml;
    QString elementId;
    QString connectionId;
    // Chooses getData2 over getData. connectionId is read only when this is set.
    bool connection = false;
};

} // namespace

// Shared path of getPluginData and getConnectionData. It looks for a plugin of the type, then for
// a tool of that name, and calls the widest form of the request the implementation offers. No
// implementation means an empty list, which a caller can't tell from an implementation that
// answered with nothing.
static QStringList forwardDataRequest(SarocServer *server, const DataRequest &request)
{
    IDravonPlugin *implementation = server->getPlugin(request.type);
    if (!implementation) {
        const QMap<QString, IDravonPlugin *> tools = server->getAvailableTools();
        implementation = tools.value(request.type);
    }
    if (!implementation) {
        // Only a type the server does not accept as an element is logged. A valid element type
        // without a plugin is an ordinary case and quietly gives no data.
        if (!server->isValidElement(request.type))
            log_assert(QStringLiteral("Plugin is missing: ") + request.type,
                       QStringLiteral("SarocServer::getPluginData"));
        return {};
    }
    ILogInterface *log = SarocServer::logInterface();
    // Compared by pointer, not by type name. The implementation is known to be non-null here, so a
    // server without a script element can't match by accident.
    if (implementation == server->scriptElement()) {
        ScriptElement *script = server->scriptElement();
        return request.connection
            ? script->getData2(request.propertyName, log, request.objectInfo, request.flowXml,
                               request.elementId, request.connectionId)
            : script->getData(request.propertyName, log, request.objectInfo, request.flowXml,
                              request.elementId);
    }
    // The cast is tried before the plain plugin call because only the adaptor's overloads take the
    // flow XML and the ids; through IDravonPlugin they would be lost.
    if (auto *adaptor = dynamic_cast<FlowElementAdaptor *>(implementation)) {
        return request.connection
            ? adaptor->getData2(request.propertyName, log, request.objectInfo, request.flowXml,
                                request.elementId, request.connectionId, false)
            : adaptor->getData(request.propertyName, log, request.objectInfo, request.flowXml,
                               request.elementId, false);
    }
    return request.connection ? implementation->getData2(request.propertyName, log, request.objectInfo)
                              : implementation->getData(request.propertyName, log, request.objectInfo);
}

QStringList SarocServer::getPluginData(const QString &type, const QString &propertyName,
                                       const QString &objectInfo, const QString &flowXml,
                                       const QString &elementId)
{
    DataRequest request;
    request.type = type;
    request.propertyName = propertyName;
    request.objectInfo = objectInfo;
    request.flowXml = flowXml;
    request.elementId = elementId;
    return forwardDataRequest(this, request);
}

QStringList SarocServer::getConnectionData(const QString &type, const QString &propertyName,
                                           const QString &objectInfo, const QString &flowXml,
                                           const QString &elementId, const QString &connectionId)
{
    DataRequest request;
    request.type = type;
    request.propertyName = propertyName;
    request.objectInfo = objectInfo;
    request.flowXml = flowXml;
    request.elementId = elementId;
    request.connectionId = connectionId;
    // The flag, not the id, makes this a connection request: an empty connectionId still goes to
    // getData2.
    request.connection = true;
    return forwardDataRequest(this, request);
}

// Checks a value against the flow as the caller sent it, which may differ from the loaded one. The
// parsed copy lives only for this call. True means that nothing objected, not that a check has
// run.
bool SarocServer::isPropertyValid(const QString &flowXml, const QString &elementId,
                                  const QString &propertyName, const QString &value)
{
    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml));
    // Text that can't be parsed is no verdict on the value, so it is not reported as an invalid
    // property.
    if (!flow)
        return true;
    const QString type = flow->getFlowObject(elementId).getFieldAsString(XMLKey::TYPE);
    if (type == XMLValues::SCRIPTELEMENT) {
        // Without the script element there is no check to ask.
        return !m_pScriptElement
            || m_pScriptElement->isPropertyValid(flow.get(), elementId, propertyName, value,
                                                 logInterface());
    }
    // A type without a plugin needs no test of its own: dynamic_cast of a null pointer gives null,
    // and the value is accepted below.
    if (auto *adaptor = dynamic_cast<FlowElementAdaptor *>(getPlugin(type)))
        return adaptor->isPropertyValid(flow.get(), elementId, propertyName, value, false, nullptr);
    // Other elements have no property check of their own on the server.
    return true;
}

// Works like isPropertyValid, with the connection handed on as well. The implementation is still
// picked by the type of elementId; connectionId plays no part in that choice.
bool SarocServer::isConnectionPropertyValid(const QString &flowXml, const QString &elementId,
                                            const QString &connectionId,
                                            const QString &propertyName, const QString &value)
{
    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml));
    if (!flow)
        return true;
    const QString type = flow->getFlowObject(elementId).getFieldAsString(XMLKey::TYPE);
    if (type == XMLValues::SCRIPTELEMENT) {
        return !m_pScriptElement
            || m_pScriptElement->isConnectionPropertyValid(flow.get(), elementId, connectionId,
                                                           propertyName, value, logInterface());
    }
    if (auto *adaptor = dynamic_cast<FlowElementAdaptor *>(getPlugin(type)))
        return adaptor->isConnectionPropertyValid(flow.get(), elementId, connectionId, propertyName,
                                                  value, false);
    return true;
}

// --- Hold and release -------------------------------------------------------------------------

bool SarocServer::setHoldProperty(const QString &holdXml)
{
    // Expects a HoldReleaseDescription root with the attributes FlowId, ConnectionId and Hold.
    // Everything is checked before the flow is touched, so each return of false leaves the hold
    // field as it was.
    QDomDocument document;
    QString parseError;
    if (!document.setContent(holdXml, &parseError)) {
        log_assert(QStringLiteral("Parse error. Can't set hold property: ") + parseError,
                   kHoldContext);
        return false;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("HoldReleaseDescription")) {
        log_assert(QStringLiteral("The file is not valid. Can't set hold property"), kHoldContext);
        return false;
    }
    const QString flowId = root.attribute(QStringLiteral("FlowId"));
    const QString connectionId = root.attribute(QStringLiteral("ConnectionId"));
    const QString hold = root.attribute(QStringLiteral("Hold"));
    // An absent attribute reads as an empty string and is refused here too. Hold must equal one of
    // the two constants exactly; a different letter case is not accepted.
    if (flowId.isEmpty() || connectionId.isEmpty()
        || (hold != XMLValues::YES && hold != XMLValues::NO)) {
        log_assert(QStringLiteral("Invalid data. Can't set hold property"), kHoldContext);
        return false;
    }

    // The field changes under the flows lock, so no flow look-up or change
    // of the registry meets a half-made change; the messages wait for the
    // lock's end.
    Flow *flow = nullptr;
    QString failure;
    {
        QMutexLocker locker(&m_flowsMutex);
        // The lock is already held, hence the look-up that does not take it again.
        flow = getFlowById(flowId, false);
        if (!flow) {
            failure = QStringLiteral("Can't find the flow. Can't set hold property: ");
        } else {
            FlowObject connection = flow->getFlowObject(connectionId);
            // The id could also belong to an element, so the object's class is checked before a
            // hold field is put on it.
            if (connection.isNull()
                || connection.getProperty(XMLKey::CLASS) != XMLValues::CONNECTION) {
                failure = QStringLiteral("Can't find the connection. Can't set hold property: ");
            } else {
                // A connection that has no hold field yet gets one now. Only the loaded flow is
                // changed; no step of this method saves the flow file.
                FlowObjectField field = connection.getField(XMLKey::HOLD, true);
                if (field.isNull())
                    field = connection.createField(XMLKey::HOLD);
                field.setValue(hold);
            }
        }
    }
    if (!failure.isEmpty()) {
        log_assert(failure + flowId, kHoldContext);
        return false;
    }

    // Holding needs nothing beyond the field. Releasing has to follow the field change, since the
    // queue is given the flow with its new value.
    if (hold == XMLValues::NO) {
        // Each held job of the flow goes on where its element and connection
        // take files now, and stays held otherwise.
        for (IJT *ticket : m_pJobQueue->getHeldIJTs(flowId))
            m_pJobQueue->releaseIJT(ticket, flow);
        // Runs once after the loop, so one check covers all the jobs released above.
        checkPluginsForNewJobs(m_allElementTypes);
    }
    return true;
}

// --- Folders ----------------------------------------------------------------------------------

void SarocServer::scanFoldersNow(const QString &flowId, const QString &elementId)
{
    // Paths are copied out as strings, so the watch folder calls below need neither the flow
    // objects nor the lock.
    QStringList paths;
    {
        QMutexLocker locker(&m_flowsMutex);
        Flow *flow = getFlowById(flowId, false);
        if (flow) {
            QList<FlowObject> objects = flow->getFlowObjects(XMLValues::FOLDER);
            objects.append(flow->getFlowObjects(XMLValues::SUBMITHIERARCHY));
            for (const FlowObject &object : std::as_const(objects)) {
                // An empty elementId selects every folder and submit hierarchy. With two folders
                // and one hierarchy that is up to three paths, while a given id keeps only its own
                // object. An id that matches none scans nothing and logs nothing.
                if (!elementId.isEmpty() && object.getProperty(QStringLiteral("Id")) != elementId)
                    continue;
                const QString path = object.getFolderPath(true);
                if (!path.isEmpty())
                    paths.append(path);
            }
        } else {
            // Unlocked by hand so that logging happens outside the lock; the locker's destructor
            // then has nothing left to release.
            locker.unlock();
            log_assert(QStringLiteral("Flow id is empty"), QStringLiteral("SarocServer::scanFoldersNow"));
            return;
        }
    }
    WatchFolderManager *watchFolders = WatchFolderManager::instance();
    for (const QString &path : std::as_const(paths))
        watchFolders->forceQuickUpdate(path);
}

QString SarocServer::getFTPPath(const QString &flowId, const QString &elementId, const IJT *ticket)
{
    Flow *flow = getFlowById(flowId);
    // A missing flow is turned into a null element, so both failures share the branch below and
    // give an empty string.
    const FlowObject element = flow ? flow->getFlowObject(elementId) : FlowObject();
    if (element.isNull()) {
        log_assert(QStringLiteral("Can't find the flow, Id: ") + flowId,
                   QStringLiteral("SarocServer::getFTPPath"));
        return QString();
    }
    return element.getFieldAsString(XMLKey::FTPSERVER, ticket, nullptr);
}

void SarocServer::clearLeaveOriginalsList(const QString &flowId, const QString &elementId)
{
    // The two flags carry the outcome out of the locked block, so that the right message can be
    // logged afterwards.
    QString listPath;
    bool flowFound = false;
    bool elementFound = false;
    {
        QMutexLocker locker(&m_flowsMutex);
        Flow *flow = getFlowById(flowId, false);
        flowFound = flow != nullptr;
        if (flow) {
            const FlowObject element = flow->getFlowObject(elementId);
            elementFound = !element.isNull();
            if (elementFound)
                listPath = element.getFieldAsString(XMLKey::LEAVEORIGINALSLISTPATH);
        }
    }
    // The log and the file are reached once the flows lock is released.
    if (!flowFound) {
        logInterface()->log(SevError, QStringLiteral("Flow with internal ID = %1 does not exist"),
                            flowId, false);
        return;
    }
    if (!elementFound) {
        logInterface()->log(SevError, QStringLiteral("Folder with internal ID = %1 does not exist"),
                            elementId, false);
        return;
    }
    // The list is cleared by deleting its whole file. No path, or no file at it, means there is
    // nothing to clear and is not an error.
    if (!listPath.isEmpty() && QFileInfo::exists(listPath))
        FileHandler::remove(listPath, false);
}
