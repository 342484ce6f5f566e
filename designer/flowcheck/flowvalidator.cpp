/*
 * Turns server results and local checks into one record of problems per flow. validateFlow()
 * refills the record from a result document, with startElement() called back for its tags;
 * validateElement() and validateConnection() then update that record through checkFields(), which
 * judges fields or reuses stored verdicts. Messages are keyed by object id and field name, so a
 * local verdict can replace or clear what the server said. validateElement() adds rules on
 * connections and field combinations and builds the description, while a connection gets the field
 * loop alone. Value lists and custom verdicts come from FlowCheckRequests::registered().
 */
#include "designer/flowcheck/flowvalidator.h"
#include "designer/flowcheck/flowcheckrequests.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "core/environment/langsupport.h"
#include "core/flow/connectionrule.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/validation.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/mailcheckpointpause.h"
#include <QCoreApplication>
#include <QXmlInputSource>
#include <QXmlSimpleReader>
#include <optional>

using DVCore::Flow;
using DVCore::FlowObject;
using DVCore::FlowObjectField;
using DVCore::XMLKey;
using DVCore::XMLValues;

namespace Omvika {

namespace {

// The fixed texts of an element's problem description are translated where
// the workspace core's are.
const char *const kTextContext = "Omvika::WorkspaceCore";

// Stored in English and only marked for translation: tr() translates when a description is built,
// while plain() needs the English wording for the duplicate test in validateElement().
const char *const kWarning = QT_TRANSLATE_NOOP("Omvika::WorkspaceCore", "\n\nWARNING: ");
const char *const kNeedsIncoming = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore", "\n - the flow element requires at least one incoming connection");
const char *const kNeedsOutgoingData = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore", "\n - the flow element requires at least one outgoing data connection");
const char *const kNeedsOutgoing = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore", "\n - the flow element requires at least one outgoing connection");
const char *const kNeedsLog = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore", "\n - the flow element requires at least one outgoing log connection");
const char *const kPreflightFields = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore",
    "\n - At least one of the following fields shouldn't be empty: PDF Profile, Action List(s)");
const char *const kAcrobatNone = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore",
    "\n - The combination of 'None' for both \"Command\" and \"Save as\" fields is not possible");
const char *const kAcrobatPrint = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore",
    "\n - No outgoing connection is allowed only for \"Print\" command in combination with 'None' "
    "for \"Save as\" property");
const char *const kPhotoshop = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore",
    "\n - The combination of 'None' for \"Command\" and 'Saved by action' for \"Save as\" fields "
    "is not possible");
const char *const kInvalidFields =
    QT_TRANSLATE_NOOP("Omvika::WorkspaceCore", "\n - required fields are not valid:");
// pollingWarning() fills %1 with the field's label and %2 with the floor in seconds.
const char *const kEveryPass = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore",
    "\n - '%1' is 0: it is checked in one pass right after another, at least %2 s apart");
// The texts ending in Field are stored whole in m_FieldMessages, so they lack the line break and
// dash that their counterparts above carry.
const char *const kAcrobatNoneField = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore",
    "The combination of 'None' for both \"Command\" and \"Save as\" fields is not possible");
const char *const kAcrobatPrintField = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore",
    "No outgoing connection is allowed only for \"Print\" command in combination with 'None' for "
    "\"Save as\" property");
const char *const kPhotoshopField = QT_TRANSLATE_NOOP(
    "Omvika::WorkspaceCore",
    "The combination of 'None' for \"Command\" and 'Saved by action' for \"Save as\" fields is not "
    "possible");

// Compared through same(), so the letter case of an element's type does not matter.
const QString kPreflightServerType = QStringLiteral("Corvane~Pallox Server");
const QString kAcrobatType = QStringLiteral("Acrobat");
const QString kPhotoshopType = QStringLiteral("Photoshop");
const QString kExportMetadataType = QStringLiteral("ExportMetadata");

QString tr(const char *text)
{
    return QCoreApplication::translate(kTextContext, text);
}

// A text of the description without its leading line break and dash,
// first letter in lower case: what a server message is compared with.
QString plain(const char *text)
{
    QString s = QString::fromUtf8(text);
    // The prefix is four characters long; "\n - At least one" becomes "at least one", and the rest
    // of the text keeps its case.
    if (s.startsWith(QLatin1String("\n - ")))
        s.remove(0, 4);
    if (!s.isEmpty())
        s[0] = s.at(0).toLower();
    return s;
}

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString fieldText(const FlowObject &object, const QString &name)
{
    return object.getField(name).getValue();
}

// The serialised flow and object, made at most once per check and only
// when a server request needs them.
struct Serialised {
    // Held by reference, so the struct must not outlive the flow and the object; checkFields()
    // keeps it as a local for one loop.
    const Flow &flow;
    const FlowObject &object;
    std::optional<QString> flowXml;
    std::optional<QString> objectXml;

    const QString &flowText()
    {
        // The first request builds the text and later fields get the same one, so a change made to
        // the flow during a check would not show.
        if (!flowXml)
            flowXml = flow.toXmlString();
        return *flowXml;
    }
    const QString &objectText()
    {
        if (!objectXml)
            objectXml = object.toXmlString();
        return *objectXml;
    }
};

// What differs between the field checks of an element and of a connection.
struct FieldCheckKind {
    // Selects the element or connection variant of the server request, the dependency test and the
    // rule for reusing a value list.
    bool element;
    QString availabilityType; // the type whose availability gates server requests
    QString sourceId;         // connections: the source element's id
    QString sourceType;       // connections: the source element's type
};

// An element is asked about under its own type, a connection under the type and id of its source
// element. validateConnection() fills in those two only when fields are judged, which is the one
// case that leads here.
QStringList fetchValues(const FieldCheckKind &kind, Serialised &s, const QString &objectId,
                        const QString &fieldName, const QString &elementType)
{
    FlowCheckRequests *requests = FlowCheckRequests::registered();
    if (!requests)
        return QStringList();
    if (kind.element)
        return requests->getPluginData(elementType, s.flowText(), objectId, fieldName, s.objectText());
    return requests->getConnectionData(kind.sourceType, s.flowText(), kind.sourceId, objectId,
                                       fieldName, s.objectText());
}

// Sends the flow's text but not the object's, so a check that needs custom verdicts and no value
// lists never serialises the object separately.
bool askCustom(const FieldCheckKind &kind, Serialised &s, const QString &objectId,
               const QString &fieldName, const QString &value)
{
    FlowCheckRequests *requests = FlowCheckRequests::registered();
    if (!requests)
        return true;
    if (kind.element)
        return requests->isPropertyValid(s.flowText(), objectId, fieldName, value);
    return requests->isConnectionPropertyValid(s.flowText(), kind.sourceId, objectId, fieldName, value);
}

// The field loop shared by both checks: dependencies, the judging of fields
// with a "Validation" rule (or the verdicts already in the record) and the
// record's field messages. Returns fields-ok; the display names of invalid
// fields go to `invalidNames`, and for those refused by the property check
// the text that says what is wrong (Validation::problemText, as the
// server's) to `problems`, by display name.
bool checkFields(FlowValidator &record, const FlowObject &object, const Flow &flow,
                 const FieldCheckKind &kind, bool judge, const QString &changedField,
                 QStringList &invalidNames, QMap<QString, QString> &problems)
{
    const QString objectName = DVCore::Validation::objectTitle(object, &flow);
    const QString objectId = object.getProperty(XMLKey::ID_);
    const QString objectType = fieldText(object, XMLKey::TYPE);
    const QString flowId = flow.getId();
    // Without availability no server request is made: plug-in value lists are not fetched, a
    // "standard" rule is judged locally and a purely "custom" rule passes.
    const bool available = ResourcesManager::getElementAvailability(kind.availabilityType);
    DVCore::Validation *validation = DVCore::Validation::instance();
    Serialised serialised{flow, object, std::nullopt, std::nullopt};
    bool fieldsOk = true;

    for (const FlowObjectField &field : object.getFields()) {
        const QString name = field.getName();
        const QString dependency = field.getProperty(XMLKey::DEPENDENCY);
        // A field whose master field holds another value is passed over: it is neither judged nor
        // counted as invalid.
        if (!dependency.isEmpty()) {
            const QString master = fieldText(object, dependency);
            // With "PDF;TIFF" here and a master value of "TIFF", an element's field is checked
            // while a connection's field is skipped.
            const QString accepted = field.getProperty(XMLKey::DEPENDENCYVALUE);
            // An element accepts any of the listed values; a connection only
            // the whole text.
            if (kind.element ? !accepted.contains(master) : accepted != master)
                continue;
        }
        const QString display = field.getProperty(XMLKey::LOCALIZEDTAGNAME);
        // Same form as the key startElement() builds, so a verdict reached here acts on the
        // server's message for the same field.
        const QString fieldKey = objectId + QLatin1Char('_') + name;

        // A field without a rule also comes here when judging is on: nothing local can decide it,
        // so a stored message goes on counting against it. Messages of hidden fields do not count
        // in this branch; validateElement() looks up the "Type" key itself.
        if (!judge || !field.hasProperty(XMLKey::VALIDATION)) {
            if (field.getProperty(XMLKey::EDITOR) != XMLValues::HIDE
                && record.m_FieldMessages.contains(fieldKey)) {
                invalidNames.append(display);
                // The verdict kept from an earlier check still reads the
                // property check's text when it came from there.
                const QString kept = record.m_FieldMessages.value(fieldKey);
                // Recognises a text stored by the branch at the end of this loop. Other wording,
                // such as a short server message, leaves `problems` without an entry, and the
                // field is then listed by name only.
                if (kept == DVCore::Validation::problemText(field, objectName))
                    problems.insert(display, kept);
                fieldsOk = false;
            }
            continue;
        }

        const QString rule = field.getProperty(XMLKey::VALIDATION);
        if (same(rule, QStringLiteral("none")))
            continue;
        const QString value = field.getValue();
        const QString subType = field.getSubType();
        bool verdict = true;
        // A substring test: a rule naming both "standard" and "custom" is handled here and can get
        // both judgements. The branch further down takes only a rule that is exactly "custom".
        if (rule.contains(QLatin1String("standard"), Qt::CaseInsensitive)) {
            if ((subType == XMLValues::EDITOR_ASKPLUGIN || subType == XMLValues::EDITOR_ASKPLUGIN2)
                && available && validation) {
                // The lists are held by the shared Validation instance, so the flow id leads the
                // key: flow 41, object 5 and field "Preset" give "41_5_Preset".
                const QString libraryKey = flowId + QLatin1Char('_') + fieldKey;
                bool reuse;
                // When field A has changed, field B keeps its stored list and A's is fetched
                // again; with no changed field named, the stored lists are not relied on. An
                // element's empty value never causes a fetch, whereas a connection's does.
                if (kind.element) {
                    reuse = value.isEmpty()
                        || (!changedField.isEmpty() && changedField != name
                            && validation->hasLibraryForProperty(libraryKey));
                } else {
                    reuse = !changedField.isEmpty() && changedField != name
                        && validation->hasLibraryForProperty(libraryKey);
                }
                // isValid() is not passed the key, so the stored list has to be selected before
                // that call.
                if (reuse)
                    validation->m_libraryProperty = libraryKey;
                else
                    validation->setLibraryForProperty(
                        libraryKey, fetchValues(kind, serialised, objectId, name, objectType));
            }
            // A null Validation instance fails the field. The custom question comes second, so a
            // value already refused here costs no server request.
            verdict = validation && validation->isValid(field, nullptr);
            if (verdict && rule.contains(QLatin1String("Custom"), Qt::CaseInsensitive)
                && !field.isDynamic() && available)
                verdict = askCustom(kind, serialised, objectId, name, value);
        } else if (same(rule, QStringLiteral("custom")) && available) {
            // A dynamic field passes without a request, except for an empty script expression,
            // which is put to the server like a fixed value.
            const bool accepted = field.isDynamic()
                && !(subType == XMLValues::EDITOR_SCRIPTEXP && value.isEmpty());
            if (!accepted)
                verdict = askCustom(kind, serialised, objectId, name, value);
        }

        // A pass also erases a message that came from the server, so a corrected field stops
        // failing without a new submission.
        if (verdict) {
            record.m_FieldMessages.remove(fieldKey);
        } else {
            // The record must keep exactly this text, because a later call that does not judge
            // compares against it to tell this verdict from others.
            const QString problem = DVCore::Validation::problemText(field, objectName);
            record.m_FieldMessages.insert(fieldKey, problem);
            invalidNames.append(display);
            problems.insert(display, problem);
            fieldsOk = false;
        }
    }
    return fieldsOk;
}

// A checkpoint via mail that checks "every 0 minutes" polls its mail box
// as often as the server lets it; said as a warning that does not fail the
// element. Empty for any other element or interval.
QString pollingWarning(const FlowObject &element, const QString &type)
{
    if (!same(type, XMLValues::CHECKPOINTVIAMAIL) && !same(type, XMLValues::MAILRECEIVE)
        && !same(type, XMLValues::FTPRECEIVE))
        return QString();
    const FlowObjectField field = element.getField(XMLKey::CHECKTIME);
    if (field.isNull() || field.isDynamic())
        return QString();
    // toInt() also returns 0 on failure, so the flag separates a real "0" from an empty text or
    // "abc". Trimming lets " 0 " count as zero.
    bool isNumber = false;
    const int minutes = field.getValue().trimmed().toInt(&isNumber);
    if (!isNumber || minutes != 0)
        return QString();
    QString label = field.getProperty(XMLKey::LOCALIZEDTAGNAME);
    if (label.isEmpty())
        label = field.getName();
    return tr(kEveryPass).arg(label).arg(DVCore::kCheckEveryFloorSeconds);
}

} // namespace

// --- FlowValidator -----------------------------------------------------------------------------

void FlowValidator::validateFlow(const QString &resultXml)
{
    m_AllSucceeded = true;
    m_ProblemObjectIds.clear();
    m_FieldMessages.clear();
    m_AbortMessages.clear();
    m_FatalMessages.clear();
    if (resultXml.isEmpty())
        return;

    QXmlInputSource source;
    source.setData(resultXml);
    QXmlSimpleReader reader;
    reader.setContentHandler(this);
    reader.setErrorHandler(this);
    // Parsing is synchronous: startElement() fills the record during this call, so the source and
    // the reader can be locals.
    reader.parse(&source);
}

bool FlowValidator::startElement(const QString &, const QString &, const QString &qName,
                                 const QXmlAttributes &atts)
{
    // Tag names match in any letter case, but the attribute names read below must match exactly.
    const QString tag = qName.toLower();
    if (tag == QLatin1String("data"))
        return true;
    if (tag == QLatin1String("abort")) {
        m_AbortMessages.append(atts.value(QStringLiteral("Message")));
    } else if (tag == QLatin1String("fatal")) {
        m_FatalMessages.append(atts.value(QStringLiteral("Message")));
    } else if (tag == QLatin1String("submitresult") || tag == QLatin1String("alert")) {
        const QString fieldName = atts.value(QStringLiteral("FieldName"));
        const QString objectId = atts.value(QStringLiteral("ObjectId"));
        // A result lacking either name cannot be keyed; it leaves the record, m_AllSucceeded
        // included, as it was.
        if (!fieldName.isEmpty() && !objectId.isEmpty()) {
            // Object "5" with field "AutomatorWorkflow" is stored under "5_AutomatorWorkflow". A
            // second result for that key replaces the message but adds the id once more.
            m_ProblemObjectIds.append(objectId);
            m_FieldMessages.insert(objectId + QLatin1Char('_') + fieldName,
                                   atts.value(QStringLiteral("Message")));
            if (atts.value(QStringLiteral("Success")) != QLatin1String("true"))
                m_AllSucceeded = false;
        }
    }
    return true;
}

// --- FlowObjectValidator -----------------------------------------------------------------------

FlowObjectValidator::FlowObjectValidator(FlowValidator *flowValidator)
    : m_pFlowValidator(flowValidator)
{
}

bool FlowObjectValidator::validateElement(FlowObject *element, Flow *flow, bool checkFieldsFlag,
                                          bool checkConnections, const QString &changedField,
                                          QString &problemText)
{
    if (!element || element->isNull() || !m_pFlowValidator
        || element->getProperty(XMLKey::CLASS) != XMLValues::OBJECT)
        return true;
    FlowValidator &record = *m_pFlowValidator;
    const Flow owner = flow ? *flow : element->getFlow();
    const QString id = element->getProperty(XMLKey::ID_);
    const QString type = fieldText(*element, XMLKey::TYPE);
    const QString typeKey = id + QLatin1Char('_') + XMLKey::TYPE;

    QStringList invalidNames;
    QMap<QString, QString> problems; // display name -> what is wrong
    const FieldCheckKind kind{true, type, QString(), QString()};
    // Runs before the combination rules because they can only turn fieldsOk off, and because it
    // may erase messages that are written again further down.
    bool fieldsOk = checkFields(record, *element, owner, kind, checkFieldsFlag, changedField,
                                invalidNames, problems);

    const QList<FlowObject> outgoing = owner.getOutgoingConnections(id);
    const QString saveAs = fieldText(*element, XMLKey::SAVEAS);
    const QString command = fieldText(*element, XMLKey::COMMAND);
    const bool noneNone = same(saveAs, QStringLiteral("None")) && same(command, QStringLiteral("None"));
    const bool printOnly = same(saveAs, QStringLiteral("None")) && same(command, QStringLiteral("Print"));
    // Worked out for any type but read only for Acrobat. Without outgoing connections, "None" for
    // Save as with the command "Print" is accepted; any other pair, such as "None" with "None", is
    // not.
    const bool acrobatNoOutput = outgoing.isEmpty() && !printOnly;
    const bool photoshopCombination = same(fieldText(*element, XMLKey::OPEN), QStringLiteral("Automatic"))
        && same(command, QStringLiteral("None")) && same(saveAs, QStringLiteral("Saved by action"));
    // The combinations fail the element even if each field passes by itself, and they are tested
    // whether or not checkConnections is set.
    if (same(type, kAcrobatType) && (noneNone || acrobatNoOutput))
        fieldsOk = false;
    if (same(type, kPhotoshopType) && photoshopCombination)
        fieldsOk = false;

    // Local to this call, unlike the three result flags: a kept outgoing failure is described with
    // the general text when the connections are not examined again.
    bool trafficLightCheck = false;
    if (checkConnections) {
        // The rule the activation refuses by; kept verdicts stand where it
        // judges nothing.
        const DVCore::ConnectionRule::Missing missing = DVCore::ConnectionRule::missingConnections(*element, owner);
        // These flags outlive the call, so a validator reused for a different element with
        // checkConnections off would apply the previous element's results to it.
        m_IncomingOk = !missing.incoming;
        if (missing.outgoingChecked) {
            trafficLightCheck = missing.trafficLight;
            m_OutgoingOk = !missing.outgoing;
            // Only this type ever changes m_LogOk; for other types it stays at its initial true.
            if (missing.trafficLight && same(type, kExportMetadataType))
                m_LogOk = !missing.outgoingLog;
        }
    }

    const QString polling = pollingWarning(*element, type);
    // The "Type" key is tested on its own because checkFields() does not count a stored message of
    // a hidden field, and a message there must still fail the element.
    if (fieldsOk && m_IncomingOk && m_OutgoingOk && m_LogOk && !record.m_FieldMessages.contains(typeKey)) {
        // Removes every occurrence, since startElement() can have appended the id several times.
        record.m_ProblemObjectIds.removeAll(id);
        if (!polling.isEmpty())
            problemText += tr(kWarning) + polling;
        return true;
    }

    if (!record.m_ProblemObjectIds.contains(id))
        record.m_ProblemObjectIds.append(id);
    QStringList messages; // plain English findings, for the duplicate test below
    // Feeds both texts at once: the translation for the user and the English for the comparison,
    // which therefore works in any display language.
    const auto add = [&](const char *text) {
        problemText += tr(text);
        messages.append(plain(text));
    };
    problemText += tr(kWarning);
    if (!m_IncomingOk)
        add(kNeedsIncoming);
    if (!m_OutgoingOk)
        add(trafficLightCheck ? kNeedsOutgoingData : kNeedsOutgoing);

    const QString saveAsKey = id + QLatin1Char('_') + XMLKey::SAVEAS;
    // invalidNames holds display names, so fields covered by a combination rule have to be taken
    // out by theirs.
    const QString saveAsName = element->getField(XMLKey::SAVEAS).getProperty(XMLKey::LOCALIZEDTAGNAME);
    const QString profileName = element->getField(XMLKey::PDFPROFILE).getProperty(XMLKey::LOCALIZEDTAGNAME);
    const QString actionsName = element->getField(XMLKey::ACTIONLIST).getProperty(XMLKey::LOCALIZEDTAGNAME);
    if (same(type, kExportMetadataType) && !m_LogOk) {
        add(kNeedsLog);
    } else if (same(type, kPreflightServerType) && !profileName.isEmpty() && !actionsName.isEmpty()
               && invalidNames.contains(profileName) && invalidNames.contains(actionsName)) {
        // Both fields failed, so one line stands for the pair and their names leave the list;
        // otherwise they would be mentioned again below.
        add(kPreflightFields);
        invalidNames.removeAll(profileName);
        invalidNames.removeAll(actionsName);
    } else if (same(type, kAcrobatType)) {
        if (noneNone) {
            add(kAcrobatNone);
            invalidNames.removeAll(saveAsName);
            // Written after checkFields(), which erases the entry whenever Save as passes its own
            // rule.
            record.m_FieldMessages.insert(saveAsKey, tr(kAcrobatNoneField));
        }
        // Can apply together with the block above: "None" with "None" and no outgoing connection
        // adds both texts, and the message left under the Save as key is the one stored here.
        if (acrobatNoOutput) {
            add(kAcrobatPrint);
            // Without its "Type" message the element does not get that text appended at the end of
            // this method, nor is a later check failed by it.
            record.m_FieldMessages.remove(typeKey);
            invalidNames.removeAll(saveAsName);
            record.m_FieldMessages.insert(saveAsKey, tr(kAcrobatPrintField));
        }
    } else if (same(type, kPhotoshopType) && photoshopCombination) {
        add(kPhotoshop);
        invalidNames.removeAll(saveAsName);
        record.m_FieldMessages.insert(saveAsKey, tr(kPhotoshopField));
    }

    // Joins the list without a heading of its own, since the warning heading was already written
    // for this failing element.
    problemText += polling;
    // A field the property check refused says what is wrong with it; the
    // others are listed by name.
    QStringList unexplained;
    for (const QString &name : std::as_const(invalidNames)) {
        // Empty for a name without a property-check text. A stored "Required field is empty" thus
        // leads to the bare field name, while "The property 'Automator workflow' of 'Proof run' is
        // empty: ..." is quoted in full.
        const QString problem = problems.value(name);
        if (problem.isEmpty()) {
            unexplained.append(name);
            continue;
        }
        problemText += QStringLiteral("\n - ") + problem;
        // Lowered because the stored "Type" message is lowered too before the two are compared.
        messages.append(problem.toLower());
    }
    if (!unexplained.isEmpty()) {
        problemText += tr(kInvalidFields);
        for (const QString &name : std::as_const(unexplained)) {
            problemText += QStringLiteral("\n     ") + name;
            messages.append(name.toLower());
        }
    }

    const auto typeMessage = record.m_FieldMessages.constFind(typeKey);
    if (typeMessage != record.m_FieldMessages.constEnd()) {
        // The message is repeated if some finding contains it: "The flow element requires at least
        // one incoming connection" is dropped when that finding was just added. The comparison
        // uses the stored text; translation happens only when it is appended.
        const QString lower = typeMessage.value().toLower();
        bool repeated = false;
        for (const QString &message : std::as_const(messages))
            repeated = repeated || message.contains(lower);
        if (!repeated)
            problemText += QStringLiteral("\n - ")
                + Tamsel::LangSupport::Translate(QStringLiteral("Logging"), typeMessage.value(), -1);
    }
    return false;
}

bool FlowObjectValidator::validateConnection(FlowObject *connection, Flow *flow, bool checkFieldsFlag,
                                             bool, const QString &changedField, QString &)
{
    // There is no class test here as there is for elements, so the caller must pass an actual
    // connection.
    if (!connection || connection->isNull() || !m_pFlowValidator)
        return true;
    const Flow owner = flow ? *flow : connection->getFlow();
    FieldCheckKind kind{false, fieldText(*connection, XMLKey::TYPE), QString(), QString()};
    // The source element matters only for server requests, which are never made when stored
    // verdicts are reused, so the lookup is skipped then.
    if (checkFieldsFlag) {
        kind.sourceId = fieldText(*connection, XMLKey::SOURCEOBJECT);
        kind.sourceType = fieldText(owner.getFlowObject(kind.sourceId), XMLKey::TYPE);
    }
    // Required by checkFields() but dropped afterwards: the caller gets the verdict, and the
    // messages remain in the record. Unlike for an element, m_ProblemObjectIds is not updated.
    QStringList invalidNames;
    QMap<QString, QString> problems;
    return checkFields(*m_pFlowValidator, *connection, owner, kind, checkFieldsFlag, changedField,
                       invalidNames, problems);
}

} // namespace Omvika
