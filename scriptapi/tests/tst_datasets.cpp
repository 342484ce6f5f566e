// The dataset objects as scripts use them: the kinds, XPath and JDF and XMP
// paths with namespace maps, and embedded XMP written back into JPEG and PDF
// files. Fixtures are made at test time (the JPEG by Qt, the PDF by qpdf);
// exempi and qpdf read back what was written.
#include "documentstestsupport.h"
#include "scriptapi/datasets/dataset.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include "core/metadata/libxmlmetadata.h"
#include "core/metadata/opaquemetadata.h"
#include "core/metadata/xmpmetadata.h"
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

using DocumentTest::Call;
using DocumentTest::js;
using DocumentTest::readFile;
using DocumentTest::writeFile;

namespace {

// The default namespace urn:orders means an unprefixed path such as /order finds nothing. The rows
// in xml_data reach these elements through default_wendro_ns, the name the default map gives that
// namespace, or through a prefix of their own.
const QByteArray Xml = "<?xml version=\"1.0\"?>\n"
                       "<order xmlns=\"urn:orders\" xmlns:c=\"urn:customer\">\n"
                       "  <c:customer>Acme</c:customer><copies>250</copies><rush>true</rush>\n"
                       "</order>\n";

// The attribute values are picked for their conversions: INF as an amount reads as 1000000, -INF
// as a date falls in 1900, TRUE in capitals is a boolean, while "yes" is no boolean and the JobID
// J42 is no number. Changing a value here changes the expected column in jdf_data.
const QByteArray Jdf = "<?xml version=\"1.0\"?>\n"
                       "<JDF xmlns=\"http://www.CIP4.org/JDFSchema_1_1\" ID=\"n1\" JobID=\"J42\">\n"
                       "  <ResourcePool>\n"
                       "    <Component ID=\"c1\" Amount=\"INF\"/>\n"
                       "    <Component ID=\"c2\" Amount=\"12.5\"/>\n"
                       "    <Flags Proof=\"TRUE\" Other=\"yes\"/>\n"
                       "    <Dates Day=\"2009-03-05\" Low=\"-INF\"/>\n"
                       "  </ResourcePool>\n"
                       "</JDF>\n";

// The packet holds one sample of each shape the rows ask for: a plain leaf, an ordered array of
// two names, and a title in x-default, de and fr. The count, the boolean and the date are stored
// as text, which the typed getters have to convert. The prefix "my" is declared only in this
// packet, so a map that knows it must have read it from here.
const QByteArray Xmp =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:my=\"urn:my\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
    "<dc:format>application/pdf</dc:format>"
    "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Flyer</rdf:li>"
    "<rdf:li xml:lang=\"de\">Handzettel</rdf:li><rdf:li xml:lang=\"fr\">Prospectus</rdf:li>"
    "</rdf:Alt></dc:title>"
    "<my:count>42</my:count><my:proof>True</my:proof>"
    "<xmp:CreateDate>2009-03-05T14:30:00Z</xmp:CreateDate>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// The text of a property as exempi reads it from the file; null when
// missing.
QString exempiProperty(const QString &path, const char *schema, const char *name)
{
    // Reading goes through exempi directly and not through the dataset classes, so a mistake that
    // their setters and getters share can't hide itself. The C call takes an encoded byte path,
    // hence encodeName.
    XmpFilePtr file = xmp_files_open_new(QFile::encodeName(path).constData(), XMP_OPEN_READ);
    if (!file)
        return QString();
    QString result;
    if (XmpPtr xmp = xmp_files_get_new_xmp(file)) {
        XmpStringPtr value = xmp_string_new();
        // The result is assigned only when the property was found. A missing property leaves a
        // null QString, while one that exists with empty text would give an empty string that is
        // not null.
        if (xmp_get_property(xmp, schema, name, value, nullptr))
            result = QString::fromUtf8(xmp_string_cstr(value));
        // The string from xmp_string_cstr belongs to value, so both may be freed only after
        // fromUtf8 has made its copy.
        xmp_string_free(value);
        xmp_free(xmp);
    }
    // The file was opened for reading, so it is closed without a save option. Closing comes before
    // freeing the handle, since the handle is gone afterwards.
    xmp_files_close(file, XMP_CLOSE_NOOPTION);
    xmp_files_free(file);
    return result;
}

} // namespace

// QtTest runs the private slots as tests and pairs each function with its "_data" twin. The
// function initTestCase runs once, and init runs before each test and again for each data row, so
// rows can reuse names such as a.xml without meeting each other's files.
class tst_Datasets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void kinds_data();
    void kinds();
    void wrapRefusesNull();
    void xml_data();
    void xml();
    void jdf_data();
    void jdf();
    void jdfDefaultMapHasJdf();
    void xmp_data();
    void xmp();
    void opaqueDefaultMapIsEmpty();
    void embeddedJpegWritesBack();
    void embeddedPdfWritesBack();
    void readOnlySetters_data();
    void readOnlySetters();
    void setDateWithoutValueIsNow();

private:
    // Only builds a name inside the current directory and creates nothing. It needs m_dir, so it
    // may be called only after init has run.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString fixture(const QString &name, const QByteArray &bytes);
    QString jpeg(const QString &name);
    // Exposes a dataset of the kind over the file to the script as "ds".
    void expose(Call &call, DVCore::Metadata *metadata);

    // Replaced by init for each test. Destroying the former QTemporaryDir removes its files from
    // the disk.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Datasets::initTestCase()
{
    // The PDF test runs qpdf as an external program. A failure in initTestCase makes QtTest skip
    // the whole class, so a missing tool shows up once with this hint and not as an obscure
    // failure later.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty(),
             "qpdf is needed (scripts/install-deps)");
    // The exempi library must be initialised before its other functions are used, and
    // exempiProperty relies on this having happened.
    QVERIFY(xmp_init());
}

void tst_Datasets::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString tst_Datasets::fixture(const QString &name, const QByteArray &bytes)
{
    const QString target = path(name);
    // QVERIFY can't be used here, because it expands to a plain return and this function returns a
    // QString. With qFatal the run stops instead of going on without its fixture.
    if (!writeFile(target, bytes))
        qFatal("can't write fixture %s", qPrintable(target));
    return target;
}

QString tst_Datasets::jpeg(const QString &name)
{
    // A tiny image of one colour is enough, as the tests look only at the metadata and at whether
    // the file still loads as an image.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(200, 10, 10));
    const QString target = path(name);
    if (!image.save(target, "JPEG"))
        qFatal("can't write %s", qPrintable(target));
    return target;
}

void tst_Datasets::expose(Call &call, DVCore::Metadata *metadata)
{
    // The dataset gets the log of this call, which is why the tests can look up its warnings in
    // call.log afterwards.
    Dataset *dataset = Dataset::wrap(metadata, call.frame.get(), &call.log);
    // A failed check here leaves only this helper, not the test that called it. The test would
    // carry on without "ds" and report further failures.
    QVERIFY(dataset);
    call.expose(QStringLiteral("ds"), dataset);
}

void tst_Datasets::kinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("embedded");
    QTest::newRow("xml") << "xml" << "DatasetXML" << "XML" << false;
    QTest::newRow("jdf") << "jdf" << "DatasetJDF" << "JDF" << false;
    QTest::newRow("xmp") << "xmp" << "DatasetXMP" << "XMP" << false;
    QTest::newRow("opaque") << "opaque" << "DatasetOpaque" << "Opaque" << false;
    // The embedded kind shares the model name XMP with the sidecar kind, so scripts tell the two
    // apart by isEmbedded. The flag in the last column also serves as the expected isWritable,
    // because the embedded row is opened for writing.
    QTest::newRow("embedded") << "embedded" << "DatasetEmbeddedXMP" << "XMP" << true;
}

void tst_Datasets::kinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, className);
    QFETCH(QString, model);
    QFETCH(bool, embedded);
    DVCore::Metadata *metadata = nullptr;
    QString file;
    // The assignment inside the constructor argument keeps the path in file as well as passing it
    // on, so that getPath can be compared with it below.
    if (kind == QLatin1String("xml"))
        metadata = new DVCore::XMLMetadata(file = fixture(QStringLiteral("a.xml"), Xml));
    else if (kind == QLatin1String("jdf"))
        metadata = new DVCore::JDFMetadata(file = fixture(QStringLiteral("a.jdf"), Jdf));
    else if (kind == QLatin1String("xmp"))
        metadata = new DVCore::XMPMetadata(file = fixture(QStringLiteral("a.xmp"), Xmp));
    else if (kind == QLatin1String("opaque"))
        metadata = new DVCore::OpaqueMetadata(file = fixture(QStringLiteral("a.bin"), "bytes"));
    else
        metadata = new DVCore::EmbeddedXMPMetadata(file = jpeg(QStringLiteral("a.jpg")), true);
    Call call;
    Dataset *dataset = Dataset::wrap(metadata, call.frame.get(), &call.log);
    QVERIFY(dataset);
    // The name comes from the meta object and so shows the real class that wrap chose, not the
    // static type Dataset. The object name is expected to be the same text.
    QCOMPARE(QString::fromLatin1(dataset->metaObject()->className()), className);
    QCOMPARE(dataset->objectName(), className);
    QCOMPARE(dataset->metadata(), metadata);
    call.expose(QStringLiteral("ds"), dataset);
    QCOMPARE(call.text(QStringLiteral("ds.getModel()")), model);
    QCOMPARE(call.text(QStringLiteral("ds.getPath()")), file);
    QCOMPARE(call.text(QStringLiteral("ds.isEmbedded()")), embedded ? "true" : "false");
    QCOMPARE(call.text(QStringLiteral("ds.isWritable()")), embedded ? "true" : "false");
    QCOMPARE(call.text(QStringLiteral("ds.hasValidData()")), QStringLiteral("true"));
    // Calling contains on the result also shows that createEmptyMap gives back a usable map
    // object, since null would make the script fail.
    QCOMPARE(call.text(QStringLiteral("ds.createEmptyMap().contains('x')")), QStringLiteral("false"));
}

void tst_Datasets::wrapRefusesNull()
{
    // Frame and log are null too, so the refusal must come before either of them is used.
    QCOMPARE(Dataset::wrap(nullptr, nullptr, nullptr), nullptr);
}

void tst_Datasets::xml_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    // Without a map argument the default map applies. It knows the prefix c from the document and
    // offers the unprefixed namespace as default_wendro_ns.
    QTest::newRow("default map")
        << "ds.evalToString('/default_wendro_ns:order/c:customer')" << "Acme";
    // A map passed by the script works under prefixes the document doesn't use: o stands for
    // urn:orders, so /o:order/o:copies finds 250.
    QTest::newRow("own map")
        << "var m = ds.createEmptyMap(); m.put('o', 'urn:orders'); ds.evalToNumber('/o:order/o:copies', m)"
        << "250";
    QTest::newRow("default map object")
        << "ds.evalToBool('/default_wendro_ns:order/default_wendro_ns:rush = \"true\"', ds.createDefaultMap())"
        << "true";
    // An empty node set gives 0 here, whereas XPath's own number() would make NaN of it. Boolean
    // and string fall back to false and the empty text.
    QTest::newRow("nothing as number") << "ds.evalToNumber('/none')" << "0";
    QTest::newRow("nothing as bool") << "ds.evalToBool('/none')" << "false";
    QTest::newRow("nothing as string") << "ds.evalToString('/none')" << "";
    QTest::newRow("syntax error") << "ds.evalToString('//[')" << "";
    // The map given is used as it is and not topped up from the document. The prefix stays unknown
    // and the result is empty, without a script error.
    QTest::newRow("map lacking the prefix")
        << "ds.evalToString('/default_wendro_ns:order', ds.createEmptyMap())" << "";
}

void tst_Datasets::xml()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    Call call;
    expose(call, new DVCore::XMLMetadata(fixture(QStringLiteral("a.xml"), Xml)));
    // Results are compared as text, so the rows can mix numbers, booleans and strings in one
    // column: the number 250 is expected as "250".
    QCOMPARE(call.text(script), expected);
}

void tst_Datasets::jdf_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("string") << "ds.getString('/jdf:JDF/@JobID')" << "J42";
    // A missing value comes back as null from this dataset, where the XMP getters give undefined.
    // String() makes the null visible as text.
    QTest::newRow("missing string") << "String(ds.getString('/jdf:JDF/@None'))" << "null";
    QTest::newRow("INF") << "ds.getNumber(\"//jdf:Component[@ID='c1']/@Amount\")" << "1000000";
    QTest::newRow("number") << "ds.getNumber(\"//jdf:Component[@ID='c2']/@Amount\")" << "12.5";
    // Text that is no number gives null and not 0, so a script can tell J42 from a real zero.
    QTest::newRow("no number") << "String(ds.getNumber('/jdf:JDF/@JobID'))" << "null";
    QTest::newRow("TRUE") << "ds.getBoolean('//jdf:Flags/@Proof')" << "true";
    QTest::newRow("no boolean") << "String(ds.getBoolean('//jdf:Flags/@Other'))" << "null";
    // JavaScript counts months from 0, so March is month 2 and needs the added 1 to read 2009-3-5.
    QTest::newRow("day") << "var d = ds.getDate('//jdf:Dates/@Day'); d.getFullYear() + '-' + "
                            "(d.getMonth() + 1) + '-' + d.getDate()"
                         << "2009-3-5";
    QTest::newRow("-INF") << "ds.getDate('//jdf:Dates/@Low').getFullYear()" << "1900";
    QTest::newRow("own map")
        << "var m = ds.createEmptyMap(); m.put('j', 'http://www.CIP4.org/JDFSchema_1_1');"
           "ds.getString('/j:JDF/@ID', m)"
        << "n1";
    QTest::newRow("xpath") << "ds.evalToNumber('count(//jdf:Component)')" << "2";
    QTest::newRow("xpath bool") << "ds.evalToBool('/jdf:JDF/@ID = \"n1\"')" << "true";
    QTest::newRow("xpath string") << "ds.evalToString('/jdf:JDF/@JobID')" << "J42";
}

void tst_Datasets::jdf()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    Call call;
    expose(call, new DVCore::JDFMetadata(fixture(QStringLiteral("a.jdf"), Jdf)));
    QCOMPARE(call.text(script), expected);
}

void tst_Datasets::jdfDefaultMapHasJdf()
{
    Call call;
    // This document declares no namespace at all, so the jdf prefix in the map can't have come
    // from the file. The dataset has to supply it, otherwise paths with jdf: would fail on such
    // files.
    expose(call, new DVCore::JDFMetadata(fixture(QStringLiteral("plain.jdf"), "<JDF ID=\"n\"/>")));
    QCOMPARE(call.text(QStringLiteral("ds.createDefaultMap().get('jdf')")),
             QStringLiteral("http://www.CIP4.org/JDFSchema_1_1"));
}

void tst_Datasets::xmp_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("leaf") << "ds.hasLeaf('dc:format')" << "true";
    // The four shapes are told apart: dc:creator is an array, so it is neither a leaf nor a
    // struct. Asking dc:format for its item count gives 0 rather than an error.
    QTest::newRow("not a leaf") << "ds.hasLeaf('dc:creator')" << "false";
    QTest::newRow("array") << "ds.hasArray('dc:creator')" << "true";
    QTest::newRow("no struct") << "ds.hasStruct('dc:creator')" << "false";
    QTest::newRow("count") << "ds.getArrayItemCount('dc:creator')" << "2";
    QTest::newRow("count of no array") << "ds.getArrayItemCount('dc:format')" << "0";
    QTest::newRow("alt text") << "ds.hasAltTextArray('dc:title')" << "true";
    QTest::newRow("string") << "ds.getString('dc:format')" << "application/pdf";
    // XMP numbers array items from 1, so item 2 of Ann and Bob is Bob.
    QTest::newRow("item") << "ds.getString('dc:creator[2]')" << "Bob";
    // The typeof operator separates undefined from an empty text or null, which a plain comparison
    // of the text might blur.
    QTest::newRow("missing") << "typeof ds.getString('dc:rights')" << "undefined";
    QTest::newRow("own prefix") << "var m = ds.createEmptyMap(); m.put('q', 'urn:my');"
                                   "ds.getNumber('q:count', m)"
                                << "42";
    QTest::newRow("default map") << "ds.createDefaultMap().get('my')" << "urn:my";
    // The fixture doesn't declare exif. The default map therefore holds well-known prefixes in
    // addition to those found in the packet.
    QTest::newRow("well-known prefix") << "ds.createDefaultMap().contains('exif')" << "true";
    QTest::newRow("boolean") << "ds.getBoolean('my:proof')" << "true";
    QTest::newRow("no boolean") << "typeof ds.getBoolean('dc:format')" << "undefined";
    QTest::newRow("date") << "ds.getDate('xmp:CreateDate').toISOString()"
                          << "2009-03-05T14:30:00.000Z";
    QTest::newRow("localized") << "ds.getLocalizedText('dc:title', null, 'de', 'de')" << "Handzettel";
    // With an empty first language and x-default as the second, the default entry Flyer is chosen.
    // Leaving both languages out, as in the next row, finds nothing and doesn't fall back to that
    // entry.
    QTest::newRow("localized default")
        << "ds.getLocalizedText('dc:title', null, '', 'x-default')" << "Flyer";
    QTest::newRow("localized without languages") << "typeof ds.getLocalizedText('dc:title')"
                                                 << "undefined";
    QTest::newRow("unknown prefix") << "typeof ds.getString('zz:x')" << "undefined";
    QTest::newRow("bad syntax") << "ds.hasLeaf('dc:[[')" << "false";
}

void tst_Datasets::xmp()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    Call call;
    expose(call, new DVCore::XMPMetadata(fixture(QStringLiteral("a.xmp"), Xmp)));
    QCOMPARE(call.text(script), expected);
}

void tst_Datasets::opaqueDefaultMapIsEmpty()
{
    Call call;
    expose(call, new DVCore::OpaqueMetadata(fixture(QStringLiteral("a.bin"), "bytes")));
    // A file without known structure still gives a map object, so scripts may call its methods
    // without testing for null first.
    QCOMPARE(call.text(QStringLiteral("var m = ds.createDefaultMap(); m !== null && !m.contains('')")),
             QStringLiteral("true"));
}

void tst_Datasets::embeddedJpegWritesBack()
{
    Call call;
    const QString file = jpeg(QStringLiteral("photo.jpg"));
    // The second argument opens the embedded metadata for writing; readOnlySetters passes false in
    // the same place.
    auto *metadata = new DVCore::EmbeddedXMPMetadata(file, true);
    auto *dataset = new DatasetEmbeddedXMP(metadata, call.frame.get(), &call.log);
    call.expose(QStringLiteral("ds"), dataset);
    QCOMPARE(call.text(QStringLiteral("ds.getModel() + '|' + ds.isEmbedded() + '|' + ds.isWritable()")),
             QStringLiteral("XMP|true|true"));
    // The && chain stops at the first setter that returns false, and the throw turns this into an
    // error that isError sees. The bag dc:subject is created before its item 1 is set. City is set
    // and removed again before the write, so it must not reach the file.
    QVERIFY(!call.run(QStringLiteral(
                          "var rights = ds.createEmptyMap();"
                          "rights.put('r', 'http://ns.adobe.com/xap/1.0/rights/');"
                          "var ok = ds.setString('dc:format', null, 'image/jpeg')"
                          " && ds.setNumber('xmp:Rating', null, 3.14159, 2)"
                          " && ds.setBoolean('r:Marked', rights, true)"
                          " && ds.setUnorderedArray('dc:subject')"
                          " && ds.setString('dc:subject[1]', null, 'red')"
                          " && ds.setLocalizedText('dc:title', null, 'Foto', 'de', 'de-DE');"
                          "if (!ok) throw new Error('a setter failed');"
                          "ds.setString('photoshop:City', null, 'Bern'); ds.removeProperty('photoshop:City');"
                          "ds.finishWriting();"))
                 .isError());
    // From finishWriting on the dataset refuses changes, but its getters must still answer with
    // the values set before.
    QCOMPARE(call.text(QStringLiteral("ds.isWritable()")), QStringLiteral("false"));
    QCOMPARE(call.text(QStringLiteral("ds.getString('dc:format')")), QStringLiteral("image/jpeg"));

    // After the write-back the dataset is read-only.
    QCOMPARE(call.text(QStringLiteral("ds.setString('dc:format', null, 'x')")), QStringLiteral("false"));
    // The log keeps the message template and its argument apart, so the lookup uses the text with
    // %1 and the details are compared separately. File name and folder are separate fields as
    // well.
    const DVCore::LogMessage warning = call.log.find(QStringLiteral("Embedded metadata warning: %1"));
    QCOMPARE(int(warning.severity), int(DVCore::SevWarning));
    QCOMPARE(warning.argument, QStringLiteral("Embedded dataset is read-only; can not set string"));
    QCOMPARE(warning.outfile, QStringLiteral("photo.jpg"));
    QCOMPARE(warning.outfolder, QFileInfo(file).absolutePath());
    QCOMPARE(call.text(QStringLiteral("ds.finishWriting()")), QStringLiteral("true"));

    // exempi reads what was written before.
    QCOMPARE(exempiProperty(file, NS_DC, "format"), QStringLiteral("image/jpeg"));
    // The setter rounded 3.14159 to the two decimals it was given, and the stored text is exactly
    // 3.14.
    QCOMPARE(exempiProperty(file, NS_XAP, "Rating"), QStringLiteral("3.14"));
    // In the file a boolean is stored as "True" with a capital, although scripts see it as true.
    QCOMPARE(exempiProperty(file, NS_XAP_RIGHTS, "Marked"), QStringLiteral("True"));
    QCOMPARE(exempiProperty(file, NS_DC, "subject[1]"), QStringLiteral("red"));
    // Checking for null and not just for empty shows that the property is really gone and not
    // merely blank.
    QVERIFY(exempiProperty(file, NS_PHOTOSHOP, "City").isNull());
    QCOMPARE(exempiProperty(file, NS_DC, "format"), QStringLiteral("image/jpeg"));
    QImage image;
    QVERIFY(image.load(file)); // still a JPEG
}

void tst_Datasets::embeddedPdfWritesBack()
{
    Call call;
    // A page written by hand (without a cross-reference table) that qpdf
    // turns into a proper PDF.
    const QString rough = fixture(QStringLiteral("rough.pdf"),
                                  "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                  "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                                  "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\n"
                                  "endobj\ntrailer\n<< /Root 1 0 R /Size 4 >>\n%%EOF\n");
    const QString file = path(QStringLiteral("doc.pdf"));
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {rough, file});
    QVERIFY(qpdf.waitForFinished(60000));
    // The test looks for the output file and not for the exit code, because qpdf also exits with a
    // non-zero code when it had to repair the input and only warns.
    QVERIFY2(QFile::exists(file), qpdf.readAllStandardError().constData());
    expose(call, new DVCore::EmbeddedXMPMetadata(file, true));
    // Since && evaluates from left to right, finishWriting runs only when both setters succeeded,
    // and its result is the value compared.
    QCOMPARE(call.text(QStringLiteral("ds.setString('dc:format', null, 'application/pdf') && "
                                      "ds.setString('pdf:Keywords', null, 'alpha') && ds.finishWriting()")),
             QStringLiteral("true"));
    QCOMPARE(call.text(QStringLiteral("ds.setBoolean('my:x')")), QStringLiteral("false"));

    // With merged channels, readAll returns both the report and the errors of the check, so a
    // failure message shows everything qpdf said. The same QProcess can be started again because
    // the first run has finished.
    qpdf.setProcessChannelMode(QProcess::MergedChannels);
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    QVERIFY(qpdf.waitForFinished(60000));
    QVERIFY2(qpdf.exitCode() == 0, qpdf.readAll().constData());
    // A second object that reads the file anew is used, so the values must come from the disk and
    // not from what the first object still holds in memory.
    DVCore::EmbeddedXMPMetadata reread(file, false);
    QCOMPARE(reread.getString(QStringLiteral("dc:format")).toString(), QStringLiteral("application/pdf"));
    QCOMPARE(reread.getString(QStringLiteral("pdf:Keywords")).toString(), QStringLiteral("alpha"));
}

// The second column is the tail of the expected warning, after "can not ". Some rows leave out the
// value or the map, and the read-only warning is expected all the same.
void tst_Datasets::readOnlySetters_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << "ds.setString('dc:format', null, 'x')" << "set string";
    QTest::newRow("number") << "ds.setNumber('xmp:Rating', null, 1, 0)" << "set number";
    QTest::newRow("boolean") << "ds.setBoolean('xmpRights:Marked')" << "set boolean";
    QTest::newRow("date") << "ds.setDate('xmp:CreateDate')" << "set date";
    QTest::newRow("localized") << "ds.setLocalizedText('dc:title', null, 'x')" << "set localized text";
    QTest::newRow("struct") << "ds.setStruct('my:s')" << "set struct";
    QTest::newRow("bag") << "ds.setUnorderedArray('dc:subject')" << "set unordered array";
    QTest::newRow("seq") << "ds.setOrderedArray('dc:creator')" << "set ordered array";
    QTest::newRow("alt") << "ds.setAlternateArray('dc:rights')" << "set alternate array";
    QTest::newRow("remove") << "ds.removeProperty('dc:format')" << "remove property";
}

void tst_Datasets::readOnlySetters()
{
    QFETCH(QString, script);
    QFETCH(QString, text);
    Call call;
    const QString file = jpeg(QStringLiteral("ro.jpg"));
    // The bytes are kept so that the last check can compare the complete file, not only its
    // metadata.
    const QByteArray before = readFile(file);
    expose(call, new DVCore::EmbeddedXMPMetadata(file, false));
    const QJSValue result = call.run(script);
    QVERIFY(!result.isError());
    // Setters may answer with either undefined or false when they refuse; both count, but an
    // exception doesn't.
    QVERIFY(result.isUndefined() || result.toBool() == false);
    const DVCore::LogMessage warning = call.log.find(QStringLiteral("Embedded metadata warning: %1"));
    QCOMPARE(warning.argument, QStringLiteral("Embedded dataset is read-only; can not ") + text);
    QCOMPARE(warning.outfile, QStringLiteral("ro.jpg"));
    // One refused call logs exactly one message, so scripts with many setters don't fill the log
    // with repeats.
    QCOMPARE(call.log.messages().size(), 1);
    // With nothing to write, finishWriting still reports success, and it must leave the file
    // unchanged.
    QCOMPARE(call.text(QStringLiteral("ds.finishWriting()")), QStringLiteral("true"));
    QCOMPARE(readFile(file), before);
}

void tst_Datasets::setDateWithoutValueIsNow()
{
    Call call;
    const QString file = jpeg(QStringLiteral("date.jpg"));
    expose(call, new DVCore::EmbeddedXMPMetadata(file, true));
    // Two seconds of room on each side allow for a stored time that drops fractions of a second.
    // Without it, a time cut down to the full second could lie before the moment the test began.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    QCOMPARE(call.text(QStringLiteral("ds.setDate('xmp:CreateDate')")), QStringLiteral("true"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(2);
    const QDateTime written =
        call.run(QStringLiteral("ds.getDate('xmp:CreateDate')")).toDateTime();
    QVERIFY2(written >= before && written <= after, qPrintable(written.toString(Qt::ISODate)));
    // An explicit value, and a negative precision that sets nothing.
    QCOMPARE(call.text(QStringLiteral("ds.setDate('photoshop:DateCreated', null, new Date(Date.UTC(2001, 1, 3)))")),
             QStringLiteral("true"));
    // Date.UTC counts months from 0, so its arguments 2001, 1, 3 mean 3 February, and the text
    // read back starts with 2001-02-03.
    QCOMPARE(call.text(QStringLiteral("ds.getDate('photoshop:DateCreated').toISOString()")),
             QStringLiteral("2001-02-03T00:00:00.000Z"));
    // No rating was set before in this file, so undefined shows that the refused call left nothing
    // half written.
    QCOMPARE(call.text(QStringLiteral("ds.setNumber('xmp:Rating', null, 2, -1) + '|' + "
                                      "typeof ds.getString('xmp:Rating')")),
             QStringLiteral("false|undefined"));
}

// The class with Q_OBJECT stands in this .cpp file, so its moc output has to be included here,
// after the class. Without it the link would fail.
QTEST_MAIN(tst_Datasets)
#include "moc_documentstestsupport.cpp"
#include "tst_datasets.moc"
