/*
 * Checks flow objects at field level: reading and writing values, the defaults that stand in for
 * missing fields, and how reads behave while the flow is being changed. Defaults come from
 * built-in resources or from plug-ins registered with setStaticPlugin; a connection finds its own
 * through its type and the type of the element named in its Sourceobject. They are shared by the
 * whole process, so cleanup drops them after each test. The later slots first repeat a read so
 * that it may be cached, then edit the flow in different ways and expect the next read to show the
 * change, also across threads.
 */
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "tests/support/logcapture.h"
#include <QFile>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

using DVCore::Flow;
using DVCore::FlowObject;
using DVCore::FlowObjectField;

namespace {

// Takes a pointer so that the results of getStaticConnection and loadObject can be passed as they
// are. A null pointer gives an empty list, and the comparison then fails with readable output
// where a null access would crash.
QStringList fieldNames(const FlowObject *object)
{
    QStringList names;
    if (!object)
        return names;
    const QList<FlowObjectField> fields = object->getFields();
    for (const FlowObjectField &field : fields)
        names.append(field.getName());
    return names;
}

// The same for a ready list of fields. Duplicates are kept, which dependentFields relies on for a
// field that is listed twice.
QStringList names(const QList<FlowObjectField> &fields)
{
    QStringList result;
    for (const FlowObjectField &field : fields)
        result.append(field.getName());
    return result;
}

// These lists give the fields in the order of the built-in defaults, and the tests compare that
// order. Filter adds its two masks after Hold, TrafficLight puts its two fields before Hold, and
// NoOp has no Hold at all.
const QStringList s_moveFields = {"Type", "Name", "Straightline", "CorneringFactor",
                                  "Sourceobject", "Destobject", "Hold"};
const QStringList s_filterFields = {"Type", "Name", "Straightline", "CorneringFactor", "Sourceobject",
                                    "Destobject", "Hold", "IncludeMask", "ExcludeMask"};
const QStringList s_trafficLightFields = {"Type", "Name", "Straightline", "CorneringFactor", "Sourceobject",
                                          "Destobject", "TrafficType", "DatasetName", "Hold"};
const QStringList s_noOpFields = {"Type", "Name", "Straightline", "CorneringFactor", "Sourceobject",
                                  "Destobject"};

// Any other type falls through to the NoOp list, so a new connection type needs its own branch
// here before it is tested.
QStringList connectionFields(const QString &type)
{
    if (type == "Move")
        return s_moveFields;
    if (type == "Filter")
        return s_filterFields;
    if (type == "TrafficLight")
        return s_trafficLightFields;
    return s_noOpFields;
}

// A flow with one element of `type` (id 1) and a connection of
// `connectionType` leaving it (id 2) that holds only its type and source.
std::unique_ptr<Flow> flowWithConnection(const QString &type, const QString &connectionType)
{
    // Both ids are free, so createFromXml keeps them, and the connection's Sourceobject 1 really
    // points at the element.
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    flow->createFromXml(QStringLiteral("<Object Id=\"1\" Class=\"object\"><Fields><Type>%1</Type></Fields></Object>")
                            .arg(type));
    // The fields left out, such as Hold or Destobject, are the point: reading them has to go from
    // the connection to its source, and from the two types to a default.
    flow->createFromXml(QStringLiteral("<Object Id=\"2\" Class=\"connection\"><Fields><Type>%1</Type>"
                                       "<Sourceobject>1</Sourceobject></Fields></Object>")
                            .arg(connectionType));
    return flow;
}

} // namespace

// Qt Test calls cleanup after each test, and for tests with a table after each row. Tests may
// therefore register plug-ins without affecting the next one.
class tst_FlowObject : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void subType_data();
    void subType();
    void dependentFields();
    void addCreateRemoveFields();
    void values();
    void objectXmlAndIds();
    void getFieldsSkipsNonElements();
    void nullHandles();
    void elementDefaults_data();
    void elementDefaults();
    void defaultsAreCached();
    void connectionDefaults_data();
    void connectionDefaults();
    void creationFromDefaults();
    void noCreationWithoutDefaults();
    void plugins();
    void injectProperties();
    void folderPath();
    void concurrentReadersWithCreation();
    void readsLeaveTheFlowAsItIs();
    void editSeenAtOnce_data();
    void editSeenAtOnce();
    void editOnAnotherThreadSeenAtOnce();
    void lookupByIdSeesEdits_data();
    void lookupByIdSeesEdits();
    void connectionsSeeEdits_data();
    void connectionsSeeEdits();
};

void tst_FlowObject::cleanup()
{
    // Drops the registered plug-ins together with the cached defaults. Pointers from
    // getStaticObject and getStaticConnection belong to that store, so no test may keep one beyond
    // its own end.
    FlowObject::finalize();
}

// A non-empty Subtype wins; otherwise the first non-empty item of the Editor list counts; with
// neither, the subtype is empty.
void tst_FlowObject::subType_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("subType");
    QTest::newRow("subtype wins") << "Subtype=\"automanaged\" Editor=\"inline\"" << "automanaged";
    // Split at the semicolons this gives "", "inline" and "choosefile". The empty item is skipped,
    // so the result is "inline".
    QTest::newRow("empty first editor item") << "Editor=\";inline;choosefile\"" << "inline";
    // An empty Subtype counts as missing, so the Editor value is used.
    QTest::newRow("empty subtype") << "Subtype=\"\" Editor=\"hide\"" << "hide";
    QTest::newRow("neither") << "" << "";
}

void tst_FlowObject::subType()
{
    QFETCH(QString, attributes);
    QFETCH(QString, subType);
    Flow flow;
    // The attributes are pasted into the start tag. The row without any gives "<F >", which is
    // still well-formed.
    QVERIFY(flow.loadFromString("<Data><Object Id=\"1\" Class=\"object\"><Fields><F " + attributes
                                + ">v</F></Fields></Object></Data>"));
    QCOMPARE(flow.getFlowObject("1").getField("F").getSubType(), subType);
}

void tst_FlowObject::dependentFields()
{
    // The pointer refers to the shared default and must not be deleted. The built-in Folder is
    // used to show that the shipped resource really carries these dependencies.
    FlowObject *folder = FlowObject::getStaticObject("Folder");
    QVERIFY(folder);
    QCOMPARE(names(folder->getFieldsDepended("TimeOfDayWindow", "Yes")),
             QStringList({"AllowFromHour", "AllowToHour"}));
    QVERIFY(folder->getFieldsDepended("TimeOfDayWindow", "No").isEmpty());

    Flow flow;
    // M holds "x", a value that is never asked for: the method compares with the value passed in,
    // not with the field's present one. Dependencyvalue is a list split at semicolons, so A
    // accepts both the empty value and "Yes".
    QVERIFY(flow.loadFromString("<Data><Object Id=\"1\" Class=\"object\"><Fields>"
                                "<M>x</M>"
                                "<A Dependency=\"M\" Dependencyvalue=\";Yes\"/>"
                                "<B Dependency=\"M\" Dependencyvalue=\"Yes;Yes\"/>"
                                "<C Dependency=\"m\" Dependencyvalue=\"Yes\"/>"
                                "</Fields></Object></Data>"));
    const FlowObject object = flow.getFlowObject("1");
    QCOMPARE(names(object.getFieldsDepended("M", "")), QStringList{"A"});
    // B lists "Yes" twice and is therefore returned twice. C is missing because it depends on "m",
    // and names are matched with case.
    QCOMPARE(names(object.getFieldsDepended("M", "Yes")), QStringList({"A", "B", "B"}));
    QCOMPARE(names(object.getFieldsDepended("M", "yes")), QStringList());
}

void tst_FlowObject::addCreateRemoveFields()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    FlowObject object = flow->createFromXml("<Object Class=\"object\"><Fields><Type>X</Type></Fields></Object>");
    // The second object's Type differs in value and attribute, yet adding it is refused, because
    // the name alone decides.
    FlowObject other = flow->createFromXml("<Object Class=\"object\"><Fields><Type Editor=\"hide\">Y</Type>"
                                           "<Extra A=\"1\">e</Extra></Fields></Object>");
    const QString before = object.toXmlString();

    TestSupport::LogCapture log;
    QVERIFY(!object.addField(other.getField("Type")));
    QVERIFY(log.contains(DVCore::SevAssert, "Flow object already has such a field: Type", "FlowObject::addField"));
    QCOMPARE(object.toXmlString(), before);

    QVERIFY(object.addField(other.getField("Extra")));
    QCOMPARE(object.getField("Extra").getProperty("A"), QString("1"));
    // Changing the added field must not reach the object it came from.
    object.getField("Extra").setValue("changed", false);
    QCOMPARE(other.getField("Extra").getValue(), QString("e")); // a deep copy

    // Adding a null field is refused when the object has fields.
    log.clear();
    QVERIFY(!object.addField(FlowObjectField()));
    QVERIFY(log.contains(DVCore::SevAssert, "Flow object already has such a field: ", "FlowObject::addField"));

    log.clear();
    // createField is more lenient than addField: a name that exists leads to a debug message, and
    // a second field with the same name is appended all the same.
    object.createField("Type").setValue("second", false);
    QVERIFY(log.contains(DVCore::SevDebug, "Flow object already contains such field: Type",
                         "FlowObject::createField"));
    QCOMPARE(fieldNames(&object), QStringList({"Type", "Extra", "Type"}));

    // A field removed from the object stays usable and can be put back.
    const FlowObjectField extra = object.getField("Extra");
    object.removeField("Type");
    // One call removed both Type fields, the original and the one appended by createField.
    QCOMPARE(fieldNames(&object), QStringList{"Extra"});
    object.removeField("Extra");
    // The handle keeps the removed element alive, so its value can still be read and it can be
    // added again below.
    QCOMPARE(extra.getValue(), QString("changed"));
    QVERIFY(object.addField(extra));
    QCOMPARE(fieldNames(&object), QStringList{"Extra"});

    object.createField("A");
    object.removeAllFields();
    QVERIFY(fieldNames(&object).isEmpty());
    // The Fields element itself has to stay, empty, because it is where later fields are placed.
    QVERIFY(object.toXmlString().contains("<Fields/>"));
}

void tst_FlowObject::values()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    FlowObject object = flow->createFromXml("<Object Class=\"object\"><Fields><Type>X</Type></Fields></Object>");
    FlowObjectField field = object.createField("Text");
    // The true flag stores the text as a CDATA section, so the markup characters appear unescaped
    // in the XML.
    field.setValue("a <b> & c", true);
    QCOMPARE(field.getValue(), QString("a <b> & c"));
    QVERIFY(object.toXmlString().contains("<![CDATA[a <b> & c]]>"));
    // A plain value replaces the CDATA node instead of standing next to it, otherwise the old text
    // would still be part of the value.
    field.setValue("plain", false);
    QCOMPARE(field.getValue(), QString("plain"));
    QVERIFY(!object.toXmlString().contains("CDATA"));
    field.setValue(QString(), false);
    QCOMPARE(field.getValue(), QString());

    // The flag is read without regard to case, so "TRUE" counts, while setOpaque below writes
    // "true" in small letters.
    field.setProperty("Opaque", "TRUE");
    QVERIFY(field.isOpaque());
    field.removeProperty("Opaque");
    QVERIFY(!field.isOpaque());
    QVERIFY(!field.hasProperty("Opaque"));
    field.setOpaque();
    QCOMPARE(field.getProperty("Opaque"), QString("true"));
    field.setProperty("Editor", "inline");
    QStringList properties = field.propertyNames();
    // The order in which attributes are listed is not fixed, so the names are sorted before the
    // comparison.
    properties.sort();
    QCOMPARE(properties, QStringList({"Editor", "Opaque"}));

    // A value that spans several nodes keeps the later ones.
    Flow multi;
    QVERIFY(multi.loadFromString("<Data><Object Id=\"1\"><Fields><V>a<![CDATA[b]]>c</V></Fields></Object></Data>"));
    FlowObjectField v = multi.getFlowObject("1").getField("V");
    QCOMPARE(v.getValue(), QString("abc"));
    // The value consists of the nodes a, b and c. Setting it removes the first one and appends the
    // new text after the rest, which leaves b, c and x.
    v.setValue("x", false);
    QCOMPARE(v.getValue(), QString("bcx")); // the new text is appended
}

void tst_FlowObject::objectXmlAndIds()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F1"));
    FlowObject object = flow->createFromXml("<Object Id=\"5\" Class=\"object\"><Fields><Type>X</Type></Fields></Object>");
    QCOMPARE(object.getUniqueId(), QString("F1_5"));
    QDomDocument document;
    // The object's text must be a complete document by itself, with Object as its root, so that it
    // can be passed on to createFromXml.
    QVERIFY(document.setContent(object.toXmlString()));
    QCOMPARE(document.documentElement().tagName(), QString("Object"));

    // clone2 returns a handle by value and clone a heap object that the caller owns. Both are cut
    // off from the flow, so changing them alters neither the value nor the id found there.
    FlowObject copy = object.clone2();
    copy.getField("Type").setValue("Changed", false);
    QCOMPARE(flow->getFlowObject("5").getField("Type").getValue(), QString("X"));
    std::unique_ptr<FlowObject> heap(object.clone());
    heap->setProperty("Id", "9");
    QVERIFY(!flow->hasFlowObject("9"));
    QCOMPARE(object.getProperty("Id"), QString("5"));
    // The object itself is a handle into the flow's document, so this change is visible to a fresh
    // lookup by id.
    object.setProperty("Priority", "3");
    QCOMPARE(flow->getFlowObject("5").getProperty("Priority"), QString("3"));
}

void tst_FlowObject::getFieldsSkipsNonElements()
{
    Flow flow;
    // The parser keeps the comment as a node between A and B. getFields has to step over it, with
    // a debug message, and still reach B.
    QVERIFY(flow.loadFromString("<Data><Object Id=\"1\"><Fields><A/><!-- note --><B/></Fields></Object></Data>"));
    TestSupport::LogCapture log;
    const FlowObject object = flow.getFlowObject("1");
    QCOMPARE(fieldNames(&object), QStringList({"A", "B"}));
    QVERIFY(log.contains(DVCore::SevDebug, "Node should be an element", "FlowObject::getFields"));
}

// A default-built handle refers to no element. Reads give empty results, writes are dropped
// without an error, and neither createField nor a read with creation switched on brings anything
// into being.
void tst_FlowObject::nullHandles()
{
    FlowObject object;
    QVERIFY(object.isNull());
    QCOMPARE(object.getProperty("Id"), QString());
    QVERIFY(object.getFields().isEmpty());
    QVERIFY(object.getField("Type", true).isNull());
    QVERIFY(object.createField("X").isNull());
    FlowObjectField field;
    QVERIFY(field.isNull());
    QCOMPARE(field.getValue(), QString());
    field.setValue("x", false);
    field.setProperty("a", "b");
    QCOMPARE(field.getProperty("a"), QString());
    QCOMPARE(field.getSubType(), QString());
}

// Each row describes a shipped element type. In the injected column "-" means that there is no
// resource for it, while an empty text means that the resource exists but adds no fields. An empty
// connection type means that the default has no ConnectionType field.
void tst_FlowObject::elementDefaults_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("injected"); // "-" no resource, else ","-list
    QTest::addColumn<QString>("connectionType");

    QTest::newRow("Checkpoint") << "Checkpoint" << "Communication" << "" << "Move";
    QTest::newRow("FTPReceive") << "FTPReceive" << "Communication" << "IncludeFolderMask,ExcludeFolderMask" << "Filter";
    QTest::newRow("FTPSend") << "FTPSend" << "Communication" << "Success,Error" << "TrafficLight";
    QTest::newRow("MailReceive") << "MailReceive" << "Communication" << "" << "Move";
    QTest::newRow("MailSend") << "MailSend" << "Communication" << "Success,Error" << "TrafficLight";
    QTest::newRow("SubmitPoint") << "SubmitPoint" << "Communication" << "" << "Filter";
    QTest::newRow("Application") << "Application" << "Basics" << "-" << "NoOp";
    QTest::newRow("ArchiveHierarchy") << "ArchiveHierarchy" << "Basics" << "-" << "";
    QTest::newRow("Folder") << "Folder" << "Basics" << "-" << "";
    QTest::newRow("JobDismantler") << "JobDismantler" << "Basics" << "IncludeFolderMask,ExcludeFolderMask" << "Filter";
    QTest::newRow("ProblemFilesFolder") << "ProblemFilesFolder" << "Basics" << "" << "Filter";
    QTest::newRow("SubmitHierarchy") << "SubmitHierarchy" << "Basics" << "IncludeFolderMask,ExcludeFolderMask" << "Filter";
    QTest::newRow("ExportMetadata") << "ExportMetadata" << "Metadata" << "Success,Warning,Error" << "TrafficLight";
    QTest::newRow("JDFPickup") << "JDFPickup" << "Metadata" << "" << "Move";
    QTest::newRow("OpaquePickup") << "OpaquePickup" << "Metadata" << "" << "Move";
    QTest::newRow("XMLPickup") << "XMLPickup" << "Metadata" << "" << "Move";
    QTest::newRow("XMPPickup") << "XMPPickup" << "Metadata" << "" << "Move";
    QTest::newRow("XSLTTransform") << "XSLTTransform" << "Metadata" << "" << "Move";
    QTest::newRow("Compress") << "Compress" << "Tools" << "" << "Move";
    QTest::newRow("FileType") << "FileType" << "Tools" << "" << "Move";
    QTest::newRow("RecycleBin") << "RecycleBin" << "Tools" << "-" << "";
    QTest::newRow("ScriptElement") << "ScriptElement" << "Tools" << "-" << "";
    QTest::newRow("Uncompress") << "Uncompress" << "Tools" << "" << "Move";
}

void tst_FlowObject::elementDefaults()
{
    QFETCH(QString, type);
    QFETCH(QString, group);
    QFETCH(QString, injected);
    QFETCH(QString, connectionType);

    // This type is stored under a different resource name, yet the Type inside the file is still
    // the real one. loadObject below is called with the type, so it has to know about this
    // exception itself.
    const QString resourceName = type == "ProblemFilesFolder" ? QString("ProblemJobsFolder") : type;
    const QString prefix = ":/Designer/Resources/Flow/" + group + "/xml_" + resourceName;
    // Checks the resources first, so that a file missing from the build is reported as such and
    // not as a failed lookup further down.
    QVERIFY(QFile::exists(prefix + "Defaults.xml"));
    QCOMPARE(QFile::exists(prefix + "Injected.xml"), injected != "-");

    FlowObject *defaults = FlowObject::getStaticObject(type);
    QVERIFY(defaults);
    QCOMPARE(defaults->getProperty("Class"), QString("object"));
    QCOMPARE(defaults->getField("Type").getValue(), type);
    QCOMPARE(defaults->getField("Type").getProperty("Editor"), QString("hide"));
    QCOMPARE(defaults->getField("ConnectionType").getValue(), connectionType);
    // A missing field also reads as an empty string, so the comparison above cannot tell "absent"
    // from "empty". This one does.
    QCOMPARE(defaults->hasField("ConnectionType"), !connectionType.isEmpty());
    if (type == "Folder")
        QCOMPARE(defaults->getField("Path").getValue(), QString("#automanaged#"));
    if (type == "ScriptElement") {
        for (const char *name : {"Name", "ScriptPackage", "Xpos", "Ypos"})
            QVERIFY2(defaults->hasField(name), name);
    }

    // The last argument picks the resource: false loads the one ending in "Injected", true the one
    // ending in "Defaults". The caller owns the result, and a missing resource gives null.
    std::unique_ptr<FlowObject> injectedObject(
        FlowObject::loadObject(type, ":/Designer/Resources/Flow/" + group + "/xml_", false));
    if (injected == "-") {
        QVERIFY(!injectedObject);
    } else {
        QVERIFY(injectedObject);
        QCOMPARE(injectedObject->getProperty("Class"), QString("injected"));
        // Joined with commas, the names must match the column in order as well. An existing
        // resource without fields gives an empty string, which matches an empty column.
        QCOMPARE(fieldNames(injectedObject.get()).join(','), injected);
    }
    // The injected fields follow every connection type's own fields.
    for (const QString &kind : {QString("Move"), QString("Filter"), QString("TrafficLight"), QString("NoOp")}) {
        // All four types are tried with each element, not just the one named in its
        // ConnectionType, because the injected fields depend on the element alone.
        const FlowObject *connection = FlowObject::getStaticConnection(type, kind);
        QVERIFY(connection);
        QStringList expected = connectionFields(kind);
        // Splitting an empty string would give a list with one empty name, so that case has to be
        // left out.
        if (injected != "-" && !injected.isEmpty())
            expected += injected.split(',');
        QCOMPARE(fieldNames(connection), expected);
    }
}

void tst_FlowObject::defaultsAreCached()
{
    TestSupport::LogCapture log;
    FlowObject *first = FlowObject::getStaticObject("Folder");
    QVERIFY(first);
    // Comparing the pointers shows that the second call returned the stored default and did not
    // build a new one.
    QCOMPARE(FlowObject::getStaticObject("Folder"), first);
    // Asked twice, because the answer "no such type" has to hold on repeated calls as well.
    QVERIFY(!FlowObject::getStaticObject("NoSuchType"));
    QVERIFY(!FlowObject::getStaticObject("NoSuchType"));
    QCOMPARE(FlowObject::getStaticObject("ProblemFilesFolder")->getField("Type").getValue(),
             QString("ProblemFilesFolder"));
    FlowObject *connection = FlowObject::getStaticConnection("FTPSend", "Move");
    QCOMPARE(FlowObject::getStaticConnection("FTPSend", "Move"), connection);
    QVERIFY(!FlowObject::getStaticConnection("FTPSend", "NoSuchConnection"));
    // Covers all lookups above, including the unknown types: having no default is a normal answer
    // and not worth a message.
    QCOMPARE(log.count(), 0);

    // Objects from loadObject belong to the caller and are fresh copies.
    std::unique_ptr<FlowObject> loaded(FlowObject::loadObject("Folder", ":/Designer/Resources/Flow/Basics/xml_", true));
    QVERIFY(loaded && loaded.get() != first);
    // Folder exists, but in another directory. loadObject looks only below the prefix it is given.
    QVERIFY(!FlowObject::loadObject("Folder", ":/Designer/Resources/Flow/Communication/xml_", true));
}

void tst_FlowObject::connectionDefaults_data()
{
    QTest::addColumn<QString>("elementType");
    QTest::addColumn<QString>("connectionType");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("FTPSend TrafficLight") << "FTPSend" << "TrafficLight"
                                          << s_trafficLightFields + QStringList{"Success", "Error"};
    // Success and Error come from the element, so they are added to a Move connection too,
    // although the default type for FTPSend is TrafficLight.
    QTest::newRow("FTPSend Move") << "FTPSend" << "Move" << s_moveFields + QStringList{"Success", "Error"};
    QTest::newRow("Folder Move") << "Folder" << "Move" << s_moveFields;
    QTest::newRow("Folder Filter") << "Folder" << "Filter" << s_filterFields;
    // An element type without a default still gives a usable connection: the plain fields of its
    // type with nothing injected.
    QTest::newRow("unknown NoOp") << "Unknown" << "NoOp" << s_noOpFields;
}

void tst_FlowObject::connectionDefaults()
{
    QFETCH(QString, elementType);
    QFETCH(QString, connectionType);
    QFETCH(QStringList, fields);
    const FlowObject *connection = FlowObject::getStaticConnection(elementType, connectionType);
    QVERIFY(connection);
    QCOMPARE(connection->getProperty("Class"), QString("connection"));
    // The Type of a connection default is the connection's own type, not that of the element it
    // leaves.
    QCOMPARE(connection->getField("Type").getValue(), connectionType);
    QCOMPARE(fieldNames(connection), fields);
}

void tst_FlowObject::creationFromDefaults()
{
    // The connection starts with Type and Sourceobject only. Its source is a JobDismantler, whose
    // injected fields include both folder masks.
    std::unique_ptr<Flow> flow = flowWithConnection("JobDismantler", "Filter");
    const FlowObject connection = flow->getFlowObject("2");
    QVERIFY(connection.getField("IncludeFolderMask").isNull());
    // Without the flag the field above was null. With it, the default is found through the
    // connection's type and its source's type, and the field is copied into the connection.
    const FlowObjectField mask = connection.getField("IncludeFolderMask", true);
    QVERIFY(!mask.isNull());
    QCOMPARE(mask.getValue(), QString("All Folders"));
    // The subtype comes from an attribute, so this shows that the default's attributes are copied
    // along with its text.
    QCOMPARE(mask.getSubType(), QString("allfolders"));
    // Reading a value as a string also falls back to the default but adds nothing to the object.
    QCOMPARE(connection.getFieldAsString("ExcludeFolderMask"), QString("No Folders"));
    QCOMPARE(connection.getFieldAsString("IncludeMask"), QString("All Files"));
    // The field asked for with creation on stays in the flow and goes last;
    // the reads of the other defaults left the flow as it was.
    QCOMPARE(flow->getFlowObject("2").getFields().last().getName(), QString("IncludeFolderMask"));
    QCOMPARE(connection.getField("IncludeFolderMask", true).getValue(), QString("All Folders"));
    // Type, Sourceobject and the one created mask make three. The repeated request has to find
    // that mask again and not append a second one.
    QCOMPARE(flow->getFlowObject("2").getFields().size(), 3);
    QVERIFY(connection.getField("IncludeMask").isNull());

    // An element reads its own default.
    const FlowObject element = flow->getFlowObject("1");
    QVERIFY(!element.uses3rdPartyApplication());
    QVERIFY(element.hasField("Type"));
    QCOMPARE(element.getFieldAsString("ConnectionType"), QString("Filter"));
    // Creation needs a default to copy. A name that the default does not have gives a null field,
    // not an empty new one.
    QVERIFY(element.getField("NoSuchField", true).isNull());
}

// Finding a default needs a chain: a connection's Sourceobject, the source's Type, and a default
// for that type. Each case breaks another link, and the result is a null field each time.
void tst_FlowObject::noCreationWithoutDefaults()
{
    // A connection without "Sourceobject".
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    FlowObject connection = flow->createFromXml(
        "<Object Class=\"connection\"><Fields><Type>Move</Type></Fields></Object>");
    QVERIFY(connection.getField("Hold", true).isNull());
    // A connection whose source has no "Type".
    flow->createFromXml("<Object Id=\"7\" Class=\"object\"><Fields/></Object>");
    // The source can now be found, but it has no Type, so the search stops one step later than
    // before.
    connection.createField("Sourceobject").setValue("7", false);
    QVERIFY(connection.getField("Hold", true).isNull());
    // An element whose type has no default.
    FlowObject element = flow->createFromXml("<Object Class=\"object\"><Fields><Type>Nothing</Type></Fields></Object>");
    QVERIFY(element.getField("Name", true).isNull());
    // The flow header never gets fields.
    QVERIFY(flow->getHeader().getField("Name", true).isNull());
    QVERIFY(!flow->getHeader().hasField("Name"));
}

void tst_FlowObject::plugins()
{
    TestSupport::LogCapture log;
    const QString noConnection =
        "<Object Class=\"object\"><Fields><Type>PlugA</Type><Mode>fast</Mode></Fields></Object>";
    // The result is false because PlugA names no ConnectionType, so no connection default can be
    // set up. The element's own default is registered all the same, as the next two checks show.
    QVERIFY(!FlowObject::setStaticPlugin(noConnection, "<Object/>"));
    QVERIFY(FlowObject::getStaticObject("PlugA"));
    QCOMPARE(FlowObject::getStaticObject("PlugA")->getField("Mode").getValue(), QString("fast"));

    const QString withConnection =
        "<Object Class=\"object\"><Fields><Type Uses3rdPartyApplication=\"True\">PlugB</Type>"
        "<ConnectionType>Filter</ConnectionType></Fields></Object>";
    // Hold stands in the middle because a Filter connection already has it. Error after it shows
    // that one refused field does not end the loop.
    const QString injected = "<Object Class=\"injected\"><Fields><Success>Yes</Success><Hold>Yes</Hold>"
                             "<Error>Yes</Error></Fields></Object>";
    // True means that both the element's default and the one for its connection type are now in
    // place.
    QVERIFY(FlowObject::setStaticPlugin(withConnection, injected));
    // "Hold" is refused (the connection has it) and the next field still comes in.
    QVERIFY(log.contains(DVCore::SevAssert, "Flow object already has such a field: Hold", "FlowObject::addField"));
    const QStringList pluginFields = s_filterFields + QStringList{"Success", "Error"};
    QCOMPARE(fieldNames(FlowObject::getStaticConnection("PlugB", "Filter")), pluginFields);
    // Another connection type of the plug-in gets the plain default.
    QCOMPARE(fieldNames(FlowObject::getStaticConnection("PlugB", "Move")), s_moveFields);

    std::unique_ptr<Flow> flow = flowWithConnection("PlugB", "Filter");
    // The mark travels with elements built from the default.
    QVERIFY(!flow->getFlowObject("1").uses3rdPartyApplication());
    QVERIFY(flow->createFromXml(FlowObject::getStaticObject("PlugB")->toXmlString()).uses3rdPartyApplication());
    // The connection holds neither Error nor a hint at the plug-in. The value is found by way of
    // its source's type, PlugB, and its own type, Filter.
    QCOMPARE(flow->getFlowObject("2").getFieldAsString("Error"), QString("Yes"));

    // A later registration replaces the default; the earlier one stays valid.
    FlowObject *earlier = FlowObject::getStaticObject("PlugB");
    QVERIFY(FlowObject::setStaticPlugin(withConnection, injected));
    // Comparing the addresses is meaningful only because the earlier default still exists: a freed
    // one could have had its address used again.
    QVERIFY(FlowObject::getStaticObject("PlugB") != earlier);
    QCOMPARE(earlier->getField("Type").getValue(), QString("PlugB"));

    log.clear();
    // If the element's own XML cannot be parsed, nothing can be registered, and the parse error is
    // the first message.
    QVERIFY(!FlowObject::setStaticPlugin("<Object", injected));
    QVERIFY(log.messages().first().operation.startsWith("Parse error: "));
    QCOMPARE(log.messages().first().argument, QString("FlowObject::setStaticPlugin"));
    log.clear();
    // Here only the injected part is broken. The call returns false, but PlugC is known afterwards
    // and its Filter connection has just the plain fields.
    QVERIFY(!FlowObject::setStaticPlugin(QString(withConnection).replace("PlugB", "PlugC"), "<broken"));
    QCOMPARE(log.messages().size(), 1);
    QVERIFY(FlowObject::getStaticObject("PlugC"));
    QCOMPARE(fieldNames(FlowObject::getStaticConnection("PlugC", "Filter")), s_filterFields);

    FlowObject::finalize();
    // After finalize the plug-in is gone for good. It has no resource file to be loaded from
    // again.
    QVERIFY(!FlowObject::getStaticObject("PlugA"));
}

void tst_FlowObject::injectProperties()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    FlowObject object = flow->createFromXml("<Object Class=\"object\"><Fields><Type>X</Type><B/></Fields></Object>");
    TestSupport::LogCapture log;
    // A goes in, B exists and is refused, and C is never tried: the method stops at the first
    // refusal and keeps what it has added so far. setStaticPlugin, in contrast, carries on after a
    // refused field.
    QVERIFY(!object.injectPropertiesFromXML("<Object><Fields><A>1</A><B>2</B><C>3</C></Fields></Object>"));
    QCOMPARE(fieldNames(&object), QStringList({"Type", "B", "A"}));
    QVERIFY(object.injectPropertiesFromXML("<Object><Fields><D/></Fields></Object>"));
    // An object without a Fields element has nothing to inject, and that counts as success.
    QVERIFY(object.injectPropertiesFromXML("<Object/>"));
    log.clear();
    QVERIFY(!object.injectPropertiesFromXML("<Fields/>"));
    QVERIFY(log.contains(DVCore::SevAssert, "The XML string does not represent flow object",
                         "FlowObject::injectPropertiesFromXML"));
    QVERIFY(!object.injectPropertiesFromXML("<Object>"));
    QVERIFY(log.messages().last().operation.startsWith("Parse error: "));
    // The last two calls were refused before anything was added: the first for its root element,
    // the second because its XML is not closed.
    QCOMPARE(fieldNames(&object), QStringList({"Type", "B", "A", "D"}));
}

void tst_FlowObject::folderPath()
{
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    FlowObject automanaged = flow->createFromXml("<Object Class=\"object\"><Fields><Type>Folder</Type>"
                                                 "<Path>#automanaged#</Path></Fields></Object>");
    TestSupport::LogCapture log;
    // Path holds only the marker and there is no AutomanagedPath yet, so no folder is known. Both
    // calls return an empty path; the true flag just keeps the failure out of the log.
    QCOMPARE(automanaged.getFolderPath(true), QString());
    QCOMPARE(log.count(), 0);
    QCOMPARE(automanaged.getFolderPath(false), QString());
    QVERIFY(log.contains(DVCore::SevAssert, "Invalid folder path", "FlowObject::getFolderPath"));
    // With the attribute set, the marker in Path is replaced by the real folder.
    automanaged.getField("Path").setProperty("AutomanagedPath", "/auto/1");
    QCOMPARE(automanaged.getFolderPath(false), QString("/auto/1"));

    // A folder without "Path" takes the default "#automanaged#".
    FlowObject bare = flow->createFromXml("<Object Class=\"object\"><Fields><Type>Folder</Type></Fields></Object>");
    // The default supplies the marker but no AutomanagedPath, so the result is the same as for a
    // folder that holds the marker itself.
    QCOMPARE(bare.getFolderPath(true), QString());
    QCOMPARE(bare.getFieldAsString("Path"), QString("#automanaged#"));
    QVERIFY(bare.getField("Path").isNull()); // read, not added
}

void tst_FlowObject::concurrentReadersWithCreation()
{
    // Job threads read fields while the server changes the same flow: each
    // missing field reads as its default, nothing breaks, and the reads add
    // nothing to the flow.
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    flow->createFromXml("<Object Id=\"1\" Class=\"object\"><Fields><Type>FTPSend</Type></Fields></Object>");
    const int connections = 40;
    for (int i = 0; i < connections; ++i) {
        // The connections get the ids 100 to 139, Move for even i and TrafficLight for odd i, so
        // the readers need two different defaults at the same time.
        flow->createFromXml(QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>%2</Type>"
                                           "<Sourceobject>1</Sourceobject></Fields></Object>")
                                .arg(100 + i)
                                .arg(i % 2 ? "TrafficLight" : "Move"));
    }
    const QStringList wanted = {"Success", "Error", "Hold", "Name", "Destobject"};
    // Six threads may count at once, so the counter is atomic. The workers count instead of
    // asserting, because the test macros would only return from the lambda.
    std::atomic<int> failures{0};
    QList<QThread *> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop variable changes and ends before the threads are
        // started. The rest is captured by reference, so the function has to wait for the threads
        // before it returns.
        threads.append(QThread::create([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < connections; ++i) {
                    // Shifted by t, so that the threads begin with different connections and meet
                    // while looking up different defaults.
                    const FlowObject connection = flow->getFlowObject(QString::number(100 + (i + t) % connections));
                    for (const QString &name : wanted) {
                        // Name and Destobject may have no text in the defaults, so only the other
                        // three must give a value that is not null.
                        if (connection.getFieldAsString(name).isNull() && name != "Name" && name != "Destobject")
                            ++failures;
                    }
                }
            }
        }));
    }
    QThread *writer = QThread::create([&] {
        for (int i = 0; i < 200; ++i) {
            flow->setFlowState(i % 2 ? "Running" : "Ready");
            // Touches the very element whose Type the readers need to find their defaults, so
            // edits and lookups meet on the same node.
            flow->getFlowObject("1").getField("Type").setProperty("Seen", QString::number(i));
            // No id is given, so the objects are numbered on from the last id, 139: they get 140
            // to 339 and stay clear of the connections.
            flow->createFromXml("<Object Class=\"object\"><Fields><Type>Folder</Type></Fields></Object>");
        }
    });
    for (QThread *thread : threads)
        thread->start();
    writer->start();
    // The limit turns a deadlock into a failed check instead of a run that never ends.
    for (QThread *thread : threads)
        QVERIFY(thread->wait(60000));
    QVERIFY(writer->wait(60000));
    // A QThread must have finished before it is deleted, so this has to come after the waits.
    qDeleteAll(threads);
    delete writer;

    QCOMPARE(failures.load(), 0);
    for (int i = 0; i < connections; ++i) {
        const FlowObject connection = flow->getFlowObject(QString::number(100 + i));
        QCOMPARE(fieldNames(&connection), QStringList({"Type", "Sourceobject"}));
    }
    // All 200 additions must have arrived; a lost one would mean that readers and writer got in
    // each other's way.
    QCOMPARE(flow->getFlowObjects("Folder").size(), 200);
}

void tst_FlowObject::readsLeaveTheFlowAsItIs()
{
    // An FTP receive element without most of its fields, a folder without
    // its path, and connections without destination or name: two threads
    // read values and connection lists at once; the document stays as it
    // was and every missing value reads as its default.
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    // Only Type and FTPServer are present, so the port, directory, check time and passive flag
    // read below have to come from the default.
    flow->createFromXml("<Object Id=\"1\" Class=\"object\"><Fields><Type>FTPReceive</Type>"
                        "<FTPServer>ftp.example</FTPServer></Fields></Object>");
    flow->createFromXml("<Object Id=\"2\" Class=\"object\"><Fields><Type>Folder</Type></Fields></Object>");
    for (int i = 0; i < 20; ++i) {
        flow->createFromXml(QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>Filter</Type>"
                                           "<Sourceobject>1</Sourceobject></Fields></Object>")
                                .arg(100 + i));
    }
    flow->setFlowState("Running");
    // The whole document is kept as text, so any field, attribute or object added by a read would
    // show at the end.
    const QString before = flow->toXmlString();

    std::atomic<int> wrong{0};
    // Both threads run this same function. It changes nothing but the atomic counter, which makes
    // the final comparison of the text meaningful.
    const auto reader = [&] {
        for (int round = 0; round < 50; ++round) {
            const FlowObject ftp = flow->getFlowObject("1");
            if (ftp.getFieldAsString("FTPPort") != QLatin1String("21")
                || ftp.getFieldAsString("FTPDirectory") != QLatin1String("/")
                || ftp.getFieldAsInt("CheckTime") != 10 || !ftp.getFieldAsBool("FTPPassive"))
                ++wrong;
            // Objects 100 to 119 all leave element 1, which makes 20. They have no Destobject, so
            // no element may show an incoming connection.
            if (flow->getOutgoingConnections("1").size() != 20 || !flow->getIncomingConnections("1").isEmpty()
                || !flow->getIncomingConnections("2").isEmpty())
                ++wrong;
            if (flow->getFlowObjects("FTPReceive").size() != 1)
                ++wrong;
            // Over 50 rounds the remainder runs through all ids from 100 to 119 more than twice,
            // so later rounds can be served from a cache.
            const FlowObject connection = flow->getFlowObject(QString::number(100 + round % 20));
            // The first value is injected by the source, an FTPReceive element, and the second
            // belongs to the Filter connection itself, so both parts of the default are read.
            if (connection.getFieldAsString("IncludeFolderMask") != QLatin1String("All Folders")
                || connection.getFieldAsString("Hold") != QLatin1String("No"))
                ++wrong;
            if (flow->getFlowObject("2").getFieldAsString("Path") != QLatin1String("#automanaged#"))
                ++wrong;
        }
    };
    std::unique_ptr<QThread> first(QThread::create(reader));
    std::unique_ptr<QThread> second(QThread::create(reader));
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));

    QCOMPARE(wrong.load(), 0);
    QCOMPARE(flow->toXmlString(), before);
}

// Each row names an edit, what is read, and its text before and after. The edits go through the
// field, the object, the flow, the raw document and the plug-in store, since a change by any of
// these ways can make a cached value wrong.
void tst_FlowObject::editSeenAtOnce_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("object"); // the id read; "header" for the flow's name
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("field text") << "setValue" << "1" << "Path" << "/a" << "/b";
    // The removed field does not read as empty: the Folder default takes its place at once.
    QTest::newRow("field removed, default read") << "removeField" << "1" << "Path" << "/a" << "#automanaged#";
    // With Type gone as well, the object no longer leads to a default, so the same read now gives
    // an empty text.
    QTest::newRow("every field removed") << "removeAllFields" << "1" << "Path" << "/a" << "";
    QTest::newRow("field added over a default") << "createField" << "2" << "Hold" << "No" << "Yes";
    QTest::newRow("fields injected") << "inject" << "2" << "Hold" << "No" << "Yes";
    // The connection itself is not touched. Success appears because its source becomes an FTPSend
    // element, which injects that field.
    QTest::newRow("source's type") << "sourceType" << "2" << "Success" << "" << "Yes";
    // Removing the source also takes the connection out of the flow. The old handle still works,
    // but it no longer finds a source and so has no default for Hold.
    QTest::newRow("source removed") << "removeSource" << "2" << "Hold" << "No" << "";
    QTest::newRow("flow reloaded") << "loadFromString" << "1" << "Path" << "/a" << "/r";
    QTest::newRow("paths moved") << "updatePath" << "1" << "Path" << "/a" << "/m";
    QTest::newRow("document edited by hand") << "getDocument" << "1" << "Path" << "/a" << "/d";
    QTest::newRow("document edited in place") << "editDocument" << "1" << "Path" << "/a" << "/e";
    QTest::newRow("maker's document edited") << "makersDocument" << "1" << "Path" << "/a" << "/k";
    QTest::newRow("maker's element edited") << "makersElement" << "1" << "Path" << "/a" << "/k";
    QTest::newRow("plug-in default replaced") << "plugin" << "3" << "Mode" << "fast" << "slow";
    QTest::newRow("flow renamed") << "setFlowName" << "header" << "Name" << "Flow" << "Renamed";
    QTest::newRow("flow's id set") << "setId" << "flow" << "Id" << "F" << "G";
    QTest::newRow("flow's id reloaded") << "loadFromString" << "flow" << "Id" << "F" << "R";
    QTest::newRow("flow's id edited in place") << "editDocument" << "flow" << "Id" << "F" << "E";
}

void tst_FlowObject::editSeenAtOnce()
{
    // Reads are cached; every kind of change is seen by the next read, also
    // through a handle taken before the change.
    QFETCH(QString, edit);
    QFETCH(QString, object);
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(QString, after);

    const auto plugin = [](const QString &mode) {
        return QStringLiteral("<Object Class=\"object\"><Fields><Type>PlugD</Type><Mode>%1</Mode>"
                              "</Fields></Object>")
            .arg(mode);
    };
    // Has to be registered before the reads, because object 3 holds only its Type and takes Mode
    // from this default. The result is false, as PlugD has no ConnectionType, and is not checked
    // here.
    FlowObject::setStaticPlugin(plugin("fast"), "<Object/>");
    const QString xml = "<Data Id=\"F\"><Header><Fields><Name>Flow</Name></Fields></Header>"
                        "<Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type><Path>/a</Path></Fields></Object>"
                        "<Object Id=\"2\" Class=\"connection\"><Fields><Type>Move</Type>"
                        "<Sourceobject>1</Sourceobject></Fields></Object>"
                        "<Object Id=\"3\" Class=\"object\"><Fields><Type>PlugD</Type></Fields></Object></Data>";
    // This document belongs to the test. In two of the cases the flow or the object is built on
    // it, and editing it then goes past both classes.
    QDomDocument makers;
    QVERIFY(makers.setContent(xml));
    std::unique_ptr<Flow> flow;
    if (edit == "makersDocument") {
        flow = std::make_unique<Flow>(makers);
    } else {
        flow = std::make_unique<Flow>();
        QVERIFY(flow->loadFromString(xml));
    }
    // For "header" and "flow" this handle is not used, because the value is then read through the
    // flow. The element from the test's own document gives an object that no Flow call has handed
    // out.
    const FlowObject read = edit == "makersElement"
        ? FlowObject(makers.documentElement().firstChildElement("Object"))
        : flow->getFlowObject(object == "flow" ? QStringLiteral("1") : object);
    // The flow's own texts, read through the flow.
    const auto flowText = [&]() -> QString {
        return object == "header" ? flow->getFlowName() : flow->getId();
    };
    const bool ofFlow = object == "header" || object == "flow";
    // A function and not a stored text, so that each check performs a new read.
    const auto value = [&] { return ofFlow ? flowText() : read.getFieldAsString(field); };
    // Repeated, so that a cache has had the chance to store the old text before the edit.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(value(), before);

    // Writes straight into the text node. The document is passed by value, but copies of a
    // QDomDocument share their nodes, so the flow's own document changes.
    const auto rawPath = [](QDomDocument document, const QString &path) {
        QDomElement element = document.documentElement().firstChildElement("Object");
        QDomNode text = element.firstChildElement("Fields").firstChildElement("Path").firstChild();
        text.setNodeValue(path);
    };
    // A second handle to the same object as the one read in most rows: an edit made through one
    // must show through the other.
    FlowObject source = flow->getFlowObject("1");
    if (edit == "setValue") {
        source.getField("Path").setValue("/b");
    } else if (edit == "removeField") {
        source.removeField("Path");
    } else if (edit == "removeAllFields") {
        source.removeAllFields();
    } else if (edit == "createField") {
        flow->getFlowObject("2").createField("Hold").setValue("Yes");
    } else if (edit == "inject") {
        QVERIFY(flow->getFlowObject("2").injectPropertiesFromXML("<Object><Fields><Hold>Yes</Hold></Fields></Object>"));
    } else if (edit == "sourceType") {
        source.getField("Type").setValue("FTPSend");
    } else if (edit == "removeSource") {
        QVERIFY(flow->removeFlowObject("1"));
    } else if (edit == "loadFromString") {
        // Both the path and the flow's id are changed, so one branch serves the rows "flow
        // reloaded" and "flow's id reloaded".
        QVERIFY(flow->loadFromString(
            QString(xml).replace("/a", "/r").replace("<Data Id=\"F\"", "<Data Id=\"R\"")));
    } else if (edit == "updatePath") {
        flow->updatePath("/a", "/m");
    } else if (edit == "getDocument") {
        // The document may be changed long after it was handed out.
        const QDomDocument document = flow->getDocument();
        // This read comes after the document was handed out and before it is changed. If it stored
        // the value again, the edit below would go unnoticed.
        QCOMPARE(value(), before);
        rawPath(document, "/d");
    } else if (edit == "editDocument") {
        // The callback gets the live document. Path and id are both changed, because two rows
        // share this edit and look at different texts.
        flow->editDocument([&](QDomDocument &document) {
            rawPath(document, "/e");
            document.documentElement().setAttribute("Id", "E");
        });
    } else if (edit == "makersDocument" || edit == "makersElement") {
        rawPath(makers, "/k");
    } else if (edit == "plugin") {
        QVERIFY(!FlowObject::setStaticPlugin(plugin("slow"), "<Object/>"));
    } else if (edit == "setFlowName") {
        flow->setFlowName("Renamed");
    } else if (edit == "setId") {
        flow->setId("G");
    } else {
        // A row whose edit is misspelled would otherwise change nothing and give a misleading
        // failure.
        QFAIL("unknown edit");
    }

    // A reloaded document holds new elements: they are read through a new handle.
    const FlowObject fresh = edit == "loadFromString" ? flow->getFlowObject(object) : read;
    // The first read must show the new text already, and the repeats show that it was not replaced
    // by an old stored one.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(ofFlow ? flowText() : fresh.getFieldAsString(field), after);
    }
}

void tst_FlowObject::editOnAnotherThreadSeenAtOnce()
{
    // One thread changes a field and then says so; another reads it over and
    // over. A read that starts after a change was announced must see it (or
    // a later one), never the text from before.
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    // Path starts at 0 and only grows, so a simple comparison of numbers can tell whether a read
    // is out of date.
    flow->createFromXml("<Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type>"
                        "<Path>0</Path><Name>Folder</Name></Fields></Object>");
    flow->createFromXml("<Object Id=\"2\" Class=\"connection\"><Fields><Type>Move</Type>"
                        "<Sourceobject>1</Sourceobject></Fields></Object>");
    // The field must exist before the writer starts, because setFlowName does nothing without it.
    flow->getHeader().createField("Name").setValue("0");
    const int edits = 2000;
    // The link between the threads: the writer stores a number after its edit, and the reader
    // loads it before reading. Whatever was announced must then be visible.
    std::atomic<int> announced{0};
    std::atomic<int> stale{0};
    std::atomic<int> reads{0};
    std::unique_ptr<QThread> writer(QThread::create([&] {
        FlowObjectField path = flow->getFlowObject("1").getField("Path");
        for (int i = 1; i <= edits; ++i) {
            path.setValue(QString::number(i), false);
            // Every tenth edit also adds a folder and a connection and renames the flow. With i =
            // 10 the ids are 100010 and 200010; i ends at 2000, so the two ranges never meet.
            if (i % 10 == 0) {
                flow->createFromXml(QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>"
                                                   "<Type>Folder</Type></Fields></Object>")
                                        .arg(100000 + i));
                flow->createFromXml(QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>"
                                                   "<Type>Move</Type><Sourceobject>1</Sourceobject>"
                                                   "</Fields></Object>")
                                        .arg(200000 + i));
                flow->setFlowName(QString::number(i));
                flow->setId(QString::number(i));
            }
            // Has to stay behind all edits of the round. Announced earlier, a change could be
            // missed rightly and still be counted as stale.
            announced.store(i);
            // Gives up the processor now and then, so that reads fall between the edits and not
            // just after the last one.
            if (i % 100 == 0)
                QThread::yieldCurrentThread();
        }
    }));
    std::unique_ptr<QThread> reader(QThread::create([&] {
        const FlowObject folder = flow->getFlowObject("1");
        const FlowObject connection = flow->getFlowObject("2");
        for (;;) {
            // Must be loaded before the reads. Taken afterwards, it could already name an edit
            // made after the value was read, and a correct read would count as stale.
            const int seenBefore = announced.load();
            const int value = folder.getFieldAsString("Path").toInt();
            // Fields that no edit touches stay right while the cache turns over.
            if (value < seenBefore || folder.getFieldAsString("Name") != QLatin1String("Folder")
                || connection.getFieldAsString("Hold") != QLatin1String("No"))
                ++stale;
            // Objects and the flow's name and id, looked up by the flow.
            const int added = seenBefore - seenBefore % 10;
            // Until the first ten edits are announced, no folder has been added and the flow's id
            // is still "F", so there is nothing to compare.
            if (added > 0
                && (!flow->hasFlowObject(QString::number(100000 + added))
                    || flow->getFlowName().toInt() < added || flow->getId().toInt() < added))
                ++stale;
            if (flow->getFlowObject("2").getFieldAsString("Sourceobject") != QLatin1String("1"))
                ++stale;
            // The connections out of "1": the first and one for each ten edits.
            if (flow->getOutgoingConnections("1").size() < 1 + added / 10)
                ++stale;
            ++reads;
            // Ends only if the final number was seen before the reads of this round, so one
            // complete round runs after the last edit.
            if (seenBefore == edits)
                break;
        }
    }));
    writer->start();
    reader->start();
    QVERIFY(writer->wait(60000));
    QVERIFY(reader->wait(60000));
    QCOMPARE(stale.load(), 0);
    QVERIFY(reads.load() > 0);
    // With the writer finished there is no race left: the value must be exactly the last one
    // written.
    QCOMPARE(flow->getFlowObject("1").getFieldAsString("Path"), QString::number(edits));
}

// Both kinds of answers are covered, an object found and none found, because a remembered miss can
// go stale just like a remembered hit.
void tst_FlowObject::lookupByIdSeesEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("before"); // "Name" of the object found; "-" for none
    QTest::addColumn<QString>("after");
    QTest::newRow("object removed") << "remove" << "1" << "One" << "-";
    QTest::newRow("object added") << "add" << "9" << "-" << "Nine";
    QTest::newRow("id changed") << "setId" << "1" << "One" << "-";
    // The same edit as in the row before, seen from the other side: the old id must stop finding
    // the object and the new one must start to.
    QTest::newRow("id taken over") << "setId" << "5" << "-" << "One";
    QTest::newRow("flow reloaded") << "reload" << "1" << "One" << "Reloaded";
    QTest::newRow("document edited by hand") << "raw" << "1" << "One" << "-";
}

void tst_FlowObject::lookupByIdSeesEdits()
{
    QFETCH(QString, edit);
    QFETCH(QString, id);
    QFETCH(QString, before);
    QFETCH(QString, after);
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    flow->createFromXml("<Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type>"
                        "<Name>One</Name></Fields></Object>");
    flow->createFromXml("<Object Id=\"2\" Class=\"object\"><Fields><Type>Folder</Type>"
                        "<Name>Two</Name></Fields></Object>");
    // Looks the object up anew on each call, which is what is tested here; a handle that was kept
    // would go on working after its id has changed.
    const auto found = [&] {
        const FlowObject object = flow->getFlowObject(id);
        return object.isNull() ? QString("-") : object.getFieldAsString("Name");
    };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(found(), before);
    QCOMPARE(flow->hasFlowObject(id), before != "-");

    if (edit == "remove") {
        QVERIFY(flow->removeFlowObject("1"));
    } else if (edit == "add") {
        flow->createFromXml("<Object Id=\"9\" Class=\"object\"><Fields><Type>Folder</Type>"
                            "<Name>Nine</Name></Fields></Object>");
    } else if (edit == "setId") {
        // The id is changed on the object and not through the flow, so the flow has to notice a
        // change that none of its own methods made.
        flow->getFlowObject("1").setProperty("Id", "5");
    } else if (edit == "reload") {
        // The flow is reloaded from its own text with one name changed. The ids stay the same, so
        // a lookup that still pointed at the old element would return "One".
        QVERIFY(flow->loadFromString(QString(flow->toXmlString()).replace(">One<", ">Reloaded<")));
    } else if (edit == "raw") {
        const QDomDocument document = flow->getDocument();
        // Fills the lookup again after the document was handed out. The direct edit that follows
        // must be noticed all the same.
        QCOMPARE(found(), before);
        // The first Object is the one with id 1. It becomes 7, so nothing is left under the id
        // that is looked up.
        document.documentElement().firstChildElement("Object").setAttribute("Id", "7");
    }
    for (int i = 0; i < 3; ++i)
        QCOMPARE(found(), after);
    QCOMPARE(flow->hasFlowObject(id), after != "-");
}

// At the start connection 10 runs from 1 to 2 and 11 from 1 to 3. Out of object 1 that gives 10
// and 11, and into object 3 just 11.
void tst_FlowObject::connectionsSeeEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("direction"); // "out" of object 1, "in" to object 3
    QTest::addColumn<QString>("before");    // the connections' ids; "-" for none
    QTest::addColumn<QString>("after");
    QTest::newRow("connection removed") << "remove" << "out" << "10,11" << "10";
    QTest::newRow("connection added") << "add" << "out" << "10,11" << "10,11,12";
    QTest::newRow("source changed") << "source" << "out" << "10,11" << "10";
    QTest::newRow("destination changed") << "destination" << "in" << "11" << "-";
    QTest::newRow("no longer a connection") << "class" << "out" << "10,11" << "10";
    // The reloaded text sends connection 10 to object 3 as well, so the list grows although no
    // object is added.
    QTest::newRow("flow reloaded") << "reload" << "in" << "11" << "10,11";
    QTest::newRow("document edited by hand") << "raw" << "out" << "10,11" << "11";
}

void tst_FlowObject::connectionsSeeEdits()
{
    QFETCH(QString, edit);
    QFETCH(QString, direction);
    QFETCH(QString, before);
    QFETCH(QString, after);
    std::unique_ptr<Flow> flow(Flow::createEmptyFlow("F"));
    // Three end objects, so that an edit can move a connection to another object that exists. They
    // stand before the connections in the document.
    for (const char *id : {"1", "2", "3"})
        flow->createFromXml(QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type>Folder</Type>"
                                           "</Fields></Object>")
                                .arg(id));
    const auto connection = [](const QString &id, const QString &from, const QString &to) {
        return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>Move</Type>"
                              "<Sourceobject>%2</Sourceobject><Destobject>%3</Destobject></Fields></Object>")
            .arg(id, from, to);
    };
    flow->createFromXml(connection("10", "1", "2"));
    flow->createFromXml(connection("11", "1", "3"));
    const auto found = [&] {
        const QList<FlowObject> connections =
            direction == "out" ? flow->getOutgoingConnections("1") : flow->getIncomingConnections("3");
        QStringList ids;
        for (const FlowObject &object : connections)
            ids.append(object.getProperty("Id"));
        // The ids are joined in the order returned, so the comparison checks order too. "-" marks
        // an empty list and keeps it readable in the table.
        return ids.isEmpty() ? QString("-") : ids.join(',');
    };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(found(), before);

    if (edit == "remove") {
        QVERIFY(flow->removeFlowObject("11"));
    } else if (edit == "add") {
        flow->createFromXml(connection("12", "1", "3"));
    } else if (edit == "source") {
        // Changes a field of the connection, not the list itself: 11 now leaves object 2 and must
        // drop out of the connections of object 1.
        flow->getFlowObject("11").getField("Sourceobject").setValue("2", false);
    } else if (edit == "destination") {
        flow->getFlowObject("11").getField("Destobject").setValue("2", false);
    } else if (edit == "class") {
        // Sourceobject still says 1, but an object that is not of class "connection" must not be
        // listed.
        flow->getFlowObject("11").setProperty("Class", "object");
    } else if (edit == "reload") {
        QVERIFY(flow->loadFromString(QString(flow->toXmlString())
                                         .replace("<Destobject>2</Destobject>", "<Destobject>3</Destobject>")));
    } else if (edit == "raw") {
        const QDomDocument document = flow->getDocument();
        QCOMPARE(found(), before);
        QDomElement first = document.documentElement().firstChildElement("Object");
        // The folders come first, so the search has to walk along the siblings until it meets id
        // 10.
        while (!first.isNull() && first.attribute("Id") != "10")
            first = first.nextSiblingElement("Object");
        // Makes sure the connection was found, because removing a null element would change
        // nothing and the test would fail for the wrong reason.
        QVERIFY(!first.isNull());
        // Takes the element out of the tree directly, with no call to the flow that could tell it
        // about the change.
        first.parentNode().removeChild(first);
    }
    for (int i = 0; i < 3; ++i)
        QCOMPARE(found(), after);
}

// No window system is needed: this main creates only a QCoreApplication. The moc output is
// included below because the test class is declared in this source file.
QTEST_GUILESS_MAIN(tst_FlowObject)
#include "tst_flowobject.moc"
