// XMP embedded in asset files: reading, editing and writing back, packet
// extraction. Fixtures are made at test time with Pillow and by hand;
// exiftool and qpdf check what was written.
#include "core/metadata/embeddedxmpmetadata.h"
#include "core/files/lefttemporaries.h"
#include "core/metadata/metadatamanager.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace DVCore;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

const QString WriteContext = QStringLiteral("EmbeddedXMPMetadata::finishWriting");

// Builds the expected instants of the checks in UTC. QDateTime compares instants and not their
// text, so a date read back as 14:30 at +05:30 equals utc(…, 9, 0, 0), whatever zone the test runs
// in.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Runs a tool; its standard output, or a failed check.
QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    // Joins standard output and standard error, so a failed check can print the tool's own
    // complaint. When the tool does not start or takes longer than 60 seconds, the result is an
    // empty array and `exitCode` is not touched; callers therefore start their variable at -1,
    // which then still reads as a failure.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        // The second wait reaps the killed process, so that the QProcess is not destroyed while
        // its child still runs.
        process.kill();
        process.waitForFinished();
        return QByteArray();
    }
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput() + process.readAllStandardError();
}

// exiftool's reading of a file, grouped ("XMP-dc:Title", "PDF:Author").
QJsonObject exiftool(const QString &path)
{
    // With -j the tool prints a JSON array with one object per file, and one file is asked for, so
    // the first element holds all its tags. Output that is not JSON gives an empty object; looking
    // up a tag in it yields an undefined value, and the comparison that follows fails instead of
    // crashing.
    const QByteArray out =
        run(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-G1"),
                                         QStringLiteral("-struct"), path});
    const QJsonArray array = QJsonDocument::fromJson(out).array();
    return array.isEmpty() ? QJsonObject() : array.at(0).toObject();
}

// A PDF of one empty page, written by hand with a correct cross-reference
// table; with `xmp`, the catalog has a metadata stream holding it.
QByteArray makePdf(const QByteArray &xmp = QByteArray(), const QByteArray &info = QByteArray())
{
    // The place in this list decides the object number: index i becomes object i + 1. The
    // references written as text ("2 0 R", "/Metadata 4 0 R", "/Info 5 0 R") rely on this order,
    // so an object inserted in the middle would break them all.
    QList<QByteArray> objects;
    // The test is for a null array, not an empty one: an empty but non-null `xmp` still gets a
    // /Metadata entry that points to a stream of length 0.
    objects << QByteArray("<< /Type /Catalog /Pages 2 0 R")
                   + (xmp.isNull() ? QByteArray() : QByteArray(" /Metadata 4 0 R")) + " >>";
    objects << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    // Object 4 is written even without `xmp`, when nothing refers to it, so that the Info
    // dictionary keeps number 5. /Length counts the packet alone; the line break before
    // "endstream" is not part of the data.
    objects << "<< /Type /Metadata /Subtype /XML /Length " + QByteArray::number(xmp.size())
                   + " >>\nstream\n" + xmp + "\nendstream";
    objects << (info.isNull() ? QByteArray("<< /Producer (Hand) >>") : info);
    // The comment line with four bytes above 127 marks the file as binary, as is customary for
    // PDF. The two lines take 9 + 6 bytes, so object 1 starts at offset 15.
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the cross-reference table needs the
        // position of the object's first byte.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table has one entry more than there are objects, for the free entry 0: five objects give
    // "0 6". Each entry has to be exactly 20 bytes long, since readers compute its position; that
    // is why the offset is padded to ten digits (15 becomes "0000000015") and why a blank stands
    // before the line break.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Size counts entry 0 too, and startxref gives the offset of the word "xref", saved before
    // the table was appended.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
        + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A complete packet with a writable trailer, one format and a single creator, "Old". makePdf()
// gives its Info dictionary no author, so a PDF with this packet starts with XMP and Info out of
// step. The extraction tests compare it byte for byte, so a change of even one blank here must
// survive the round trip.
const QByteArray SmallPacket = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                               "<rdf:Description rdf:about=\"\" "
                               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                               "<dc:format>application/pdf</dc:format>"
                               "<dc:creator><rdf:Seq><rdf:li>Old</rdf:li></rdf:Seq></dc:creator>"
                               "</rdf:Description></rdf:RDF></x:xmpmeta>"
                               "<?xpacket end=\"w\"?>";

} // namespace

// Checks EmbeddedXMPMetadata and the packet extraction of MetadataManager on real files in one
// temporary folder. Qt Test runs initTestCase() first and cleanup() after each test function, and
// feeds a slot with the rows of its `_data` partner. A typical test gets a new copy from fresh(),
// edits it through a dataset in an inner block, so that the destructor has run, and then judges
// the file with exiftool, qpdf, its raw bytes or a second dataset. The folder is shared by all
// tests, so file names must not clash where old content would matter.
class tst_EmbeddedXmp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void states_data();
    void states();
    void readOnlyJpeg();
    void writeBackImages_data();
    void writeBackImages();
    void writeBackPdf();
    void creationDateSources();
    void pdfDatesKeepZoneMinutes();
    void unchangedDatasetLeavesFile_data();
    void unchangedDatasetLeavesFile();
    void failedWriteLeavesFile_data();
    void failedWriteLeavesFile();
    void pdfWithBrokenPacket();
    void setNumber();
    void fillsLowerArrayItems();
    void languageSelectorRefusedInEdits();
    void stamps();
    void infoFollowsXmpWithoutEdits();
    void scriptDatesAreKept();
    void localizedTextOfALanguage_data();
    void localizedTextOfALanguage();
    void localizedTextSetAndReadBack();
    void setDateStoresUtc();
    void readOnlyRefusesEdits();
    void imageProperties();
    void imagePropertiesOfExtractor_data();
    void imagePropertiesOfExtractor();
    void pdfDateText_data();
    void pdfDateText();
    void pdfDateTextLocal_data();
    void pdfDateTextLocal();
    void xmpDateText_data();
    void xmpDateText();

    void isPdf_data();
    void isPdf();
    void extractFromPdf();
    void extractRawPacketFromJpeg();
    void extractWithImageData();
    void extractNothing();
    void extractFromUnknownFormat();
    void extractToMissingFolder();
    void scanner_data();
    void scanner();
    void packetBoundsOverTheFile_data();
    void packetBoundsOverTheFile();

    void embeddedDatasetOfManager();
    void damagedFilesGiveErrors();
    void twoJobsWriteAtOnce();
    void oneDatasetEditedFromTwoThreads();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Copies the fixture of that name to a new file of the test.
    QString fresh(const QString &fixture, const QString &name);

    // Lives as long as the test object and removes the folder with its content when destroyed. A
    // test that takes rights away from a subfolder has to give them back, or this removal can
    // fail.
    QTemporaryDir m_dir;
    // The image fixtures are held as bytes and not as files, so a test that edits its copy cannot
    // change what the next one starts from.
    QByteArray m_jpeg;
    QByteArray m_png;
    QByteArray m_tiff;
};

// Makes the three image fixtures with Pillow and loads them. A check that fails here makes Qt Test
// skip the other tests, so a missing tool shows up once, with its name, and not as a row of
// unclear failures.
void tst_EmbeddedXmp::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty(),
             "exiftool is needed (scripts/install-deps)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty(),
             "qpdf is needed (scripts/install-deps)");
    // The sizes and colour modes are expected values elsewhere: imagePropertiesOfExtractor()
    // counts on 8 by 6 pixels, on three samples for the RGB images and on four for the CMYK one.
    const QString script = QStringLiteral(
        "import sys\n"
        "from PIL import Image\n"
        "d = sys.argv[1]\n"
        "Image.new('RGB', (8, 6), (200, 10, 10)).save(d + '/f.jpg', quality=90)\n"
        "Image.new('RGB', (8, 6), (10, 200, 10)).save(d + '/f.png')\n"
        "Image.new('CMYK', (8, 6), (10, 20, 30, 40)).save(d + '/f.tif')\n");
    // Starts at -1 because run() leaves it alone when the program cannot be started or is killed
    // after its time limit.
    int code = -1;
    const QByteArray out = run(QStringLiteral("/usr/bin/python3"),
                               {QStringLiteral("-c"), script, m_dir.path()}, &code);
    QVERIFY2(code == 0, out.constData());
    m_jpeg = readFile(path(QStringLiteral("f.jpg")));
    m_png = readFile(path(QStringLiteral("f.png")));
    m_tiff = readFile(path(QStringLiteral("f.tif")));
    QVERIFY(!m_jpeg.isEmpty() && !m_png.isEmpty() && !m_tiff.isEmpty());
}

// Puts an empty reader back after each test function, also after one that failed. The reader is
// global, and imageProperties() installs a lambda that refers to a local variable of that test;
// left in place, a later call would write to a list that no longer exists.
void tst_EmbeddedXmp::cleanup()
{
    MetadataManager::setImagePropertyReader(ImagePropertyReader());
}

// Writes the bytes of a fixture to `name` in the test folder and returns the full path. A fixture
// name that is not listed gives an empty file, not an error, so a misspelt name shows up only in
// the checks of the test.
QString tst_EmbeddedXmp::fresh(const QString &fixture, const QString &name)
{
    QByteArray bytes;
    if (fixture == QLatin1String("jpg"))
        bytes = m_jpeg;
    else if (fixture == QLatin1String("png"))
        bytes = m_png;
    else if (fixture == QLatin1String("tif"))
        bytes = m_tiff;
    else if (fixture == QLatin1String("pdf"))
        bytes = makePdf();
    else if (fixture == QLatin1String("pdf+xmp"))
        bytes = makePdf(SmallPacket);
    const QString target = path(name);
    TestSupport::writeFileOrFail(target, bytes);
    return target;
}

void tst_EmbeddedXmp::states_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("askWritable");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("writable");
    // Validity and writability are separate answers: a missing file opened for writing has no
    // valid data but still reports itself as writable. readOnlyRefusesEdits() shows that edits on
    // such a dataset are refused all the same.
    QTest::newRow("missing") << "missing" << true << false << true;
    QTest::newRow("folder") << "folder" << true << true << false;
    // Opening a named pipe for reading normally blocks until some process writes to it, so this
    // row also fails, by hanging, if the dataset opens the pipe like a common file.
    QTest::newRow("pipe") << "pipe" << true << true << false;
    QTest::newRow("pdf read-only") << "pdf" << false << true << false;
    QTest::newRow("pdf writable") << "pdf" << true << true << true;
    QTest::newRow("jpeg read-only") << "jpg" << false << true << false;
    QTest::newRow("jpeg writable") << "jpg" << true << true << true;
    QTest::newRow("png writable") << "png" << true << true << true;
    QTest::newRow("tiff writable") << "tif" << true << true << true;
    // Valid but not writable: a file without a place for XMP can be opened and queried, and the
    // wish to write is turned down without losing the dataset.
    QTest::newRow("text file writable") << "text" << true << true << false;
}

void tst_EmbeddedXmp::states()
{
    QFETCH(QString, fixture);
    QFETCH(bool, askWritable);
    QFETCH(bool, valid);
    QFETCH(bool, writable);
    QString asset = path(QStringLiteral("state-") + QTest::currentDataTag());
    // The special assets are made here and "missing" is left uncreated; everything else is a
    // fixture. Its file name holds the flag as 1 or 0, as in "state-1.pdf" and "state-0.pdf", so
    // the read-only and the writable row of one kind use different files.
    if (fixture == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(asset));
    else if (fixture == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(asset).constData(), 0600), 0);
    else if (fixture == QLatin1String("text"))
        QVERIFY(writeFile(asset, "plain text\n"));
    else if (fixture != QLatin1String("missing"))
        asset = fresh(fixture, QStringLiteral("state-%1.%2").arg(askWritable).arg(fixture));
    EmbeddedXMPMetadata dataset(asset, askWritable);
    QCOMPARE(dataset.hasValidData(), valid);
    QCOMPARE(dataset.isWritable(), writable);
    QVERIFY(dataset.isEmbedded());
    QCOMPARE(dataset.getModel(), QStringLiteral("XMP"));
    QCOMPARE(dataset.getPath(), asset);
    QCOMPARE(dataset.getDatasetName(), QString());
    // An embedded dataset is tied to the asset given to its constructor, so loading a file into it
    // is refused, even the very same one.
    QVERIFY(!dataset.loadFromFile(asset));
    QVERIFY(!dataset.hasLeaf(QStringLiteral("dc:title")));
    // The map belongs to the caller, hence the unique_ptr. Its size is checked just for the
    // dataset without valid data; for the others the test asks only that a well-known prefix
    // resolves.
    std::unique_ptr<PrefixMap> map(dataset.createDefaultMap());
    if (!valid)
        QCOMPARE(map->map().size(), 34);
    QCOMPARE(map->get(QStringLiteral("xmp")), QStringLiteral("http://ns.adobe.com/xap/1.0/"));
}

void tst_EmbeddedXmp::readOnlyJpeg()
{
    const QString asset = fresh(QStringLiteral("jpg"), QStringLiteral("read.jpg"));
    int code = -1;
    // The XMP comes from an independent tool, so this test covers reading without relying on the
    // class's own writing. Naming the creator twice makes an array of two items, in that order.
    run(QStringLiteral("exiftool"),
        {QStringLiteral("-overwrite_original"), QStringLiteral("-XMP-dc:Title=Hello"),
         QStringLiteral("-XMP-dc:Creator=Ann"), QStringLiteral("-XMP-dc:Creator=Bob"),
         QStringLiteral("-XMP-xmp:CreateDate=2009:03:05 14:30:00+05:30"), asset},
        &code);
    QCOMPARE(code, 0);
    const QByteArray before = readFile(asset);
    {
        EmbeddedXMPMetadata dataset(asset, false);
        QVERIFY(dataset.hasValidData());
        QVERIFY(!dataset.isWritable());
        QCOMPARE(dataset.getLocalizedText(QStringLiteral("dc:title"), nullptr, QString(),
                                          QStringLiteral("x-default")),
                 QVariant("Hello"));
        QCOMPARE(dataset.getConcatArray(QStringLiteral("dc:creator"), QStringLiteral(", ")),
                 QStringLiteral("Ann, Bob"));
        // 14:30 at +05:30 is 09:00 UTC; the offset in the file has to be applied, not dropped.
        QCOMPARE(dataset.getDate(QStringLiteral("xmp:CreateDate")).toDateTime(),
                 utc(2009, 3, 5, 9, 0, 0));
        QVERIFY(!dataset.setString(QStringLiteral("xmp:Label"), nullptr, QStringLiteral("x")));
        QVERIFY(dataset.getDatasetAsString().contains(QStringLiteral("Hello")));
    }
    // Compared after the block has ended, so that anything the destructor might write would be
    // seen too.
    QCOMPARE(readFile(asset), before);
}

void tst_EmbeddedXmp::writeBackImages_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("JPEG") << "jpg";
    QTest::newRow("PNG") << "png";
    QTest::newRow("TIFF") << "tif";
}

// Edits an image of each kind, writes it back and checks three things: the file on disk (rights,
// leftovers, names used on the way), the tags as exiftool reads them, and the values as a new
// dataset reads them.
void tst_EmbeddedXmp::writeBackImages()
{
    QFETCH(QString, fixture);
    const QString asset = fresh(fixture, QStringLiteral("write.") + fixture);
    // Owner read and write plus group read is mode 0640. The write-back puts a new file in the
    // asset's place, which would otherwise carry default rights; the check after the block asks
    // for the same 0640.
    QFile::setPermissions(asset, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                     | QFileDevice::ReadGroup);
    // Has to exist before the dataset writes, because it collects names that are gone again when
    // finishWriting() returns and that a later listing of the folder could not show.
    TestSupport::MadeNames made(m_dir.path());
    QVERIFY(made.isValid());
    {
        EmbeddedXMPMetadata dataset(asset, true);
        QVERIFY(dataset.isWritable());
        QVERIFY(dataset.setLocalizedText(QStringLiteral("dc:title"), nullptr,
                                         QStringLiteral("Grüße"), QString(),
                                         QStringLiteral("x-default")));
        // The array is created before its items: an indexed path does not create the array by
        // itself, as fillsLowerArrayItems() shows. Creating it as ordered also fixes its kind, so
        // the sequence of authors is kept.
        QVERIFY(dataset.setOrderedArray(QStringLiteral("dc:creator"), nullptr));
        QVERIFY(dataset.setString(QStringLiteral("dc:creator[1]"), nullptr, QStringLiteral("Ann")));
        QVERIFY(dataset.setString(QStringLiteral("dc:creator[2]"), nullptr, QStringLiteral("Bob")));
        QVERIFY(dataset.setString(QStringLiteral("xmp:Label"), nullptr, QStringLiteral("Red")));
        QVERIFY(dataset.setNumber(QStringLiteral("xmp:Rating"), nullptr, 3, 0));
        QVERIFY(dataset.setDate(QStringLiteral("xmp:CreateDate"), nullptr,
                                utc(2009, 3, 5, 12, 30, 0)));
        // Writes the file and ends the writable state, whatever edits were made before; the
        // dataset turns into a read-only one that still answers from memory.
        QVERIFY(dataset.finishWriting());
        QVERIFY(!dataset.isWritable());
        // Queries go on with the held object.
        QCOMPARE(dataset.getString(QStringLiteral("xmp:Label")), QVariant("Red"));
    }
    QCOMPARE(TestSupport::mode(asset), 0640);
    // Temporary names are expected to end in "_write." and the suffix, so an empty list means that
    // none of them was left behind.
    QCOMPARE(TestSupport::entries(m_dir.path()).filter(QStringLiteral("_write.")), QStringList());
    // The new file beside the asset had a temporary's name, which the
    // clean-ups after a kill remove, and the asset's suffix; so had what the
    // toolkit made beside that file for its own safe save.
    const QStringList names = made.names();
    QVERIFY2(!names.filter(QRegularExpression(QStringLiteral("_write\\.") + fixture + "$")).isEmpty(),
             qPrintable(names.join(' ')));
    for (const QString &name : names)
        QVERIFY2(LeftTemporaries::isTemporaryName(QFile::encodeName(name).constData()), qPrintable(name));

    const QJsonObject tags = exiftool(asset);
    QCOMPARE(tags.value(QStringLiteral("XMP-dc:Title")).toString(), QStringLiteral("Grüße"));
    QCOMPARE(tags.value(QStringLiteral("XMP-dc:Creator")).toArray(),
             QJsonArray({QStringLiteral("Ann"), QStringLiteral("Bob")}));
    QCOMPARE(tags.value(QStringLiteral("XMP-xmp:Label")).toString(), QStringLiteral("Red"));
    QCOMPARE(tags.value(QStringLiteral("XMP-xmp:Rating")).toInt(), 3);
    QCOMPARE(tags.value(QStringLiteral("XMP-xmp:CreateDate")).toString(),
             QStringLiteral("2009:03:05 12:30:00Z"));
    // The test did not set this date itself, so its presence shows that an edit stamps the packet.
    QVERIFY(tags.contains(QStringLiteral("XMP-xmp:ModifyDate")));

    EmbeddedXMPMetadata reread(asset, false);
    QCOMPARE(reread.getString(QStringLiteral("dc:creator[2]")), QVariant("Bob"));
    QCOMPARE(reread.getDate(QStringLiteral("xmp:CreateDate")).toDateTime(),
             utc(2009, 3, 5, 12, 30, 0));
}

// Follows edits of the XMP into the PDF's Info dictionary as well. Both places state the same
// facts, and viewers may read either, so each edited property is checked on both sides.
void tst_EmbeddedXmp::writeBackPdf()
{
    const QString asset = fresh(QStringLiteral("pdf+xmp"), QStringLiteral("write.pdf"));
    {
        EmbeddedXMPMetadata dataset(asset, true);
        QVERIFY(dataset.isWritable());
        QCOMPARE(dataset.getString(QStringLiteral("dc:format")), QVariant("application/pdf"));
        QVERIFY(dataset.setLocalizedText(QStringLiteral("dc:title"), nullptr,
                                         QStringLiteral("Report"), QString(),
                                         QStringLiteral("x-default")));
        // Item 2 is added behind the "Old" of the packet without making the array anew. The two
        // creators become one Info text, "Old, Bob", joined with a comma and a blank.
        QVERIFY(dataset.setString(QStringLiteral("dc:creator[2]"), nullptr, QStringLiteral("Bob")));
        QVERIFY(dataset.setLocalizedText(QStringLiteral("dc:description"), nullptr,
                                         QStringLiteral("Quarterly"), QString(),
                                         QStringLiteral("x-default")));
        QVERIFY(dataset.setUnorderedArray(QStringLiteral("dc:subject"), nullptr));
        QVERIFY(dataset.setString(QStringLiteral("dc:subject[1]"), nullptr, QStringLiteral("k1")));
        QVERIFY(dataset.setString(QStringLiteral("dc:subject[2]"), nullptr, QStringLiteral("k2")));
        QVERIFY(dataset.setString(QStringLiteral("xmp:CreatorTool"), nullptr,
                                  QStringLiteral("Lomvard")));
        QVERIFY(dataset.setString(QStringLiteral("pdf:Producer"), nullptr,
                                  QStringLiteral("Press")));
        QVERIFY(dataset.setDate(QStringLiteral("xmp:CreateDate"), nullptr,
                                utc(2009, 3, 5, 12, 30, 0)));
        QVERIFY(dataset.finishWriting());
    }
    int code = -1;
    // The write-back changes objects and offsets, so the file structure is checked by a separate
    // PDF tool before any tag is looked at.
    const QByteArray check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), asset}, &code);
    QVERIFY2(code == 0, check.constData());

    const QJsonObject tags = exiftool(asset);
    QCOMPARE(tags.value(QStringLiteral("PDF:Title")).toString(), QStringLiteral("Report"));
    QCOMPARE(tags.value(QStringLiteral("PDF:Author")).toString(), QStringLiteral("Old, Bob"));
    QCOMPARE(tags.value(QStringLiteral("PDF:Subject")).toString(), QStringLiteral("Quarterly"));
    // exiftool splits the keywords text at its blanks.
    QCOMPARE(tags.value(QStringLiteral("PDF:Keywords")).toArray(),
             QJsonArray({QStringLiteral("k1;"), QStringLiteral("k2")}));
    // Looks at the raw bytes, because exiftool's split list can't show the separator: the subjects
    // k1 and k2 are joined with a semicolon and a blank.
    QVERIFY(readFile(asset).contains("/Keywords (k1; k2)"));
    QCOMPARE(tags.value(QStringLiteral("PDF:Creator")).toString(), QStringLiteral("Lomvard"));
    QCOMPARE(tags.value(QStringLiteral("PDF:Producer")).toString(), QStringLiteral("Press"));
    QVERIFY(tags.contains(QStringLiteral("PDF:ModifyDate")));
    QCOMPARE(tags.value(QStringLiteral("XMP-dc:Title")).toString(), QStringLiteral("Report"));
    QCOMPARE(tags.value(QStringLiteral("XMP-dc:Creator")).toArray(),
             QJsonArray({QStringLiteral("Old"), QStringLiteral("Bob")}));
    QCOMPARE(tags.value(QStringLiteral("XMP-pdf:Producer")).toString(), QStringLiteral("Press"));
    QCOMPARE(tags.value(QStringLiteral("XMP-xmp:CreateDate")).toString(),
             QStringLiteral("2009:03:05 12:30:00Z"));

    // The Info dates are the same instants as the XMP dates.
    EmbeddedXMPMetadata reread(asset, false);
    // The dates are read back from the XMP and turned into PDF text with the local offset. That
    // text is found in the Info dictionary only if both places hold the same instant to the
    // second; comparing with a fixed string would tie the test to one time zone.
    const QDateTime created = reread.getDate(QStringLiteral("xmp:CreateDate")).toDateTime();
    QCOMPARE(created, utc(2009, 3, 5, 12, 30, 0));
    const QByteArray pdfBytes = readFile(asset);
    QVERIFY(pdfBytes.contains("/CreationDate (" + EmbeddedXMPMetadata::pdfDateText(created) + ")"));
    const QDateTime modified = reread.getDate(QStringLiteral("xmp:ModifyDate")).toDateTime();
    QVERIFY(modified.isValid());
    QVERIFY(pdfBytes.contains("/ModDate (" + EmbeddedXMPMetadata::pdfDateText(modified) + ")"));
}

// Two XMP properties can supply the Info creation date. A readable photoshop:DateCreated wins over
// xmp:CreateDate, giving 2001; one that can't be read as a date is passed over and the 2009 date
// is used.
void tst_EmbeddedXmp::creationDateSources()
{
    // The expected texts are written for UTC, while the class uses the local zone, so the zone is
    // pinned for this test. The tzset() call makes the C library take up the changed TZ variable.
    TestSupport::EnvGuard zone("TZ", "UTC0");
    tzset();
    struct Case
    {
        const char *dateCreated;
        QByteArray creationDate;
    };
    const Case cases[] = {
        {"not a date", "/CreationDate (D:20090305123000Z00'00')"},
        {"2001-02-03T04:05:06Z", "/CreationDate (D:20010203040506Z00'00')"},
    };
    int round = 0;
    // Each case gets its own file through the counter, and its DateCreated text is the failure
    // message, which tells which case went wrong.
    for (const Case &c : cases) {
        const QString asset = fresh(QStringLiteral("pdf"), QStringLiteral("created%1.pdf").arg(++round));
        {
            EmbeddedXMPMetadata dataset(asset, true);
            QVERIFY(dataset.setDate(QStringLiteral("xmp:CreateDate"), nullptr,
                                    utc(2009, 3, 5, 12, 30, 0)));
            QVERIFY(dataset.setString(QStringLiteral("photoshop:DateCreated"), nullptr,
                                      QString::fromLatin1(c.dateCreated)));
            QVERIFY(dataset.finishWriting());
        }
        const QByteArray bytes = readFile(asset);
        QVERIFY2(bytes.contains(c.creationDate), c.dateCreated);
    }
}

void tst_EmbeddedXmp::pdfDatesKeepZoneMinutes()
{
    // In the POSIX form of TZ the sign is reversed: "IST-5:30" lies five and a half hours east of
    // UTC. So 12:00 UTC has to come out as 17:30 with +05'30', and an offset cut to whole hours
    // would show at once.
    TestSupport::EnvGuard zone("TZ", "IST-5:30");
    tzset();
    const QString asset = fresh(QStringLiteral("pdf"), QStringLiteral("zone.pdf"));
    {
        EmbeddedXMPMetadata dataset(asset, true);
        QVERIFY(dataset.setDate(QStringLiteral("xmp:CreateDate"), nullptr,
                                utc(2009, 3, 5, 12, 0, 0)));
        QVERIFY(dataset.finishWriting());
    }
    const QByteArray bytes = readFile(asset);
    QVERIFY2(bytes.contains("/CreationDate (D:20090305173000+05'30')"), bytes.constData());
    // The modification stamp carries the local offset with its minutes.
    EmbeddedXMPMetadata reread(asset, false);
    // The stamp is made by the class from the current time, so only its ending can be foretold.
    // XMP writes the offset as +05:30, whereas the PDF form uses apostrophes.
    QVERIFY(reread.getString(QStringLiteral("xmp:ModifyDate")).toString().endsWith(
        QStringLiteral("+05:30")));
    QVERIFY(bytes.contains("+05'30')"));
}

void tst_EmbeddedXmp::unchangedDatasetLeavesFile_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("PDF") << "pdf";
    QTest::newRow("JPEG") << "jpg";
}

void tst_EmbeddedXmp::unchangedDatasetLeavesFile()
{
    QFETCH(QString, fixture);
    const QString asset = fresh(fixture, QStringLiteral("unchanged.") + fixture);
    // A modification time far in the past makes a rewrite visible even if the new bytes happened
    // to equal the old ones.
    TestSupport::setMtime(asset, 1000000);
    const QByteArray before = readFile(asset);
    {
        // Opened for writing, queried and then destroyed without finishWriting(), so this covers
        // the destructor: being writable and having been serialised must not count as a change.
        // The prefix "nope" is not registered, which is why the edit fails.
        EmbeddedXMPMetadata dataset(asset, true);
        QVERIFY(dataset.isWritable());
        QVERIFY(dataset.getDatasetAsByteArray().size() > 0);
        // A failed edit changes nothing either.
        QVERIFY(!dataset.setString(QStringLiteral("nope:Value"), nullptr, QStringLiteral("x")));
    }
    QCOMPARE(readFile(asset), before);
    QCOMPARE(QFileInfo(asset).lastModified().toSecsSinceEpoch(), 1000000);
}

void tst_EmbeddedXmp::failedWriteLeavesFile_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("PDF") << "pdf";
    QTest::newRow("JPEG") << "jpg";
}

// Takes away the right to create files in the asset's folder between the edit and the write. The
// expected outcome is an error return, one logged cause, an unchanged asset and no leftovers.
void tst_EmbeddedXmp::failedWriteLeavesFile()
{
    QFETCH(QString, fixture);
    // The unprivileged writer below may look into the test's folder.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                    | QFileDevice::ExeOther));
    // A folder of its own for each row, so that locking it does not hinder other tests and its
    // listing can be compared with a single expected name.
    const QString folder = path(QStringLiteral("locked-") + fixture);
    QVERIFY(QDir().mkpath(folder));
    const QString asset = folder + QStringLiteral("/job.") + fixture;
    TestSupport::writeFileOrFail(asset, readFile(fresh(fixture, QStringLiteral("src.") + fixture)));
    const QByteArray before = readFile(asset);
    // Opened and edited while the folder is still open to writing, so the failure can come only
    // from the write-back.
    EmbeddedXMPMetadata dataset(asset, true);
    QVERIFY(dataset.setString(QStringLiteral("xmp:Label"), nullptr, QStringLiteral("Lost")));
    // Mode 0555: everybody may list and enter the folder, but nobody may create or rename a file
    // in it.
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(folder, readOnly));
    TestSupport::LogCapture log;
    {
        // Root is not held back by mode bits, so the write has to run without privileges for the
        // lock to work. The block ends this state before the rights are restored.
        TestSupport::Unprivileged unprivileged;
        QVERIFY(!dataset.finishWriting());
    }
    // Given back before the remaining checks, because a check that fails leaves the function at
    // once and the temporary folder could then not be emptied.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner));
    QVERIFY2(log.operations(SevAssert).filter(QStringLiteral("Can't create a temporary file"))
                 .size() == 1,
             qPrintable(log.dump()));
    // A failed write ends the writable state just as a successful one does: the edit is lost and
    // the destructor does not try again.
    QVERIFY(!dataset.isWritable());
    QCOMPARE(readFile(asset), before);
    QCOMPARE(TestSupport::entries(folder), QStringList({QStringLiteral("job.") + fixture}));
}

// A packet with unclosed elements does not make the PDF unusable. The dataset opens as writable
// with none of the packet's content, and the parser's complaint goes to the log.
void tst_EmbeddedXmp::pdfWithBrokenPacket()
{
    const QString asset = path(QStringLiteral("broken-packet.pdf"));
    QVERIFY(writeFile(asset, makePdf("<x:xmpmeta><rdf:RDF><unclosed>")));
    TestSupport::LogCapture log;
    EmbeddedXMPMetadata dataset(asset, true);
    QVERIFY(dataset.hasValidData());
    QVERIFY(dataset.isWritable());
    QVERIFY(!dataset.hasLeaf(QStringLiteral("dc:format")));
    QVERIFY2(!log.operations(SevAssert).filter(QStringLiteral("XMP error: ")).isEmpty(),
             qPrintable(log.dump()));
}

void tst_EmbeddedXmp::setNumber()
{
    EmbeddedXMPMetadata dataset(fresh(QStringLiteral("pdf"), QStringLiteral("number.pdf")), true);
    // The last argument is the number of decimals: 2.5 with three becomes the text "2.500". A
    // negative count is refused before anything is stored, so the property does not appear at all.
    QVERIFY(dataset.setNumber(QStringLiteral("xmp:Rating"), nullptr, 2.5, 3));
    QCOMPARE(dataset.getString(QStringLiteral("xmp:Rating")), QVariant("2.500"));
    QVERIFY(!dataset.setNumber(QStringLiteral("xmp:Other"), nullptr, 2.5, -1));
    QVERIFY(!dataset.hasLeaf(QStringLiteral("xmp:Other")));
    QVERIFY(dataset.setBoolean(QStringLiteral("xmp:Flag"), nullptr, true));
    QCOMPARE(dataset.getBoolean(QStringLiteral("xmp:Flag")), QVariant(true));
}

void tst_EmbeddedXmp::fillsLowerArrayItems()
{
    EmbeddedXMPMetadata dataset(fresh(QStringLiteral("pdf"), QStringLiteral("fill.pdf")), true);
    // Refused since there is no dc:subject array yet. Once the array exists, the same path works
    // and the gap is filled with empty items: setting items 1 and 4 gives four items, which join
    // to "a|||d".
    QVERIFY(!dataset.setString(QStringLiteral("dc:subject[4]"), nullptr, QStringLiteral("d")));
    QVERIFY(dataset.setUnorderedArray(QStringLiteral("dc:subject"), nullptr));
    QVERIFY(dataset.setString(QStringLiteral("dc:subject[1]"), nullptr, QStringLiteral("a")));
    QVERIFY(dataset.setString(QStringLiteral("dc:subject[4]"), nullptr, QStringLiteral("d")));
    QCOMPARE(dataset.getArrayItemCount(QStringLiteral("dc:subject")), 4);
    QCOMPARE(dataset.getConcatArray(QStringLiteral("dc:subject"), QStringLiteral("|")),
             QStringLiteral("a|||d"));
}

// A path that selects an item by language is bad syntax for setString() and is logged as a
// warning. Text in a certain language is set with setLocalizedText(), which takes the language as
// its own argument.
void tst_EmbeddedXmp::languageSelectorRefusedInEdits()
{
    EmbeddedXMPMetadata dataset(fresh(QStringLiteral("pdf"), QStringLiteral("lang.pdf")), true);
    const QString path = QStringLiteral("dc:title[@xml:lang='x-default']");
    TestSupport::LogCapture log;
    QVERIFY(!dataset.setString(path, nullptr, QStringLiteral("x")));
    QVERIFY(log.contains(SevWarning, QStringLiteral("Invalid syntax of xmp path '%1'"), path));
}

void tst_EmbeddedXmp::stamps()
{
    EmbeddedXMPMetadata dataset(fresh(QStringLiteral("pdf"), QStringLiteral("stamp.pdf")), true);
    // An edit that fails must not leave a metadata date behind, as that would turn an unchanged
    // dataset into a changed one.
    QVERIFY(!dataset.setString(QStringLiteral("nope:X"), nullptr, QStringLiteral("x")));
    QVERIFY(!dataset.hasLeaf(QStringLiteral("xmp:MetadataDate")));
    // One second of slack on either side allows for stamps cut to whole seconds: made at 10.7
    // seconds and stored as 10, a stamp would otherwise lie before the start of the test.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // The fixture has no dc:rights, so there is nothing to remove; the call still counts as an
    // edit and sets both dates.
    dataset.removeProperty(QStringLiteral("dc:rights"), nullptr);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    for (const QString &stamp : {QStringLiteral("xmp:MetadataDate"), QStringLiteral("xmp:ModifyDate")}) {
        const QDateTime when = dataset.getDate(stamp).toDateTime();
        QVERIFY2(when >= before && when <= after, qPrintable(stamp));
    }
}

void tst_EmbeddedXmp::infoFollowsXmpWithoutEdits()
{
    // The XMP names a creator that the Info dictionary lacks: writing back
    // without an edit brings the Info entry in step.
    const QString asset = fresh(QStringLiteral("pdf+xmp"), QStringLiteral("info.pdf"));
    // Guards the premise: were an author already in the file, the checks below would pass without
    // any work done.
    QVERIFY(!readFile(asset).contains("/Author"));
    {
        EmbeddedXMPMetadata dataset(asset, true);
        QVERIFY(dataset.finishWriting());
        QVERIFY(!dataset.isWritable());
    }
    int code = -1;
    const QByteArray check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), asset}, &code);
    QVERIFY2(code == 0, check.constData());
    QCOMPARE(exiftool(asset).value(QStringLiteral("PDF:Author")).toString(), QStringLiteral("Old"));
    // Converted through a variant because a list with one item may be printed as plain text or as
    // an array; both become the same string list.
    QCOMPARE(exiftool(asset).value(QStringLiteral("XMP-dc:Creator")).toVariant().toStringList(),
             QStringList{QStringLiteral("Old")});

    // In step now: a further write-back leaves the file alone, also through
    // the destructor.
    TestSupport::setMtime(asset, 1000000);
    const QByteArray before = readFile(asset);
    {
        EmbeddedXMPMetadata dataset(asset, true);
        // With nothing to write, finishWriting() still reports success, so a caller may call it
        // without knowing whether anything changed.
        QVERIFY(dataset.finishWriting());
    }
    { EmbeddedXMPMetadata dataset(asset, true); }
    QCOMPARE(readFile(asset), before);
    QCOMPARE(QFileInfo(asset).lastModified().toSecsSinceEpoch(), 1000000);
}

// An edit normally stamps xmp:ModifyDate and xmp:MetadataDate. When xmp:ModifyDate was set
// explicitly, later edits leave it alone and go on stamping the other one; the 2001 date is far
// enough from now to tell the two cases apart.
void tst_EmbeddedXmp::scriptDatesAreKept()
{
    const QString asset = fresh(QStringLiteral("pdf+xmp"), QStringLiteral("dates.pdf"));
    const QDateTime own = utc(2001, 2, 3, 4, 5, 6);
    {
        EmbeddedXMPMetadata dataset(asset, true);
        QVERIFY(dataset.setDate(QStringLiteral("xmp:ModifyDate"), nullptr, own));
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QVERIFY(dataset.setString(QStringLiteral("xmp:Label"), nullptr, QStringLiteral("later edit")));
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        // The script's date stays; the metadata date is still stamped.
        QCOMPARE(dataset.getDate(QStringLiteral("xmp:ModifyDate")).toDateTime(), own);
        const QDateTime stamped = dataset.getDate(QStringLiteral("xmp:MetadataDate")).toDateTime();
        QVERIFY(stamped >= before && stamped <= after);
        QVERIFY(dataset.finishWriting());
    }
    EmbeddedXMPMetadata reread(asset, false);
    QCOMPARE(reread.getDate(QStringLiteral("xmp:ModifyDate")).toDateTime(), own);
    // The explicit date also has to reach the Info dictionary; a fresh time there would put the
    // two records of the file at odds.
    QVERIFY(readFile(asset).contains("/ModDate (" + EmbeddedXMPMetadata::pdfDateText(own) + ")"));
}

// The rows walk down the order of choice: an exact match for the specific language (fr-CA), then
// the generic language (de-CH is not there, so "de" is taken), and at last the x-default text, as
// for Italian, which the packet lacks in both forms.
void tst_EmbeddedXmp::localizedTextOfALanguage_data()
{
    QTest::addColumn<QString>("generic");
    QTest::addColumn<QString>("specific");
    QTest::addColumn<QString>("expected");
    QTest::newRow("de de") << "de" << "de" << "Deutsch";
    QTest::newRow("no generic, de") << "" << "de" << "Deutsch";
    QTest::newRow("de, de-CH") << "de" << "de-CH" << "Deutsch";
    QTest::newRow("fr-CA") << "fr" << "fr-CA" << "Canadien";
    QTest::newRow("x-default") << "" << "x-default" << "Default";
    QTest::newRow("unknown language") << "it" << "it-IT" << "Default";
}

void tst_EmbeddedXmp::localizedTextOfALanguage()
{
    QFETCH(QString, generic);
    QFETCH(QString, specific);
    QFETCH(QString, expected);
    const QByteArray packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Default</rdf:li>"
        "<rdf:li xml:lang=\"de\">Deutsch</rdf:li><rdf:li xml:lang=\"fr-CA\">Canadien</rdf:li>"
        "</rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    const QString asset = path(QStringLiteral("languages.pdf"));
    TestSupport::writeFileOrFail(asset, makePdf(packet));
    EmbeddedXMPMetadata dataset(asset, false);
    QCOMPARE(dataset.getLocalizedText(QStringLiteral("dc:title"), nullptr, generic, specific).toString(),
             expected);
}

// Sets the default first and the German text second, then asks for German. The second call must
// add an item for its language and the query must find that one, not the default that is already
// there.
void tst_EmbeddedXmp::localizedTextSetAndReadBack()
{
    EmbeddedXMPMetadata dataset(fresh(QStringLiteral("pdf"), QStringLiteral("lang.pdf")), true);
    QVERIFY(dataset.setLocalizedText(QStringLiteral("dc:title"), nullptr, QStringLiteral("Default"),
                                     QString(), QStringLiteral("x-default")));
    QVERIFY(dataset.setLocalizedText(QStringLiteral("dc:title"), nullptr, QStringLiteral("Deutsch"),
                                     QStringLiteral("de"), QStringLiteral("de")));
    QCOMPARE(dataset.getLocalizedText(QStringLiteral("dc:title"), nullptr, QStringLiteral("de"),
                                      QStringLiteral("de")),
             QVariant(QStringLiteral("Deutsch")));
}

void tst_EmbeddedXmp::setDateStoresUtc()
{
    EmbeddedXMPMetadata dataset(fresh(QStringLiteral("pdf"), QStringLiteral("date.pdf")), true);
    // 14:30 at two hours east is stored as 12:30 with a Z: setDate() converts to UTC and does not
    // keep the offset of the value. An invalid date is refused.
    const QDateTime value(QDate(2009, 3, 5), QTime(14, 30), Qt::OffsetFromUTC, 2 * 3600);
    QVERIFY(dataset.setDate(QStringLiteral("xmp:CreateDate"), nullptr, value));
    QCOMPARE(dataset.getString(QStringLiteral("xmp:CreateDate")),
             QVariant("2009-03-05T12:30:00Z"));
    QVERIFY(!dataset.setDate(QStringLiteral("xmp:Other"), nullptr, QDateTime()));
}

void tst_EmbeddedXmp::readOnlyRefusesEdits()
{
    EmbeddedXMPMetadata dataset(fresh(QStringLiteral("pdf"), QStringLiteral("ro.pdf")), false);
    TestSupport::LogCapture log;
    QVERIFY(!dataset.setString(QStringLiteral("xmp:Label"), nullptr, QStringLiteral("x")));
    QVERIFY(!dataset.setStruct(QStringLiteral("xmp:S"), nullptr));
    // A refusal because of read-only mode is a normal answer and not worth a log entry, unlike a
    // malformed path.
    QCOMPARE(log.count(), 0);
    // Asked to be writable, yet there is no file to edit. Edits fail, while finishWriting()
    // succeeds because nothing is waiting to be written.
    EmbeddedXMPMetadata missing(path(QStringLiteral("nothing.pdf")), true);
    QVERIFY(!missing.setString(QStringLiteral("xmp:Label"), nullptr, QStringLiteral("x")));
    QVERIFY(missing.finishWriting());
}

void tst_EmbeddedXmp::imageProperties()
{
    QStringList hints;
    // The reader is installed for the whole process and captures `hints` by reference; cleanup()
    // takes it out again after this function has ended. It answers for PNG files only and records
    // the hint of each call.
    MetadataManager::setImagePropertyReader(
        [&](const QString &file, const QString &hint, QList<ImageProperty> &properties) {
            hints << hint;
            if (!file.endsWith(QLatin1String(".png")))
                return false;
            properties << ImageProperty{QStringLiteral("tiff:SamplesPerPixel"),
                                        QStringLiteral("http://ns.adobe.com/tiff/1.0/"),
                                        QStringLiteral("3")}
                       << ImageProperty{QStringLiteral("exif:PixelXDimension"),
                                        QStringLiteral("http://ns.adobe.com/exif/1.0/"),
                                        QStringLiteral("8")};
            return true;
        });
    const QString png = fresh(QStringLiteral("png"), QStringLiteral("props.png"));
    const QByteArray before = readFile(png);
    {
        EmbeddedXMPMetadata dataset(png, true);
        QCOMPARE(dataset.getNumber(QStringLiteral("exif:PixelXDimension")), QVariant(8.0));
        QCOMPARE(dataset.getString(QStringLiteral("tiff:SamplesPerPixel")), QVariant("3"));
    }
    // Exactly one entry: the two queries above share a single reading of the image, which was
    // asked for with the format name as hint.
    QCOMPARE(hints, QStringList({QStringLiteral("PNG")}));
    // Extracted properties alone are no change: the file stays as it was.
    QCOMPARE(readFile(png), before);
}

void tst_EmbeddedXmp::imagePropertiesOfExtractor_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("mode");
    QTest::newRow("JPEG") << "jpg" << 3 << 3;
    QTest::newRow("PNG") << "png" << 3 << 3;
    QTest::newRow("TIFF") << "tif" << 4 << 4;
}

// Installs no reader of its own and so runs with the empty one that cleanup() puts back. The
// properties are checked twice, in an open dataset and in a packet extracted to a file.
void tst_EmbeddedXmp::imagePropertiesOfExtractor()
{
    QFETCH(QString, fixture);
    QFETCH(int, samples);
    QFETCH(int, mode);
    const QString asset = fresh(fixture, QStringLiteral("extractor.") + fixture);
    const QJsonObject tags = exiftool(asset);
    // exiftool files the width under a group that depends on the format, so the lookup tries File,
    // then IFD0, then PNG, each serving as the default of the one before. If none is there, the
    // result is 0 and the next check fails.
    const int width = tags.value(QStringLiteral("File:ImageWidth")).toInt(
        tags.value(QStringLiteral("IFD0:ImageWidth")).toInt(
            tags.value(QStringLiteral("PNG:ImageWidth")).toInt()));
    QCOMPARE(width, 8);
    {
        EmbeddedXMPMetadata dataset(asset, false);
        QCOMPARE(dataset.getNumber(QStringLiteral("exif:PixelXDimension")).toInt(), width);
        QCOMPARE(dataset.getNumber(QStringLiteral("exif:PixelYDimension")).toInt(), 6);
        QCOMPARE(dataset.getNumber(QStringLiteral("tiff:SamplesPerPixel")).toInt(), samples);
        QCOMPARE(dataset.getNumber(QStringLiteral("photoshop:ColorMode")).toInt(), mode);
    }
    const QString out = path(QStringLiteral("out-extractor"));
    QVERIFY(QDir().mkpath(out));
    // The last argument asks for the image data to be merged into the packet. Pillow's fixtures
    // are read as they are, so the file written has to hold these properties even where the asset
    // brings no XMP.
    const QString written = MetadataManager::extractXMPPacket(asset, out, true);
    QVERIFY(!written.isEmpty());
    const QJsonObject packet = exiftool(written);
    // ExifImageWidth is exiftool's name for the property exif:PixelXDimension.
    QCOMPARE(packet.value(QStringLiteral("XMP-exif:ExifImageWidth")).toInt(), width);
    QCOMPARE(packet.value(QStringLiteral("XMP-tiff:SamplesPerPixel")).toInt(), samples);
}

// All rows render 13:30 UTC. The offset in seconds moves the clock time and is then written out:
// 19800 is 5 h 30 min, giving 19:00 and +05'30'; -12600 gives 10:00 and -03'30', with one sign for
// hours and minutes together. Zero is written as Z00'00', not as +00'00'.
void tst_EmbeddedXmp::pdfDateText_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("one hour east") << 3600 << QByteArray("D:20090305143000+01'00'");
    QTest::newRow("UTC") << 0 << QByteArray("D:20090305133000Z00'00'");
    QTest::newRow("five hours west") << -5 * 3600 << QByteArray("D:20090305083000-05'00'");
    QTest::newRow("with minutes, east") << 19800 << QByteArray("D:20090305190000+05'30'");
    QTest::newRow("with minutes, west") << -12600 << QByteArray("D:20090305100000-03'30'");
}

void tst_EmbeddedXmp::pdfDateText()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, text);
    QCOMPARE(EmbeddedXMPMetadata::pdfDateText(utc(2009, 3, 5, 13, 30, 0), offset), text);
}

// The zones use the POSIX form, where a positive number lies west of UTC: CET-1 is one hour east,
// EST5 five hours west. None of them names a summer time, so the offset is the same on every date.
void tst_EmbeddedXmp::pdfDateTextLocal_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("one hour east") << QByteArray("CET-1") << QByteArray("D:20090305143000+01'00'");
    QTest::newRow("UTC") << QByteArray("UTC0") << QByteArray("D:20090305133000Z00'00'");
    QTest::newRow("five hours west") << QByteArray("EST5") << QByteArray("D:20090305083000-05'00'");
    QTest::newRow("with minutes") << QByteArray("NST3:30") << QByteArray("D:20090305100000-03'30'");
}

void tst_EmbeddedXmp::pdfDateTextLocal()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, text);
    TestSupport::EnvGuard guard("TZ", zone);
    tzset();
    // Without an offset argument pdfDateText() uses the local one, so the expected texts are those
    // of the explicit offsets in pdfDateText().
    QCOMPARE(EmbeddedXMPMetadata::pdfDateText(utc(2009, 3, 5, 13, 30, 0)), text);
}

// The XMP form shortens offset zero to a bare Z and otherwise adds sign, hours and minutes with a
// colon: 7200 seconds turn 13:30 into 15:30+02:00.
void tst_EmbeddedXmp::xmpDateText_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("UTC") << 0 << QByteArray("2009-03-05T13:30:00Z");
    QTest::newRow("east") << 7200 << QByteArray("2009-03-05T15:30:00+02:00");
    QTest::newRow("west with minutes") << -12600 << QByteArray("2009-03-05T10:00:00-03:30");
}

void tst_EmbeddedXmp::xmpDateText()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, text);
    QCOMPARE(EmbeddedXMPMetadata::xmpDateText(utc(2009, 3, 5, 13, 30, 0), offset), text);
}

// ------------------------------------------------------------ extraction

void tst_EmbeddedXmp::isPdf_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("pdf");
    QTest::newRow("1.4") << QByteArray("%PDF-1.4\nrest") << true;
    QTest::newRow("2.0") << QByteArray("%PDF-2.0\nrest") << false;
    QTest::newRow("five bytes") << QByteArray("%PDF-") << false;
    QTest::newRow("text") << QByteArray("hello world") << false;
}

void tst_EmbeddedXmp::isPdf()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, pdf);
    const QString file = path(QStringLiteral("ispdf-") + QTest::currentDataTag());
    QVERIFY(writeFile(file, content));
    QCOMPARE(MetadataManager::isPDF(file), pdf);
    TestSupport::LogCapture log;
    // A file that isn't there gives a plain "no" with nothing logged, so callers may ask without
    // checking first.
    QVERIFY(!MetadataManager::isPDF(path(QStringLiteral("no-such.pdf"))));
    QCOMPARE(log.count(), 0);
}

void tst_EmbeddedXmp::extractFromPdf()
{
    const QString out = path(QStringLiteral("out-pdf"));
    QVERIFY(QDir().mkpath(out));
    const QString asset = fresh(QStringLiteral("pdf+xmp"), QStringLiteral("report.final.pdf"));
    const QString written = MetadataManager::extractXMPPacket(asset, out, true);
    // The suffix is added to the full file name, which keeps "report.final.pdf" whole. Assets that
    // differ only in their suffix therefore get different packet files.
    QCOMPARE(written, QDir(out).absoluteFilePath(QStringLiteral("report.final.pdf.xmp")));
    // Image data was asked for, yet the PDF's metadata stream comes out byte for byte, wrapper
    // included.
    QCOMPARE(readFile(written), SmallPacket);
}

void tst_EmbeddedXmp::extractRawPacketFromJpeg()
{
    const QString out = path(QStringLiteral("out-jpeg"));
    QVERIFY(QDir().mkpath(out));
    const QString asset = fresh(QStringLiteral("jpg"), QStringLiteral("photo.jpg"));
    int code = -1;
    run(QStringLiteral("exiftool"),
        {QStringLiteral("-overwrite_original"), QStringLiteral("-XMP-dc:Title=Photo"), asset},
        &code);
    QCOMPARE(code, 0);
    const QString written = MetadataManager::extractXMPPacket(asset, out, false);
    QCOMPARE(QFileInfo(written).fileName(), QStringLiteral("photo.jpg.xmp"));
    const QByteArray raw = run(QStringLiteral("exiftool"),
                               {QStringLiteral("-b"), QStringLiteral("-XMP"), asset});
    // Without image data the packet is copied as it stands in the file. Comparing it with
    // exiftool's raw extract would expose any parsing and writing anew on the way.
    QCOMPARE(readFile(written), raw);
}

void tst_EmbeddedXmp::extractWithImageData()
{
    // Answers only a call without a hint. The colour mode can thus reach the packet only if the
    // extraction also asks for image data without naming a format.
    MetadataManager::setImagePropertyReader(
        [](const QString &, const QString &hint, QList<ImageProperty> &properties) {
            if (!hint.isEmpty())
                return false;
            properties << ImageProperty{QStringLiteral("photoshop:ColorMode"),
                                        QStringLiteral("http://ns.adobe.com/photoshop/1.0/"),
                                        QStringLiteral("3")};
            return true;
        });
    const QString out = path(QStringLiteral("out-image"));
    QVERIFY(QDir().mkpath(out));
    const QString asset = fresh(QStringLiteral("png"), QStringLiteral("plain.png"));
    const QString written = MetadataManager::extractXMPPacket(asset, out, true);
    QVERIFY(!written.isEmpty());
    XMPMetadata packet(written);
    QCOMPARE(packet.getString(QStringLiteral("photoshop:ColorMode")), QVariant("3"));
    // Without image data a PNG without XMP gives nothing.
    QVERIFY(MetadataManager::extractXMPPacket(fresh(QStringLiteral("png"), QStringLiteral("p2.png")),
                                              out, false)
                .isNull());
}

void tst_EmbeddedXmp::extractNothing()
{
    const QString out = path(QStringLiteral("out-none"));
    QVERIFY(QDir().mkpath(out));
    // A PDF without a metadata stream goes on to the toolkit, which finds
    // nothing either.
    QVERIFY(MetadataManager::extractXMPPacket(fresh(QStringLiteral("pdf"), QStringLiteral("bare.pdf")),
                                              out, false)
                .isNull());
    const QString text = path(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(text, "no metadata in here\n"));
    QVERIFY(MetadataManager::extractXMPPacket(text, out, false).isNull());
    QVERIFY(MetadataManager::extractXMPPacket(path(QStringLiteral("none.jpg")), out, false).isNull());
    // A failed extraction must not leave an empty or partial packet file in the output folder.
    QCOMPARE(TestSupport::entries(out), QStringList());
}

void tst_EmbeddedXmp::extractFromUnknownFormat()
{
    // A file no handler knows: the packet inside it is found by scanning.
    const QString out = path(QStringLiteral("out-unknown"));
    QVERIFY(QDir().mkpath(out));
    const QString asset = path(QStringLiteral("damaged.jpg"));
    // Starts like a JPEG, but junk follows the segment marker, so the image structure cannot be
    // followed. The text after the packet checks that the copy ends at the trailer.
    QVERIFY(writeFile(asset, QByteArray("\xFF\xD8\xFF\xE1junk") + SmallPacket + "tail"));
    const QString written = MetadataManager::extractXMPPacket(asset, out, false);
    QCOMPARE(readFile(written), SmallPacket);
}

void tst_EmbeddedXmp::extractToMissingFolder()
{
    const QString asset = fresh(QStringLiteral("pdf+xmp"), QStringLiteral("lost.pdf"));
    const QString out = path(QStringLiteral("no-such-folder"));
    TestSupport::LogCapture log;
    QVERIFY(MetadataManager::extractXMPPacket(asset, out, false).isNull());
    // The message names the full target path, and the null result tells the caller that no file
    // was written.
    QVERIFY(log.contains(SevAssert,
                         QStringLiteral("Can not open XMP file for writing: ") + out
                             + QStringLiteral("/lost.pdf.xmp")));
}

void tst_EmbeddedXmp::scanner_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("packet");
    const QByteArray good = SmallPacket;
    // Long enough to put the packet 70000 bytes into the file with as much again behind it, so a
    // scanner that handles the file piece by piece has to carry its state along.
    const QByteArray filler(70000, 'z');
    QTest::newRow("in the middle") << QByteArray("head" + good + "tail") << good;
    QTest::newRow("across blocks") << QByteArray(filler + good + filler) << good;
    QTest::newRow("read-only trailer")
        << QByteArray("<?xpacket begin='' id='x'?><a/><?xpacket end='r'?>")
        << QByteArray("<?xpacket begin='' id='x'?><a/><?xpacket end='r'?>");
    // The first header has no quoted value and is dropped. The search must go on right behind it,
    // so that the good header that follows is found and the result starts there.
    QTest::newRow("bad header skipped")
        << QByteArray("<?xpacket begin=nonsense <?xpacket begin=\"\"?>x<?xpacket end=\"w\"?>")
        << QByteArray("<?xpacket begin=\"\"?>x<?xpacket end=\"w\"?>");
    // A header without a valid trailer is not a packet: neither a missing one nor an unknown value
    // of `end` may yield the text up to the end of the file.
    QTest::newRow("no trailer") << QByteArray("<?xpacket begin=\"\"?><x:xmpmeta/>") << QByteArray();
    QTest::newRow("bad trailer") << QByteArray("<?xpacket begin=\"\"?>x<?xpacket end=\"q\"?>")
                                 << QByteArray();
    QTest::newRow("nothing") << QByteArray(filler) << QByteArray();
}

void tst_EmbeddedXmp::scanner()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, packet);
    const QString file = path(QStringLiteral("scan-") + QTest::currentDataTag());
    QVERIFY(writeFile(file, content));
    // The buffer starts with known content because the scanner is expected to leave it alone when
    // it finds nothing. An empty `packet` in a row stands for this case.
    QByteArray found = "untouched";
    MetadataManager::extractXMPusingScanner(file, found);
    QCOMPARE(found, packet.isEmpty() ? QByteArray("untouched") : packet);
}

// A packet of about `bytes` bytes, well formed.
QByteArray packetOf(qint64 bytes)
{
    // Blanks between the tags make up the size, so the packet has exactly `bytes` bytes unless
    // that is less than the frame needs. The frame takes 86 + 31 = 117 bytes: asking for 512 adds
    // 395 blanks, and asking for 100 would still give 117.
    const QByteArray head = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    const QByteArray tail = "</x:xmpmeta><?xpacket end=\"w\"?>";
    return head + QByteArray(qMax<qint64>(0, bytes - head.size() - tail.size()), ' ') + tail;
}

void tst_EmbeddedXmp::packetBoundsOverTheFile_data()
{
    QTest::addColumn<QList<qint64>>("packets"); // sizes, in file order
    QTest::addColumn<QString>("refusal");       // empty: read
    constexpr qint64 MB = 1024 * 1024;
    // Braces list the sizes, while round brackets mean a count and a value: QList<qint64>(20, MB)
    // is twenty packets of one megabyte. Each row breaks a single bound: one packet of 17 MB, 20
    // MB in total, or 1100 packets that come to little more than half a megabyte.
    QTest::newRow("one small packet") << QList<qint64>{2048} << QString();
    QTest::newRow("small, then one past the limit") << QList<qint64>{2048, 17 * MB}
                                                    << "its XMP packet is larger than";
    QTest::newRow("many of a megabyte") << QList<qint64>(20, MB) << "its XMP packets together are larger than";
    QTest::newRow("more than a thousand small ones") << QList<qint64>(1100, 512)
                                                     << "it holds more than 1024 XMP packets";
}

// Whatever the number and order of a file's packets, what is read stays
// within the packet limit: a file past the bounds is refused with its cause.
void tst_EmbeddedXmp::packetBoundsOverTheFile()
{
    QFETCH(QList<qint64>, packets);
    QFETCH(QString, refusal);
    const QString out = path(QStringLiteral("out-bounds-") + QTest::currentDataTag());
    QVERIFY(QDir().mkpath(out));
    const QString asset = path(QStringLiteral("bounds.dat"));
    QFile file(asset);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Plain bytes before each packet keep the packets apart, so each header has to be searched
    // for.
    const QByteArray gap(1000, 'g');
    for (const qint64 size : packets)
        QVERIFY(file.write(gap + packetOf(size)) > 0);
    // Big enough that the file is scanned before the toolkit sees it.
    QVERIFY(file.write(QByteArray(17 * 1024 * 1024, 'z')) > 0);
    file.close();
    // Takes the reason of a refusal. It stays empty on success, which sets a refused file apart
    // from one that simply has no packet.
    QString problem;
    const QString written = MetadataManager::extractXMPPacket(asset, out, false, &problem);
    if (refusal.isEmpty()) {
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(readFile(written), packetOf(packets.first()));
    } else {
        QVERIFY(written.isNull());
        QVERIFY2(problem.startsWith(refusal), qPrintable(problem));
        QCOMPARE(TestSupport::entries(out), QStringList());
    }
    // All rows use the same name and the files are large, about 37 MB for the row with twenty
    // packets, so the file is not kept until the end of the run.
    QVERIFY(QFile::remove(asset));
}

// ------------------------------------------------------------ robustness

void tst_EmbeddedXmp::embeddedDatasetOfManager()
{
    // The caller owns the returned dataset. An empty path does not give a null pointer but a
    // dataset without valid data, so callers have to test hasValidData().
    std::unique_ptr<EmbeddedXMPMetadata> dataset(MetadataManager::instance()->openEmbeddedDataset(
        fresh(QStringLiteral("pdf+xmp"), QStringLiteral("manager.pdf")), false));
    QVERIFY(dataset);
    QCOMPARE(dataset->getString(QStringLiteral("dc:creator[1]")), QVariant("Old"));
    std::unique_ptr<EmbeddedXMPMetadata> none(
        MetadataManager::instance()->openEmbeddedDataset(QString(), true));
    QVERIFY(none);
    QVERIFY(!none->hasValidData());
}

void tst_EmbeddedXmp::damagedFilesGiveErrors()
{
    // Truncated and randomly damaged files of each kind are read, edited
    // and written back without a crash; whatever they give is accepted.
    QRandomGenerator random(20240611);
    const QList<QPair<QString, QByteArray>> sources = {
        {QStringLiteral("jpg"), m_jpeg},
        {QStringLiteral("tif"), m_tiff},
        {QStringLiteral("png"), m_png},
        {QStringLiteral("pdf"), makePdf(SmallPacket)},
    };
    const QString out = path(QStringLiteral("out-fuzz"));
    QVERIFY(QDir().mkpath(out));
    int round = 0;
    for (const auto &source : sources) {
        for (int i = 0; i < 40; ++i, ++round) {
            QByteArray bytes = source.second;
            // Rounds 0, 3, 6 and so on cut the file to a random length, down to nothing; the
            // others overwrite one to eight random bytes. Of the 40 rounds per kind, 14 cut and 26
            // overwrite.
            if (i % 3 == 0) {
                bytes.truncate(random.bounded(int(bytes.size())));
            } else {
                const int flips = 1 + random.bounded(8);
                for (int f = 0; f < flips; ++f)
                    bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
            }
            const QString file =
                path(QStringLiteral("fuzz-%1.%2").arg(round).arg(source.first));
            QVERIFY(writeFile(file, bytes));
            {
                // The reader is gone before the writer opens the file, so the two do not meet.
                // Results are not checked, because a damaged file may rightly be refused or
                // accepted; surviving the calls and the destructors is the test.
                EmbeddedXMPMetadata reader(file, false);
                reader.getDatasetAsByteArray();
                reader.hasLeaf(QStringLiteral("dc:title"));
            }
            {
                EmbeddedXMPMetadata writer(file, true);
                writer.setString(QStringLiteral("xmp:Label"), nullptr, QStringLiteral("fuzz"));
                writer.finishWriting();
            }
            // Runs on the file as the writer left it, so a damaged file that was written back is
            // read once more by a different route.
            MetadataManager::extractXMPPacket(file, out, true);
        }
    }
}

void tst_EmbeddedXmp::twoJobsWriteAtOnce()
{
    // Two jobs write the embedded XMP of their own files at the same time:
    // a PDF and a JPEG each, so both the PDF library and the toolkit's file
    // handlers run on two threads.
    const QStringList kinds = {QStringLiteral("pdf"), QStringLiteral("jpg")};
    // All files are made before the threads start, twelve for each job, so the threads share no
    // test data that changes while they run.
    QStringList files[2];
    for (int job = 0; job < 2; ++job) {
        for (int round = 0; round < 6; ++round) {
            for (const QString &kind : kinds)
                files[job] << fresh(kind, QStringLiteral("job%1-%2.%3").arg(job).arg(round).arg(kind));
        }
    }
    // The threads count failures instead of using the check macros, which would merely return from
    // the lambda they stand in. The count is checked after both threads have been joined.
    std::atomic<int> failures{0};
    auto work = [&](int job) {
        for (const QString &file : files[job]) {
            EmbeddedXMPMetadata dataset(file, true);
            // finishWriting() is not called when the edit has failed, so a file adds at most one
            // to the count.
            if (!dataset.setString(QStringLiteral("xmp:Label"), nullptr,
                                   QStringLiteral("job %1").arg(job))
                || !dataset.finishWriting())
                ++failures;
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    QCOMPARE(failures.load(), 0);
    // Each job wrote its own number, so this also finds content that ended up in a file of the
    // other job.
    for (int job = 0; job < 2; ++job) {
        for (const QString &file : files[job]) {
            EmbeddedXMPMetadata reread(file, false);
            QCOMPARE(reread.getString(QStringLiteral("xmp:Label")).toString(),
                     QStringLiteral("job %1").arg(job));
        }
    }
}

// Two threads edit and read one dataset without a lock of their own, so the dataset has to keep
// its calls apart itself. Reads follow each edit, to let serialising and array queries fall
// between the edits of the other thread.
void tst_EmbeddedXmp::oneDatasetEditedFromTwoThreads()
{
    const QString asset = fresh(QStringLiteral("pdf"), QStringLiteral("shared.pdf"));
    EmbeddedXMPMetadata dataset(asset, true);
    QVERIFY(dataset.setOrderedArray(QStringLiteral("dc:creator"), nullptr));
    std::atomic<int> failures{0};
    auto work = [&](int id) {
        for (int i = 1; i <= 60; ++i) {
            // Each thread has its own property. With a shared one the last value would depend on
            // timing; this way both must end at "60", and a lower number would mean a lost edit.
            if (!dataset.setString(QStringLiteral("xmp:Label%1").arg(id), nullptr,
                                   QString::number(i)))
                ++failures;
            dataset.getDatasetAsByteArray();
            dataset.getConcatArray(QStringLiteral("dc:creator"), QStringLiteral(","));
        }
    };
    std::thread first(work, 1);
    std::thread second(work, 2);
    first.join();
    second.join();
    QCOMPARE(failures.load(), 0);
    // Written after both threads have ended, because finishWriting() closes the dataset for edits
    // and a thread still at work would then count failures.
    QVERIFY(dataset.finishWriting());
    EmbeddedXMPMetadata reread(asset, false);
    QCOMPARE(reread.getString(QStringLiteral("xmp:Label1")), QVariant("60"));
    QCOMPARE(reread.getString(QStringLiteral("xmp:Label2")), QVariant("60"));
}

// Supplies a main() with a core application and no GUI, so the tests run without a display. The
// include after it brings in the meta-object code, needed because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_EmbeddedXmp)
#include "tst_embeddedxmp.moc"
