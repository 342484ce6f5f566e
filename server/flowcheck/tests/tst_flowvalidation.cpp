/*
 * Runs the flow validator over small flows put together from XML fragments and compares what it
 * records with expected texts of the form "message|object id|field". Qt Test calls init() before
 * each data row, which builds a new fixture and lets answer() install callbacks; through these the
 * validator asks about tools, plug-ins, offered values and custom properties. The callbacks note
 * some of the questions, so a test can check what was asked as well as what was answered.
 * Whole-flow tests go through validate(), while others call a single rule directly, several of
 * them after initErrList().
 */
#include "flowcheckfixture.h"
#include "core/environment/logmessage.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/mailcheckpointpause.h"
#include "server/elements/checkpointviamail.h"
#include "tests/support/logcapture.h"
#include <QMap>
#include <QTest>
#include <map>

using namespace DVCore;
using namespace FlowCheckTests;

namespace {

// An element implementation whose answers the test sets.
class StandIn : public IDravonPlugin
{
public:
    // The one name serves as name and short name, and answer() compares it with the element type
    // to find the plug-in.
    explicit StandIn(const QString &name)
        : m_name(name)
    {
        m_ready = true;
    }
    QString getName() override { return m_name; }
    QString getShortName() override { return m_name; }
    // Validation runs no jobs; the body is there to make the class complete.
    JobResult executeJobImpl(const Flow *, const IJT *, ILogInterface *) override { return JobFinished; }
    TaskCategory getTaskCategory() override { return category; }
    bool needsOutgoingConnection(const FlowObject &) override { return needsOutgoing; }
    // Matches the whole value exactly and ignores the second argument. A list property arrives as
    // one text, so settings holding "A;B" accept the values A and B together, while settings
    // holding "A" do not.
    bool hasProperty(const QString &value, const QString &) override { return settings.contains(value); }
    void setReady(bool ready) { m_ready = ready; }

    // opaqueProperties() sets this from its data row; the other tests leave the default.
    TaskCategory category = TaskCategoryDefault;
    bool needsOutgoing = false;
    QStringList settings;

private:
    QString m_name;
};

// The requirement hangs on the RequireAtLeastOne attribute, not on the field's text: the row
// "incoming connection not required" also has the text Yes, but the attribute No, and expects no
// record.
const QString kOutgoingRequired =
    QStringLiteral("<OutgoingConnections Editor=\"hide\" RequireAtLeastOne=\"Yes\">Yes</OutgoingConnections>");
// Together with kOutgoingRequired this splits the requirement by kind of traffic: the validator
// then speaks of data and log connections instead of just an outgoing connection.
const QString kTrafficLight = QStringLiteral("<ConnectionType>TrafficLight</ConnectionType>");

// Gives the extra field of a connection. "Data with log" meets the need for a data connection but
// not for a log connection; that one takes a connection of type "Log".
QString traffic(const QString &type)
{
    return QStringLiteral("<TrafficType>%1</TrafficType>").arg(type);
}

} // namespace

// The callbacks installed by answer() capture this object and stay with the validator between
// tests, so each init() must install fresh ones before anything is validated.
class tst_FlowValidation : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void mailCheckpointFloorIsTheServers();

    // A slot ending in _data fills the table for the slot of the same name without the ending. Qt
    // Test runs that second slot once per row, with init() and cleanup() around each run.
    void storedFlowProblems_data();
    void storedFlowProblems();

    void uniqueIds_data();
    void uniqueIds();
    void elementRules_data();
    void elementRules();
    void mailPreferences_data();
    void mailPreferences();
    void pluginRules_data();
    void pluginRules();
    void flightCheck_data();
    void flightCheck();
    void properties_data();
    void properties();
    void invalidValueIsLogged();
    void connectionAsksItsSource();
    void opaqueProperties_data();
    void opaqueProperties();
    void subfolderRanges_data();
    void subfolderRanges();
    void toolsOfTheServer();
    void foldersBeforeRules();

private:
    // Validates the flow made of `objects`; the records as texts, after
    // checking each carries the flow's id.
    QStringList validate(const QString &objects, bool expectValid);
    // Element and plug-in types the questions know.
    void answer(const QStringList &tools, StandIn *plugin = nullptr);

    // Built anew for each row, so folders and settings files made through it are not shared on
    // purpose between rows.
    std::unique_ptr<Fixture> m_fixture;
    std::map<QString, std::unique_ptr<StandIn>> m_tools;
    // Questions about a connection's property are noted here too, with source and connection id in
    // front: "1>3|A|Alpha".
    QStringList m_asked; // isPropertyValid questions: "id|property|value"
    // The answer to each data question, whichever type or property is asked about.
    QStringList m_offered{"Alpha", "Beta"};
    // XML arguments are noted as a bare word such as "element" or "flow", or as nothing when
    // empty.
    QStringList m_dataQuestions; // getPluginData / getConnectionData arguments
};

void tst_FlowValidation::init()
{
    m_fixture.reset(new Fixture);
    // A failed QVERIFY leaves init() at once, and Qt Test then skips the test function, so no row
    // runs on an unusable fixture.
    QVERIFY(m_fixture->isValid());
    m_asked.clear();
    m_dataQuestions.clear();
    // The types getTool knows unless a test calls answer() again. "Nonesuch" is absent from the
    // list, which is what the rows about unknown types rely on.
    answer({"Folder", "Tool", "ExportMetadata", "FTPSend", "JobAssembler", "Acrobat", "Photoshop",
            "MailSend", "CheckpointViaMail", "FlightCheck"});
}

void tst_FlowValidation::cleanup()
{
    m_fixture.reset();
    // The installed getTool looks types up with at(), which throws once the map is empty. init()
    // has to call answer() again before the next validation.
    m_tools.clear();
}

namespace {

// Builds a connection whose type can be chosen freely, including ones that are wrong. Texts go
// into the XML unescaped, so `more` can hold whole fields, and a name with a markup character
// would break the flow.
QString joined(const QString &id, const QString &type, const QString &from, const QString &to,
               const QString &more = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>%2</Type>"
                          "<Sourceobject>%3</Sourceobject><Destobject>%4</Destobject>%5</Fields></Object>")
        .arg(id, type, from, to, more);
}

} // namespace

// What a stored flow may hold that no designer draws: each is refused by
// the rules, naming it; a loop that a hold ends is not.
void tst_FlowValidation::storedFlowProblems_data()
{
    QTest::addColumn<QString>("objects");
    QTest::addColumn<QString>("expected"); // "message|object id|field"; empty: none of `absent`
    QTest::addColumn<QString>("absent");
    const QString a = element("1", "Folder", "A");
    const QString b = element("2", "Folder", "B");
    const QString c = element("5", "Folder", "C");
    // Connections 3 and 4 both lead from 1 to 2; the record carries id 4, the repeat, not the
    // first one.
    QTest::newRow("joined twice") << a + b + joined("3", "Filter", "1", "2") + joined("4", "Filter", "1", "2")
                                  << "'A' is connected to 'B' more than once: every job would arrive twice|4|Type"
                                  << "";
    // Nothing has the id 9, so there is no name to show and the message falls back to the id,
    // while the source is still called 'A'.
    QTest::newRow("to a missing element")
        << a + b + joined("3", "Filter", "1", "9")
        << "The connection '3' from 'A' to '9' leads from or to an element the flow does not hold|3|Type" << "";
    // These rules record the duplicate, whereas validateUniqueIds(), tested below, answers false
    // without a record.
    QTest::newRow("two objects of one id")
        << a + element("1", "Folder", "A2") + b << "Two objects of the flow have the id '1'|1|Type" << "";
    QTest::newRow("unknown connection type")
        << a + b + joined("3", "Bogus", "1", "2") << "The connection from 'A' to 'B' is of the unknown type 'Bogus'|3|Type"
        << "";
    // The type itself is a known one; what is refused is its use out of a plain folder.
    QTest::newRow("traffic light out of a folder")
        << a + b + joined("3", "TrafficLight", "1", "2")
        << "The connection from 'A' to 'B' is a TrafficLight connection; 'A' hands its jobs on through Filter "
           "connections|3|Type"
        << "";
    // The path is 1 to 2 to 5 and back to 1. The record is expected on connection 6, which leads
    // back to the start, and names its two ends, C and A.
    QTest::newRow("loop of three folders")
        << a + b + c + joined("3", "Filter", "1", "2") + joined("4", "Filter", "2", "5") + joined("6", "Filter", "5", "1")
        << "The connection from 'C' to 'A' closes a loop of folders that no hold or filter ends: a job would "
           "circle in it for ever|6|Type"
        << "";
    // The same three folders as above; the Hold field on connection 6 is the one difference. With
    // no expected text, the row checks just that no record speaks of a loop.
    QTest::newRow("loop a hold ends")
        << a + b + c + joined("3", "Filter", "1", "2") + joined("4", "Filter", "2", "5")
               + joined("6", "Filter", "5", "1", "<Hold>Yes</Hold>")
        << "" << "closes a loop";
    // A file mask on one connection of the loop is enough: jobs that do not match it cannot go
    // round.
    QTest::newRow("loop a filter ends")
        << a + b + c + joined("3", "Filter", "1", "2") + joined("4", "Filter", "2", "5")
               + joined("6", "Filter", "5", "1", "<IncludeMask Subtype=\"filepatterns\">*.pdf</IncludeMask>")
        << "" << "closes a loop";
    QTest::newRow("into a submit point")
        << a + element("2", "SubmitPoint", "P") + joined("3", "Filter", "1", "2")
        << "'P' takes no incoming connection|3|Type" << "";
}

void tst_FlowValidation::storedFlowProblems()
{
    QFETCH(QString, objects);
    QFETCH(QString, expected);
    QFETCH(QString, absent);
    std::unique_ptr<Flow> flow = makeFlow("S", "Stored", objects);
    QVERIFY(flow);
    // Called directly, without a base folder or the folder passes, so the records come from the
    // flow rules alone.
    const bool valid = FlowValidator::validateFlowRules(flow.get());
    const QStringList found = records();
    // The expected record needs to be among those found, not the only one: a broken flow may
    // offend against several rules at once.
    if (!expected.isEmpty()) {
        QVERIFY(!valid);
        QVERIFY2(found.contains(expected), qPrintable(found.join('\n')));
    }
    // The answer is not checked here, because a row of this kind rules out one text and leaves
    // other records open.
    if (!absent.isEmpty()) {
        for (const QString &record : found)
            QVERIFY2(!record.contains(absent), qPrintable(record));
    }
}

void tst_FlowValidation::answer(const QStringList &tools, StandIn *plugin)
{
    for (const QString &type : tools) {
        if (!m_tools.count(type))
            m_tools[type] = std::make_unique<StandIn>(type);
    }
    // Starts from an empty set and fills in every question used here, so nothing of an earlier set
    // is carried over.
    FlowValidator::ServerQuestions questions;
    // The list is copied into the callback because it outlives this call. The list decides, not
    // the map: m_tools may still hold types from init() that a later, shorter list no longer
    // offers.
    questions.getTool = [this, tools](const QString &type) -> IDravonPlugin * {
        return tools.contains(type) ? m_tools.at(type).get() : nullptr;
    };
    // The plug-in remains the caller's and must live as long as validations may ask for it. With
    // the default null no type has a plug-in.
    questions.getPlugin = [plugin](const QString &type) -> IDravonPlugin * {
        return plugin && plugin->getName() == type ? plugin : nullptr;
    };
    // Noting whether the XML was given, rather than its text, keeps the expected questions free of
    // how a flow is written out. A FlightCheck question reads
    // "FlightCheck|GroundControlsSet|element||": element given, flow and id empty.
    questions.getPluginData = [this](const QString &type, const QString &property, const QString &elementXml,
                                     const QString &flowXml, const QString &id) {
        m_dataQuestions.append(QStringList{type, property, elementXml.isEmpty() ? "" : "element",
                                           flowXml.isEmpty() ? "" : "flow", id}
                                   .join('|'));
        return m_offered;
    };
    // The same for a connection, which is asked through the type of its source:
    // "Tool|A|source|flow|1|3" is source 1, connection 3.
    questions.getConnectionData = [this](const QString &sourceType, const QString &property,
                                         const QString &sourceXml, const QString &flowXml,
                                         const QString &sourceId, const QString &connectionId) {
        m_dataQuestions.append(QStringList{sourceType, property, sourceXml.isEmpty() ? "" : "source",
                                           flowXml.isEmpty() ? "" : "flow", sourceId, connectionId}
                                   .join('|'));
        return m_offered;
    };
    // Refuses the text "bad" and the empty value; the latter lets a row show that an empty script
    // expression is put to the plug-in at all.
    questions.isPropertyValid = [this](const QString &, const QString &id, const QString &property,
                                       const QString &value) {
        m_asked.append(id + '|' + property + '|' + value);
        return !value.isEmpty() && value != "bad";
    };
    // Unlike the question for elements, this one accepts an empty value.
    questions.isConnectionPropertyValid = [this](const QString &, const QString &sourceId,
                                                 const QString &connectionId, const QString &property,
                                                 const QString &value) {
        m_asked.append(sourceId + '>' + connectionId + '|' + property + '|' + value);
        return value != "bad";
    };
    // The validator holds the questions for the whole program, not per flow, so this call affects
    // each validation until the next one.
    FlowValidator::setServerQuestions(questions);
}

// Problems of the helper itself come back as extra texts in the list, so one comparison in the
// calling test covers answer, records and flow id together.
QStringList tst_FlowValidation::validate(const QString &objects, bool expectValid)
{
    // Each check starts from a new flow, without folders.
    QDir(Fixture::base() + "/Checks").removeRecursively();
    // The problem files folder lies outside the flow's base folder and has to be emptied
    // separately.
    QDir(Fixture::problems() + "/Checks").removeRecursively();
    std::unique_ptr<Flow> flow = makeFlow("V", "Checks", objects);
    // The base folder has to be set before validateFlow(), which otherwise has no place for the
    // flow's folders. The text returned here matches no expected list, so the caller's comparison
    // fails with a readable reason.
    if (!flow || !FlowValidator::setFlowBaseFolder(flow.get()))
        return {"flow not made"};
    const bool valid = FlowValidator::validateFlow(flow.get());
    QStringList texts = records();
    // Catches an answer that disagrees with the records, such as false with an empty list.
    if (valid != expectValid)
        texts.append(QStringLiteral("answer was %1").arg(valid));
    // The texts from records() carry message, object id and field but no flow id, so that is
    // checked on the records themselves.
    for (const FlowValidator::SubmitResRecord &record : FlowValidator::getErrList()) {
        if (record.flowId != "V")
            texts.append("flow id " + record.flowId);
    }
    return texts;
}

// --- Unique ids ---------------------------------------------------------------------------

void tst_FlowValidation::uniqueIds_data()
{
    QTest::addColumn<QString>("objects");
    QTest::addColumn<bool>("unique");
    // A flow without objects counts as unique.
    QTest::newRow("none") << "" << true;
    QTest::newRow("distinct") << element("1", "Tool", "A") + element("2", "Tool", "B") + connection("3", "1", "2")
                              << true;
    QTest::newRow("two elements") << element("1", "Tool", "A") + element("1", "Tool", "B") << false;
    // Elements and connections share one set of ids: connection 2 collides with element 2.
    QTest::newRow("element and connection")
        << element("1", "Tool", "A") + element("2", "Tool", "B") + connection("2", "1", "2") << false;
}

void tst_FlowValidation::uniqueIds()
{
    QFETCH(QString, objects);
    QFETCH(bool, unique);
    std::unique_ptr<Flow> flow = makeFlow("V", "Checks", objects);
    FlowValidator::initErrList("V");
    QCOMPARE(FlowValidator::validateUniqueIds(flow.get()), unique);
    // Holds for the duplicate rows as well: this check reports through its answer alone.
    QVERIFY(records().isEmpty());
}

// --- Element rules --------------------------------------------------------------------------------

void tst_FlowValidation::elementRules_data()
{
    QTest::addColumn<QString>("objects");
    QTest::addColumn<QStringList>("expected");

    const QString problems = element("1", "ProblemFilesFolder", "P1") + element("2", "ProblemFilesFolder", "P2");
    // The placeholder takes the id of the surplus folder. The first folder is never at fault: two
    // folders give a record for 2, three give records for 2 and 3.
    const QString more = QStringLiteral("There is more than one problem files folder in the flow|%1|Type");
    QTest::newRow("one problem files folder") << element("1", "ProblemFilesFolder", "P1") << QStringList();
    QTest::newRow("two problem files folders") << problems << QStringList{more.arg(2)};
    QTest::newRow("three problem files folders")
        << problems + element("3", "ProblemFilesFolder", "P3") << QStringList{more.arg(2), more.arg(3)};

    const QString out = automanaged("2", "Folder", "Out");
    // The connection counts as data, so just the log requirement is left open and one record is
    // expected.
    QTest::newRow("export without log connection")
        << element("1", "ExportMetadata", "E", kTrafficLight + kOutgoingRequired) + out
               + connection("3", "1", "2", traffic("Data with log"))
        << QStringList{"Flow element requires at least one outgoing log connection|1|Type"};
    // The same fields and connection as the row before, on another type: the need for a log
    // connection does not extend to FTPSend.
    QTest::newRow("send without log connection")
        << element("1", "FTPSend", "S", kTrafficLight + kOutgoingRequired) + out
               + connection("3", "1", "2", traffic("Data with log"))
        << QStringList();
    QTest::newRow("export with data and log")
        << element("1", "ExportMetadata", "E", kTrafficLight + kOutgoingRequired) + out
               + connection("3", "1", "2", traffic("Data")) + connection("4", "1", "2", traffic("Log"))
        << QStringList();
    // A log connection does not stand in for a data connection, even though the element does have
    // an outgoing one.
    QTest::newRow("log connection only")
        << element("1", "FTPSend", "S", kTrafficLight + kOutgoingRequired) + out
               + connection("3", "1", "2", traffic("Log"))
        << QStringList{"Flow element requires at least one outgoing data connection|1|Type"};
    // Both requirements are recorded, data before log; the lists are compared in order.
    QTest::newRow("traffic light without connections")
        << element("1", "ExportMetadata", "E", kTrafficLight + kOutgoingRequired)
        << QStringList{"Flow element requires at least one outgoing data connection|1|Type",
                       "Flow element requires at least one outgoing log connection|1|Type"};
    QTest::newRow("outgoing connection missing")
        << element("1", "Tool", "T", kOutgoingRequired)
        << QStringList{"Flow element requires at least one outgoing connection|1|Type"};
    QTest::newRow("outgoing connection present")
        << element("1", "Tool", "T", kOutgoingRequired) + out + connection("3", "1", "2") << QStringList();
    QTest::newRow("incoming connection missing")
        << element("1", "Tool", "T",
                   "<IncomingConnections Editor=\"hide\" RequireAtLeastOne=\"Yes\">Yes</IncomingConnections>")
        << QStringList{"Flow element requires at least one incoming connection|1|Type"};
    QTest::newRow("incoming connection not required")
        << element("1", "Tool", "T",
                   "<IncomingConnections Editor=\"hide\" RequireAtLeastOne=\"No\">Yes</IncomingConnections>")
        << QStringList();
    QTest::newRow("unknown type") << element("1", "Nonesuch", "N")
                                  << QStringList{"Specified tool is not available on the server|1|Type"};
    // These types are not in the list of answer() either, yet they are expected to pass without
    // the "not available" record.
    QTest::newRow("types without tools") << element("1", "MailReceive", "M") + element("2", "Application", "A")
                                         << QStringList();
    // The odd spellings "none" and "NONE" show that the comparison ignores case.
    QTest::newRow("acrobat doing nothing")
        << element("1", "Acrobat", "A", "<Command>none</Command><SaveAs>NONE</SaveAs>")
        << QStringList{"The combination of 'None' for both \"Command\" and \"Save as\" fields is not possible|1|SaveAs"};
    QTest::newRow("acrobat saving") << element("1", "Acrobat", "A", "<Command>None</Command><SaveAs>PDF</SaveAs>")
                                    << QStringList();
    // This rule takes three fields together: Open, Command and SaveAs. Again the lower-case values
    // must match.
    QTest::newRow("photoshop saved by action")
        << element("1", "Photoshop", "P",
                   "<Open>automatic</Open><Command>None</Command><SaveAs>saved by action</SaveAs>")
        << QStringList{"The combination of 'None' for \"Command\" and 'Saved by action' for \"Save as\" fields "
                       "is not possible|1|SaveAs"};
    // Command and SaveAs are as refusable as above; opening manually is what lifts the rule.
    QTest::newRow("photoshop opened otherwise")
        << element("1", "Photoshop", "P", "<Open>Manual</Open><Command>None</Command><SaveAs>Saved by action</SaveAs>")
        << QStringList();
}

void tst_FlowValidation::elementRules()
{
    QFETCH(QString, objects);
    QFETCH(QStringList, expected);
    // An empty expected list doubles as the expected answer: no records means the flow must be
    // valid.
    QCOMPARE(validate(objects, expected.isEmpty()), expected);
}

void tst_FlowValidation::mailPreferences_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("authenticate");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("complete");
    QTest::newRow("complete") << "MailSend" << "smtp.example.org" << "Yes" << "u" << "p" << true;
    QTest::newRow("no server") << "MailSend" << "" << "No" << "" << "" << false;
    // User and password count just when authentication is "Yes"; with "No", as in the last row,
    // both may be empty.
    QTest::newRow("no password") << "MailSend" << "smtp.example.org" << "Yes" << "u" << "" << false;
    QTest::newRow("no user") << "CheckpointViaMail" << "smtp.example.org" << "Yes" << "" << "p" << false;
    QTest::newRow("no login needed") << "MailSend" << "smtp.example.org" << "No" << "" << "" << true;
}

void tst_FlowValidation::mailPreferences()
{
    QFETCH(QString, type);
    QFETCH(QString, address);
    QFETCH(QString, authenticate);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, complete);
    SarocSettings &settings = SarocServer::mServerSettings;
    // Each row sets all four settings, so none depends on what the row before left in these shared
    // settings.
    QVERIFY(settings.loadUnrebootSetting("MailSend/SMTPServerAddress", address));
    QVERIFY(settings.loadUnrebootSetting("MailSend/SMTPAuth", authenticate));
    QVERIFY(settings.loadUnrebootSetting("MailSend/SMTPUserName", user));
    QVERIFY(settings.loadUnrebootSetting("MailSend/SMTPPassword", password));
    // Makes sure the text "Yes" is read back as true; otherwise a failure below could lie in the
    // settings instead of the rule.
    QCOMPARE(settings.getSMTPAuth(), authenticate == "Yes");
    const QStringList expected = complete
        ? QStringList()
        : QStringList{"Please fill out the Mail Send category in the Preferences dialog|1|Type"};
    QCOMPARE(validate(element("1", type, "Mail"), complete), expected);
}

void tst_FlowValidation::pluginRules_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("isTool");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("needsOutgoing");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("expected");

    // Has no RequireAtLeastOne attribute. Its presence alone means the element declares its
    // connections, and the plug-in's wish is then not held against it.
    const QString field = QStringLiteral("<OutgoingConnections Editor=\"hide\">Yes</OutgoingConnections>");
    QTest::newRow("ready and connected") << "Press" << true << true << true << "" << true << QStringList();
    QTest::newRow("not ready") << "Press" << true << false << true << "" << true
                               << QStringList{"Application is not available on the server|1|Type"};
    QTest::newRow("needs a connection") << "Press" << true << true << true << "" << false
                                        << QStringList{"Configurator should have outgoing connection|1|Type"};
    // The opposite of the row above it: the plug-in wants no connection, but element 1 is joined
    // to the folder.
    QTest::newRow("wants none")
        << "Press" << true << true << false << "" << true
        << QStringList{"Configurator shouldn't have outgoing connection with these property values|1|Type"};
    QTest::newRow("connections declared") << "Press" << true << true << false << field << true << QStringList();
    // Needs a connection and has none, like "needs a connection", but this type is exempt from the
    // rule.
    QTest::newRow("automator") << "Automator" << true << true << true << "" << false << QStringList();
    // The plug-in is also not ready and unconnected, yet one record is expected: once the tool is
    // unknown, the plug-in's own rules are not applied.
    QTest::newRow("not a tool") << "Press" << false << false << true << "" << false
                                << QStringList{"Specified tool is not available on the server|1|Type"};
}

void tst_FlowValidation::pluginRules()
{
    QFETCH(QString, type);
    QFETCH(bool, isTool);
    QFETCH(bool, ready);
    QFETCH(bool, needsOutgoing);
    QFETCH(QString, fields);
    QFETCH(bool, connected);
    QFETCH(QStringList, expected);
    // Must outlive the validation below, as the getPlugin callback keeps a plain pointer to it.
    StandIn plugin(type);
    plugin.setReady(ready);
    plugin.needsOutgoing = needsOutgoing;
    answer(isTool ? QStringList{"Folder", type} : QStringList{"Folder"}, &plugin);
    QString objects = element("1", type, "Plug", fields);
    if (connected)
        objects += automanaged("2", "Folder", "Out") + connection("3", "1", "2");
    QCOMPARE(validate(objects, expected.isEmpty()), expected);
}

void tst_FlowValidation::flightCheck_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("expected");
    const QString missing =
        QStringLiteral("The specified FlightCheck ground controls set is not available|1|GroundControlsSet");
    QTest::newRow("offered") << "<GroundControlsSet>Beta</GroundControlsSet>" << true << QStringList();
    QTest::newRow("not offered") << "<GroundControlsSet>Gamma</GroundControlsSet>" << true
                                 << QStringList{missing};
    // A value with variables is known when a job arrives, not now, so the library is not even
    // asked and Gamma passes.
    QTest::newRow("set with variables")
        << "<GroundControlsSet Subtype=\"sltextwithvar\">Gamma</GroundControlsSet>" << false << QStringList();
    // The script expression on the file field is enough to keep the set field from being checked.
    QTest::newRow("file as script expression")
        << "<GroundControlsFile Editor=\"scriptexp\">x</GroundControlsFile><GroundControlsSet>Gamma</GroundControlsSet>"
        << false << QStringList();
}

void tst_FlowValidation::flightCheck()
{
    QFETCH(QString, fields);
    QFETCH(bool, asked);
    QFETCH(QStringList, expected);
    QCOMPARE(validate(element("1", "FlightCheck", "F", fields), expected.isEmpty()), expected);
    // Checks that the question was put once, or not at all; the right records alone would not show
    // a needless question to the plug-in.
    QCOMPARE(m_dataQuestions,
             asked ? QStringList{"FlightCheck|GroundControlsSet|element||"} : QStringList());
}

// --- Properties ---------------------------------------------------------------------------------------

void tst_FlowValidation::properties_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("asked");

    // Rows that leave `asked` out still assert something: that the custom question was not put for
    // them.
    const auto row = [](const char *name, const QString &type, const QString &fields,
                        const QStringList &expected, const QStringList &asked = QStringList()) {
        QTest::newRow(name) << type << fields << expected << asked;
    };
    const QString required = QStringLiteral("Required field is empty|1|A");
    // A refused value names the property and the element and says what is
    // wrong and what to do.
    const auto invalid = [](const char *problem) {
        return QStringLiteral("The property 'A' of 'Object' is %1|1|A").arg(QLatin1String(problem));
    };
    row("filled", "Tool", "<A>x</A>", {});
    // A field is required unless something lifts it; the next rows show hiding and Validate="No"
    // doing so.
    row("empty", "Tool", "<A/>", {required});
    row("hidden", "Tool", "<A Editor=\"hide\"/>", {});
    row("not validated", "Tool", "<A Validate=\"No\"/>", {});
    // The placeholder leaves room for a condition. Dependencyvalue is a list split at semicolons,
    // so with "A;B" a Mode of B meets it and C does not.
    const QString dependent = QStringLiteral("<A Dependency=\"Mode\" Dependencyvalue=\"A;B\"%1/>");
    const QString notEquals = dependent.arg(" DependencyCondition=\"Not-equals\"");
    row("dependency met", "Tool", "<Mode>B</Mode>" + dependent.arg(""), {required});
    row("dependency not met", "Tool", "<Mode>C</Mode>" + dependent.arg(""), {});
    // Values are compared with case: "b" is not "B", so the dependency is not met and the empty
    // field is allowed.
    row("dependency case", "Tool", "<Mode>b</Mode>" + dependent.arg(""), {});
    // Turns the list around: C is neither A nor B, so the field applies and must be filled.
    row("not-equals met", "Tool", "<Mode>C</Mode>" + notEquals, {required});
    row("not-equals not met", "Tool", "<Mode>B</Mode>" + notEquals, {});

    // One record stands for the whole group. It lists the display names of its fields and is
    // attached to the first of them, A.
    const QString group = QStringLiteral("At least one of the following fields shouldn't be empty: First, Second|1|A");
    row("group empty", "Tool",
        "<A Group=\"G\" LocalizedTagName=\"First\"/><B Group=\"G\" LocalizedTagName=\"Second\"/>", {group});
    row("group filled", "Tool",
        "<A Group=\"G\" LocalizedTagName=\"First\"/><B Group=\"G\" LocalizedTagName=\"Second\">x</B>", {});
    // A boolean "No" counts as empty within a group, while "Yes" fills it.
    row("group with No", "Tool",
        "<A Group=\"G\" LocalizedTagName=\"First\" Type=\"bool\">No</A><B Group=\"G\" LocalizedTagName=\"Second\"/>",
        {group});
    row("group with Yes", "Tool",
        "<A Group=\"G\" LocalizedTagName=\"First\" Type=\"bool\">Yes</A><B Group=\"G\" LocalizedTagName=\"Second\"/>",
        {});
    // Groups are reported in order of their names, not of their fields: H comes before Z although
    // field A stands first.
    row("groups by name", "Tool",
        "<A Group=\"Z\" LocalizedTagName=\"Last\"/><B Group=\"H\" LocalizedTagName=\"Early\"/>",
        {"At least one of the following fields shouldn't be empty: Early|1|B",
         "At least one of the following fields shouldn't be empty: Last|1|A"});

    row("range reversed", "Tool", "<ProcessSubfolderRange>3-2</ProcessSubfolderRange>",
        {"The property 'ProcessSubfolderRange' of 'Object' is not valid: '3-2' is not a range of "
         "subfolder levels (N, N-M with N not above M, or N,M)|1|ProcessSubfolderRange"});
    row("range", "Tool", "<ProcessSubfolderRange>2-3</ProcessSubfolderRange>", {});
    row("skip range", "Tool", "<SkipSubfolderRange>a</SkipSubfolderRange>",
        {"The property 'SkipSubfolderRange' of 'Object' is not valid: 'a' is not a range of "
         "subfolder levels (N, N-M with N not above M, or N,M)|1|SkipSubfolderRange"});

    row("job folder with colon", "JobAssembler", "<JobFolderName>a:b</JobFolderName>",
        {"A folder name cannot contain ':' character|1|JobFolderName"});
    row("job folder with variables", "JobAssembler",
        "<JobFolderName Subtype=\"sltextwithvar\">a:b</JobFolderName>", {});
    // The colon rule belongs to the JobAssembler type, not to the field name.
    row("colon elsewhere", "Tool", "<JobFolderName>a:b</JobFolderName>", {});

    // Without a Validation attribute the checks by type and editor give these short messages; with
    // Validation="Standard" the longer ones naming property and element appear.
    row("number", "Tool", "<A Type=\"number\" Editor=\"inline\">12a</A>", {"Invalid number value|1|A"});
    row("number fine", "Tool", "<A Type=\"number\" Editor=\"inline\">12</A>", {});
    row("boolean", "Tool", "<A Type=\"bool\" Editor=\"inline\">Maybe</A>",
        {"Field doesn't contain boolean value|1|A"});
    row("missing path", "Tool", "<A Type=\"path\">/nonexistent/x</A>", {"Specified file does not exist|1|A"});
    // A Folder element may name a path that does not exist; for the Tool in the row above the same
    // value is refused.
    row("folder path", "Folder", "<A Type=\"path\">/nonexistent/x</A>", {});
    row("settings file", "Tool", "<A Type=\"string\" Validate=\"checkpath\">/nonexistent/x</A>",
        {"Settings file does not exist|1|A"});
    // A relative name is not looked up on disk and so passes.
    row("relative settings", "Tool", "<A Type=\"string\" Validate=\"checkpath\">x</A>", {});
    row("script expression", "Tool", "<A Type=\"number\" Editor=\"scriptexp\">abc</A>", {});

    row("standard", "Tool", "<A Type=\"number\" Editor=\"inline\" Validation=\"Standard\">abc</A>",
        {invalid("not valid: 'abc' is not a whole number")});
    // The rule None lifts the required check too: the field is empty and no record is expected.
    row("rule none", "Tool", "<A Validation=\"None\"/>", {});
    // Membership of a group takes precedence over Validation="Standard", hence the short message.
    row("rule in a group", "Tool",
        "<A Group=\"G\" LocalizedTagName=\"First\" Type=\"number\" Editor=\"inline\" Validation=\"Standard\">abc</A>",
        {"Invalid number value|1|A"});
    row("custom accepted", "Tool", "<A Validation=\"Custom\">good</A>", {}, {"1|A|good"});
    row("custom refused", "Tool", "<A Validation=\"Custom\">bad</A>",
        {invalid("not valid: 'bad' is not accepted here")}, {"1|A|bad"});
    row("empty script asked", "Tool", "<A Editor=\"scriptexp\" Validation=\"Custom\"/>",
        {invalid("empty: enter the script expression")}, {"1|A|"});
    row("script not asked", "Tool", "<A Editor=\"scriptexp\" Validation=\"Custom\">bad</A>", {});
    // "bad" is fine as an inline string, so Standard lets it through and the custom question then
    // refuses it.
    row("standard and custom", "Tool", "<A Type=\"string\" Editor=\"inline\" Validation=\"Standard;Custom\">bad</A>",
        {invalid("not valid: 'bad' is not accepted here")}, {"1|A|bad"});
    row("dynamic not asked", "Tool", "<A Editor=\"conditionwithvar\" Validation=\"Standard;Custom\">bad</A>", {});
    // Offered is "Beta"; the comparison with the library ignores case.
    row("offered value", "Tool", "<A Editor=\"askplugin\" Validation=\"Standard\">beta</A>", {});
    row("value not offered", "Tool", "<A Editor=\"askplugin\" Validation=\"Standard\">Gamma</A>",
        {invalid("not valid: 'Gamma' is not in the library; choose an entry of the library")});
    row("nothing chosen from the library", "Tool", "<A Editor=\"askplugin\" Validation=\"Standard\"/>",
        {invalid("empty: choose an entry of the library")});
    // The configurator that runs a workflow, its workflow not chosen.
    row("workflow not chosen", "Automator",
        "<AutomatorWorkflow LocalizedTagName=\"Automator workflow\" Type=\"path\" Editor=\"choosefolder\" "
        "Subtype=\"choosefolder\" Validate=\"notempty\" Validation=\"Standard\"></AutomatorWorkflow>",
        {"The property 'Automator workflow' of 'Object' is empty: choose the folder to use|1|AutomatorWorkflow"});
    // A chosen folder that does not exist gets a different message from one not chosen at all.
    row("workflow missing", "Automator",
        "<AutomatorWorkflow LocalizedTagName=\"Automator workflow\" Type=\"path\" Editor=\"choosefolder\" "
        "Subtype=\"choosefolder\" Validation=\"Standard\">/nonexistent/Proof.workflow</AutomatorWorkflow>",
        {"The property 'Automator workflow' of 'Object' is not valid: '/nonexistent/Proof.workflow' does not "
         "exist; choose another one|1|AutomatorWorkflow"});
    // The message uses the display name Port, while the field part of the record keeps the tag A.
    row("number not typed", "Tool", "<A LocalizedTagName=\"Port\" Type=\"number\" Editor=\"inline\" Validation=\"Standard\"/>",
        {"The property 'Port' of 'Object' is empty: enter a whole number|1|A"});
    // With no editor to judge by, Standard has nothing to check, and the empty field is accepted.
    row("no editor check", "Tool", "<A Subtype=\"none\" Validation=\"Standard\"/>", {});
}

void tst_FlowValidation::properties()
{
    QFETCH(QString, type);
    QFETCH(QString, fields);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, asked);
    std::unique_ptr<Flow> flow = makeFlow("V", "Checks", element("1", type, "Object", fields));
    // Names the flow for the records, since validateFlow(), which the other tests go through, is
    // bypassed here.
    FlowValidator::initErrList("V");
    QCOMPARE(FlowValidator::validateFlowObject(flow->getFlowObject("1"), flow.get()), expected.isEmpty());
    QCOMPARE(records(), expected);
    // init() cleared the list for this row, so it holds the questions of this one validation.
    QCOMPARE(m_asked, asked);
    // The flow is read, not changed.
    QCOMPARE(flow->getFlowObject("1").getFields().size(), makeFlow("V", "Checks", element("1", type, "Object", fields))
                                                              ->getFlowObject("1").getFields().size());
}

void tst_FlowValidation::invalidValueIsLogged()
{
    std::unique_ptr<Flow> flow = makeFlow(
        "V", "Checks", element("1", "Tool", "Press", "<A Type=\"number\" Editor=\"inline\" Validation=\"Standard\">x</A>"));
    // Has to exist before the validation, as it can catch just what is logged during its lifetime.
    TestSupport::LogCapture log;
    FlowValidator::initErrList("V");
    QVERIFY(!FlowValidator::validateFlowObject(flow->getFlowObject("1"), flow.get()));
    // The log line names the property by its tag and element and flow by their names, not their
    // ids.
    QVERIFY2(log.contains(SevDebug, "Value of the property <A>, flow object <Press>, flow <Checks> is invalid",
                          "FlowValidator::validateFlow"),
             qPrintable(log.dump()));
}

void tst_FlowValidation::connectionAsksItsSource()
{
    std::unique_ptr<Flow> flow = makeFlow(
        "V", "Checks",
        element("1", "Tool", "Source") + element("2", "Tool", "Target")
            + connection("3", "1", "2",
                         "<A Editor=\"askplugin\" Validation=\"Standard;Custom\">Alpha</A>"
                         "<B Editor=\"askplugin\" Validation=\"Standard\">Omega</B>"));
    FlowValidator::initErrList("V");
    QVERIFY(!FlowValidator::validateFlowObject(flow->getFlowObject("3"), flow.get()));
    // A connection without a name of its own is described by its two ends.
    QCOMPARE(records(), QStringList{"The property 'B' of 'Source -> Target' is not valid: 'Omega' is not in "
                                    "the library; choose an entry of the library|3|B"});
    // Both library questions go to the type of the source, element 1, and pass the connection's id
    // last.
    QCOMPARE(m_dataQuestions, QStringList({"Tool|A|source|flow|1|3", "Tool|B|source|flow|1|3"}));
    // Property B has no Custom rule, so A is the one custom question, and it carries both ids.
    QCOMPARE(m_asked, QStringList{"1>3|A|Alpha"});
}

void tst_FlowValidation::opaqueProperties_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("expected");

    const QString lacking = QStringLiteral("Library does not contain the specified settings|1|Preset");
    // The first placeholder takes further attributes, the second the value.
    const QString preset = QStringLiteral("<Preset Opaque=\"true\" Editor=\"askplugin\"%1>%2</Preset>");
    QTest::newRow("held by the library") << 2 << preset.arg("", "Preset1") << QStringList{"Preset1"}
                                         << QStringList();
    QTest::newRow("not held") << 2 << preset.arg("", "Preset2") << QStringList{"Preset1"} << QStringList{lacking};
    // An absolute path is checked as a file instead of being looked up in the library, hence the
    // different message.
    QTest::newRow("missing file") << 2 << preset.arg("", "/nonexistent/p.kfp") << QStringList()
                                  << QStringList{"Settings file does not exist|1|Preset"};
    // The test replaces "@" with the path of a file it has just made.
    QTest::newRow("present file") << 2 << preset.arg("", "@") << QStringList() << QStringList();
    // The library does not hold Preset2 here either, but the check applies by task category and
    // leaves this one alone.
    QTest::newRow("other category") << 0 << preset.arg("", "Preset2") << QStringList() << QStringList();
    QTest::newRow("validated elsewhere") << 2 << preset.arg(" Validation=\"None\"", "Preset2") << QStringList()
                                         << QStringList();
    QTest::newRow("not validated") << 2 << preset.arg(" Validate=\"No\"", "Preset2") << QStringList()
                                   << QStringList();
    QTest::newRow("dependency not met")
        << 2 << "<Mode>Fast</Mode>" + preset.arg(" Dependency=\"Mode\" Dependencyvalue=\"Exact\"", "Preset2")
        << QStringList() << QStringList();
    QTest::newRow("dependency met")
        << 2 << "<Mode>Exact</Mode>" + preset.arg(" Dependency=\"Mode\" Dependencyvalue=\"Exact\"", "Preset2")
        << QStringList() << QStringList{lacking};
    // The value is itself XML inside CDATA. Its entries are joined to "A;B" and put to the plug-in
    // as one text.
    const QString list = QStringLiteral(
        "<Sets Opaque=\"true\" Editor=\"askplugin2\"><![CDATA[<ValueDescription Type=\"askplugin2\">"
        "<Value>A</Value><Value>B</Value></ValueDescription>]]></Sets>");
    QTest::newRow("list held") << 2 << list << QStringList{"A;B"} << QStringList();
    QTest::newRow("list not held") << 2 << list << QStringList{"A"}
                                   << QStringList{"Library does not contain the specified settings|1|Sets"};
}

void tst_FlowValidation::opaqueProperties()
{
    QFETCH(int, category);
    QFETCH(QString, fields);
    QFETCH(QStringList, settings);
    QFETCH(QStringList, expected);
    const QString file = m_fixture->path("settings.kfp");
    QFile out(file);
    // Opening for writing creates the empty file; that it exists is all the row "present file"
    // needs.
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.close();
    StandIn plugin("Press");
    plugin.category = TaskCategory(category);
    plugin.settings = settings;
    // The row's text is copied first because replace() changes the string it is called on.
    std::unique_ptr<Flow> flow = makeFlow("V", "Checks", element("1", "Press", "P", QString(fields).replace("@", file)));
    FlowValidator::initErrList("V");
    // The plug-in is passed in directly, so the callbacks of answer() play no part in finding it.
    QCOMPARE(FlowValidator::validateOpaqueProperties(flow->getFlowObject("1"), &plugin), expected.isEmpty());
    QCOMPARE(records(), expected);
}

void tst_FlowValidation::subfolderRanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // An empty range means no restriction and is valid.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("one") << "4" << true;
    QTest::newRow("range") << "2-3" << true;
    QTest::newRow("equal ends") << "3-3" << true;
    // A list need not ascend; order matters between the ends of a range.
    QTest::newRow("list") << "7,3" << true;
    QTest::newRow("reversed") << "3-2" << false;
    // As text "10" sorts before "5", so comparing the ends as strings would accept this range and
    // refuse the next one, "5-10".
    QTest::newRow("reversed longer") << "10-5" << false;
    QTest::newRow("longer end") << "5-10" << true;
    QTest::newRow("open end") << "3-" << false;
    QTest::newRow("letter") << "a" << false;
    QTest::newRow("three parts") << "1-2-3" << false;
    QTest::newRow("space") << "1 - 2" << false;
    // Both numbers exceed 64 bits, the largest unsigned value being about 1.8e19. The ends must
    // therefore be compared without converting them to an integer, by length and then digits, for
    // instance.
    QTest::newRow("huge") << "99999999999999999999-100000000000000000000" << true;
    QTest::newRow("huge reversed") << "100000000000000000000-99999999999999999999" << false;
}

void tst_FlowValidation::subfolderRanges()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(FlowValidator::validateProperty(text), valid);
}

void tst_FlowValidation::toolsOfTheServer()
{
    // Without questions of its own the validator asks the server's tools.
    FlowValidator::setServerQuestions({});
    m_fixture->server()->loadAllTools();
    // Folder and Checkpoint are known to the server's own tools; Checkpoint is not among the types
    // init() lists.
    const QStringList expected{"Specified tool is not available on the server|4|Type"};
    QCOMPARE(validate(automanaged("1", "Folder", "In") + automanaged("2", "Checkpoint", "Check")
                          + connection("3", "1", "2") + element("4", "Nonesuch", "N"),
                      false),
             expected);
    // Nor does anything without the server.
    FlowValidator::m_pServer = nullptr;
    // The Folder type passed a moment ago; with no server to ask, even it counts as unavailable.
    QCOMPARE(validate(automanaged("1", "Folder", "In"), false),
             QStringList{"Specified tool is not available on the server|1|Type"});
}

void tst_FlowValidation::foldersBeforeRules()
{
    // The folder passes run first: their paths are in the flow, their
    // element problems join the rule records, and a flow-level problem
    // ends the check before any rule.
    std::unique_ptr<Flow> flow = makeFlow("V", "Checks",
                                          automanaged("1", "Folder", "") + element("2", "Nonesuch", "N"));
    QVERIFY(FlowValidator::setFlowBaseFolder(flow.get()));
    QVERIFY(!FlowValidator::validateFlow(flow.get()));
    // The first record comes from the folder pass and the other two from the rules. Element 1
    // appears twice, because its empty name offends against both.
    QCOMPARE(records(), QStringList({"Folder name is empty|1|Name", "Required field is empty|1|Name",
                                     "Specified tool is not available on the server|2|Type"}));

    // A second, sound flow shows the other result of the folder pass: the path it worked out is
    // kept in the flow object.
    std::unique_ptr<Flow> fine = makeFlow("W", "Fine", automanaged("1", "Folder", "In"));
    QVERIFY(FlowValidator::setFlowBaseFolder(fine.get()));
    QVERIFY(FlowValidator::validateFlow(fine.get()));
    QCOMPARE(automanagedPath(*fine, "1"), Fixture::base() + "/Fine/automanaged/In");

    // Takes the base folder away after the path was set, so the next check of the first flow fails
    // at flow level.
    QVERIFY(QDir(Fixture::base()).removeRecursively());
    QVERIFY(!FlowValidator::validateFlow(flow.get()));
    // One record with empty object id and field. The three records of the earlier check are gone,
    // so each validateFlow() starts a new list.
    QCOMPARE(records(), QStringList{"Invalid flow base folder path||"});
}

// The designer warns that a checkpoint via mail checking every 0 minutes
// polls at least every few seconds: the seconds it names are the pause the
// server's element really makes.
void tst_FlowValidation::mailCheckpointFloorIsTheServers()
{
    using CheckpointViaMailNS::CheckpointViaMail;
    // Fixes the length of a minute first, so the pause compared below is in real milliseconds.
    QCOMPARE(CheckpointViaMail::minuteMs(), 60000ul);
    std::unique_ptr<Flow> flow = makeFlow(
        "V", "Checks", element("1", "CheckpointViaMail", "Replies", "<CheckTime>0</CheckTime>"));
    CheckpointViaMail checkpoint(flow->getFlowObject("1"), flow.get(), nullptr);
    // The constant is in seconds, the pause in milliseconds. The cast widens before multiplying
    // and gives both sides one type, which QCOMPARE asks for.
    QCOMPARE(checkpoint.pauseAfterPass(), qint64(DVCore::kMailCheckpointFloorSeconds) * 1000);
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included after
// it; without that include the program would not link.
QTEST_MAIN(tst_FlowValidation)
#include "tst_flowvalidation.moc"
