/*
 * Tests the readers that take size, samples, colour mode and ICC description from JPEG, PNG and
 * TIFF files, and page data from PDF files. initTestCase fills one temporary directory with
 * fixtures from Pillow, libtiff and QPDF, and the tests that open files find them there by name.
 * Expected values come from literal tables, from exiftool, pdfinfo and pdffonts, and from
 * one-thread reads that a two-thread run must repeat. Damaged input is made by cutting or changing
 * fixture bytes, and has to end in an error text with no values left over. Some tests add damaged
 * files to the same directory, so the order of the slots in the class matters.
 */
#include "core/metadata/imagedataextractor.h"
#include "core/metadata/pdfpagedata.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <thread>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>

using namespace DVCore;
using TestSupport::readFile;
using TestSupport::writeFile;

using Values = QMap<QString, QVariant>;

namespace {

// Pillow (Debian's python3-pil, so Debian's interpreter) makes the JPEG,
// PNG and plain TIFF fixtures and one PDF.
const char FixtureScript[] = R"PY(
import sys
from PIL import Image, ImageCms, PngImagePlugin
out = sys.argv[1]
def p(name):
    return out + '/' + name
srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
open(p('srgb.icc'), 'wb').write(srgb)
Image.new('RGB', (40, 30), (200, 10, 10)).save(p('rgb.jpg'))
Image.new('L', (17, 9), 128).save(p('gray.jpg'))
Image.new('CMYK', (12, 8)).save(p('cmyk.jpg'))
Image.new('RGB', (20, 10)).save(p('rgb-srgb.jpg'), icc_profile=srgb)
Image.new('CMYK', (12, 8)).save(p('cmyk-srgb.jpg'), icc_profile=srgb)
Image.new('1', (9, 5)).save(p('bitmap.png'))
Image.new('L', (9, 5)).save(p('gray.png'))
Image.new('I;16', (9, 5)).save(p('gray16.png'))
Image.new('RGB', (9, 5)).save(p('rgb.png'))
Image.new('RGBA', (9, 5)).save(p('rgba.png'), icc_profile=srgb)
Image.new('LA', (9, 5)).save(p('graya.png'))
Image.new('P', (9, 5)).save(p('palette.png'))
info = PngImagePlugin.PngInfo()
info.add(b'sRGB', bytes([2]))
Image.new('RGB', (9, 5)).save(p('intent.png'), pnginfo=info)
Image.new('RGB', (33, 21)).save(p('rgb.tif'))
Image.new('CMYK', (9, 5)).save(p('cmyk.tif'), icc_profile=srgb)
Image.new('L', (9, 5)).save(p('gray.tif'))
Image.new('LAB', (9, 5)).save(p('lab.tif'))
Image.new('P', (9, 5)).save(p('palette.tif'))
Image.new('RGB', (9, 5)).save(p('pillow.pdf'))
)PY";

// Overwrites four bytes in place, most significant first, as ICC numbers are stored. The bytes
// from at to at + 3 must already exist. The value 252 becomes 00 00 00 FC.
void putBig32(QByteArray &bytes, int at, quint32 value)
{
    bytes[at] = char(value >> 24);
    bytes[at + 1] = char(value >> 16);
    bytes[at + 2] = char(value >> 8);
    bytes[at + 3] = char(value);
}

QByteArray big32(quint32 value)
{
    QByteArray bytes(4, 0);
    putBig32(bytes, 0, value);
    return bytes;
}

// A small ICC profile (RGB monitor class) with one tag, "desc", whose data
// is `tag`; `tagCount` and the entry's offset and size may be set to lie.
QByteArray iccProfile(int version, const QByteArray &tag, quint32 tagCount = 1,
                      qint64 entryOffset = -1, qint64 entrySize = -1)
{
    // The header is all zeros except for the fields set below, so a field that is not named here
    // reads as zero. The literal offsets are the fixed positions of the ICC header; "acsp" at 36
    // is the signature that the "no acsp" row overwrites.
    QByteArray header(128, 0);
    header.replace(4, 4, "lcms");
    header[8] = char(version);
    header.replace(12, 4, "mntr");
    header.replace(16, 4, "RGB ");
    header.replace(20, 4, "XYZ ");
    header.replace(36, 4, "acsp");
    QByteArray profile = header + big32(tagCount);
    // The tag data follows the 128-byte header, the 4-byte tag count and one 12-byte table entry,
    // so it starts at 144. The signature of the entry is at 132. Rows in iccParser_data patch both
    // positions, so a change of this layout has to be carried over there.
    const quint32 offset = 128 + 4 + 12;
    // A negative argument means the true value. The parameters are qint64 so that the whole
    // unsigned 32-bit range, 0xFFFFFFF0 for example, can still be passed as a lie next to that -1.
    profile += "desc" + big32(entryOffset < 0 ? offset : quint32(entryOffset))
               + big32(entrySize < 0 ? quint32(tag.size()) : quint32(entrySize));
    profile += tag;
    // Pads to a multiple of four. The tag of "Coated FOGRA39" takes 105 bytes, so the profile
    // grows from 249 to 252 bytes, while the entry keeps the unpadded size of 105.
    while (profile.size() % 4)
        profile += char(0);
    // The size field at offset 0 is written last because it counts the padding too. It stays
    // truthful even when the tag count or the entry lies.
    putBig32(profile, 0, quint32(profile.size()));
    return profile;
}

// textDescriptionType (ICC version 2); `count` may lie about the text.
QByteArray descTag(const QByteArray &text, qint64 count = -1)
{
    // The count includes the closing zero byte: "sRGB IEC61966-2.1" has 17 characters and is
    // stored with count 18. A reader has to drop that zero, which the "v2 profile without its
    // zero" row checks.
    QByteArray tag = "desc" + QByteArray(4, 0)
                     + big32(count < 0 ? quint32(text.size() + 1) : quint32(count)) + text
                     + QByteArray(1, 0);
    tag += QByteArray(4, 0) + QByteArray(4, 0); // Unicode language and count
    tag += QByteArray(2, 0) + QByteArray(1, 0) + QByteArray(67, 0); // ScriptCode
    return tag;
}

// multiLocalizedUnicodeType (ICC version 4) with one record; offset and
// length of the record may lie.
QByteArray mlucTag(const QString &text, qint64 offset = -1, qint64 length = -1)
{
    // The text is stored as big-endian UTF-16 whatever the byte order of the host, so each code
    // unit is split by hand. U+2713 becomes 27 13.
    QByteArray utf16;
    for (QChar c : text) {
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xFF);
    }
    // The type name, four reserved bytes, the record count and the record size of 12 take 16
    // bytes; the language, length and offset of the one record take 12 more. The text therefore
    // starts at 28, counted from the start of the tag, and the length is in bytes, not characters.
    return "mluc" + QByteArray(4, 0) + big32(1) + big32(12) + QByteArray("enUS")
           + big32(length < 0 ? quint32(utf16.size()) : quint32(length))
           + big32(offset < 0 ? 28 : quint32(offset)) + utf16;
}

// A JPEG file with APP2 markers inserted after its start-of-image marker:
// the profile split into `parts` pieces, sent in `order` (sequence numbers,
// which may be missing or repeated).
QByteArray withIccMarkers(const QByteArray &jpeg, const QByteArray &profile, int parts,
                          const QList<int> &order)
{
    QByteArray markers;
    // Rounds up so that `parts` pieces always cover the profile; mid() shortens the last one. Ten
    // bytes in three parts give pieces of 4, 4 and 2.
    const int piece = (profile.size() + parts - 1) / parts;
    for (int sequence : order) {
        const QByteArray data = profile.mid((sequence - 1) * piece, piece);
        // The length of a JPEG marker counts its own two bytes but not the FF E2 in front. The 14
        // are the 12 bytes of the name with its zero, the sequence number and the number of parts.
        // The field has 16 bits, so a piece may hold at most 65519 bytes.
        const int length = 2 + 14 + data.size();
        markers += QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF);
        // The explicit size of 12 keeps the zero byte after the 11 letters, which belongs to the
        // identifier. Sequence numbers start at 1, and `parts` is the full count even when `order`
        // leaves a piece out.
        markers += QByteArray("ICC_PROFILE", 12) + char(sequence) + char(parts) + data;
    }
    return jpeg.left(2) + markers + jpeg.mid(2);
}

// A TIFF file written by libtiff, for the tags Pillow does not write.
struct TiffSpec
{
    // The defaults describe a small RGB image of 8 bits per sample in a single strip. A fixture
    // sets only the fields it is about.
    quint32 width = 8;
    quint32 height = 4;
    quint16 samples = 3;
    quint16 photometric = PHOTOMETRIC_RGB;
    int directories = 1;
    bool pages = false; // SubfileType "page" on every directory
    // Zero means that the image is written as one strip. Any other width switches writeTiff to
    // tiles, and tileLength must then be set as well; TIFF wants both to be multiples of 16.
    quint32 tileWidth = 0;
    quint32 tileLength = 0;
    // For this field and the three after it, -1 means that the tag is not written at all. Zero
    // cannot serve for that, since page number 0 is a value under test.
    int cellWidth = -1;
    int cellLength = -1;
    int pageNumber = -1;
    int pageTotal = -1;
    // The names one after the other, each closed by a zero byte, as libtiff takes them. When this
    // is not empty, a separated image is also marked as multi-ink instead of CMYK.
    QByteArray inkNames;
    QByteArray icc;
};

// Writes the same image `directories` times into one file and returns false as soon as a write
// fails. The tags of a directory are set before its pixels, because libtiff works out strip and
// tile sizes from them, and TIFFWriteDirectory then ends the directory so that the next round
// starts an empty one.
bool writeTiff(const QString &path, const TiffSpec &spec)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    bool ok = true;
    for (int d = 0; d < spec.directories && ok; ++d) {
        // TIFFSetField is variadic, so the compiler converts nothing to the type libtiff expects.
        // Types such as quint32 for sizes and the explicit casts further down have to match what
        // each tag takes.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, spec.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, spec.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        if (spec.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tiff, TIFFTAG_INKSET,
                         spec.inkNames.isEmpty() ? INKSET_CMYK : INKSET_MULTIINK);
        if (spec.pages)
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (spec.cellWidth >= 0)
            TIFFSetField(tiff, TIFFTAG_CELLWIDTH, quint16(spec.cellWidth));
        if (spec.cellLength >= 0)
            TIFFSetField(tiff, TIFFTAG_CELLLENGTH, quint16(spec.cellLength));
        // The tag holds a pair, the page number and the total. pageTotal is used only when
        // pageNumber is set, so a spec with a page number gives both.
        if (spec.pageNumber >= 0)
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, quint16(spec.pageNumber),
                         quint16(spec.pageTotal));
        if (!spec.inkNames.isEmpty())
            TIFFSetField(tiff, TIFFTAG_INKNAMES, quint16(spec.inkNames.size()),
                         spec.inkNames.constData());
        if (!spec.icc.isEmpty())
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, quint32(spec.icc.size()), spec.icc.constData());
        if (spec.tileWidth) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, spec.tileWidth);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, spec.tileLength);
            // TIFFTileSize depends on the tile and sample tags set above. Tiles at the edge are
            // stored whole: the 40 by 20 fixture with tiles of 16 by 32 has three tiles of 512
            // bytes each.
            QByteArray tile(int(TIFFTileSize(tiff)), 0);
            for (quint32 i = 0; i < TIFFNumberOfTiles(tiff) && ok; ++i)
                ok = TIFFWriteEncodedTile(tiff, i, tile.data(), tile.size()) >= 0;
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, spec.height);
            // One strip holds the whole image, with one byte per sample: the default spec needs 8
            // * 4 * 3 = 96 zero bytes. This fits only as long as BitsPerSample stays 8 and the
            // samples are interleaved.
            QByteArray strip(int(spec.width * spec.height * spec.samples), 0);
            ok = TIFFWriteEncodedStrip(tiff, 0, strip.data(), strip.size()) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tiff);
    }
    // Reached after a failed write too, because errors only clear `ok` and end the loop, so the
    // handle is closed on both ways out.
    TIFFClose(tiff);
    return ok;
}

// A PDF written by QPDF: three pages, fonts in the page, a form and an
// annotation appearance, Separation and DeviceN colour spaces, page labels;
// optionally encrypted.
bool writePdf(const QString &path, const char *userPassword = nullptr,
              const char *ownerPassword = nullptr, bool labels = true)
{
    try {
        QPDF pdf;
        pdf.emptyPDF();
        // Parses PDF syntax and adds the result to the document as an object of its own. The
        // document is passed as context so that references such as "5 0 R" inside the text can be
        // resolved.
        auto indirect = [&](const std::string &text) {
            return pdf.makeIndirectObject(QPDFObjectHandle::parse(&pdf, text));
        };
        // Turns an object into the text of a reference, to be pasted into PDF syntax. The fixed
        // generation 0 holds because each object passed in was newly made in this document.
        auto ref = [](QPDFObjectHandle object) {
            return std::to_string(object.getObjectID()) + " 0 R";
        };
        QPDFObjectHandle helvetica =
            indirect("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        // Each of the three fonts can be reached in one way only on some route: this one just from
        // the form, Courier just from the annotation, Helvetica from page resources. A reader that
        // skips a place loses exactly one name in pdfDetails.
        QPDFObjectHandle minion =
            indirect("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Minion-Regular >>");
        QPDFObjectHandle courier = indirect("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        const std::string tint =
            "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>";
        QPDFObjectHandle form = pdf.newStream("BT /F2 10 Tf (form) Tj ET");
        // The form carries its own resources, so its font and colorants are found only by
        // following /XObject from the first page. Of the three DeviceN names, /None is not
        // expected among the colorants in pdfDetails.
        form.replaceDict(QPDFObjectHandle::parse(
            &pdf, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F2 "
                      + ref(minion) + " >> /ColorSpace << /CS2 [/DeviceN [/Cyan /Varnish /None] "
                      "/DeviceCMYK " + tint + "] >> >> >>"));
        QPDFObjectHandle appearance = pdf.newStream("BT /F3 8 Tf (note) Tj ET");
        appearance.replaceDict(QPDFObjectHandle::parse(
            &pdf, "<< /Type /XObject /Subtype /Form /BBox [0 0 50 20] /Resources << /Font << /F3 "
                      + ref(courier) + " >> >> >>"));
        QPDFObjectHandle content =
            pdf.newStream("BT /F1 12 Tf 72 720 Td (Hello) Tj ET /Fm1 Do");
        QPDFPageDocumentHelper pages(pdf);
        // The width of 595.5 shows up a reader that rounds to whole points. In the Separation
        // name, #20 is the PDF escape for a space, so pdfDetails expects the name with plain
        // spaces.
        const std::string first =
            "<< /Type /Page /MediaBox [0 0 595.5 842] /Contents " + ref(content)
            + " /Resources << /Font << /F1 " + ref(helvetica)
            + " >> /ColorSpace << /CS1 [/Separation /PANTONE#20123#20C /DeviceCMYK " + tint
            + "] >> /XObject << /Fm1 " + ref(form) + " >> >> >>";
        pages.addPage(QPDFPageObjectHelper(indirect(first)), false);
        // This page has no resources of its own; what it adds is the appearance stream of its
        // annotation. Its box does not start at zero, so its size is 100 by 200, not 110 by 220.
        const std::string second =
            "<< /Type /Page /MediaBox [10 20 110 220] /Contents " + ref(content)
            + " /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 50 20] /AP << /N "
            + ref(appearance) + " >> >>] >>";
        pages.addPage(QPDFPageObjectHelper(indirect(second)), false);
        const std::string third = "<< /Type /Page /MediaBox [0 0 300 300] /Contents " + ref(content)
                                  + " /Resources << /Font << /F1 " + ref(helvetica) + " >> >> >>";
        // The false makes addPage append rather than put the page in front. The labels below
        // depend on that order.
        pages.addPage(QPDFPageObjectHelper(indirect(third)), false);
        if (labels) {
            // The keys in /Nums are page indexes from zero. Pages 0 and 1 get lower-case Roman
            // numerals, i and ii; from index 2 on, labels have the prefix "A-" and decimal numbers
            // starting at 5, so the third page is "A-5".
            pdf.getRoot().replaceKey(
                "/PageLabels",
                QPDFObjectHandle::parse("<< /Nums [0 << /S /r >> 2 << /S /D /P (A-) /St 5 >>] >>"));
        }
        const QByteArray fileName = QFile::encodeName(path); // the writer keeps the pointer
        QPDFWriter writer(pdf, fileName.constData());
        // Encryption depends on the owner password alone: a user password without one has no
        // effect. A null user password counts as empty, and a file with an empty one opens without
        // asking, which is what owner.pdf is for.
        if (ownerPassword) {
            writer.setR6EncryptionParameters(userPassword ? userPassword : "", ownerPassword, true,
                                             true, true, true, true, true, qpdf_r3p_full, true);
        }
        writer.write();
        return true;
    } catch (const std::exception &e) {
        // QPDF reports errors by exceptions derived from std::exception. They are turned into
        // false here so that QVERIFY in initTestCase can report them as a test failure.
        qWarning("QPDF: %s", e.what());
        return false;
    }
}

// Returns an empty string when the tool is not in PATH. Callers check for that first, so that the
// failure names the package to install.
QString program(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// Standard output of a tool; the test fails when it does not run.
QByteArray runTool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    // waitForFinished is also false when the program could not be started, so a missing tool, a
    // crash and a run longer than two minutes all give an empty result. The failure then shows up
    // in the caller's comparisons.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        qWarning("%s did not finish", qPrintable(tool));
        return QByteArray();
    }
    // A nonzero exit code is only a warning, and the output is still returned. The caller's
    // comparison decides whether it was good enough.
    if (process.exitCode() != 0)
        qWarning("%s: %s", qPrintable(tool), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// The stored colour mode, or -1 when the key is absent. The modes expected in colorModes run from
// 0 to 10, so -1 cannot be mistaken for one. A plain value() would give 0 for an absent key, which
// is the mode of a bitmap.
int modeOrAbsent(const Values &values)
{
    return values.value(ImageDataExtractor::VAR_IMAGE_COLORMODE, -1).toInt();
}

// libtiff messages that reach the process-wide handler (the reader must
// keep its own).
std::atomic<int> globalTiffMessages{0};
// Has the signature of a libtiff error or warning handler and only counts. The counter is atomic
// because a process-wide handler can be called from whichever thread is using libtiff.
void countingTiffHandler(const char *, const char *, va_list)
{
    ++globalTiffMessages;
}

} // namespace

// Qt Test runs initTestCase first and then the other slots in the order of their declaration, each
// _data slot just before its test. imagesMatchExiftool takes every .jpg, .png and .tif file in the
// directory and expects each to be readable. It must therefore stay ahead of the tests that write
// cut.tif, far.tif, cut.jpg and the fuzz- files.
class tst_ImageData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void iccParser_data();
    void iccParser();
    void colorModes();
    void getNs_data();
    void getNs();
    void storeVariables_data();
    void storeVariables();

    void imageValues_data();
    void imageValues();
    void imagesMatchExiftool();
    void hints_data();
    void hints();
    void damagedImages_data();
    void damagedImages();
    void tiffReaderState_data();
    void tiffReaderState();
    void tiffInkNamesClearedOnReuse();
    void tiffKeepsProcessHandlers();
    void pngReaderState_data();
    void pngReaderState();

    void pdfMatchesPdfinfo_data();
    void pdfMatchesPdfinfo();
    void pdfDetails();
    void pdfPartsOnRequest();
    void pdfErrors_data();
    void pdfErrors();
    void labelNumbers_data();
    void labelNumbers();

    void fuzz_data();
    void fuzz();
    void twoThreads();

private:
    QString fixture(const QString &name) const { return m_dir.filePath(name); }
    QString writeFixture(const QString &name, const QByteArray &bytes);

    // One directory is shared by all tests and removed with the test object. The names missing.jpg
    // and missing.pdf have to stay unused, since two tests rely on their absence.
    QTemporaryDir m_dir;
    QByteArray m_srgb; // the sRGB profile Pillow's littleCMS makes (version 4)
};

// Puts bytes under a name in the shared directory and returns the full path, so that a call can
// stand inside an expression. A name used again refers to the same file: each row of damagedImages
// writes damaged.bin anew.
QString tst_ImageData::writeFixture(const QString &name, const QByteArray &bytes)
{
    const QString path = fixture(name);
    TestSupport::writeFileOrFail(path, bytes);
    return path;
}

// Builds the fixtures. When a check in here fails, Qt Test skips the test functions, so a missing
// tool shows up once and not as a long list of unreadable files.
void tst_ImageData::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists("/usr/bin/python3"), "python3-pil is needed (scripts/install-deps)");
    QProcess python;
    // With -c, Python puts the first extra argument into sys.argv[1], which is where the script
    // looks for its output directory.
    python.start("/usr/bin/python3", {"-c", FixtureScript, m_dir.path()});
    QVERIFY(python.waitForFinished(120000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    // The Pillow step has to come first: both this profile and the JPEG below are its output, and
    // the marker fixtures are put together from the two.
    m_srgb = readFile(fixture("srgb.icc"));
    QVERIFY(!m_srgb.isEmpty());

    const QByteArray jpeg = readFile(fixture("rgb.jpg"));
    // Three ways to send a profile in three parts: complete but out of order, with part 2 left
    // out, and with part 2 sent twice. Only the first one is expected to give a profile; the other
    // two images are still read, but without one.
    writeFixture("icc-213.jpg", withIccMarkers(jpeg, m_srgb, 3, {2, 1, 3}));
    writeFixture("icc-missing.jpg", withIccMarkers(jpeg, m_srgb, 3, {1, 3}));
    writeFixture("icc-repeated.jpg", withIccMarkers(jpeg, m_srgb, 3, {1, 2, 2, 3}));
    writeFixture("icc-v2.jpg",
                 withIccMarkers(jpeg, iccProfile(2, descTag("sRGB IEC61966-2.1")), 1, {1}));

    const QByteArray v2Profile = iccProfile(2, descTag("Press v2"));
    struct
    {
        const char *name;
        TiffSpec spec;
    } tiffs[] = {
        {"pages3.tif", [] { TiffSpec s; s.directories = 3; s.pages = true; return s; }()},
        {"page05.tif", [] { TiffSpec s; s.pageNumber = 0; s.pageTotal = 5; return s; }()},
        {"page70.tif", [] { TiffSpec s; s.pageNumber = 7; s.pageTotal = 0; return s; }()},
        {"tiled.tif", [] {
             TiffSpec s;
             s.width = 40; s.height = 20; s.samples = 1;
             s.photometric = PHOTOMETRIC_MINISWHITE;
             s.tileWidth = 16; s.tileLength = 32; s.cellWidth = 3; s.cellLength = 4;
             return s;
         }()},
        {"inks.tif", [&] {
             TiffSpec s;
             s.samples = 5; s.photometric = PHOTOMETRIC_SEPARATED;
             // The size is given because a plain C string would end at the first zero byte, after
             // "Cyan". The five names with their zeros take 5 + 8 + 7 + 6 + 14 = 40 bytes, and the
             // number of names matches samples = 5.
             s.inkNames = QByteArray("Cyan\0Magenta\0Yellow\0Black\0PANTONE 123 C\0", 40);
             s.icc = v2Profile;
             return s;
         }()},
        {"v2-srgb.tif", [] {
             TiffSpec s;
             s.icc = iccProfile(2, descTag("sRGB IEC61966-2.1"));
             return s;
         }()},
    };
    for (const auto &t : tiffs)
        QVERIFY2(writeTiff(fixture(t.name), t.spec), t.name);

    // Four variants of the same document: plain, without page labels, encrypted but readable
    // without a password, and encrypted so that a password is needed. Only the last is expected to
    // be refused.
    QVERIFY(writePdf(fixture("doc.pdf")));
    QVERIFY(writePdf(fixture("nolabels.pdf"), nullptr, nullptr, false));
    QVERIFY(writePdf(fixture("owner.pdf"), "", "secret"));
    QVERIFY(writePdf(fixture("user.pdf"), "open", "secret"));
}

// ---------------------------------------------------------------------------
// The ICC description, colour modes, namespaces and stored values

void tst_ImageData::iccParser_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("description");

    const QByteArray v2 = iccProfile(2, descTag("Coated FOGRA39"));
    QTest::newRow("v2 desc") << v2 << true << "Coated FOGRA39";
    QTest::newRow("v4 mluc") << iccProfile(4, mlucTag(QString::fromUtf8("Ünicode ✓")))
                             << true << QString::fromUtf8("Ünicode ✓");
    // The record of the tag ends at byte 28, so an offset of 27 points into the record itself.
    // This row and the next expect success with an empty description, unlike the row after them,
    // where the length runs past the tag and parsing fails.
    QTest::newRow("v4 record offset 27") << iccProfile(4, mlucTag("x", 27)) << true << "";
    QTest::newRow("v4 record length 0") << iccProfile(4, mlucTag("x", 28, 0)) << true << "";
    QTest::newRow("v4 record beyond tag")
        << iccProfile(4, mlucTag("abc", 28, 4000)) << false << "";
    QTest::newRow("v2 count beyond tag")
        << iccProfile(2, descTag("abc", 100000)) << false << "";
    // An offset and, in the next row, a size close to the top of the 32-bit range. Added together
    // in 32 bits they could wrap round to a small number and pass a bounds check: 144 + 0xFFFFFFF0
    // gives 128.
    QTest::newRow("tag offset beyond profile")
        << iccProfile(2, descTag("abc"), 1, 0x7FFFFFF0) << false << "";
    QTest::newRow("tag size beyond profile")
        << iccProfile(2, descTag("abc"), 1, -1, 0xFFFFFFF0) << false << "";
    // The count claims far more entries than there is room for, but the first entry is sound and
    // is the one wanted, so parsing is expected to succeed.
    QTest::newRow("tag count beyond profile")
        << iccProfile(2, descTag("Big count"), 0xFFFFFFFF) << true << "Big count";
    QTest::newRow("no tags") << iccProfile(2, descTag("x"), 0) << false << "";
    QByteArray notAcsp = v2;
    notAcsp.replace(36, 4, "xxxx");
    QTest::newRow("no acsp") << notAcsp << false << "";
    QByteArray otherTag = v2;
    // 132 is the signature in the tag table, so the profile now lists a tag that is not "desc".
    // Below, 144 is the type at the start of the tag data: the tag is found but holds another
    // type.
    otherTag.replace(132, 4, "cprt");
    QTest::newRow("no desc tag") << otherTag << false << "";
    QByteArray otherType = v2;
    otherType.replace(144, 4, "text");
    QTest::newRow("desc of another type") << otherType << false << "";
    // 131 bytes end one byte short of a whole tag count. The next row ends 6 bytes into the tag
    // data at 144, so the size in the table entry reaches past the end.
    QTest::newRow("header only") << v2.left(131) << false << "";
    QTest::newRow("cut inside the tag") << v2.left(150) << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
}

void tst_ImageData::iccParser()
{
    QFETCH(QByteArray, profile);
    QFETCH(bool, ok);
    QFETCH(QString, description);
    BasicICCParser parser;
    // Filled beforehand to show that parse() sets the description in any case. The rows that fail
    // expect it to be empty, so an early return without clearing would be noticed.
    parser.m_description = "left over";
    QCOMPARE(parser.parse(profile), ok);
    QCOMPARE(parser.m_description, description);
    // Only the given bytes are read: a copy without spare capacity behind it.
    std::unique_ptr<char[]> exact(new char[size_t(qMax<qsizetype>(profile.size(), 1))]);
    std::memcpy(exact.get(), profile.constData(), size_t(profile.size()));
    // The heap block ends right where the profile ends, so a memory checker can report a read of
    // even one byte too many. The block has at least one byte, for the row with an empty profile.
    QCOMPARE(parser.parse(exact.get(), profile.size()), ok);
}

void tst_ImageData::colorModes()
{
    // Pairs of component count and expected mode. 10 is the answer for whatever has no mode of its
    // own; storeVariables leaves it out of the values, as its "unknown" row shows.
    const int jpeg[][2] = {{1, 1}, {3, 3}, {4, 4}, {2, 10}, {0, 10}, {5, 10}};
    for (const auto &c : jpeg)
        QCOMPARE(JPEGDataPlugin::deduceColorMode(c[0]), c[1]);
    // Colour type, bit depth and expected mode. The depth matters for gray: depth 1 is a bitmap,
    // mode 0, and 8 or 16 is mode 1. The types with alpha, 4 and 6, give 10.
    const int png[][3] = {{0, 1, 0}, {0, 8, 1}, {0, 16, 1}, {2, 8, 3},
                          {3, 8, 2}, {4, 8, 10}, {6, 8, 10}, {7, 8, 10}};
    for (const auto &c : png)
        QCOMPARE(PNGDataPlugin::deduceColorMode(c[0], c[1]), c[2]);
    // Photometric interpretation and expected mode. The numbers do not run in parallel: 2 (RGB)
    // becomes 3, 3 (palette) becomes 2, and the three Lab variants 8, 9 and 10 share mode 9.
    const int tiff[][2] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}, {4, 10}, {5, 4},
                           {6, 10}, {8, 9}, {9, 9}, {10, 9}, {32844, 10}};
    for (const auto &c : tiff)
        QCOMPARE(TIFFDataPlugin::deduceColorMode(c[0]), c[1]);
}

void tst_ImageData::getNs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ns");
    QTest::newRow("exif") << "exif:PixelXDimension" << "http://ns.adobe.com/exif/1.0/";
    QTest::newRow("photoshop") << "photoshop:ColorMode" << "http://ns.adobe.com/photoshop/1.0/";
    QTest::newRow("tiff") << "tiff:SamplesPerPixel" << "http://ns.adobe.com/tiff/1.0/";
    QTest::newRow("other") << "dc:title" << "";
    // A name without a colon is looked up as if it were the prefix. The next row shows that the
    // comparison respects case, although sRGB and reader hints are accepted in any case.
    QTest::newRow("no prefix") << "exif" << "http://ns.adobe.com/exif/1.0/";
    QTest::newRow("case") << "EXIF:x" << "";
}

void tst_ImageData::getNs()
{
    QFETCH(QString, name);
    QFETCH(QString, ns);
    QCOMPARE(ImageDataExtractor::getNs(name), ns);
}

void tst_ImageData::storeVariables_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<int>("colorSpace");
    // The colour space is 1 only when both conditions hold: the mode is 3 and the description
    // contains "sRGB" in any case. Everything else gives 65535, including a CMYK image with an
    // sRGB profile.
    QTest::newRow("rgb srgb") << 3 << "sRGB IEC61966-2.1" << 3 << 1;
    QTest::newRow("rgb srgb any case") << 3 << "my SrGb v4" << 3 << 1;
    QTest::newRow("rgb other") << 3 << "Adobe RGB (1998)" << 3 << 65535;
    QTest::newRow("rgb none") << 3 << "" << 3 << 65535;
    QTest::newRow("cmyk srgb") << 4 << "sRGB" << 4 << 65535;
    QTest::newRow("unknown") << 10 << "sRGB" << -1 << 65535;
}

void tst_ImageData::storeVariables()
{
    QFETCH(int, mode);
    QFETCH(QString, description);
    QFETCH(int, storedMode);
    QFETCH(int, colorSpace);
    Values values;
    ImageDataExtractor::storeVariables(values, 640, 480, 3, mode, description);
    QCOMPARE(values.value("exif:PixelXDimension"), QVariant(640));
    QCOMPARE(values.value("exif:PixelYDimension"), QVariant(480));
    QCOMPARE(values.value("tiff:SamplesPerPixel"), QVariant(3));
    // The key is expected to be missing for mode 10, not to hold 10. The same goes for the profile
    // below: without a description there is no key, not an empty string.
    QCOMPARE(modeOrAbsent(values), storedMode);
    QCOMPARE(values.contains("photoshop:ICCProfile"), !description.isEmpty());
    QCOMPARE(values.value("photoshop:ICCProfile").toString(), description);
    QCOMPARE(values.value("exif:ColorSpace"), QVariant(colorSpace));

    // Four thousand million is more than a signed 32-bit integer holds (2147483647), so the width
    // has to stay 64 bits wide on its way into the variant.
    Values big;
    ImageDataExtractor::storeVariables(big, 4000000000LL, 1, 1, 1, QString());
    QCOMPARE(big.value("exif:PixelXDimension").toLongLong(), 4000000000LL);
}

// ---------------------------------------------------------------------------
// Images

void tst_ImageData::imageValues_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("mode"); // -1: not stored
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("colorSpace");

    QTest::newRow("rgb jpeg") << "rgb.jpg" << 40 << 30 << 3 << 3 << "" << 65535;
    QTest::newRow("gray jpeg") << "gray.jpg" << 17 << 9 << 1 << 1 << "" << 65535;
    QTest::newRow("cmyk jpeg") << "cmyk.jpg" << 12 << 8 << 4 << 4 << "" << 65535;
    QTest::newRow("srgb jpeg") << "rgb-srgb.jpg" << 20 << 10 << 3 << 3 << "sRGB built-in" << 1;
    QTest::newRow("cmyk jpeg with srgb profile")
        << "cmyk-srgb.jpg" << 12 << 8 << 4 << 4 << "sRGB built-in" << 65535;
    // Reading this profile needs the parts sorted by sequence number. Where a part is missing or
    // repeated, the next rows expect the image values as usual, no profile and so colour space
    // 65535.
    QTest::newRow("profile in markers 2 1 3")
        << "icc-213.jpg" << 40 << 30 << 3 << 3 << "sRGB built-in" << 1;
    QTest::newRow("profile marker missing")
        << "icc-missing.jpg" << 40 << 30 << 3 << 3 << "" << 65535;
    QTest::newRow("profile marker repeated")
        << "icc-repeated.jpg" << 40 << 30 << 3 << 3 << "" << 65535;
    QTest::newRow("v2 profile without its zero")
        << "icc-v2.jpg" << 40 << 30 << 3 << 3 << "sRGB IEC61966-2.1" << 1;
    QTest::newRow("bitmap png") << "bitmap.png" << 9 << 5 << 1 << 0 << "" << 65535;
    QTest::newRow("gray png") << "gray.png" << 9 << 5 << 1 << 1 << "" << 65535;
    QTest::newRow("gray16 png") << "gray16.png" << 9 << 5 << 1 << 1 << "" << 65535;
    QTest::newRow("rgb png") << "rgb.png" << 9 << 5 << 3 << 3 << "" << 65535;
    // Four samples but no stored mode, because PNG with alpha gives 10. The sRGB profile is still
    // stored, and the colour space is 65535 since the mode is not 3.
    QTest::newRow("rgba png") << "rgba.png" << 9 << 5 << 4 << -1 << "sRGB built-in" << 65535;
    QTest::newRow("gray alpha png") << "graya.png" << 9 << 5 << 2 << -1 << "" << 65535;
    QTest::newRow("palette png") << "palette.png" << 9 << 5 << 1 << 2 << "" << 65535;
    QTest::newRow("rgb tiff") << "rgb.tif" << 33 << 21 << 3 << 3 << "" << 65535;
    QTest::newRow("cmyk tiff") << "cmyk.tif" << 9 << 5 << 4 << 4 << "sRGB built-in" << 65535;
    QTest::newRow("gray tiff") << "gray.tif" << 9 << 5 << 1 << 1 << "" << 65535;
    QTest::newRow("lab tiff") << "lab.tif" << 9 << 5 << 3 << 9 << "" << 65535;
    QTest::newRow("palette tiff") << "palette.tif" << 9 << 5 << 1 << 2 << "" << 65535;
    // The samples have 8 bits, yet the expected mode is 0: for TIFF the mode follows from the
    // photometric interpretation alone, and the bit depth is not passed to deduceColorMode.
    QTest::newRow("white is zero tiff") << "tiled.tif" << 40 << 20 << 1 << 0 << "" << 65535;
    QTest::newRow("separated tiff") << "inks.tif" << 8 << 4 << 5 << 4 << "Press v2" << 65535;
    QTest::newRow("v2 srgb tiff") << "v2-srgb.tif" << 8 << 4 << 3 << 3 << "sRGB IEC61966-2.1" << 1;
}

void tst_ImageData::imageValues()
{
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, samples);
    QFETCH(int, mode);
    QFETCH(QString, profile);
    QFETCH(int, colorSpace);

    ImageDataExtractor extractor;
    QVERIFY2(extractor.open(fixture(file)), qPrintable(extractor.errorString()));
    QVERIFY(extractor.errorString().isEmpty());
    const Values &v = extractor.m_values;
    // The keys are read through the constants here, while storeVariables and hints use the literal
    // names. Together they tie each constant to the name it has to stand for.
    QCOMPARE(v.value(ImageDataExtractor::VAR_PHOTO_PIXELXDIMENSION), QVariant(width));
    QCOMPARE(v.value(ImageDataExtractor::VAR_PHOTO_PIXELYDIMENSION), QVariant(height));
    QCOMPARE(v.value(ImageDataExtractor::VAR_IMAGE_SAMPLESPERPIXEL), QVariant(samples));
    QCOMPARE(modeOrAbsent(v), mode);
    QCOMPARE(v.contains(ImageDataExtractor::VAR_IMAGE_ICCPROFILE), !profile.isEmpty());
    QCOMPARE(v.value(ImageDataExtractor::VAR_IMAGE_ICCPROFILE).toString(), profile);
    QCOMPARE(v.value(ImageDataExtractor::VAR_PHOTO_COLORSPACE), QVariant(colorSpace));
}

// What exiftool reads from every image fixture agrees with the extractor
// and the PNG and TIFF readers.
void tst_ImageData::imagesMatchExiftool()
{
    const QString exiftool = program("exiftool");
    QVERIFY2(!exiftool.isEmpty(), "exiftool is needed (libimage-exiftool-perl)");
    const QStringList files = QDir(m_dir.path()).entryList({"*.jpg", "*.png", "*.tif"}, QDir::Files,
                                                           QDir::Name);
    // initTestCase makes 28 such files. The lower bound makes sure that an empty or half-filled
    // directory does not let the loop below pass with little to compare.
    QVERIFY(files.size() > 20);
    // JSON output, numbers instead of words, the group in front of each tag name, and repeated
    // tags kept. The lookups below, such as "IFD0:TileWidth", depend on these group prefixes, and
    // the calls of toInt() on plain numbers.
    QStringList arguments = {"-j", "-n", "-G1", "-a"};
    for (const QString &f : files)
        arguments << fixture(f);
    const QJsonArray reports = QJsonDocument::fromJson(runTool(exiftool, arguments)).array();
    // One call of the tool reports on all files. A file left out of the report would otherwise go
    // unchecked without notice.
    QCOMPARE(reports.size(), files.size());

    for (const QJsonValue &value : reports) {
        const QJsonObject tags = value.toObject();
        const QString path = tags.value("SourceFile").toString();
        const QString type = tags.value("File:FileType").toString();
        auto tag = [&](const QString &name) { return tags.value(name); };
        const QByteArray where = path.toUtf8();

        ImageDataExtractor extractor;
        QVERIFY2(extractor.open(path), where);
        const Values &v = extractor.m_values;
        QString group;
        int samples = 0;
        int mode = 10;
        if (type == "JPEG") {
            group = "File";
            samples = tag("File:ColorComponents").toInt();
            mode = JPEGDataPlugin::deduceColorMode(samples);
        } else if (type == "PNG") {
            group = "PNG";
            const int colorType = tag("PNG:ColorType").toInt();
            // Samples for each PNG colour type: 0 has one, 2 three, 3 one, 4 two and 6 four. The
            // unused types 1 and 5 hold 0, which the check for samples > 0 further down turns into
            // a failure.
            const int channels[] = {1, 0, 3, 1, 2, 0, 4};
            samples = channels[colorType];
            mode = PNGDataPlugin::deduceColorMode(colorType, tag("PNG:BitDepth").toInt());
            PNGDataPlugin png;
            Values untouched;
            QVERIFY2(png.open(path, untouched, false), where);
            // The value 4 stands for a file without an sRGB chunk; the intents a PNG can name are
            // 0 to 3.
            QCOMPARE(png.m_renderingIntent,
                     tag("PNG:SRGBRendering").isUndefined() ? 4
                                                            : tag("PNG:SRGBRendering").toInt());
        } else {
            QCOMPARE(type, QString("TIFF"));
            group = "IFD0";
            // TIFF defines one sample per pixel when the tag is absent, hence the default of 1.
            samples = tag("IFD0:SamplesPerPixel").toInt(1);
            mode = TIFFDataPlugin::deduceColorMode(tag("IFD0:PhotometricInterpretation").toInt());
            TIFFDataPlugin tiff;
            Values untouched;
            QVERIFY2(tiff.open(path, untouched, false), where);
            QVERIFY(untouched.isEmpty());
            quint32 pages = 1;
            if (!tag("IFD0:PageNumber").isUndefined()) {
                const QStringList pair = tag("IFD0:PageNumber").toString().split(' ');
                // The tool prints the pair as text, "0 5" for example. Taking the larger one
                // mirrors what the reader is expected to do with page05.tif and page70.tif.
                // Without the tag, the count comes from a PageCount entry in whichever group it
                // stands, or stays 1.
                pages = qMax(pair.value(0).toUInt(), pair.value(1).toUInt());
            } else {
                for (auto it = tags.begin(); it != tags.end(); ++it) {
                    if (it.key().endsWith(":PageCount"))
                        pages = quint32(it.value().toInt());
                }
            }
            QVERIFY2(tiff.m_pageCount == pages, where);
            // A missing tag converts to 0 here, and the reader is expected to hold 0 for a tag the
            // file does not have, so the comparisons work for files with and without tiles or
            // cells.
            QCOMPARE(tiff.m_tileWidth, quint32(tag("IFD0:TileWidth").toInt()));
            QCOMPARE(tiff.m_tileLength, quint32(tag("IFD0:TileLength").toInt()));
            QCOMPARE(tiff.m_cellWidth, quint32(tag("IFD0:CellWidth").toInt()));
            QCOMPARE(tiff.m_cellLength, quint32(tag("IFD0:CellLength").toInt()));
            // exiftool shows InkNames up to its first zero byte: the first
            // name (tiffReaderState checks them all), and their number.
            QCOMPARE(tiff.m_inkNames.value(0), tag("IFD0:InkNames").toString());
            QCOMPARE(tiff.m_inkNames.size(), tag("IFD0:NumberofInks").toInt());
        }
        QCOMPARE(v.value(ImageDataExtractor::VAR_PHOTO_PIXELXDIMENSION).toInt(),
                 tag(group + ":ImageWidth").toInt());
        QCOMPARE(v.value(ImageDataExtractor::VAR_PHOTO_PIXELYDIMENSION).toInt(),
                 tag(group + ":ImageHeight").toInt());
        QVERIFY2(samples > 0, where);
        QCOMPARE(v.value(ImageDataExtractor::VAR_IMAGE_SAMPLESPERPIXEL).toInt(), samples);
        // The readers compute 10 for an unknown mode but it is never stored, so it has to be
        // compared as absent.
        QCOMPARE(modeOrAbsent(v), mode == 10 ? -1 : mode);
        QString description = tag("ICC_Profile:ProfileDescription").toString();
        // exiftool reads a profile whose parts repeat one; a file that sends a
        // part twice has no profile here (imageValues).
        if (path.endsWith("icc-repeated.jpg"))
            description.clear();
        QVERIFY2(v.value(ImageDataExtractor::VAR_IMAGE_ICCPROFILE).toString() == description,
                 where + " has the profile " + description.toUtf8());
        // Works out the colour space a second time from exiftool's description, by the rule that
        // the storeVariables rows spell out.
        const bool sRGB = mode == 3 && description.contains("srgb", Qt::CaseInsensitive);
        QCOMPARE(v.value(ImageDataExtractor::VAR_PHOTO_COLORSPACE).toInt(), sRGB ? 1 : 65535);
    }
}

// Readers named by the hint come first; a reader that finds a file of
// another format passes it on, so every image is read whatever the hint.
void tst_ImageData::hints_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("samples");
    QTest::newRow("png, no hint") << "rgba.png" << "" << 9 << 4;
    QTest::newRow("png, hint PNG") << "rgba.png" << "PNG" << 9 << 4;
    QTest::newRow("png, hint TIFF") << "rgba.png" << "TIFF" << 9 << 4;
    QTest::newRow("tiff, no hint") << "inks.tif" << "" << 8 << 5;
    QTest::newRow("tiff, hint JPEG") << "inks.tif" << "JPEG" << 8 << 5;
    QTest::newRow("jpeg, hint TIFF") << "gray.jpg" << "TIFF" << 17 << 1;
    // A hint that no reader answers to must not stop the search. The row after it gives the hint
    // in lower case.
    QTest::newRow("jpeg, unknown hint") << "gray.jpg" << "GIF" << 17 << 1;
    QTest::newRow("hint in other case") << "rgb.tif" << "tiff" << 33 << 3;
}

void tst_ImageData::hints()
{
    QFETCH(QString, file);
    QFETCH(QString, hint);
    QFETCH(int, width);
    QFETCH(int, samples);
    ImageDataExtractor extractor;
    QVERIFY2(extractor.open(fixture(file), hint), qPrintable(extractor.errorString()));
    QCOMPARE(extractor.m_values.value("exif:PixelXDimension"), QVariant(width));
    QCOMPARE(extractor.m_values.value("tiff:SamplesPerPixel"), QVariant(samples));

    // The registry itself answers the same.
    Values values;
    // Set beforehand to show that a successful read clears the caller's error text.
    QString error = "not cleared";
    QVERIFY(ImageDataExtractor::registry().open(fixture(file), values, hint, &error));
    QCOMPARE(values, extractor.m_values);
    QVERIFY(error.isEmpty());
}

void tst_ImageData::damagedImages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("error"); // a part of the error text

    const QByteArray jpeg = readFile(fixture("rgb.jpg"));
    const QByteArray png = readFile(fixture("rgb.png"));
    const QByteArray tiff = readFile(fixture("inks.tif"));
    QTest::newRow("jpeg cut in its header") << jpeg.left(40) << "" << "Damaged JPEG file";
    QTest::newRow("jpeg start only") << jpeg.left(2) << "" << "Damaged JPEG file";
    // Puts a frame header right behind the start of the image whose length of 2 covers only the
    // length field, so no size can be read from it. The byte array needs its explicit size because
    // it contains a zero.
    QByteArray badMarker = jpeg.left(2) + QByteArray("\xFF\xC0\x00\x02", 4) + jpeg.mid(2);
    QTest::newRow("jpeg short frame") << badMarker << "" << "Damaged JPEG file";
    // 20 bytes are the 8-byte signature, the chunk length, the name IHDR and the width; the height
    // is cut off.
    QTest::newRow("png cut in IHDR") << png.left(20) << "" << "Damaged PNG file";
    QByteArray badCrc = png;
    // The checksum of IHDR starts after 8 + 4 + 4 + 13 = 29 bytes. XOR with a nonzero constant
    // always changes the byte, whatever it was, while the header data stays intact.
    badCrc[29] = char(badCrc[29] ^ 0x55);
    QTest::newRow("png bad IHDR crc") << badCrc << "" << "Damaged PNG file";
    QTest::newRow("png, hint PNG") << png.left(20) << "PNG" << "Damaged PNG file";
    QTest::newRow("tiff cut before its directory") << tiff.left(tiff.size() / 2) << ""
                                                   << "Damaged TIFF file";
    QTest::newRow("tiff header only") << tiff.left(8) << "TIFF" << "Damaged TIFF file";
    // A valid little-endian TIFF header whose first directory lies at 0x7FFFFFFF, far behind the
    // end of the 8-byte file.
    QTest::newRow("tiff directory far away")
        << QByteArray("II*\0\xFF\xFF\xFF\x7F", 8) << "" << "Damaged TIFF file";
    QTest::newRow("text") << QByteArray("just some text\n") << ""
                          << "is not a JPEG, PNG or TIFF image";
    QTest::newRow("empty") << QByteArray() << "" << "is not a JPEG, PNG or TIFF image";
    // FF is how a JPEG file starts, but one byte is too little to tell, and even the hint JPEG
    // must not turn this into a damaged JPEG file.
    QTest::newRow("one byte") << QByteArray("\xFF") << "JPEG" << "is not a JPEG, PNG or TIFF image";
}

void tst_ImageData::damagedImages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hint);
    QFETCH(QString, error);
    const QString path = writeFixture("damaged.bin", bytes);
    ImageDataExtractor extractor;
    // A value from before the call has to be gone after a failed open(), so that a caller who
    // overlooks the result does not use old data.
    extractor.m_values.insert("stale", 1);
    QVERIFY(!extractor.open(path, hint));
    QVERIFY(extractor.m_values.isEmpty());
    QVERIFY2(extractor.errorString().contains(error), qPrintable(extractor.errorString()));
    QVERIFY(extractor.errorString().contains(path));

    // A file that cannot be opened.
    QVERIFY(!extractor.open(fixture("missing.jpg"), hint));
    QVERIFY2(extractor.errorString().startsWith("Can't open"), qPrintable(extractor.errorString()));
}

void tst_ImageData::tiffReaderState_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<quint32>("pages");
    QTest::addColumn<quint32>("cellWidth");
    QTest::addColumn<quint32>("cellLength");
    QTest::addColumn<quint32>("tileWidth");
    QTest::addColumn<quint32>("tileLength");
    QTest::addColumn<QStringList>("inks");
    QTest::newRow("three directories")
        << "pages3.tif" << 3u << 0u << 0u << 0u << 0u << QStringList();
    // The literals carry a u because Qt Test compares the type of each value with the type of its
    // column, and these columns are quint32.
    QTest::newRow("page number 0 5") << "page05.tif" << 5u << 0u << 0u << 0u << 0u << QStringList();
    QTest::newRow("page number 7 0") << "page70.tif" << 7u << 0u << 0u << 0u << 0u << QStringList();
    QTest::newRow("tiles and cells")
        << "tiled.tif" << 1u << 3u << 4u << 16u << 32u << QStringList();
    QTest::newRow("ink names")
        << "inks.tif" << 1u << 0u << 0u << 0u << 0u
        << QStringList{"Cyan", "Magenta", "Yellow", "Black", "PANTONE 123 C"};
}

void tst_ImageData::tiffReaderState()
{
    QFETCH(QString, file);
    QFETCH(quint32, pages);
    QFETCH(quint32, cellWidth);
    QFETCH(quint32, cellLength);
    QFETCH(quint32, tileWidth);
    QFETCH(quint32, tileLength);
    QFETCH(QStringList, inks);
    TIFFDataPlugin reader;
    Values values;
    // read() tells apart read, failed and not mine, while open() further down gives only success
    // or failure. With false as last argument the values stay untouched and only the members of
    // the reader are filled.
    QCOMPARE(reader.read(fixture(file), values, false), ImageReadResult::Read);
    QVERIFY(values.isEmpty());
    QCOMPARE(reader.m_pageCount, pages);
    QCOMPARE(reader.m_cellWidth, cellWidth);
    QCOMPARE(reader.m_cellLength, cellLength);
    QCOMPARE(reader.m_tileWidth, tileWidth);
    QCOMPARE(reader.m_tileLength, tileLength);
    QCOMPARE(reader.m_inkNames, inks);
    QVERIFY(reader.open(fixture(file), values, true));
    QVERIFY(values.contains("tiff:SamplesPerPixel"));
}

void tst_ImageData::tiffInkNamesClearedOnReuse()
{
    TIFFDataPlugin reader;
    Values values;
    QVERIFY(reader.open(fixture("inks.tif"), values, false));
    QCOMPARE(reader.m_inkNames.size(), 5);
    QVERIFY(reader.open(fixture("tiled.tif"), values, false));
    QVERIFY(reader.m_inkNames.isEmpty());
    QCOMPARE(reader.m_tileWidth, 16u);
    QVERIFY(reader.open(fixture("inks.tif"), values, false));
    QCOMPARE(reader.m_tileWidth, 0u);
    QCOMPARE(reader.m_cellWidth, 0u);
    // A failed read leaves nothing of the read before.
    const QString damaged = writeFixture("cut.tif", readFile(fixture("inks.tif")).left(10));
    QCOMPARE(reader.read(damaged, values, false), ImageReadResult::Failed);
    QVERIFY(reader.m_inkNames.isEmpty());
    QCOMPARE(reader.m_pageCount, 0u);
    QCOMPARE(reader.read(fixture("rgb.png"), values, false), ImageReadResult::NotMine);
}

// libtiff's messages go to the reader's own handlers; the handlers of the
// process stay in place and hear nothing.
void tst_ImageData::tiffKeepsProcessHandlers()
{
    const TIFFErrorHandler previousError = TIFFSetErrorHandler(countingTiffHandler);
    const TIFFErrorHandler previousWarning = TIFFSetWarningHandler(countingTiffHandler);
    // Both handlers share this counter, so it is reset after they are in place. A damaged and a
    // good file follow, to cover errors as well as warnings.
    globalTiffMessages = 0;
    const QString damaged = writeFixture("far.tif", QByteArray("II*\0\xFF\xFF\xFF\x7F", 8));
    TIFFDataPlugin reader;
    Values values;
    QCOMPARE(reader.read(damaged, values, true), ImageReadResult::Failed);
    QVERIFY2(reader.errorString().contains("Damaged TIFF file"), qPrintable(reader.errorString()));
    QCOMPARE(reader.read(fixture("inks.tif"), values, true), ImageReadResult::Read);
    QCOMPARE(globalTiffMessages.load(), 0);
    // Setting a handler returns the one that was in place. One call thus restores the old handler
    // and shows that the reader did not leave another one behind.
    QVERIFY(TIFFSetErrorHandler(previousError) == countingTiffHandler);
    QVERIFY(TIFFSetWarningHandler(previousWarning) == countingTiffHandler);
}

void tst_ImageData::pngReaderState_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("intent");
    QTest::newRow("sRGB chunk") << "intent.png" << 2;
    QTest::newRow("no sRGB chunk") << "rgb.png" << 4;
}

void tst_ImageData::pngReaderState()
{
    QFETCH(QString, file);
    QFETCH(int, intent);
    PNGDataPlugin reader;
    // Starts from a value neither row expects, so the test fails if read leaves the member alone
    // instead of setting 4 for a file without the chunk.
    reader.m_renderingIntent = 0;
    Values values;
    QVERIFY(reader.open(fixture(file), values, false));
    QVERIFY(values.isEmpty()); // without store the map is left alone
    QCOMPARE(reader.m_renderingIntent, intent);
    QVERIFY(reader.open(fixture(file), values, true));
    QCOMPARE(values.value("exif:PixelXDimension"), QVariant(9));
    // A file of another format resets the intent as well: after intent.png the member holds 2 and
    // has to return to 4.
    QCOMPARE(reader.read(fixture("rgb.jpg"), values, false), ImageReadResult::NotMine);
    QCOMPARE(reader.m_renderingIntent, 4);
}

// ---------------------------------------------------------------------------
// PDF

void tst_ImageData::pdfMatchesPdfinfo_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("qpdf document") << "doc.pdf";
    QTest::newRow("owner password") << "owner.pdf";
    QTest::newRow("pillow") << "pillow.pdf";
}

void tst_ImageData::pdfMatchesPdfinfo()
{
    QFETCH(QString, file);
    const QString pdfinfo = program("pdfinfo");
    const QString pdffonts = program("pdffonts");
    QVERIFY2(!pdfinfo.isEmpty() && !pdffonts.isEmpty(), "poppler-utils is needed");
    PDFPageData data;
    QVERIFY2(data.read(fixture(file)), qPrintable(data.errorString()));

    QMap<QString, QString> info;
    const QString infoText = QString::fromUtf8(runTool(pdfinfo, {"-box", fixture(file)}));
    for (const QString &line : infoText.split('\n')) {
        // Splits at the first colon only, so a value that contains colons, such as a time, stays
        // whole. Lines without a key in front of a colon are skipped.
        const int colon = line.indexOf(':');
        if (colon > 0)
            info.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    QCOMPARE(QString::number(data.pageCount()), info.value("Pages"));
    QCOMPARE(data.version(), info.value("PDF version"));
    const QStringList box = info.value("MediaBox").split(' ', Qt::SkipEmptyParts);
    QCOMPARE(box.size(), 4);
    QVERIFY(data.hasPageSize());
    // The size is the difference of the corners, not the upper right corner itself. Both sides
    // look at the first page, where the box of doc.pdf gives 595.5 by 842.
    QCOMPARE(data.pageWidth(), box[2].toDouble() - box[0].toDouble());
    QCOMPARE(data.pageHeight(), box[3].toDouble() - box[1].toDouble());
    // The tool prints "no" or "yes" followed by details, so only the start is compared. An empty
    // security method has to go with "no".
    QCOMPARE(data.securityMethod().isEmpty(), info.value("Encrypted").startsWith("no"));

    QStringList fonts;
    const QStringList lines = QString::fromUtf8(runTool(pdffonts, {fixture(file)})).split('\n');
    // The first two lines are the column titles and a row of dashes. The name is the first column
    // and ends at the first space.
    for (const QString &line : lines.mid(2)) {
        if (!line.trimmed().isEmpty())
            fonts << line.section(' ', 0, 0);
    }
    // The tool lists fonts in the order it finds them. fonts() is expected to be sorted and
    // without repeats, so the list is brought into the same form.
    fonts.sort();
    fonts.removeDuplicates();
    QCOMPARE(data.fonts(), fonts);
}

void tst_ImageData::pdfDetails()
{
    PDFPageData data;
    QVERIFY2(data.read(fixture("doc.pdf")), qPrintable(data.errorString()));
    QCOMPARE(data.pageCount(), 3);
    QCOMPARE(data.pageWidth(), 595.5);
    QCOMPARE(data.pageHeight(), 842.0);
    // The labels follow from the two ranges in writePdf. A document without /PageLabels gets plain
    // numbers from 1, as nolabels.pdf shows below.
    QCOMPARE(data.pageLabels(), (QStringList{"i", "ii", "A-5"}));
    QCOMPARE(data.fonts(), (QStringList{"ABCDEF+Minion-Regular", "Courier", "Helvetica"}));
    QCOMPARE(data.colorants(), (QStringList{"Cyan", "PANTONE 123 C", "Varnish"}));
    QCOMPARE(data.securityMethod(), QString());
    QVERIFY(data.errorString().isEmpty());

    QVERIFY(data.read(fixture("nolabels.pdf")));
    QCOMPARE(data.pageLabels(), (QStringList{"1", "2", "3"}));

    QVERIFY2(data.read(fixture("owner.pdf")), qPrintable(data.errorString()));
    QCOMPARE(data.securityMethod(), QString("Standard"));
    // The prefix "A-" is a string and so is encrypted in this file, unlike names such as fonts and
    // colorants. Getting it right shows that the document was really decrypted.
    QCOMPARE(data.pageLabels(), (QStringList{"i", "ii", "A-5"}));
    QCOMPARE(data.colorants().size(), 3);
}

void tst_ImageData::pdfPartsOnRequest()
{
    PDFPageData data;
    // The second argument chooses which parts are collected. The page count comes with each
    // choice, and parts that were not asked for stay empty.
    QVERIFY(data.read(fixture("doc.pdf"), PDFPageData::Basic));
    QCOMPARE(data.pageCount(), 3);
    QVERIFY(data.pageLabels().isEmpty());
    QVERIFY(data.fonts().isEmpty());
    QVERIFY(data.colorants().isEmpty());
    QVERIFY(data.read(fixture("doc.pdf"), PDFPageData::Colorants));
    QVERIFY(data.fonts().isEmpty());
    QCOMPARE(data.colorants().size(), 3);
}

void tst_ImageData::pdfErrors_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes"); // written to `file` unless null
    QTest::addColumn<QString>("error");    // a part of the error text
    // A null array means that no file is written: missing.pdf must not exist, and user.pdf comes
    // from initTestCase. QByteArray("") in the last row is empty but not null, so a file of zero
    // bytes is created.
    QTest::newRow("missing") << "missing.pdf" << QByteArray() << "missing.pdf";
    QTest::newRow("user password") << "user.pdf" << QByteArray() << "password";
    QTest::newRow("text") << "text.pdf" << QByteArray("no PDF here\n") << "text.pdf";
    QTest::newRow("header only") << "head.pdf" << QByteArray("%PDF-1.7\n") << "head.pdf";
    QTest::newRow("empty") << "empty.pdf" << QByteArray("") << "empty.pdf";
}

void tst_ImageData::pdfErrors()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    if (!bytes.isNull())
        writeFixture(file, bytes);
    PDFPageData data;
    // Fills the object from a good document first, so that the checks at the end can see whether
    // the failed read cleared it.
    QVERIFY(data.read(fixture("doc.pdf")));
    QVERIFY(!data.read(fixture(file)));
    QVERIFY2(data.errorString().startsWith("Can't read PDF file"), qPrintable(data.errorString()));
    QVERIFY2(data.errorString().contains(error), qPrintable(data.errorString()));
    QCOMPARE(data.pageCount(), 0); // nothing left of the earlier read
    QVERIFY(data.fonts().isEmpty());
    QVERIFY(data.version().isEmpty());
}

void tst_ImageData::labelNumbers_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<qlonglong>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("decimal") << "D" << 12LL << "12";
    // 1994 is M, CM, XC and IV. Numbers that Roman numerals do not cover here, 0 and 4000, fall
    // back to decimal digits.
    QTest::newRow("roman") << "R" << 1994LL << "MCMXCIV";
    QTest::newRow("roman lower") << "r" << 4LL << "iv";
    QTest::newRow("roman too big") << "R" << 4000LL << "4000";
    QTest::newRow("roman zero") << "r" << 0LL << "0";
    QTest::newRow("letters") << "A" << 1LL << "A";
    // After Z the letter is repeated, not counted up as in a spreadsheet: 53 is (53 - 1) % 26 = 0,
    // the letter a, written (53 - 1) / 26 + 1 = 3 times.
    QTest::newRow("letters 27") << "A" << 27LL << "AA";
    QTest::newRow("letters 53 lower") << "a" << 53LL << "aaa";
    // By that rule 2 to the power of 40 would need about 42 thousand million letters, so decimal
    // digits are expected instead of a huge string.
    QTest::newRow("letters huge") << "A" << (1LL << 40) << QString::number(1LL << 40);
    QTest::newRow("none") << "X" << 3LL << "";
}

void tst_ImageData::labelNumbers()
{
    QFETCH(QString, style);
    QFETCH(qlonglong, number);
    QFETCH(QString, text);
    QCOMPARE(PDFPageData::formatLabelNumber(style, number), text);
}

// ---------------------------------------------------------------------------
// Damaged files: a short seeded fuzz run

void tst_ImageData::fuzz_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("headerEnd"); // a cut before this offset must fail

    const QByteArray jpeg = readFile(fixture("icc-213.jpg"));
    // The start-of-scan marker. The frame header and the profile markers come before it, so a file
    // cut earlier has to be refused.
    const int sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    QTest::newRow("jpeg") << "icc-213.jpg" << sos;
    const QByteArray png = readFile(fixture("rgba.png"));
    // Four bytes back from the name is the length field, where the first IDAT chunk begins.
    QTest::newRow("png") << "rgba.png" << png.indexOf("IDAT") - 4;
    const QByteArray tiff = readFile(fixture("inks.tif"));
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, read here as
    // little-endian. The casts to quint8 keep bytes above 0x7F from being extended with their
    // sign.
    const int ifd = int(quint8(tiff[4]) | (quint8(tiff[5]) << 8) | (quint8(tiff[6]) << 16)
                        | (quint8(tiff[7]) << 24));
    QTest::newRow("tiff") << "inks.tif" << ifd;
    QTest::newRow("pdf") << "doc.pdf" << 16;
}

void tst_ImageData::fuzz()
{
    QFETCH(QString, file);
    QFETCH(int, headerEnd);
    const QByteArray original = readFile(fixture(file));
    QVERIFY(original.size() > 100);
    // Catches a marker that was not found: indexOf gives -1, and a negative limit would quietly
    // turn off all the checks that a cut must fail.
    QVERIFY(headerEnd > 0);
    const bool pdf = file.endsWith(".pdf");
    const QString path = fixture("fuzz-" + file);
    // The fixed seed makes a failing run repeatable as long as the fixture stays the same; adding
    // the size gives fixtures of different size different sequences.
    QRandomGenerator random(20240613u + quint32(original.size()));

    // Writes the bytes and reads them with a fresh reader. Success needs no error text, failure
    // needs one, and an image that fails must leave no values. QVERIFY returns only from this
    // lambda, so a caller that wants to stop has to ask Qt Test whether the test has failed.
    auto tryRead = [&](const QByteArray &bytes, bool mustFail) {
        QVERIFY(writeFile(path, bytes));
        bool ok;
        QString error;
        if (pdf) {
            PDFPageData data;
            ok = data.read(path);
            error = data.errorString();
            if (ok)
                QVERIFY(data.pageCount() >= 0);
        } else {
            ImageDataExtractor extractor;
            ok = extractor.open(path);
            error = extractor.errorString();
            if (ok)
                QVERIFY(extractor.m_values.contains(ImageDataExtractor::VAR_PHOTO_COLORSPACE));
            else
                QVERIFY(extractor.m_values.isEmpty());
        }
        QCOMPARE(ok, error.isEmpty());
        if (mustFail)
            QVERIFY2(!ok, qPrintable(QStringLiteral("a cut at %1 bytes was read")
                                         .arg(bytes.size())));
    };

    // Cuts: every short length, then spread over the file.
    for (int length = 0; length < 24; ++length)
        tryRead(original.left(length), length < headerEnd);
    // About 60 further cuts spread evenly over the file, whatever its size: 3000 bytes give a step
    // of 50. Cuts behind headerEnd may go either way; they only have to keep to the rules in
    // tryRead.
    const int step = qMax(1, original.size() / 60);
    for (int length = 24; length < original.size(); length += step)
        tryRead(original.left(length), length < headerEnd);

    // Changed bytes, mostly in the header.
    for (int round = 0; round < 120; ++round) {
        QByteArray bytes = original;
        // One to eight bytes change per round. In three of four cases the position is in the first
        // 600 bytes, where the headers are, otherwise anywhere in the file.
        const int changes = 1 + int(random.bounded(8));
        for (int c = 0; c < changes; ++c) {
            const int span = random.bounded(4) == 0 ? bytes.size() : qMin<int>(bytes.size(), 600);
            bytes[int(random.bounded(span))] = char(random.bounded(256));
        }
        // Nothing is demanded of the outcome, because a changed byte may land in pixel data or
        // even get its old value again.
        tryRead(bytes, false);
        if (QTest::currentTestFailed())
            return;
    }
}

// ---------------------------------------------------------------------------
// Threads

// Two threads read images and PDF documents at once, each through the
// failure paths (libjpeg's jump, libtiff's per-call handlers, QPDF's
// exceptions) as well as the good ones, and get what one thread gets.
void tst_ImageData::twoThreads()
{
    const QString cutJpeg = writeFixture("cut.jpg", readFile(fixture("icc-213.jpg")).left(60));
    const QString cutTiff = writeFixture("cut2.tif", readFile(fixture("inks.tif")).left(30));
    const QString cutPdf = writeFixture("cut.pdf", readFile(fixture("doc.pdf")).left(12));
    // Good and damaged files alternate, so that while one thread is in an error path the other is
    // likely to be in a normal one.
    const QStringList images = {fixture("icc-213.jpg"), cutJpeg, fixture("inks.tif"), cutTiff,
                                fixture("rgba.png"), fixture("pages3.tif")};
    const QStringList pdfs = {fixture("doc.pdf"), cutPdf, fixture("owner.pdf")};

    struct Result
    {
        bool ok;
        Values values;
        QString error;
        QStringList extra;
        bool operator==(const Result &o) const
        {
            return ok == o.ok && values == o.values && error == o.error && extra == o.extra;
        }
    };
    auto readImage = [](const QString &path) {
        ImageDataExtractor extractor;
        // The values in braces are evaluated from left to right, so open() has run before m_values
        // and errorString() are read. With round brackets that order would not be certain.
        Result r{extractor.open(path), extractor.m_values, extractor.errorString(), {}};
        TIFFDataPlugin tiff;
        Values none;
        // Tried on every image, also JPEG and PNG, which a TIFF reader declines; `extra` then
        // stays empty. For a TIFF it holds the ink names followed by the page count.
        if (tiff.open(path, none, false))
            r.extra = tiff.m_inkNames << QString::number(tiff.m_pageCount);
        return r;
    };
    auto readPdf = [](const QString &path) {
        PDFPageData data;
        const bool ok = data.read(path);
        return Result{ok, Values(), data.errorString(),
                      data.fonts() + data.colorants() + data.pageLabels()};
    };
    // Read on one thread before the others start. Images have the indexes 0 to 5 and PDF documents
    // 6 to 8, and the workers use the same numbering.
    QList<Result> expected;
    for (const QString &image : images)
        expected << readImage(image);
    for (const QString &pdf : pdfs)
        expected << readPdf(pdf);

    std::atomic<int> mismatches{0};
    // Runs through all nine files 30 times, starting one file further each round. The threads
    // start at 0 and 4, so they tend to work on different files and formats. Workers only count
    // differences; the Qt Test checks run on the main thread after both have been joined.
    auto work = [&](int offset) {
        for (int round = 0; round < 30; ++round) {
            for (int i = 0; i < images.size() + pdfs.size(); ++i) {
                const int k = (i + offset + round) % int(images.size() + pdfs.size());
                const Result r = k < images.size() ? readImage(images[k])
                                                   : readPdf(pdfs[k - images.size()]);
                if (!(r == expected[k]))
                    ++mismatches;
            }
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 4);
    first.join();
    second.join();
    QCOMPARE(mismatches.load(), 0);
    // Equal results alone would prove little if every read had failed. This makes sure that the
    // intact files were read and the cut ones refused, so both kinds of path were taken.
    QVERIFY(expected[0].ok && !expected[1].ok && expected[2].ok && !expected[3].ok);
    QVERIFY(!expected[images.size() + 1].ok);
}

// Supplies main(), which runs the slots of the class. The class has Q_OBJECT and is defined in a
// .cpp file, so the moc output has to be included after it.
QTEST_MAIN(tst_ImageData)
#include "tst_imagedata.moc"
