#include "server/flowcheck/flowexportfields_p.h"
#include "server/flowcheck/flowexporthost.h"
#include "server/flowcheck/flowexportmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/plugin/idravonplugin.h"
#include <QPair>

using namespace DVCore;
using namespace FlowExportFields;

namespace {

// Old element type and the type of the plug-in that took its place, in
// the order they are searched.
QList<QPair<QString, QString>> successionTable()
{
    QList<QPair<QString, QString>> table;
    const QStringList oldTypes =
        QStringLiteral("PDFInspektor;PDFCorrect;PDFColorConvert").split(QLatin1Char(';'));
    const QStringList newTypes =
        QStringLiteral("callas~pdfInspektor;callas~pdfCorrect;callas~pdfColorConvert").split(QLatin1Char(';'));
    for (int i = 0; i < oldTypes.size() && i < newTypes.size(); ++i)
        table.append({oldTypes.at(i), newTypes.at(i)});
    table.append({QStringLiteral("JobAssembler"), QStringLiteral("Assemble job")});
    table.append({QStringLiteral("FileBalancer"), QStringLiteral("Hold job")});
    table.append({QStringLiteral("PriorityQueue"), QStringLiteral("Hold job")});
    table.append({QStringLiteral("Rename"), QStringLiteral("Rename job")});
    table.append({QStringLiteral("PalloxServer"), QStringLiteral("Corvane~Pallox Server")});
    return table;
}

bool marksSourceType(const QString &oldType)
{
    return oldType == QLatin1String("PriorityQueue") || oldType == QLatin1String("FileBalancer");
}

// A connection's priority: its "Priority" field, else the object's
// attribute of that name; 0 for what is not a number.
int priorityOf(const FlowObject &object)
{
    const QString value = object.hasField(QStringLiteral("Priority"))
        ? text(object, QStringLiteral("Priority"))
        : object.getProperty(QStringLiteral("Priority"));
    return value.trimmed().toInt();
}

// A limit of an old file balancer: set when it holds a number other than 0.
bool limitSet(const QString &value)
{
    return !value.isEmpty() && value != QLatin1String("0");
}

// An old connection passed all files when it had no filter or the
// filters "All Files" and "No Files".
bool passedAllFiles(const FlowObject &connection)
{
    const bool include = !connection.hasField(QStringLiteral("IncludeMask"))
        || text(connection, QStringLiteral("IncludeMask")) == QLatin1String("All Files");
    const bool exclude = !connection.hasField(QStringLiteral("ExcludeMask"))
        || text(connection, QStringLiteral("ExcludeMask")) == QLatin1String("No Files");
    return include && exclude;
}

void setSubtypeOf(FlowObject &object, const QString &fieldName, const QString &subtype)
{
    FlowObjectField target = field(object, fieldName);
    if (!target.isNull())
        target.setProperty(QStringLiteral("Subtype"), subtype);
}

} // namespace

QString FlowExportManager::renameConfigurator(FlowObject &object, FlowExportHost &host)
{
    const QString oldType = type(object);
    QString newType;
    if (oldType == QLatin1String("callas~pdfaPilot Converter"))
        newType = QStringLiteral("callas~pdfaPilot");
    else if (oldType == QLatin1String("jPDFPrint") || oldType == QLatin1String("jPDFSecure")
             || oldType == QLatin1String("jPDFImages"))
        newType = QStringLiteral("Qoppa ") + oldType;
    else if (oldType == QLatin1String("DevZeroG~PrintSure"))
        newType = QStringLiteral("Adstream~PrintSure");
    if (newType.isEmpty() || host.getPlugin(oldType) || !host.getPlugin(newType))
        return oldType;
    write(object, QStringLiteral("Type"), newType);
    return newType;
}

void FlowExportManager::replaceElement(const FlowObject &object, Flow &flow, FlowExportHost &host,
                                       QList<ProblemDescription> &problems)
{
    const QString objectId = id(object);
    const QString objectType = type(object);
    const QString objectName = name(object);
    const QString flowId = flow.getId();
    ILogInterface *log = host.logInterface();

    QString logText;
    QString logArg;
    QString findingText;
    if (isConnection(object)) {
        const FlowObject source = flow.getFlowObject(text(object, QStringLiteral("Sourceobject")));
        const FlowObject destination = flow.getFlowObject(text(object, QStringLiteral("Destobject")));
        if (source.isNull() || destination.isNull()) {
            logText = QStringLiteral("Skipped unsupported connection");
            findingText = FlowImportText::finding(logText);
        } else {
            logText = QStringLiteral("Skipped unsupported connection between '%11' and '%12'");
            logArg = FlowImportText::logArgument({name(source), name(destination)});
            findingText = FlowImportText::finding(
                QStringLiteral("Skipped unsupported connection between '%1' and '%2'"),
                {name(source), name(destination)});
        }
    } else {
        logText = QStringLiteral("Skipped unsupported flow element '%11' of type '%12' and all its connections");
        logArg = FlowImportText::logArgument({objectName, objectType});
        findingText = FlowImportText::finding(
            QStringLiteral("Skipped unsupported flow element '%1' of type '%2' and all its connections"),
            {objectName, objectType});
    }

    IDravonPlugin *successor = nullptr;
    if (!isConnection(object)) {
        for (const auto &entry : successionTable()) {
            if (entry.first != objectType)
                continue;
            if (IDravonPlugin *plugin = host.getPlugin(entry.second))
                successor = plugin;
        }
    }
    // A successor that declares no element is no successor: the old element
    // goes as an unsupported one, with its connections.
    if (successor && replaceDravonToScrPlugin(flow, object, successor)) {
        log->log(SevInfo, QStringLiteral("Replaced flow element '%11' of type '%12' for corresponding scripted plugin"),
                 FlowImportText::logArgument({objectName, objectType}), false);
        problems.append(ProblemDescription(
            FlowImportText::Info,
            FlowImportText::finding(QStringLiteral("Replaced flow element '%1' of type '%2'  for corresponding scripted plugin"),
                                    {objectName, objectType}),
            flowId, objectId, QString()));
    } else {
        log->log(SevError, logText, logArg, false);
        problems.append(ProblemDescription(FlowImportText::Fatal, findingText, flowId, objectId, QString()));
    }
    flow.removeFlowObject(objectId);
}

bool FlowExportManager::replaceDravonToScrPlugin(Flow &flow, const FlowObject &oldElement,
                                                 IDravonPlugin *plugin)
{
    QString declaration;
    QString injected;
    plugin->getPluginXml(declaration, injected);
    if (declaration.isEmpty()) {
        log_assert(QStringLiteral("Can't read default plugin info: ") + plugin->getName(),
                   QStringLiteral("SarocServer::startWork"));
        return false;
    }
    FlowObject created = flow.createFromXml(declaration);
    if (created.isNull())
        return false;
    forwardPluginPropValueConvert(oldElement, created);

    const QString oldId = id(oldElement);
    const QString newId = id(created);
    const QString oldType = type(oldElement);
    const QList<FlowObject> incoming = flow.getIncomingConnections(oldId);
    for (FlowObject connection : incoming)
        write(connection, QStringLiteral("Destobject"), newId);
    const QList<FlowObject> outgoing = flow.getOutgoingConnections(oldId);
    for (FlowObject connection : outgoing) {
        write(connection, QStringLiteral("Sourceobject"), newId);
        if (marksSourceType(oldType)) {
            connection.removeField(QStringLiteral("SourceObjectType"));
            connection.createField(QStringLiteral("SourceObjectType")).setValue(oldType);
        }
    }
    return true;
}

FlowObject FlowExportManager::createNewConnection(const FlowObject &oldConnection,
                                                  const QString &sourceType, Flow &flow,
                                                  const QString &connectionType)
{
    if (text(oldConnection, QStringLiteral("Sourceobject")).isEmpty())
        return FlowObject();
    const FlowObject *defaults = FlowObject::getStaticConnection(sourceType, connectionType);
    if (!defaults)
        return FlowObject();
    const QString connectionId = id(oldConnection);
    const FlowObject old = oldConnection.clone2();
    flow.removeFlowObject(connectionId);
    FlowObject created = flow.createFlowObject(*defaults);
    created.setProperty(QStringLiteral("Id"), connectionId);
    for (const QString &fieldName : {QStringLiteral("Sourceobject"), QStringLiteral("Destobject"),
                                     QStringLiteral("Name"), QStringLiteral("Hold"),
                                     QStringLiteral("CorneringFactor")}) {
        if (old.hasField(fieldName))
            write(created, fieldName, text(old, fieldName));
    }
    return created;
}

void FlowExportManager::updateOutConnections(const FlowObject &element, Flow &flow, int &maxPriority)
{
    const QString elementType = type(element);
    const bool assemble = elementType == QLatin1String("Assemble job");
    const bool hold = elementType == QLatin1String("Hold job");
    if (!assemble && !hold)
        return;
    if (hold && maxPriority == -1) {
        const QList<FlowObject> moves = flow.getFlowObjects(QStringLiteral("Move"));
        for (const FlowObject &move : moves)
            maxPriority = qMax(maxPriority, priorityOf(move));
    }

    const QList<FlowObject> outgoing = flow.getOutgoingConnections(id(element));
    for (const FlowObject &old : outgoing) {
        if (assemble) {
            if (type(old) == QLatin1String("TrafficLight"))
                continue;
            FlowObject created = createNewConnection(old, elementType, flow, QStringLiteral("TrafficLight"));
            if (created.isNull())
                continue;
            write(created, QStringLiteral("TrafficType"), QStringLiteral("Data"));
            write(created, QStringLiteral("Success"), QStringLiteral("Yes"));
            write(created, QStringLiteral("Warning"), QStringLiteral("No"));
            write(created, QStringLiteral("Error"), QStringLiteral("No"));
            if (!passedAllFiles(old))
                log_assert(QStringLiteral("Object fields cannot be fully converted: ") + name(old),
                           QStringLiteral("SarocServer::startWork"));
            continue;
        }
        if (!old.hasField(QStringLiteral("SourceObjectType")))
            continue;
        const QString sourceType = text(old, QStringLiteral("SourceObjectType"));
        FlowObject created = createNewConnection(old, elementType, flow, QStringLiteral("Move"));
        if (created.isNull())
            continue;
        if (sourceType == QLatin1String("FileBalancer")) {
            write(created, QStringLiteral("connectionPriority"),
                  QString::number(maxPriority - priorityOf(old)));
            const QString maxFiles = text(old, QStringLiteral("MaxFileCount"));
            const QString maxSize = text(old, QStringLiteral("MaxFolderSize"));
            if (limitSet(maxFiles) || limitSet(maxSize)) {
                write(created, QStringLiteral("folderConstraint"), QStringLiteral("Yes"));
                write(created, QStringLiteral("maximumFileCount"), maxFiles);
                write(created, QStringLiteral("maximumFolderSize"), maxSize);
                const FlowObjectField alternate = old.getField(QStringLiteral("AlternateFolder"), false);
                if (!alternate.getValue().isEmpty()) {
                    write(created, QStringLiteral("targetFolder"), alternate.getValue());
                    setSubtypeOf(created, QStringLiteral("targetFolder"),
                                 alternate.getProperty(QStringLiteral("Subtype")));
                } else {
                    write(created, QStringLiteral("targetFolder"), QStringLiteral("Default"));
                    setSubtypeOf(created, QStringLiteral("targetFolder"), QStringLiteral("default"));
                }
            } else {
                write(created, QStringLiteral("folderConstraint"), QStringLiteral("No"));
            }
            const QString from = text(old, QStringLiteral("AllowFrom"));
            const QString to = text(old, QStringLiteral("AllowTo"));
            if (!from.isEmpty() || !to.isEmpty()) {
                write(created, QStringLiteral("timeOfDayWindow"), QStringLiteral("Yes"));
                write(created, QStringLiteral("allowFrom"), from);
                write(created, QStringLiteral("allowTo"), to);
            } else {
                write(created, QStringLiteral("timeOfDayWindow"), QStringLiteral("No"));
            }
        } else if (sourceType == QLatin1String("PriorityQueue")) {
            write(created, QStringLiteral("folderConstraint"), QStringLiteral("Yes"));
            write(created, QStringLiteral("maximumFileCount"), QStringLiteral("1"));
        }
    }
}
