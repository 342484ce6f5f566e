// XMP datasets: location paths, prefix maps and typed queries.
#include "core/metadata/xmpmetadata.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <thread>

using namespace DVCore;
using TestSupport::writeFile;

namespace {


QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

// Most slots query one dataset that initTestCase() opens and later slots only read. Tests that
// need a broken or missing file, or a second thread, build datasets of their own. The _data slots
// supply the rows for the slot of the same name.
class tst_XmpDataset : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void tests_data();
    void tests();
    void strings_data();
    void strings();
    void numbers_data();
    void numbers();
    void booleans_data();
    void booleans();
    void dates_data();
    void dates();
    void arrayCounts();
    void localizedText();
    void concatArray();
    void pathSyntax_data();
    void pathSyntax();
    void invalidSyntaxIsLogged();
    void unresolvedPrefixIsLogged_data();
    void unresolvedPrefixIsLogged();
    void explicitMap();
    void registeredPrefixIsUsed();
    void defaultMapHoldsWellKnownPrefixes();
    void brokenPacket();
    void missingFile();
    void twoThreadsQueryAtOnce();

private:
    // Declared before the dataset, so it is destroyed after it and the packet's directory outlives
    // m_xmp.
    QTemporaryDir m_dir;
    QString m_packet;
    std::unique_ptr<XMPMetadata> m_xmp;
};

void tst_XmpDataset::initTestCase()
{
    // A failed check here makes Qt Test skip the other slots, so they can use m_xmp without
    // testing it for null.
    QVERIFY(m_dir.isValid());
    m_packet = m_dir.filePath(QStringLiteral("packet.xmp"));
    // The dataset is opened on a copy in the temporary directory, not on the data file itself.
    QVERIFY(writeFile(m_packet, TestSupport::readFile(TestSupport::dataFile("queries.xmp"))));
    m_xmp = std::make_unique<XMPMetadata>(m_packet);
    QVERIFY(m_xmp->hasValidData());
}

void tst_XmpDataset::tests_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("leaf");
    QTest::addColumn<bool>("isStruct");
    QTest::addColumn<bool>("array");
    QTest::addColumn<bool>("altText");
    QTest::newRow("simple") << "xmp:CreateDate" << true << false << false << false;
    QTest::newRow("struct") << "exif:Flash" << false << true << false << false;
    QTest::newRow("struct field") << "exif:Flash/exif:Fired" << true << false << false << false;
    QTest::newRow("seq") << "dc:creator" << false << false << true << false;
    QTest::newRow("bag") << "dc:subject" << false << false << true << false;
    // An alt-text array answers true to both array questions, while the ordered and unordered
    // arrays above answer only to hasArray().
    QTest::newRow("alt-text") << "dc:title" << false << false << true << true;
    QTest::newRow("item") << "dc:creator/*[1]" << true << false << false << false;
    QTest::newRow("missing") << "dc:rights" << false << false << false << false;
    // A path that cannot be resolved is no error for the caller: all four questions simply answer
    // false.
    QTest::newRow("no prefix") << "CreateDate" << false << false << false << false;
}

void tst_XmpDataset::tests()
{
    QFETCH(QString, path);
    QFETCH(bool, leaf);
    QFETCH(bool, isStruct);
    QFETCH(bool, array);
    QFETCH(bool, altText);
    QCOMPARE(m_xmp->hasLeaf(path), leaf);
    QCOMPARE(m_xmp->hasStruct(path), isStruct);
    QCOMPARE(m_xmp->hasArray(path), array);
    QCOMPARE(m_xmp->hasAltTextArray(path), altText);
}

void tst_XmpDataset::strings_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariant>("expected");
    // A null variant that still carries the QString type, unlike a default-constructed QVariant,
    // which has no type at all.
    const QVariant none(QMetaType::fromType<QString>());
    QTest::newRow("item after /*") << "dc:creator/*[1]" << QVariant("Ann");
    QTest::newRow("item by index") << "dc:creator[1]" << QVariant("Ann");
    // Indexes count from 1. The array holds Ann, Bob and Cy, so [1] is Ann, [last()] is Cy and the
    // [9] further down finds nothing.
    QTest::newRow("last()") << "dc:creator[last()]" << QVariant("Cy");
    QTest::newRow("struct field") << "exif:Flash/exif:Fired" << QVariant("True");
    QTest::newRow("nested struct")
        << "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCity" << QVariant("Oslo");
    QTest::newRow("language selector") << "dc:title[@xml:lang='de']" << QVariant("Titel");
    // Both prefixes stand for one namespace, so this row and the next reach the same property.
    QTest::newRow("written with xap") << "xap:Label" << QVariant("T");
    QTest::newRow("written with xmp") << "xmp:Label" << QVariant("T");
    QTest::newRow("namespace without closing slash") << "my:Value" << QVariant("42");
    // An array has no string of its own: asking for it without an index gives null, not the first
    // item.
    QTest::newRow("array is no leaf") << "dc:creator" << none;
    QTest::newRow("beyond the end") << "dc:creator[9]" << none;
    QTest::newRow("missing") << "dc:rights" << none;
}

void tst_XmpDataset::strings()
{
    QFETCH(QString, path);
    QFETCH(QVariant, expected);
    const QVariant value = m_xmp->getString(path);
    // The type is checked for null results too, so a missing value must still come back as a null
    // string and not as an invalid variant.
    QCOMPARE(value.metaType(), QMetaType::fromType<QString>());
    // Compared apart from the text, because a null and an empty QString compare equal and a
    // missing value could pass for an empty one.
    QCOMPARE(value.isNull(), expected.isNull());
    if (!expected.isNull())
        QCOMPARE(value.toString(), expected.toString());
}

void tst_XmpDataset::numbers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("value");
    QTest::newRow("rational") << "tiff:XResolution" << true << 72.0;
    QTest::newRow("decimal") << "tiff:Orientation" << true << -2.5;
    QTest::newRow("integer") << "exif:Flash/exif:Mode" << true << 2.0;
    // A value that is there but is no number gives null just like a missing one. The 0.0 in these
    // rows is only a filler, as numbers() compares values only when found is true.
    QTest::newRow("text") << "tiff:YResolution" << false << 0.0;
    QTest::newRow("missing") << "tiff:Compression" << false << 0.0;
}

void tst_XmpDataset::numbers()
{
    QFETCH(QString, path);
    QFETCH(bool, found);
    QFETCH(double, value);
    const QVariant number = m_xmp->getNumber(path);
    QCOMPARE(number.metaType(), QMetaType::fromType<double>());
    QCOMPARE(!number.isNull(), found);
    if (found)
        QCOMPARE(number.toDouble(), value);
}

void tst_XmpDataset::booleans_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariant>("expected");
    // Both spellings count as true: strings() reads this property as "T" and the Fired field as
    // "True".
    QTest::newRow("T") << "xmp:Label" << QVariant(true);
    QTest::newRow("True") << "exif:Flash/exif:Fired" << QVariant(true);
    QTest::newRow("false") << "xmp:Nickname" << QVariant(false);
    // A value that is not recognised gives a null bool, not false, so callers can tell "unknown"
    // from "no".
    QTest::newRow("yes") << "xmp:Rating" << QVariant(QMetaType::fromType<bool>());
    QTest::newRow("missing") << "xmp:Nothing" << QVariant(QMetaType::fromType<bool>());
}

void tst_XmpDataset::booleans()
{
    QFETCH(QString, path);
    QFETCH(QVariant, expected);
    const QVariant value = m_xmp->getBoolean(path);
    QCOMPARE(value.metaType(), QMetaType::fromType<bool>());
    QCOMPARE(value.isNull(), expected.isNull());
    if (!expected.isNull())
        QCOMPARE(value.toBool(), expected.toBool());
}

void tst_XmpDataset::dates_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QDateTime>("expected");
    // The expected times are in UTC, with the offset already worked in: an eastern offset is
    // subtracted and a western one added. For instance, 14:30+02:00 and 12:30Z are the same
    // moment.
    QTest::newRow("east, whole hours") << "xmp:CreateDate" << utc(2009, 3, 5, 12, 30, 0);
    QTest::newRow("east, with minutes") << "xmp:ModifyDate" << utc(2009, 3, 5, 9, 0, 0);
    QTest::newRow("west, with minutes") << "xmp:MetadataDate" << utc(2009, 3, 5, 18, 0, 0);
    // The invalid QDateTime marks a row for which dates() expects null.
    QTest::newRow("no date") << "xmp:Label" << QDateTime();
}

void tst_XmpDataset::dates()
{
    QFETCH(QString, path);
    QFETCH(QDateTime, expected);
    const QVariant value = m_xmp->getDate(path);
    QCOMPARE(value.metaType(), QMetaType::fromType<QDateTime>());
    if (!expected.isValid()) {
        QVERIFY(value.isNull());
        return;
    }
    QCOMPARE(value.toDateTime(), expected);
    // QDateTime compares moments, so an equal value in another time zone would pass the line
    // above; this makes sure that the result is really given in UTC.
    QCOMPARE(value.toDateTime().timeSpec(), Qt::UTC);
}

void tst_XmpDataset::arrayCounts()
{
    QCOMPARE(m_xmp->getArrayItemCount(QStringLiteral("dc:creator")), 3);
    QCOMPARE(m_xmp->getArrayItemCount(QStringLiteral("dc:title")), 3);
    // A simple property counts as 0 items, not as an array of one, so a count of 0 does not mean
    // that the property is missing.
    QCOMPARE(m_xmp->getArrayItemCount(QStringLiteral("xmp:Label")), 0);
    QCOMPARE(m_xmp->getArrayItemCount(QStringLiteral("dc:rights")), 0);
}

void tst_XmpDataset::localizedText()
{
    const QString title = QStringLiteral("dc:title");
    // The null map selects the default prefixes. The empty third argument leaves out the generic
    // language, so only the specific one, "x-default", is asked for.
    QCOMPARE(m_xmp->getLocalizedText(title, nullptr, QString(), QStringLiteral("x-default")),
             QVariant("Title"));
    QCOMPARE(m_xmp->getLocalizedText(title, nullptr, QStringLiteral("de"), QStringLiteral("de")),
             QVariant("Titel"));
    const QVariant none =
        m_xmp->getLocalizedText(QStringLiteral("dc:rights"), nullptr, QString(),
                                QStringLiteral("x-default"));
    QVERIFY(none.isNull());
    QCOMPARE(none.metaType(), QMetaType::fromType<QString>());
}

void tst_XmpDataset::concatArray()
{
    QCOMPARE(m_xmp->getConcatArray(QStringLiteral("dc:subject"), QStringLiteral(", ")),
             QStringLiteral("red, green, blue"));
    QCOMPARE(m_xmp->getConcatArray(QStringLiteral("dc:creator"), QStringLiteral("; ")),
             QStringLiteral("Ann; Bob; Cy"));
    // For a property that is no array the result is a null string, not the property's single value
    // "T".
    QVERIFY(m_xmp->getConcatArray(QStringLiteral("xmp:Label"), QStringLiteral(", ")).isNull());
}

void tst_XmpDataset::pathSyntax_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("query");
    QTest::addColumn<bool>("edit");
    QTest::newRow("name") << "xmp:CreateDate" << true << true;
    QTest::newRow("no prefix") << "CreateDate" << true << true;
    QTest::newRow("index after /*") << "dc:creator/*[1]" << true << true;
    QTest::newRow("index") << "dc:creator[ 2 ]" << true << true;
    QTest::newRow("last()") << "dc:creator[last()]" << true << true;
    QTest::newRow("field selector") << "xmpMM:History[stEvt:action='saved']" << true << true;
    QTest::newRow("struct field") << "exif:Flash/exif:Fired" << true << true;
    // The one row where the two modes differ: a language selector may be used to look something up
    // but is refused in a path for editing.
    QTest::newRow("language selector") << "dc:title[@xml:lang='x-default']" << true << false;
    // An empty path passes the syntax check in both modes, so a caller that needs a real path has
    // to test for that itself.
    QTest::newRow("empty") << "" << true << true;
    QTest::newRow("space in name") << "dc:cre ator" << false << false;
    QTest::newRow("bad index") << "dc:creator[1" << false << false;
    QTest::newRow("two colons") << "a:b:c" << false << false;
}

void tst_XmpDataset::pathSyntax()
{
    QFETCH(QString, path);
    QFETCH(bool, query);
    QFETCH(bool, edit);
    // The check is static and looks at the syntax alone, without any dataset or prefix map.
    // "CreateDate" therefore passes here, although tests() shows that it finds nothing.
    QCOMPARE(XMPMetadata::validateXMPLocationPath(path, true), query);
    QCOMPARE(XMPMetadata::validateXMPLocationPath(path, false), edit);
}

void tst_XmpDataset::invalidSyntaxIsLogged()
{
    // The capture has to exist before the query, since the warning is logged while the query runs.
    TestSupport::LogCapture log;
    QVERIFY(m_xmp->getString(QStringLiteral("dc:creator[1")).isNull());
    QVERIFY2(log.contains(SevWarning, QStringLiteral("Invalid syntax of xmp path '%1'"),
                          QStringLiteral("dc:creator[1")),
             qPrintable(log.dump()));
}

void tst_XmpDataset::unresolvedPrefixIsLogged_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("no prefix") << "CreateDate";
    QTest::newRow("unknown prefix") << "nope:Value";
}

// These paths are the next stage after the syntax check: both are well-formed, but no namespace
// can be found for them. The query then answers false or null and leaves a warning that names the
// path.
void tst_XmpDataset::unresolvedPrefixIsLogged()
{
    QFETCH(QString, path);
    TestSupport::LogCapture log;
    QVERIFY(!m_xmp->hasLeaf(path));
    QVERIFY(m_xmp->getString(path).isNull());
    QVERIFY2(log.contains(SevWarning,
                          QStringLiteral("Namespace prefix for xmp path '%1' can not be resolved"),
                          path),
             qPrintable(log.dump()));
}

void tst_XmpDataset::explicitMap()
{
    // A given map replaces the default one: its own prefix finds the
    // namespace, the file's prefixes are not merged in.
    PrefixMap map;
    map.put(QStringLiteral("people"), QStringLiteral("http://purl.org/dc/elements/1.1/"));
    // "people" leads to the namespace usually written "dc", so item 2 of the creators is found.
    // The same item asked for as "dc" fails below, because this map has no such entry.
    QCOMPARE(m_xmp->getString(QStringLiteral("people:creator[2]"), &map), QVariant("Bob"));
    QVERIFY(m_xmp->getString(QStringLiteral("dc:creator[2]"), &map).isNull());
}

void tst_XmpDataset::registeredPrefixIsUsed()
{
    // The toolkit registers the XMP basic schema as "xmp"; a path written
    // with "xap" is rewritten to it, "@xml:lang" is left alone.
    QString rewritten;
    // The method returns the namespace and hands back the path, written with the registered
    // prefix, through its last argument.
    const QByteArray schema = m_xmp->getSchemaNS(QStringLiteral("xap:Label"), nullptr, rewritten);
    QCOMPARE(schema, QByteArray("http://ns.adobe.com/xap/1.0/"));
    QCOMPARE(rewritten, QStringLiteral("xmp:Label"));
    m_xmp->getSchemaNS(QStringLiteral("dc:title[@xml:lang='x-default']"), nullptr, rewritten);
    QCOMPARE(rewritten, QStringLiteral("dc:title[@xml:lang='x-default']"));
    // An empty namespace is how a path without a prefix is reported.
    QVERIFY(m_xmp->getSchemaNS(QStringLiteral("Label"), nullptr, rewritten).isEmpty());
}

void tst_XmpDataset::defaultMapHoldsWellKnownPrefixes()
{
    PrefixMap empty;
    XMPMetadata::fillNSMap(&empty);
    // Counts prefixes, not namespaces: "xmp" and "xap" are two entries with one value. Adding or
    // removing a well-known prefix means changing this number too.
    QCOMPARE(empty.map().size(), 34);
    QCOMPARE(empty.get(QStringLiteral("xmp")), empty.get(QStringLiteral("xap")));
    QCOMPARE(empty.get(QStringLiteral("x")), QStringLiteral("adobe:ns:meta/"));
    QCOMPARE(empty.get(QStringLiteral("xml")),
             QStringLiteral("http://www.w3.org/XML/1998/namespace"));

    // The caller owns the map that is returned, hence the unique_ptr. Unlike the one above it is
    // made from a dataset, and it resolves "my", the namespace of the packet's my:Value.
    std::unique_ptr<PrefixMap> map(m_xmp->createDefaultMap());
    QCOMPARE(map->get(QStringLiteral("my")), QStringLiteral("urn:example:my"));
    QCOMPARE(map->get(QStringLiteral("stEvt")),
             QStringLiteral("http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"));
}

void tst_XmpDataset::brokenPacket()
{
    const QString path = m_dir.filePath(QStringLiteral("broken.xmp"));
    // The elements are never closed and their prefixes never declared, so no parser can accept
    // this text.
    QVERIFY(writeFile(path, "<x:xmpmeta><rdf:RDF><unclosed>"));
    XMPMetadata broken(path);
    // Constructing a dataset on unreadable text does not throw. The object stays usable and
    // answers queries with false, null or 0, and the reason is kept in its error string.
    QVERIFY(!broken.hasValidData());
    QVERIFY(!broken.hasLeaf(QStringLiteral("dc:title")));
    QVERIFY(broken.getString(QStringLiteral("dc:title")).isNull());
    QCOMPARE(broken.getArrayItemCount(QStringLiteral("dc:title")), 0);
    // Only the start is compared, as the rest is the toolkit's own message.
    QVERIFY(broken.getErrorString().startsWith(QStringLiteral("XMP SDK error: ")));
}

void tst_XmpDataset::missingFile()
{
    const QString path = m_dir.filePath(QStringLiteral("missing.xmp"));
    XMPMetadata missing(path);
    // Created after the dataset on purpose: the log entry checked below must therefore come from
    // the query, not from the constructor.
    TestSupport::LogCapture log;
    QVERIFY(missing.getString(QStringLiteral("dc:title")).isNull());
    QCOMPARE(missing.getErrorString(), QStringLiteral("Failed to open file: ") + path);
    QVERIFY(log.contains(SevError, QStringLiteral("Failed to open file: ") + path,
                         QStringLiteral("XMPMetadata::getXMPObject")));
}

void tst_XmpDataset::twoThreadsQueryAtOnce()
{
    // Two datasets of one packet queried from two threads at once, each
    // registering its namespaces with the toolkit's shared registry.
    std::atomic<int> failures{0};
    // Failures are counted, not checked with QCOMPARE, which on a mismatch would only return from
    // the lambda and let the thread end early. The counter is atomic because both threads add to
    // it.
    auto work = [&](int id) {
        // Each thread has its own dataset, so the test does not ask one object to serve two
        // threads; m_packet is shared but only read.
        XMPMetadata xmp(m_packet);
        PrefixMap own;
        // With id 1 this maps "t1" to "urn:example:thread1/", so the two threads bring different
        // namespaces while both also use "dc".
        own.put(QStringLiteral("t%1").arg(id), QStringLiteral("urn:example:thread%1/").arg(id));
        own.put(QStringLiteral("dc"), QStringLiteral("http://purl.org/dc/elements/1.1/"));
        for (int i = 0; i < 150; ++i) {
            // The first query uses the thread's own map and the other two the default one, so both
            // ways of resolving prefixes run side by side.
            if (xmp.getString(QStringLiteral("dc:creator[2]"), &own).toString()
                != QLatin1String("Bob"))
                ++failures;
            if (xmp.getDate(QStringLiteral("xmp:CreateDate")).toDateTime()
                != utc(2009, 3, 5, 12, 30, 0))
                ++failures;
            if (xmp.getConcatArray(QStringLiteral("dc:subject"), QStringLiteral(","))
                != QLatin1String("red,green,blue"))
                ++failures;
        }
    };
    std::thread first(work, 1);
    std::thread second(work, 2);
    // Both joins must come before the count is read and before the lambda and the counter go out
    // of scope. Destroying a thread that was not joined would end the program.
    first.join();
    second.join();
    QCOMPARE(failures.load(), 0);
}

QTEST_GUILESS_MAIN(tst_XmpDataset)
#include "tst_xmpdataset.moc"
