/*
 * Builds small flows in memory, exports them with FlowExportManager::exportFlow() to ".sflow"
 * packages and judges the result from outside, by unpacking the package and opening what it holds.
 * One set of checks reads manifest.xml through the two local helpers, another opens the packed
 * flow.xml again and compares values in it with those of the loaded flow. The tests share a server
 * fixture and an "out" folder, which init() makes afresh and cleanup() drops, so packages of one
 * row are not there for the next. The export may rewrite values in the packed copy, while the flow
 * passed in has to stay as it was.
 */
#include "flowexporttestsupport.h"
#include "server/flowcheck/flowexportmanager.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/flow/manifest.h"
#include "tests/support/logcapture.h"
#include <QThread>

using namespace DVCore;
using namespace FlowExportTest;

namespace {

// The child elements of the manifest root: "Name=text".
QStringList manifestFields(const QString &path)
{
    // A file that does not open and one that does not parse both give the single entry
    // "unreadable". A comparison then fails with that word in its message, where an empty list
    // could pass for a manifest without fields.
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return {QStringLiteral("unreadable")};
    QStringList fields;
    // Walks the direct children in document order, so comparing the list also pins the order of
    // the fields. An element without text still gives an entry, such as "WendroReleaseType=".
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        fields.append(e.tagName() + QLatin1Char('=') + e.text());
    return fields;
}

// "Path|InternalPath|PropertyType|Plugin" per property set of a manifest.
QStringList manifestSets(const QString &path)
{
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return {QStringLiteral("unreadable")};
    QStringList sets;
    // Searches the whole tree, whereas manifestFields() looks at the root's children only. The
    // sets come in document order.
    const QDomNodeList entries = document.elementsByTagName(QStringLiteral("PropertySet"));
    for (int i = 0; i < entries.count(); ++i) {
        const QDomElement e = entries.item(i).toElement();
        // An attribute that is absent reads as an empty string, so the columns keep their places:
        // a set made from a file ends in "|file|" with nothing after the last bar.
        sets.append(QStringList{e.attribute("Path"), e.attribute("InternalPath"),
                                e.attribute("PropertyType"), e.attribute("Plugin")}
                        .join(QLatin1Char('|')));
    }
    return sets;
}

// Adds a field marked "Opaque", the kind of value the export tries to resolve to a file or to
// settings of a plug-in. The object is a handle on the flow's data: what is set through it shows
// up in the flow that is exported.
FlowObjectField addOpaqueField(FlowObject &object, const QString &name, const QString &value)
{
    FlowObjectField field = object.createField(name);
    field.setProperty(QStringLiteral("Opaque"), QStringLiteral("true"));
    field.setValue(value);
    return field;
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, not just once per slot, so a row can
// damage its folders without touching the next one.
class tst_FlowExport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void minimalPackage();
    void propertySetsInPathOrder();
    void pluginSettingsArePacked();
    void corneringRule_data();
    void corneringRule();
    void hierarchySnapshot_data();
    void hierarchySnapshot();
    void replacesExistingTarget();
    void failures_data();
    void failures();
    void twoExportsToOneFileName();

private:
    // Owns the server environment of the running row: the folder tree, the temp folder setting and
    // the plug-in host passed to exportFlow().
    std::unique_ptr<ServerFixture> m_fixture;
    // The "out" folder below the fixture's root; valid only while m_fixture lives.
    QString m_out;
};

void tst_FlowExport::init()
{
    // Retries of a failed move do not wait.
    FileHandler::setWaitFunction([](int) {});
    m_fixture.reset(new ServerFixture);
    m_out = m_fixture->root.makeFolder(QStringLiteral("out"));
}

// The fixture goes while moves still do not wait; then an empty WaitFunction takes the place of
// the lambda set by init(), which would otherwise stay installed in FileHandler.
void tst_FlowExport::cleanup()
{
    m_fixture.reset();
    FileHandler::setWaitFunction(FileHandler::WaitFunction());
}

void tst_FlowExport::minimalPackage()
{
    TestSupport::LogCapture capture;
    std::unique_ptr<Flow> flow = newFlow("3", "Plain");
    addElement(*flow, "Folder", "1", "In");
    // Taken before the export, since the packed copy can get other values than the loaded flow.
    // Comparing the whole text catches a change to any element, field or property.
    const QString before = flow->toXmlString();
    const QString package = QDir(m_out).filePath("plain.sflow");

    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));
    QCOMPARE(flow->toXmlString(), before); // the loaded flow is not touched
    QVERIFY(capture.contains(SevInfo, "Flow was successfully exported"));

    // An empty result means that the package could not be unpacked, so it is checked before paths
    // are built from it.
    const QString unpacked = unpack(package, m_fixture->root.path());
    QVERIFY(!unpacked.isEmpty());
    QCOMPARE(filesBelow(unpacked), QStringList({"flow.xml", "manifest.xml"}));
    // The full list is compared, order and empty values included. A field added to the manifest,
    // or one that moved, has to be entered here as well.
    QCOMPARE(manifestFields(QDir(unpacked).filePath("manifest.xml")),
             QStringList({"ProductInfo=Lomvard Version 8", "ExportFormatVersion=1.0", "FlowFile=flow.xml",
                          "WendroFlavour=Lomvard", "WendroReleaseVersionNumber=8", "WendroReleaseType=",
                          "WendroReleaseTypeNumber=1", "WendroUpdateVersionNumber=8",
                          "OperatingSystem=Mac OS X"}));
    std::unique_ptr<Flow> packed(Flow::open(QDir(unpacked).filePath("flow.xml")));
    // Stops the test here when the packed flow does not open; the next lines use the pointer.
    QVERIFY(packed);
    QCOMPARE(packed->getId(), QStringLiteral("3"));
    QCOMPARE(packed->getFlowObject("1").getField("Name").getValue(), QStringLiteral("In"));

    QString type;
    QString creator;
    // The package carries its type and creator codes in the file's own metadata, not in its
    // content, so they are read from the package file and not from the unpacked folder.
    QVERIFY(AppleFiles::getTypeAndCreator(package, type, creator));
    QCOMPARE(type, QStringLiteral("flow"));
    QCOMPARE(creator, QStringLiteral("WNDR"));
    // Nothing of the export is left in the temp folder.
    QCOMPARE(QDir(SarocServer::mServerSettings.getTempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

// The numbered folders follow the sorted source paths, not the order in which values are met and
// not the file names. With a/y.kfp, b/x.kfp and c/logo.png, y gets 1, x gets 2 and the logo 3,
// although x is met before y and "logo" sorts before both by name.
void tst_FlowExport::propertySetsInPathOrder()
{
    const QString y = m_fixture->root.writeFile("files/a/y.kfp", "profile y");
    const QString x = m_fixture->root.writeFile("files/b/x.kfp", "profile x");
    const QString image = m_fixture->root.writeFile("files/c/logo.png", "png");
    std::unique_ptr<Flow> flow = newFlow("4", "Sets");
    // Created without the "Opaque" property: a header image is packed all the same, and the check
    // on the packed header below expects the mark to be there afterwards.
    flow->getHeader().createField("ImagePath").setValue(image);
    FlowObject element = addElement(*flow, "Folder", "1", "In");
    // Met first: x, then y, then x again, then a value naming nothing.
    addOpaqueField(element, "Missing", "/no/such/file.kfp");
    addOpaqueField(element, "Second", x);
    addOpaqueField(element, "First", y);
    // Names the same file as "Second". Five values go in (image, missing, x, y, x) and three
    // property sets come out, because a path used twice is packed once and one that names no file
    // is not packed.
    addOpaqueField(element, "Again", x);
    const QString before = flow->toXmlString();

    const QString package = QDir(m_out).filePath("sets.sflow");
    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));
    QCOMPARE(flow->toXmlString(), before);

    const QString unpacked = unpack(package, m_fixture->root.path());
    QCOMPARE(filesBelow(unpacked),
             QStringList({"Property Sets/1/y.kfp", "Property Sets/2/x.kfp", "Property Sets/3/logo.png",
                          "flow.xml", "manifest.xml"}));
    QCOMPARE(manifestSets(QDir(unpacked).filePath("manifest.xml")),
             QStringList({y + "|Property Sets/1/y.kfp|file|", x + "|Property Sets/2/x.kfp|file|",
                          image + "|Property Sets/3/logo.png|file|"}));
    // The manifest and the file list only show names, so one copy is read to see that the content
    // behind a name belongs to that source.
    QFile copy(QDir(unpacked).filePath("Property Sets/2/x.kfp"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("profile x"));

    std::unique_ptr<Flow> packed(Flow::open(QDir(unpacked).filePath("flow.xml")));
    QVERIFY(packed->getHeader().getField("ImagePath").isOpaque());
    // A value that names no file goes into the packed flow unchanged.
    QCOMPARE(packed->getFlowObject("1").getField("Missing").getValue(), QStringLiteral("/no/such/file.kfp"));
}

void tst_FlowExport::pluginSettingsArePacked()
{
    // The host is handed a pointer, so the plug-in has to live through the export below.
    StandInPlugin plugin("Corvane~Tester");
    // The only value the plug-in knows. "Profile A" is therefore packed as its settings, while
    // "Profile B" stays plain text in the packed flow.
    plugin.addKnownValue("Profile A");
    m_fixture->host->addPlugin(&plugin);
    std::unique_ptr<Flow> flow = newFlow("5", "Plugin");
    FlowObject element = addElement(*flow, "Corvane~Tester", "1", "Tester");
    element.getField("Type").setProperty("Uses3rdPartyApplication", "TRUE");
    addOpaqueField(element, "Profile", "Profile A");
    addOpaqueField(element, "Other", "Profile B"); // unknown to the plug-in

    const QString package = QDir(m_out).filePath("plugin.sflow");
    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));
    QCOMPARE(flow->getFlowObject("1").getField("Profile").getValue(), QStringLiteral("Profile A"));

    const QString unpacked = unpack(package, m_fixture->root.path());
    // For a plug-in the first column holds the value the plug-in gave back on export,
    // "exported:Profile A", and the last its name. The packed field holds that same value, which
    // ties it to this manifest entry; the loaded flow keeps "Profile A".
    QCOMPARE(manifestSets(QDir(unpacked).filePath("manifest.xml")),
             QStringList({"exported:Profile A|Property Sets/1/Corvane~Tester.settings|plugin|Corvane~Tester"}));
    QVERIFY(QFileInfo::exists(QDir(unpacked).filePath("Property Sets/1/Corvane~Tester.settings")));
    std::unique_ptr<Flow> packed(Flow::open(QDir(unpacked).filePath("flow.xml")));
    QCOMPARE(packed->getFlowObject("1").getField("Profile").getValue(), QStringLiteral("exported:Profile A"));
    QCOMPARE(packed->getFlowObject("1").getField("Other").getValue(), QStringLiteral("Profile B"));
}

void tst_FlowExport::corneringRule_data()
{
    QTest::addColumn<QString>("cornering");
    QTest::addColumn<QString>("straight");
    // Only a quarter turn either way gives "No". The row with 45 shows that the rule is not
    // "anything but zero": it gives "Yes", as 0 does.
    QTest::newRow("right angle") << "-90" << "No";
    QTest::newRow("ninety") << "90" << "No";
    QTest::newRow("none") << "0" << "Yes";
    QTest::newRow("other") << "45" << "Yes";
}

void tst_FlowExport::corneringRule()
{
    QFETCH(QString, cornering);
    QFETCH(QString, straight);
    std::unique_ptr<Flow> flow = newFlow("6", "Corners");
    const FlowObject a = addElement(*flow, "Folder", "1", "A");
    const FlowObject b = addElement(*flow, "Folder", "2", "B");
    FlowObject connection = addConnection(*flow, "Move", "3", a, b);
    connection.getField("CorneringFactor").setValue(cornering);
    // The two "Editor" properties start out the opposite of what is expected in the package, so
    // the checks below fail if the export leaves them alone. It swaps which field is shown and
    // leaves the cornering value itself as it was.
    connection.getField("CorneringFactor").setProperty("Editor", "inline");
    connection.getField("Straightline").setProperty("Editor", "hide");

    const QString package = QDir(m_out).filePath("corners.sflow");
    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));
    std::unique_ptr<Flow> packed(Flow::open(QDir(unpack(package, m_fixture->root.path())).filePath("flow.xml")));
    const FlowObject exported = packed->getFlowObject("3");
    QCOMPARE(exported.getField("Straightline").getValue(), straight);
    QCOMPARE(exported.getField("Straightline").getProperty("Editor"), QStringLiteral("inline"));
    QCOMPARE(exported.getField("CorneringFactor").getProperty("Editor"), QStringLiteral("hide"));
    QCOMPARE(exported.getField("CorneringFactor").getValue(), cornering);
}

void tst_FlowExport::hierarchySnapshot_data()
{
    QTest::addColumn<QString>("levels");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<QString>("expected"); // item names in document order, "/" for a level down
    // An empty string expects a snapshot without items, and "-" expects no snapshot at all. The
    // folder tree is a/b/c, so two levels give "a" and "a/b" and leave out c. A level count that
    // is not a number behaves like 0.
    QTest::newRow("two levels") << "2" << true << "a,a/b";
    QTest::newRow("one level") << "1" << true << "a";
    QTest::newRow("zero") << "0" << true << "";
    QTest::newRow("not a number") << "many" << true << "";
    QTest::newRow("folder missing") << "2" << false << "-";
}

void tst_FlowExport::hierarchySnapshot()
{
    QFETCH(QString, levels);
    QFETCH(bool, folderExists);
    QFETCH(QString, expected);
    const QString folder = m_fixture->root.filePath("hierarchy/root");
    if (folderExists) {
        m_fixture->root.makeFolder("hierarchy/root/a/b/c");
        m_fixture->root.makeFolder("hierarchy/root/.hidden");
        // The link leads back to the parent of the folder being read, so following it would go
        // round in circles. Neither it nor ".hidden" is in the expected names.
        QVERIFY(QFile::link(m_fixture->root.filePath("hierarchy"), folder + "/loop"));
    }
    std::unique_ptr<Flow> flow = newFlow("7", "Hierarchy");
    FlowObject element = addElement(*flow, "SubmitHierarchy", "1", "Submit");
    // The element's own "Path" (its defaults carry one), not a second one.
    FlowObjectField path = element.getField("Path", true);
    // The value is only a placeholder for an auto-managed path; the folder to be read stands in
    // the "AutomanagedPath" property.
    path.setValue("#automanaged#");
    path.setProperty("AutomanagedPath", folder);
    element.getField("SubfolderLevels", true).setValue(levels);
    element.createField("SubfoldersHierarchy");

    const QString package = QDir(m_out).filePath("hierarchy.sflow");
    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));
    std::unique_ptr<Flow> packed(Flow::open(QDir(unpack(package, m_fixture->root.path())).filePath("flow.xml")));
    const QString snapshot = packed->getFlowObject("1").getField("SubfoldersHierarchy").getValue();
    // A missing folder leaves the field empty, which is not a parsable document, so the test ends
    // before the XML checks.
    if (expected == "-") {
        QCOMPARE(snapshot, QString());
        return;
    }
    QDomDocument document;
    QVERIFY2(document.setContent(snapshot), qPrintable(snapshot));
    QCOMPARE(document.documentElement().tagName(), QStringLiteral("HierarchyDocument"));
    QStringList items;
    // The type is spelled out as std::function because the lambda calls itself by name, which it
    // could not do if declared with auto. For a/b it adds "a", goes down with the prefix "a/" and
    // adds "a/b", which joins to "a,a/b".
    const std::function<void(const QDomElement &, const QString &)> walk = [&](const QDomElement &parent,
                                                                              const QString &prefix) {
        for (QDomElement e = parent.firstChildElement("HierarchyItem"); !e.isNull();
             e = e.nextSiblingElement("HierarchyItem")) {
            items.append(prefix + e.attribute("Name"));
            walk(e, prefix + e.attribute("Name") + "/");
        }
    };
    walk(document.documentElement(), QString());
    QCOMPARE(items.join(','), expected);
}

void tst_FlowExport::replacesExistingTarget()
{
    // Plain text stands where the package should go. Unpacking fails if the export leaves that
    // file in place or adds to it.
    const QString package = m_fixture->root.writeFile("out/again.sflow", "not a package");
    std::unique_ptr<Flow> flow = newFlow("8", "Again");
    addElement(*flow, "Folder", "1", "In");
    QVERIFY(FlowExportManager::exportFlow(*flow, package, *m_fixture->host));
    const QString unpacked = unpack(package, m_fixture->root.path());
    QVERIFY(!unpacked.isEmpty());
    QCOMPARE(filesBelow(unpacked), QStringList({"flow.xml", "manifest.xml"}));
}

void tst_FlowExport::failures_data()
{
    QTest::addColumn<bool>("removeTemp");
    QTest::addColumn<QString>("target");
    // Each row breaks another step: the temp folder to work in, the folder to deliver to, and the
    // target's file name, which is empty after "out/".
    QTest::newRow("no temp folder") << true << "out/x.sflow";
    QTest::newRow("target folder missing") << false << "missing/folder/x.sflow";
    QTest::newRow("no file name") << false << "out/";
}

void tst_FlowExport::failures()
{
    QFETCH(bool, removeTemp);
    QFETCH(QString, target);
    const QString temp = SarocServer::mServerSettings.getTempFolder();
    if (removeTemp)
        QVERIFY(QDir(temp).removeRecursively());
    TestSupport::LogCapture capture;
    std::unique_ptr<Flow> flow = newFlow("9", "Fails");
    QVERIFY(!FlowExportManager::exportFlow(*flow, m_fixture->root.filePath(target), *m_fixture->host));
    QVERIFY(capture.contains(SevError, "Failed to export flow"));
    QVERIFY(!QFileInfo::exists(m_fixture->root.filePath("out/x.sflow")));
    // Where the temp folder still exists, a failed export has to leave it as empty as a successful
    // one does. In the other row it was removed, so there is nothing to list.
    if (!removeTemp)
        QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_FlowExport::twoExportsToOneFileName()
{
    // Two requests export different flows to packages of one file name at
    // the same time; each package holds its own flow.
    const QString first = m_fixture->root.makeFolder("out/one") + "/same.sflow";
    const QString second = m_fixture->root.makeFolder("out/two") + "/same.sflow";
    std::unique_ptr<Flow> flowA = newFlow("10", "A");
    std::unique_ptr<Flow> flowB = newFlow("11", "B");
    // Both flows use the ids 1 to 200, so only the names tell their elements apart, and the count
    // of 200 at the end shows that nothing was added to B's package.
    for (int i = 1; i <= 200; ++i) {
        addElement(*flowA, "Folder", QString::number(i), "A" + QString::number(i));
        addElement(*flowB, "Folder", QString::number(i), "B" + QString::number(i));
    }
    // From the second round on, each export also replaces the package of the round before.
    for (int round = 0; round < 5; ++round) {
        bool okA = false;
        bool okB = false;
        // The lambdas write to okA and okB by reference. The flags are read only after wait() has
        // returned, which orders the accesses without a lock.
        std::unique_ptr<QThread> a(QThread::create([&] { okA = FlowExportManager::exportFlow(*flowA, first, *m_fixture->host); }));
        std::unique_ptr<QThread> b(QThread::create([&] { okB = FlowExportManager::exportFlow(*flowB, second, *m_fixture->host); }));
        a->start();
        b->start();
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        QVERIFY(okA);
        QVERIFY(okB);
        // The packages have the same file name, so each is unpacked below a folder of its own.
        std::unique_ptr<Flow> packedA(Flow::open(QDir(unpack(first, m_fixture->root.path() + "/ua")).filePath("flow.xml")));
        std::unique_ptr<Flow> packedB(Flow::open(QDir(unpack(second, m_fixture->root.path() + "/ub")).filePath("flow.xml")));
        QVERIFY(packedA && packedB);
        QCOMPARE(packedA->getFlowName(), QStringLiteral("A"));
        QCOMPARE(packedB->getFlowName(), QStringLiteral("B"));
        QCOMPARE(packedB->getFlowObjects().size(), 200);
    }
}

// Supplies main() with an application object. The class is declared in a source file, so its moc
// output has to be included after it.
QTEST_MAIN(tst_FlowExport)
#include "tst_flowexport.moc"
