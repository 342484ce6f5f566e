/*
 * Exercises the metadata classes for XML, JDF, XMP and opaque datasets through their public calls,
 * from binding a path and loading to prefix maps, XPath evaluation and typed values. Every test
 * builds its own objects on a data file or in a temporary directory, so tests share no mutable
 * state and don't depend on their order. Failures are checked twice where a log capture exists: by
 * the returned value, and by the severity, text and context of the logged report. The capture must
 * be created before the call whose report it is to see.
 */
#include "core/metadata/libxmlmetadata.h"
#include "core/metadata/opaquemetadata.h"
#include "core/metadata/xmpmetadata.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDateTime>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace DVCore;
using TestSupport::dataFile;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Context under which a failing location path is reported. It stays the same when the path comes
// in through getString, as explicitMapReplacesDefault checks.
const QString Ctx = QStringLiteral("JDFMetadata::evalXLocPath");

} // namespace

// Qt Test finds the tests by reflection over the private slots, so a test function declared
// outside this section would compile but not run.
class tst_Metadata : public QObject
{
    Q_OBJECT

private slots:
    void modelNames();
    void prefixMap();
    void defaultMapOfXml();
    void defaultMapOfJdf();
    void defaultMapOfXmp();
    void defaultMapErrors();
    void validity();
    void xmlLoadErrors();
    void serialisation();
    void opaque();
    void attachQDomDocument();
    void xmp();

    void evalConvenience();
    void evalXPathKinds();
    void evalXPathErrors();
    void evalXPathKeepsDocumentLoaded();
    void defaultNamespaceAddressable();
    // A slot ending in _data is not a test itself. Qt Test calls it to fill a table, then runs the
    // slot of the same name without the suffix once per row, so the two names must change
    // together.
    void xLocPathErrors_data();
    void xLocPathErrors();
    void jdfString();
    void jdfNumber_data();
    void jdfNumber();
    void jdfBoolean_data();
    void jdfBoolean();
    void jdfDate_data();
    void jdfDate();
    void explicitMapReplacesDefault();
    void externalEntityNotInValues();
};

void tst_Metadata::modelNames()
{
    QCOMPARE(XMLMetadata().getModel(), QStringLiteral("XML"));
    QCOMPARE(JDFMetadata().getModel(), QStringLiteral("JDF"));
    QCOMPARE(XMPMetadata().getModel(), QStringLiteral("XMP"));
    QCOMPARE(OpaqueMetadata().getModel(), QStringLiteral("Opaque"));
    // Pins the number behind the JDF type, so reordering the enumeration fails here. A number with
    // no model, 7 below, gives a null name.
    QCOMPARE(int(JDFMetadata().getType()), 1);
    QVERIFY(Metadata::modelName(7).isNull());
    // The name is cut from the path text: /some/where/0A1B2000.xml gives 0A1B2000.xml.
    XMLMetadata xml(QStringLiteral("/some/where/0A1B2000.xml"));
    QCOMPARE(xml.getDatasetName(), QStringLiteral("0A1B2000.xml"));
    QVERIFY(!xml.isEmbedded());
    QVERIFY(!xml.isWritable());
    // Success here means that the object is bound to the new path. It does not show that any
    // content was read, since hasValidData and load are what report on that.
    QVERIFY(xml.loadFromFile(QStringLiteral("/else/where/x.xml")));
    QCOMPARE(xml.getPath(), QStringLiteral("/else/where/x.xml"));
}

void tst_Metadata::prefixMap()
{
    PrefixMap map;
    QVERIFY(map.get(QStringLiteral("a")).isNull());
    map.put(QStringLiteral("a"), QStringLiteral("urn:1"));
    // A second put under the same prefix replaces the first, so urn:2 is what get returns below.
    map.put(QStringLiteral("a"), QStringLiteral("urn:2"));
    // The null string is a legal key and stands for the default namespace.
    map.put(QString(), QStringLiteral("urn:default"));
    QCOMPARE(map.get(QStringLiteral("a")), QStringLiteral("urn:2"));
    QCOMPARE(map.get(QString()), QStringLiteral("urn:default"));
    // Copies must be independent: adding b to the copy may not show up in the source map.
    PrefixMap copy(map);
    copy.put(QStringLiteral("b"), QStringLiteral("urn:b"));
    QVERIFY(!map.contains(QStringLiteral("b")));
    QCOMPARE(copy.map().keys(), (QStringList{QString(), QStringLiteral("a"), QStringLiteral("b")}));
}

void tst_Metadata::defaultMapOfXml()
{
    XMLMetadata xml(dataFile(QStringLiteral("dataset_ns.xml")));
    // The caller owns the map that createDefaultMap returns, hence the smart pointer here and in
    // the tests below.
    std::unique_ptr<PrefixMap> map(xml.createDefaultMap());
    // Three entries come from two namespaces: urn:a is stored under the null prefix and again
    // under a made-up one, and urn:b under p. The made-up prefix is needed because an unprefixed
    // name in XPath 1.0 means no namespace, so default-namespace elements could not be addressed
    // otherwise.
    QCOMPARE(map->map().size(), 3);
    QCOMPARE(map->get(QString()), QStringLiteral("urn:a"));
    QCOMPARE(map->get(QStringLiteral("default_wendro_ns")), QStringLiteral("urn:a"));
    QCOMPARE(map->get(QStringLiteral("p")), QStringLiteral("urn:b"));
    std::unique_ptr<PrefixMap> empty(xml.createEmptyMap());
    QVERIFY(empty->map().isEmpty());
}

void tst_Metadata::defaultMapOfJdf()
{
    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    std::unique_ptr<PrefixMap> map(jdf.createDefaultMap());
    QCOMPARE(map->get(QStringLiteral("jdf")), QStringLiteral("http://www.CIP4.org/JDFSchema_1_1"));
    QCOMPARE(map->get(QStringLiteral("default_wendro_ns")),
             QStringLiteral("http://www.CIP4.org/JDFSchema_1_1"));

    // A document that binds the jdf prefix itself keeps its own binding over the standard JDF
    // namespace, and evaluation without an explicit map follows that choice.
    JDFMetadata own(dataFile(QStringLiteral("ownprefix.jdf")));
    std::unique_ptr<PrefixMap> ownMap(own.createDefaultMap());
    QCOMPARE(ownMap->get(QStringLiteral("jdf")), QStringLiteral("urn:own-jdf"));
    QCOMPARE(own.getString(QStringLiteral("/jdf:JDF/@JobID")).toString(), QStringLiteral("own"));
}

void tst_Metadata::defaultMapOfXmp()
{
    XMPMetadata xmp(dataFile(QStringLiteral("packet.xmp")));
    std::unique_ptr<PrefixMap> map(xmp.createDefaultMap());
    QCOMPARE(map->get(QStringLiteral("my")), QStringLiteral("urn:my/"));
    QCOMPARE(map->get(QStringLiteral("dc")), QStringLiteral("http://purl.org/dc/elements/1.1/"));
    QCOMPARE(map->get(QStringLiteral("xmp")), map->get(QStringLiteral("xap")));
    QCOMPARE(map->get(QStringLiteral("x")), QStringLiteral("adobe:ns:meta/"));

    // fillNSMap adds the well-known XMP prefixes but leaves a prefix that is already bound alone,
    // so dc stays urn:mine.
    PrefixMap declared;
    declared.put(QStringLiteral("dc"), QStringLiteral("urn:mine"));
    XMPMetadata::fillNSMap(&declared);
    QCOMPARE(declared.get(QStringLiteral("dc")), QStringLiteral("urn:mine"));
    // The total includes the dc entry put in beforehand, so the call added 33 others.
    QCOMPARE(declared.map().size(), 34);
    // A null map must be tolerated. There is no result to compare, so returning normally is the
    // whole check.
    XMPMetadata::fillNSMap(nullptr);
}

void tst_Metadata::defaultMapErrors()
{
    TestSupport::LogCapture log;
    XMLMetadata unbound;
    std::unique_ptr<PrefixMap> map(unbound.createDefaultMap());
    // On failure the map is empty but not null, so callers can use it without a pointer check and
    // must look at the log to learn the cause.
    QVERIFY(map->map().isEmpty());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Empty dataset file name"),
                         QStringLiteral("Metadata::createDefaultMap")));

    const QString bad = dataFile(QStringLiteral("notwellformed.xml"));
    XMLMetadata broken(bad);
    map.reset(broken.createDefaultMap());
    QVERIFY(map->map().isEmpty());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed open xml file: ") + bad,
                         QStringLiteral("Metadata::createDefaultMap")));

    // The same file gives three entries as XML. An opaque dataset yields none, even though its
    // content is well formed.
    OpaqueMetadata opaque(dataFile(QStringLiteral("dataset_ns.xml")));
    map.reset(opaque.createDefaultMap());
    QVERIFY(map->map().isEmpty());
}

void tst_Metadata::validity()
{
    QVERIFY(XMLMetadata(dataFile(QStringLiteral("dataset_ns.xml"))).hasValidData());
    QVERIFY(JDFMetadata(dataFile(QStringLiteral("job.jdf"))).hasValidData());
    QVERIFY(!XMLMetadata().hasValidData());

    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    QVERIFY(jdf.load());
    QVERIFY(jdf.isLoaded());
    // The validity check drops the document even if it was loaded before the call, so code that
    // relies on isLoaded has to load again afterwards.
    QVERIFY(jdf.hasValidData());
    QVERIFY(!jdf.isLoaded()); // the test leaves the dataset unloaded
}

void tst_Metadata::xmlLoadErrors()
{
    TestSupport::LogCapture log;
    const QString bad = dataFile(QStringLiteral("notwellformed.xml"));
    QVERIFY(!XMLMetadata(bad).hasValidData());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed open xml file: ") + bad,
                         QStringLiteral("LIBXMLMetadata::load")));
    const QString missing = dataFile(QStringLiteral("missing.xml"));
    QVERIFY(!XMLMetadata(missing).hasValidData());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Dataset file does not exist: ") + missing,
                         QStringLiteral("LIBXMLMetadata::load")));
    // Clears the two reports above, so the emptiness check covers just the next call. Loading with
    // no path bound fails without logging, unlike a bad or missing file.
    log.clear();
    QVERIFY(!XMLMetadata().load());
    QVERIFY(log.operations().isEmpty());
}

void tst_Metadata::serialisation()
{
    XMLMetadata xml(dataFile(QStringLiteral("dataset_ns.xml")));
    // The byte form is the file content unchanged, so it needs no parsing.
    QCOMPARE(xml.getDatasetAsByteArray(), readFile(dataFile(QStringLiteral("dataset_ns.xml"))));
    const QString text = xml.getDatasetAsString();
    // The string form is indented by one space per level: Child at depth one has one space, Inner
    // at depth two has two.
    QVERIFY(text.contains(QStringLiteral("\n <p:Child")));
    QVERIFY(text.contains(QStringLiteral("\n  <p:Inner")));

    // Malformed content separates the two forms: the string is null because parsing fails, while
    // the raw bytes can still be read. With a missing file both are null.
    XMLMetadata broken(dataFile(QStringLiteral("notwellformed.xml")));
    QVERIFY(broken.getDatasetAsString().isNull());
    QVERIFY(!broken.getDatasetAsByteArray().isNull());
    XMLMetadata missing(dataFile(QStringLiteral("missing.xml")));
    QVERIFY(missing.getDatasetAsString().isNull());
    QVERIFY(missing.getDatasetAsByteArray().isNull());
    QVERIFY(XMLMetadata().getDatasetAsByteArray().isNull());
}

void tst_Metadata::opaque()
{
    OpaqueMetadata valid(dataFile(QStringLiteral("dataset_ns.xml")));
    // For an opaque dataset, valid means that the file can be opened for reading. Its content is
    // not offered in either form, hence the two null results below.
    QVERIFY(valid.hasValidData());
    QVERIFY(valid.getDatasetAsString().isNull());
    QVERIFY(valid.getDatasetAsByteArray().isNull());
    QVERIFY(!OpaqueMetadata(dataFile(QStringLiteral("missing.bin"))).hasValidData());
    QVERIFY(!OpaqueMetadata().hasValidData());

    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked.bin"));
    QVERIFY(writeFile(locked, "x"));
    // Leaves the owner write access but no read access, so the file exists and yet cannot be read.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    // A privileged account can read the file whatever its permissions, which would make the last
    // check fail for no fault of the class. The probe detects this and skips the rest of the test.
    QFile probe(locked);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("Running with rights that read any file");
    QVERIFY(!OpaqueMetadata(locked).hasValidData());
}

void tst_Metadata::attachQDomDocument()
{
    TestSupport::LogCapture log;
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("field-list"));
    doc.appendChild(root);
    root.appendChild(doc.createElement(QStringLiteral("field")));

    XMLMetadata unbound;
    // With no path bound there is nowhere to save, so the call fails and logs instead of writing.
    QVERIFY(!unbound.attachQDomDocument(&doc));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Empty dataset file name"),
                         QStringLiteral("Metadata::attachQDomDocument")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("0A1B2000.xml"));
    QVERIFY(writeFile(path, "<old/>"));
    XMLMetadata xml(path);
    QVERIFY(xml.attachQDomDocument(&doc));
    // The old content is replaced as a whole, and the output is indented by four spaces and ends
    // with a newline.
    QCOMPARE(readFile(path), QByteArray("<field-list>\n    <field/>\n</field-list>\n"));
    // Reads back through the same object, which must now see the one field just saved.
    QCOMPARE(xml.evalToNumber(QStringLiteral("count(/field-list/field)")), 1.0);

    // The parent directories don't exist and are not created, so saving fails and the report names
    // the full path.
    const QString unwritable = dir.filePath(QStringLiteral("no/such/file.xml"));
    XMLMetadata nowhere(unwritable);
    QVERIFY(!nowhere.attachQDomDocument(&doc));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed save file: ") + unwritable,
                         QStringLiteral("Metadata::attachQDomDocument")));
}

void tst_Metadata::xmp()
{
    TestSupport::LogCapture log;
    XMPMetadata xmp(dataFile(QStringLiteral("packet.xmp")));
    QVERIFY(xmp.hasValidData());
    QVERIFY(xmp.getErrorString().isEmpty());
    const QString text = xmp.getDatasetAsString();
    QVERIFY2(text.contains(QStringLiteral("application/pdf")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("<?xpacket")));
    // For XMP the bytes are the UTF-8 encoding of the serialised string, whereas XMLMetadata
    // returns the file bytes.
    QCOMPARE(xmp.getDatasetAsByteArray(), text.toUtf8());

    XMPMetadata broken(dataFile(QStringLiteral("broken.xmp")));
    QVERIFY(!broken.hasValidData());
    // The error text tells the failures apart: a file that opens but cannot be parsed has the SDK
    // prefix, a file that cannot be opened has its path in the message.
    QVERIFY(broken.getErrorString().startsWith(QStringLiteral("XMP SDK error: ")));
    QVERIFY(broken.getDatasetAsString().isNull());

    const QString missing = dataFile(QStringLiteral("missing.xmp"));
    XMPMetadata none(missing);
    QVERIFY(!none.hasValidData());
    QCOMPARE(none.getErrorString(), QStringLiteral("Failed to open file: ") + missing);
    // Logged as SevError, where the XML classes use SevAssert for a missing file.
    QVERIFY(log.contains(SevError, QStringLiteral("Failed to open file: ") + missing,
                         QStringLiteral("XMPMetadata::getXMPObject")));
}

void tst_Metadata::evalConvenience()
{
    XMLMetadata xml(dataFile(QStringLiteral("dataset_ns.xml")));
    // One numeric result read three ways: as the text 3, as 3.0, and as true because it is not
    // zero.
    const QString count = QStringLiteral("count(//default_wendro_ns:Item)");
    QCOMPARE(xml.evalToString(count), QStringLiteral("3"));
    QCOMPARE(xml.evalToNumber(count), 3.0);
    QVERIFY(xml.evalToBoolean(count));
    QVERIFY(!xml.evalToBoolean(QStringLiteral("//default_wendro_ns:Nothing")));
    QCOMPARE(xml.evalToString(QStringLiteral("//default_wendro_ns:Item[2]")),
             QStringLiteral("two"));
    // An empty node-set converts to an empty string, so the text alone does not tell a missing
    // element from an empty one.
    QVERIFY(xml.evalToString(QStringLiteral("//default_wendro_ns:Nothing")).isEmpty());
    QCOMPARE(xml.evalToString(QStringLiteral("name(/*/p:Child/*)")), QStringLiteral("p:Inner"));
}

void tst_Metadata::evalXPathKinds()
{
    XMLMetadata xml(dataFile(QStringLiteral("dataset_ns.xml")));
    const QString expr = QStringLiteral("//default_wendro_ns:Item[1]");
    QVariant value = xml.evalXPath(expr, EvalString, nullptr);
    QCOMPARE(value.typeId(), QMetaType::QString);
    QCOMPARE(value.toString(), QStringLiteral("one"));
    value = xml.evalXPath(expr, EvalNumber, nullptr);
    QCOMPARE(value.typeId(), QMetaType::Double);
    // The text "one" is not a number, so XPath gives NaN. The variant is still a valid double,
    // which sets a failed conversion apart from a failed evaluation.
    QVERIFY(qIsNaN(value.toDouble()));
    value = xml.evalXPath(expr, EvalBoolean, nullptr);
    QCOMPARE(value.typeId(), QMetaType::Bool);
    // A node-set is true when it has at least one node, whatever its text says.
    QVERIFY(value.toBool());
    // An evaluation type outside the enumeration, like a null expression, gives an invalid
    // variant.
    QVERIFY(!xml.evalXPath(expr, EvalType(5), nullptr).isValid());
    QVERIFY(!xml.evalXPath(QString(), EvalString, nullptr).isValid());
}

void tst_Metadata::evalXPathErrors()
{
    TestSupport::LogCapture log;
    const QString missing = dataFile(QStringLiteral("missing.xml"));
    XMLMetadata none(missing);
    QVERIFY(!none.evalXPath(QStringLiteral("/a"), EvalString, nullptr).isValid());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed to load XML document: ") + missing,
                         QStringLiteral("Metadata::evalXPath")));
    // The convenience calls turn a failed evaluation into an empty string, zero or false. Callers
    // that must tell failure from a real zero need evalXPath and its validity.
    QCOMPARE(none.evalToString(QStringLiteral("/a")), QString());
    QCOMPARE(none.evalToNumber(QStringLiteral("/a")), 0.0);

    XMLMetadata xml(dataFile(QStringLiteral("dataset_ns.xml")));
    log.clear();
    QVERIFY(!xml.evalXPath(QStringLiteral("/zz:Root"), EvalString, nullptr).isValid());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed to evaluate XPath expression: /zz:Root"),
                         QStringLiteral("Metadata::evalXPath")));
    // The unclosed predicate is a syntax error, and it too ends as plain false.
    QVERIFY(!xml.evalToBoolean(QStringLiteral("/Root[")));
}

void tst_Metadata::evalXPathKeepsDocumentLoaded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.xml"));
    QVERIFY(writeFile(path, "<r><v>1</v></r>"));
    // An empty map is enough because r and v are in no namespace.
    PrefixMap map;
    XMLMetadata xml(path);
    QCOMPARE(xml.evalToString(QStringLiteral("/r/v"), &map), QStringLiteral("1"));
    QVERIFY(xml.isLoaded());
    QVERIFY(writeFile(path, "<r><v>2</v></r>"));
    // The file now holds 2, but the document parsed by the first call is still in memory and
    // answers 1. Changes on disk become visible after unload, as the last comparison shows.
    QCOMPARE(xml.evalToString(QStringLiteral("/r/v"), &map), QStringLiteral("1"));
    xml.unload();
    QCOMPARE(xml.evalToString(QStringLiteral("/r/v"), &map), QStringLiteral("2"));
}

void tst_Metadata::defaultNamespaceAddressable()
{
    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    // The same root element is reached through the jdf prefix here and through the made-up default
    // prefix below.
    QCOMPARE(jdf.getString(QStringLiteral("/jdf:JDF/@JobID")).toString(), QStringLiteral("J42"));
    QCOMPARE(jdf.getString(QStringLiteral("/default_wendro_ns:JDF/@Status")).toString(),
             QStringLiteral("Ready"));
}

void tst_Metadata::xLocPathErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // A location path must select exactly one node. Two matches and no match give the same
    // message.
    QTest::newRow("two nodes") << "//jdf:Component[@ID='c1' or @ID='c2']"
                               << "Invalid nodeset length: ";
    QTest::newRow("no node") << "//jdf:Missing" << "Invalid nodeset length: ";
    // A function that returns a number or a string has no node-set at all, which is reported
    // separately from an empty one.
    QTest::newRow("number") << "count(//jdf:Component)" << "Nodeset is null: ";
    QTest::newRow("string") << "string(/jdf:JDF/@ID)" << "Nodeset is null: ";
    // Selects a single node, so the length check passes and the node type is what gets rejected.
    QTest::newRow("comment") << "/jdf:JDF/comment()" << "Invalid node type: ";
    QTest::newRow("unbound prefix") << "/zz:JDF" << "Failed to evaluate XPath expression: ";
}

void tst_Metadata::xLocPathErrors()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    TestSupport::LogCapture log;
    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    const QVariant value = jdf.evalXLocPath(path, nullptr);
    // Failure gives a null variant that still has the string type, unlike evalXPath, which gives
    // an invalid one.
    QCOMPARE(value.typeId(), QMetaType::QString);
    QVERIFY(value.isNull());
    QVERIFY2(log.contains(SevAssert, message + path, Ctx), qPrintable(log.dump()));
    QVERIFY(jdf.getString(path).isNull());
}

void tst_Metadata::jdfString()
{
    TestSupport::LogCapture log;
    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    QCOMPARE(jdf.getString(QStringLiteral("//jdf:Component[3]/@Amount")).toString(),
             QStringLiteral("12.5"));
    QCOMPARE(jdf.getString(QStringLiteral("//jdf:Note")).toString(),
             QStringLiteral("Hello bold world"));
    // An empty element is a success: the string is empty but not null. Null is thus left to mean
    // that the path failed.
    const QVariant empty = jdf.getString(QStringLiteral("//jdf:Empty"));
    QCOMPARE(empty.typeId(), QMetaType::QString);
    QVERIFY(!empty.isNull());
    QVERIFY(empty.toString().isEmpty());
    QVERIFY(log.operations().isEmpty());
    // Placed after the log check, so nothing is claimed about whether a null path is logged.
    QVERIFY(jdf.evalXLocPath(QString(), nullptr).isNull());
}

void tst_Metadata::jdfNumber_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QVariant>("expected");
    // The infinities become integers of plus and minus one million, while an ordinary decimal
    // becomes a double. Text that is not a number gives a null double.
    QTest::newRow("INF") << "c1" << QVariant(int(1000000));
    QTest::newRow("-INF") << "c2" << QVariant(int(-1000000));
    QTest::newRow("decimal") << "c3" << QVariant(12.5);
    QTest::newRow("not numeric") << "c4" << QVariant(QMetaType::fromType<double>());
    QTest::newRow("empty") << "c5" << QVariant(QMetaType::fromType<double>());
}

void tst_Metadata::jdfNumber()
{
    QFETCH(QString, id);
    QFETCH(QVariant, expected);
    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    // The row's id fills the placeholder, so c3 gives //jdf:Component[@ID='c3']/@Amount.
    const QVariant value = jdf.getNumber(QStringLiteral("//jdf:Component[@ID='%1']/@Amount").arg(id));
    // The type is compared first because integer and double results are both legal and callers may
    // depend on which they get. Null rows stop after the null check, having no value to compare.
    QCOMPARE(value.typeId(), expected.typeId());
    QCOMPARE(value.isNull(), expected.isNull());
    if (!expected.isNull())
        QCOMPARE(value, expected);
}

void tst_Metadata::jdfBoolean_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("TRUE") << "Proof" << QVariant(true);
    QTest::newRow("false") << "Final" << QVariant(false);
    // A word other than true or false is not guessed at; like a missing attribute it gives a null
    // boolean.
    QTest::newRow("yes") << "Other" << QVariant(QMetaType::fromType<bool>());
    QTest::newRow("missing") << "None" << QVariant(QMetaType::fromType<bool>());
}

void tst_Metadata::jdfBoolean()
{
    QFETCH(QString, attribute);
    QFETCH(QVariant, expected);
    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    const QVariant value = jdf.getBoolean(QStringLiteral("//jdf:Flags/@") + attribute);
    QCOMPARE(value.typeId(), QMetaType::Bool);
    // A null boolean would read as false through toBool, so isNull is what separates absent from
    // false.
    QCOMPARE(value.isNull(), expected.isNull());
    if (!expected.isNull())
        QCOMPARE(value.toBool(), expected.toBool());
}

void tst_Metadata::jdfDate_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QDateTime>("expected"); // invalid: a null DateTime
    // Missing parts are filled with the earliest value: a month alone becomes its first day at
    // midnight.
    QTest::newRow("month") << "Month" << QDateTime(QDate(2009, 3, 1), QTime(0, 0));
    QTest::newRow("day") << "Day" << QDateTime(QDate(2009, 3, 5), QTime(0, 0));
    // The zone is discarded, not converted, so the clock reading 14:30 is kept as it stands.
    QTest::newRow("zone dropped") << "Stamp" << QDateTime(QDate(2009, 3, 5), QTime(14, 30));
    QTest::newRow("short fields") << "Bad" << QDateTime();
    // The infinities map to fixed bounds, the start of 1900 and the start of 2100, so callers get
    // a date they can compare.
    QTest::newRow("-INF") << "Low" << QDateTime(QDate(1900, 1, 1), QTime(0, 0));
    QTest::newRow("INF") << "High" << QDateTime(QDate(2100, 1, 1), QTime(0, 0));
}

void tst_Metadata::jdfDate()
{
    QFETCH(QString, attribute);
    QFETCH(QDateTime, expected);
    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    const QVariant value = jdf.getDate(QStringLiteral("//jdf:Dates/@") + attribute);
    QCOMPARE(value.typeId(), QMetaType::QDateTime);
    QCOMPARE(value.isNull(), !expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(value.toDateTime(), expected);
        // QDateTime compares points in time, so a UTC value for the same moment would pass the
        // line above. Local time has to be checked separately.
        QCOMPARE(value.toDateTime().timeSpec(), Qt::LocalTime);
    }
}

void tst_Metadata::explicitMapReplacesDefault()
{
    TestSupport::LogCapture log;
    JDFMetadata jdf(dataFile(QStringLiteral("job.jdf")));
    PrefixMap map;
    map.put(QStringLiteral("j"), QStringLiteral("http://www.CIP4.org/JDFSchema_1_1"));
    QCOMPARE(jdf.getString(QStringLiteral("/j:JDF/@ID"), &map).toString(), QStringLiteral("n1"));
    const QString path = QStringLiteral("/jdf:JDF/@ID");
    // The caller's map is not merged with the default one: j resolves, but jdf, which works
    // without a map, is now unbound and evaluation fails.
    QVERIFY(jdf.getString(path, &map).isNull());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed to evaluate XPath expression: ") + path,
                         Ctx));
}

void tst_Metadata::externalEntityNotInValues()
{
    QTemporaryDir dir;
    // Holds a marker that the document below refers to through an external entity. The marker must
    // not appear in any value read from that document.
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(secret, "TOPSECRET"));
    const QString path = dir.filePath(QStringLiteral("xxe.jdf"));
    QVERIFY(writeFile(path, "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE JDF [<!ENTITY xxe SYSTEM \"file://"
                                + QFile::encodeName(secret) + "\">]>\n"
                            "<JDF xmlns=\"http://www.CIP4.org/JDFSchema_1_1\">"
                            "<Note>&xxe;</Note></JDF>\n"));
    JDFMetadata jdf(path);
    // The document must still load, otherwise the checks below would pass just because there was
    // nothing to read.
    QVERIFY(jdf.hasValidData());
    QVERIFY(!jdf.getString(QStringLiteral("/jdf:JDF/jdf:Note")).toString().contains(
        QStringLiteral("TOPSECRET")));
    // Takes the text of the whole root, so expanded entity content would show up wherever it was
    // placed.
    QVERIFY(!jdf.evalToString(QStringLiteral("/jdf:JDF")).contains(QStringLiteral("TOPSECRET")));
    // Repeats the check on plain XML, so the rule does not rest on the JDF class alone.
    XMLMetadata xml(path);
    QVERIFY(!xml.evalToString(QStringLiteral("string(/*)")).contains(QStringLiteral("TOPSECRET")));
}

// Runs the tests with a core application and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Metadata)
#include "tst_metadata.moc"
