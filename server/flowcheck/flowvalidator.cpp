/*
 * Checks a flow against the connection rules and the property rules of its objects, and collects
 * what is wrong as records. validateFlow(), validateFlowRules() and validateStoredFlow() start a
 * new record list and let checkRules() walk the objects; that calls validateFlowObject() for the
 * fields and validateOpaqueProperties() for settings a plug-in keeps. What the server or a plug-in
 * has to answer goes through the functions returned by questions(), which setServerQuestions() can
 * replace. describeErrors() reads the records afterwards, so it belongs on the same thread, before
 * the next check starts.
 */
#include "server/flowcheck/flowvalidator.h"
#include "server/elements/scriptelement.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/logging.h"
#include "core/flow/connectionrule.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/validation.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/trafficlight.h"
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <memory>

using namespace DVCore;

// Atomic because checks on several threads load it. It may be null, and the default questions then
// answer with an empty text or a null pointer.
std::atomic<SarocServer *> FlowValidator::m_pServer{nullptr};
// Flow id and record list exist once per thread, so checks running in parallel don't mix their
// findings and need no lock; a record can't be read from another thread.
thread_local QString FlowValidator::mFlowId;
thread_local QList<FlowValidator::SubmitResRecord> FlowValidator::mErrList;

namespace {

QMutex s_questionsMutex; // guards s_questions; a leaf
FlowValidator::ServerQuestions s_questions;

const QString kContext = QStringLiteral("FlowValidator::validateFlow");
const QString kConnectionClass = QStringLiteral("connection");
const QString kNoSettingsFile = QStringLiteral("Settings file does not exist");
const QString kNoLibrarySettings = QStringLiteral("Library does not contain the specified settings");
// validateStoredFlow() recognises records by comparing their message with this constant, so
// checkRules() has to report a missing tool with exactly this text.
const QString kNoTool = QStringLiteral("Specified tool is not available on the server");

QString fieldValue(const FlowObject &object, const QString &name)
{
    // The false keeps the lookup from adding the field. A missing field and an empty one both come
    // back as an empty text.
    const FlowObjectField field = object.getField(name, false);
    return field.isNull() ? QString() : field.getValue();
}

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool containsText(const QString &text, const QString &part)
{
    return text.contains(part, Qt::CaseInsensitive);
}

// The value a field depends on: the object's own, else its element type's
// default (read without adding the field to the flow).
QString dependencyValue(const FlowObject &object, const QString &name, const QString &type,
                        bool isElement)
{
    const FlowObjectField field = object.getField(name, false);
    if (!field.isNull())
        return field.getValue();
    // Only elements have type defaults to fall back on; for a connection a missing field gives an
    // empty text.
    const FlowObject *defaults = isElement ? FlowObject::getStaticObject(type) : nullptr;
    return defaults ? fieldValue(*defaults, name) : QString();
}

// Compares two texts of decimal digits as numbers, whatever their length.
int compareNumbers(QString a, QString b)
{
    // Leading zeros go first, as the length decides below. The last digit is kept, so "000"
    // becomes "0" and not an empty text.
    while (a.size() > 1 && a.startsWith(QLatin1Char('0')))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(QLatin1Char('0')))
        b.remove(0, 1);
    // Without leading zeros the longer number is the larger one: "007" against "12" becomes "7"
    // against "12" and gives -1.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // At equal length the character order of the digits is their numeric order. Nothing is
    // converted to an integer, so long numbers can't overflow.
    return a.compare(b);
}

// The flow's XML, made once per check and only when a question needs it.
class LazyFlowXml
{
public:
    // The flow is borrowed, not owned, and has to outlive this object. It may be null; text() is
    // then empty.
    explicit LazyFlowXml(const Flow *flow)
        : m_flow(flow)
    {
    }
    const QString &text()
    {
        // The text is kept after the first call, so a later change to the flow would not show up
        // in it.
        if (!m_made && m_flow) {
            m_text = m_flow->toXmlString();
            m_made = true;
        }
        return m_text;
    }

private:
    const Flow *m_flow;
    QString m_text;
    bool m_made = false;
};

} // namespace

// --- Records and questions ------------------------------------------------------------------

void FlowValidator::initErrList(const QString &flowId)
{
    // The id is remembered here because addLastErr() stamps it on the records; a check that
    // skipped this call would add to the previous check's list under the previous flow's id.
    mFlowId = flowId;
    mErrList.clear();
}

void FlowValidator::addLastErr(const QString &message, const QString &objectId,
                               const QString &fieldName)
{
    mErrList.append(SubmitResRecord{message, mFlowId, objectId, fieldName});
}

void FlowValidator::setServerQuestions(const ServerQuestions &questions)
{
    // A check that already took its copy in questions() goes on with the old functions; the new
    // ones apply from the next call.
    QMutexLocker locker(&s_questionsMutex);
    s_questions = questions;
}

// Returns a copy of the installed questions in which the gaps are filled with defaults that ask
// the server. Callers can thus call the functions used here without testing them for null.
FlowValidator::ServerQuestions FlowValidator::questions()
{
    ServerQuestions asked;
    {
        // The lock covers only the copy. The functions are called after it is released, so a slow
        // answer or one that itself comes back to this class doesn't block on the mutex.
        QMutexLocker locker(&s_questionsMutex);
        asked = s_questions;
    }
    if (!asked.folderOwner) {
        asked.folderOwner = [](const QString &folderName, const QString &flowId) {
            // The server is loaded when the question is asked, not when the default is installed,
            // so a copy of the questions follows a change of the server pointer.
            SarocServer *server = m_pServer.load();
            return server ? server->flowIdOwningFolder(folderName, flowId) : QString();
        };
    }
    if (!asked.getTool) {
        asked.getTool = [](const QString &type) -> IDravonPlugin * {
            SarocServer *server = m_pServer.load();
            return server ? server->getTool(type) : nullptr;
        };
    }
    if (!asked.getPlugin) {
        asked.getPlugin = [](const QString &type) -> IDravonPlugin * {
            SarocServer *server = m_pServer.load();
            return server ? server->getPlugin(type) : nullptr;
        };
    }
    // Has to come after getTool got its default, since it captures that function by value. A
    // replaced getTool therefore also decides which plug-in supplies the data in the two defaults
    // below.
    const auto offered = [getTool = asked.getTool](const QString &type, const QString &property,
                                                   const QString &xml) {
        IDravonPlugin *tool = getTool(type);
        if (!tool) {
            // A missing plug-in is logged and offers an empty list, so a value that is checked
            // against the list is then not found in it.
            log_assert(QStringLiteral("Plugin is missing: ") + type, kContext);
            return QStringList();
        }
        return tool->getData(property, SarocServer::logInterface(), xml);
    };
    if (!asked.getPluginData) {
        // The default asks the tool with the element's own XML alone; the flow XML and the element
        // id are passed for replacements that need them.
        asked.getPluginData = [offered](const QString &type, const QString &property,
                                        const QString &elementXml, const QString &, const QString &) {
            return offered(type, property, elementXml);
        };
    }
    if (!asked.getConnectionData) {
        asked.getConnectionData = [offered](const QString &sourceType, const QString &property,
                                            const QString &sourceXml, const QString &, const QString &,
                                            const QString &) {
            return offered(sourceType, property, sourceXml);
        };
    }
    // Unless replaced, the two custom checks accept the value, so a "Custom" rule refuses nothing
    // by default.
    if (!asked.isPropertyValid) {
        asked.isPropertyValid = [](const QString &, const QString &, const QString &, const QString &) {
            return true;
        };
    }
    if (!asked.isConnectionPropertyValid) {
        asked.isConnectionPropertyValid = [](const QString &, const QString &, const QString &,
                                             const QString &, const QString &) { return true; };
    }
    if (!asked.scriptPackageRefusal) {
        asked.scriptPackageRefusal = [](const QString &packagePath) {
            // An empty text means no refusal, and that is also the answer while there is no server
            // or no script element.
            SarocServer *server = m_pServer.load();
            ScriptElement *scripts = server ? server->scriptElement() : nullptr;
            return scripts ? scripts->packageRefusal(packagePath, SarocServer::logInterface()) : QString();
        };
    }
    return asked;
}

// --- Flow checks --------------------------------------------------------------------------------

bool FlowValidator::validateUniqueIds(Flow *flow)
{
    if (!flow)
        return false;
    // Stops at the first id seen twice and adds no record, so the caller learns only that there is
    // a duplicate, not which one. A null flow counts as failed.
    QSet<QString> seen;
    for (const FlowObject &object : flow->getFlowObjects()) {
        const QString id = object.getProperty(XMLKey::ID_);
        if (seen.contains(id))
            return false;
        seen.insert(id);
    }
    return true;
}

bool FlowValidator::validateFlow(Flow *flow)
{
    // Comes before the null test, so that records of an earlier check don't remain when there is
    // no flow.
    initErrList(flow ? flow->getId() : QString());
    if (!flow)
        return false;
    bool result = true;
    // A false return ends the check at once, without the rules. A problem noted only in result
    // lets it go on, so that the remaining findings are collected too.
    if (!setAutomanagedFolders(flow, result, true))
        return false;
    if (!setHiddenAutomanagedFolders(flow, result, true))
        return false;
    // checkRules() stands on the left so that it runs even if result is already false; swapped,
    // the short circuit would hide its findings.
    return checkRules(flow) && result;
}

bool FlowValidator::validateFlowRules(Flow *flow)
{
    // With a null flow the answer is false although the list is empty, so the return value and not
    // the list has to be tested.
    initErrList(flow ? flow->getId() : QString());
    return flow && checkRules(flow);
}

bool FlowValidator::validateStoredFlow(const Flow &flow)
{
    // The check works on a copy read back from the XML, as the steps below add and replace fields
    // and the caller's flow has to stay as it is.
    std::unique_ptr<Flow> judged(Flow::openFromString(flow.toXmlString()));
    if (!judged) {
        initErrList(flow.getId());
        // XMLKey::TYPE is the field named for findings that concern the whole object or flow;
        // describeErrors() leaves it out of the text.
        addLastErr(QStringLiteral("The flow can't be read"), QString(), XMLKey::TYPE);
        return false;
    }
    for (FlowObject &object : judged->getFlowObjects()) {
        // Which connections the element takes is its kind's, where the
        // stored element does not say.
        if (object.getProperty(XMLKey::CLASS) == XMLKey::OBJECTCLASS) {
            object.getField(XMLKey::INCOMINGCONNECTIONS, true);
            object.getField(XMLKey::OUTGOINGCONNECTIONS, true);
        }
        for (const FlowObjectField &field : object.getFields()) {
            // Fields that carry properties are left alone. A bare one would slip past the tests
            // for hidden, dependent or grouped fields, and an empty value in it would be reported
            // as a required field.
            if (!field.propertyNames().isEmpty())
                continue;
            // Name and value are read before the field is removed, then set on the field that
            // getField() supplies for that name. Where it supplies none, a plain field is created
            // so that the value isn't lost.
            const QString name = field.getName();
            const QString value = field.getValue();
            object.removeField(name);
            FlowObjectField declared = object.getField(name, true);
            if (declared.isNull())
                declared = object.createField(name);
            declared.setValue(value);
        }
    }
    // The return value is ignored on purpose: it still counts the records that are removed next,
    // so the answer comes from what is left in the list.
    validateFlowRules(judged.get());
    // An element whose plug-in this server lacks is no reason to stop the
    // flow: its jobs go to the problem jobs with that cause and are retried
    // once the plug-in is there, as they always were.
    mErrList.erase(std::remove_if(mErrList.begin(), mErrList.end(),
                                  [](const SubmitResRecord &record) { return record.message == kNoTool; }),
                   mErrList.end());
    // The list can stand in for the result because the checks that turn the result false also add
    // a record.
    return mErrList.isEmpty();
}

QStringList FlowValidator::connectionsWithoutFolder(const Flow &flow)
{
    QStringList found;
    for (const ConnectionRule::Problem &problem : ConnectionRule::problems(flow))
        found.append(problem.objectId);
    return found;
}

QString FlowValidator::connectionWithoutFolderMessage(const Flow &flow, const QString &objectId)
{
    // The problems are worked out anew on each call, and the first one for this object wins. An
    // empty text means the connection has none.
    for (const ConnectionRule::Problem &problem : ConnectionRule::problems(flow)) {
        if (problem.objectId == objectId)
            return problem.message;
    }
    return QString();
}

QString FlowValidator::describeErrors(const Flow &flow)
{
    QStringList told;
    for (const SubmitResRecord &record : std::as_const(mErrList)) {
        // The lookup goes by id, so the flow passed in should have the same object ids as the
        // checked one. A record whose object isn't found is told by its bare message.
        const FlowObject object = flow.getFlowObject(record.objectId);
        QString text = record.message;
        if (!object.isNull()) {
            const QString title = Validation::objectTitle(object, &flow);
            // The title is put in front only if the message doesn't already quote it. A record
            // "Required field is empty" for field "Path" of an element titled "In" reads: 'In':
            // Required field is empty (Path).
            if (!title.isEmpty() && !text.contains(QLatin1Char('\'') + title + QLatin1Char('\'')))
                text = QStringLiteral("'%1': %2").arg(title, text);
            if (!record.fieldName.isEmpty() && record.fieldName != XMLKey::TYPE)
                text += QStringLiteral(" (%1)").arg(record.fieldName);
        }
        // Equal texts are told once, for instance when two objects with the same title have the
        // same fault.
        if (!told.contains(text))
            told.append(text);
    }
    return told.join(QStringLiteral("; "));
}

bool FlowValidator::checkRules(Flow *flow)
{
    bool result = true;
    // The flow has to be non-null here; both callers test it first. Nothing below returns early,
    // so one run gathers the findings of all objects.
    for (const ConnectionRule::Problem &problem : ConnectionRule::problems(*flow)) {
        addLastErr(problem.message, problem.objectId, XMLKey::TYPE);
        result = false;
    }
    const ServerQuestions asked = questions();
    int problemFolders = 0;
    for (const FlowObject &object : flow->getFlowObjects()) {
        if (!validateFlowObject(object, flow))
            result = false;
        // Connections had their fields checked above; the rest of the loop is about elements.
        if (object.getProperty(XMLKey::CLASS) != XMLKey::OBJECTCLASS)
            continue;

        const QString id = object.getProperty(XMLKey::ID_);
        const QString type = fieldValue(object, XMLKey::TYPE);
        // Adds the record and lowers the result together, so that a false result comes with its
        // reason. Without a field name the finding concerns the element as a whole.
        const auto fail = [&](const QString &message, const QString &field = XMLKey::TYPE) {
            addLastErr(message, id, field);
            result = false;
        };

        const QList<FlowObject> outgoing = flow->getOutgoingConnections(id);
        const ConnectionRule::Missing missing = ConnectionRule::missingConnections(object, *flow);
        if (missing.incoming)
            fail(QStringLiteral("Flow element requires at least one incoming connection"));
        if (missing.outgoing)
            fail(missing.trafficLight ? QStringLiteral("Flow element requires at least one outgoing data connection")
                                      : QStringLiteral("Flow element requires at least one outgoing connection"));
        if (missing.outgoingLog)
            fail(QStringLiteral("Flow element requires at least one outgoing log connection"));

        // These types are finished once their connections and fields are checked; the tool and
        // plug-in questions below are not asked for them.
        if (type == XMLValues::SUBMITHIERARCHY || type == XMLValues::MAILRECEIVE
            || type == XMLValues::SUBMITPOINT)
            continue;
        if (type == XMLValues::PROBLEMFILESFOLDER) {
            // The first folder passes and the further ones are reported one by one: three folders
            // give two records.
            if (++problemFolders > 1)
                fail(QStringLiteral("There is more than one problem files folder in the flow"));
            continue;
        }

        if (type == XMLValues::MAILSEND || type == XMLValues::CHECKPOINTVIAMAIL) {
            const SarocSettings &settings = SarocServer::mServerSettings;
            // The user name and password matter only when authentication is switched on; the
            // server address is needed in both cases. The element then still goes through the tool
            // check below.
            if (settings.getSMTPServerAddress().isEmpty()
                || (settings.getSMTPAuth()
                    && (settings.getSMTPUserName().isEmpty() || settings.getSMTPPassword().isEmpty())))
                fail(QStringLiteral("Please fill out the Mail Send category in the Preferences dialog"));
        }
        if (type == XMLValues::APPLICATION)
            continue;

        if (type == XMLValues::SCRIPTELEMENT) {
            const QString package = fieldValue(object, QStringLiteral("ScriptPackage"));
            // An empty text from the question means the package is accepted. Without a package
            // path nothing is asked.
            const QString refusal = package.isEmpty() ? QString() : asked.scriptPackageRefusal(package);
            // The refusal may hold "%1" for the package path. It is copied first because replace()
            // changes the text in place.
            if (!refusal.isEmpty())
                fail(QString(refusal).replace(QStringLiteral("%1"), package), QStringLiteral("ScriptPackage"));
        }
        // A missing tool is reported once, and the plug-in tests are skipped for it. A tool
        // without a plug-in object adds no finding here.
        if (!asked.getTool(type)) {
            fail(kNoTool);
        } else if (IDravonPlugin *plugin = asked.getPlugin(type)) {
            if (!plugin->isReadyForUse())
                fail(QStringLiteral("Application is not available on the server"));
            // The plug-in judges this from the element itself, so the answer can vary with the
            // element's property values.
            const bool needed = plugin->needsOutgoingConnection(object);
            // Only a warning in the log: the result isn't touched, so the flow can still pass.
            if (outgoing.isEmpty() && !needed
                && plugin->getTaskCategory() == TaskCategoryExternalProcesses) {
                // Its jobs would have nowhere to go: they are kept for the
                // problem jobs, and the activation says so.
                LogMessage message;
                message.severity = SevWarning;
                message.operation = QStringLiteral("Element '%1' has no outgoing connection: its "
                                                   "jobs will go to the problem jobs folder");
                message.argument = fieldValue(object, XMLKey::NAME);
                message.flow = flow->getFlowName();
                message.element = message.argument;
                Logging::instance()->log(message, false);
            }
            // Automators are free in this respect. For the others a needed connection has to be
            // there, and one that isn't needed is refused unless the element has the outgoing
            // connections field.
            if (type != XMLValues::AUTOMATOR) {
                if (needed) {
                    if (outgoing.isEmpty())
                        fail(QStringLiteral("Configurator should have outgoing connection"));
                } else if (!object.hasField(XMLKey::OUTGOINGCONNECTIONS) && !outgoing.isEmpty()) {
                    fail(QStringLiteral(
                        "Configurator shouldn't have outgoing connection with these property values"));
                }
            }
            if (!validateOpaqueProperties(object, plugin))
                result = false;
            // Its outcome isn't used, so it has no influence on the result of this check.
            NetworkToolsTrafficLightHelper::warnIfFailedJobsDiscarded(flow, id);
        }

        if (type == XMLValues::FLIGHTCHECK) {
            const auto isDynamicKind = [&](const QString &field) {
                const QString subtype = object.getField(field, false).getSubType();
                return subtype == XMLValues::EDITOR_SCRIPTEXP || subtype == XMLValues::EDITOR_SLTEXTWITHVAR;
            };
            // If either field is a script expression or a text with variables, its value isn't
            // fixed yet and can't be looked up, so the list of sets isn't requested at all.
            if (!isDynamicKind(XMLKey::GROUNDCONTROLSFILE) && !isDynamicKind(XMLKey::GROUNDCONTROLSSET)) {
                const QStringList sets = asked.getPluginData(type, XMLKey::GROUNDCONTROLSSET,
                                                             object.toXmlString(), QString(), QString());
                // The name has to match an offered one exactly, so an empty list refuses the
                // element.
                if (!sets.contains(fieldValue(object, XMLKey::GROUNDCONTROLSSET)))
                    fail(QStringLiteral("The specified FlightCheck ground controls set is not available"),
                         XMLKey::GROUNDCONTROLSSET);
            }
        }
        // For other types, or where a field is missing, these are empty texts and match none of
        // the combinations below. The comparisons ignore case.
        const QString command = fieldValue(object, XMLKey::COMMAND);
        const QString saveAs = fieldValue(object, XMLKey::SAVEAS);
        if (type == XMLValues::ACROBAT && sameText(command, XMLValues::NONE)
            && sameText(saveAs, XMLValues::NONE))
            fail(QStringLiteral("The combination of 'None' for both \"Command\" and \"Save as\" fields "
                                "is not possible"),
                 XMLKey::SAVEAS);
        if (type == XMLValues::PHOTOSHOP && sameText(fieldValue(object, XMLKey::OPEN), XMLValues::AUTOMATIC)
            && sameText(command, XMLValues::NONE) && sameText(saveAs, XMLValues::SAVEDBYACTION))
            fail(QStringLiteral("The combination of 'None' for \"Command\" and 'Saved by action' for "
                                "\"Save as\" fields is not possible"),
                 XMLKey::SAVEAS);
    }
    return result;
}

// --- Properties of one object -----------------------------------------------------------------

bool FlowValidator::validateFlowObject(const FlowObject &object, Flow *flow)
{
    // Checks the fields of an element or connection one after the other. A continue means that the
    // field is settled, so the order of the tests decides which finding a value gets; groups are
    // judged after the loop, once their members are known.
    const QString id = object.getProperty(XMLKey::ID_);
    const QString objectClass = object.getProperty(XMLKey::CLASS);
    const bool isElement = objectClass == XMLKey::OBJECTCLASS;
    const bool isConnection = objectClass == kConnectionClass;
    const QString type = fieldValue(object, XMLKey::TYPE);
    const ServerQuestions asked = questions();
    // Shared by the questions of this one object, so the flow is written to XML at most once here,
    // and not at all if no question needs it.
    LazyFlowXml flowXml(flow);
    QMap<QString, ValidateGroup> groups;
    bool result = true;

    const auto record = [&](const QString &message, const QString &field) {
        addLastErr(message, id, field);
        result = false;
    };
    // A refused value: the text names the property and the object and
    // says what to do, as the designer's own check does.
    const auto noteRefused = [&](const QString &name) {
        log_debug(QStringLiteral("Value of the property <") + name + QStringLiteral(">, flow object <")
                      + fieldValue(object, XMLKey::NAME) + QStringLiteral(">, flow <")
                      + (flow ? flow->getFlowName() : QString()) + QStringLiteral("> is invalid"),
                  kContext);
    };
    // Writes the debug line and adds the record; callers still have to continue to the next field
    // themselves.
    const auto invalid = [&](const FlowObjectField &field) {
        const QString name = field.getName();
        noteRefused(name);
        record(Validation::problemText(field, Validation::objectTitle(object, flow)), name);
    };
    // The connection's source element (null for an element).
    const FlowObject source = isConnection && flow
        ? flow->getFlowObject(fieldValue(object, XMLKey::SOURCEOBJECT))
        : FlowObject();
    // What the element's implementation says of a value it checks itself.
    const auto askServer = [&](const QString &name, const QString &value) {
        if (isElement)
            return asked.isPropertyValid(flowXml.text(), id, name, value);
        // A connection is judged together with its source element, hence the second id. Objects
        // that are neither element nor connection have nobody to ask and pass.
        if (isConnection)
            return asked.isConnectionPropertyValid(flowXml.text(), source.getProperty(XMLKey::ID_), id,
                                                   name, value);
        return true;
    };

    for (const FlowObjectField &field : object.getFields()) {
        const QString name = field.getName();
        const QString value = field.getValue();
        const QString subtype = field.getSubType();
        const QString editor = field.getProperty(XMLKey::EDITOR);
        // Hidden fields are skipped before they can join a group, so they are neither required nor
        // named in a group's message.
        if (editor == XMLValues::HIDE)
            continue;

        const QString dependency = field.getProperty(XMLKey::DEPENDENCY);
        if (!dependency.isEmpty()) {
            const QString current = dependencyValue(object, dependency, type, isElement);
            const QStringList values = field.getProperty(XMLKey::DEPENDENCYVALUE).split(QLatin1Char(';'));
            const bool notEquals = field.getProperty(XMLKey::DEPENDENCYCONDITION) == XMLValues::CONDITION_NOTEQUALS;
            // True when the condition isn't met, and the field then doesn't apply. With the values
            // "A;B" and the current value "C", an equals condition gives false == false and skips
            // the field; a not-equals condition gives false == true and goes on to check it.
            if (values.contains(current) == notEquals)
                continue;
        }

        // Comes before the general rules so that the user gets a message that explains the range
        // syntax. An empty range passes here and is left to the tests that follow.
        if ((name == XMLKey::PROCESSSUBFOLDERRANGE || name == XMLKey::SKIPSUBFOLDERRANGE)
            && !validateProperty(value)) {
            QString label = field.getProperty(XMLKey::LOCALIZEDTAGNAME);
            if (label.isEmpty())
                label = name;
            noteRefused(name);
            record(QStringLiteral("The property '%1' of '%2' is not valid: '%3' is not a range of "
                                  "subfolder levels (N, N-M with N not above M, or N,M)")
                       .arg(label, Validation::objectTitle(object, flow), value),
                   name);
            continue;
        }

        // A field in a group leaves this block out, because it may be empty as long as another
        // member is filled.
        if (!field.hasProperty(XMLKey::GROUP) && field.hasProperty(XMLKey::VALIDATION)) {
            const QString rule = field.getProperty(XMLKey::VALIDATION);
            Validation validation(subtype == XMLValues::EDITOR_FILETYPE || subtype == XMLValues::EDITOR_TYPES);
            // "None" settles the field completely, including the test for a required value further
            // down.
            if (sameText(rule, XMLValues::NONE))
                continue;
            // A rule may hold both words. The standard check then comes first, and the server is
            // asked only about a value that passed it.
            if (containsText(rule, QStringLiteral("standard"))) {
                if (subtype == XMLValues::EDITOR_ASKPLUGIN || subtype == XMLValues::EDITOR_ASKPLUGIN2) {
                    QStringList offered;
                    if (isElement)
                        offered = asked.getPluginData(type, name, object.toXmlString(), flowXml.text(), id);
                    else if (isConnection)
                        offered = asked.getConnectionData(fieldValue(source, XMLKey::TYPE), name,
                                                          source.toXmlString(), flowXml.text(),
                                                          source.getProperty(XMLKey::ID_), id);
                    // The offered values have to be set before isValid(), which judges the field
                    // by them. For a connection they come from its source element's plug-in.
                    validation.setLibraryForProperty(name, offered);
                }
                if (!validation.isValid(field, nullptr)) {
                    invalid(field);
                    continue;
                }
                if (containsText(rule, QStringLiteral("Custom")) && !field.isDynamic()
                    && !askServer(name, value)) {
                    invalid(field);
                    continue;
                }
            } else if (sameText(rule, QStringLiteral("Custom"))) {
                // A dynamic value can't be judged in advance and isn't sent to the server, with
                // one exception: a script expression that is still empty.
                const bool ask = !field.isDynamic()
                    || (subtype == XMLValues::EDITOR_SCRIPTEXP && value.isEmpty());
                if (ask && !askServer(name, value)) {
                    invalid(field);
                    continue;
                }
            }
            // Values that had their custom check, or have no editor subtype, are done. The others
            // still go through the type checks below.
            if (subtype == XMLValues::EDITOR_NONE || containsText(rule, QStringLiteral("Custom")))
                continue;
        }

        if (field.getProperty(XMLKey::VALIDATE) == XMLValues::NO)
            continue;

        if (type == XMLValues::JOBASSEMBLER && name == XMLKey::JOBFOLDERNAME
            && subtype != XMLValues::EDITOR_SCRIPTEXP && subtype != XMLValues::EDITOR_SLTEXTWITHVAR) {
            // The colon is the only thing tested in a fixed folder name; an empty name passes, as
            // the field is settled before the test for required values. Scripted names and names
            // with variables don't enter this block.
            if (value.contains(QLatin1Char(':')))
                record(QStringLiteral("A folder name cannot contain ':' character"), name);
            continue;
        }

        const QString group = field.getProperty(XMLKey::GROUP);
        if (!group.isEmpty()) {
            // The member is entered before its value is looked at, so that the message for an
            // unfilled group can name the empty ones too.
            ValidateGroup &members = groups[group];
            members.names.append(name);
            members.labels.append(field.getProperty(XMLKey::LOCALIZEDTAGNAME));
        }

        const QString fieldType = field.getProperty(XMLKey::TYPE);
        if (value.isEmpty()) {
            if (group.isEmpty())
                record(QStringLiteral("Required field is empty"), name);
            // An empty member of a group counts only towards its group.
            continue;
        }
        // A boolean fills its group only with Yes. In a group of a boolean set to No and an empty
        // path nothing is filled, and the group is reported.
        const bool filled = fieldType != XMLValues::EDITORTYPE_BOOL || value == XMLValues::YES;
        if (filled && !group.isEmpty())
            groups[group].filled = true;

        // The text of a script expression isn't the final value, so the type checks don't fit it.
        // It has already counted as filled for its group.
        if (editor == XMLValues::EDITOR_SCRIPTEXP
            || (editor.contains(XMLValues::EDITOR_SCRIPTEXP) && subtype == XMLValues::EDITOR_SCRIPTEXP))
            continue;
        if (fieldType == XMLValues::EDITORTYPE_STRING) {
            // Only absolute paths are looked up on disk; a relative one passes without a finding.
            if (field.getProperty(XMLKey::VALIDATE) == QLatin1String("checkpath")
                && QFileInfo(value).isAbsolute() && !QFileInfo::exists(value))
                record(kNoSettingsFile, name);
        } else if (fieldType == XMLValues::EDITORTYPE_NUMBER && editor == XMLValues::EDITOR_INLINE) {
            bool isNumber = false;
            // Accepts whole decimal numbers in the 64-bit range: "12" passes, "1.5" and a number
            // too large for it are refused.
            value.toLongLong(&isNumber, 10);
            if (!isNumber)
                record(QStringLiteral("Invalid number value"), name);
        } else if (fieldType == XMLValues::EDITORTYPE_PATH) {
            // The path is looked up on the machine that runs the check. The three folder types are
            // exempt, so a folder that doesn't exist yet is no finding.
            if (type != XMLValues::FOLDER && type != XMLValues::SUBMITHIERARCHY
                && type != XMLValues::ARCHIVEHIERARCHY && !QFileInfo::exists(value))
                record(QStringLiteral("Specified file does not exist"), name);
        } else if (fieldType == XMLValues::EDITORTYPE_BOOL && editor == XMLValues::EDITOR_INLINE) {
            // The comparison is exact, so Yes or No in another letter case is refused.
            if (value != XMLValues::YES && value != XMLValues::NO)
                record(QStringLiteral("Field doesn't contain boolean value"), name);
        }
    }

    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (it->filled)
            continue;
        QString message = QStringLiteral("At least one of the following fields shouldn't be empty:");
        for (qsizetype i = 0; i < it->labels.size(); ++i)
            message += (i == 0 ? QStringLiteral(" ") : QStringLiteral(", ")) + it->labels.at(i);
        // One record stands for the whole group and is filed under its first member. With the
        // labels "A" and "B" the message ends in "empty: A, B".
        record(message, it->names.value(0));
    }
    return result;
}

bool FlowValidator::validateOpaqueProperties(const FlowObject &element, IDravonPlugin *plugin)
{
    // Plug-ins of other categories, and a null plug-in, have nothing to check here and pass.
    if (!plugin || plugin->getTaskCategory() != TaskCategoryExternalProcesses)
        return true;
    const QString id = element.getProperty(XMLKey::ID_);
    bool result = true;
    for (const FlowObjectField &field : element.getFields()) {
        // Fields with a validation rule are the business of validateFlowObject(); hidden ones and
        // those that opt out of validation are left out there as well.
        if (!field.isOpaque() || field.hasProperty(XMLKey::VALIDATION)
            || field.getProperty(XMLKey::VALIDATE) == XMLValues::NO
            || field.getProperty(XMLKey::EDITOR) == XMLValues::HIDE)
            continue;
        const QString dependency = field.getProperty(XMLKey::DEPENDENCY);
        if (!dependency.isEmpty()
            && fieldValue(element, dependency) != field.getProperty(XMLKey::DEPENDENCYVALUE))
            continue;
        const QString name = field.getName();
        const QString subtype = field.getSubType();
        const QString editor = field.getProperty(XMLKey::EDITOR);
        if (subtype == XMLValues::EDITOR_ASKPLUGIN || editor == XMLValues::EDITOR_ASKPLUGIN) {
            const QString value = field.getValue();
            // A relative name is settings the plug-in keeps; an absolute
            // one a settings file of the user's.
            if (QFileInfo(value).isRelative()) {
                // The plug-in is asked whether it knows these settings for this very property, so
                // a name it keeps under another property isn't enough.
                if (!plugin->hasProperty(value, name)) {
                    addLastErr(kNoLibrarySettings, id, name);
                    result = false;
                }
            } else if (!QFileInfo::exists(value)) {
                addLastErr(kNoSettingsFile, id, name);
                result = false;
            }
        } else if (subtype == XMLValues::EDITOR_ASKPLUGIN2 || editor == XMLValues::EDITOR_ASKPLUGIN2) {
            QString kind;
            bool ok = false;
            const QStringList values = element.getFieldAsValues(name, kind, &ok);
            // The kind is filled in by the call above. Only when the field currently holds values
            // of the plug-in's own are they joined with ";" and looked up as one entry; values of
            // another kind pass.
            if (kind == XMLValues::EDITOR_ASKPLUGIN2
                && !plugin->hasProperty(values.join(QLatin1Char(';')), name)) {
                addLastErr(kNoLibrarySettings, id, name);
                result = false;
            }
        }
    }
    return result;
}

// Accepts an empty text, a single number, or two numbers joined by "-" or ",". So "2", "1-3" and
// "2,5" pass, while "1-" and "1-2-3" don't.
bool FlowValidator::validateProperty(const QString &text)
{
    if (text.isEmpty())
        return true;
    // Built once and reused. The anchored pattern has to cover the whole text, so trailing
    // characters after a good range are refused.
    static const QRegularExpression range(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d+((-|,){0,1}\\d+){0,1}")));
    if (!range.match(text).hasMatch())
        return false;
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return true;
    // Only the dash form has an order: "3-1" is refused and "3-3" passes, while "5,2" was accepted
    // above. The pattern guarantees digits on both sides of the dash, which compareNumbers()
    // relies on.
    return compareNumbers(text.left(dash), text.mid(dash + 1)) <= 0;
}
