#include "flowexporttestsupport.h"
#include "server/flowcheck/flowexportmanager.h"
#include "tests/support/logcapture.h"

using namespace DVCore;
using namespace FlowExportTest;

namespace {

// Values go into the XML as given, without escaping, so `name` must already be valid XML text and
// `more` must hold complete field elements. The single arg() call fills its places in one pass, so
// a "%1" inside a value would not be replaced.
QString element(const QString &id, const QString &type, const QString &name, const QString &more = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type Editor=\"hide\">%2</Type>"
                          "<Name Editor=\"inline\">%3</Name>%4</Fields></Object>")
        .arg(id, type, name, more);
}

// The name is built from the id, so connection "7" is called "c7"; tests rely on this when they
// look for a connection's name in a rebuilt object or in the log. The type comes before the two
// ends here.
QString connection(const QString &id, const QString &type, const QString &source, const QString &destination,
                   const QString &more = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type Editor=\"hide\">%2</Type>"
                          "<Name Editor=\"inline\">c%1</Name><Sourceobject>%3</Sourceobject>"
                          "<Destobject>%4</Destobject>%5</Fields></Object>")
        .arg(id, type, source, destination, more);
}

// The flow id 40 reappears in the expected problem texts. `lastId` sets where new ids continue:
// with the default 9, the first object created gets id 10, so ids given in `objects` should stay
// at or below it. The XML must be well formed, since callers use the result without a null check.
std::unique_ptr<Flow> flowOf(const QStringList &objects, const QString &lastId = QStringLiteral("9"))
{
    return flowFromXml(QStringLiteral("<Data Id=\"40\"><Header><Fields><Name>S</Name><LastObjId>%1</LastObjId>"
                                      "</Fields></Header>%2</Data>")
                           .arg(lastId, objects.join(QString())));
}

// Joins the parts with bars and keeps empty ones, so a problem without a field name ends in a bar,
// as in "Info|...|40|2|".
QString describe(const ProblemDescription &p)
{
    return QStringList{p.kind, p.message, p.flowId, p.objectId, p.fieldName}.join('|');
}

// Handed over only through a StandInPlugin, not registered as defaults. The order of its fields is
// the order in which the created element must list them.
const char *const kRenameJob = "<Object Id=\"\" Class=\"object\"><Fields><Type Editor=\"hide\">Rename job</Type>"
                               "<Name Editor=\"inline\"/><action4 Editor=\"inline\"/><prefix4 Editor=\"inline\"/>"
                               "<Xpos Editor=\"hide\">0</Xpos></Fields></Object>";

// Successor declarations with the connection kinds they expect and the
// fields their connections carry; registered as defaults once.
const char *const kHoldJob = "<Object Id=\"\" Class=\"object\"><Fields><Type Editor=\"hide\">Hold job</Type>"
                             "<Name Editor=\"inline\"/><ConnectionType Editor=\"hide\">Move</ConnectionType>"
                             "<outputOrder/></Fields></Object>";
// Fields that a connection leaving a "Hold job" carries beyond the usual ones. Both
// folderConstraint and timeOfDayWindow start as "No", so an expected "Yes" in the tests proves
// that the conversion set it.
const char *const kHoldJobInjected =
    "<Object Class=\"injected\"><Fields><folderConstraint>No</folderConstraint><maximumFileCount>0</maximumFileCount>"
    "<maximumFolderSize>0</maximumFolderSize><targetFolder Subtype=\"default\">Default</targetFolder>"
    "<connectionPriority>0</connectionPriority><timeOfDayWindow>No</timeOfDayWindow><allowFrom/><allowTo/>"
    "</Fields></Object>";
const char *const kAssembleJob = "<Object Id=\"\" Class=\"object\"><Fields><Type Editor=\"hide\">Assemble job</Type>"
                                 "<Name Editor=\"inline\"/><ConnectionType Editor=\"hide\">TrafficLight</ConnectionType>"
                                 "</Fields></Object>";
// These three values are the reverse of what assembleJobConnections expects on the converted
// connections, so defaults left untouched would fail there.
const char *const kAssembleJobInjected =
    "<Object Class=\"injected\"><Fields><Success>No</Success><Warning>Yes</Warning><Error>Yes</Error></Fields></Object>";

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first, and calls a slot
// ending in "_data" to fill the rows for the test of the same name.
class tst_ElementSuccession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void replacedBySuccessor();
    void removedWithoutSuccessor_data();
    void removedWithoutSuccessor();
    void unsupportedConnection_data();
    void unsupportedConnection();
    void configuratorRenames_data();
    void configuratorRenames();
    void priorityQueueConnections();
    void fileBalancerConnections_data();
    void fileBalancerConnections();
    void assembleJobConnections();
    void newConnectionRefusals();
};

// The rebuilding tests need these defaults to make connections of the declared kinds. If a check
// fails here, Qt Test runs none of the tests.
void tst_ElementSuccession::initTestCase()
{
    QVERIFY(FlowObject::setStaticPlugin(kHoldJob, kHoldJobInjected));
    QVERIFY(FlowObject::setStaticPlugin(kAssembleJob, kAssembleJobInjected));
}

// The replaced element sits in the middle of a chain, 1 to 2 to 4, so one connection ends at it
// and the other starts from it; both must be moved to the new id.
void tst_ElementSuccession::replacedBySuccessor()
{
    TestSupport::LogCapture capture;
    BareHost host;
    StandInPlugin successor("Rename job", kRenameJob);
    // The host keeps a plain pointer and does not own the plug-in, which therefore has to live
    // until the last call that uses the host.
    host.addPlugin(&successor);
    std::unique_ptr<Flow> flow = flowOf({element("1", "Folder", "A"),
                                         element("2", "Rename", "Ren", "<AddPrefix>p_</AddPrefix><Xpos Editor=\"hide\">10</Xpos>"),
                                         element("4", "Folder", "B"), connection("3", "Move", "1", "2"),
                                         connection("5", "Move", "2", "4")});
    QList<ProblemDescription> problems;
    FlowExportManager::replaceElement(flow->getFlowObject("2"), *flow, host, problems);

    QVERIFY(!flow->hasFlowObject("2"));
    const QList<FlowObject> renames = flow->getFlowObjects("Rename job");
    QCOMPARE(renames.size(), 1);
    const FlowObject created = renames.first();
    const QString newId = created.getProperty("Id");
    // LastObjId was 9, so the new element takes 10 instead of reusing the old id 2.
    QCOMPARE(newId, QStringLiteral("10"));
    // The old AddPrefix "p_" turns into two fields, the action "Add prefix" and its argument. Xpos
    // 10 from the old element wins over the declared 0.
    QCOMPARE(fieldValues(created), QStringList({"Type=Rename job", "Name=Ren", "action4=Add prefix",
                                                "prefix4=p_", "Xpos=10"}));
    QCOMPARE(flow->getFlowObject("3").getField("Destobject").getValue(), newId);
    QCOMPARE(flow->getFlowObject("5").getField("Sourceobject").getValue(), newId);
    // No old source type stays behind for a plain Rename, unlike for a PriorityQueue, whose
    // connections still have to be rebuilt.
    QVERIFY(!flow->getFlowObject("5").hasField("SourceObjectType"));
    QCOMPARE(problems.size(), 1);
    // The problem names the old id 2, not the new 10. Its text has two spaces before "for" while
    // the log text below has one; the comparison is exact.
    QCOMPARE(describe(problems.first()),
             QStringLiteral("Info|Replaced flow element 'Ren' of type 'Rename'  for corresponding scripted plugin|40|2|"));
    // The log holds the untranslated text with its placeholders and, separately, the parameters
    // joined by commas.
    QVERIFY(capture.contains(SevInfo, "Replaced flow element '%11' of type '%12' for corresponding scripted plugin",
                             "Ren,Rename"));
}

void tst_ElementSuccession::removedWithoutSuccessor_data()
{
    QTest::addColumn<bool>("pluginWithoutDeclaration");
    QTest::newRow("no plug-in") << false;
    QTest::newRow("plug-in declares nothing") << true;
}

// An absent plug-in and one without a declaration must lead to the same result: the element goes,
// together with the connections that touch it.
void tst_ElementSuccession::removedWithoutSuccessor()
{
    QFETCH(bool, pluginWithoutDeclaration);
    TestSupport::LogCapture capture;
    BareHost host;
    StandInPlugin empty("Rename job");
    if (pluginWithoutDeclaration)
        host.addPlugin(&empty);
    // Connection 6 runs from 1 to 4 past the element, so it must survive while 3 and 5 are
    // removed.
    std::unique_ptr<Flow> flow = flowOf({element("1", "Folder", "A"), element("2", "Rename", "Ren, old"),
                                         element("4", "Folder", "B"), connection("3", "Move", "1", "2"),
                                         connection("5", "Move", "2", "4"), connection("6", "Move", "1", "4")});
    QList<ProblemDescription> problems;
    FlowExportManager::replaceElement(flow->getFlowObject("2"), *flow, host, problems);

    QStringList left;
    for (const FlowObject &object : flow->getFlowObjects())
        left.append(object.getProperty("Id"));
    QCOMPARE(left, QStringList({"1", "4", "6"}));
    QCOMPARE(problems.size(), 1);
    QCOMPARE(describe(problems.first()),
             QStringLiteral("Fatal|Skipped unsupported flow element 'Ren, old' of type 'Rename' and all its connections|40|2|"));
    // Commas separate the logged parameters, so the one inside the name appears as an underscore:
    // "Ren, old" becomes "Ren_ old". The problem text above keeps the comma.
    QVERIFY(capture.contains(SevError, "Skipped unsupported flow element '%11' of type '%12' and all its connections",
                             "Ren_ old,Rename"));
    // The extra assertion is expected only when a plug-in is found but its getPluginXml returns
    // false; with no plug-in it must be absent.
    QCOMPARE(capture.contains(SevAssert, "Can't read default plugin info: Rename job"), pluginWithoutDeclaration);
}

void tst_ElementSuccession::unsupportedConnection_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("finding");
    QTest::addColumn<QString>("logText");
    QTest::newRow("between two elements") << "4" << "Skipped unsupported connection between 'A' and 'B'"
                                          << "Skipped unsupported connection between '%11' and '%12'";
    // No object has the id 99, so the message cannot name both ends and falls back to the short
    // text.
    QTest::newRow("end missing") << "99" << "Skipped unsupported connection"
                                 << "Skipped unsupported connection";
}

// replaceElement is also given connections. One of the unknown type "Wire" is dropped and reported
// as fatal, while the elements at its ends stay.
void tst_ElementSuccession::unsupportedConnection()
{
    QFETCH(QString, destination);
    QFETCH(QString, finding);
    QFETCH(QString, logText);
    TestSupport::LogCapture capture;
    BareHost host;
    std::unique_ptr<Flow> flow = flowOf({element("1", "Folder", "A"), element("4", "Folder", "B"),
                                         connection("3", "Wire", "1", destination)});
    QList<ProblemDescription> problems;
    FlowExportManager::replaceElement(flow->getFlowObject("3"), *flow, host, problems);
    QVERIFY(!flow->hasFlowObject("3"));
    QVERIFY(flow->hasFlowObject("1") && flow->hasFlowObject("4"));
    QCOMPARE(problems.size(), 1);
    QCOMPARE(describe(problems.first()), "Fatal|" + finding + "|40|3|");
    QVERIFY(capture.contains(SevError, logText));
}

void tst_ElementSuccession::configuratorRenames_data()
{
    QTest::addColumn<QString>("oldType");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QString>("expected");
    QTest::newRow("qoppa") << "jPDFPrint" << QStringList{"Qoppa jPDFPrint"} << "Qoppa jPDFPrint";
    // The old name is kept as long as a plug-in with that name is loaded, even if the newer name
    // is available too.
    QTest::newRow("both loaded") << "jPDFSecure" << QStringList{"jPDFSecure", "Qoppa jPDFSecure"} << "jPDFSecure";
    // With neither name loaded the type stays as it was.
    QTest::newRow("none loaded") << "jPDFImages" << QStringList() << "jPDFImages";
    QTest::newRow("pdfaPilot") << "callas~pdfaPilot Converter" << QStringList{"callas~pdfaPilot"}
                               << "callas~pdfaPilot";
    QTest::newRow("PrintSure") << "DevZeroG~PrintSure" << QStringList{"Adstream~PrintSure"} << "Adstream~PrintSure";
    // Replacing a Rename by "Rename job" is the work of replaceElement, so this step must leave
    // the type alone although the successor is loaded.
    QTest::newRow("other") << "Rename" << QStringList{"Rename job"} << "Rename";
}

void tst_ElementSuccession::configuratorRenames()
{
    QFETCH(QString, oldType);
    QFETCH(QStringList, loaded);
    QFETCH(QString, expected);
    BareHost host;
    // The host stores the addresses of the plug-ins. Holding them through unique_ptr keeps those
    // addresses stable when the vector grows.
    std::vector<std::unique_ptr<StandInPlugin>> plugins;
    for (const QString &name : loaded) {
        plugins.emplace_back(new StandInPlugin(name));
        host.addPlugin(plugins.back().get());
    }
    std::unique_ptr<Flow> flow = flowOf({element("1", oldType, "C")});
    FlowObject object = flow->getFlowObject("1");
    // The new type is both returned and written into the object, so both are compared.
    QCOMPARE(FlowExportManager::renameConfigurator(object, host), expected);
    QCOMPARE(object.getField("Type").getValue(), expected);
}

// Follows one connection through both steps: replaceElement marks it with the old source type,
// then updateOutConnections rebuilds it with the fields of a "Hold job" connection and removes the
// mark.
void tst_ElementSuccession::priorityQueueConnections()
{
    BareHost host;
    StandInPlugin hold("Hold job", kHoldJob);
    host.addPlugin(&hold);
    std::unique_ptr<Flow> flow = flowOf(
        {element("2", "PriorityQueue", "Queue", "<Priority>x</Priority>"), element("4", "Folder", "Out"),
         connection("7", "Move", "2", "4",
                    "<Hold>Yes</Hold><CorneringFactor>-90</CorneringFactor><MaxFileCount>5</MaxFileCount>")});
    QList<ProblemDescription> problems;
    FlowExportManager::replaceElement(flow->getFlowObject("2"), *flow, host, problems);
    // value(0) yields a null object when the list is empty, so a missing successor fails the next
    // check instead of reading past the end.
    const FlowObject created = flow->getFlowObjects("Hold job").value(0);
    QVERIFY(!created.isNull());
    QCOMPARE(flow->getFlowObject("7").getField("SourceObjectType").getValue(), QStringLiteral("PriorityQueue"));

    int maxPriority = -1;
    FlowExportManager::updateOutConnections(created, *flow, maxPriority);
    const FlowObject rebuilt = flow->getFlowObject("7");
    QCOMPARE(rebuilt.getField("Type").getValue(), QStringLiteral("Move"));
    QCOMPARE(rebuilt.getField("Sourceobject").getValue(), created.getProperty("Id"));
    QCOMPARE(rebuilt.getField("Destobject").getValue(), QStringLiteral("4"));
    QCOMPARE(rebuilt.getField("Name").getValue(), QStringLiteral("c7"));
    QCOMPARE(rebuilt.getField("Hold").getValue(), QStringLiteral("Yes"));
    QCOMPARE(rebuilt.getField("CorneringFactor").getValue(), QStringLiteral("-90"));
    QCOMPARE(rebuilt.getField("folderConstraint").getValue(), QStringLiteral("Yes"));
    // The old MaxFileCount of 5 is not taken over: a connection from a PriorityQueue gets a limit
    // of one file.
    QCOMPARE(rebuilt.getField("maximumFileCount").getValue(), QStringLiteral("1"));
    QVERIFY(!rebuilt.hasField("SourceObjectType"));
    // The rebuilt connection takes the place of the old one under the same id; a second one beside
    // it would make this 2.
    QCOMPARE(flow->getOutgoingConnections(created.getProperty("Id")).size(), 1);
}

// Expected entries read "field=value" or "field=value@subtype". Priorities are turned round
// against the highest one, which is 3 in the test's flow: 1 becomes 3 - 1 = 2, 3 becomes 0 and 0
// becomes 3.
void tst_ElementSuccession::fileBalancerConnections_data()
{
    QTest::addColumn<QString>("oldFields");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("file count and folder")
        << "<Priority>1</Priority><MaxFileCount>10</MaxFileCount><MaxFolderSize>0</MaxFolderSize>"
           "<AlternateFolder Subtype=\"choosefolder\">/alt</AlternateFolder>"
        << QStringList{"connectionPriority=2", "folderConstraint=Yes", "maximumFileCount=10",
                       "maximumFolderSize=0", "targetFolder=/alt@choosefolder", "timeOfDayWindow=No"};
    // A size limit alone is enough for folderConstraint "Yes", and one filled time, here
    // AllowFrom, is enough for timeOfDayWindow "Yes". The empty AlternateFolder becomes "Default"
    // with the subtype "default".
    QTest::newRow("size, default folder, window")
        << "<Priority>3</Priority><MaxFileCount>0</MaxFileCount><MaxFolderSize>20</MaxFolderSize>"
           "<AlternateFolder/><AllowFrom>08:00</AllowFrom><AllowTo></AllowTo>"
        << QStringList{"connectionPriority=0", "folderConstraint=Yes", "maximumFileCount=0",
                       "maximumFolderSize=20", "targetFolder=Default@default", "timeOfDayWindow=Yes",
                       "allowFrom=08:00", "allowTo="};
    // Zero means no limit, so both constraints stay off.
    QTest::newRow("no limits") << "<Priority>0</Priority><MaxFileCount>0</MaxFileCount><MaxFolderSize>0</MaxFolderSize>"
                               << QStringList{"connectionPriority=3", "folderConstraint=No", "timeOfDayWindow=No"};
}

void tst_ElementSuccession::fileBalancerConnections()
{
    QFETCH(QString, oldFields);
    QFETCH(QStringList, expected);
    BareHost host;
    StandInPlugin hold("Hold job", kHoldJob);
    host.addPlugin(&hold);
    // The highest priority among the move connections is 3.
    std::unique_ptr<Flow> flow = flowOf({element("2", "FileBalancer", "Balancer"), element("4", "Folder", "Out"),
                                         element("5", "Folder", "Other"),
                                         connection("7", "Move", "2", "4", oldFields),
                                         connection("8", "Move", "5", "4", "<Priority>3</Priority>")});
    QList<ProblemDescription> problems;
    FlowExportManager::replaceElement(flow->getFlowObject("2"), *flow, host, problems);
    const FlowObject created = flow->getFlowObjects("Hold job").value(0);
    QCOMPARE(created.getField("outputOrder").getValue(), QStringLiteral("Random"));
    int maxPriority = -1;
    FlowExportManager::updateOutConnections(created, *flow, maxPriority);
    // The highest priority comes back through the reference argument, which went in as -1. It is
    // taken from connection 8 in the rows where connection 7 has a lower one.
    QCOMPARE(maxPriority, 3);
    const FlowObject rebuilt = flow->getFlowObject("7");
    for (const QString &entry : expected) {
        // Splits an entry such as "targetFolder=/alt@choosefolder" into the name, the value "/alt"
        // and the subtype "choosefolder"; entries without "@" leave the subtype unchecked.
        QString value = entry.section('=', 1);
        QString subtype;
        if (value.contains('@')) {
            subtype = value.section('@', 1);
            value = value.section('@', 0, 0);
        }
        const FlowObjectField field = rebuilt.getField(entry.section('=', 0, 0));
        QVERIFY2(!field.isNull(), qPrintable(entry));
        QCOMPARE(field.getValue(), value);
        if (!subtype.isEmpty())
            QCOMPARE(field.getProperty("Subtype"), subtype);
    }
    // The connection that was not made from the balancer stays.
    QCOMPARE(flow->getFlowObject("8").getField("Sourceobject").getValue(), QStringLiteral("5"));
    // Connection 8 counts towards the highest priority but starts at another folder, so it must
    // not gain the new fields.
    QVERIFY(!flow->getFlowObject("8").hasField("folderConstraint"));
}

// Connections 7 and 8 are filters and must become traffic lights; 9 already is one and keeps its
// own setting.
void tst_ElementSuccession::assembleJobConnections()
{
    TestSupport::LogCapture capture;
    BareHost host;
    StandInPlugin assemble("Assemble job", kAssembleJob);
    host.addPlugin(&assemble);
    std::unique_ptr<Flow> flow = flowOf(
        {element("2", "JobAssembler", "Assembler", "<MergeByFileName>No</MergeByFileName><JobCopmplete>No</JobCopmplete>"
                                                   "<CompleteJobFileNumber>0</CompleteJobFileNumber>"
                                                   "<CompleteJobInterval>0</CompleteJobInterval>"),
         element("4", "Folder", "Out"),
         connection("7", "Filter", "2", "4", "<IncludeMask>*.pdf</IncludeMask><ExcludeMask>No Files</ExcludeMask>"),
         connection("8", "Filter", "2", "4", "<IncludeMask>All Files</IncludeMask><ExcludeMask>No Files</ExcludeMask>"),
         connection("9", "TrafficLight", "2", "4", "<Success>No</Success>")});
    QList<ProblemDescription> problems;
    FlowExportManager::replaceElement(flow->getFlowObject("2"), *flow, host, problems);
    const FlowObject created = flow->getFlowObjects("Assemble job").value(0);
    QVERIFY(!created.isNull());
    int maxPriority = -1;
    FlowExportManager::updateOutConnections(created, *flow, maxPriority);
    for (const QString &id : {QStringLiteral("7"), QStringLiteral("8")}) {
        const FlowObject rebuilt = flow->getFlowObject(id);
        QCOMPARE(rebuilt.getField("Type").getValue(), QStringLiteral("TrafficLight"));
        QCOMPARE(rebuilt.getField("TrafficType").getValue(), QStringLiteral("Data"));
        // "Yes" here and "No" for the other two are set by the conversion, against the injected
        // defaults.
        QCOMPARE(rebuilt.getField("Success").getValue(), QStringLiteral("Yes"));
        QCOMPARE(rebuilt.getField("Warning").getValue(), QStringLiteral("No"));
        QCOMPARE(rebuilt.getField("Error").getValue(), QStringLiteral("No"));
        QVERIFY(!rebuilt.hasField("IncludeMask"));
    }
    QCOMPARE(flow->getFlowObject("9").getField("Success").getValue(), QStringLiteral("No"));
    // Only the filtering connection lost something.
    QStringList asserted;
    for (const LogMessage &m : capture.messages()) {
        if (m.operation.startsWith("Object fields cannot be fully converted: "))
            asserted.append(m.operation);
    }
    // The mask "*.pdf" of connection 7 has no counterpart on a traffic light, so its loss is
    // logged. Connection 8 lets all files through, so dropping its masks loses nothing.
    QCOMPARE(asserted, QStringList({"Object fields cannot be fully converted: c7"}));
    // No priorities are converted for this element, so the starting value must come back
    // unchanged.
    QCOMPARE(maxPriority, -1);
}

// Connection 3 has no source, and connection 4 asks for a kind that no declaration here defines;
// both must give a null object.
void tst_ElementSuccession::newConnectionRefusals()
{
    std::unique_ptr<Flow> flow = flowOf({element("1", "Folder", "A"), connection("3", "Move", "", "1"),
                                         connection("4", "Move", "1", "1")});
    // Comparing the whole flow as text shows that a refusal leaves no half-made object behind.
    const QString before = flow->toXmlString();
    QVERIFY(FlowExportManager::createNewConnection(flow->getFlowObject("3"), "Folder", *flow, "TrafficLight").isNull());
    QVERIFY(FlowExportManager::createNewConnection(flow->getFlowObject("4"), "Folder", *flow, "NoSuchKind").isNull());
    QCOMPARE(flow->toXmlString(), before);
}

// The class with Q_OBJECT is defined in this source file, so its moc code has to be included here,
// after the definition.
QTEST_MAIN(tst_ElementSuccession)
#include "tst_elementsuccession.moc"
