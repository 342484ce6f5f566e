/*
 * Checks the table that links the file types and creators of Mac files with PC extensions, and the
 * functions that use it. PcExchange holds one current table for the whole process, which init()
 * loads from the shipped file and cleanup() releases, so a test may replace or drop it freely.
 * FileExtensionManager and AppleFiles read type and creator from a "._" companion beside the file
 * and look them up in the current table. The tests write such pairs into a temporary folder and
 * compare extensions, names and log messages.
 */
#include "core/files/appledouble.h"
#include "core/files/applefiles.h"
#include "core/files/fileextensionmanager.h"
#include "core/files/pcexchange.h"
#include "core/files/tests/appledoubledata.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace DVCore;
using TestSupport::writeFile;

namespace {

const QString kExtensionContext = QStringLiteral("FileExtensionManager::getExtension");

// The extensions the shipped table covers, in its order.
const QStringList kShippedExtensions = QStringLiteral(
    ".TXT .1ST .8SV .8SVC .A .AEP .AFM .AI .AIF .AU .AL .ANI .AP1 .APD .API .APP .APT .ARC "
    ".ARJ .ASC .ASM .AVI .BAR .BAS .BAT .BIN .BMP .BGA .BST .BW .C .CGM .CMD .COM .CP .CPP "
    ".CPT .CRTR .CSV .CT .CUT .CVS .CWD .CWG .CWK .CWP .CWS .CXX .DAT .DBF .DCX .DF1 .DIC "
    ".DIF .DIR .DIZ .DL .DLL .DMG .DOC .DOT .DVI .DXF .EPS .ETX .EVY .EXE .FAQ .FH3 .FH5 "
    ".FIT .FLC .FLI .FM .FMP .FOR .FRX .FTS .FXP .GEM .GIF .GL .GRP .GZ .GZIP .H .HP .HPG "
    ".HPGL .HPP .HQX .HTM .HTML .HXX .I3 .I4 .IC1 .IC2 .IC3 .ICN .IDX .IFF .indd .ILBM .IMG "
    ".INI .JFIF .JPG .JPE .JPEG .LBM .LBX .LHA .LZH .M .M2V .M3 .M4 .MAC .MAK .MCW .MDP .ME "
    ".MED .MF .MID .MIF .ML .MNX .MOD .MOV .MOOV .MPC .MPG .MPE .MPEC .MPEG .MPP .MPT .MPV "
    ".MPW .MPX .MSP .MW .NEO .OBJ .ODA .OTF .OUT .OVL .P .P65 .PAC .PAS .PBM .PC1 .PC2 .PC3 "
    ".PCS .PCT .PCX .PDF .PDX .PFA .PFB .PFM .PGM .PI1 .PI2 .PI3 .PIC .PICT .PIT .PJX .PKG "
    ".PL .PLT .PM .PM3 .PM4 .PM5 .PM6 .PNG .PNTG .PPD .PPM .PPT .PRG .PRN .PS .PSD .PT3 .PT4 "
    ".PT5 .PT6 .PUB .PX .PXR .QPR .QT .QXP .QXD .QXT .RAW .RDY .README .RGB .RGBA .RIB .RIF "
    ".RLE .RME .RPL .RSC .RSRC .RTF .RTX .SCG .SCI .SCP .SCR .SCU .SCX .SEA .SF .SGI .SHA "
    ".SHAR .SHP .SIT .SITX .SITHQX .SLK .SPC .SR .SUP .SVG .SVX .SWF .SYLK .TAR .TAZ .TEX "
    ".TGA .TARGA .TGZ .TIF .TIFF .TNY .TSV .TTF .TX8 .TX9 .URL .UU .UUE .VFF .VGA .VOC .W51 "
    ".W52 .WAV .WDB .WK1 .WK2 .WK3 .WK4 .WKS .WKZ .WMF .WP .WP4 .WP5 .WP6 .WPD .WPG .WPM .WPS "
    ".WRI .X10 .X11 .XBM .XLA .XLB .XLC .XLM .XLS .XLT .XLW .XNK .XPM .XWD .ZIP .Z .ZOO")
                                          .split(QLatin1Char(' '));

// Makes the bytes of a companion file that carries just the type and the creator. Each is four
// characters long, blanks included, so PDF is written as "PDF ".
QByteArray typeCreator(const QByteArray &type, const QByteArray &creator)
{
    return AppleDoubleTest::companion(type + creator, QByteArray(), 0x00020000, 1);
}

} // namespace

class tst_PcExchange : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void shippedTableCoversItsExtensions();
    void shippedTableRecords_data();
    void shippedTableRecords();
    void lookups_data();
    void lookups();
    void programLookup();
    void unreadableTables_data();
    void unreadableTables();
    void loadFromFolder();
    void replacedWhileInUse();
    void fileInfo();
    void extensionMessages();
    void adjustNameWithExtension_data();
    void adjustNameWithExtension();
    void isType_data();
    void isType();
    void appleFilesFindExtension();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Made new for each test by init() and deleted by cleanup(), so files with the same names in
    // different tests don't meet.
    QTemporaryDir *m_dir = nullptr;
};

void tst_PcExchange::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    PcExchange::createPcExchange(PcExchange::shippedTablePath());
}

void tst_PcExchange::cleanup()
{
    PcExchange::release();
    delete m_dir;
    m_dir = nullptr;
}

void tst_PcExchange::shippedTableCoversItsExtensions()
{
    const std::shared_ptr<const PcExchange> table = PcExchange::current();
    QVERIFY(table);
    QStringList groups;
    QSet<QString> fallbackTypes;
    for (const PcExchangeContentElement &record : table->records()) {
        // Adds an extension just when it differs from the one before. Records .TXT, .TXT, .1ST
        // give the two groups .TXT and .1ST, while a group that is split up in the file would show
        // up twice and fail the comparison below.
        if (groups.isEmpty() || groups.last() != record.extension)
            groups.append(record.extension);
        QCOMPARE(record.type.size(), 4);
        QCOMPARE(record.creator.size(), 4);
        QVERIFY(!record.program.isEmpty());
        // Four question marks stand for any creator. Such a record is the fallback for its type
        // when no record has the exact creator.
        if (record.creator == QLatin1String("????")) {
            QCOMPARE(record.program, QStringLiteral("PC extension for given MAC Type and any Creator"));
            // One record per type: the last one would win.
            QVERIFY2(!fallbackTypes.contains(record.type), qPrintable(record.type));
            fallbackTypes.insert(record.type);
        }
    }
    // Grouped by extension, each group once, in the table's order.
    QCOMPARE(groups, kShippedExtensions);
    // There is one entry for each record, repeated programs included.
    QCOMPARE(table->getAllEntries().size(), table->records().size());
}

void tst_PcExchange::shippedTableRecords_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("creator");
    QTest::newRow("txt any") << ".TXT" << "TEXT" << "????";
    QTest::newRow("txt simpletext") << ".TXT" << "TEXT" << "ttxt";
    QTest::newRow("illustrator") << ".AI" << "PDF " << "ART5";
    QTest::newRow("aiff any") << ".AIF" << "AIFF" << "????";
    QTest::newRow("sun audio") << ".AU" << "ULAW" << "SCPL";
    QTest::newRow("zip") << ".ZIP" << "pZIP" << "SIT!";
    QTest::newRow("compress") << ".Z" << "ZIVU" << "Gzip";
}

void tst_PcExchange::shippedTableRecords()
{
    QFETCH(QString, extension);
    QFETCH(QString, type);
    QFETCH(QString, creator);
    bool found = false;
    // Looks for all three values in one record. Finding them spread over several records would not
    // be enough.
    for (const PcExchangeContentElement &record : PcExchange::current()->records())
        found = found
            || (record.extension == extension && record.type == type && record.creator == creator);
    QVERIFY(found);
}

void tst_PcExchange::lookups_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("creator");
    QTest::addColumn<QString>("extension"); // empty: none
    // The pair has a record of its own. In the next row the creator is unknown, and the record of
    // type TEXT for any creator gives the result.
    QTest::newRow("exact first") << "TEXT" << "ttxt" << ".TXT";
    QTest::newRow("fallback") << "TEXT" << "abcd" << ".TXT";
    QTest::newRow("aiff fallback") << "AIFF" << "abcd" << ".AIF";
    // The creator decides between extensions of one type: "PDF " from ART5 is .AI, from an unknown
    // creator it is .PDF.
    QTest::newRow("illustrator pdf") << "PDF " << "ART5" << ".AI";
    QTest::newRow("pdf other creator") << "PDF " << "abcd" << ".PDF";
    // The result is the extension that comes earlier in the table, here .AU and not .AL. The next
    // row shows the same for .BMP and .BGA.
    QTest::newRow("au before al") << "ULAW" << "SCPL" << ".AU";
    QTest::newRow("bmp before bga") << "BMPp" << "GKON" << ".BMP";
    QTest::newRow("jpeg") << "JPEG" << "8BIM" << ".JPG";
    QTest::newRow("jpeg any") << "JPEG" << "abcd" << ".JPG";
    QTest::newRow("movie") << "MooV" << "TVOD" << ".MOV";
    QTest::newRow("mpeg") << "MPEG" << "TVOD" << ".MPG";
    QTest::newRow("targa") << "TPIC" << "GKON" << ".TGA";
    QTest::newRow("zip stuffit") << "pZIP" << "SIT!" << ".ZIP";
    // A known creator doesn't help when the type is unknown.
    QTest::newRow("unknown type") << "zzzz" << "ttxt" << "";
    // Without its fourth character, the blank, "PDF" is a different type and isn't found.
    QTest::newRow("blank significant") << "PDF" << "CARO" << "";
}

void tst_PcExchange::lookups()
{
    QFETCH(QString, type);
    QFETCH(QString, creator);
    QFETCH(QString, extension);
    // A marker value that shows whether a failed look-up leaves the caller's variable alone.
    QString found = QStringLiteral("untouched");
    QCOMPARE(PcExchange::current()->findExtension(type, creator, found), !extension.isEmpty());
    QCOMPARE(found, extension.isEmpty() ? QStringLiteral("untouched") : extension);

    // Back from the extension: the first record of its group, any case.
    if (!extension.isEmpty()) {
        // Asked in small letters although the table has capitals, so the case of the extension
        // must not matter.
        QString t, c;
        QVERIFY(PcExchange::current()->findFileTypeAndCreator(extension.toLower(), t, c));
    }
    QString t, c;
    QVERIFY(PcExchange::current()->findFileTypeAndCreator(".txt", t, c));
    QCOMPARE(t, QStringLiteral("TEXT"));
    // The first record of the .TXT group is the one for any creator, so that is what comes back,
    // not "ttxt".
    QCOMPARE(c, QStringLiteral("????"));
    QString t2 = "x", c2 = "y";
    // The dot belongs to the extension: "txt" isn't found, and the output keeps its old value.
    QVERIFY(!PcExchange::current()->findFileTypeAndCreator("txt", t2, c2));
    QCOMPARE(t2, QStringLiteral("x"));
}

void tst_PcExchange::programLookup()
{
    // A small table with one special case in each record. The third line of records has a byte in
    // ISO-8859-1 that would not be valid UTF-8, and no creator. The .DEEP record sits one level
    // too deep. Two records share a program, so the search by program has more than one candidate.
    QVERIFY(writeFile(path("t.xml"),
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                      "<Anything><!-- comment -->\n"
                      "<Record PCExtension=\".PSD\" Type=\"8BPS\" Creator=\"8BIM\" Program=\"Photoshop\"/>\n"
                      "<Other><Record PCExtension=\".DEEP\" Type=\"DEEP\" Creator=\"deep\" Program=\"deep\"/></Other>\n"
                      "<Record PCExtension=\".TIF\" Type=\"TIFF\" Program=\"Caf\xE9 viewer\"/>\n"
                      "<Record PCExtension=\".TIFF\" Type=\"TIFF\" Creator=\"8BIM\" Program=\"Photoshop\"/>\n"
                      "</Anything>\n"));
    const std::shared_ptr<const PcExchange> table = PcExchange::createPcExchange(path("t.xml"));
    // Creating a table also makes it the current one; both pointers lead to the same object.
    QCOMPARE(PcExchange::current(), table);
    // Deeper elements are not records; a missing attribute is empty; the
    // declared encoding is honoured.
    QCOMPARE(table->getAllEntries(),
             QStringList({"Photoshop", QString::fromUtf8("Caf\xC3\xA9 viewer"), "Photoshop"}));
    QCOMPARE(table->records().at(1).creator, QString());
    QString extension;
    QVERIFY(table->findExtension(QStringLiteral("Photoshop"), extension));
    // Of the two records for Photoshop the first one counts, so the answer is .PSD and not .TIFF.
    QCOMPARE(extension, QStringLiteral(".PSD"));
    // Program names are compared with their case, unlike extensions.
    QVERIFY(!table->findExtension(QStringLiteral("photoshop"), extension));
}

void tst_PcExchange::unreadableTables_data()
{
    QTest::addColumn<QByteArray>("content"); // "<missing>": no file
    // Well-formed XML without a single Record directly below the root is treated like a file that
    // can't be read.
    QTest::newRow("no records") << QByteArray("<PcExchange><Entry/></PcExchange>");
    QTest::newRow("malformed") << QByteArray("<PcExchange><Record PCExtension=\".A\"");
    QTest::newRow("missing file") << QByteArray("<missing>");
    // The extension would have to come from another file through an entity. No record may result
    // from that, and the table is empty as in the other rows.
    QTest::newRow("external entity") << QByteArray(
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<r><Record PCExtension=\"&x;\"/></r>");
}

void tst_PcExchange::unreadableTables()
{
    QFETCH(QByteArray, content);
    if (content != "<missing>")
        QVERIFY(writeFile(path("bad.xml"), content));
    TestSupport::LogCapture capture;
    const std::shared_ptr<const PcExchange> table = PcExchange::createPcExchange(path("bad.xml"));
    QVERIFY(capture.contains(SevAssert, "Can't read mac file types / extension correspondance table",
                             "PcExchange::PcExchange"));
    // An empty table is current all the same; every look-up fails.
    QCOMPARE(PcExchange::current(), table);
    QVERIFY(table->isEmpty());
    QString e, t, c;
    QVERIFY(!table->findExtension("TEXT", "ttxt", e));
    QVERIFY(!table->findFileTypeAndCreator(".TXT", t, c));
}

void tst_PcExchange::loadFromFolder()
{
    // Dropped first, so that the checks below show what loadFromFolder() does by itself. For a
    // folder that doesn't exist it must report failure and leave no current table.
    PcExchange::release();
    QVERIFY(!PcExchange::loadFromFolder(path("server")));
    QVERIFY(!PcExchange::current());
    // The file has to be called PcExchange.xml, as only the folder is passed.
    QVERIFY(QFile::copy(PcExchange::shippedTablePath(), path("PcExchange.xml")));
    QVERIFY(PcExchange::loadFromFolder(m_dir->path()));
    QVERIFY(PcExchange::current());
    // Compared with a table constructed directly from the shipped file, which is separate from the
    // current one.
    QCOMPARE(PcExchange::current()->records().size(),
             PcExchange(PcExchange::shippedTablePath()).records().size());
}

void tst_PcExchange::replacedWhileInUse()
{
    // One thread replaces and drops the table while another looks up through
    // it: a reader keeps the table it took until it lets go of it.
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::atomic<int> wrong{0};
    QThread *reader = QThread::create([&] {
        while (!stop.load()) {
            // Taken once for each round and used for the whole look-up. Asking for current() a
            // second time could give another table or null.
            const std::shared_ptr<const PcExchange> table = PcExchange::current();
            // Null is expected here, for the time between a release and the next table.
            if (!table)
                continue;
            QString extension;
            if (!table->findExtension(QStringLiteral("TEXT"), QStringLiteral("ttxt"), extension)
                || extension != QLatin1String(".TXT"))
                ++wrong;
            ++lookups;
        }
    });
    reader->start();
    for (int i = 0; i < 50; ++i) {
        PcExchange::createPcExchange(PcExchange::shippedTablePath());
        // True for i = 0, 5, 10 and so on up to 45, so the table is dropped ten times in fifty
        // rounds.
        if (i % 5 == 0)
            PcExchange::release();
    }
    // Leaves a table in place, so that the reader can finish its look-ups even if it found none
    // during the loop.
    PcExchange::createPcExchange(PcExchange::shippedTablePath());
    // Gives a slow reader up to 1000 pauses of 1 ms to reach ten look-ups.
    for (int i = 0; i < 1000 && lookups.load() < 10; ++i)
        QThread::msleep(1);
    stop = true;
    // The reader refers to the local counters, so it has to end before this function does.
    QVERIFY(reader->wait(10000));
    delete reader;
    // Without this, a reader that did no look-up at all would pass with zero wrong results.
    QVERIFY(lookups.load() > 0);
    QCOMPARE(wrong.load(), 0);
}

void tst_PcExchange::fileInfo()
{
    QVERIFY(writeFile(path("a.eps"), "eps"));
    QVERIFY(writeFile(path("._a.eps"), typeCreator("EPSF", "ART5")));
    // Filled beforehand, so that the comparison proves both were written.
    QString type = "old", creator = "old";
    QVERIFY(FileExtensionManager::getFileInfo(path("a.eps"), type, creator));
    QCOMPARE(type, QStringLiteral("EPSF"));
    QCOMPARE(creator, QStringLiteral("ART5"));
    // Without Finder information: zero codes; missing: false.
    QVERIFY(writeFile(path("plain"), "p"));
    QVERIFY(FileExtensionManager::getFileInfo(path("plain"), type, creator));
    // The type is four null characters and not an empty string, and the "EPSF" from the call
    // before is gone.
    QCOMPARE(type, QString(4, QChar(0)));
    QVERIFY(!FileExtensionManager::getFileInfo(path("none"), type, creator));
    // A malformed companion can't be read either way.
    QVERIFY(writeFile(path("b.eps"), "eps"));
    QVERIFY(writeFile(path("._b.eps"), "not a companion"));
    TestSupport::LogCapture capture;
    // The file itself exists, yet the call fails and leaves a message. A broken companion isn't
    // treated like one that is absent, which would give zero codes.
    QVERIFY(!FileExtensionManager::getFileInfo(path("b.eps"), type, creator));
    QVERIFY(capture.contains(SevAssert, "Can't read magic number from appledouble file"));
}

void tst_PcExchange::extensionMessages()
{
    QVERIFY(writeFile(path("Report"), "text"));
    QVERIFY(writeFile(path("._Report"), typeCreator("TEXT", "ttxt")));
    QVERIFY(writeFile(path("odd"), "x"));
    QVERIFY(writeFile(path("._odd"), typeCreator("zzzz", "zzzz")));
    QVERIFY(writeFile(path("plain"), "x"));
    // Started when the files are ready, so it holds just the messages of the look-ups.
    TestSupport::LogCapture capture;
    QString extension;
    QVERIFY(FileExtensionManager::getExtension(path("Report"), extension));
    QCOMPARE(extension, QStringLiteral(".TXT"));
    // The companion can be read, but its type isn't in the table. This case is worth a message, in
    // contrast to a file that has no type.
    QVERIFY(!FileExtensionManager::getExtension(path("odd"), extension));
    QVERIFY(capture.contains(SevDebug, "Can't find corresponding extension: " + path("odd"),
                             kExtensionContext));
    // A file without type and creator has nothing to look up: no message.
    capture.clear();
    QVERIFY(!FileExtensionManager::getExtension(path("plain"), extension));
    QCOMPARE(capture.count(), 0);
    PcExchange::release();
    // The same file gave .TXT above. Now the table is missing, and the message says so instead of
    // blaming the type.
    QVERIFY(!FileExtensionManager::getExtension(path("Report"), extension));
    QVERIFY(capture.contains(SevDebug, "Can't find mac file type/ pc extension correspondence table",
                             kExtensionContext));
}

void tst_PcExchange::adjustNameWithExtension_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("companion"); // empty: none
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    // The extension is added in small letters although the table has .TXT.
    QTest::newRow("typed, no suffix") << "Report" << typeCreator("TEXT", "ttxt") << "Report"
                                      << "Report.txt";
    // The present suffix is compared without regard to case and then left as it is spelled.
    QTest::newRow("suffix matches") << "notes.TXT" << typeCreator("TEXT", "ttxt") << "notes.TXT"
                                    << "notes.TXT";
    // A suffix that doesn't fit the type is kept, and the right one is put after it: scan.dat
    // becomes scan.dat.pdf.
    QTest::newRow("other suffix") << "scan.dat" << typeCreator("PDF ", "CARO") << "scan.dat"
                                  << "scan.dat.pdf";
    QTest::newRow("no type") << "plain" << QByteArray() << "plain" << "plain";
    // The slash at the end marks the item as a folder for the test below. Its name must not
    // change, even with a companion that has a known type.
    QTest::newRow("folder") << "Folder/" << typeCreator("TEXT", "ttxt") << "Folder" << "Folder";
}

void tst_PcExchange::adjustNameWithExtension()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, companion);
    QFETCH(QString, name);
    QFETCH(QString, result);
    if (file.endsWith('/')) {
        // The slash has served its purpose and must go, or the companion would get a wrong name.
        file.chop(1);
        QVERIFY(QDir().mkpath(path(file)));
    } else {
        QVERIFY(writeFile(path(file), "content"));
    }
    if (!companion.isEmpty())
        QVERIFY(writeFile(path("._" + file), companion));
    QCOMPARE(FileExtensionManager::adjustNameWithExtension(path(file), name), result);
}

void tst_PcExchange::isType_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("result");
    QTest::newRow("suffix with dot") << "doc.pdf" << ".pdf" << true;
    QTest::newRow("suffix without dot") << "doc.pdf" << "PDF" << true;
    // "scan" has no suffix, so the match has to come from the type in its companion.
    QTest::newRow("by type") << "scan" << "pdf" << true;
    QTest::newRow("by type upper") << "scan" << ".PDF" << true;
    QTest::newRow("other") << "doc.pdf" << "tif" << false;
    // A folder counts as a type when a file directly in it does; the text file beside b.pdf
    // doesn't matter.
    QTest::newRow("folder with one") << "Job" << "pdf" << true;
    QTest::newRow("folder without") << "Job" << "eps" << false;
    // Files whose names begin with a dot don't count for their folder.
    QTest::newRow("hidden only") << "Hidden" << "pdf" << false;
    // The search stops at the first level, so a PDF file in Outer/Inner doesn't make Outer match.
    QTest::newRow("nested not entered") << "Outer" << "pdf" << false;
    QTest::newRow("missing") << "none" << "pdf" << false;
}

void tst_PcExchange::isType()
{
    QFETCH(QString, item);
    QFETCH(QString, extension);
    QFETCH(bool, result);
    // The whole set is made for each row, so that a row needs just a name, an extension and the
    // result. doc.pdf and scan have the same content; they differ in suffix and companion.
    QVERIFY(writeFile(path("doc.pdf"), "%PDF"));
    QVERIFY(writeFile(path("scan"), "%PDF"));
    QVERIFY(writeFile(path("._scan"), typeCreator("PDF ", "CARO")));
    QVERIFY(writeFile(path("Job/a.txt"), "a"));
    QVERIFY(writeFile(path("Job/b.pdf"), "b"));
    QVERIFY(writeFile(path("Hidden/.x.pdf"), "x"));
    QVERIFY(writeFile(path("Outer/Inner/c.pdf"), "c"));
    QCOMPARE(FileExtensionManager::isType(path(item), extension), result);
}

void tst_PcExchange::appleFilesFindExtension()
{
    QVERIFY(writeFile(path("Report"), "text"));
    QVERIFY(writeFile(path("._Report"), typeCreator("TEXT", "ttxt")));
    QString extension;
    QVERIFY(AppleFiles::findExtension(path("Report"), extension));
    // The extension comes without its dot here, while FileExtensionManager::getExtension() gives
    // ".TXT" for the same kind of file.
    QCOMPARE(extension, QStringLiteral("TXT"));
    QVERIFY(writeFile(path("plain"), "x"));
    QVERIFY(!AppleFiles::findExtension(path("plain"), extension));
    // This function depends on the current table as well: without one, a file with a known type
    // has no extension.
    PcExchange::release();
    QVERIFY(!AppleFiles::findExtension(path("Report"), extension));
}

QTEST_GUILESS_MAIN(tst_PcExchange)
#include "tst_pcexchange.moc"
