/*
 * Checks what scripts learn about files of several formats: format name, keyed properties, dates,
 * names and the embedded metadata object. initTestCase() makes the sample files once, with qpdf,
 * Python, libtiff and hand-built bytes, in a directory the later tests share, so it has to succeed
 * first. Script tests open a StatsCall on one file, which shows scripts the statistics object as
 * "s", and compare what an expression yields. The closing tests use the C++ class directly for
 * copying, ownership without a frame and use from two threads.
 */
#include "filestestsupport.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/files/filestatistics.h"
#include "core/metadata/metadata.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <tiffio.h>

using FilesTest::Call;
using FilesTest::js;
using FilesTest::readBytes;
using FilesTest::writeBytes;
using Metadata8::FileStatistics;
using Metadata8::KeysMap;

namespace {

// A PDF as a person might type it (no cross-reference table): qpdf repairs
// it into a proper file. Two pages, a subset font, page labels and a spot
// colour.
const char TypedPdf[] = R"PDF(%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /D /P (P-) >>] >> >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R
  /Resources << /Font << /F1 4 0 R /F2 6 0 R >>
  /ColorSpace << /CS1 [/Separation /Spot1 /DeviceCMYK 7 0 R] >> >> >> endobj
4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >> endobj
5 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Resources << /Font << /F1 6 0 R >> >> >> endobj
6 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> endobj
7 0 obj << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >> endobj
8 0 obj << /Length 0 >> stream
endstream
endobj
trailer << /Root 1 0 R /Size 9 >>
%%EOF
)PDF";

// Pillow (Debian's python3-pil) writes the PNG and JPEG images.
const char ImageScript[] = R"PY(
import sys
from PIL import Image, PngImagePlugin
out = sys.argv[1]
Image.new('RGB', (9, 5)).save(out + '/plain.png')
info = PngImagePlugin.PngInfo()
info.add(b'sRGB', bytes([2]))
Image.new('RGB', (9, 5)).save(out + '/intent.png', pnginfo=info)
Image.new('RGB', (40, 30), (200, 10, 10)).save(out + '/plain.jpg')
)PY";

// Wraps the given XML in an XMP packet. The argument goes in unescaped, so it must be well-formed,
// and it may use the rdf and photoshop prefixes because they are declared around it.
QByteArray xmpPacket(const QByteArray &iccProfile)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" "
           "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
           + iccProfile
           + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// The JPEG with an XMP segment (APP1) right after its start marker.
QByteArray withXmp(const QByteArray &jpeg, const QByteArray &packet)
{
    // The 29 bytes are the 28 characters of the XMP identifier and its closing zero, which is part
    // of the segment's signature; without the explicit length it would be lost.
    const QByteArray data = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    // A JPEG segment length counts its own two bytes but not the marker. It is stored high byte
    // first, so 300 bytes of data give 302, or 01 2E. The field has 16 bits, which limits the data
    // to 65533 bytes.
    const int length = int(data.size()) + 2;
    // The first two bytes are the start marker, which has to stay in front; the new segment goes
    // between it and the rest.
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF)
           + data + jpeg.mid(2);
}

// A CMYK TIFF with two named inks in tiles, or in strips with cell sizes
// and a page number.
bool writeTiff(const QString &path, bool tiled)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    const quint32 width = 32;
    const quint32 height = 32;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_MULTIINK);
    // The names are separated by zero bytes, so the length has to be given: 5 + 13 + 6 + 7 = 31,
    // each name with its zero. A plain C string would end after "Cyan". Four names match the four
    // samples per pixel.
    const QByteArray inks("Cyan\0Spot Varnish\0Black\0Yellow\0", 31);
    // TIFFSetField() takes variable arguments, so the compiler does not check their types against
    // the tag. This tag wants a 16-bit count and then the pointer.
    TIFFSetField(tiff, TIFFTAG_INKNAMES, quint16(inks.size()), inks.constData());
    bool ok = true;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        // The tile size is asked for after both tile tags are set, as it depends on them: 16 x 16
        // pixels of 4 bytes make 1024. The 32 x 32 image then needs four tiles.
        QByteArray tile(int(TIFFTileSize(tiff)), 0);
        for (quint32 i = 0; i < TIFFNumberOfTiles(tiff) && ok; ++i)
            ok = TIFFWriteEncodedTile(tiff, i, tile.data(), tile.size()) >= 0;
    } else {
        TIFFSetField(tiff, TIFFTAG_CELLWIDTH, quint16(3));
        TIFFSetField(tiff, TIFFTAG_CELLLENGTH, quint16(4));
        // The tag holds a page index and a total. The total of 5 is what the "tiff pages" row
        // expects, although the file has a single directory.
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, quint16(0), quint16(5));
        // One strip covers the full height, so a single write of 32 x 32 x 4 = 4096 bytes holds
        // the image.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        QByteArray strip(int(width * height * 4), 0);
        ok = TIFFWriteEncodedStrip(tiff, 0, strip.data(), strip.size()) >= 0;
    }
    // The directory is written only if the pixel data went through, but the handle is closed in
    // both cases.
    ok = ok && TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    return ok;
}

// A minimal Photoshop file: header, empty sections, 1 x 1 RGB pixels.
QByteArray psdFile()
{
    QByteArray bytes("8BPS", 4);
    // Version 1 and six reserved bytes. Lengths are given throughout because many of these fields
    // start with a zero byte, at which a C string would end. The header comes to 26 bytes, with
    // multi-byte numbers stored high byte first.
    bytes += QByteArray("\x00\x01", 2) + QByteArray(6, 0);
    bytes += QByteArray("\x00\x03", 2);                          // channels
    bytes += QByteArray("\x00\x00\x00\x01\x00\x00\x00\x01", 8); // height, width
    bytes += QByteArray("\x00\x08\x00\x03", 4);                 // depth, RGB
    bytes += QByteArray(12, 0);                                  // three empty sections
    // Two zero bytes mean uncompressed data; then comes one byte for each of the three channels of
    // the single pixel.
    bytes += QByteArray(2, 0) + QByteArray(3, '\x7F');           // raw image data
    return bytes;
}

// Runs a tool; its exit code (-1 when it did not run).
int runTool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    // waitForFinished() is false both when the tool could not be started and when it runs longer
    // than a minute; a crash shows in the exit status. All three give -1, which callers can tell
    // from an ordinary exit code.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        qWarning("%s did not finish", qPrintable(tool));
        return -1;
    }
    return process.exitCode();
}

// A call whose scripts see the statistics object as "s".
struct StatsCall : Call
{
    // Lets tests reach the object that scripts see as "s" from C++ as well. It is made in the
    // constructor body, when the base's frame and log already exist, and is not deleted here.
    FileStatistics *stats = nullptr;
    explicit StatsCall(const QString &path)
    {
        stats = new FileStatistics(frame.get(), &log, path);
        expose(QStringLiteral("s"), stats);
    }
    QString lastOperation() const
    {
        const QList<DVCore::LogMessage> all = log.messages();
        return all.isEmpty() ? QString() : all.last().operation;
    }
};

} // namespace

class tst_FileStatistics : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keysMapConversions_data();
    void keysMapConversions();
    void keysMapContents();
    void fileFormat_data();
    void fileFormat();
    void getters_data();
    void getters();
    void missingFile();
    void namesAndDates();
    void embeddedDatasetIsMadeOnce();
    void unreadablePdfLogsWarning_data();
    void unreadablePdfLogsWarning();
    void copyTakesPathOnly();
    void withoutFrameTheDatasetIsFreedWithTheObject();
    void twoThreadsUseTheToolkitAtOnce();

private:
    QString fixture(const QString &name) const { return m_dir.filePath(name); }
    // One directory for the whole run, unlike a directory for each test. The samples in it are
    // shared, so a test that changed one would disturb those after it.
    QTemporaryDir m_dir;
};

void tst_FileStatistics::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    // Stops with a clear message at once, since the PDF samples below cannot be made without qpdf.
    QVERIFY2(!qpdf.isEmpty(), "qpdf is needed (scripts/install-deps)");
    QVERIFY(writeBytes(fixture(QStringLiteral("typed.pdf")), TypedPdf));
    // 3: repaired with warnings.
    const int repaired = runTool(qpdf, {fixture(QStringLiteral("typed.pdf")),
                                        fixture(QStringLiteral("plain.pdf"))});
    QVERIFY(repaired == 0 || repaired == 3);
    // The user password is empty, so the file is encrypted but opens without asking. That lets the
    // tests read its page count as well as its security method.
    QCOMPARE(runTool(qpdf, {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                            QStringLiteral("256"), QStringLiteral("--"),
                            fixture(QStringLiteral("plain.pdf")), fixture(QStringLiteral("enc.pdf"))}),
             0);
    // This one has a real user password, so its contents cannot be read without it;
    // unreadablePdfLogsWarning() depends on that.
    QCOMPARE(runTool(qpdf, {QStringLiteral("--encrypt"), QStringLiteral("user"),
                            QStringLiteral("owner"), QStringLiteral("256"), QStringLiteral("--"),
                            fixture(QStringLiteral("plain.pdf")),
                            fixture(QStringLiteral("userpw.pdf"))}),
             0);
    // Has the PDF header and nothing behind it: enough to be recognised by format, too little to
    // be opened.
    QVERIFY(writeBytes(fixture(QStringLiteral("damaged.pdf")), "%PDF-1.4\nnothing else\n"));

    QVERIFY(writeBytes(fixture(QStringLiteral("images.py")), ImageScript));
    // The fixed path picks the system's Python, for which the Pillow package is installed; another
    // python3 found first on the search path might lack it.
    QCOMPARE(runTool(QStringLiteral("/usr/bin/python3"),
                     {fixture(QStringLiteral("images.py")), m_dir.path()}),
             0);
    const QByteArray jpeg = readBytes(fixture(QStringLiteral("plain.jpg")));
    // withXmp() cuts the data after two bytes without looking at them, so the start marker is
    // checked beforehand.
    QVERIFY(jpeg.startsWith("\xFF\xD8"));
    QVERIFY(writeBytes(fixture(QStringLiteral("xmp.jpg")),
                       withXmp(jpeg, xmpPacket("<photoshop:ICCProfile>My Profile"
                                               "</photoshop:ICCProfile>"))));
    // The same property as an array of two items, where xmp.jpg has a simple value, to tell single
    // and multiple values apart.
    QVERIFY(writeBytes(fixture(QStringLiteral("bag.jpg")),
                       withXmp(jpeg, xmpPacket("<photoshop:ICCProfile><rdf:Bag><rdf:li>A</rdf:li>"
                                               "<rdf:li>B</rdf:li></rdf:Bag>"
                                               "</photoshop:ICCProfile>"))));
    QVERIFY(writeTiff(fixture(QStringLiteral("strips.tif")), false));
    QVERIFY(writeTiff(fixture(QStringLiteral("tiles.tif")), true));
    QVERIFY(writeBytes(fixture(QStringLiteral("image.psd")), psdFile()));
    QVERIFY(writeBytes(fixture(QStringLiteral("notes.txt")), "just text\n"));
}

void tst_FileStatistics::keysMapConversions_data()
{
    QTest::addColumn<int>("keyType");
    QTest::addColumn<int>("requested");
    QTest::addColumn<bool>("allowed");
    // Text 0, Boolean 2, Integer 3, Rational 4, Date 5, list 6.
    const QList<int> all = {0, 2, 3, 4, 5, 6};
    // Maps the type of a key to the types it may be asked for as. The relation is not symmetric:
    // text may be read as a date (0 as 5), but a date not as a Rational (5 as 4). Integer converts
    // to nothing but itself, and no other type converts to it.
    const QMap<int, QList<int>> allowed = {
        {0, {0, 6, 2, 4, 5}}, {6, {0, 6, 2, 4, 5}}, {4, {4, 0, 6, 2}},
        {2, {2, 0, 6, 4}},    {5, {5, 0, 6}},       {3, {3}},
    };
    for (auto it = allowed.cbegin(); it != allowed.cend(); ++it) {
        // Goes through all 36 pairs, so the refused conversions are tested too and not just the
        // ones listed in the map.
        for (int requested : all) {
            QTest::addRow("%d as %d", it.key(), requested)
                << it.key() << requested << it.value().contains(requested);
        }
    }
}

void tst_FileStatistics::keysMapConversions()
{
    QFETCH(int, keyType);
    QFETCH(int, requested);
    QFETCH(bool, allowed);
    QCOMPARE(KeysMap::CanBeConverted(keyType, requested), allowed);
}

void tst_FileStatistics::keysMapContents()
{
    const KeysMap &keys = KeysMap::instance();
    QCOMPARE(keys.size(), 19);
    // Compares addresses: both calls must return the same table, not equal copies.
    QCOMPARE(&keys, &KeysMap::instance());
    // The table is looked up in lower case here, while the getters also take names such as
    // 'PAGEHEIGHT'.
    QCOMPARE(keys.value(QStringLiteral("pixelxdimension")).xmpPath,
             QStringLiteral("exif:PixelXDimension"));
    QCOMPARE(keys.value(QStringLiteral("colorants")).type, 6);
    QCOMPARE(keys.value(QStringLiteral("colorants")).formats,
             (QStringList{QStringLiteral("TIFF"), QStringLiteral("PDF")}));
    QCOMPARE(keys.value(QStringLiteral("numberofpages")).formats.size(), 4);
    QCOMPARE(keys.value(QStringLiteral("securitymethod")).type, 0);
}

void tst_FileStatistics::fileFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format");
    QTest::newRow("pdf") << "plain.pdf" << "PDF";
    QTest::newRow("encrypted pdf") << "enc.pdf" << "PDF";
    QTest::newRow("png") << "intent.png" << "PNG";
    QTest::newRow("jpeg") << "xmp.jpg" << "JPEG";
    QTest::newRow("tiff") << "tiles.tif" << "TIFF";
    QTest::newRow("photoshop") << "image.psd" << "PSD";
    // The last three rows give an empty format: a file of no known kind, the sample directory
    // itself and a path that does not exist.
    QTest::newRow("text") << "notes.txt" << "";
    QTest::newRow("folder") << "." << "";
    QTest::newRow("missing") << "none.pdf" << "";
}

void tst_FileStatistics::fileFormat()
{
    QFETCH(QString, name);
    QFETCH(QString, format);
    StatsCall call(fixture(name));
    QCOMPARE(call.runText(QStringLiteral("s.getFileFormat()")), format);
    // Asks again because the first answer must not change what the object says later.
    QCOMPARE(call.runText(QStringLiteral("s.getFileFormat()")), format);
    if (!format.isEmpty()) {
        // A leading dot and lower case are accepted, so '.pdf' matches "PDF".
        QCOMPARE(call.runText(QStringLiteral("s.isFileFormat('.%1')").arg(format.toLower())),
                 QStringLiteral("true"));
        // Builds mixed case, such as "Pdf" or "Tiff", to show that case does not matter.
        const QString capitalised = format.left(1) + format.mid(1).toLower();
        QCOMPARE(call.runText(QStringLiteral("s.isFileFormat('%1')").arg(capitalised)),
                 QStringLiteral("true"));
        QCOMPARE(call.runText(QStringLiteral("s.isFileFormat('XYZ')")), QStringLiteral("false"));
    }
}

void tst_FileStatistics::getters_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("expected"); // JSON of the result
    // JSON.stringify() of undefined is undefined, and String() in getters() turns that into this
    // word. A real string would arrive in quotes, so the two cannot be confused.
    const QString u = QStringLiteral("undefined");
    // PDF
    QTest::newRow("pdf version") << "plain.pdf" << "getString('version')" << "\"1.4\"";
    // A single text value stays a plain string when a list is asked for; compare "jpeg xmp list",
    // where one value comes back as an array.
    QTest::newRow("pdf version as list") << "plain.pdf" << "getStringList('Version')" << "\"1.4\"";
    QTest::newRow("pdf pages") << "plain.pdf" << "getNumber('numberofpages')" << "2";
    QTest::newRow("pdf pages text") << "plain.pdf" << "getString('NumberOfPages')" << "\"2\"";
    QTest::newRow("pdf pages bool") << "plain.pdf" << "getBoolean('numberofpages')" << "true";
    // The size is that of the first page, 612 x 792; the second page measures 100 x 200.
    QTest::newRow("pdf page width") << "plain.pdf" << "getNumber('pagewidth')" << "612";
    QTest::newRow("pdf page height") << "plain.pdf" << "getNumber('PAGEHEIGHT')" << "792";
    // The sample labels its pages with the prefix "P-" and decimal numbers, hence P-1 and P-2.
    QTest::newRow("pdf labels") << "plain.pdf" << "getStringList('pagelabels')" << "[\"P-1\",\"P-2\"]";
    QTest::newRow("pdf labels text") << "plain.pdf" << "getString('pagelabels')" << "\"P-1,P-2\"";
    // The subset prefix "ABCDEF+" is dropped, and Times-Roman is listed once although both pages
    // use it, under different resource names.
    QTest::newRow("pdf fonts") << "plain.pdf" << "getString('fonts')" << "\"Helvetica,Times-Roman\"";
    QTest::newRow("pdf fonts list")
        << "plain.pdf" << "getStringList('fonts')" << "[\"Helvetica\",\"Times-Roman\"]";
    QTest::newRow("pdf fonts number") << "plain.pdf" << "getNumber('fonts')" << u;
    QTest::newRow("pdf colorants") << "plain.pdf" << "getStringList('colorants')" << "[\"Spot1\"]";
    QTest::newRow("pdf unencrypted") << "plain.pdf" << "getString('securitymethod')" << "\"None\"";
    QTest::newRow("pdf password") << "enc.pdf" << "getString('securitymethod')" << "\"Password\"";
    QTest::newRow("pdf encrypted pages") << "enc.pdf" << "getNumber('numberofpages')" << "2";
    // A key that exists for another format gives the same result as an unknown key: undefined,
    // without an error.
    QTest::newRow("pdf image key") << "plain.pdf" << "getNumber('samplesperpixel')" << u;
    QTest::newRow("pdf unknown key") << "plain.pdf" << "getString('nosuchkey')" << u;
    QTest::newRow("pdf version as date") << "plain.pdf" << "getDate('pagewidth')" << u;
    // PNG
    QTest::newRow("png pages") << "intent.png" << "getNumber('numberofpages')" << "1";
    QTest::newRow("png pages text") << "plain.png" << "getString('NumberOfPages')" << "\"1\"";
    QTest::newRow("png intent") << "intent.png" << "getNumber('colorintent')" << "2";
    // With no sRGB chunk in the file the answer is 4 and not undefined. The row above gets 2, the
    // value the Python script put in the chunk.
    QTest::newRow("png no sRGB") << "plain.png" << "getNumber('colorintent')" << "4";
    // The sample has no metadata for this key, so the width comes from the image itself.
    QTest::newRow("png width from image") << "plain.png" << "getNumber('pixelxdimension')" << "9";
    QTest::newRow("png pdf key") << "plain.png" << "getString('version')" << u;
    QTest::newRow("png tiff key") << "plain.png" << "getNumber('cellwidth')" << u;
    // JPEG
    QTest::newRow("jpeg pages") << "plain.jpg" << "getNumber('numberofpages')" << "1";
    QTest::newRow("jpeg xmp text") << "xmp.jpg" << "getString('iccprofile')" << "\"My Profile\"";
    QTest::newRow("jpeg xmp list") << "xmp.jpg" << "getStringList('iccprofile')" << "[\"My Profile\"]";
    QTest::newRow("jpeg xmp array") << "bag.jpg" << "getStringList('iccprofile')" << "[\"A\",\"B\"]";
    QTest::newRow("jpeg missing xmp") << "plain.jpg" << "getString('iccprofile')" << u;
    // A missing property asked for as a list gives an array with one empty string, while
    // getString() gives undefined. For a missing file even the list is undefined, as the last row
    // shows.
    QTest::newRow("jpeg missing xmp list")
        << "plain.jpg" << "getStringList('iccprofile')" << "[\"\"]";
    QTest::newRow("jpeg width") << "plain.jpg" << "getNumber('PixelXDimension')" << "40";
    QTest::newRow("jpeg width bool") << "plain.jpg" << "getBoolean('pixelxdimension')" << "true";
    QTest::newRow("jpeg width text") << "plain.jpg" << "getString('pixelydimension')" << "\"30\"";
    // TIFF
    QTest::newRow("tiff inks")
        << "tiles.tif" << "getStringList('colorants')"
        << "[\"Cyan\",\"Spot Varnish\",\"Black\",\"Yellow\"]";
    QTest::newRow("tiff inks text")
        << "tiles.tif" << "getString('colorants')" << "\"Cyan,Spot Varnish,Black,Yellow\"";
    QTest::newRow("tiff tile width") << "tiles.tif" << "getNumber('tilewidth')" << "16";
    QTest::newRow("tiff tile length") << "tiles.tif" << "getNumber('tilelength')" << "16";
    // For a file in strips the tile width is 0, not undefined: the key fits the format but there
    // are no tiles.
    QTest::newRow("tiff strips tile") << "strips.tif" << "getNumber('tilewidth')" << "0";
    QTest::newRow("tiff cell width") << "strips.tif" << "getNumber('cellwidth')" << "3";
    QTest::newRow("tiff cell length") << "strips.tif" << "getNumber('celllength')" << "4";
    QTest::newRow("tiff pages") << "strips.tif" << "getNumber('numberofpages')" << "5";
    // tiles.tif has no page number tag, so the count is 1.
    QTest::newRow("tiff one page") << "tiles.tif" << "getNumber('numberofpages')" << "1";
    QTest::newRow("tiff samples") << "tiles.tif" << "getNumber('samplesperpixel')" << "4";
    QTest::newRow("tiff png key") << "tiles.tif" << "getNumber('colorintent')" << u;
    // Others
    QTest::newRow("psd pages") << "image.psd" << "getNumber('numberofpages')" << u;
    // A Photoshop file is recognised by getFileFormat(), yet these keys have no value for it.
    QTest::newRow("psd samples") << "image.psd" << "getNumber('samplesperpixel')" << u;
    QTest::newRow("text pages") << "notes.txt" << "getNumber('numberofpages')" << u;
    QTest::newRow("missing pages") << "none.pdf" << "getNumber('numberofpages')" << u;
    QTest::newRow("missing list") << "none.pdf" << "getStringList('iccprofile')" << u;
}

void tst_FileStatistics::getters()
{
    QFETCH(QString, file);
    QFETCH(QString, call);
    QFETCH(QString, expected);
    StatsCall stats(fixture(file));
    // The call from the data row is pasted behind "s.", so each row is a piece of script and picks
    // its own getter.
    QCOMPARE(stats.runText(QStringLiteral("String(JSON.stringify(s.%1))").arg(call)), expected);
}

void tst_FileStatistics::missingFile()
{
    StatsCall call(fixture(QStringLiteral("none.pdf")));
    QCOMPARE(call.runText(QStringLiteral("s.getFileFormat()")), QString());
    QCOMPARE(call.runText(QStringLiteral("s.getByteCount()")), QStringLiteral("0"));
    QCOMPARE(call.runText(QStringLiteral("s.getEmbeddedDataset() === null")), QStringLiteral("true"));
    // Dates of a missing file are invalid ones, for which isNaN() is true.
    QCOMPARE(call.runText(QStringLiteral("isNaN(s.getCreated()) && isNaN(s.getModified())")),
             QStringLiteral("true"));
    QCOMPARE(call.runText(QStringLiteral("s.isFile()")), QStringLiteral("false"));
    // A missing file is an ordinary answer here, not something to log; an unreadable PDF, in
    // contrast, logs a warning.
    QVERIFY(call.log.messages().isEmpty());
}

void tst_FileStatistics::namesAndDates()
{
    const QString path = fixture(QStringLiteral("archive.tar.gz"));
    QVERIFY(writeBytes(path, "12345"));
    StatsCall call(path);
    QCOMPARE(call.runText(QStringLiteral("[s.getName(), s.getNameProper(), s.getExtension(), "
                                         "s.getByteCount(), s.isFile()].join('|')")),
             QStringLiteral("archive.tar.gz|archive|tar.gz|5|true"));
    QCOMPARE(call.runText(QStringLiteral("s.getPath()")), QFileInfo(path).absoluteFilePath());
    QCOMPARE(call.runText(QStringLiteral("s.getModified() instanceof Date && !isNaN(s.getCreated())")),
             QStringLiteral("true"));
    // isType() accepts "gz" although getExtension() gives "tar.gz" for the same name, so the two
    // do not compare the same thing.
    QCOMPARE(call.runText(QStringLiteral("s.isType('gz')")), QStringLiteral("true"));
    QCOMPARE(call.runText(QStringLiteral("s.isType('pdf')")), QStringLiteral("false"));
    // README is not created: the extension is taken from the path alone, and without a dot it is
    // empty.
    StatsCall noExtension(fixture(QStringLiteral("README")));
    QCOMPARE(noExtension.runText(QStringLiteral("s.getExtension()")), QString());
}

void tst_FileStatistics::embeddedDatasetIsMadeOnce()
{
    StatsCall call(fixture(QStringLiteral("xmp.jpg")));
    // Strict equality holds only for the same object, so the second call must return the dataset
    // made by the first.
    QCOMPARE(call.runText(QStringLiteral("var d = s.getEmbeddedDataset(); d !== null && d === s.getEmbeddedDataset()")),
             QStringLiteral("true"));
    // Asks a third time from C++. The cast gives null for another class, which the next check
    // catches before the pointer is used.
    auto *dataset = qobject_cast<DatasetEmbeddedXMP *>(call.stats->getEmbeddedDataset());
    QVERIFY(dataset);
    QVERIFY(call.collector()->holds(dataset));
    QVERIFY(dataset->metadata());
    // The embedded metadata is for reading; a dataset made here must not offer to write into the
    // image.
    QVERIFY(!dataset->metadata()->isWritable());
}

void tst_FileStatistics::unreadablePdfLogsWarning_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("damaged") << "damaged.pdf";
    QTest::newRow("user password") << "userpw.pdf";
}

void tst_FileStatistics::unreadablePdfLogsWarning()
{
    QFETCH(QString, file);
    StatsCall call(fixture(file));
    // The header is enough to name the format, so this works even though the contents cannot be
    // opened; the getter below is what fails.
    QCOMPARE(call.runText(QStringLiteral("s.getFileFormat()")), QStringLiteral("PDF"));
    QCOMPARE(call.runText(QStringLiteral("String(s.getString('securitymethod'))")),
             QStringLiteral("undefined"));
    QCOMPARE(call.lastOperation(), QStringLiteral("FileStatistics warning: %1"));
    const DVCore::LogMessage message = call.log.messages().last();
    QCOMPARE(int(message.severity), 2);
    QVERIFY(!message.argument.isEmpty());
    // The log entry holds folder and file name in separate fields, so both are checked.
    QCOMPARE(message.outfolder, QFileInfo(fixture(file)).absolutePath());
    QCOMPARE(message.outfile, file);
}

void tst_FileStatistics::copyTakesPathOnly()
{
    Call call;
    FileStatistics original(call.frame.get(), &call.log, fixture(QStringLiteral("plain.pdf")));
    // Makes the original work out its format first, so that the copy below is taken from an object
    // already in use.
    QCOMPARE(original.getFileFormat(), QStringLiteral("PDF"));
    FileStatistics copy(original);
    QCOMPARE(copy.getPath(), original.getPath());
    QCOMPARE(copy.getNumber(QStringLiteral("numberofpages")).toInt(), 2);
    FileStatistics other(nullptr, nullptr, fixture(QStringLiteral("intent.png")));
    QCOMPARE(other.getFileFormat(), QStringLiteral("PNG"));
    // The target has already answered "PNG". After the assignment it must forget that and look at
    // the new path.
    other = original;
    QCOMPARE(other.getFileFormat(), QStringLiteral("PDF"));
    // Without a path the getters give empty results: no format and a null dataset.
    FileStatistics empty(nullptr, nullptr);
    QCOMPARE(empty.getFileFormat(), QString());
    QVERIFY(!empty.getEmbeddedDataset());
}

void tst_FileStatistics::withoutFrameTheDatasetIsFreedWithTheObject()
{
    // A QPointer turns null when its object is destroyed, which makes the deletion visible without
    // touching freed memory.
    QPointer<QObject> dataset;
    {
        // With no frame there is no collector to hold the dataset, so the statistics object has to
        // free it when the block ends.
        FileStatistics stats(nullptr, nullptr, fixture(QStringLiteral("plain.png")));
        dataset = stats.getEmbeddedDataset();
        QVERIFY(dataset);
    }
    QVERIFY(dataset.isNull());
}

void tst_FileStatistics::twoThreadsUseTheToolkitAtOnce()
{
    // Statistics objects of two calls come and go on their threads while
    // the other reads formats and embedded XMP: none of them ends the
    // toolkit for the other.
    QSemaphore start;
    // Both threads count here, hence the atomic. The total is compared in the test's own thread
    // after both have ended.
    std::atomic<int> failures{0};
    auto work = [&](const QString &file, const QString &format, const QString &key,
                    const QVariant &expected) {
        start.acquire();
        // A new object in each of the 25 rounds makes setup and teardown in one thread overlap
        // with reading in the other.
        for (int i = 0; i < 25; ++i) {
            FileStatistics stats(nullptr, nullptr, file);
            if (stats.getFileFormat() != format || stats.getString(key) != expected)
                ++failures;
        }
    };
    std::unique_ptr<QThread> jpeg(QThread::create(work, fixture(QStringLiteral("xmp.jpg")),
                                                  QStringLiteral("JPEG"),
                                                  QStringLiteral("iccprofile"),
                                                  QVariant(QStringLiteral("My Profile"))));
    std::unique_ptr<QThread> tiff(QThread::create(work, fixture(QStringLiteral("tiles.tif")),
                                                  QStringLiteral("TIFF"),
                                                  QStringLiteral("samplesperpixel"),
                                                  QVariant(QStringLiteral("4"))));
    jpeg->start();
    tiff->start();
    // Each thread waits for one permit. Releasing two after both have been started lets them run
    // side by side, not one after the other.
    start.release(2);
    QVERIFY(jpeg->wait(120000));
    QVERIFY(tiff->wait(120000));
    QCOMPARE(failures.load(), 0);
    // With the other objects gone, a new one must still be able to read a format in this thread.
    FileStatistics after(nullptr, nullptr, fixture(QStringLiteral("image.psd")));
    QCOMPARE(after.getFileFormat(), QStringLiteral("PSD"));
}

QTEST_GUILESS_MAIN(tst_FileStatistics)
#include "tst_filestatistics.moc"
