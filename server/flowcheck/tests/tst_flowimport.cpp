/*
 * Drives the import of FlowExportManager, and the export that feeds it, against a test server, and
 * checks what ends up stored, reported, logged and left on disk. A test either builds a flow,
 * exports it and imports the package, or writes a package by hand from the XML that the small
 * helpers produce, which gives it control over each entry. importFlow() hands back two strings,
 * the flow as imported and a result document, and findings() turns the latter into "Kind:message"
 * lines that are compared as text, so wording and mostly order matter. duplicateIds() skips the
 * package and calls checkDuplicateObjects() directly. The fixture with server, host and root
 * folder is the state the tests share, and it is rebuilt around each run.
 */
#include "flowexporttestsupport.h"
#include "server/flowcheck/flowexportmanager.h"
#include "core/files/filehandler.h"
#include "core/flow/manifest.h"
#include "tests/support/logcapture.h"
#include <QThread>

using namespace DVCore;
using namespace FlowExportTest;

namespace {

// The multi-argument arg() fills the markers in a single pass, so a percent marker inside a name
// or inside more is left alone. Nothing is escaped here: more has to be ready-made field elements,
// and id, type and name must not hold characters that XML reserves.
QString objectXml(const QString &id, const QString &type, const QString &name, const QString &more = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type Editor=\"hide\">%2</Type>"
                          "<Name Editor=\"inline\">%3</Name>%4</Fields></Object>")
        .arg(id, type, name, more);
}

// The type is marker 4 although it comes second in the text, because it has a default and so must
// be the last parameter. Nothing checks that source and destination exist or are unique, which
// lets duplicateIds() point a connection at an Id that two elements share.
QString connectionXml(const QString &id, const QString &source, const QString &destination,
                      const QString &type = QStringLiteral("Move"))
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type Editor=\"hide\">%4</Type>"
                          "<Sourceobject>%2</Sourceobject><Destobject>%3</Destobject></Fields></Object>")
        .arg(id, source, destination, type);
}

// The name serves as the flow folder too. lastId is the header's record of the last object Id
// given out, and it is not derived from the objects: a caller that expects new Ids has to pass it,
// or pass one that is too low on purpose, as duplicateIds() does with 2.
QString flowXmlOf(const QString &id, const QString &name, const QStringList &objects,
                  const QString &lastId = QStringLiteral("0"))
{
    return QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>%2</Name><FlowFolder>%2</FlowFolder>"
                          "<LastObjId>%3</LastObjId></Fields></Header>%4</Data>")
        .arg(id, name, lastId, objects.join(QString()));
}

// "Name=value" of the object's fields, and "Name@attribute=value" for the
// attributes an import is allowed to change.
QStringList comparable(const FlowObject &object)
{
    // The Id goes in front so that an object that kept its fields but got another number still
    // compares as different.
    QStringList values = fieldValues(object);
    values.prepend(object.getProperty("Id"));
    return values;
}

// Keeps the order in which the flow holds its objects, connections included. The tests compare
// that order as well, so an import that moves an object makes them fail.
QStringList ids(const Flow &flow)
{
    QStringList result;
    for (const FlowObject &object : flow.getFlowObjects())
        result.append(object.getProperty("Id"));
    return result;
}

// One string comparison then covers the whole problem. An empty part still leaves its bar, so a
// problem of flow 30 and object 5 without a field name ends in "30|5|".
QString describe(const ProblemDescription &p)
{
    return QStringList{p.kind, p.message, p.flowId, p.objectId, p.fieldName}.join('|');
}

// The attributes of the first result element of a kind.
QMap<QString, QString> resultAttributes(const QString &resultXml, const QString &kind)
{
    // A text that does not parse, or one without that kind directly below the root, gives an empty
    // map rather than a failure here; the comparison in the calling test then shows it.
    QDomDocument document;
    document.setContent(resultXml);
    QMap<QString, QString> attributes;
    // Takes every attribute, so comparing the whole map also catches one that should be absent:
    // roundTrip() expects no ObjectId on an alert that concerns the flow as a whole.
    const QDomNamedNodeMap map = document.documentElement().firstChildElement(kind).attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes.insert(map.item(i).nodeName(), map.item(i).nodeValue());
    return attributes;
}

// A host whose submit refuses with the server's answer `answer`.
class RefusingHost : public TestHost
{
public:
    RefusingHost(SarocServer *server, const QString &answer)
        : TestHost(server)
        , m_answer(answer)
    {
    }
    // The flow is not passed on, so the server's list of flows stays as it was, and the second
    // argument is left untouched. The rest of the host is inherited and still works on the given
    // server, which is how the import can find a taken name before this refusal.
    bool submitFlow(const QString &, QString &, QString &outResultXml) override
    {
        outResultXml = m_answer;
        return false;
    }

private:
    QString m_answer;
};

// The properties each built-in element type declares, as its reference
// lists them: an imported flow that sets them must keep every one.
struct DeclaredProperties
{
    // A plain C string because QTest::newRow() takes the row name in that form; the data function
    // converts it to a QString for the lookup.
    const char *type;
    QStringList keys;
};

// Shared by Folder, SubmitHierarchy, FTPReceive and MailReceive. The list is built on the first
// call and kept, so the returned reference stays valid for the whole run.
const QStringList &windowKeys()
{
    static const QStringList keys = {"TimeOfDayWindow", "AllowFromHour", "AllowToHour",
                                     "DayOfWeekWindow", "AllowFromDay",  "AllowToDay",
                                     "DayOfMonthWindow", "Day",          "RelativeTo"};
    return keys;
}

// Written out by hand rather than read from the defaults: a property that disappears from the
// defaults then makes the test fail instead of quietly making it smaller. A property added to a
// type is covered once its key is added here.
const QList<DeclaredProperties> &declaredProperties()
{
    // The rows that append the window keys spell out QStringList because a bare brace list cannot
    // be the left operand of a plus.
    static const QList<DeclaredProperties> table = {
        {"Folder",
         QStringList{"Path", "LeaveOriginals", "ScanEvery", "SkipTheseFolders", "AttachHierarchyInfo",
                     "IncludeFolderName", "EmailInfo", "JobState", "SetJobPriority", "MiniStat",
                     "StripUnikName", "DuplicateLogic", "InjectedPath", "LeaveOriginalsListPath"}
             + windowKeys()},
        {"SubmitHierarchy",
         QStringList{"Path", "SubfolderLevels", "AttachHierarchyInfo", "IncludeHierarchyName",
                     "IncludeSubfolderLevels", "SaveTopSubfolders", "AllowCleanup", "StartingLevel",
                     "ProcessSubfolderRange", "SkipSubfolderRange", "ProcessOnlyTheseFolders",
                     "SkipTheseFolders", "ScanEvery", "LeaveOriginals", "InjectedPath",
                     "LeaveOriginalsListPath"}
             + windowKeys()},
        {"ArchiveHierarchy", {"Path", "StripUnikName", "DuplicateLogic", "SubfolderLevels"}},
        {"Application", {"Cleanup", "DetectOut", "After", "KnownApp", "LaunchApp", "Path", "AbortApp"}},
        {"ProblemFilesFolder", {"ProblemFilesFolderScope"}},
        {"JobDismantler",
         {"SubfolderLevels", "AttachHierarchyInfo", "IncludeSubfolderLevels", "SaveTopSubfolders",
          "IncludeJobName", "IncludeDismantlerName", "KeepExistingInfo", "EmailInfo", "InjectedPath"}},
        {"FTPReceive",
         QStringList{"FTPServer", "FTPPort", "FTPPassive", "FTPTransferMode", "FTPLogin", "FTPPassword",
                     "FTPDirectory", "LeaveOriginals", "CheckTime", "SubfolderLevels",
                     "ProcessSubfolderRange", "SkipSubfolderRange", "ProcessOnlyTheseFolders",
                     "SkipTheseFolders", "AllowCleanup", "StartingLevel", "AttachHierarchyInfo",
                     "IncludeFTPName", "IncludeSubfolderLevels", "SaveTopSubfolders", "EmailInfo",
                     "InjectedPath", "LeaveOriginalsListPath"}
             + windowKeys()},
        {"FTPSend",
         {"FTPServer", "FTPPort", "FTPPassive", "FTPTransferMode", "FTPLogin", "FTPPassword",
          "FTPDirectory", "SubfolderLevels", "StripUnikName", "DuplicateLogic"}},
        {"MailReceive",
         QStringList{"POP3Server", "POP3Accounts", "LeaveOriginals", "CheckTime", "AttachHierarchyInfo",
                     "BaseOn", "AttEmailInfo", "ExtraEmailInfo", "BaseKeyOn", "EmailInfo",
                     "InjectMessageAsFile", "InjectedPath", "LeaveOriginalsListPath"}
             + windowKeys()},
        {"MailSend",
         {"Subject", "EmailInfo", "AttachedEmailInfo", "CCAddresses", "AttachFiles", "StripUnikName"}},
        {"CheckpointViaMail",
         {"Subject", "EmailInfo", "AttachedEmailInfo", "AttachFiles", "EnableReportViewing",
          "ReportDatasetName", "DisplayMetadata", "DisplayMetadataFields", "MultipleOutputs",
          "POP3Server", "POP3Accounts", "CheckTime"}},
        {"SubmitPoint",
         {"Path", "AttachHierarchyInfo", "IncludeSubmitName", "IncludeUserName", "UserEmailInfo",
          "Metadata", "MetadataFields", "DatasetName", "EmailInfo"}},
        {"Checkpoint",
         {"Path", "MultipleOutputs", "EnableReportViewing", "ReportDatasetName", "AllowReplacingJob",
          "DisplayMetadata", "DisplayMetadataFields", "Metadata", "MetadataFields", "DatasetName",
          "UserEmailInfo", "FailJobsAfterTimeout", "Unit", "TimeoutDelay", "FailConnection"}},
        {"Compress", {"CompressionLevel", "UsePassword", "Password"}},
        {"Uncompress", {"Passwords", "RemoveRedundantFolders"}},
        {"XMLPickup",
         {"MetadataDatasetName", "MetadataPickupMode", "TimeoutDelay", "AssetFileName",
          "MetadataFileTypes", "MetadataFileFilters", "MetadataSearchDepth", "MetadataAssetPath",
          "MetadataDeleteAsset"}},
        {"JDFPickup",
         {"MetadataDatasetName", "MetadataPickupMode", "TimeoutDelay", "AssetFileName",
          "MetadataFileTypes", "MetadataFileFilters", "MetadataSearchDepth", "MetadataAssetPath",
          "MetadataDeleteAsset"}},
        {"XMPPickup",
         {"MetadataDatasetName", "MetadataPickupMode", "TimeoutDelay", "AssetFileName",
          "MetadataFileTypes", "MetadataFileFilters", "MetadataSearchDepth", "SynchronizeExifFields"}},
        {"OpaquePickup",
         {"MetadataDatasetName", "MetadataPickupMode", "TimeoutDelay", "AssetFileName",
          "MetadataFileTypes", "MetadataFileFilters", "MetadataSearchDepth"}},
        {"XSLTTransform", {"XSLTStylesheet", "FileType"}},
        {"ExportMetadata", {"MetadataDatasetName", "MetadataFilenameBody", "MetadataFilenameExtension"}},
        {"RecycleBin",
         {"Path", "SaveNrOfJobs", "SaveMbOfJobs", "SaveHoursOfJobs", "SystemRecBin", "StripUnikName"}},
        {"FileType", {"FileType"}},
    };
    return table;
}

// A value other than the default, of the kind the default declares.
QString nonDefaultValue(const FlowObjectField &declared, const QString &key)
{
    // Comes before the look at the declared kind, so a path gets the automanaged marker whatever
    // its default is. A made-up folder would be reported as missing, as folderElements() shows.
    if (key == QLatin1String("Path"))
        return QStringLiteral("#automanaged#");
    // A field that is null counts as having no kind and an empty value, so it falls through to the
    // last line. everyPropertySurvives() stops at such a key before it calls this.
    const QString type = declared.isNull() ? QString() : declared.getProperty("Type");
    const QString current = declared.isNull() ? QString() : declared.getValue();
    // An exact "Yes" turns into "No"; anything else, an empty default included, turns into "Yes".
    if (type == QLatin1String("bool"))
        return current == QLatin1String("Yes") ? QStringLiteral("No") : QStringLiteral("Yes");
    // 7 serves for every number except where 7 is itself the default, which gives 8.
    if (type == QLatin1String("number"))
        return current == QLatin1String("7") ? QStringLiteral("8") : QStringLiteral("7");
    if (type == QLatin1String("time"))
        return QStringLiteral("07:30");
    // mid(5) drops the five characters of the prefix and the rest is split at the semicolons. For
    // "enum:Low;High" with the default Low, the loop passes over Low and returns High. If no
    // choice differs from the default, the loop ends without a result and the text value below is
    // used.
    if (type.startsWith(QLatin1String("enum:"))) {
        const QStringList choices = type.mid(5).split(QLatin1Char(';'));
        for (const QString &choice : choices) {
            if (choice != current)
                return choice;
        }
    }
    // The key is part of the value, so Subject gets "set-Subject" and a value that lands in the
    // wrong field shows up in the comparison.
    return QStringLiteral("set-") + key;
}

} // namespace

// Qt Test calls the private slots one after another and runs init() and cleanup() around each, and
// around each data row of those that have a _data function. No test may therefore rely on flows or
// files that another one left behind.
class tst_FlowImport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void roundTrip();
    void freeIdAndNameAreKept();
    void newId_data();
    void newId();
    void abortStopsTheImport_data();
    void abortStopsTheImport();
    void noFlowAtTheTop_data();
    void noFlowAtTheTop();
    void hostileEntriesStayInside();
    void hostileInternalPaths();
    void propertySetsRestored();
    void packageWithoutManifest();
    void duplicateIds_data();
    void duplicateIds();
    void folderElements();
    void oldAndForeignElements();
    void applicationNotAvailable();
    void refusedSubmitKeepsItsAnswer();
    void concurrentImports();
    void everyPropertySurvives_data();
    void everyPropertySurvives();

private:
    // Writes a package holding the given entries (name, content).
    QString rawPackage(const QString &name, const QList<QPair<QByteArray, QByteArray>> &entries);
    // Submits a flow to the server; true when stored.
    bool load(const QString &xml);

    // Set between init() and cleanup(). Tests reach the server, the host and the root folder
    // through it, so pointers taken from the server must not be kept beyond a test.
    std::unique_ptr<ServerFixture> m_fixture;
};

void tst_FlowImport::init()
{
    // The wait function is replaced before the fixture is built, so waits in the file handling
    // return at once during the set-up too.
    FileHandler::setWaitFunction([](int) {});
    m_fixture.reset(new ServerFixture);
}

void tst_FlowImport::cleanup()
{
    // The fixture goes first, so its teardown still runs without waits; the empty function then
    // takes the replacement out again.
    m_fixture.reset();
    FileHandler::setWaitFunction(FileHandler::WaitFunction());
}

// Entry names go into the archive as given, which is how tests get names that climb out of the
// package or differ in case. The result is a null string if the archive cannot be written, and
// otherwise the absolute or root-based path below "packages".
QString tst_FlowImport::rawPackage(const QString &name, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    RawZip zip;
    for (const auto &entry : entries)
        zip.add(entry.first, entry.second);
    const QString path = m_fixture->root.filePath("packages/" + name);
    // The folder has to exist before the archive is written into it; mkpath() also succeeds when
    // it is already there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!zip.write(path))
        return QString();
    return path;
}

// Puts a flow on the server without going through the import, to occupy an id or a name. The
// submit's own output is dropped, so a test that needs the reason for a refusal has to call
// submitFlow() itself.
bool tst_FlowImport::load(const QString &xml)
{
    QString out;
    QString result;
    return m_fixture->host->submitFlow(xml, out, result);
}

// Exports a flow that is still loaded and imports it into the same server, so both its id and its
// name are taken and have to change while its objects stay the same.
void tst_FlowImport::roundTrip()
{
    TestSupport::LogCapture capture;
    const QString user = m_fixture->root.makeFolder("user/out");
    std::unique_ptr<Flow> flow = newFlow("1", "Round");
    FlowObject a = addElement(*flow, "Folder", "1", "A");
    // A path of the exporting server, planted here so that the checks below can prove that it does
    // not come back with the import.
    a.getField("Path").setProperty("AutomanagedPath", "/old/server/backing/Round/automanaged/A");
    FlowObject b = addElement(*flow, "Folder", "2", "B");
    b.getField("Path").setValue(user);
    b.getField("Path").setProperty("Subtype", "choosefolder");
    addConnection(*flow, "Move", "3", a, b);
    // Three Ids were given out by hand above, two elements and a connection, so the header has to
    // be brought up to 3.
    flow->setLastObjId(3);
    QVERIFY(load(flow->toXmlString()));
    Flow *loaded = m_fixture->server->getFlowById("1");
    QVERIFY(loaded);

    const QString package = m_fixture->root.filePath("round.sflow");
    QVERIFY(FlowExportManager::exportFlow(*loaded, package, *m_fixture->host));

    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    QCOMPARE(findings(resultXml), QStringList({"Alert:Flow with name 'Round' already exists",
                                               "Info:Auto-managed folder 'A' will be recreated"}));
    // FlowId is 2, the id the flow receives, not the 1 it has in the package. The new id is thus
    // settled before the findings are written.
    QCOMPARE(resultAttributes(resultXml, "Alert"),
             (QMap<QString, QString>{{"Success", "false"}, {"Message", "Flow with name 'Round' already exists"},
                                     {"FlowId", "2"}}));
    QCOMPARE(resultAttributes(resultXml, "Info"),
             (QMap<QString, QString>{{"Success", "false"}, {"Message", "Auto-managed folder 'A' will be recreated"},
                                     {"FlowId", "2"}, {"ObjectId", "1"}, {"FieldName", "Path"}}));
    QVERIFY(capture.contains(SevInfo, "Flow was successfully imported"));
    // The log is matched by message pattern and argument, whereas the result document holds the
    // finished sentence.
    QVERIFY(capture.contains(SevWarning, "Flow with name '%1' already exists", "Round"));

    Flow *imported = m_fixture->server->getFlowById("2");
    QVERIFY(imported);
    QCOMPARE(imported->getFlowName(), QStringLiteral("Round (1)"));
    // The flow folder has to be new as well, not just the name shown to users. Which name it gets
    // is left open.
    QVERIFY(imported->getFolderName() != QLatin1String("Round"));
    // The flow handed back has to agree with the stored one: it carries the new id too.
    std::unique_ptr<Flow> returned(Flow::openFromString(flowXml));
    QVERIFY(returned);
    QCOMPARE(returned->getId(), QStringLiteral("2"));
    // The same objects, the automanaged folder without its old path.
    const QList<FlowObject> before = loaded->getFlowObjects();
    const QList<FlowObject> after = imported->getFlowObjects();
    QCOMPARE(after.size(), before.size());
    // Relies on both lists having the same order, and on the size check above, since after is read
    // with the indexes of before.
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(comparable(after.at(i)), comparable(before.at(i)));
    // The folder stays automanaged and loses just the old location, while the folder that the user
    // chose keeps its own subtype.
    const FlowObjectField path = imported->getFlowObject("1").getField("Path");
    QVERIFY(!path.hasProperty("AutomanagedPath"));
    QCOMPARE(path.getProperty("Subtype"), QStringLiteral("automanaged"));
    QCOMPARE(imported->getFlowObject("2").getField("Path").getProperty("Subtype"), QStringLiteral("choosefolder"));

    // Again: the next free id and the next number.
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    QVERIFY(m_fixture->server->getFlowById("3"));
    QCOMPARE(m_fixture->server->getFlowById("3")->getFlowName(), QStringLiteral("Round (2)"));
    // The import's working folders are gone.
    QCOMPARE(QDir(SarocServer::mServerSettings.getTempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

// The flow is exported without ever being loaded, so 77 and "Fresh" are free on the server. The
// folder it names exists, so there is no reason for a finding either.
void tst_FlowImport::freeIdAndNameAreKept()
{
    const QString user = m_fixture->root.makeFolder("user/in");
    std::unique_ptr<Flow> flow = newFlow("77", "Fresh");
    // Works on the returned temporary because the object and its field are handles onto the flow,
    // not copies of it.
    addElement(*flow, "Folder", "1", "In").getField("Path").setValue(user);
    const QString package = m_fixture->root.filePath("fresh.sflow");
    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));
    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    QDomDocument result;
    QVERIFY(result.setContent(resultXml));
    QCOMPARE(result.documentElement().tagName(), QStringLiteral("Data"));
    // An import without findings still gives a well-formed document, a root element with nothing
    // in it, which callers can parse like any other.
    QVERIFY(!result.documentElement().hasChildNodes());
    QVERIFY(m_fixture->server->getFlowById("77"));
    QCOMPARE(m_fixture->server->getFlowById("77")->getFlowName(), QStringLiteral("Fresh"));
}

// The search starts at the package's own id and counts up to the first free one; an id that is no
// number starts at 0. With 5 and 6 loaded, a package with id 5 gets 7. A lower id in use, such as
// 4, does not matter.
void tst_FlowImport::newId_data()
{
    QTest::addColumn<QString>("packageId");
    QTest::addColumn<QStringList>("loadedIds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not a number") << "abc" << QStringList() << "0";
    QTest::newRow("not a number, 0 taken") << "abc" << QStringList{"0"} << "1";
    QTest::newRow("taken twice") << "5" << QStringList{"5", "6"} << "7";
    QTest::newRow("free") << "5" << QStringList{"4"} << "5";
}

void tst_FlowImport::newId()
{
    QFETCH(QString, packageId);
    QFETCH(QStringList, loadedIds);
    QFETCH(QString, expected);
    for (const QString &id : loadedIds)
        QVERIFY(load(flowXmlOf(id, "Loaded " + id, {})));
    const QString package = rawPackage("id.sflow", {{"flow.xml", flowXmlOf(packageId, "Numbered", {}).toUtf8()}});
    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    QVERIFY(m_fixture->server->getFlowById(expected));
    QCOMPARE(m_fixture->server->getFlowById(expected)->getFlowName(), QStringLiteral("Numbered"));
}

// One row fails at the archive, one at the XML, which ends in the middle of the header, and one
// has well-formed XML with the wrong root. The last two share a message.
void tst_FlowImport::abortStopsTheImport_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: the package is no archive
    QTest::addColumn<QString>("message");
    QTest::newRow("not an archive") << QByteArray() << "Input file is not a valid archive";
    QTest::newRow("broken flow") << QByteArray("<Data Id=\"1\"><Header>")
                                 << "Flow definition is not valid XML or doesn't conform to the schema";
    QTest::newRow("other root") << QByteArray("<Flow/>")
                                << "Flow definition is not valid XML or doesn't conform to the schema";
}

void tst_FlowImport::abortStopsTheImport()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    TestSupport::LogCapture capture;
    QString package;
    if (content.isEmpty())
        package = m_fixture->root.writeFile("packages/text.sflow", "just some text, no zip");
    else
        package = rawPackage("broken.sflow", {{"flow.xml", content}});
    // Starts with a leftover text to prove that a failed import clears the caller's string instead
    // of leaving an old flow in it.
    QString flowXml = "stale";
    QString resultXml;
    QVERIFY(!FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    QCOMPARE(findings(resultXml), QStringList({"Abort:" + message}));
    QCOMPARE(flowXml, QString());
    QCOMPARE(m_fixture->server->listLoadedFlows(), QStringList());
    // The reason is logged next to the general failure, so the log alone tells why the import
    // stopped.
    QVERIFY(capture.contains(SevError, message));
    QVERIFY(capture.contains(SevError, "Failed to import flow"));
}

void tst_FlowImport::noFlowAtTheTop_data()
{
    QTest::addColumn<bool>("packageExists");
    QTest::newRow("flow in a subfolder") << true;
    QTest::newRow("no package") << false;
}

// Unlike a file that is no archive, a package without a usable flow, or no package at all, does
// not abort the import early: an empty flow reaches the submit, which refuses it.
void tst_FlowImport::noFlowAtTheTop()
{
    QFETCH(bool, packageExists);
    QString package = m_fixture->root.filePath("packages/none.sflow");
    // Neither entry may be taken for the flow: one has the right name in a subfolder, the other
    // lies at the top but differs in case.
    if (packageExists)
        package = rawPackage("sub.sflow", {{"sub/flow.xml", flowXmlOf("1", "Deep", {}).toUtf8()},
                                           {"Flow.XML", flowXmlOf("1", "Upper", {}).toUtf8()}});
    QString flowXml;
    QString resultXml;
    QVERIFY(!FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    // The submit's own refusal, nothing of the import's own.
    QCOMPARE(findings(resultXml), QStringList({"Abort:Invalid flow syntax"}));
    QCOMPARE(m_fixture->server->listLoadedFlows(), QStringList());
}

// The package holds a valid flow.xml, so the refusal can come from nothing but the other entries.
void tst_FlowImport::hostileEntriesStayInside()
{
    const QString temp = SarocServer::mServerSettings.getTempFolder();
    const QString absolute = m_fixture->root.filePath("absolute-target.txt");
    // The entries leave the folder in different ways: one level up, two levels up, down two and up
    // four, which again ends two levels above, and by an absolute path.
    const QString package = rawPackage(
        "hostile.sflow", {{"flow.xml", flowXmlOf("1", "Hostile", {}).toUtf8()},
                          {"../escaped.txt", "out"},
                          {"../../escaped-too.txt", "out"},
                          {"Property Sets/1/../../../../escaped-deep.txt", "out"},
                          {absolute.toUtf8(), "out"}});
    QString flowXml;
    QString resultXml;
    // The archive code refuses the whole archive over one unsafe entry.
    QVERIFY(!FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    QCOMPARE(findings(resultXml), QStringList({"Abort:Input file is not a valid archive"}));
    QCOMPARE(m_fixture->server->listLoadedFlows(), QStringList());
    for (const QString &escaped : {QStringLiteral("escaped.txt"), QStringLiteral("escaped-too.txt"),
                                   QStringLiteral("escaped-deep.txt")}) {
        // Searches the whole root at any depth, because an entry could land in some folder between
        // the working folder and the root. The check after it looks one level above the root,
        // where the iterator does not go.
        QDirIterator it(m_fixture->root.path(), {escaped}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(escaped));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_fixture->root.path()).absolutePath() + "/" + escaped));
    }
    QVERIFY(!QFileInfo::exists(absolute));
    // The working folder has to be removed after a refusal just as after a success.
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Here the archive itself is sound and the bad paths are in the manifest. The import goes through
// and leaves out the property sets in question instead of stopping.
void tst_FlowImport::hostileInternalPaths()
{
    TestSupport::LogCapture capture;
    const QString temp = SarocServer::mServerSettings.getTempFolder();
    const QString secret = m_fixture->root.writeFile("secret.txt", "do not copy");
    const QString propertySets = SarocServer::mServerSettings.getPropertySetsFolder();
    // Relative paths that climb from the working folder (inside the temp
    // folder) to the secret, and the secret's absolute path.
    const QString climbing = QDir(temp + "/Import_x").relativeFilePath(secret);
    // Guards the test itself: if the secret lay below that folder, the path would not climb and
    // the checks further down would prove nothing.
    QVERIFY(climbing.startsWith("../"));
    const QString flow = QStringLiteral(
        "<Data Id=\"1\"><Header><Fields><Name>Sets</Name>"
        "<ImagePath Opaque=\"true\">/gone/a.png</ImagePath>"
        "<HeaderImagePath Opaque=\"true\">/gone/b.png</HeaderImagePath></Fields></Header></Data>");
    Manifest manifest;
    // The first argument repeats the value of a header field, which ties the property set to that
    // field; the path is what differs between the two.
    manifest.addPropertySet(PropertySet("/gone/a.png", climbing, "file", QString()), climbing);
    manifest.addPropertySet(PropertySet("/gone/b.png", secret, "file", QString()), secret);
    const QString package = rawPackage("paths.sflow", {{"flow.xml", flow.toUtf8()},
                                                        {"manifest.xml", manifest.getDocument().toByteArray()}});
    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    std::unique_ptr<Flow> stored(Flow::openFromString(flowXml));
    // Both fields keep the value from the package, and the property sets folder stays empty, so
    // nothing was copied for either of them.
    QCOMPARE(stored->getHeader().getField("ImagePath").getValue(), QStringLiteral("/gone/a.png"));
    QCOMPARE(stored->getHeader().getField("HeaderImagePath").getValue(), QStringLiteral("/gone/b.png"));
    QCOMPARE(filesBelow(propertySets), QStringList());
    QVERIFY(capture.contains(SevAssert, "Property set path leaves the package: " + secret));
}

// Covers three outcomes in one flow: a missing file is restored from the package, a file that
// still exists is left where it is, and a value that belongs to a plugin is handed to that plugin.
void tst_FlowImport::propertySetsRestored()
{
    const QString logo = m_fixture->root.writeFile("exporting/logo.png", "logo");
    const QString head = m_fixture->root.writeFile("exporting/head.png", "head");
    StandInPlugin plugin("Corvane~Tester");
    plugin.addKnownValue("Profile A");
    m_fixture->host->addPlugin(&plugin);
    std::unique_ptr<Flow> flow = newFlow("1", "Sets");
    FlowObject header = flow->getHeader();
    FlowObjectField image = header.createField("ImagePath");
    image.setValue(logo);
    // A subtype that no longer fits once the value is a restored file; the import has to change it
    // to choosefile.
    image.setProperty("Subtype", "askplugin");
    header.createField("HeaderImagePath").setValue(head);
    FlowObject tester = addElement(*flow, "Corvane~Tester", "1", "Tester");
    tester.getField("Type").setProperty("Uses3rdPartyApplication", "true");
    FlowObjectField profile = tester.createField("Profile");
    profile.setValue("Profile A");
    // The value is marked opaque so that the export asks the plugin for the settings behind it
    // rather than treating it as plain text.
    profile.setOpaque();
    const QString package = m_fixture->root.filePath("sets.sflow");
    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));

    // On this server the logo is missing and the numbered folder 3 is taken.
    QVERIFY(QFile::remove(logo));
    const QString propertySets = SarocServer::mServerSettings.getPropertySetsFolder();
    // writeFile() takes a path relative to the root, hence the conversion from the absolute
    // property sets folder.
    m_fixture->root.writeFile(QDir(m_fixture->root.path()).relativeFilePath(propertySets + "/3/other.kfp"), "x");
    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    std::unique_ptr<Flow> stored(Flow::openFromString(flowXml));
    const FlowObjectField restored = stored->getHeader().getField("ImagePath");
    // With 3 in use the logo goes into a folder of its own, 4, and the file already in 3 is
    // neither replaced nor joined by another.
    QCOMPARE(restored.getValue(), QDir(propertySets).absoluteFilePath("4/logo.png"));
    QCOMPARE(restored.getProperty("Subtype"), QStringLiteral("choosefile"));
    QCOMPARE(stored->getHeader().getField("HeaderImagePath").getValue(), head);
    QCOMPARE(filesBelow(propertySets), QStringList({"3/other.kfp", "4/logo.png"}));
    QCOMPARE(plugin.imported(), QStringList({"exported:Profile A=settings of Profile A"}));
    // The field follows the name under which the plugin imported the settings, not the name it had
    // in the package.
    QCOMPARE(stored->getFlowObject("1").getField("Profile").getValue(), QStringLiteral("exported:Profile A"));
}

// The manifest is optional: a package with flow.xml alone is imported and keeps its free id.
void tst_FlowImport::packageWithoutManifest()
{
    const QString user = m_fixture->root.makeFolder("user/old");
    const QString flow = flowXmlOf("4", "Old", {objectXml("1", "Folder", "In", "<Path>" + user + "</Path>")});
    const QString package = rawPackage("old.sflow", {{"flow.xml", flow.toUtf8()}});
    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    QVERIFY(m_fixture->server->getFlowById("4"));
}

// New Ids start above the highest one in use, whatever the header says. In the first row the
// highest is 8, so the second element gets 9 and the first 10, and both connections go because
// their Id 5 is ambiguous.
void tst_FlowImport::duplicateIds_data()
{
    QTest::addColumn<QStringList>("objects");
    QTest::addColumn<QStringList>("expectedIds");
    QTest::addColumn<QStringList>("expectedProblems");
    QTest::addColumn<QString>("lastId");
    QTest::newRow("two elements")
        << QStringList{objectXml("5", "Folder", "First"), objectXml("5", "Folder", "Second"),
                       objectXml("6", "Folder", "Third"), connectionXml("7", "5", "6"), connectionXml("8", "6", "5")}
        << QStringList{"10", "9", "6"}
        << QStringList{"Fatal|Flow element 'Second' of type 'Folder' had the same internal ID as flow element "
                       "'First' of type 'Folder'; all connections to and from these objects have been removed|30|5|"}
        << "10";
    // A connection that shares an Id with an element is simply renumbered, here from 2 to 3. Its
    // ends refer to element 1, which is unique, so nothing is lost and no problem is reported.
    QTest::newRow("element and connection")
        << QStringList{objectXml("1", "Folder", "A"), objectXml("2", "Folder", "B"), connectionXml("2", "1", "1")}
        << QStringList{"1", "2", "3"} << QStringList() << "3";
    // The highest Id is 5, so B gets 6, A gets 7 and C gets 8; the message lists the names in that
    // same order. The comma in "B, b" becomes an underscore because commas separate the names in
    // that list.
    QTest::newRow("three elements")
        << QStringList{objectXml("3", "Folder", "A"), objectXml("3", "Folder", "B, b"), objectXml("3", "Folder", "C"),
                       objectXml("4", "Folder", "D"), connectionXml("5", "4", "3")}
        << QStringList{"7", "6", "8", "4"}
        << QStringList{"Fatal|Flow elements B_ b,A,C had the same internal ID; all connections to and from these "
                       "objects have been removed|30|3|"}
        << "8";
}

void tst_FlowImport::duplicateIds()
{
    QFETCH(QStringList, objects);
    QFETCH(QStringList, expectedIds);
    QFETCH(QStringList, expectedProblems);
    QFETCH(QString, lastId);
    std::unique_ptr<Flow> flow = flowFromXml(flowXmlOf("30", "Dup", objects, "2"));
    QList<ProblemDescription> problems;
    // The flow is changed in place, so the Ids and the last object Id are read from the same flow
    // afterwards.
    FlowExportManager::checkDuplicateObjects(flow->getFlowObjects(), *m_fixture->host, problems, *flow);
    QCOMPARE(ids(*flow), expectedIds);
    QStringList described;
    for (const ProblemDescription &p : std::as_const(problems))
        described.append(describe(p));
    QCOMPARE(described, expectedProblems);
    QCOMPARE(QString::number(flow->getLastObjId()), lastId);
}

// Dots, slashes, colons and bars in the name of a folder element become underscores. The findings
// quote the cleaned name, so the names have to be cleaned before the folders are checked.
void tst_FlowImport::folderElements()
{
    TestSupport::LogCapture capture;
    const QString flow = flowXmlOf(
        "9", "Folders",
        {objectXml("1", "Folder", "a.b/c:d", "<Path>/no/such/folder</Path>"),
         objectXml("2", "Checkpoint", "Check|point", "<Path>#automanaged#</Path>")});
    const QString package = rawPackage("folders.sflow", {{"flow.xml", flow.toUtf8()}});
    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    std::unique_ptr<Flow> stored(Flow::openFromString(flowXml));
    QCOMPARE(stored->getFlowObject("1").getField("Name").getValue(), QStringLiteral("a_b_c_d"));
    QCOMPARE(stored->getFlowObject("2").getField("Name").getValue(), QStringLiteral("Check_point"));
    // Looks for single findings instead of comparing the whole list, since hand-written objects
    // can bring findings about missing properties as well.
    const QStringList found = findings(resultXml);
    QVERIFY2(found.contains("Alert:Folder 'a_b_c_d' does not exist"), qPrintable(found.join('\n')));
    QVERIFY(found.contains("Info:Auto-managed folder 'Check_point' will be recreated"));
    QVERIFY(capture.contains(SevWarning, "Folder '%1' does not exist", "a_b_c_d"));
}

// One flow with three kinds of change: an old type replaced by its plugin, an element whose
// connection needs another type, and an unknown element that is dropped.
void tst_FlowImport::oldAndForeignElements()
{
    // The template has action4 and prefix4 as empty fields; the prefix of the old element has to
    // arrive in the latter.
    StandInPlugin rename("Rename job",
                         "<Object Id=\"\" Class=\"object\"><Fields><Type Editor=\"hide\">Rename job</Type>"
                         "<Name Editor=\"inline\"/><action4/><prefix4/></Fields></Object>");
    StandInPlugin axaio("Axaio~MadeToPrint InDesign");
    m_fixture->host->addPlugin(&rename);
    m_fixture->host->addPlugin(&axaio);
    const QString user = m_fixture->root.makeFolder("user/x");
    // lastId is 7, so the replacement for element 2 becomes 8. Connection 3 led to 2 and has to be
    // redirected to 8, while element 6 disappears together with connection 7.
    const QString flow = flowXmlOf(
        "3", "Old",
        {objectXml("1", "Folder", "In", "<Path>" + user + "</Path>"),
         objectXml("2", "Rename", "Ren", "<AddPrefix>p_</AddPrefix>"),
         objectXml("4", "Axaio~MadeToPrint InDesign", "Axaio"), objectXml("6", "Gone~Element", "Gone"),
         connectionXml("3", "1", "2"), connectionXml("5", "4", "1"), connectionXml("7", "6", "1")},
        "7");
    const QString package = rawPackage("old-elements.sflow", {{"flow.xml", flow.toUtf8()}});
    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    std::unique_ptr<Flow> stored(Flow::openFromString(flowXml));
    QCOMPARE(ids(*stored), QStringList({"1", "4", "3", "8", "5"}));
    QCOMPARE(stored->getFlowObject("8").getField("prefix4").getValue(), QStringLiteral("p_"));
    QCOMPARE(stored->getFlowObject("3").getField("Destobject").getValue(), QStringLiteral("8"));
    // Connection 5 was written as Move; since it leaves the Axaio element, it has to come out as a
    // traffic light connection.
    QCOMPARE(stored->getFlowObject("5").getField("Type").getValue(), QStringLiteral("TrafficLight"));
    // First the succession's findings, then those of the property check
    // (the hand-written objects lack properties of their defaults).
    QCOMPARE(findings(resultXml).mid(0, 2),
             QStringList({"Info:Replaced flow element 'Ren' of type 'Rename'  for corresponding scripted plugin",
                          "Fatal:Skipped unsupported flow element 'Gone' of type 'Gone~Element' and all its connections"}));
}

void tst_FlowImport::applicationNotAvailable()
{
    TestSupport::LogCapture capture;
    StandInPlugin tool("Corvane~Tool");
    // The tool is known to the host but reports that it is not ready. That costs an alert, not the
    // import.
    tool.setReady(false);
    m_fixture->host->addTool(&tool);
    const QString flow = flowXmlOf(
        "3", "Apps",
        {"<Object Id=\"1\" Class=\"object\"><Fields><Type Uses3rdPartyApplication=\"true\">Corvane~Tool</Type>"
         "<Name>T</Name></Fields></Object>"});
    const QString package = rawPackage("apps.sflow", {{"flow.xml", flow.toUtf8()}});
    QString flowXml;
    QString resultXml;
    QVERIFY(FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml));
    // The message uses the longer name that ends in "full", not the element type from the flow.
    QCOMPARE(findings(resultXml), QStringList({"Alert:Application Corvane~Tool full is not available"}));
    QCOMPARE(resultAttributes(resultXml, "Alert").value("ObjectId"), QStringLiteral("1"));
    QVERIFY(capture.contains(SevWarning, "Application %1 is not available", "Corvane~Tool full"));
}

void tst_FlowImport::refusedSubmitKeepsItsAnswer()
{
    QVERIFY(load(flowXmlOf("1", "Taken", {})));
    // Built on the fixture's server, where "Taken" is loaded, so the name clash is found in the
    // usual way and the refusal alone is made up.
    RefusingHost host(m_fixture->server.get(),
                      "<Data><Abort Success=\"false\" Message=\"Server refuses\" FlowId=\"\" ObjectId=\"Abort\""
                      " FieldName=\"\"/></Data>");
    const QString package = rawPackage("refused.sflow", {{"flow.xml", flowXmlOf("1", "Taken", {}).toUtf8()}});
    QString flowXml;
    QString resultXml;
    QVERIFY(!FlowExportManager::importFlow(package, host, flowXml, resultXml));
    // The refusal comes first and the import's own finding is added to it, so neither replaces the
    // other.
    QCOMPARE(findings(resultXml),
             QStringList({"Abort:Server refuses", "Alert:Flow with name 'Taken' already exists"}));
    // Unlike after an abort, the flow is handed back although it was not stored, already under its
    // new name.
    std::unique_ptr<Flow> returned(Flow::openFromString(flowXml));
    QVERIFY(returned);
    QCOMPARE(returned->getFlowName(), QStringLiteral("Taken (1)"));
}

void tst_FlowImport::concurrentImports()
{
    // Two requests import one package at the same time, three times over:
    // every import is stored under an id and a name of its own.
    const QString package = rawPackage("twin.sflow", {{"flow.xml", flowXmlOf("1", "Twin", {}).toUtf8()}});
    for (int round = 0; round < 3; ++round) {
        bool okA = false;
        bool okB = false;
        QString flowA, resultA, flowB, resultB;
        // Each thread writes to variables of its own and they are read after both waits have
        // returned, so the test needs no lock. What the threads share is the package, which is
        // read, and the host with its server.
        std::unique_ptr<QThread> a(QThread::create(
            [&] { okA = FlowExportManager::importFlow(package, *m_fixture->host, flowA, resultA); }));
        std::unique_ptr<QThread> b(QThread::create(
            [&] { okB = FlowExportManager::importFlow(package, *m_fixture->host, flowB, resultB); }));
        a->start();
        b->start();
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        QVERIFY(okA);
        QVERIFY(okB);
    }
    QStringList names;
    for (const QString &id : m_fixture->server->listLoadedFlows())
        names.append(m_fixture->server->getFlowName(id));
    // Either thread may be first in a round, so the order of the list is not fixed. Three rounds
    // of two imports give six flows: the plain name once and the numbers 1 to 5, with no gap and
    // no repeat.
    names.sort();
    QCOMPARE(names, QStringList({"Twin", "Twin (1)", "Twin (2)", "Twin (3)", "Twin (4)", "Twin (5)"}));
    QCOMPARE(m_fixture->server->listLoadedFlows().size(), 6);
}

// The macro defines main() and needs the class declaration but not the remaining method bodies, so
// it can stand before them.
QTEST_MAIN(tst_FlowImport)
void tst_FlowImport::everyPropertySurvives_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("keys");
    // The type is the row name too, so a failure names the element type at once.
    for (const DeclaredProperties &row : declaredProperties())
        QTest::newRow(row.type) << QString::fromLatin1(row.type) << row.keys;
}

void tst_FlowImport::everyPropertySurvives()
{
    QFETCH(QString, type);
    QFETCH(QStringList, keys);
    // The defaults are looked up by type, and a type without them ends the row here, before the
    // pointer is used.
    const FlowObject *defaults = FlowObject::getStaticObject(type);
    QVERIFY2(defaults, qPrintable(type));

    // Every declared property is in the defaults, described for the
    // property editors: a kind, an editor and a default value.
    QMap<QString, QString> values;
    QStringList fields;
    for (const QString &key : std::as_const(keys)) {
        const FlowObjectField declared = defaults->getField(key);
        QVERIFY2(!declared.isNull(), qPrintable(type + ": " + key));
        // A property whose editor is hidden is not shown for editing, so it has to exist but needs
        // no kind, label or default.
        if (declared.getProperty("Editor") != QLatin1String("hide")) {
            QVERIFY2(declared.hasProperty("Type"), qPrintable(type + ": " + key));
            QVERIFY2(declared.hasProperty("LocalizedTagName"), qPrintable(type + ": " + key));
            QVERIFY2(declared.hasProperty("Default"), qPrintable(type + ": " + key));
        }
        // A default value would prove nothing, because a property lost on the way could be filled
        // in again from the defaults and look intact.
        const QString value = nonDefaultValue(declared, key);
        values.insert(key, value);
        // Escaped because choices and texts come from the defaults and may hold an ampersand or an
        // angle bracket, which would break the XML.
        fields.append(QStringLiteral("<%1>%2</%1>").arg(key, value.toHtmlEscaped()));
    }

    // A flow that sets each property, as another installation exported it.
    std::unique_ptr<Flow> flow = flowFromXml(flowXmlOf(
        "1", "Every " + type, {objectXml("1", type, "E", fields.join(QString()))}, "1"));
    QVERIFY(flow);
    const QString package = m_fixture->root.filePath("every.sflow");
    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));
    QString flowXml;
    QString resultXml;
    FlowExportManager::importFlow(package, *m_fixture->host, flowXml, resultXml);
    // Judged by the findings and by the flow handed back: alerts and infos are accepted, since the
    // made-up values need not fit this server, but a fatal finding is not.
    for (const QString &finding : findings(resultXml))
        QVERIFY2(!finding.startsWith(QLatin1String("Fatal:")), qPrintable(finding));
    std::unique_ptr<Flow> imported(Flow::openFromString(flowXml));
    QVERIFY(imported);
    const QList<FlowObject> objects = imported->getFlowObjects(type);
    QCOMPARE(objects.size(), 1);
    // Goes through the values that were set, so an extra field on the imported object is accepted
    // while a missing or changed one fails with its type and key.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const FlowObjectField field = objects.first().getField(it.key());
        QVERIFY2(!field.isNull(), qPrintable(type + ": " + it.key()));
        QCOMPARE(field.getValue(), it.value());
    }
}

#include "tst_flowimport.moc"
