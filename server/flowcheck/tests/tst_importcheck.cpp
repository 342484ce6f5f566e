/*
 * Drives the static checks of FlowExportManager that bring an imported flow object into line with
 * the current defaults. The cases parse small XML flows, or run the demo script for a whole one,
 * pass objects with their defaults to the checks, and then read back the fields, the reported
 * problems and the captured log. The checks work on the object in place, so assertions look at the
 * same object that went in. Version numbers reach the checks through a Manifest, which decides
 * whether an upgrade for older releases applies. Cases with a _data partner run once per table
 * row.
 */
#include "flowexporttestsupport.h"
#include "server/flowcheck/flowexportmanager.h"
#include "core/flow/manifest.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QProcess>

using namespace DVCore;
using namespace FlowExportTest;

namespace {

// Differs from kImported on purpose: Gained exists only here, Mode carries attributes the import
// lacks, and the fields stand in another order. The expected results in fieldsFollowTheDefaults
// follow from these differences.
const char *const kDefaults = R"(<Object Id="" Class="object">
  <Fields>
    <Type Editor="hide">Tester</Type>
    <Name LocalizedTagName="Name" Type="string" Editor="inline" Default="T">T</Name>
    <Mode Tooltip="tip" Type="enum:A;B" Editor="hide" Default="A" Validation="v">A</Mode>
    <Gained Type="string" Editor="inline" Default="new">new</Gained>
  </Fields>
</Object>)";

// The Data id 12 and the object id 7 come back as flow and object id in the reported problems. Old
// has no counterpart in kDefaults, and Mode names it as its Dependency, so removing Old also tests
// what becomes of that reference.
const char *const kImported = R"(<Data Id="12"><Header><Fields><Name>F</Name></Fields></Header>
<Object Id="7" Class="object">
  <Fields>
    <Type Editor="hide">Tester</Type>
    <Old Editor="inline">x</Old>
    <Mode Editor="inline" Extra="keep" Dependency="Old">B</Mode>
    <Name Editor="inline">Mine</Name>
  </Fields>
</Object></Data>)";

// Joins the parts in a fixed order, kind, message, flow id, object id, field name, so that one
// string comparison covers the whole problem and a failure prints all of it.
QString describe(const ProblemDescription &p)
{
    return QStringList{p.kind, p.message, p.flowId, p.objectId, p.fieldName}.join('|');
}

} // namespace

// Qt Test finds the cases through the private slots and pairs a slot with the one of the same name
// plus _data, so the two names must be changed together.
class tst_ImportCheck : public QObject
{
    Q_OBJECT
private slots:
    void fieldsFollowTheDefaults();
    void demoFlowCarriesEveryProperty_data();
    void demoFlowCarriesEveryProperty();
    void connectionCornering();
    void connectionTypeOfOtherMakers();
    void oldDayOfWeekWindow_data();
    void oldDayOfWeekWindow();
    void unsupportedEditors_data();
    void unsupportedEditors();
    void unsupportedSubtype_data();
    void unsupportedSubtype();
};

void tst_ImportCheck::fieldsFollowTheDefaults()
{
    TestSupport::LogCapture capture;
    BareHost host;
    std::unique_ptr<Flow> flow = flowFromXml(kImported);
    QVERIFY(flow);
    FlowObject object = flow->getFlowObject("7");
    const FlowObject defaults = objectFromXml(kDefaults);
    QList<ProblemDescription> problems;
    Manifest manifest;
    manifest.setField("WendroReleaseVersionNumber", "8");
    manifest.setField("WendroUpdateVersionNumber", "8");

    FlowExportManager::checkObjectFields(defaults, object, host, problems, manifest);

    // The order is checked along with the values. It follows the defaults, not the import, where
    // Mode came before Name. Values the user set survive: Mode stays B although its default is A,
    // and only the added Gained takes its default value.
    QCOMPARE(fieldValues(object), QStringList({"Type=Tester", "Name=Mine", "Mode=B", "Gained=new"}));
    const FlowObjectField mode = object.getField("Mode");
    QCOMPARE(mode.getProperty("Editor"), QStringLiteral("hide")); // refreshed, value untouched
    QCOMPARE(mode.getProperty("Tooltip"), QStringLiteral("tip"));
    QCOMPARE(mode.getProperty("Validation"), QStringLiteral("v"));
    QCOMPARE(mode.getProperty("Default"), QStringLiteral("A")); // lacked, copied
    // Extra is unknown to the defaults too, yet it stays, so attributes are not simply replaced by
    // the defaults' set. Dependency, checked next, is the one that goes.
    QCOMPARE(mode.getProperty("Extra"), QStringLiteral("keep"));
    QVERIFY(!mode.hasProperty("Dependency")); // the defaults no longer describe it
    QCOMPARE(object.getField("Gained").getProperty("Default"), QStringLiteral("new"));

    // The order matters for the indexes below: the missing field is reported before the
    // unsupported one.
    QCOMPARE(problems.size(), 2);
    QCOMPARE(describe(problems.at(0)),
             QStringLiteral("Info|Missing property 'Gained' for object 'Mine'; default value was used|12|7|Gained"));
    QCOMPARE(describe(problems.at(1)),
             QStringLiteral("Fatal|Skipped unsupported property 'Old' for 'Mine' of type 'Tester'|12|7|Old"));
    // The log keeps the message with its placeholders and the arguments as a separate comma-joined
    // string, unlike the problem list, where the text is already filled in.
    QVERIFY(capture.contains(SevInfo, "Missing property '%11' for object '%12'; default value was used",
                             "Gained,Mine"));
    QVERIFY(capture.contains(SevError, "Skipped unsupported property '%11' for '%12' of type '%13'",
                             "Old,Mine,Tester"));
}

void tst_ImportCheck::demoFlowCarriesEveryProperty_data()
{
    QTest::addColumn<QString>("taken"); // "<element id>/<property>" taken out of the written flow
    QTest::addColumn<QStringList>("missing"); // the properties reported missing
    QTest::newRow("as written") << QString() << QStringList();
    // ScanEvery is taken from element 2, and exactly that name must come back as the one problem.
    QTest::newRow("a folder without its scan interval") << "2/ScanEvery" << QStringList{"ScanEvery"};
    QTest::newRow("a connection without its hold flag") << "6/Hold" << QStringList{"Hold"};
}

// The demo's flow, written by scripts/run on a new data root, carries every
// property of its elements: its import (a version change re-imports every
// flow) fills nothing in. A flow from elsewhere that lacks a property still
// gets it reported.
void tst_ImportCheck::demoFlowCarriesEveryProperty()
{
    QFETCH(QString, taken);
    QFETCH(QStringList, missing);
    TestSupport::TempRoot root;
    const QString flowFile = root.filePath("flows/Flow_1.xml");
    QVERIFY(QDir().mkpath(QFileInfo(flowFile).absolutePath()));
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral("python3"), {QStringLiteral(LOMVARD_SOURCE_DIR "/scripts/demo-flow"),
                                             root.makeFolder("demo"), flowFile, root.filePath("records.conf")});
    // Fails both when the interpreter cannot be started and when the script runs longer than 60
    // seconds. The exit code below means something only once the process has finished.
    QVERIFY(script.waitForFinished(60000));
    QCOMPARE(script.exitCode(), 0);
    std::unique_ptr<Flow> flow(Flow::open(flowFile));
    QVERIFY(flow);
    if (!taken.isEmpty()) {
        FlowObject object = flow->getFlowObject(taken.section('/', 0, 0));
        // Without this check a misspelt or renamed property would make the removal do nothing, and
        // the row would fail later with a less telling message.
        QVERIFY(object.hasField(taken.section('/', 1)));
        // The removal goes through a local FlowObject but has to show up when the loop below
        // fetches the objects from the flow again.
        object.removeField(taken.section('/', 1));
    }

    TestSupport::LogCapture capture;
    BareHost host;
    Manifest manifest;
    // Version 8.8 lies past 8.3, for which oldDayOfWeekWindow expects a rewrite, so the demo flow
    // is checked as a current one.
    manifest.setField("WendroReleaseVersionNumber", "8");
    manifest.setField("WendroUpdateVersionNumber", "8");
    QList<ProblemDescription> problems;
    int checked = 0;
    for (FlowObject object : flow->getFlowObjects()) {
        const QString type = object.getFieldAsString("Type");
        const FlowObject *defaults = nullptr;
        if (object.getProperty("Class") == QLatin1String("connection")) {
            // The defaults of a connection depend on its own type and on the type of the object it
            // starts from, so the source has to be looked up first.
            const FlowObject source = flow->getFlowObject(object.getFieldAsString("Sourceobject"));
            defaults = FlowObject::getStaticConnection(source.getFieldAsString("Type"), type);
        } else {
            defaults = FlowObject::getStaticObject(type);
        }
        // Returns from the test on a null pointer, which protects the dereference below, and
        // prints the type that has no defaults.
        QVERIFY2(defaults, qPrintable(type));
        FlowExportManager::checkObjectFields(*defaults, object, host, problems, manifest);
        ++checked;
    }
    // Guards against an empty pass: if the flow yielded no objects, the "as written" row would
    // find no problems and succeed without checking anything.
    QCOMPARE(checked, 9);
    QStringList found;
    for (const ProblemDescription &problem : std::as_const(problems))
        found.append(problem.fieldName);
    // Problems of every kind are collected, so an unsupported property in the demo flow would fail
    // here as well as a missing one.
    QCOMPARE(found, missing);
    QStringList reported;
    for (const LogMessage &message : capture.messages()) {
        if (message.operation.startsWith(QLatin1String("Missing property")))
            reported.append(message.argument);
    }
    // Only the number is compared, because the logged argument holds the object name next to the
    // property name.
    QCOMPARE(reported.size(), missing.size());
}

void tst_ImportCheck::connectionCornering()
{
    BareHost host;
    std::unique_ptr<Flow> flow = flowFromXml(R"(<Data Id="3"><Header><Fields><Name>F</Name></Fields></Header>
<Object Id="1" Class="object"><Fields><Type>Folder</Type><Name>A</Name></Fields></Object>
<Object Id="4" Class="connection"><Fields>
  <Type Editor="hide">Move</Type><Name Editor="inline">c</Name>
  <Straightline Editor="hide">No</Straightline>
  <Sourceobject>1</Sourceobject><Destobject>1</Destobject>
  <Cornering>5</Cornering>
</Fields></Object></Data>)");
    QVERIFY(flow);
    FlowObject connection = flow->getFlowObject("4");
    // The source type Folder matches object 1, which the connection names as its Sourceobject.
    const FlowObject *defaults = FlowObject::getStaticConnection("Folder", "Move");
    QVERIFY(defaults);
    QList<ProblemDescription> problems;
    FlowExportManager::checkObjectFields(*defaults, connection, host, problems, Manifest());

    // "Cornering" goes and "CorneringFactor" comes without a word; the
    // missing "Hold" is reported.
    QVERIFY(!connection.hasField("Cornering"));
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.at(0).fieldName, QStringLiteral("Hold"));
    // The straight-line flag, now shown inline, decides the cornering.
    QCOMPARE(connection.getField("Straightline").getProperty("Editor"), QStringLiteral("inline"));
    // The old Cornering value 5 is not carried over. With Straightline at No the factor becomes
    // -90.
    QCOMPARE(connection.getField("CorneringFactor").getValue(), QStringLiteral("-90"));
    QVERIFY(!connection.getField("CorneringFactor").hasProperty("Dependency"));
}

void tst_ImportCheck::connectionTypeOfOtherMakers()
{
    BareHost host;
    std::unique_ptr<Flow> flow = flowFromXml(R"(<Data Id="3"><Header><Fields><Name>F</Name></Fields></Header>
<Object Id="1" Class="object"><Fields><Type>Axaio~MadeToPrint InDesign</Type><Name>M</Name>
<ConnectionType>Move</ConnectionType></Fields></Object></Data>)");
    FlowObject object = flow->getFlowObject("1");
    const FlowObject defaults = objectFromXml(R"(<Object Class="object"><Fields>
<Type Editor="hide">Axaio~MadeToPrint InDesign</Type><Name Editor="inline">M</Name>
<ConnectionType Editor="hide">TrafficLight</ConnectionType></Fields></Object>)");
    QList<ProblemDescription> problems;
    FlowExportManager::checkObjectFields(defaults, object, host, problems, Manifest());
    // An imported value normally wins over the default, as Mode shows in fieldsFollowTheDefaults.
    // For this object type the ConnectionType is taken from the defaults instead, Move becoming
    // TrafficLight, and no problem is reported.
    QCOMPARE(object.getField("ConnectionType").getValue(), QStringLiteral("TrafficLight"));
    QVERIFY(problems.isEmpty());
}

void tst_ImportCheck::oldDayOfWeekWindow_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("update");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("window");
    // The release counts before the update number: 7 with update 9 is still older than 8.4. The
    // days are compared without regard to case.
    QTest::newRow("release 7, same day") << "7" << "9" << "Monday" << "monday" << "No";
    QTest::newRow("8.3, same day") << "8" << "3" << "Friday" << "Friday" << "No";
    // A window between two different days is kept even for an old version; only one that starts
    // and ends on the same day is switched off.
    QTest::newRow("8.3, a real window") << "8" << "3" << "Monday" << "Friday" << "Yes";
    // Together with the 8.3 rows this pins the boundary: from update 4 on, a window of a single
    // day keeps its Yes.
    QTest::newRow("8.4 untouched") << "8" << "4" << "Monday" << "Monday" << "Yes";
    // Without version numbers the flow is treated like an old one.
    QTest::newRow("no manifest") << "" << "" << "Tuesday" << "Tuesday" << "No";
}

void tst_ImportCheck::oldDayOfWeekWindow()
{
    QFETCH(QString, release);
    QFETCH(QString, update);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, window);
    BareHost host;
    std::unique_ptr<Flow> flow = flowFromXml(QStringLiteral(R"(<Data Id="3"><Header><Fields><Name>F</Name></Fields></Header>
<Object Id="1" Class="object"><Fields><Type>Folder</Type><Name>A</Name>
<dayofweekwindow>Yes</dayofweekwindow><AllowFromDay>%1</AllowFromDay><AllowToDay>%2</AllowToDay>
</Fields></Object></Data>)").arg(from, to));
    FlowObject object = flow->getFlowObject("1");
    const FlowObject defaults = objectFromXml(R"(<Object Class="object"><Fields><Type>Folder</Type>
<Name/><dayofweekwindow Default="No"/><AllowFromDay/><AllowToDay/></Fields></Object>)");
    Manifest manifest;
    // For the empty row the fields are left out altogether, so the check sees a manifest without
    // versions and not one with empty strings.
    if (!release.isEmpty()) {
        manifest.setField("WendroReleaseVersionNumber", release);
        manifest.setField("WendroUpdateVersionNumber", update);
    }
    QList<ProblemDescription> problems;
    FlowExportManager::checkObjectFields(defaults, object, host, problems, manifest);
    QCOMPARE(object.getField("dayofweekwindow").getValue(), window);
}

void tst_ImportCheck::unsupportedEditors_data()
{
    QTest::addColumn<QString>("editor"); // "-": no attribute
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("removed");
    QTest::newRow("one unknown") << "inline;bogus" << "inline" << QStringList{"bogus"};
    // When no known editor is left, the attribute falls back to inline and does not end up empty.
    QTest::newRow("only unknown") << "bogus;other" << "inline" << QStringList{"bogus", "other"};
    QTest::newRow("all known") << "choosefile;choosedir" << "choosefile;choosedir" << QStringList();
    // A part that merely contains choosefile is accepted and kept with its surrounding text.
    QTest::newRow("choosefile inside") << "mychoosefileX;hide" << "mychoosefileX;hide" << QStringList();
    // Empty parts disappear from the result but are not listed as removed.
    QTest::newRow("empty parts") << ";;hide;" << "hide" << QStringList();
    // Inline with a capital is unknown, so it is reported; the lower-case inline in the result is
    // the fallback.
    QTest::newRow("case matters") << "Inline" << "inline" << QStringList{"Inline"};
    QTest::newRow("no editor") << "-" << "-" << QStringList();
}

void tst_ImportCheck::unsupportedEditors()
{
    QFETCH(QString, editor);
    QFETCH(QString, expected);
    QFETCH(QStringList, removed);
    FlowObject object = objectFromXml("<Object><Fields><Type>X</Type><P>v</P></Fields></Object>");
    if (editor != "-")
        object.getField("P").setProperty("Editor", editor);
    // The return value lists the dropped parts in their original order, while the object itself is
    // changed in place.
    QCOMPARE(FlowExportManager::checkForUnSupportedEditors(&object), removed);
    const FlowObjectField field = object.getField("P");
    QCOMPARE(field.hasProperty("Editor") ? field.getProperty("Editor") : QStringLiteral("-"), expected);
    QCOMPARE(field.getValue(), QStringLiteral("v"));
    QCOMPARE(FlowExportManager::checkForUnSupportedEditors(nullptr), QStringList());
}

void tst_ImportCheck::unsupportedSubtype_data()
{
    QTest::addColumn<QString>("subtype"); // "-": no attribute
    QTest::addColumn<QString>("editor");  // "-": no attribute
    QTest::addColumn<QString>("expected");
    // An unsupported subtype is replaced by the first part of the editor list, here choosefile out
    // of "choosefile;choosedir".
    QTest::newRow("first editor part") << "weird" << "choosefile;choosedir" << "choosefile";
    // With no editor to choose from, the subtype becomes empty but the attribute stays, which is
    // why "" is expected and not "-".
    QTest::newRow("no editor") << "weird" << "-" << "";
    // A known keyword is kept even though the field's own editor is something else.
    QTest::newRow("known keyword") << "inline" << "x" << "inline";
    // A subtype that is no first choice is still kept when it occurs anywhere in the editor list.
    QTest::newRow("editor part") << "custompart" << "a;custompart" << "custompart";
    QTest::newRow("no subtype") << "-" << "choosefile" << "-";
}

void tst_ImportCheck::unsupportedSubtype()
{
    QFETCH(QString, subtype);
    QFETCH(QString, editor);
    QFETCH(QString, expected);
    FlowObject object = objectFromXml("<Object><Fields><P>v</P></Fields></Object>");
    // The field is fetched before the check and read after it, so the test relies on it sharing
    // its data with the object.
    FlowObjectField field = object.getField("P");
    if (subtype != "-")
        field.setProperty("Subtype", subtype);
    if (editor != "-")
        field.setProperty("Editor", editor);
    FlowExportManager::checkForUnSupportedSubType(&object);
    // A null object must simply be accepted; there is no result to compare.
    FlowExportManager::checkForUnSupportedSubType(nullptr);
    QCOMPARE(field.hasProperty("Subtype") ? field.getProperty("Subtype") : QStringLiteral("-"), expected);
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it for the meta-object to be built.
QTEST_MAIN(tst_ImportCheck)
#include "tst_importcheck.moc"
