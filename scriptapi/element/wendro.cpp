#include "scriptapi/element/wendro.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/job/job.h"
#include "scriptapi/job/jobbasic.h"
#include "scriptapi/job/joblist.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/editornames.h"
#include "core/flow/flow.h"
#include "core/flow/scriptpackagedeclaration.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemprocessmanager.h"
#include <QDir>
#include <QFileInfo>

using DVCore::FileManager;
using DVCore::FlowObject;
using DVCore::FlowObjectField;
using DVCore::IJT;

namespace {

const QString kName = QStringLiteral("Name");
const QString kType = QStringLiteral("Type");
const QString kHold = QStringLiteral("Hold");
const QString kSourceObject = QStringLiteral("Sourceobject");
const QString kScriptElement = QStringLiteral("ScriptElement");
const QString kScriptPackage = QStringLiteral("ScriptPackage");
const QString kElementFields = QStringLiteral("ElementFields");
const QString kObjectId = QStringLiteral("ObjectId");
const QString kAlreadyProcessed = QStringLiteral("AlreadyProcessed");
const QString kStopping = QStringLiteral("Stopping");

// A trace of a script operation for the entries manager's debug channel.
void debugTrace(const QString &message, const QStringList &arguments = QStringList())
{
    if (IFrameworkEntriesManager::Use manager{})
        manager->debugMessage(1, message, arguments);
}

JobBasic *asJob(QObject *object)
{
    return qobject_cast<JobBasic *>(object);
}

} // namespace

// ---------------------------------------------------------------------------
// WendroBasic

WendroBasic::WendroBasic(DVCore::Flow *flow, const QString &elementId,
                         IFrameworkEnvironment *frame, DVCore::IJT *ticket,
                         DVCore::ILogInterface *log)
    : Environment(frame, log), m_pFlow(flow), m_ElementId(elementId), m_pTicket(ticket)
{
    setObjectName(QStringLiteral("Wendro"));
    if (!m_pFlow) {
        // The placeholder lives as long as this object: nothing else knows it.
        m_OwnedFlow.reset(DVCore::Flow::createEmptyFlow(QStringLiteral("0")));
        m_pFlow = m_OwnedFlow.get();
        log_assert(QStringLiteral("Flow is not available. Created dummy flow"),
                   QStringLiteral("WendroBasic::WendroBasic"));
    }
    m_Element = m_pFlow->getFlowObject(m_ElementId);
}

WendroBasic::~WendroBasic() = default;

int WendroBasic::runMode() const
{
    IFrameworkEnvironment *frame = getEnvironment();
    return frame ? frame->getRunMode() : RunModeRegular;
}

QString WendroBasic::getFlowName()
{
    return m_pFlow->getFlowName();
}

QString WendroBasic::getElementName()
{
    return m_Element.isNull() ? QString() : m_Element.getFieldAsString(kName);
}

bool WendroBasic::isDeactivating()
{
    return m_pFlow->getFlowState() == kStopping;
}

DVCore::LogMessage WendroBasic::logVariant(int level, const QString &message,
                                           const QVariant &extra)
{
    DVCore::LogMessage logged;
    logged.severity = static_cast<DVCore::Severity>(level);
    logged.operation = message;
    logged.argument = convertExtraArgument(extra);
    logged.flow = m_pFlow->getFlowName();
    logged.element = getElementName();
    return sendLogMessage(logged);
}

bool WendroBasic::hasProperty(const QString &name) const
{
    return !m_Element.isNull() && m_Element.hasField(name);
}

// --- Properties --------------------------------------------------------------------

QVariant WendroBasic::getPropertyValueList(const QString &name, const FlowObject &object,
                                           JobBasic *job)
{
    if (object.isNull() || !object.hasField(name)) {
        logVariant(DVCore::SevError, QStringLiteral("Requested property is not defined: '%1'"),
                   QVariant(name));
        return QVariant();
    }
    const IJT *ticket = job ? job->ticket() : m_pTicket;
    DVCore::ILogInterface *log = getLogInterface();
    QString type;
    bool isList = false;
    QStringList values;
    if (runMode() != RunModeNone)
        values = object.getFieldAsValuesOptionalIJT(name, type, &isList, ticket, log);
    else
        values = object.getFieldAsValues(name, type, &isList);
    if (isList)
        return QVariant(values);
    return QVariant(QStringList{object.getFieldAsStringOptionalIJT(name, ticket, log)});
}

QVariant WendroBasic::getPropertyValue(const QString &name, const FlowObject &object,
                                       JobBasic *job)
{
    const QVariant list = getPropertyValueList(name, object, job);
    if (!list.isValid())
        return list;
    const QStringList values = list.toStringList();
    return values.isEmpty() ? QVariant() : QVariant(values.first());
}

QVariant WendroBasic::getPropertyEditor(const QString &name, const FlowObject &object)
{
    const FlowObjectField field = object.isNull() ? FlowObjectField() : object.getField(name);
    if (field.isNull())
        return QVariant();
    return QVariant(EditorNames::getEditorName(field.getSubType(), field.getProperty(kType)));
}

QVariant WendroBasic::isPropertyValueStatic(const QString &name, const FlowObject &object)
{
    const FlowObjectField field = object.isNull() ? FlowObjectField() : object.getField(name);
    if (field.isNull())
        return QVariant();
    return QVariant(!field.isDynamic());
}

QVariant WendroBasic::isPropertyValueActual(const QString &name, const FlowObject &object)
{
    const QVariant isStatic = isPropertyValueStatic(name, object);
    if (!isStatic.isValid())
        return isStatic;
    return QVariant(isStatic.toBool() || runMode() == RunModeRegular);
}

// --- Connections -------------------------------------------------------------------

Connection *WendroBasic::getConnectionById(const QString &id)
{
    return new Connection(m_pFlow->getFlowObject(id), this);
}

Connection *WendroBasic::connectionByName(const QList<FlowObject> &connections,
                                          const QString &name)
{
    for (const FlowObject &connection : connections) {
        if (connection.getFieldAsString(kName) == name)
            return new Connection(connection, this);
    }
    return nullptr;
}

Connection *WendroBasic::getOutgoingConnectionByName(const QString &name)
{
    return connectionByName(m_pFlow->getOutgoingConnections(m_ElementId), name);
}

Connection *WendroBasic::getIncomingConnectionByName(const QString &name)
{
    return connectionByName(m_pFlow->getIncomingConnections(m_ElementId), name);
}

// --- Jobs --------------------------------------------------------------------------

DVCore::ILogInterface *WendroBasic::createJobLog(const DVCore::IJT *ticket)
{
    IFrameworkEnvironment *frame = getEnvironment();
    IGarbageCollector *collector = frame ? frame->getGarbageCollector() : nullptr;
    if (!collector)
        return getLogInterface(); // nobody would free a logger of its own
    DVCore::Logging *log = DVCore::LogManager::createLogInterface(QString(), ticket, m_pFlow);
    log->Update(getLogInterface());
    collector->addLogInterface(log);
    return log;
}

JobList *WendroBasic::jobsForConnection(const FlowObject &connection)
{
    IFrameworkEnvironment *frame = getEnvironment();
    if (connection.isNull() || connection.getFieldAsBool(kHold))
        return new JobList(frame, getLogInterface());

    const FlowObject source = m_pFlow->getFlowObject(connection.getFieldAsString(kSourceObject));
    const QString folder = source.isNull() ? QString() : source.getFolderPath(true);
    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || !folderInfo.isDir()) {
        failProcessVariant(QStringLiteral("Can't access jobs in folder %1"),
                           QVariant(folderInfo.fileName()));
        return nullptr;
    }

    FileManager *files = FileManager::instance();
    QList<IJT *> kept;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (files->isIgnoredFile(path, false))
            continue;
        IJT *ticket = files->getFileIJT(path);
        if (!ticket)
            continue;
        const DVCore::IJTAction action = ticket->getActiveAction();
        const QString target = action.getProperty(kObjectId);
        if (!target.isEmpty() && target == m_ElementId
            && action.getProperty(kAlreadyProcessed).isEmpty())
            kept.append(ticket);
        else
            delete ticket;
    }
    return new JobList(kept, frame, getLogInterface());
}

JobList *WendroBasic::getJobsForConnection(Connection *connection)
{
    return jobsForConnection(connection ? connection->flowObject() : FlowObject());
}

QObject *WendroBasic::getJobs()
{
    auto *all = new JobList(getEnvironment(), getLogInterface());
    const QList<FlowObject> incoming = m_pFlow->getIncomingConnections(m_ElementId);
    for (const FlowObject &connection : incoming) {
        JobList *list = jobsForConnection(connection);
        if (!list)
            continue;
        // The partial list stays with the collector, like its jobs.
        *all += *list;
    }
    return all;
}

JobBasic *WendroBasic::findJobForFile(const QString &fileName)
{
    FileManager *files = FileManager::instance();
    if (files->isIgnoredFile(fileName, false))
        return nullptr;
    const QString prefix = FileManager::getPrefix(QFileInfo(fileName).fileName());
    if (prefix.isEmpty())
        return nullptr;
    IJT *ticket = files->getFileIJTByPrefix(prefix);
    if (!ticket)
        return nullptr;
    IFrameworkEnvironment *frame = getEnvironment();
    DVCore::ILogInterface *log = createJobLog(ticket);
    if (frame && frame->isBasicSuit())
        return new JobBasic(ticket, frame, log, true);
    return new Job(ticket, frame, log, true);
}

// --- Failure -----------------------------------------------------------------------

void WendroBasic::failProcessVariant(const QString &message, const QVariant &extra)
{
    const DVCore::LogMessage logged = logVariant(DVCore::SevError, message, extra);
    const QString module = getLogInterface()->getModule();
    const QString job = m_pTicket ? m_pTicket->getActiveFileName() : QString();
    DVCore::ProblemProcessManager::instance()->addProblemObject(m_pFlow, m_ElementId, module, job,
                                                                message, &logged);
}

// ---------------------------------------------------------------------------
// Wendro

Wendro::Wendro(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
               DVCore::IJT *ticket, DVCore::ILogInterface *log)
    : WendroBasic(flow, elementId, frame, ticket, log)
{
}

Wendro::~Wendro() = default;

QString Wendro::getScriptName()
{
    const QString package =
        m_Element.isNull() ? QString() : m_Element.getFieldAsString(kScriptPackage);
    if (package.isEmpty())
        return QString();
    const DVCore::ScriptPackageDeclaration declaration(package, QString());
    return declaration.isValid() ? declaration.getField(kElementFields, kName) : QString();
}

QString Wendro::getElementID()
{
    return m_ElementId;
}

QVariant Wendro::getPropertyValue(const QString &name)
{
    return getPropertyValue(name, nullptr);
}

QVariant Wendro::getPropertyValue(const QString &name, QObject *job)
{
    IFrameworkEnvironment *frame = getEnvironment();
    if (frame && frame->isSpecialProperty(name) && m_Element.getFieldAsString(kType) != kScriptElement)
        return QVariant(frame->getSpecialProperty(name));
    return WendroBasic::getPropertyValue(name, m_Element, asJob(job));
}

QVariant Wendro::getPropertyValueList(const QString &name)
{
    return getPropertyValueList(name, nullptr);
}

QVariant Wendro::getPropertyValueList(const QString &name, QObject *job)
{
    return WendroBasic::getPropertyValueList(name, m_Element, asJob(job));
}

QVariant Wendro::getPropertyEditor(const QString &name)
{
    return WendroBasic::getPropertyEditor(name, m_Element);
}

QVariant Wendro::isPropertyValueStatic(const QString &name)
{
    return WendroBasic::isPropertyValueStatic(name, m_Element);
}

QVariant Wendro::isPropertyValueActual(const QString &name)
{
    return WendroBasic::isPropertyValueActual(name, m_Element);
}

QObject *Wendro::getInConnections()
{
    return new ConnectionList(m_pFlow->getIncomingConnections(m_ElementId), this);
}

QObject *Wendro::getOutConnections()
{
    return new ConnectionList(m_pFlow->getOutgoingConnections(m_ElementId), this);
}

QObject *Wendro::getJobsForConnection(QObject *connection)
{
    return WendroBasic::getJobsForConnection(qobject_cast<Connection *>(connection));
}

QObject *Wendro::createNewJob()
{
    return newJob(QString());
}

QObject *Wendro::createNewJob(const QString &origin)
{
    return newJob(origin);
}

JobBasic *Wendro::newJob(const QString &origin)
{
    debugTrace(origin.isEmpty() ? QStringLiteral("Create new job")
                                : QStringLiteral("Create new job with origin ") + origin);
    DVCore::ILogInterface *log = createJobLog(nullptr);

    // A job over an empty ticket of this flow, made by this element; the
    // job knows its flow and element, so it can be routed.
    Job *job = new Job(m_pFlow, m_ElementId, getEnvironment(), log);
    IJT *ticket = job->ticket();
    DVCore::OccurrenceFullInfo produced(DVCore::XMLKey::OCCURRENCEPRODUCED, m_pFlow,
                                        QStringLiteral("ScriptElement"), nullptr);
    produced.ElementId = m_ElementId;
    produced.Element = getElementName();
    produced.Origin = origin;
    ticket->addOccurrence(produced);

    // A new arrival stamp and a family of its own.
    job->refreshArrivalStamp();
    job->startNewFamily();
    return job;
}

int Wendro::getTimerInterval()
{
    IFrameworkEntriesManager::Use manager;
    return manager ? manager->getTimerInterval(m_pFlow->getId(), m_ElementId) : 0;
}

void Wendro::setTimerInterval(int seconds)
{
    {
        IFrameworkEntriesManager::Use manager;
        if (manager)
            manager->setTimerInterval(m_pFlow->getId(), m_ElementId, seconds);
    }
    debugTrace(QStringLiteral("Set timer interval to '%1' seconds"), {QString::number(seconds)});
}

void Wendro::failProcess(const QString &message)
{
    failProcessVariant(message, QVariant(QString()));
}

void Wendro::failProcess(const QString &message, const QVariant &extra)
{
    failProcessVariant(message, extra);
}
