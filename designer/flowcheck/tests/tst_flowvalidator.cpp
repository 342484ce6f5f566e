// The designer-side flow checks: reading the server's result documents into
// the per-flow record, and the element and connection checks with their
// field verdicts, type rules, connection rules, problem texts and the
// server requests they make (a counting fake stands in for the server).
#include "designer/flowcheck/flowcheckrequests.h"
#include "designer/flowcheck/flowvalidator.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/validation.h"
#include <QDomDocument>
#include <QFile>
#include <QTest>
#include <QTextStream>
#include <memory>

using DVCore::Flow;
using DVCore::FlowObject;
using Omvika::FlowObjectValidator;
using Omvika::FlowValidator;
using Omvika::ResourcesManager;

namespace {

// Answers the waited requests from tables and counts every call.
class CountingRequests : public Omvika::FlowCheckRequests
{
public:
    // Kept in call order, so a test can tell both that a request was made and how often: a field
    // fetched twice leaves two equal entries. The identifier is the one of the object that owns
    // the field, for a connection its own and not its source's.
    QStringList calls; // "operation|object id|field name" per call
    // Overwritten by whichever request came last, of whatever operation. A test that wants the
    // arguments of an earlier operation reads argumentsOf instead.
    QStringList lastArguments;
    QMap<QString, QStringList> argumentsOf; // operation -> arguments of its last call
    QMap<QString, QStringList> offered; // field name -> value list
    // Matched by field name alone, so one entry refuses that field for elements and connections
    // alike and for whatever value is sent.
    QStringList refused;                // field names whose values the plug-in refuses

    // A field that a test has not put into offered gets an empty list, which is what a plug-in
    // with nothing to offer would send. Tests with an "askplugin" field therefore have to fill
    // offered first if that field is meant to pass.
    QStringList getPluginData(const QString &elementType, const QString &flowXml, const QString &elementId,
                              const QString &fieldName, const QString &elementXml) override
    {
        calls << QStringLiteral("getPluginData|%1|%2").arg(elementId, fieldName);
        lastArguments = {elementType, flowXml, elementId, fieldName, elementXml};
        // The operation is the part before the first bar: "getPluginData|5|Preset" gives the key
        // "getPluginData". A second fetch replaces the arguments of the first.
        argumentsOf.insert(calls.last().section(QLatin1Char('|'), 0, 0), lastArguments);
        return offered.value(fieldName);
    }
    // Takes two identifiers, the source element's and the connection's. The entry in calls carries
    // the connection's, while lastArguments keeps both in parameter order, so a test can see
    // whether the two were swapped.
    QStringList getConnectionData(const QString &sourceType, const QString &flowXml, const QString &sourceId,
                                  const QString &connectionId, const QString &fieldName,
                                  const QString &connectionXml) override
    {
        calls << QStringLiteral("getConnectionData|%1|%2").arg(connectionId, fieldName);
        lastArguments = {sourceType, flowXml, sourceId, connectionId, fieldName, connectionXml};
        argumentsOf.insert(calls.last().section(QLatin1Char('|'), 0, 0), lastArguments);
        return offered.value(fieldName);
    }
    // The value is recorded but plays no part in the answer: the verdict comes from refused only,
    // and a field not listed there is accepted.
    bool isPropertyValid(const QString &flowXml, const QString &elementId, const QString &fieldName,
                         const QString &value) override
    {
        calls << QStringLiteral("isPropertyValid|%1|%2").arg(elementId, fieldName);
        lastArguments = {flowXml, elementId, fieldName, value};
        argumentsOf.insert(calls.last().section(QLatin1Char('|'), 0, 0), lastArguments);
        return !refused.contains(fieldName);
    }
    bool isConnectionPropertyValid(const QString &flowXml, const QString &sourceId,
                                   const QString &connectionId, const QString &fieldName,
                                   const QString &value) override
    {
        calls << QStringLiteral("isConnectionPropertyValid|%1|%2").arg(connectionId, fieldName);
        lastArguments = {flowXml, sourceId, connectionId, fieldName, value};
        argumentsOf.insert(calls.last().section(QLatin1Char('|'), 0, 0), lastArguments);
        return !refused.contains(fieldName);
    }
};

// Wraps the objects in a whole flow document, so the checks work on a flow read by the same parser
// as a real one. The unique_ptr takes over the raw pointer that openFromString returns; the flow
// has to outlive the checks made with flow.get().
std::unique_ptr<Flow> makeFlow(const QString &objects)
{
    return std::unique_ptr<Flow>(Flow::openFromString(
        QStringLiteral("<Data Id=\"7\"><Header><Fields><Name>Checks</Name></Fields></Header>%1</Data>")
            .arg(objects)));
}

QString element(const QString &id, const QString &type, const QString &fields)
{
    // The three-argument form of arg fills all places in one pass, so %1 serves twice (identifier
    // "5" gives the name "E5") and a percent sign inside the fields is not taken for a place.
    // Problem texts name the element by this Name, so the expected texts depend on it.
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type Editor=\"hide\">%2</Type>"
                          "<Name LocalizedTagName=\"Name\">E%1</Name>%3</Fields></Object>")
        .arg(id, type, fields);
}

QString connection(const QString &id, const QString &source, const QString &destination,
                   const QString &fields = QString(), const QString &kind = QStringLiteral("Move"))
{
    // The places are numbered by argument order and not by position: %5, the kind, comes first in
    // the text. No Name is written, which is why a problem text has to name the connection by the
    // elements at its ends.
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>%5</Type>"
                          "<Sourceobject>%2</Sourceobject><Destobject>%3</Destobject>%4</Fields></Object>")
        .arg(id, source, destination, fields, kind);
}

QStringList messages(const FlowValidator &record)
{
    // Flattens the messages to "key=text" entries in the map's own iteration order. Tests compare
    // the whole list, so an expected list with several messages has to follow that order, as
    // "9_Gate" before "9_Route" in connectionFields.
    QStringList out;
    for (auto it = record.m_FieldMessages.cbegin(); it != record.m_FieldMessages.cend(); ++it)
        out << it.key() + QLatin1Char('=') + it.value();
    return out;
}

// What a check left in the record and asked of the server.
QString traceOf(const FlowValidator &record, const CountingRequests &requests)
{
    // One string holds all three effects, so a single comparison shows that a check left no
    // problem identifier and no message and made no request. A failing comparison prints what was
    // there instead.
    return QStringLiteral("ids=%1 messages=%2 calls=%3")
        .arg(record.m_ProblemObjectIds.join(QLatin1Char(',')), messages(record).join(QLatin1Char(',')),
             requests.calls.join(QLatin1Char(',')));
}
// Has to follow the format in traceOf to the letter: it is that text with three empty lists.
const QString kNoTrace = QStringLiteral("ids= messages= calls=");

// Separates the description that the caller passed in from the problems added to it. It begins
// with the two line breaks even when that description was empty, so expected texts start with it
// in that case.
const QString kWarning = QStringLiteral("\n\nWARNING: ");
// This rule looks at the two field values only, while the next one also depends on the outgoing
// connections. With None in both fields and no connection the two apply together, this line first.
const QString kAcrobatNone =
    QStringLiteral("The combination of 'None' for both \"Command\" and \"Save as\" fields is not possible");
const QString kAcrobatPrint = QStringLiteral(
    "No outgoing connection is allowed only for \"Print\" command in combination with 'None' for \"Save as\" property");
// What the property check says of a refused field of the element "E5".
QString problemOf(const QString &field, const QString &problem)
{
    // The name E5 is fixed here, so this helper fits only the element with identifier 5 made by
    // element(). The field is given by its LocalizedTagName, as in "PDF Profile", and not by its
    // tag.
    return QStringLiteral("The property '%1' of 'E5' is %2").arg(field, problem);
}
// Asks for an outgoing connection and says nothing of incoming ones, so an element with these
// fields and no incoming connection can fail only for its outgoing side.
const QString kTrafficLightFields = QStringLiteral(
    "<ConnectionType Editor=\"hide\">TrafficLight</ConnectionType>"
    "<OutgoingConnections Editor=\"hide\" RequireAtLeastOne=\"Yes\">Yes</OutgoingConnections>");

// An "Acrobat" element: two plug-in value lists and the two fields of the
// type rule.
QString acrobat(const QString &command, const QString &saveAs, const QString &preset = QStringLiteral("Print"))
{
    // Profile is fixed at "Web", so a test that expects the element to pass has to offer "Web" for
    // it. There is no OutgoingConnections field: a complaint about a missing connection then comes
    // from the rule of this element type and not from the general connection rule.
    return element(QStringLiteral("5"), QStringLiteral("Acrobat"),
                   QStringLiteral("<Preset LocalizedTagName=\"Preset\" Editor=\"askplugin\" Validation=\"standard\">%3</Preset>"
                                  "<Profile LocalizedTagName=\"Profile\" Editor=\"askplugin\" Validation=\"standard\">Web</Profile>"
                                  "<Command LocalizedTagName=\"Command\">%1</Command>"
                                  "<SaveAs LocalizedTagName=\"Save as\">%2</SaveAs>")
                       .arg(command, saveAs, preset));
}

} // namespace

// Qt Test calls the private slots as test functions, with init() before and cleanup() after each
// one. A slot whose name ends in _data fills the table for the slot of the same name, which then
// runs once per row, again with init() and cleanup() around each row. The tests share only
// m_requests and the program-wide state that init() resets, so they do not depend on their order.
class tst_FlowValidator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void results_data();
    void results();
    void emptyResultClears();
    void passingCheckRemovesEveryOccurrence();
    void typeMessageOnly();
    void typeMessageRepeatingAFindingIsShownOnce();
    void acrobatBothLinesThenOneFieldFetched();
    void acrobatPrintWithoutOutputIsFine();
    void photoshopCombination();
    void trafficLight_data();
    void trafficLight();
    void trafficLightKeepsFlagButNotTheCheck();
    void incomingRequired();
    void unconnectedConfigurator_data();
    void unconnectedConfigurator();
    void dependencies();
    void validationNoneIsNeverJudged();
    void storedMessagesWithoutJudging();
    void preflightServerFields();
    void emptyWorkflowIsNamed();
    void keptVerdictKeepsItsWords();
    void mailCheckEveryZeroMinutes_data();
    void mailCheckEveryZeroMinutes();
    void customChecks_data();
    void customChecks();
    void withoutRegisteredRequests();
    void notAnElement();
    void connectionFields();

private:
    // A member and not a local of init(), because the registration keeps a pointer to it that has
    // to stay valid while the test function runs.
    CountingRequests m_requests;
};

void tst_FlowValidator::init()
{
    // Assigning a fresh object empties the call list and the tables of the previous test or row,
    // while the object stays at the same address.
    m_requests = CountingRequests();
    Omvika::FlowCheckRequests::setRegistered(&m_requests);
    // This table is static and outlives a test. The row "custom, type unavailable" marks "tool" as
    // unavailable; left there, it would keep later "Tool" elements from having their custom checks
    // asked.
    ResourcesManager::m_DynamicAvailabilities.clear();
    DVCore::Validation::finalize(); // value lists of one test do not reach the next
}

void tst_FlowValidator::cleanup()
{
    // Qt Test calls this after a failed test as well, so the pointer to the fake does not stay
    // registered past the test that used it.
    Omvika::FlowCheckRequests::setRegistered(nullptr);
}

void tst_FlowValidator::results_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("allSucceeded");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("aborts");
    QTest::addColumn<QStringList>("fatals");

    // Writes one result element. The tag and the success word are free text, so rows can try other
    // spellings of both. The object identifier and field name together give the key under which
    // the message is expected: "5" and "Path" become "5_Path".
    const auto result = [](const char *tag, const char *id, const char *field, const char *message,
                           const char *success) {
        return QStringLiteral("<%1 ObjectId=\"%2\" FieldName=\"%3\" Message=\"%4\" Success=\"%5\" FlowId=\"7\"/>")
            .arg(QLatin1String(tag), QLatin1String(id), QLatin1String(field), QLatin1String(message),
                 QLatin1String(success));
    };
    const auto data = [](const QString &body) { return QStringLiteral("<Data>%1</Data>").arg(body); };
    QTest::newRow("one failure") << data(result("SubmitResult", "5", "Path", "Bad path", "false")) << false
                                 << QStringList{"5"} << QStringList{"5_Path=Bad path"} << QStringList()
                                 << QStringList();
    // The success word is compared with its case: "TRUE" counts as a failure, while "true" in the
    // next row does not.
    QTest::newRow("success TRUE is no success")
        << data(result("SubmitResult", "5", "Path", "m", "TRUE")) << false << QStringList{"5"}
        << QStringList{"5_Path=m"} << QStringList() << QStringList();
    // A passed result is recorded like a failed one: its object is listed and its message kept.
    // Only m_AllSucceeded tells the two apart, so a non-empty list of identifiers does not by
    // itself mean a failure.
    QTest::newRow("success true") << data(result("SubmitResult", "5", "Path", "m", "true")) << true
                                  << QStringList{"5"} << QStringList{"5_Path=m"} << QStringList()
                                  << QStringList();
    // Element names, unlike the success word, are read whatever their case; both the root and the
    // result are in capitals here.
    QTest::newRow("names in capitals")
        << QStringLiteral("<DATA>%1</DATA>").arg(result("SUBMITRESULT", "5", "Path", "m", "false")) << false
        << QStringList{"5"} << QStringList{"5_Path=m"} << QStringList() << QStringList();
    // An alert is read the same way as a SubmitResult: it lists its object, stores its message and
    // counts as a failure.
    QTest::newRow("alert in lower case") << data(result("alert", "6", "Host", "No host", "false")) << false
                                         << QStringList{"6"} << QStringList{"6_Host=No host"}
                                         << QStringList() << QStringList();
    // The identifiers are a list and the messages a map, so two results for one field list the
    // object twice but keep only the later text. passingCheckRemovesEveryOccurrence relies on
    // this.
    QTest::newRow("same field twice")
        << data(result("SubmitResult", "5", "Path", "first", "false")
                + result("SubmitResult", "5", "Path", "second", "false"))
        << false << QStringList{"5", "5"} << QStringList{"5_Path=second"} << QStringList() << QStringList();
    // Abort and Fatal texts go to lists of their own. They do not turn m_AllSucceeded to false,
    // and the ObjectId and FieldName on the Abort are ignored. An element with another name is
    // skipped.
    QTest::newRow("abort and fatal")
        << data(QStringLiteral("<Abort Message=\"Flow is running\" ObjectId=\"5\" FieldName=\"X\"/>"
                               "<Fatal Message=\"Folder missing\"/><Other Message=\"x\"/>"))
        << true << QStringList() << QStringList() << QStringList{"Flow is running"}
        << QStringList{"Folder missing"};
    // Without an object identifier there is no key for the message, so the whole result is
    // dropped. Its "false" does not count either, and m_AllSucceeded stays true. The next row
    // shows the same for a missing field name.
    QTest::newRow("no object id") << data(result("SubmitResult", "", "Path", "m", "false")) << true
                                  << QStringList() << QStringList() << QStringList() << QStringList();
    QTest::newRow("no field name") << data(result("SubmitResult", "5", "", "m", "false")) << true
                                   << QStringList() << QStringList() << QStringList() << QStringList();
    // The reader meets the error at "<Broken <", after the first Abort, the result and the first
    // Fatal, so "a", "1_X=m" and "b" are kept and "c" is not reached. The false comes from the
    // SubmitResult that was read and not from the broken text.
    QTest::newRow("malformed keeps what was read")
        << QStringLiteral("<Data><Abort Message=\"a\"/>%1<Fatal Message=\"b\"/><Broken <Fatal Message=\"c\"/></Data>")
               .arg(result("SubmitResult", "1", "X", "m", "false"))
        << false << QStringList{"1"} << QStringList{"1_X=m"} << QStringList{"a"} << QStringList{"b"};
}

void tst_FlowValidator::results()
{
    QFETCH(QString, xml);
    QFETCH(bool, allSucceeded);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, aborts);
    QFETCH(QStringList, fatals);
    FlowValidator record;
    // Old content is put in first, so a validateFlow that only added to the record would fail the
    // comparisons below, in every row: the expected lists do not hold the stale entries.
    record.m_FieldMessages.insert(QStringLiteral("old_X"), QStringLiteral("stale"));
    record.m_AbortMessages << QStringLiteral("stale");
    record.validateFlow(xml);
    QCOMPARE(record.m_AllSucceeded, allSucceeded);
    QCOMPARE(record.m_ProblemObjectIds, ids);
    QCOMPARE(messages(record), fields);
    QCOMPARE(record.m_AbortMessages, aborts);
    QCOMPARE(record.m_FatalMessages, fatals);
}

void tst_FlowValidator::emptyResultClears()
{
    FlowValidator record;
    record.validateFlow(QStringLiteral(
        "<Data><SubmitResult ObjectId=\"5\" FieldName=\"Path\" Message=\"m\" Success=\"false\"/>"
        "<Abort Message=\"a\"/><Fatal Message=\"f\"/></Data>"));
    // Makes sure that the first document did reach the record; without it the empty lists below
    // would prove nothing.
    QVERIFY(!record.m_AllSucceeded);
    // An empty result is not an error: it resets the record to its passed state, with all lists
    // cleared and m_AllSucceeded true again.
    record.validateFlow(QString());
    QVERIFY(record.m_AllSucceeded);
    QVERIFY(record.m_ProblemObjectIds.isEmpty());
    QVERIFY(record.m_FieldMessages.isEmpty());
    QVERIFY(record.m_AbortMessages.isEmpty());
    QVERIFY(record.m_FatalMessages.isEmpty());
}

void tst_FlowValidator::passingCheckRemovesEveryOccurrence()
{
    auto flow = makeFlow(element("5", "Folder",
                                 "<Path LocalizedTagName=\"Path\" Editor=\"inline\" Type=\"string\" "
                                 "Validation=\"standard\">/tmp/in</Path>"));
    FlowValidator record;
    record.validateFlow(QStringLiteral(
        "<Data><SubmitResult ObjectId=\"5\" FieldName=\"Path\" Message=\"first\" Success=\"false\"/>"
        "<SubmitResult ObjectId=\"5\" FieldName=\"Path\" Message=\"second\" Success=\"false\"/></Data>"));
    // The starting point: two entries for the same object and one message, as the reader leaves
    // them for a field named twice.
    QCOMPARE(record.m_ProblemObjectIds, QStringList({"5", "5"}));
    QCOMPARE(messages(record), QStringList{"5_Path=second"});
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text = QStringLiteral("E5");
    // The first flag asks for the field values to be judged, the second for the connections to be
    // checked. The string after them names the field that was just changed, empty when there is no
    // such field. The text comes in holding the element's description and goes out with the
    // problems added, so a valid element leaves it as it was.
    QVERIFY(check.validateElement(&object, flow.get(), true, true, QString(), text));
    QCOMPARE(text, QStringLiteral("E5"));
    // Path is filled, so it passes, and both "5" entries have to go together with the message;
    // removing just the first would leave "ids=5". No request is made either, as an inline text
    // field with the standard rule needs no value list.
    QCOMPARE(traceOf(record, m_requests), kNoTrace);
}

// The server's complaint is about the element as a whole, stored under its Type field. That field
// has no validation rule here, so judging the fields does not clear the message: it still fails
// the element and is shown in the server's own words.
void tst_FlowValidator::typeMessageOnly()
{
    auto flow = makeFlow(element("5", "Folder", QString()));
    FlowValidator record;
    record.validateFlow(QStringLiteral(
        "<Data><SubmitResult ObjectId=\"5\" FieldName=\"Type\" Message=\"Specified tool is not available on the server\" Success=\"false\"/></Data>"));
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text = QStringLiteral("E5");
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    QCOMPARE(text, QStringLiteral("E5") + kWarning
                 + QStringLiteral("\n - Specified tool is not available on the server"));
    QCOMPARE(record.m_ProblemObjectIds, QStringList{"5"}); // added once only
}

void tst_FlowValidator::typeMessageRepeatingAFindingIsShownOnce()
{
    // No incoming connection is drawn, so the connection rule finds by itself the same problem
    // that is stored below for the Type field.
    auto flow = makeFlow(element("5", "Folder",
                                 "<IncomingConnections Editor=\"hide\" RequireAtLeastOne=\"Yes\">Yes</IncomingConnections>"));
    FlowValidator record;
    // Differs from the rule's own line only in its capital T. The expected text has one line, in
    // the lower-case form of the rule, so the two have to be compared without regard to case.
    record.m_FieldMessages.insert(QStringLiteral("5_Type"),
                                  QStringLiteral("The flow element requires at least one incoming connection"));
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    // With the first flag off the stored messages are used instead of new verdicts on the fields;
    // the connections are still checked because the second flag is on.
    QVERIFY(!check.validateElement(&object, flow.get(), false, true, QString(), text));
    QCOMPARE(text, kWarning + QStringLiteral("\n - the flow element requires at least one incoming connection"));
}

void tst_FlowValidator::acrobatBothLinesThenOneFieldFetched()
{
    // Both current values, "Print" and "Web", are on offer, so the two list fields pass and the
    // only problems left are those of the type rule.
    m_requests.offered.insert(QStringLiteral("Preset"), {QStringLiteral("Print"), QStringLiteral("Press")});
    m_requests.offered.insert(QStringLiteral("Profile"), {QStringLiteral("Web")});
    auto flow = makeFlow(acrobat(QStringLiteral("None"), QStringLiteral("None")));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text = QStringLiteral("E5");
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    QCOMPARE(text, QStringLiteral("E5") + kWarning + QStringLiteral("\n - ") + kAcrobatNone
                 + QStringLiteral("\n - ") + kAcrobatPrint);
    // Both lines are shown in the text, but they concern one field and the map holds one message
    // per key, so under "5_SaveAs" only the second remains.
    QCOMPARE(messages(record), QStringList{QStringLiteral("5_SaveAs=") + kAcrobatPrint});
    QCOMPARE(record.m_ProblemObjectIds, QStringList{"5"});
    // With no changed field named, the list of each plug-in field is fetched once, in the order of
    // the fields in the element.
    QCOMPARE(m_requests.calls, QStringList({"getPluginData|5|Preset", "getPluginData|5|Profile"}));
    QCOMPARE(m_requests.lastArguments,
             QStringList({"Acrobat", flow->toXmlString(), "5", "Profile", object.toXmlString()}));

    // The operator changes "Preset": only its list is fetched again.
    object.getField(QStringLiteral("Preset")).setValue(QStringLiteral("Press"));
    // The check adds to the text it is given, so the description has to be set anew before each
    // call or the problems of the last one would still be in it.
    text = QStringLiteral("E5");
    // Fails still, although "Press" is on offer: Command and Save as are both None as before. What
    // matters here is the call list below, where Preset appears a second time and Profile does
    // not, its stored list being used again.
    QVERIFY(!check.validateElement(&object, flow.get(), true, false, QStringLiteral("Preset"), text));
    QCOMPARE(m_requests.calls, QStringList({"getPluginData|5|Preset", "getPluginData|5|Profile",
                                            "getPluginData|5|Preset"}));
    // A value not offered by the plug-in.
    object.getField(QStringLiteral("Preset")).setValue(QStringLiteral("Nonesuch"));
    text.clear();
    QVERIFY(!check.validateElement(&object, flow.get(), true, false, QStringLiteral("Preset"), text));
    // The part after "not valid:" quotes the value and says what to do. This wording belongs to a
    // field whose value has to come from a list; other editors have their own, as
    // customChecks_data shows.
    const QString notOffered = problemOf(
        "Preset", "not valid: 'Nonesuch' is not in the library; choose an entry of the library");
    // Only the end is compared, because the lines of the type rule come before this one. In the
    // record the same words stand without the dash.
    QVERIFY2(text.endsWith(QStringLiteral("\n - ") + notOffered), qPrintable(text));
    QCOMPARE(record.m_FieldMessages.value(QStringLiteral("5_Preset")), notOffered);
}

void tst_FlowValidator::acrobatPrintWithoutOutputIsFine()
{
    m_requests.offered.insert(QStringLiteral("Preset"), {QStringLiteral("Print")});
    m_requests.offered.insert(QStringLiteral("Profile"), {QStringLiteral("Web")});
    // "none" in lower case is taken as None, so Print without a saved file needs no outgoing
    // connection and the element passes.
    auto flow = makeFlow(acrobat(QStringLiteral("Print"), QStringLiteral("none")));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QVERIFY(check.validateElement(&object, flow.get(), true, true, QString(), text));
    QVERIFY(text.isEmpty());

    // Saving without an outgoing connection is refused with the second line only.
    auto other = makeFlow(acrobat(QStringLiteral("Print"), QStringLiteral("PDF")));
    FlowObject second = other->getFlowObject(QStringLiteral("5"));
    // The text is still empty from the passed check above, so the expected text starts with the
    // warning itself. Print with "PDF" breaks the connection rule but not the rule about two None
    // values, hence the single line.
    QVERIFY(!check.validateElement(&second, other.get(), true, true, QString(), text));
    QCOMPARE(text, kWarning + QStringLiteral("\n - ") + kAcrobatPrint);

    // The message stays under "SaveAs" (a field without a rule of its own)
    // until the next result is read.
    QVERIFY(record.m_FieldMessages.contains(QStringLiteral("5_SaveAs")));

    // With an outgoing connection it passes.
    auto connected = makeFlow(acrobat(QStringLiteral("Print"), QStringLiteral("PDF"))
                              + element("6", "Folder", QString()) + connection("9", "5", "6"));
    FlowObject third = connected->getFlowObject(QStringLiteral("5"));
    // A new record is needed: the old one still holds the "5_SaveAs" message, which would spoil
    // the last comparison even though this element passes.
    FlowValidator fresh;
    FlowObjectValidator freshCheck(&fresh);
    text.clear();
    QVERIFY2(freshCheck.validateElement(&third, connected.get(), true, true, QString(), text), qPrintable(text));
    QVERIFY(fresh.m_FieldMessages.isEmpty());
}

void tst_FlowValidator::photoshopCombination()
{
    // The type is written in lower case and the rule for it still applies. The rule fires on this
    // combination of values: Command is None and Save as is "Saved by action".
    auto flow = makeFlow(element("5", "photoshop",
                                 "<Open>automatic</Open><Command>None</Command>"
                                 "<SaveAs LocalizedTagName=\"Save as\" Validation=\"Custom\">Saved by action</SaveAs>"));
    // The fake would refuse SaveAs as well, which would give the message "is not accepted here".
    // Only the combination text is expected, in the description and in the record, so the type
    // rule has the last word on this field.
    m_requests.refused << QStringLiteral("SaveAs");
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    QCOMPARE(text, kWarning
                 + QStringLiteral("\n - The combination of 'None' for \"Command\" and 'Saved by action' for \"Save as\" fields is not possible"));
    QCOMPARE(messages(record),
             QStringList{"5_SaveAs=The combination of 'None' for \"Command\" and 'Saved by action' for \"Save as\" fields is not possible"});
}

void tst_FlowValidator::trafficLight_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("traffic");
    QTest::addColumn<QString>("expected"); // the problem text; empty when valid
    const QString data = kWarning + QStringLiteral("\n - the flow element requires at least one outgoing data connection");
    const QString log = kWarning + QStringLiteral("\n - the flow element requires at least one outgoing log connection");
    // One outgoing connection exists in all rows; the question is what it carries. "Log" alone
    // does not count as data, so the element is refused although it is connected.
    QTest::newRow("log only") << "Tool" << "Log" << data;
    // "Data with log" satisfies the need for data. The row "data" shows that for a "Tool" the log
    // part is not required.
    QTest::newRow("data with log") << "Tool" << "Data with log" << "";
    QTest::newRow("data") << "Tool" << "Data" << "";
    // The traffic word is compared with its case: "data" is not "Data", so this connection counts
    // as carrying no data.
    QTest::newRow("case matters") << "Tool" << "data" << data;
    // This type needs a log connection besides the data one, so plain "Data", enough for a "Tool",
    // is refused here. The next row has the log but no data and gets the data line alone.
    QTest::newRow("export without log") << "ExportMetadata" << "Data" << log;
    QTest::newRow("export with log only") << "exportmetadata" << "Log" << data;
}

void tst_FlowValidator::trafficLight()
{
    QFETCH(QString, type);
    QFETCH(QString, traffic);
    QFETCH(QString, expected);
    // The connection is of kind "TrafficLight" and carries its traffic in a TrafficType field.
    // Element 6 is only there to give it an end.
    auto flow = makeFlow(element("5", type, kTrafficLightFields) + element("6", "Folder", QString())
                         + connection("9", "5", "6", QStringLiteral("<TrafficType>%1</TrafficType>").arg(traffic),
                                      "TrafficLight"));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    // An empty expected text stands for a valid element, so each row needs no extra column for the
    // verdict.
    QCOMPARE(check.validateElement(&object, flow.get(), true, true, QString(), text), expected.isEmpty());
    QCOMPARE(text, expected);
    QCOMPARE(record.m_ProblemObjectIds, expected.isEmpty() ? QStringList() : QStringList{"5"});
}

// Two calls with the same check and record. The first sees that the only connection carries Log
// and misses a data connection. The second leaves the connections alone, yet the element must not
// turn valid just because one of its properties was edited.
void tst_FlowValidator::trafficLightKeepsFlagButNotTheCheck()
{
    auto flow = makeFlow(element("5", "Tool", kTrafficLightFields) + element("6", "Folder", QString())
                         + connection("9", "5", "6", "<TrafficType>Log</TrafficType>", "TrafficLight"));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    QCOMPARE(text, kWarning + QStringLiteral("\n - the flow element requires at least one outgoing data connection"));
    // A property change checks no connections: the kept verdict, told as
    // the plain rule because this call made no traffic-light check.
    text.clear();
    QVERIFY(!check.validateElement(&object, flow.get(), true, false, QString(), text));
    QCOMPARE(text, kWarning + QStringLiteral("\n - the flow element requires at least one outgoing connection"));
}

void tst_FlowValidator::unconnectedConfigurator_data()
{
    // Each configurator kind drawn from a folder and given no outgoing
    // connection, its connection fields as its plug-in declares them: the
    // designer warns as the activation refuses. Automator may go without
    // one (the activation warns that its jobs go to the problem jobs), and
    // Acrobat has a rule of its own.
    QTest::addColumn<QString>("defaults"); // below PLUGINS_SOURCE; "@": below PLUGINS_BUILD
    QTest::addColumn<QString>("expected"); // the warning's line; empty: none
    // The two wordings come from two checks: the plain rule, as in incomingRequired, and the
    // traffic-light one, as in trafficLight_data. Which of them a row expects follows from what
    // its defaults file declares, so a change to those declarations changes this table.
    const QString plain = QStringLiteral("\n - the flow element requires at least one outgoing connection");
    const QString data = QStringLiteral("\n - the flow element requires at least one outgoing data connection");
    QTest::newRow("PDF Enhancer") << "dvPDFEnhancer/xml/xml_PDFEnhancerDefaults.xml" << data;
    QTest::newRow("RADozi") << "dvRADOzi/xml/xml_RADoziDefaults.xml" << plain;
    QTest::newRow("Distiller") << "dvDistiller/resources/Defaults.xml" << data;
    QTest::newRow("FlightCheck") << "dvFlightCheck/xml/xml_FlightCheckDefaults.xml" << data;
    QTest::newRow("Illustrator") << "dvIllustrator/resources/Defaults.xml" << plain;
    QTest::newRow("Photoshop") << "dvPhotoshop/resources/Defaults.xml" << plain;
    // This file and the next are looked for in the build folder, so they have to be there before
    // the test runs; the others are read straight from the source folder.
    QTest::newRow("InDesign") << "@dvInDesign/resources/Defaults.xml" << plain;
    QTest::newRow("InDesign Server") << "@dvInDesignServer/resources/Defaults.xml" << plain;
    QTest::newRow("pdfAutoOptimizer") << "tlPDFAutoOptimizer/resources/xml/Defaults.xml" << plain;
    QTest::newRow("preflight") << "dvPalloxServer/xml/xml_PalloxServerDefaults.xml" << data;
    QTest::newRow("Automator") << "dvAutomator/xml/xml_AutomatorDefaults.xml" << "";
}

void tst_FlowValidator::unconnectedConfigurator()
{
    QFETCH(QString, defaults);
    QFETCH(QString, expected);
    // Both macros have to be defined by the build as string literals, since they are joined with
    // the slash at compile time. mid(1) drops the "@" mark: "@dvInDesign/resources/Defaults.xml"
    // becomes a path below PLUGINS_BUILD.
    const QString file = defaults.startsWith('@') ? QStringLiteral(PLUGINS_BUILD "/") + defaults.mid(1)
                                                  : QStringLiteral(PLUGINS_SOURCE "/") + defaults;
    QFile resource(file);
    QVERIFY2(resource.open(QIODevice::ReadOnly), qPrintable(file));
    QDomDocument document;
    QVERIFY(document.setContent(resource.readAll()));
    QDomElement fields = document.documentElement().firstChildElement(QStringLiteral("Fields"));
    // The defaults files do not all use the same name for the field list, so the second name is
    // tried before the test gives up.
    if (fields.isNull())
        fields = document.documentElement().firstChildElement(QStringLiteral("ElementFields"));
    QVERIFY(!fields.isNull());
    // The fields the connection rule reads, as declared.
    QString declared;
    // Used when the defaults file has no Type field; one that has it replaces this value in the
    // loop.
    QString type = QStringLiteral("Corvane~Pallox Server");
    for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        if (f.tagName() == QLatin1String("Type"))
            type = f.text();
        // The other fields are left out on purpose: with their own validation rules, often on
        // values not yet filled in, they could add lines to the text and hide what the connection
        // rule says.
        if (f.tagName() != QLatin1String("ConnectionType") && f.tagName() != QLatin1String("IncomingConnections")
            && f.tagName() != QLatin1String("OutgoingConnections"))
            continue;
        QString one;
        QTextStream stream(&one);
        // An indent of -1 writes the field without added line breaks or spaces, so it goes into
        // the test flow as declared, with its attributes.
        f.save(stream, -1);
        declared += one;
    }
    // Connection 8 gives the element its incoming side, so a declared need for an incoming
    // connection is met and only the missing outgoing one can be reported.
    auto flow = makeFlow(element("4", "Folder", QString()) + element("5", type, declared) + connection("8", "4", "5"));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QCOMPARE(check.validateElement(&object, flow.get(), true, true, QString(), text), expected.isEmpty());
    QCOMPARE(text, expected.isEmpty() ? QString() : kWarning + expected);
}

void tst_FlowValidator::incomingRequired()
{
    const QString fields = QStringLiteral(
        "<IncomingConnections Editor=\"hide\" RequireAtLeastOne=\"Yes\">Yes</IncomingConnections>"
        "<OutgoingConnections Editor=\"hide\" RequireAtLeastOne=\"Yes\">Yes</OutgoingConnections>");
    // The element stands alone, so both sides are missing. Both are reported in one check,
    // incoming first; the second is not dropped because the first failed. Without a ConnectionType
    // field the plain wording is used.
    auto flow = makeFlow(element("5", "Tool", fields));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    QCOMPARE(text, kWarning + QStringLiteral("\n - the flow element requires at least one incoming connection"
                                             "\n - the flow element requires at least one outgoing connection"));
    auto wired = makeFlow(element("4", "Folder", QString()) + element("5", "Tool", fields)
                          + element("6", "Folder", QString()) + connection("8", "4", "5")
                          + connection("9", "5", "6"));
    FlowObject good = wired->getFlowObject(QStringLiteral("5"));
    // The record still holds the failure of the first "5". Passing now, with the same record and
    // without judging the fields, shows that a new connection check replaces the old connection
    // verdict. The old text was not cleared, so only the result is compared.
    QVERIFY(check.validateElement(&good, wired.get(), false, true, QString(), text));
}

void tst_FlowValidator::dependencies()
{
    // "Path" is in force when "Mode" holds A or B; empty, it fails.
    const QString fields = QStringLiteral(
        "<Mode>%1</Mode><Path LocalizedTagName=\"Path\" Editor=\"inline\" Type=\"string\" Validation=\"standard\" "
        "Dependency=\"Mode\" Dependencyvalue=\"A;B\"></Path>");
    // Says for one value of Mode whether Path is judged. Judged means failed here, since Path is
    // empty; a field that is not in force is left alone and counts as valid.
    struct Case {
        const char *mode;
        bool elementJudged;
        bool connectionJudged;
    };
    // Elements and connections read Dependencyvalue differently. For an element it is a list, so
    // "B" matches one of its entries. For a connection "B" is not enough and only the whole text
    // "A;B" matches. "C" matches neither.
    for (const Case &c : {Case{"B", true, false}, Case{"A;B", true, true}, Case{"C", false, false}}) {
        // The same fields go into the element and the connection, so a difference between the two
        // results comes from the check and not from the data.
        const QString f = fields.arg(QLatin1String(c.mode));
        auto flow = makeFlow(element("5", "Tool", f) + element("6", "Folder", QString())
                             + connection("9", "5", "6", f));
        FlowValidator record;
        FlowObjectValidator check(&record);
        FlowObject object = flow->getFlowObject(QStringLiteral("5"));
        FlowObject link = flow->getFlowObject(QStringLiteral("9"));
        QString text;
        QCOMPARE(check.validateElement(&object, flow.get(), true, false, QString(), text), !c.elementJudged);
        QCOMPARE(check.validateConnection(&link, flow.get(), true, false, QString(), text), !c.connectionJudged);
        // The record has to agree with the verdict: a judged Path leaves its message under the key
        // of its owner, "9_Path" or "5_Path", and a skipped one leaves nothing.
        QCOMPARE(record.m_FieldMessages.contains(QStringLiteral("9_Path")), c.connectionJudged);
        QCOMPARE(record.m_FieldMessages.contains(QStringLiteral("5_Path")), c.elementJudged);
    }
}

void tst_FlowValidator::validationNoneIsNeverJudged()
{
    auto flow = makeFlow(element("5", "Tool",
                                 "<Host LocalizedTagName=\"Host\" Editor=\"inline\" Type=\"string\" Validation=\"None\"></Host>"));
    FlowValidator record;
    record.validateFlow(QStringLiteral(
        "<Data><SubmitResult ObjectId=\"5\" FieldName=\"Host\" Message=\"No host\" Success=\"false\"/></Data>"));
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    // Host is empty and has a message from the server, yet the element passes: with the rule
    // "None" the field is not judged, and with the first flag on, the stored message does not
    // count against it.
    QVERIFY(check.validateElement(&object, flow.get(), true, true, QString(), text));
    // Since the field was not judged, its message is not removed either, unlike Path in
    // passingCheckRemovesEveryOccurrence. The next call depends on that.
    QCOMPARE(messages(record), QStringList{"5_Host=No host"});
    // With the first flag off the stored messages decide, and the same element fails. The field is
    // listed by its label under a common heading, without the server's words.
    QVERIFY(!check.validateElement(&object, flow.get(), false, true, QString(), text));
    QCOMPARE(text, kWarning + QStringLiteral("\n - required fields are not valid:\n     Host"));
}

void tst_FlowValidator::storedMessagesWithoutJudging()
{
    auto flow = makeFlow(element("5", "Tool",
                                 "<Host LocalizedTagName=\"Host\" Editor=\"askplugin\" Validation=\"standard;Custom\">h</Host>"
                                 "<Secret LocalizedTagName=\"Secret\" Editor=\"hide\" Validation=\"standard\">s</Secret>"));
    FlowValidator record;
    // Put in directly instead of through validateFlow, so there is no problem identifier for the
    // element: the messages alone have to be enough to fail it.
    record.m_FieldMessages.insert(QStringLiteral("5_Host"), QStringLiteral("x"));
    record.m_FieldMessages.insert(QStringLiteral("5_Secret"), QStringLiteral("y"));
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QVERIFY(!check.validateElement(&object, flow.get(), false, true, QString(), text));
    // Secret has a message too but is not listed, as its editor is "hide" and the user would find
    // no such field. The messages "x" and "y" themselves are not shown.
    QCOMPARE(text, kWarning + QStringLiteral("\n - required fields are not valid:\n     Host"));
    // Host has both a plug-in list and a custom rule, either of which would call the server if the
    // field were judged. Reusing stored messages must not cost a request.
    QVERIFY(m_requests.calls.isEmpty());
}

void tst_FlowValidator::preflightServerFields()
{
    auto flow = makeFlow(element("5", "Corvane~Pallox Server",
                                 "<PDFprofile LocalizedTagName=\"PDF Profile\" Editor=\"inline\" Type=\"string\" Validation=\"standard\"></PDFprofile>"
                                 "<ActionList LocalizedTagName=\"Action List(s)\" Editor=\"inline\" Type=\"string\" Validation=\"standard\"></ActionList>"
                                 "<Port LocalizedTagName=\"Port\" Editor=\"inline\" Type=\"number\" Validation=\"standard\">x</Port>"));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    // The two empty fields are alternatives, so they share one line instead of getting an "is
    // empty" line each, although both carry the standard rule. The Port problem is independent and
    // follows on a line of its own. The labels come from LocalizedTagName.
    QCOMPARE(text, kWarning
                 + QStringLiteral("\n - At least one of the following fields shouldn't be empty: PDF Profile, Action List(s)"
                                  "\n - The property 'Port' of 'E5' is not valid: 'x' is not a whole number"));
}

void tst_FlowValidator::emptyWorkflowIsNamed()
{
    // The configurator that runs a workflow, its workflow not chosen: the
    // shop is told which property of which element is empty and what to do,
    // in the words the server's activation uses.
    auto flow = makeFlow(element("5", "Automator",
                                 "<AutomatorWorkflow LocalizedTagName=\"Automator workflow\" Type=\"path\" "
                                 "Editor=\"choosefolder\" Subtype=\"choosefolder\" Validate=\"notempty\" "
                                 "Validation=\"Standard\"></AutomatorWorkflow>"));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text = QStringLiteral("E5");
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    // The advice follows the editor of the field: a folder chooser says to choose a folder, where
    // a plain text field says to enter a value. The rule name is written "Standard" here and is
    // matched all the same.
    const QString problem = problemOf("Automator workflow", "empty: choose the folder to use");
    QCOMPARE(text, QStringLiteral("E5") + kWarning + QStringLiteral("\n - ") + problem);
    QCOMPARE(messages(record), QStringList{QStringLiteral("5_AutomatorWorkflow=") + problem});
    // Guards against a general phrase getting into the description beside the specific one.
    QVERIFY(!text.contains(QStringLiteral("Invalid property value")));
}

void tst_FlowValidator::keptVerdictKeepsItsWords()
{
    // A check that reuses the verdicts of the last one still says what is
    // wrong with a field the property check refused.
    auto flow = makeFlow(element("5", "Tool",
                                 "<Port LocalizedTagName=\"Port\" Editor=\"inline\" Type=\"number\" "
                                 "Validation=\"standard\">x</Port>"));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    // Without this the old problems would still stand in the text and the comparison below would
    // see them twice.
    text.clear();
    // The first flag is off, so "x" is not judged again, but the message written by the first call
    // is shown in full. That differs from storedMessagesWithoutJudging, where stored texts of
    // other origin are reduced to the field's label.
    QVERIFY(!check.validateElement(&object, flow.get(), false, true, QString(), text));
    QCOMPARE(text, kWarning + QStringLiteral("\n - ") + problemOf("Port", "not valid: 'x' is not a whole number"));
}

void tst_FlowValidator::mailCheckEveryZeroMinutes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("checkTime");
    QTest::addColumn<bool>("warned");
    QTest::newRow("zero") << "CheckpointViaMail" << "0" << true;
    // The blanks around the number are ignored, so this is zero as well.
    QTest::newRow("zero with blanks") << "CheckpointViaMail" << " 0 " << true;
    QTest::newRow("ten") << "CheckpointViaMail" << "10" << false;
    // The smallest whole number that gives no warning; only zero has the special meaning.
    QTest::newRow("one") << "CheckpointViaMail" << "1" << false;
    // Text that is no number is not taken for zero. CheckTime has no validation rule in this test,
    // so it does not fail either.
    QTest::newRow("not a number") << "CheckpointViaMail" << "often" << false;
    QTest::newRow("mail receive") << "MailReceive" << "0" << true;
    QTest::newRow("FTP receive") << "FTPReceive" << "0" << true;
    QTest::newRow("FTP receive, one") << "FTPReceive" << "1" << false;
    // The rule belongs to certain element types: the same field with the same value in a "Folder"
    // says nothing.
    QTest::newRow("another element") << "Folder" << "0" << false;
}

void tst_FlowValidator::mailCheckEveryZeroMinutes()
{
    // "Check every (minutes)" = 0 is accepted (the server polls at its
    // floor), with a warning that says what it means; the element stays
    // valid.
    QFETCH(QString, type);
    QFETCH(QString, checkTime);
    QFETCH(bool, warned);
    auto flow = makeFlow(element("5", type,
                                 QStringLiteral("<CheckTime LocalizedTagName=\"Check every (minutes)\" Type=\"number\" "
                                                "Editor=\"inline\">%1</CheckTime>")
                                     .arg(checkTime)));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text = QStringLiteral("E5");
    // True although the text may have grown by a warning. A caller has to go by the returned
    // value, as the text alone does not tell a warning from a failure.
    QVERIFY(check.validateElement(&object, flow.get(), true, true, QString(), text));
    const QString warning = QStringLiteral(
        "\n - 'Check every (minutes)' is 0: it is checked in one pass right after another, at "
        "least 5 s apart");
    QCOMPARE(text, QStringLiteral("E5") + (warned ? kWarning + warning : QString()));
    // The warning lives in the text only. A stored message would make a later check with the first
    // flag off fail this element.
    QVERIFY(record.m_ProblemObjectIds.isEmpty());
    QVERIFY(record.m_FieldMessages.isEmpty());

    // An element that fails for another reason lists the warning too.
    if (!warned)
        return;
    auto failing = makeFlow(element("5", type,
                                    QStringLiteral("<CheckTime LocalizedTagName=\"Check every (minutes)\" "
                                                   "Type=\"number\" Editor=\"inline\">0</CheckTime>"
                                                   "<Port LocalizedTagName=\"Port\" Editor=\"inline\" "
                                                   "Type=\"number\" Validation=\"standard\">x</Port>")));
    FlowObject failed = failing->getFlowObject(QStringLiteral("5"));
    text = QStringLiteral("E5");
    QVERIFY(!check.validateElement(&failed, failing.get(), true, true, QString(), text));
    // The warning comes before the problems and shares their one heading; the heading is not
    // repeated for the failure.
    QCOMPARE(text, QStringLiteral("E5") + kWarning + warning + QStringLiteral("\n - ")
                 + problemOf("Port", "not valid: 'x' is not a whole number"));
}

void tst_FlowValidator::customChecks_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("problem"); // the field's message when refused
    // The requests expected when the plug-in is asked once. Rows with an empty list instead claim
    // that the verdict was reached without the server.
    const QStringList asked{"isPropertyValid|5|F"};
    const QString notAccepted = problemOf("F", "not valid: 'v' is not accepted here");
    const QString plainCustom = QStringLiteral("<F LocalizedTagName=\"F\" Editor=\"inline\" Type=\"string\" Validation=\"Custom\">v</F>");
    const QString standardCustom = QStringLiteral("<F LocalizedTagName=\"F\" Editor=\"inline\" Type=\"string\" Validation=\"standard;custom\">v</F>");
    const QString emptyStandardCustom = QStringLiteral("<F LocalizedTagName=\"F\" Editor=\"inline\" Type=\"string\" Validation=\"standard;Custom\"></F>");
    // Takes the rule as %1 and the value as %2. The "scriptexp" editor makes the value an
    // expression to be worked out later, so its text is not the final value.
    const QString dynamic = QStringLiteral("<F LocalizedTagName=\"F\" Editor=\"scriptexp\" Validation=\"%1\">%2</F>");
    QTest::newRow("custom accepted") << plainCustom << true << false << true << asked << QString();
    QTest::newRow("custom refused") << plainCustom << true << true << false << asked << notAccepted;
    // The plug-in is set to refuse, yet the field passes and no call is made: for a type that is
    // not available on the server there is nobody to ask.
    QTest::newRow("custom, type unavailable") << plainCustom << false << true << true << QStringList()
                                              << QString();
    // "v" passes the standard rule, so the custom one comes next and decides. The rules are
    // separated by a semicolon, and "custom" is matched in lower case too.
    QTest::newRow("standard and custom refused") << standardCustom << true << true << false << asked
                                                 << notAccepted;
    // The standard rule already refuses the empty value, so the plug-in is not asked and the
    // message is that of the standard rule.
    QTest::newRow("standard fails first") << emptyStandardCustom << true << false << false << QStringList()
                                          << problemOf("F", "empty: enter a value");
    // The result of "1 + 1" is not known in the designer, so the custom check is skipped and the
    // refusal set here has no effect.
    QTest::newRow("standard and custom, dynamic") << dynamic.arg("standard;Custom", "1 + 1") << true << true
                                                  << true << QStringList() << QString();
    QTest::newRow("custom, dynamic") << dynamic.arg("Custom", "1 + 1") << true << true << true << QStringList()
                                     << QString();
    // An empty expression does not count as dynamic, so the plug-in is asked after all. When it
    // refuses, the message says that the expression is missing and not that '' is not accepted.
    QTest::newRow("custom, empty script expression") << dynamic.arg("Custom", "") << true << true << false
                                                     << asked
                                                     << problemOf("F", "empty: enter the script expression");
    // A rule name that is neither standard nor custom judges nothing, even though the value is
    // empty.
    QTest::newRow("other rule") << QStringLiteral("<F Validation=\"Whatever\"></F>") << true << true << true
                                << QStringList() << QString();
}

void tst_FlowValidator::customChecks()
{
    QFETCH(QString, field);
    QFETCH(bool, available);
    QFETCH(bool, refused);
    QFETCH(bool, valid);
    QFETCH(QStringList, calls);
    QFETCH(QString, problem);
    if (refused)
        m_requests.refused << QStringLiteral("F");
    // The type is registered in lower case while the element is of type "Tool", so the name has to
    // be given in this form for the check to find it.
    if (!available)
        ResourcesManager::addDynamicAvailability(QStringLiteral("tool"), false);
    auto flow = makeFlow(element("5", "Tool", field));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    QCOMPARE(check.validateElement(&object, flow.get(), true, true, QString(), text), valid);
    QCOMPARE(m_requests.calls, calls);
    // A missing key gives an empty string, which equals the empty problem of the passing rows. In
    // those rows the next comparison looks for the bare "\n - ", and so shows that the text lists
    // no problem at all.
    QCOMPARE(record.m_FieldMessages.value(QStringLiteral("5_F")), problem);
    // The element's description says the same of the field.
    QCOMPARE(text.contains(QStringLiteral("\n - ") + problem), !valid);
    if (!calls.isEmpty())
        QCOMPARE(m_requests.lastArguments, QStringList({flow->toXmlString(), "5", "F", object.getField("F").getValue()}));
}

void tst_FlowValidator::withoutRegisteredRequests()
{
    // Undoes the registration made by init(), which sets it again before the next test.
    Omvika::FlowCheckRequests::setRegistered(nullptr);
    auto flow = makeFlow(element("5", "Tool",
                                 "<F LocalizedTagName=\"F\" Validation=\"Custom\">v</F>"
                                 "<G LocalizedTagName=\"G\" Editor=\"askplugin\" Validation=\"standard\">v</G>"));
    FlowValidator record;
    FlowObject object = flow->getFlowObject(QStringLiteral("5"));
    FlowObjectValidator check(&record);
    QString text;
    // An unanswered custom check passes; an empty value list refuses every value.
    QVERIFY(!check.validateElement(&object, flow.get(), true, true, QString(), text));
    // Only G has a message. F has a custom rule that nobody answered, and it leaves no trace in
    // the record.
    QCOMPARE(messages(record),
             QStringList{QStringLiteral("5_G=")
                         + problemOf("G", "not valid: 'v' is not in the library; choose an entry of the library")});
}

void tst_FlowValidator::notAnElement()
{
    auto flow = makeFlow(element("5", "Tool", QString()) + element("6", "Tool", QString())
                         + connection("9", "5", "6", "<F Validation=\"Custom\">v</F>"));
    FlowValidator record;
    FlowObject link = flow->getFlowObject(QStringLiteral("9"));
    FlowObjectValidator check(&record);
    QString text = QStringLiteral("C9");
    // Element checks are skipped for a connection: the result is true, and the Custom field F is
    // not sent to the plug-in, as the empty call list in the trace shows. Connections have
    // validateConnection for that.
    QVERIFY(check.validateElement(&link, flow.get(), true, true, QString(), text));
    QCOMPARE(text, QStringLiteral("C9"));
    QCOMPARE(traceOf(record, m_requests), kNoTrace);
}

void tst_FlowValidator::connectionFields()
{
    // Sets up one failure of each sort: "South" is missing from the list on offer, and Gate is
    // refused by its custom rule.
    m_requests.offered.insert(QStringLiteral("Route"), {QStringLiteral("North")});
    m_requests.refused << QStringLiteral("Gate");
    auto flow = makeFlow(element("5", "Acrobat", QString()) + element("6", "Folder", QString())
                         + connection("9", "5", "6",
                                      "<Route LocalizedTagName=\"Route\" Editor=\"askplugin\" Validation=\"standard\">South</Route>"
                                      "<Gate LocalizedTagName=\"Gate\" Editor=\"inline\" Type=\"string\" Validation=\"Custom\">g</Gate>"));
    FlowValidator record;
    FlowObject link = flow->getFlowObject(QStringLiteral("9"));
    FlowObjectValidator check(&record);
    QString text = QStringLiteral("C9");
    QVERIFY(!check.validateConnection(&link, flow.get(), true, true, QString(), text));
    // Unlike validateElement, the connection check neither adds to the description nor lists the
    // object among the problems. Its findings are the returned value and the field messages, so a
    // caller has to look there.
    QCOMPARE(text, QStringLiteral("C9"));
    QVERIFY(record.m_ProblemObjectIds.isEmpty());
    // A connection without a name of its own is named by its two ends.
    QCOMPARE(messages(record),
             QStringList({"9_Gate=The property 'Gate' of 'E5 -> E6' is not valid: 'g' is not accepted here",
                          "9_Route=The property 'Route' of 'E5 -> E6' is not valid: 'South' is not in the library; "
                          "choose an entry of the library"}));
    // The requests follow the order of the fields. A failed Route does not stop the check: Gate is
    // still asked.
    QCOMPARE(m_requests.calls, QStringList({"getConnectionData|9|Route", "isConnectionPropertyValid|9|Gate"}));
    QCOMPARE(m_requests.lastArguments, QStringList({flow->toXmlString(), "5", "9", "Gate", "g"}));

    // Another field changed: the stored list is reused; this field changed: fetched again.
    QVERIFY(!check.validateConnection(&link, flow.get(), true, true, QStringLiteral("Gate"), text));
    // Naming Gate as the changed field keeps the list of Route from being fetched again; Route is
    // still judged, against the stored list.
    QCOMPARE(m_requests.calls.count(QStringLiteral("getConnectionData|9|Route")), 1);
    link.getField(QStringLiteral("Route")).setValue(QStringLiteral("North"));
    // Together with the new value of Route this removes both causes of failure, so the next check
    // has to pass and clear both messages.
    m_requests.refused.clear();
    QVERIFY(check.validateConnection(&link, flow.get(), true, true, QStringLiteral("Route"), text));
    QCOMPARE(m_requests.calls.count(QStringLiteral("getConnectionData|9|Route")), 2);
    // Gate is asked again although Route was the changed field: value lists are kept between
    // checks, the answers to custom rules are not.
    QCOMPARE(m_requests.calls.last(), QStringLiteral("isConnectionPropertyValid|9|Gate"));
    QVERIFY(record.m_FieldMessages.isEmpty());
    // The source element's type and the connection's own XML go with the fetch.
    m_requests.calls.clear();
    // With no field named the list is fetched anew, even though one is already stored. The calls
    // were cleared above, so the first entry now is this fetch.
    QVERIFY(check.validateConnection(&link, flow.get(), true, true, QString(), text));
    QCOMPARE(m_requests.calls.first(), QStringLiteral("getConnectionData|9|Route"));
    // lastArguments would show the later Gate request, so the arguments are taken by operation.
    QCOMPARE(m_requests.argumentsOf.value(QStringLiteral("getConnectionData")),
             QStringList({"Acrobat", flow->toXmlString(), "5", "9", "Route", link.toXmlString()}));
}

// Supplies main(), which runs the test class. The class is declared in a source file and uses
// Q_OBJECT, so the generated moc file has to be included below it, or the program would lack the
// class's meta-object code and fail to link.
QTEST_MAIN(tst_FlowValidator)
#include "tst_flowvalidator.moc"
